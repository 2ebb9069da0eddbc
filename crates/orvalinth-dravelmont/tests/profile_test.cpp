/*
 * Checks how profiles are built, sampled, cut, reversed, tested for crossings and joined. A
 * segment stores its end but not its start, so the start is handed along from the segment before,
 * and the tests pass it in wherever they use a segment alone. Curves become polylines at a
 * tolerance, and the expected areas and point counts are those of the polyline. Loops are then
 * checked for crossings, chained from loose pieces, closed across small gaps and nested as holes.
 * Refusals are pinned by kind and by exact text, which also fixes which check comes first.
 */
#include "orvalinth_dravelmont/profile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth_dravelmont/crossing.hpp"
#include "profile_fixtures.hpp"
#include "orvalinth_test/numbers.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using namespace orvalinth_dravelmont::profile;
using orvalinth::math::Vec3;
using profile_fixtures::net_area;
using profile_fixtures::segment_line;
using profile_fixtures::shoelace;

using std::numbers::pi;
using orvalinth_test::nan;

using orvalinth_test::expect_near;

// ---- outlines of the builders ----

struct OutlineCase {
  const char* name;
  Profile profile;
  // Counts the closing point, which repeats the first.
  std::size_t points;
  // The area of the polygon, not of the smooth shape: 12 sin(pi / 12) = 3.106 for the circle, not
  // pi.
  double area;
};

TEST(ProfileOutline, BuildersAtACentimetre) {
  // The circle is two arcs of 12 steps, 24 sides and 25 points. With 24 sides the polyline strays
  // 1 - cos(pi / 24) = 0.0086 from the circle; with 22 it would stray 0.0102, over the tolerance.
  // The slot has 2 lines and 2 arcs of 16 steps, 34 sides in all. The star and the polygon can be
  // refused, hence the dereference.
  const OutlineCase cases[] = {
      {"rect", Profile::rect(4, 2), 5, 8.0},
      {"circle", Profile::circle(1), 25, 12 * std::sin(pi / 12)},
      {"slot", Profile::slot(0, 0, 10, 2), 35, 36.485780609},
      {"star", *Profile::star(5, 0, 0, 2, 1, 0), 11, 5.877852523},
      {"hexagon", *Profile::regular_polygon(6, 0, 0, 1, 0), 7, 2.598076211},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loops = c.profile.outline_within(0.01);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_TRUE(loops[0].closed);
    EXPECT_EQ(loops[0].points.size(), c.points);
    // Compared exactly: the closing point must be the same pair of numbers, not a near one.
    EXPECT_EQ(loops[0].points.front(), loops[0].points.back());
    EXPECT_NEAR(shoelace(loops[0].points), c.area, 1e-5 * c.area);
  }
}

TEST(ProfileBuilders, ShapesStartWhereTheyShould) {
  const Profile r = Profile::rect(4, 2);
  EXPECT_EQ(r.start, (Vec2{-2, -1}));
  // points leaves out the repeated start of a closed profile, where outline keeps it: 4 points
  // here against 5 there.
  EXPECT_EQ(r.points(1), (std::vector<Vec2>{{-2, -1}, {2, -1}, {2, 1}, {-2, 1}}));
  const Profile s = Profile::slot(0, 0, 10, 2);
  // The length 10 includes the round ends of radius 2, so their centres lie at 10 / 2 - 2 = 3 on
  // either side of the middle.
  EXPECT_EQ(s.start, (Vec2{-3, -2}));
  EXPECT_EQ(std::get<Arc>(s.segments[1].kind).centre, (Vec2{3, 0}));
  EXPECT_EQ(std::get<Arc>(s.segments[3].kind).centre, (Vec2{-3, 0}));
  // A count under 3 is raised to 3, not refused. The first corner lies at angle 0: the centre (1,
  // 1) plus the radius 1.
  const Profile tri = *Profile::regular_polygon(2, 1, 1, 1, 0);
  EXPECT_EQ(tri.segments.size(), 3u);
  EXPECT_EQ(tri.start, (Vec2{2, 1}));
  EXPECT_EQ(Profile::star(5, 0, 0, 2, 1, 0)->segments.size(), 10u);
  const Vec2 two[] = {{0, 0}, {1, 0}};
  const Vec2 back[] = {{0, 0}, {1, 0}, {0, 0}};
  const Vec2 three[] = {{0, 0}, {1, 0}, {0, 1}};
  // Two points make one line with no way back. Points that already return to their start get no
  // extra side, and three open ones get the closing side.
  EXPECT_EQ(Profile::polygon(two).segments.size(), 1u);
  EXPECT_EQ(Profile::polygon(back).segments.size(), 2u);
  EXPECT_EQ(Profile::polygon(three).segments.size(), 3u);
  EXPECT_TRUE(lines_profile({}).segments.empty());
}

