/*
 * Covers the steps that prepare a profile before it is displayed or meshed. Rings are tested for
 * closure, flattened, freed of needless joints, turned to a standard direction and split at
 * corners. Later tests check where a wall is sampled: patch_stations along the profile, patch_rows
 * along the sweep, with row_edge supplying the length limit that patch_rows takes. profile_rings
 * ties several of these together into flagged point lists. Helpers provide lines, circles and
 * squares about or from the origin.
 */
#include "orvalinth_extrusion/profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using namespace orvalinth_extrusion;

RationalBezier line(Vec2 a, Vec2 b) { return RationalBezier::line({a.x, a.y, 0}, {b.x, b.y, 0}); }

// A ring_circle of radius r about the origin as four exact quarter arcs, counter-clockwise.
Ring ring_circle(double r) {
  return orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, r, r, 0, 2 * std::numbers::pi);
}

Ring square(double side) { return polygon({{0, 0}, {side, 0}, {side, side}, {0, side}}); }

TEST(LoopIsOpen, GapAgainstTheExtent) {
  struct Case {
    double gap;
    bool open;
  };
  // The last side stops at (0, gap) instead of the origin. On a ring 10 units wide the limit falls
  // between 5e-6 and 2e-5, so tiny rounding gaps still count as closed.
  for (const Case& c : {Case{0, false}, Case{5e-6, false}, Case{2e-5, true}, Case{1, true}}) {
    SCOPED_TRACE(c.gap);
    Ring ring = square(10);
    ring.back() = line({0, 10}, {0, c.gap});
    EXPECT_EQ(loop_is_open(ring), c.open);
  }
  // A ring without segments counts as closed.
  EXPECT_FALSE(loop_is_open({}));
}

