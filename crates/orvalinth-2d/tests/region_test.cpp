/*
 * Checks regions and offsets on small squares whose results can be worked out by hand. Point
 * counts show which corner rule ran, signed areas show both size and orientation, and an empty
 * region stands for a ring that collapsed or was refused. The unit square is shared and only read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_2d/offset.hpp"
#include "orvalinth_2d/region.hpp"

namespace {

using namespace orvalinth_2d;
using region::Region;
using region::Vec2;

const Region unit_square = Region::square(1, 1);

TEST(Region, CircleSquareRadius) {
  // Counts below three are raised to three, and the first point lies exactly on +x.
  for (std::uint64_t segments : {0u, 1u, 2u, 3u}) {
    Region c = Region::circle(segments, 2);
    ASSERT_EQ(c.outer.size(), 3u);
    EXPECT_EQ(c.outer[0], (Vec2{2, 0}));
  }
  EXPECT_GT(region::signed_area(Region::circle(16, 1).outer), 0);
  EXPECT_EQ(unit_square.outer, (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ((Region{{}, {{{3, 4}}}}).radius(), 5);
  EXPECT_EQ(Region{}.radius(), 0);
  // A count from a file is bounded, with a note.
  std::vector<std::string> notes;
  EXPECT_EQ(Region::circle(1'000'000'000'000, 1, &notes).outer.size(), region::max_ring_points);
  EXPECT_EQ(notes.size(), 1u);
}

TEST(Region, TriangulationSkipsShortHoles) {
  Region r = Region::square(10, 10);
  // The two-point hole must be left out of the points as well, so the second hole starts at index
  // 4. The area left is 100 - 4 = 96.
  r.holes = {{{1, 1}, {2, 2}}, {{4, 4}, {4, 6}, {6, 6}, {6, 4}}};
  auto [points, triangles] = r.triangulate();
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points[4], (Vec2{4, 4}));
  double area = 0;
  // The areas are signed, so a triangle wound clockwise would lower the sum and fail the test.
  for (const auto& t : triangles) area += 0.5 * (points[t[1]] - points[t[0]]).cross(points[t[2]] - points[t[0]]);
  EXPECT_NEAR(area, 96, 1e-12);
}

TEST(Offset, CornersOfTheUnitSquare) {
  struct Case {
    const char* name;
    offset::OffsetJoin join;
    double distance;
    std::size_t points;
    double area;
  };
  const double pi = std::numbers::pi;
  // The grown square is 1.2 wide. A chamfer cuts four triangles of 0.1 x 0.1 / 2 from it. With 8
  // fragments each corner has three points, 12 in all, and two triangles of 45 degrees are added
  // to the square and its four side strips.
  const Case cases[] = {
      {"chamfer", offset::Chamfer{}, 0.1, 8, 1.2 * 1.2 - 4 * 0.005},
      {"mitre", offset::Miter{2.0}, 0.1, 4, 1.2 * 1.2},
      {"round, 8 fragments", offset::Round{8}, 0.1, 12, 1 + 0.4 + 4 * 0.5 * 0.01 * 2 * std::sin(pi / 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region grown = offset::offset(unit_square, c.join, c.distance);
    EXPECT_EQ(grown.outer.size(), c.points);
    EXPECT_NEAR(region::signed_area(grown.outer), c.area, 1e-12);
  }
  Region mitre = offset::offset(unit_square, offset::Miter{2.0}, 0.1);
  EXPECT_NEAR(mitre.outer[0].x, -0.1, 1e-15);
  EXPECT_NEAR(mitre.outer[0].y, -0.1, 1e-15);
  EXPECT_EQ(offset::offset(unit_square, offset::Round{8}, 0), unit_square);
  // 0.6 is more than half the width, so the square turns inside out and nothing is left.
  EXPECT_EQ(offset::offset(unit_square, offset::Miter{2.0}, -0.6), Region{});
}

TEST(Offset, OrientationAndRepeatedPoints) {
  Region clockwise{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {}};
  Region grown = offset::offset(clockwise, offset::Miter{2.0}, 0.1);
  ASSERT_EQ(grown.outer.size(), 4u);
  EXPECT_NEAR(grown.outer[1].y, 1.1, 1e-15);
  // The input's clockwise order survives the offset, so the area is negative although the region
  // grew.
  EXPECT_NEAR(region::signed_area(grown.outer), -1.44, 1e-12);

  // Has a repeat at the start and another across the closing pair, which are removed in separate
  // steps. What remains is the unit square in the same order, so the results compare exactly.
  Region repeated{{{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {}};
  EXPECT_EQ(offset::offset(repeated, offset::Chamfer{}, 0.1), offset::offset(unit_square, offset::Chamfer{}, 0.1));
}

// Holes shrink as the region grows, also when a hole runs the outer ring's way (as the OpenSCAD
// manual's polygon example lists it); a hole that closes up disappears.
TEST(Offset, HolesShrinkAsTheRegionGrows) {
  for (bool same_way : {false, true}) {
    SCOPED_TRACE(same_way);
    Region r = Region::square(4, 4);
    r.holes = {same_way ? std::vector<Vec2>{{1, 1}, {3, 1}, {3, 3}, {1, 3}} : std::vector<Vec2>{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    Region grown = offset::offset(r, offset::Miter{2.0}, 0.5);
    ASSERT_EQ(grown.holes.size(), 1u);
    // The hole is 2 wide and loses 0.5 on each side, leaving 1 x 1, while the outer square grows
    // from 4 to 5.
    EXPECT_NEAR(std::fabs(region::signed_area(grown.holes[0])), 1, 1e-12);
    EXPECT_NEAR(region::signed_area(grown.outer), 25, 1e-12);
    // A distance of 1.5 carries the hole's corners past its centre, so only the hole goes.
    Region closed = offset::offset(r, offset::Miter{2.0}, 1.5);
    EXPECT_TRUE(closed.holes.empty());
    EXPECT_FALSE(closed.outer.empty());
  }
}

TEST(Offset, NonFinitePointsAreRefused) {
  std::vector<std::string> notes;
  // One NaN coordinate refuses the whole region, with a single note.
  Region bad{{{0, 0}, {1, 0}, {NAN, 1}}, {}};
  EXPECT_EQ(offset::offset(bad, offset::Round{8}, 1, &notes), Region{});
  EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
