// Thickening: slabs of the figures OpenCASCADE's thickshell gives, walls facing out, the run
// rules, and the refusals.

#include "orvalinth_dravelmont/thicken.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/sheet.hpp"
#include "sweep_fixtures.hpp"

namespace thicken_test {

namespace thicken = orvalinth_dravelmont::thicken;
namespace sheet = orvalinth_dravelmont::sheet;
namespace primitive = orvalinth_dravelmont::primitive;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth_brep::TrimmedBrep;

// Each helper returns a fresh one-face sheet. The two that pick a face from a solid do so by
// index, so they depend on the order in which the primitives list their faces.
TrimmedBrep cube_top() { return *sheet::face_sheet(*primitive::cuboid(10, 10, 10), 1); }
TrimmedBrep cylinder_side() { return *sheet::face_sheet(*primitive::cylinder(5, 10), 0); }
TrimmedBrep square_sheet() { return *sheet::face(orvalinth_dravelmont::profile::Profile::rect(2, 2), geo::Frame{}); }
TrimmedBrep disc_sheet() { return *sheet::face(orvalinth_dravelmont::profile::Profile::circle(1), geo::Frame{}); }

TEST(Thicken, SlabsOfTheThicknessAsked) {
  struct Row {
    const char* name;
    TrimmedBrep (*sheet)();
    double thickness;
    std::size_t faces;
    double volume, area;
  };
  // The figures follow from the sheet's size. The cube's top gives 100 * 2 = 200 and 2 * 100 + 40
  // * 2 = 280. The cylinder of radius 5 grown by 1 gives pi * (36 - 25) * 10 = 345.575, and shrunk
  // by 1 pi * (25 - 16) * 10 = 282.743. Its six faces are the inner and outer sides plus two half
  // walls on each rim; its seam gets no wall.
  const Row rows[] = {
      {"cube's top, t 2", cube_top, 2, 6, 200, 280},
      {"cylinder's side, t 1", cylinder_side, 1, 6, 345.575191895, 760.265422169},
      {"cylinder's side, t -1", cylinder_side, -1, 6, 282.743338823, 622.035345411},
      {"square, t -0.5", square_sheet, -0.5, 6, 2, 12},
      {"disc, t 1", disc_sheet, 1, 4, std::numbers::pi, 4 * std::numbers::pi},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto made = thicken::thicken_with(row.sheet(), row.thickness, 1e-3, nullptr);
    ASSERT_TRUE(made) << made.error().message();
    sweep_fixtures::expect_closed_solid(*made, row.faces, row.volume, row.area, 1e-3, 2e-3);
  }
}

TEST(Thicken, TheSlabLiesOnTheSideTheFaceFaces) {
  // The square faces +z: a positive thickness puts the slab above it, walls as planes.
  const auto up = thicken::thicken_with(square_sheet(), 1, 1e-3, nullptr);
  ASSERT_TRUE(up);
  // Start beyond any coordinate the slab can have, so the first point read replaces both.
  double lowest = 1e9, highest = -1e9;
  for (const auto& pts : up->edge_points)
    for (const auto& p : pts) {
      lowest = std::min(lowest, p.z);
      highest = std::max(highest, p.z);
    }
  // The sheet itself stays as one side of the slab, at z = 0, and the other lies a full thickness
  // away; the slab is not centred on the sheet.
  EXPECT_NEAR(lowest, 0, 1e-12);
  EXPECT_NEAR(highest, 1, 1e-12);
  std::size_t planes = 0;
  for (const auto& f : up->faces) planes += std::holds_alternative<geo::Plane>(*up->surfaces[*f.surface]);
  // Two square faces and four walls, so straight sides must not come out as extrusions.
  EXPECT_EQ(planes, 6u);
  // The disc's two half arcs give walls on extrusions of their circles.
  const auto drum = thicken::thicken_with(disc_sheet(), 1, 1e-3, nullptr);
  ASSERT_TRUE(drum);
  std::size_t extrusions = 0;
  for (const auto& f : drum->faces) extrusions += std::holds_alternative<geo::Extrusion>(*drum->surfaces[*f.surface]);
  EXPECT_EQ(extrusions, 2u);
}

// A run is a pair of first segment and segment count, taken over the sides flagged true. A run may
// wrap past the end of the loop: {3, 3} below covers segments 3, 0 and 1. A closed curve with no
// break is split in two, which is where the disc's two half walls come from.
TEST(Thicken, RunsBreakWhereTheCurveChanges) {
  using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
  using orvalinth_dravelmont::CurveSlots;
  const std::vector<std::uint64_t> ids{0, 1, 2, 3};
  // Four sides, each its own curve: four runs.
  EXPECT_EQ(thicken::runs({true, true, true, true}, CurveSlots{0, 1, 2, 3}, ids), (Runs{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  // One closed curve all round: two halves.
  EXPECT_EQ(thicken::runs({true, true, true, true}, CurveSlots{5, 5, 5, 5}, ids), (Runs{{0, 2}, {2, 2}}));
  // A shared side is no part of a run.
  EXPECT_EQ(thicken::runs({true, false, true, true}, CurveSlots{0, 1, 2, 3}, ids), (Runs{{0, 1}, {2, 1}, {3, 1}}));
  // Untagged neighbours do not break.
  EXPECT_EQ(thicken::runs({true, true, false, true}, CurveSlots{std::nullopt, std::nullopt, 1, std::nullopt}, ids),
            (Runs{{3, 3}}));
  // The arguments after the slots are the run's first segment, its count and the loop's length.
  // Segments 0 and 1 agree on curve 5, so the run has that curve; segments 1 and 2 carry 5 and 6,
  // so it has none.
  EXPECT_EQ(thicken::curves_of_run(CurveSlots{5, 5, 6}, 0, 2, 3), std::optional<orvalinth_brep::Index>(5));
  EXPECT_FALSE(thicken::curves_of_run(CurveSlots{5, 5, 6}, 1, 2, 3));
}

TEST(Thicken, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    TrimmedBrep body;
    double thickness, tolerance;
    std::string message;
  };
  // Negative zero must be refused like zero although its sign bit is set. The last row takes the
  // cylinder's radius from 5 to exactly 0, the edge of what can be built.
  const Case cases[] = {
      {"zero", cube_top(), -0.0, 1e-3, "thicken: the thickness must be nonzero and finite"},
      {"infinite", cube_top(), inf, 1e-3, "thicken: the thickness must be nonzero and finite"},
      {"not a number", cube_top(), nan, 1e-3, "thicken: the thickness must be nonzero and finite"},
      {"tolerance", cube_top(), 1, -1, "thicken: the tolerance must be positive and finite"},
      {"no faces", TrimmedBrep{}, 1, 1e-3, "thicken: the sheet has no faces"},
      {"collapse", cylinder_side(), -5, 1e-3, "thicken: too thick: a cylinder's radius is gone"},
  };
  for (const Case& c : cases) {
    const auto made = thicken::thicken_with(c.body, c.thickness, c.tolerance, nullptr);
    // Stops here if a body was made, since the error on the next line exists just for a refusal.
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.message) << c.name;
  }
}

}  // namespace thicken_test
