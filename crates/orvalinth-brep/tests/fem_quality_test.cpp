// Placement check, element quality and edge census of FEM meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orvalinth_brep/fem_quality.hpp"

namespace {

namespace fem = orvalinth_brep::fem;
using fem::Transform;
using fem::Triangle;
using fem::Vec3;

TEST(FemPlacement, FiniteInvertiblePlacementsPassWithTheirDeterminant) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Transform t;
    std::optional<double> det;
  };
  const Case cases[] = {
      {"identity", Transform{}, 1.0},
      {"mirror", Transform{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, -1.0},
      {"sheared and scaled", Transform{{2, 0, 0}, {1, 3, 0}, {0, 0, 0.5}, {4, 5, 6}}, 3.0},
      {"NaN axis", Transform{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, std::nullopt},
      {"infinite origin", Transform{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {inf, 0, 0}}, std::nullopt},
      {"coplanar axes", Transform{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto det = fem::placement_determinant(c.t);
    ASSERT_EQ(det.has_value(), c.det.has_value());
    if (c.det) {
      EXPECT_DOUBLE_EQ(*det, *c.det);
    }
  }
  Transform bad;
  bad.z = {0, 0, 0};
  EXPECT_EQ(fem::placement_determinant(bad).error(),
            "placement must be finite and invertible, got Transform { x: Vec3 { x: 1.0, y: 0.0, z: 0.0 }, y: Vec3 { x: "
            "0.0, y: 1.0, z: 0.0 }, z: Vec3 { x: 0.0, y: 0.0, z: 0.0 }, origin: Vec3 { x: 0.0, y: 0.0, z: 0.0 } }");
}

TEST(FemQuality, SmallestAngleWorstTriangleAndLongestEdge) {
  const double h = std::sqrt(3.0) / 2;
  const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}, {0, 0, 0}, {3, 0, 0}, {0, 1, 0}};
  const auto equilateral = fem::quality(p, std::vector<Triangle>{{0, 1, 2}});
  EXPECT_NEAR(equilateral.min_angle, 60, 1e-9);
  EXPECT_EQ(equilateral.worst_triangle, 0u);
  EXPECT_NEAR(equilateral.longest_edge, 1, 1e-15);
  // A thin triangle after the equilateral one is the worst; a repeat of it does not move the index.
  const auto mixed = fem::quality(p, std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}, {3, 4, 5}});
  EXPECT_NEAR(mixed.min_angle, std::atan(1.0 / 3) * 57.29577951308232, 1e-9);
  EXPECT_EQ(mixed.worst_triangle, 1u);
  EXPECT_NEAR(mixed.longest_edge, std::sqrt(10.0), 1e-12);
  // Coincident corners give an angle of 0.
  EXPECT_EQ(fem::quality(p, std::vector<Triangle>{{0, 1, 2}, {0, 3, 1}}).min_angle, 0);
  const auto none = fem::quality(p, {});
  EXPECT_EQ(none.min_angle, std::numeric_limits<double>::infinity());
  EXPECT_EQ(none.worst_triangle, 0u);
  EXPECT_EQ(none.longest_edge, 0);
}

TEST(FemCensus, OpenAndFoldedEdgesInTheOrderMet) {
  using Row = fem::FemCensusRow;
  std::size_t calls = 0;
  const fem::EdgeFinder finder = [&](std::uint32_t a, std::uint32_t b) -> std::optional<std::uint32_t> {
    ++calls;
    if (a == 0 && b == 1) return 7;
    return std::nullopt;
  };
  const auto square = fem::census(std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}, finder);
  EXPECT_EQ(square.open, (std::vector<Row>{{0, 1, 7}, {1, 2, {}}, {2, 3, {}}, {3, 0, {}}}));
  EXPECT_TRUE(square.folded.empty());
  EXPECT_EQ(calls, 4u);

  const auto twice = fem::census(std::vector<Triangle>{{0, 1, 2}, {0, 1, 2}}, finder);
  EXPECT_EQ(twice.open.size(), 3u);
  EXPECT_EQ(twice.folded, (std::vector<Row>{{0, 1, 7}, {1, 2, {}}, {2, 0, {}}}));

  const auto tetrahedron = fem::census(std::vector<Triangle>{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}, finder);
  EXPECT_TRUE(tetrahedron.open.empty());
  EXPECT_TRUE(tetrahedron.folded.empty());
}

}  // namespace
