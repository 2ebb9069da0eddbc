/*
 * Pins down how profiles become walls and how a wall is evaluated. The polygon helper supplies
 * rings of cubic segments, a Wall maps (u, v) to a point or normal, and size measures the whole
 * extrusion. In u, each segment covers one unit, while v runs from the start section at 0 to the
 * end section at 1. Most checks are tables of named cases, with SCOPED_TRACE telling which row
 * failed.
 */
#include "orvalinth_extrusion/extrusion.hpp"
#include "orvalinth_test/near.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace orvalinth_extrusion;

using orvalinth_test::expect_near;

Extrusion square_prism(double height) {
  Extrusion e;
  e.outer = polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  e.extrusion_vector = {0, 0, height};
  return e;
}

TEST(Polygon, StraightSegmentsRoundTheRing) {
  std::vector<RationalBezier> ring = polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  ASSERT_EQ(ring.size(), 4u);
  // A straight segment is a cubic whose inner control points sit at one and two thirds of its
  // length, which makes the parameter run evenly along it.
  expect_near(ring[1].points[0], {1, 0, 0});
  expect_near(ring[1].points[1], {1, 1.0 / 3, 0});
  expect_near(ring[1].points[2], {1, 2.0 / 3, 0});
  expect_near(ring[1].points[3], {1, 1, 0});
  EXPECT_EQ(ring[1].weights, (std::array<double, 4>{1, 1, 1, 1}));
  // The last segment returns to the first point, so callers list each corner once.
  EXPECT_EQ(ring[3].points[3], (Vec3{0, 0, 0}));
  EXPECT_TRUE(polygon({}).empty());
  // One point still yields one segment, of zero length, and not an empty ring.
  std::vector<RationalBezier> single = polygon({{2, 3}});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].points[0], single[0].points[3]);
}

TEST(Wall, ParametersWrapOnlyOnClosedWalls) {
  Extrusion e;
  // With no extrusion vector every point stays at z = 0, leaving u as the only thing under test.
  e.extrusion_vector = {0, 0, 0};
  std::vector<RationalBezier> triangle = polygon({{0, 0}, {3, 0}, {0, 3}});
  Wall open(triangle, e, false), closed(triangle, e, true);
  struct Case {
    const char* name;
    // Held by reference, so both walls must outlive the table.
    const Wall& wall;
    double u;
    Vec3 expected;
  };
  const Case cases[] = {
      {"open, u = n is the end of the last segment", open, 3, {0, 0, 0}},
      {"open, u below 0 clamps to the start", open, -1, {0, 0, 0}},
      {"open, middle of the second segment", open, 1.5, {1.5, 1.5, 0}},
      {"closed, u = n is the start of the first", closed, 3, {0, 0, 0}},
      {"closed, u = -0.5 is the middle of the last", closed, -0.5, {0, 1.5, 0}},
      {"closed, u = 4.5 is the middle of the second", closed, 4.5, {1.5, 1.5, 0}},
  };
  // With three segments, the closed wall takes u = -0.5 to 2.5, half way from (0, 3) to (0, 0),
  // and u = 4.5 to 1.5. The open wall clamps -1 to 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_near(c.wall.point(c.u, 0), c.expected);
  }
  // The first flag follows the constructor argument; the v direction is not closed in either wall.
  EXPECT_EQ(open.closed(), (std::pair{false, false}));
  EXPECT_EQ(closed.closed(), (std::pair{true, false}));
  EXPECT_EQ(Wall(polygon({{0, 0}, {1, 0}, {1, 1}, {2, 2}, {0, 1}}), e, false).param_domain(),
            (orvalinth_brep::trimmed::ParamDomain{{0, 5}, {0, 1}}));
}