TEST(FlattenLoop, CornersOfClosedAndOpenRings) {
  FlatLoop closed = flatten_loop(square(1), 1e-3);
  // The start point is not repeated at the end; closure is implied.
  EXPECT_EQ(closed.points, (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(closed.corners, (std::vector<bool>{true, true, true, true}));
  // An open polyline turning 90 degrees, then 10 degrees.
  const double a = 10 * std::numbers::pi / 180;
  // The third direction is (-sin a, cos a), which is (0, 1) turned by 10 degrees.
  Ring open = {line({0, 0}, {1, 0}), line({1, 0}, {1, 1}), line({1, 1}, {1 - std::sin(a), 1 + std::cos(a)})};
  FlatLoop polyline = flatten_loop(open, 1e-3);
  ASSERT_EQ(polyline.points.size(), 4u);
  // Both ends of an open polyline are flagged whatever their angle. Of the inner joints the 90
  // degree turn is a corner and the 10 degree turn passes as smooth.
  EXPECT_EQ(polyline.corners, (std::vector<bool>{true, true, false, true}));
  FlatLoop round = flatten_loop(ring_circle(1), 1e-3);
  EXPECT_GT(round.points.size(), 16u);
  // Neither the joints between quarter arcs nor the start of the ring may appear as corners, since
  // the tangent is continuous there.
  for (bool corner : round.corners) EXPECT_FALSE(corner);
  EXPECT_TRUE(flatten_loop({}, 1e-3).points.empty());
}

TEST(MergeStraightRuns, JoinsCollinearPieces) {
  struct Case {
    const char* name;
    Ring ring;
    std::size_t segments;
  };
  // Five segments become four when two continue each other, also when the pair is the last and
  // first segment of the ring. The folded pair lies on one line but runs in opposite directions,
  // so joining it would lose the stretch from (1, 0) to (2, 0).
  const Case cases[] = {
      {"split bottom edge", {line({0, 0}, {0.5, 0}), line({0.5, 0}, {1, 0}), line({1, 0}, {1, 1}), line({1, 1}, {0, 1}),
                             line({0, 1}, {0, 0})}, 4},
      {"split across the start", {line({0.5, 0}, {1, 0}), line({1, 0}, {1, 1}), line({1, 1}, {0, 1}),
                                  line({0, 1}, {0, 0}), line({0, 0}, {0.5, 0})}, 4},
      {"three segments keep their number", {line({0.5, 0}, {1, 1}), line({1, 1}, {0, 0}), line({0, 0}, {0.5, 0})}, 3},
      {"folding back is no continuation", {line({0, 0}, {2, 0}), line({2, 0}, {1, 0}), line({1, 0}, {0, 1}),
                                           line({0, 1}, {0, 0})}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring merged = merge_straight_runs(c.ring, 1e-9);
    ASSERT_EQ(merged.size(), c.segments);
    for (std::size_t i = 0; i < merged.size(); ++i) {
      // Merging must leave no gaps: each segment ends exactly where the next begins, and the
      // modulo checks the joint back to the start.
      EXPECT_EQ(merged[i].points[3], merged[(i + 1) % merged.size()].points[0]);
    }
  }
}

TEST(CanonicalLoops, OuterCounterClockwiseHolesClockwise) {
  Extrusion e;
  e.outer = polygon({{0, 0}, {0, 4}, {4, 4}, {4, 0}});  // clockwise
  e.holes = {polygon({{1, 1}, {2, 1}, {2, 2}, {1, 2}})};  // counter-clockwise
  // The loops are returned as copies and e keeps its own order, which lets the checks below
  // compare against the original segments.
  auto [outer, holes] = e.canonical_loops();
  ASSERT_EQ(outer.size(), 4u);
  // Reversed ring: last segment first, each with its control points and weights reversed.
  EXPECT_EQ(outer[0].points[0], e.outer[3].points[3]);
  // Original segment 3 runs from (4, 0) to (0, 0); reversed it leads the new ring from (0, 0) to
  // (4, 0), with its inner control points swapped too.
  EXPECT_EQ(outer[0].points[1], e.outer[3].points[2]);
  EXPECT_EQ(outer[0].points[3], e.outer[3].points[0]);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes[0][0].points[0], e.holes[0][3].points[3]);
  // Already right: unchanged.
  Extrusion right;
  right.outer = square(4);
  EXPECT_EQ(right.canonical_loops().first[1].points, right.outer[1].points);
}

TEST(SmoothRuns, BreaksAtCornersOnly) {
  std::vector<SmoothRun> round = smooth_runs(ring_circle(1));
  ASSERT_EQ(round.size(), 1u);
  // With no break anywhere, the whole ring is one closed run holding all four arcs.
  EXPECT_TRUE(round[0].closed);
  EXPECT_EQ(round[0].segments.size(), 4u);
  // A closed square: one run per side, the walk starting after the first break.
  std::vector<SmoothRun> sides = smooth_runs(square(1));
  ASSERT_EQ(sides.size(), 4u);
  // The first break is the joint after segment 0, so the walk begins with the side leaving (1, 0).
  EXPECT_EQ(sides[0].segments[0].points[0], (Vec3{1, 0, 0}));
  for (const SmoothRun& r : sides) EXPECT_FALSE(r.closed);
  // A D shape: a half ring_circle and its diameter.
  Ring d = orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, 0, std::numbers::pi);
  // The diameter closes the half circle and meets it at a right angle at both ends, giving two
  // breaks. The joint between the two quarter arcs is smooth, so they share a run.
  d.push_back(line({-1, 0}, {1, 0}));
  std::vector<SmoothRun> runs = smooth_runs(d);
  // The walk starts after the first break: the diameter, then both quarter arcs.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].segments.size(), 1u);
  EXPECT_EQ(runs[1].segments.size(), 2u);
  EXPECT_TRUE(smooth_runs({}).empty());
}

TEST(PatchStations, StraightWallsStopAtJoints) {
  Extrusion e;
  e.outer = square(2);
  e.twist = 45;
  e.end_scale = {0.5, 2};
  // Twist and end scale bend the wall only along the sweep. Across the profile each section stays
  // straight between joints, so whole values of u are enough.
  EXPECT_EQ(patch_stations(Wall({e.outer[0]}, e, false), 2, 0.5f), (std::vector<double>{0, 1}));
  EXPECT_EQ(patch_stations(Wall(e.outer, e, false), 2, 0.5f), (std::vector<double>{0, 1, 2, 3, 4}));
}

TEST(PatchStations, SCurveGivesExtremesAndCrossing) {
  // With an end scale and twist left at their defaults, only the curve's own shape decides the
  // stations.
  Extrusion e;
  // An S-shaped cubic bulging to both sides of its chord.
  RationalBezier s{{Vec3{0, 0, 0}, Vec3{1, 1, 0}, Vec3{2, -1, 0}, Vec3{3, 0, 0}}, {1, 1, 1, 1}};
  e.outer = {s};
  std::vector<double> stations = patch_stations(Wall({s}, e, false), 3, 0.0f);
  // Quality 0 gives a tolerance of 3 / 67, below both bulges (about 0.29): the maximum near
  // t = 0.2, the minimum near 0.8 and the crossing at 0.5 are stations, refinement adds more.
  ASSERT_GE(stations.size(), 5u);
  EXPECT_EQ(stations.front(), 0.0);
  EXPECT_EQ(stations.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(stations.begin(), stations.end()));
  // The curve's height is 3t(1 - t)(1 - 2t), which is zero at t = 0.5. The search allows 1e-9
  // because the crossing may be found numerically.
  EXPECT_NE(std::find_if(stations.begin(), stations.end(), [](double u) { return std::fabs(u - 0.5) < 1e-9; }),
            stations.end());
}

TEST(ProfileRings, CircleFlagsOnlyItsSeamAndSquareItsCorners) {
  Extrusion round;
  round.outer = ring_circle(2);
  std::vector<ProfileRing> rings = round.profile_rings(0.5f);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_TRUE(rings[0].closed);
  ASSERT_GT(rings[0].points.size(), 8u);
  // A closed smooth ring still needs one flagged point, the seam where it starts and ends.
  EXPECT_TRUE(rings[0].flags[0]);
  for (std::size_t i = 1; i < rings[0].flags.size(); ++i) EXPECT_FALSE(rings[0].flags[i]);
  // The arcs are rational, so flattened points lie on the circle itself and not merely near it.
  for (const Vec2& p : rings[0].points) EXPECT_NEAR(p.length(), 2, 1e-12);

  Extrusion tube;
  tube.outer = polygon({{0, 0}, {0, 3}, {3, 3}, {3, 0}});
  tube.holes = {ring_circle(1)};
  // Moving every control point by the same offset moves the circle unchanged, to the middle of the
  // 3 by 3 square.
  for (auto& s : tube.holes[0]) {
    for (Vec3& p : s.points) p = p + Vec3{1.5, 1.5, 0};
  }
  rings = tube.profile_rings(0.5f);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].points.size(), 4u);
  EXPECT_EQ(rings[0].flags, (std::vector<bool>{true, true, true, true}));
  // The hole runs clockwise now.
  double area = 0;
  for (std::size_t i = 0; i < rings[1].points.size(); ++i) {
    // The cross products add up to twice the signed area, negative for a clockwise ring; only the
    // sign matters here.
    area += rings[1].points[i].cross(rings[1].points[(i + 1) % rings[1].points.size()]);
  }
  EXPECT_LT(area, 0);

  Extrusion empty;
  empty.outer.clear();
  rings = empty.profile_rings(0.5f);
  // An empty outline still produces its outer ring, without points, so the first entry can be
  // relied on.
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_TRUE(rings[0].points.empty());
  EXPECT_TRUE(rings[0].closed);
}

}  // namespace

