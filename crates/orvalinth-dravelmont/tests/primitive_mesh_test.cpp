// The primitives meshed and welded: closed surfaces, and volume and area close to the exact ones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using orvalinth::mesh::Mesh;
using orvalinth_brep::TrimmedBrep;
namespace closure = orvalinth_dravelmont::closure;
namespace primitive = orvalinth_dravelmont::primitive;
constexpr double pi = std::numbers::pi;

struct Case {
  std::string name;
  std::function<primitive::Built()> build;
  double size;  // diagonal of the solid's box
  double volume, area;
};

std::vector<Case> cases() {
  const double r = 1, h = 2;
  // Wedge 2 x 1 x 1 with a top of length 1: the slanted ends each lean out by 0.5.
  const double slant = std::sqrt(0.25 + 1);
  // Wedge with a ridge: two slanted faces of height sqrt(1 + 1) over the 2-long sides.
  const double ridge_slant = std::sqrt(1.0 + 1.0);
  return {
      {"cuboid", [] { return primitive::cuboid(1, 2, 3); }, std::sqrt(14.0), 6, 22},
      {"cylinder", [=] { return primitive::cylinder(r, h); }, std::sqrt(12.0), 2 * pi, 6 * pi},
      {"cone", [=] { return primitive::cone(r, h); }, std::sqrt(12.0), 2 * pi / 3, pi + pi * std::sqrt(5.0)},
      {"sphere", [] { return primitive::sphere(1); }, std::sqrt(12.0), 4 * pi / 3, 4 * pi},
      {"torus", [] { return primitive::torus(2, 0.5); }, std::sqrt(25 + 25 + 1.0), 2 * pi * pi * 2 * 0.25,
       4 * pi * pi * 2 * 0.5},
      // Base 2 (x) by 1 (y), top 1 long, height 1.
      {"wedge", [] { return primitive::wedge(2, 1, 1, 1); }, std::sqrt(4 + 1 + 1.0), 1.5,
       2 + 1 + 2 * 1.5 + 2 * slant},
      // Top collapsed to a ridge over the base's centre line.
      {"ridge wedge", [] { return primitive::wedge(2, 1, 1, 0); }, std::sqrt(4 + 1 + 1.0), 1.0,
       2 + 2 * 1 + 2 * ridge_slant},
  };
}

double area_of(const Mesh& m) {
  double sum = 0;
  for (std::uint64_t i = 0; i < m.indices.size() / 3; ++i) {
    auto [a, b, c] = m.triangle(i);
    sum += 0.5 * (b - a).cross(c - a).length();
  }
  return sum;
}

TEST(PrimitiveMesh, EveryPrimitiveClosesWithoutLeakedOrUnpairedEdges) {
  for (const Case& c : cases()) {
    for (float quality : {0.5f, 1.0f}) {
      SCOPED_TRACE(c.name + " at quality " + std::to_string(quality));
      auto built = c.build();
      ASSERT_TRUE(built.has_value());
      const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(quality, c.size);
      EXPECT_EQ(closure::leaked_edges(built.value(), tolerance), 0u);
      EXPECT_EQ(closure::unpaired_edges(built.value(), tolerance), 0u);
    }
  }
}

TEST(PrimitiveMesh, VolumeAndAreaMatchTheExactSolid) {
  struct Level {
    float quality;
    double within;
  };
  for (const Level& level : {Level{0.5f, 0.01}, Level{1.0f, 0.002}}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name + " at quality " + std::to_string(level.quality));
      auto built = c.build();
      ASSERT_TRUE(built.has_value());
      const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(level.quality, c.size);
      Mesh m = orvalinth_brep::mesh(built.value(), tolerance, 0);
      const double volume = m.signed_volume(), area = area_of(m);
      std::printf("%-12s q=%.1f tol=%.5f volume %.6f (exact %.6f, %+.4f %%) area %.6f (exact %.6f, %+.4f %%)\n",
                  c.name.c_str(), level.quality, tolerance, volume, c.volume, 100 * (volume / c.volume - 1), area,
                  c.area, 100 * (area / c.area - 1));
      EXPECT_NEAR(volume / c.volume, 1, level.within);
      EXPECT_NEAR(area / c.area, 1, level.within);
    }
  }
}

// A solid missing one face: its rim is open, and both counts see it.
TEST(PrimitiveMesh, AnOpenSolidLeaksItsRim) {
  auto built = primitive::cuboid(1, 1, 1);
  ASSERT_TRUE(built.has_value());
  TrimmedBrep open = built.value();
  open.faces.pop_back();
  const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(0.5f, std::sqrt(3.0));
  EXPECT_EQ(closure::leaked_edges(open, tolerance), 4u);
  EXPECT_EQ(closure::unpaired_edges(open, tolerance), 4u);
  EXPECT_EQ(closure::leaked_edges(built.value(), tolerance), 0u);
}

}  // namespace