TEST(Wall, ScaleThenTwistThenHeight) {
  struct Case {
    const char* name;
    Vec2 scale;
    double twist;
    Vec2 profile;
    double v;
    Vec3 expected;
  };
  // The scale factor is 1 + (s - 1) v, so a scale of 2 gives 1.5 at v = 0.5 and 3 at v = 2. Order
  // matters in the third row: turning (1, 0) first would give (0, 1), which an x scale of 3 leaves
  // alone.
  const Case cases[] = {
      {"scaled half way", {2, 1}, 0, {1, 1}, 0.5, {1.5, 1, 0.5 * 4}},
      {"quarter turn at the end", {1, 1}, 90, {1, 0}, 1, {0, 1, 4}},
      {"scaled before turning", {3, 1}, 90, {1, 0}, 1, {0, 3, 4}},
      {"no effect at the start", {5, 7}, 45, {1, 2}, 0, {1, 2, 0}},
      {"extrapolated above the end", {2, 2}, 0, {1, 1}, 2, {3, 3, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extrusion e;
    // The second point only gives the wall a segment; u = 0 evaluates the first.
    e.outer = polygon({{c.profile.x, c.profile.y}, {c.profile.x + 1, c.profile.y}});
    e.extrusion_vector = {0, 0, 4};
    e.end_scale = c.scale;
    e.twist = c.twist;
    Wall wall(e.outer, e, false);
    expect_near(wall.point(0, c.v), c.expected);
  }
}

TEST(Wall, ProfileZIsIgnored) {
  Extrusion e = square_prism(2);
  std::vector<RationalBezier> lifted = e.outer;
  for (RationalBezier& s : lifted) {
    for (Vec3& p : s.points) p.z = 5;
  }
  Wall flat(e.outer, e, true), raised(lifted, e, true);
  for (double u : {0.0, 0.7, 2.5, 3.9}) EXPECT_EQ(flat.point(u, 0.3), raised.point(u, 0.3));
}

TEST(Wall, NormalsPointOutOfACounterClockwiseRing) {
  Extrusion e = square_prism(2);
  Wall wall(e.outer, e, true);
  struct Case {
    double u, v;
    Vec3 expected;
  };
  // Ends of the domain are evaluated just inside it.
  for (const Case& c : {Case{0.5, 0.5, {0, -1, 0}}, Case{1.5, 0, {1, 0, 0}}, Case{2.5, 1, {0, 1, 0}},
                        Case{3.5, 0.2, {-1, 0, 0}}, Case{0, 0, {0, -1, 0}}, Case{4, 1, {-1, 0, 0}}}) {
    SCOPED_TRACE(c.u);
    expect_near(wall.normal(c.u, c.v), c.expected, 1e-9);
  }
  // Without height the surface has no direction to span, and +z is the fallback normal. A NaN
  // parameter ends in the same fallback.
  Extrusion flat = square_prism(0);
  EXPECT_EQ(Wall(flat.outer, flat, true).normal(0.5, 0.5), (Vec3{0, 0, 1}));
  EXPECT_EQ(wall.normal(std::nan(""), 0.5), (Vec3{0, 0, 1}));
}

TEST(ExtrusionSize, DiagonalOfBothEndSections) {
  struct Case {
    const char* name;
    Extrusion extrusion;
    double expected;
  };
  // Height enters by its magnitude: 1 + 1 + 4 under the root, whether the prism goes up or down.
  Extrusion down = square_prism(-2);
  Extrusion centred = square_prism(2);
  centred.outer = polygon({{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}});
  Extrusion twisted = centred;
  twisted.twist = 90;
  Extrusion pointed = square_prism(2);
  pointed.end_scale = {0, 0};
  Extrusion empty;
  empty.outer.clear();
  Extrusion dot;
  // A single point without height has no extent, and size then returns the small positive floor
  // 1e-9 instead of zero.
  dot.outer = polygon({{1, 1}});
  dot.extrusion_vector = {0, 0, 0};
  const Case cases[] = {
      {"unit square up", square_prism(2), std::sqrt(6.0)},
      {"unit square down", down, std::sqrt(6.0)},
      {"centred square", centred, std::sqrt(6.0)},
      {"centred square turned a quarter", twisted, std::sqrt(6.0)},
      {"shrinking to the origin", pointed, std::sqrt(6.0)},
      {"no segments", empty, std::numeric_limits<double>::infinity()},
      {"one point, no height", dot, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Subtracting infinity from infinity gives NaN, so this case is compared for equality and not
    // by distance.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(c.extrusion.size(), c.expected);
    } else {
      EXPECT_NEAR(c.extrusion.size(), c.expected, 1e-12);
    }
  }
}

}  // namespace