namespace {

TEST(RowEdge, StraightProfilesHaveNoRowEdge) {
  Extrusion square;
  square.outer = polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  square.extrusion_vector = {0, 0, 10};
  auto [outer, holes] = square.canonical_loops();
  const double edge = square.row_edge(outer, holes, 0.5f);
  // The largest double stands for no limit: straight profiles put no bound on row length, and one
  // row covers the full height.
  EXPECT_EQ(edge, std::numeric_limits<double>::max());
  EXPECT_EQ(patch_rows(Wall(outer, square, false), 1, edge, 0.5f), (std::vector<double>{0, 1}));

  Extrusion round;
  round.outer = ring_circle(1);
  round.extrusion_vector = {0, 0, 100};
  auto [ring, none] = round.canonical_loops();
  const double round_edge = round.row_edge(ring, none, 0.5f);
  EXPECT_TRUE(std::isfinite(round_edge));
  // An eighth of the height 100 is 12.5, so this limit never forces more than eight rows.
  EXPECT_GE(round_edge, 12.5);
}

TEST(PatchRows, HalvedUntilRowsFitTheEdge) {
  Extrusion e;
  // A segment of zero length leaves only straight columns, so the edge limit alone decides the
  // rows.
  e.outer = {RationalBezier::line({1, 1, 0}, {1, 1, 0})};
  e.extrusion_vector = {0, 0, 10};
  Wall wall(e.outer, e, false);
  // Rows of at most 3 units over a height of 10: four rows of 2.5.
  EXPECT_EQ(patch_rows(wall, 1, 3, 0.5f), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  // An edge of zero means no limit, not endless halving.
  EXPECT_EQ(patch_rows(wall, 1, 0, 0.5f), (std::vector<double>{0, 1}));
  // A twist bends the columns: rows are added by the tolerance as well.
  Extrusion twisted;
  twisted.outer = polygon({{1, 0}, {2, 0}, {2, 1}});
  twisted.twist = 180;
  twisted.extrusion_vector = {0, 0, 1};
  // The edge limit is switched off by the zero, so the extra rows can come only from the half
  // turn.
  EXPECT_GT(patch_rows(Wall(twisted.outer, twisted, true), 2, 0, 0.5f).size(), 8u);
}

}  // namespace