TEST(ProfileBuilders, Refusals) {
  const Vec2 pts[] = {{0, 0}, {1, 0}, {1, 1}};
  const Vec2 bad[] = {{0, 0}, {nan, 0}};
  // Some rows break two rules at once and so fix the order of the checks. The NaN angle comes with
  // an inner radius above the outer, and finiteness is reported; degree 0 comes with a single
  // point, and the degree is reported.
  const struct {
    const char* name;
    BuiltProfile built;
    const char* message;
  } cases[] = {
      {"star equal radii", Profile::star(5, 0, 0, 1, 1, 0), "star: the inner radius must be under the outer"},
      {"star nan angle", Profile::star(5, 0, 0, 1, 2, nan), "star: the centre, the outer radius and the angle must be finite"},
      {"star inner", Profile::star(5, 0, 0, 1, 0, 0), "star: the inner radius must be positive and finite"},
      {"star count", Profile::star(4000000000u, 0, 0, 2, 1, 0), "star: a star has at most 1000000 points, not 4000000000"},
      {"polygon count", Profile::regular_polygon(4000000000u, 0, 0, 1, 0),
       "regular_polygon: a polygon has at most 1000000 sides, not 4000000000"},
      {"spline degree", Profile::spline(std::span(pts, 1), 0, std::nullopt, true), "spline: the degree must be at least 1"},
      {"closed two", Profile::spline(std::span(pts, 2), 2, std::nullopt, true),
       "spline: a closed spline needs at least three points"},
      {"open one", Profile::spline(std::span(pts, 1), 2, std::nullopt, false), "spline: a spline needs at least two points"},
      {"finite", Profile::spline(bad, 1, std::nullopt, false), "spline: every point must be finite"},
      {"weights", Profile::spline(pts, 2, std::vector<double>{1, 1}, false), "spline: one weight per point, or none"},
      {"weight sign", Profile::spline(pts, 2, std::vector<double>{1, -1, 1}, false),
       "spline: every weight must be positive and finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.built.has_value());
    EXPECT_EQ(c.built.error().kind(), orvalinth_dravelmont::BuildError::Kind::invalid_segment);
    EXPECT_EQ(c.built.error().message(), c.message);
  }
  // One over the limit of 1000000 is already refused.
  EXPECT_FALSE(Profile::regular_polygon(1000001, 0, 0, 1, 0).has_value());
  EXPECT_TRUE(Profile::star(1000, 0, 0, 2, 1, 0).has_value());
}

TEST(ProfileBuilders, HugeCountsAreRefusedAtOnce) {
  // Four billion corners at 16 bytes would need 64 GB, so the count has to be refused before any
  // corner is made. The steady clock cannot jump while the time is taken.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(Profile::regular_polygon(4000000000u, 0, 0, 1, 0).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(ProfileBuilders, Splines) {
  const Vec2 four[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
  const auto open = Profile::spline(four, 3, std::nullopt, false);
  ASSERT_TRUE(open);
  const auto& seg = std::get<NurbsSegment>(open->segments[0].kind);
  // Four points and degree 3 need 4 + 3 + 1 = 8 knots. Degree + 1 equal knots at either end make
  // the curve start and end on its outer points.
  EXPECT_EQ(seg.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  // Four points carry degree 3 at most, so a request for 5 is lowered.
  EXPECT_EQ(std::get<NurbsSegment>(Profile::spline(four, 5, std::nullopt, false)->segments[0].kind).degree, 3u);
  const Vec2 five[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
  const auto k = std::get<NurbsSegment>(Profile::spline(five, 2, std::nullopt, false)->segments[0].kind).knots;
  // 5 + 2 + 1 = 8 knots, of which three at either end are fixed. The two left over split the range
  // evenly.
  ASSERT_EQ(k.size(), 8u);
  EXPECT_NEAR(k[3], 1.0 / 3, 1e-15);
  EXPECT_NEAR(k[4], 2.0 / 3, 1e-15);

  // The closed cubic through the corners of a square: area 122/45, ending on its start.
  const Vec2 square[] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  const auto closed = Profile::spline(square, 3, std::nullopt, true);
  ASSERT_TRUE(closed);
  // Exact equality, so later steps see a closed loop and have no gap to close.
  EXPECT_EQ(closed->end(), closed->start);
  // The corners act as control points and the curve stays inside them: 122 / 45 is about 2.71 of
  // the square's 4.
  EXPECT_NEAR(net_area(*closed), 122.0 / 45, 1e-5 * 122 / 45);
}

// ---- the segment model ----

TEST(ProfileSegments, ArcsAndTheirParameters) {
  const Vec2 s{1, 0};
  // The same ends and centre describe two half circles; the flag alone decides between the upper
  // and the lower one.
  expect_near(Segment(Arc{{-1, 0}, {0, 0}, true}).point_at(s, 0.5), {0, 1});
  expect_near(Segment(Arc{{-1, 0}, {0, 0}, false}).point_at(s, 0.5), {0, -1});
  // An arc ending on its start is a full circle: four quarter pieces.
  const auto pieces = Segment(Arc{{1, 0}, {0, 0}, true}).beziers(s, {});
  // One Bezier piece covers at most a quarter turn here, and 360 / 90 = 4.
  EXPECT_EQ(pieces.size(), 4u);
  // Samples with 0 steps are those of 1 step.
  const Profile circle = Profile::circle(2);
  EXPECT_EQ(circle.points(0), circle.points(1));
}

TEST(ProfileSegments, ArcPiecesEndOnTheStoredEnd) {
  // A chain moved the arc's start off its radius: the pieces still end exactly on `to`.
  const Segment arc(Arc{{0, 1}, {0, 0}, true});
  const auto pieces = arc.beziers({1.001, 0}, {});
  const Vec3 last = pieces.back().points[3];
  // Exact comparison on purpose: an end computed from the cosine of a quarter turn would come out
  // near 6e-17, not 0.
  EXPECT_EQ(last.x, 0.0);
  EXPECT_EQ(last.y, 1.0);
}

TEST(ProfileSegments, ShortArcPartStaysShort) {
  // A cut just past t = 0 of a short arc: the part turns 2e-16 rad, rebuilt as an arc its end
  // would round onto its start and read as a full circle.
  const Vec2 centre{10, 10};
  // Near 10 neighbouring doubles are about 1.8e-15 apart, so a turn of 1e-4 * 2e-12 = 2e-16 on
  // this unit circle cannot move the end point reliably.
  const Vec2 start = centre + Vec2{std::cos(1.0), std::sin(1.0)};
  const Vec2 to = centre + Vec2{std::cos(1.0 + 1e-4), std::sin(1.0 + 1e-4)};
  const Segment arc(Arc{to, centre, true});
  // portion returns the new start together with the segment, because the segment does not hold its
  // own start.
  const auto head = arc.portion(start, 0, 2e-12);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->second.is_line());
  EXPECT_LT(head->second.end(head->first).distance(start), 1e-12);
  const auto tail = arc.portion(start, 2e-12, 1);
  ASSERT_TRUE(tail);
  ASSERT_TRUE(tail->second.is_arc());
  // The arc is 1e-4 long and the bound is twice that. A full circle would have samples up to 2
  // away from the start.
  const Profile p{{tail->second}, {}, tail->first};
  // The tail samples to a short arc, not a circle of radius 1.
  for (const Vec2& q : p.points(8)) EXPECT_LT(q.distance(start), 2e-4);
}

TEST(ProfileSegments, Portions) {
  const Vec2 s{0, 0};
  const Segment bez(Bezier{{1, 1}, {2, 1}, {3, 0}});
  const auto whole = bez.portion(s, 0, 1);
  ASSERT_TRUE(whole);
  // The full range gives the Bezier itself back, not an equal curve in spline form.
  EXPECT_EQ(whole->second, bez);
  const auto half = bez.portion(s, 0.25, 0.75);
  ASSERT_TRUE(half);
  expect_near(half->first, bez.point_at(s, 0.25));
  expect_near(half->second.end(half->first), bez.point_at(s, 0.75));
  // A conic turns into a spline even over its full range. With weight 1 the weights are all equal
  // and are left out, so a plain curve of degree 2 remains.
  const auto plain = Segment(Conic{{1, 1}, {2, 0}, 1}).portion(s, 0, 1);
  ASSERT_TRUE(plain);
  const auto& n1 = std::get<NurbsSegment>(plain->second.kind);
  EXPECT_EQ(n1.degree, 2u);
  EXPECT_FALSE(n1.weights);
  const auto weighted = Segment(Conic{{1, 1}, {2, 0}, 0.5}).portion(s, 0, 0.5);
  ASSERT_TRUE(weighted);
  // Weight 0.5 is truly rational, and dropping the weights would bend the curve elsewhere.
  EXPECT_TRUE(std::get<NurbsSegment>(weighted->second.kind).weights);
  expect_near(weighted->second.end(weighted->first), Segment(Conic{{1, 1}, {2, 0}, 0.5}).point_at(s, 0.5), 1e-12);
}

TEST(ProfileSegments, ReversingTwiceGivesTheProfileBack) {
  const Vec2 four[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 2}};
  // A weighted spline, an arc and a Bezier in one chain: the spline's uneven weights would show up
  // if they were not turned round with its points.
  Profile p = *Profile::spline(four, 3, std::vector<double>{1, 2, 1, 3, 1}, false);
  p.segments.push_back(Arc{{6, 2}, {5, 2}, false});
  p.segments.push_back(Bezier{{7, 3}, {8, 3}, {9, 0}});
  p.holes.push_back(Profile::rect(1, 1));
  const Profile r = p.reversed();
  // Reversing keeps the outer chain alone; a caller that needs the holes must carry them over.
  EXPECT_TRUE(r.holes.empty());
  // The old end has to become the start, since no segment would otherwise remember it.
  EXPECT_EQ(r.start, p.end());
  const Profile rr = r.reversed();
  EXPECT_EQ(rr.start, p.start);
  ASSERT_EQ(rr.segments.size(), p.segments.size());
  // Compared at equal parameters, not just as shapes: two reversals must also restore the pace
  // along a segment.
  for (std::size_t i = 0; i < p.segments.size(); ++i)
    for (double t : {0.0, 0.3, 0.7, 1.0})
      expect_near(rr.segments[i].point_at(rr.segment_starts()[i], t), p.segments[i].point_at(p.segment_starts()[i], t), 1e-12);
  // The reversal runs backwards through the same points.
  expect_near(r.segments[0].point_at(r.start, 0.25), p.segments[2].point_at(p.segment_starts()[2], 0.75), 1e-12);
}

TEST(ProfileSegments, InvalidSplinesDegrade) {
  // With the start there are 2 control points, and 3 knots fit degree 0, so the degree alone is at
  // fault.
  NurbsSegment bad{{{1, 0}}, std::nullopt, {0, 0, 1}, 0};
  const Profile p{{bad}, {}, {0, 0}};
  EXPECT_TRUE(has_invalid_spline(p.segments, p.start));
  // Eight steps are asked for, but the unusable spline is drawn as one straight line from the
  // start to its last point.
  EXPECT_EQ(p.points(8), (std::vector<Vec2>{{0, 0}, {1, 0}}));
  EXPECT_EQ(p.beziers().at(0).size(), 1u);
  // The start counts as a control point, so there are 3 points and 6 knots, right for degree 2,
  // but only 2 weights.
  NurbsSegment weights{{{1, 0}, {2, 0}}, std::vector<double>{1, 1}, {0, 0, 0, 1, 1, 1}, 2};
  EXPECT_TRUE(has_invalid_spline(std::vector<Segment>{weights}, {0, 0}));
  EXPECT_FALSE(has_invalid_spline(Profile::circle(1).segments, {1, 0}));
}

// ---- steps, straight profiles and outlines ----

TEST(ProfileSteps, Counts) {
  // The quarter arc of radius 10 may turn 2 acos(1 - 0.001) = 0.0894 per step, and 1.5708 / 0.0894
  // = 17.6 rounds up to 18. A full circle needs at least 2 steps, as one would run from the start
  // to itself. The conic strays 0.5 / (n * n) from n chords, and 707107 is the smallest n that
  // brings this under 1e-12, so zero and NaN tolerances end in a finite count. Splines are counted
  // by knot span: two spans of 8 or 9 steps.
  const struct {
    const char* name;
    Segment segment;
    Vec2 start;
    double tolerance;
    std::size_t steps;
  } cases[] = {
      {"line", Line{{5, 0}}, {0, 0}, 0.01, 1},
      {"quarter arc", Arc{{0, 10}, {0, 0}, true}, {10, 0}, 0.01, 18},
      {"coarse arc", Arc{{0, 10}, {0, 0}, true}, {10, 0}, 10, 1},
      {"small circle", Arc{{0.5, 0}, {0, 0}, true}, {0.5, 0}, 1, 2},
      {"straight cubic", Bezier{{1, 0}, {2, 0}, {3, 0}}, {0, 0}, 1e-6, 1},
      {"straight conic", Conic{{1, 0}, {2, 0}, 3}, {0, 0}, 1e-6, 1},
      {"zero tolerance", Conic{{1, 1}, {2, 0}, 1}, {0, 0}, 0, 707107},
      {"nan tolerance", Conic{{1, 1}, {2, 0}, 1}, {0, 0}, nan, 707107},
      {"degree one", NurbsSegment{{{1, 1}, {2, 0}}, std::nullopt, {0, 0, 0.5, 1, 1}, 1}, {0, 0}, 0.01, 2 * 8},
      {"two spans", NurbsSegment{{{1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 1}}, std::nullopt,
                                  {0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1}, 3}, {0, 0}, 0.01, 2 * 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(steps_within(c.segment, c.start, c.tolerance), c.steps);
  }
}

TEST(ProfileOutline, ClosingByRelativeTolerance) {
  // A loop missing its start by 1e-7: open near 1, closed near 1e3.
  const auto loop = [](double scale) {
    // The gap of 1e-7 stays fixed while the loop grows, so its relative size falls from 1e-7 to
    // 1e-10.
    return Profile{{Line{{scale, 0}}, Line{{scale, scale}}, Line{{1e-7, 0}}}, {}, {0, 0}};
  };
  const auto small = loop(1).outline(1);
  EXPECT_FALSE(small[0].closed);
  // Left open, the polyline keeps its true last point.
  EXPECT_EQ(small[0].points.back(), (Vec2{1e-7, 0}));
  const auto big = loop(1e3).outline(1);
  EXPECT_TRUE(big[0].closed);
  // The near miss is replaced by the start, not followed by it, or there would be 5 points.
  EXPECT_EQ(big[0].points.size(), 4u);
  EXPECT_EQ(big[0].points.back(), (Vec2{0, 0}));
  // A hole without segments yields nothing.
  Profile p = Profile::rect(2, 2);
  p.holes.push_back(Profile{});
  p.holes.push_back(Profile::rect(1, 1));
  // The empty hole is skipped, so a loop's place in the outline need not match its hole's index.
  EXPECT_EQ(p.outline(4).size(), 2u);
}

TEST(ProfileOutline, FineTolerancesCapTheSteps) {
  const auto loops = Profile::circle(1).outline_within(1e-15);
  // The limit is 4096 steps for an arc. It belongs to the outline, as steps_within alone returned
  // far more above, so a very fine tolerance is not met here.
  EXPECT_EQ(loops[0].points.size(), 2u * 4096 + 1);
}

// ---- crossings ----

TEST(ProfileCrossing, Rings) {
  using namespace orvalinth_dravelmont::crossing;
  // A ring is closed without saying so: the repeated first point is dropped, or it would add a
  // side of no length.
  EXPECT_EQ(ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 1e-9), (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  // A point within the tolerance of the one before is dropped. In the next case this leaves a
  // single point, which has no sides.
  EXPECT_EQ(ring({{0, 0}, {0.5e-9, 0}, {1, 0}}, 1e-9), (std::vector<Vec2>{{0, 0}, {1, 0}}));
  EXPECT_EQ(ring({{0, 0}, {0.5e-9, 0}, {0, 0.5e-9}}, 1e-9).size(), 1u);
  // Neighbouring sides share a corner by nature, so those meetings do not count.
  EXPECT_FALSE(ring_meets_itself({{0, 0}, {2, 2}, {2, 0}}, 1e-9));
  EXPECT_TRUE(ring_meets_itself({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 1e-9));
  EXPECT_FALSE(ring_meets_itself({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1e-9));
  // Pinched at (1, 0): two non-neighbouring sides touch there.
  EXPECT_TRUE(ring_meets_itself({{0, 0}, {1, 0}, {2, 1}, {2, -1}, {1, 0}, {0, 1}}, 1e-9));
  // Sides on one line meet only if they overlap or come within the tolerance: here they are 1
  // apart, next they share 1 to 2, and then the gap is 0.5e-9 against 1e-9.
  EXPECT_FALSE(sides_meet({0, 0}, {1, 0}, {2, 0}, {3, 0}, 1e-9));
  EXPECT_TRUE(sides_meet({0, 0}, {2, 0}, {1, 0}, {3, 0}, 1e-9));
  EXPECT_TRUE(sides_meet({0, 0}, {1, 0}, {1 + 0.5e-9, 0}, {3, 0}, 1e-9));
  const std::vector<Vec2> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  // The corner (2, 0) merely touches the square's bottom side, and touching counts as meeting.
  EXPECT_TRUE(rings_meet({{2, 0}, {3, 1}, {2, 2}}, square, 1e-9));
  // One ring wholly inside the other does not meet it; this test says nothing about nesting.
  EXPECT_FALSE(rings_meet({{1, 1}, {2, 1}, {2, 2}}, square, 1e-9));
  EXPECT_FALSE(rings_meet({{1, 1}}, square, 1e-9));
}

TEST(ProfileCrossing, Profiles) {
  using orvalinth_dravelmont::crossing::message;
  using orvalinth_dravelmont::crossing::require_simple;
  const auto square_at = [](double x, double y, double side) {
    const Vec2 c[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    return lines_profile(c);
  };
  const Vec2 eight[] = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
  const Profile with_hole = Profile::with_hole(square_at(0, 0, 10), square_at(2, 2, 2));
  // The holes cover 2 to 5 and 4 to 7 both ways, so they overlap between 4 and 5 while both stay
  // inside the boundary.
  const Profile overlapping = Profile::with_hole(Profile::with_hole(square_at(0, 0, 10), square_at(2, 2, 3)), square_at(4, 4, 3));
  // The hole spans x from 8 to 12 and leaves the boundary at 10.
  const Profile poking = Profile::with_hole(square_at(0, 0, 10), square_at(8, 2, 4));
  // The outer square reaches from -10 to 20, well clear of the figure eight, so the hole's own
  // crossing is the one fault to find.
  Profile hole_eight = square_at(-10, -10, 30);
  hole_eight.holes.push_back(lines_profile(eight));
  EXPECT_FALSE(with_hole.crossing());
  EXPECT_EQ(message(*lines_profile(eight).crossing()), "the profile crosses itself");
  EXPECT_EQ(message(*hole_eight.crossing()), "hole 0 crosses itself");
  EXPECT_EQ(message(*overlapping.crossing()), "holes 0 and 1 cross");
  EXPECT_EQ(message(*poking.crossing()), "hole 0 crosses the boundary");
  const auto refused = require_simple(lines_profile(eight), "loft");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), orvalinth_dravelmont::BuildError::Kind::crossing);
  // The caller's name is put in front, so the text tells which operation refused the profile.
  EXPECT_EQ(refused.error().message(), "loft: the profile crosses itself");
  EXPECT_TRUE(require_simple(with_hole, "loft"));
  const Vec2 far[] = {{0, 0}, {std::numeric_limits<double>::infinity(), 0}, {0, 1}, {1, -1}};
  // An infinite coordinate yields no crossing, so an empty answer does not show that the points
  // are finite.
  EXPECT_FALSE(lines_profile(far).crossing());
}

// ---- chaining and closing ----

TEST(ProfileChain, JoinsPiecesEndToEnd) {
  // The second piece runs the wrong way, from 2 to 1, and is turned round to join at (1, 0).
  const Profile reversed_second[] = {segment_line({0, 0}, {1, 0}), segment_line({2, 0}, {1, 0})};
  const auto a = Profile::chain(reversed_second, 1e-6);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->points(1), (std::vector<Vec2>{{0, 0}, {1, 0}, {2, 0}}));
  const Profile in_front[] = {segment_line({0, 0}, {1, 0}), segment_line({-1, 0}, {0, 0})};
  // A piece may also go in front of the first, so the chain's start need not be the first piece's
  // start.
  EXPECT_EQ(Profile::chain(in_front, 1e-6)->start, (Vec2{-1, 0}));
  // The second piece goes in front of the first. The third, turned round, runs from (0, 1) back to
  // (0, 0) and closes the loop.
  const Profile triangle[] = {segment_line({1, 0}, {0, 1}), segment_line({0, 0}, {1, 0}), segment_line({0, 0}, {0, 1})};
  const auto t = Profile::chain(triangle, 1e-6);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->end(), t->start);
  EXPECT_EQ(t->segments.size(), 3u);
  const Profile one[] = {segment_line({0, 0}, {1, 0})};
  EXPECT_EQ(Profile::chain(one, 1e-6)->segments, one[0].segments);
}

TEST(ProfileChain, Refusals) {
  // Pieces 0 and 1 join, and so would 2 and 3, but the two pairs lie apart. The message names the
  // first piece left over.
  const Profile two_pairs[] = {segment_line({0, 0}, {1, 0}), segment_line({1, 0}, {2, 0}), segment_line({5, 5}, {6, 5}),
                               segment_line({6, 5}, {7, 5})};
  // The line is 0.5 long and the row's tolerance is 1, so its two ends count as the same point.
  const Profile closed[] = {Profile{{Line{{0.5, 0}}}, {}, {0, 0}}};
  const Profile empty[] = {Profile{}};
  const Profile holed[] = {Profile::with_hole(segment_line({0, 0}, {1, 0}), Profile::rect(1, 1))};
  const struct {
    // A span owns nothing, so the arrays above must outlive the table.
    std::span<const Profile> pieces;
    double tolerance;
    const char* message;
  } cases[] = {
      {{}, 1e-6, "chain: no pieces"},
      {two_pairs, 0, "chain: the tolerance must be positive and finite"},
      {empty, 1e-6, "chain: piece 0 has no segments"},
      {holed, 1e-6, "chain: piece 0 has holes -- a chain is one line of segments"},
      {closed, 1, "chain: piece 0 is closed on its own -- there is nothing to join it to"},
      {two_pairs, 1e-6, "chain: piece 2 does not meet the others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = Profile::chain(c.pieces, c.tolerance);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), orvalinth_dravelmont::BuildError::Kind::chain);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ProfileChain, CloseLoop) {
  const Vec2 three_sides[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Profile open{{Line{{1, 0}}, Line{{1, 1}}, Line{{0, 1}}}, {}, {0, 0}};
  (void)three_sides;
  // The gap from (0, 1) to (0, 0) is a whole side, so a line is added.
  const Profile closed = open.close_loop();
  EXPECT_EQ(closed.segments.size(), 4u);
  EXPECT_EQ(closed.outline(1)[0].points.size(), 5u);
  const Profile nearly{{Line{{1, 0}}, Line{{1, 1}}, Line{{1e-12, 0}}}, {}, {0, 0}};
  const Profile snapped = nearly.close_loop();
  // A gap of 1e-12 is closed by moving the last end onto the start. A fourth segment of that
  // length would have no usable direction.
  EXPECT_EQ(snapped.segments.size(), 3u);
  EXPECT_EQ(snapped.end(), (Vec2{0, 0}));
  EXPECT_EQ(Profile::rect(2, 2).close_loop().segments, Profile::rect(2, 2).segments);
}

// ---- nesting ----

TEST(ProfileLoops, OuterIsTheLargest) {
  // The smaller circle comes first on purpose: the outer loop is chosen by area, not by position.
  const Profile circles[] = {Profile::circle(1), Profile::circle(2)};
  const auto p = Profile::from_loops(circles);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->start, (Vec2{2, 0}));
  ASSERT_EQ(p->holes.size(), 1u);
  EXPECT_EQ(p->holes[0].start, (Vec2{1, 0}));
  EXPECT_EQ(p->outline(24).size(), 2u);
  // Snapped closed when it misses by 1e-12.
  const Profile nearly[] = {Profile{{Line{{1, 0}}, Line{{1, 1}}, Line{{1e-12, 0}}}, {}, {0, 0}}};
  const auto snapped = Profile::from_loops(nearly);
  ASSERT_TRUE(snapped);
  // Closed exactly, so the loop can be used as it is.
  EXPECT_EQ(snapped->end(), snapped->start);
}

TEST(ProfileLoops, Refusals) {
  const auto square_at = [](double x, double y, double side) {
    const Vec2 c[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    return lines_profile(c);
  };
  const Vec2 eight[] = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
  // Out along a line and back again: closed, but with nothing inside.
  const std::vector<Profile> no_area = {Profile{{Line{{1, 0}}, Line{{0, 0}}}, {}, {0, 0}}};
  // A gap of 1e-3 is too wide to snap, unlike the 1e-12 above, and from_loops refuses it where
  // close_loop adds a side.
  const std::vector<Profile> open = {Profile{{Line{{1, 0}}, Line{{1, 1}}, Line{{1e-3, 0}}}, {}, {0, 0}}};
  // The squares are equal in area and loop 1 is taken as the outer one, so the message speaks of
  // loop 0.
  const std::vector<Profile> apart = {square_at(0, 0, 1), square_at(5, 5, 1)};
  // Three squares one inside the next: loop 1 is a hole of loop 0, which puts loop 2 inside a
  // hole.
  const std::vector<Profile> nested = {square_at(0, 0, 10), square_at(2, 2, 6), square_at(4, 4, 2)};
  // The lobes are unequal and the signed area is -4. A symmetric figure eight sums to 0 and would
  // fit the no-area refusal as well.
  const Vec2 lopsided[] = {{0, 0}, {4, 4}, {4, 0}, {0, 2}};
  (void)eight;
  const std::vector<Profile> figure = {lines_profile(lopsided)};
  // The second square reaches x = 12 and so straddles the side at x = 10.
  const std::vector<Profile> crossing = {square_at(0, 0, 10), square_at(8, 2, 4)};
  const std::vector<Profile> holed = {Profile::with_hole(square_at(0, 0, 10), square_at(1, 1, 1))};
  const struct {
    std::vector<Profile> loops;
    const char* message;
  } cases[] = {
      {{}, "from_loops: no loops"},
      {{Profile{}}, "from_loops: loop 0 has no segments"},
      {holed, "from_loops: loop 0 has holes -- give each loop on its own"},
      {open, "from_loops: loop 0 is open -- it does not come back to its start"},
      {no_area, "from_loops: loop 0 encloses no area"},
      {apart, "from_loops: loop 0 lies outside loop 1"},
      {nested, "from_loops: loop 2 lies inside loop 1 -- a loop inside a hole is not supported"},
      {figure, "from_loops: loop 0 crosses itself"},
      {crossing, "from_loops: loop 1 crosses loop 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = Profile::from_loops(c.loops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), orvalinth_dravelmont::BuildError::Kind::loops);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
