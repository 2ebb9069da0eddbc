// Placement check, element quality and edge census of FEM meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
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
  // The axes of the sheared case form a triangular matrix, so its determinant is 2 * 3 * 0.5 = 3;
  // the origin (4, 5, 6) has no part in it. The mirror passes with -1, which shows that the sign
  // is handed back and not refused. An empty det stands for a refusal.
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
  // A default Transform is the identity, so zeroing z alone brings the determinant to 0. The text
  // must name the whole placement, with whole numbers written to one decimal.
  Transform bad;
  bad.z = {0, 0, 0};
  EXPECT_EQ(fem::placement_determinant(bad).error(),
            "placement must be finite and invertible, got Transform { x: Vec3 { x: 1.0, y: 0.0, z: 0.0 }, y: Vec3 { x: "
            "0.0, y: 1.0, z: 0.0 }, z: Vec3 { x: 0.0, y: 0.0, z: 0.0 }, origin: Vec3 { x: 0.0, y: 0.0, z: 0.0 } }");
}

TEST(FemQuality, SmallestAngleWorstTriangleAndLongestEdge) {
  const double h = std::sqrt(3.0) / 2;
  // Points 0 to 2 are an equilateral triangle of side 1. Points 3 to 5 are a right triangle with
  // legs 3 and 1, so its smallest angle is atan(1/3), about 18.4 degrees, and its hypotenuse
  // sqrt(10). Point 3 repeats the place of point 0, which makes 0, 3, 1 a triangle with two
  // coincident corners.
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
  // Without triangles the minimum stays at infinity, the maximum at 0 and the index at 0, so a
  // worst_triangle of 0 does not prove that there is a triangle.
  const auto none = fem::quality(p, {});
  EXPECT_EQ(none.min_angle, std::numeric_limits<double>::infinity());
  EXPECT_EQ(none.worst_triangle, 0u);
  EXPECT_EQ(none.longest_edge, 0);
}

TEST(FemCensus, OpenAndFoldedEdgesInTheOrderMet) {
  using Row = fem::FemCensusRow;
  std::size_t calls = 0;
  // Answers for side 0-1 in that direction alone and counts its calls, so the test can tell that
  // paired sides are not looked up.
  const fem::EdgeFinder finder = [&](std::uint32_t a, std::uint32_t b) -> std::optional<std::uint32_t> {
    ++calls;
    if (a == 0 && b == 1) return 7;
    return std::nullopt;
  };
  // Six directed sides: 2-0 of the first triangle meets 0-2 of the second and both drop out,
  // leaving four rows and four finder calls.
  const auto square = fem::census(std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}, finder);
  EXPECT_EQ(square.open, (std::vector<Row>{{0, 1, 7}, {1, 2, {}}, {2, 3, {}}, {3, 0, {}}}));
  EXPECT_TRUE(square.folded.empty());
  EXPECT_EQ(calls, 4u);

  // The same triangle twice: its three directed sides are met two times and have no reverse, so
  // they show up as open and as folded, one row per distinct side.
  const auto twice = fem::census(std::vector<Triangle>{{0, 1, 2}, {0, 1, 2}}, finder);
  EXPECT_EQ(twice.open.size(), 3u);
  EXPECT_EQ(twice.folded, (std::vector<Row>{{0, 1, 7}, {1, 2, {}}, {2, 0, {}}}));

  const auto tetrahedron = fem::census(std::vector<Triangle>{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}, finder);
  EXPECT_TRUE(tetrahedron.open.empty());
  EXPECT_TRUE(tetrahedron.folded.empty());
}

// The census as first written (sorted pairs, a second sort by first meeting): the answers the
// faster census must give row for row, with the edge finder asked in the same order.
fem::Census reference_census(std::span<const Triangle> triangles, const fem::EdgeFinder& edge_finder) {
  const auto key = [](std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; };
  // Pairs of a directed side and its place in reading order, 3 * t + k. Sorting them puts equal
  // sides together with the earliest place in front.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sides;
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int k = 0; k < 3; ++k) sides.emplace_back(key(triangles[t][k], triangles[t][(k + 1) % 3]), 3 * t + k);
  std::sort(sides.begin(), sides.end());
  struct Distinct {
    std::uint64_t first, key, count;
  };
  std::vector<std::uint64_t> keys;
  std::vector<Distinct> distinct;
  // One step per run of equal sides. The keys come out ascending, as the binary search below
  // requires.
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i;
    while (j < sides.size() && sides[j].first == sides[i].first) ++j;
    keys.push_back(sides[i].first);
    distinct.push_back({sides[i].second, sides[i].first, j - i});
    i = j;
  }
  std::sort(distinct.begin(), distinct.end(), [](const Distinct& x, const Distinct& y) { return x.first < y.first; });
  fem::Census out;
  for (const Distinct& d : distinct) {
    const auto a = static_cast<std::uint32_t>(d.key >> 32), b = static_cast<std::uint32_t>(d.key);
    // A side from a corner to itself is its own reverse, so the search finds it and it is not
    // open. A side that is both open and folded asks the finder twice, first for the open row.
    if (!std::binary_search(keys.begin(), keys.end(), key(b, a))) out.open.push_back({a, b, edge_finder(a, b)});
    if (d.count > 1) out.folded.push_back({a, b, edge_finder(a, b)});
  }
  return out;
}

