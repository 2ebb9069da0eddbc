// The primitives meshed and welded: closed surfaces, and volume and area close to the exact ones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using orvalinth::mesh::Mesh;
using orvalinth_test::area_of;
using orvalinth_brep::TrimmedBrep;
namespace closure = orvalinth_dravelmont::closure;
namespace primitive = orvalinth_dravelmont::primitive;
using std::numbers::pi;

struct Case {
  std::string name;
  std::function<primitive::Built()> build;
  double size;  // diagonal of the solid's box
  double volume, area;
  bool curved;
};

std::vector<Case> cases() {
  const double r = 1, h = 2;
  // Wedge 2 x 1 x 1 with a top of length 1: the slanted ends each lean out by 0.5.
  const double slant = std::sqrt(0.25 + 1);
  // Wedge with a ridge: two slanted faces of height sqrt(1 + 1) over the 2-long sides.
  const double ridge_slant = std::sqrt(1.0 + 1.0);
  return {
      {"cuboid", [] { return primitive::cuboid(1, 2, 3); }, std::sqrt(14.0), 6, 22, false},
      {"cylinder", [=] { return primitive::cylinder(r, h); }, std::sqrt(12.0), 2 * pi, 6 * pi, true},
      {"cone", [=] { return primitive::cone(r, h); }, std::sqrt(12.0), 2 * pi / 3, pi + pi * std::sqrt(5.0), true},
      {"sphere", [] { return primitive::sphere(1); }, std::sqrt(12.0), 4 * pi / 3, 4 * pi, true},
      {"torus", [] { return primitive::torus(2, 0.5); }, std::sqrt(25 + 25 + 1.0), 2 * pi * pi * 2 * 0.25,
       4 * pi * pi * 2 * 0.5, true},
      // Base 2 (x) by 1 (y), top 1 long, height 1.
      {"wedge", [] { return primitive::wedge(2, 1, 1, 1); }, std::sqrt(4 + 1 + 1.0), 1.5,
       2 + 1 + 2 * 1.5 + 2 * slant, false},
      // Top collapsed to a ridge over the base's centre line.
      {"ridge wedge", [] { return primitive::wedge(2, 1, 1, 0); }, std::sqrt(4 + 1 + 1.0), 1.0,
       2 + 2 * 1 + 2 * ridge_slant, false},
  };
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

struct Measure {
  double volume, area;
};

Measure measured(const Case& c, float quality) {
  auto built = c.build();
  EXPECT_TRUE(built.has_value());
  if (!built.has_value()) return {0, 0};
  const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(quality, c.size);
  Mesh m = orvalinth_brep::mesh(built.value(), tolerance, 0);
  return {m.signed_volume(), area_of(m)};
}

// Flat-faced solids mesh without loss at any quality.
TEST(PrimitiveMesh, FlatSolidsKeepTheirVolumeAndArea) {
  for (const Case& c : cases()) {
    if (c.curved) continue;
    for (float quality : {0.5f, 1.0f}) {
      SCOPED_TRACE(c.name + " at quality " + std::to_string(quality));
      const Measure m = measured(c, quality);
      EXPECT_NEAR(m.volume, c.volume, 1e-9 * c.volume);
      EXPECT_NEAR(m.area, c.area, 1e-9 * c.area);
    }
  }
}

// A surface that stays within the chordal tolerance of the exact one encloses a volume that
// differs by at most the tolerance times the area.
TEST(PrimitiveMesh, CurvedSolidsStayWithinTheirChordalTolerance) {
  for (const Case& c : cases()) {
    if (!c.curved) continue;
    for (float quality : {0.5f, 1.0f}) {
      SCOPED_TRACE(c.name + " at quality " + std::to_string(quality));
      const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(quality, c.size);
      const Measure m = measured(c, quality);
      EXPECT_LE(m.volume, c.volume);  // vertices on the surface, chords cutting inside on the whole
      EXPECT_NEAR(m.volume, c.volume, tolerance * c.area);
      EXPECT_LE(m.area, c.area * (1 + 1e-9));
    }
  }
}

// Curved solids within 1 % of the exact volume and area at quality 0.5 and 0.2 % at quality 1;
// the torus too, though its tube (radius 0.5) is a fourteenth of the box diagonal the quality's
// tolerance is taken from: the stations' turning limit keeps the tube's share.
TEST(PrimitiveMesh, CurvedSolidsApproachTheirVolumeAndArea) {
  struct Level {
    float quality;
    double within;
  };
  for (const Level& level : {Level{0.5f, 0.01}, Level{1.0f, 0.002}}) {
    for (const Case& c : cases()) {
      if (!c.curved) continue;
      SCOPED_TRACE(c.name + " at quality " + std::to_string(level.quality));
      const Measure m = measured(c, level.quality);
      std::printf("%-10s quality %.1f: volume %+.4f %%, area %+.4f %%\n", c.name.c_str(), level.quality,
                  100 * (m.volume / c.volume - 1), 100 * (m.area / c.area - 1));
      EXPECT_NEAR(m.volume / c.volume, 1, level.within);
      EXPECT_NEAR(m.area / c.area, 1, level.within);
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