// A closed torus of rows x columns quads, two triangles each, corners numbered from `first`.
std::vector<Triangle> torus_grid(std::uint32_t rows, std::uint32_t columns, std::uint32_t first) {
  std::vector<Triangle> out;
  // Indices wrap round in both directions, which closes the grid: with 4 rows and 3 columns, at(4,
  // 3) is at(0, 0).
  const auto at = [&](std::uint32_t i, std::uint32_t j) { return first + (i % rows) * columns + j % columns; };
  for (std::uint32_t i = 0; i < rows; ++i)
    for (std::uint32_t j = 0; j < columns; ++j) {
      out.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      out.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return out;
}

TEST(FemCensus, SameRowsAndFinderCallsAsTheSortedPairsCensus) {
  struct Case {
    const char* name;
    std::uint32_t first;   // the lowest corner number
    std::uint32_t spread;  // random corners are drawn below first + spread
  };
  // Corner numbers near zero, far above the number of sides, and at the top of the range.
  const Case cases[] = {{"small numbers", 0, 60}, {"sparse numbers", 1000000, 60}, {"top of range", 0xFFFFFF00u, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(43);
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(round);
      std::vector<Triangle> tris = round % 4 == 3 ? std::vector<Triangle>{} : torus_grid(4 + round % 5, 3 + round % 7, c.first);
      // Spoil it: drop, repeat, flip, collapse and add triangles.
      const int spoils = round % 9;
      for (int s = 0; s < spoils && !tris.empty(); ++s) {
        const std::size_t t = rng() % tris.size();
        switch (rng() % 5) {
          case 0: tris.erase(tris.begin() + static_cast<std::ptrdiff_t>(t)); break;
          case 1: tris.push_back(tris[t]); break;
          case 2: std::swap(tris[t][1], tris[t][2]); break;
          case 3: tris[t][1] = tris[t][0]; break;
          default:
            tris.push_back({c.first + static_cast<std::uint32_t>(rng() % c.spread),
                            c.first + static_cast<std::uint32_t>(rng() % c.spread),
                            c.first + static_cast<std::uint32_t>(rng() % c.spread)});
        }
      }
      // Six corners allow 36 directed pairs, loops included, while 30 triangles have 90 sides, so
      // repeated sides are certain here.
      if (round % 4 == 3)
        for (int s = 0; s < 30; ++s)
          tris.push_back({c.first + static_cast<std::uint32_t>(rng() % 6), c.first + static_cast<std::uint32_t>(rng() % 6),
                          c.first + static_cast<std::uint32_t>(rng() % 6)});
      std::shuffle(tris.begin(), tris.end(), rng);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> asked, asked_before;
      // The answer depends on the two corners alone, so both censuses get the same one. Near the
      // top of the range a + b wraps, which unsigned arithmetic defines.
      const auto finder_into = [](auto& log) {
        return [&log](std::uint32_t a, std::uint32_t b) -> std::optional<std::uint32_t> {
          log.emplace_back(a, b);
          if ((a ^ b) % 3 == 0) return a + b;
          return std::nullopt;
        };
      };
      const auto now = fem::census(tris, finder_into(asked));
      const auto before = reference_census(tris, finder_into(asked_before));
      EXPECT_EQ(now.open, before.open);
      EXPECT_EQ(now.folded, before.folded);
      EXPECT_EQ(asked, asked_before);
      // Rounds 0, 9, 18 and 36 leave the torus whole, and there no row may appear, whatever the
      // reference says.
      if (spoils == 0 && round % 4 != 3) {
        EXPECT_TRUE(now.open.empty());
        EXPECT_TRUE(now.folded.empty());
      }
    }
  }
}

}  // namespace
