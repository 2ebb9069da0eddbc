#include "orvalinth_dravelmont/curve_hits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "profile_fixtures.hpp"

namespace {

using namespace orvalinth_dravelmont::curve_hits;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Bezier;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::lines_profile;
using profile_fixtures::segment_line;

const Hit::Point& point_of(const Hit& h) { return std::get<Hit::Point>(h.kind); }

TEST(ProfileHits, CircleAgainstLines) {
  const Profile circle = Profile::circle(1);
  const auto through = profile_hits(circle, segment_line({-2, 0}, {2, 0}), 1e-9);
  ASSERT_TRUE(through);
  ASSERT_EQ(through->size(), 2u);
  // Ordered along the circle: its start (1, 0), then the end of its first half.
  EXPECT_NEAR(point_of((*through)[0]).point.x, 1, 1e-12);
  EXPECT_NEAR(point_of((*through)[1]).point.x, -1, 1e-12);
  EXPECT_FALSE(point_of((*through)[0]).touch);
  EXPECT_FALSE(point_of((*through)[1]).touch);
  // Tangent at the top: one touching hit; the lower half arc must not claim it through its ends.
  const auto tangent = profile_hits(circle, segment_line({-2, 1}, {2, 1}), 1e-9);
  ASSERT_TRUE(tangent);
  ASSERT_EQ(tangent->size(), 1u);
  const Hit::Point& top = point_of((*tangent)[0]);
  EXPECT_TRUE(top.touch);
  EXPECT_NEAR(top.point.x, 0, 1e-9);
  EXPECT_NEAR(top.point.y, 1, 1e-12);
  EXPECT_EQ(top.here.segment, 0u);
  EXPECT_NEAR(top.here.t, 0.5, 1e-9);
  // Swapped: evaluated on the line, spots swapped.
  const auto swapped = profile_hits(segment_line({-2, 0}, {2, 0}), circle, 1e-9);
  ASSERT_EQ(swapped->size(), 2u);
  EXPECT_NEAR(point_of((*swapped)[0]).here.t, 0.25, 1e-12);
  EXPECT_EQ(std::get<OnProfile>(point_of((*swapped)[0]).other).segment, 0u);
  EXPECT_NEAR(std::get<OnProfile>(point_of((*swapped)[0]).other).t, 1, 1e-12);
}

TEST(ProfileHits, Refusals) {
  for (double tol : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    const auto r = profile_hits(Profile::rect(1, 1), Profile::rect(1, 1), tol);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "profile_hits: tolerance must be positive and finite");
  }
  const Profile bad{{orvalinth_dravelmont::profile::NurbsSegment{{{1, 0}}, std::nullopt, {0, 1}, 3}}, {}, {0, 0}};
  const auto r = profile_hits(Profile::rect(1, 1), bad, 1e-6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "profile_hits: a spline segment does not evaluate");
  EXPECT_TRUE(profile_hits(Profile::rect(1, 1), segment_line({5, 5}, {6, 6}), 1e-6)->empty());
}

TEST(ProfileHits, SharedEdgeIsOneRun) {
  const Vec2 left[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const Vec2 right[] = {{2, 1}, {4, 1}, {4, 3}, {2, 3}};
  const auto hits = profile_hits(lines_profile(left), lines_profile(right), 1e-9);
  ASSERT_TRUE(hits);
  std::size_t runs = 0;
  for (const Hit& h : *hits)
    if (const auto* r = std::get_if<Hit::Run>(&h.kind)) {
      ++runs;
      EXPECT_EQ(r->from_here.segment, 1u);
      EXPECT_NEAR(r->from.y, 1, 1e-12);
      EXPECT_NEAR(r->to.y, 2, 1e-12);
    }
  EXPECT_EQ(runs, 1u);
  // The top edge of `left` meets the left edge of `right` at (2, 2), inside the run's end.
  EXPECT_EQ(hits->size(), 1u);
}

TEST(ProfileHits, ExactMeets) {
  const Shape::Line x_axis{{0, 0}, {4, 0}};
  // Collinear overlap: a run; end to end: a touch in the tiny overlap.
  const auto run = line_line(x_axis, {{2, 0}, {6, 0}}, 1e-9);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].kind.index(), 1u);
  const auto end_to_end = line_line(x_axis, {{4, 0}, {6, 0}}, 1e-9);
  ASSERT_EQ(end_to_end.size(), 1u);
  EXPECT_TRUE(std::get<Meet::Point>(end_to_end[0].kind).touch);
  // Short segments meet nothing.
  EXPECT_TRUE(line_line(x_axis, {{1, -1e-10}, {1, 1e-10}}, 1e-9).empty());
  // Circles touching outside and inside; concentric circles of other radii meet nothing.
  const Shape::Arc unit{{0, 0}, 1, 0, 2 * M_PI};
  EXPECT_EQ(arc_arc(unit, {{2, 0}, 1, 0, 2 * M_PI}, 1e-9).size(), 1u);
  EXPECT_EQ(arc_arc(unit, {{0.5, 0}, 0.5, 0, 2 * M_PI}, 1e-9).size(), 1u);
  EXPECT_TRUE(arc_arc(unit, {{0, 0}, 2, 0, 2 * M_PI}, 1e-9).empty());
  // Arcs of one circle overlapping across the angle 2 pi.
  const auto across = arc_arc({{0, 0}, 1, 5.5, 1.0}, {{0, 0}, 1, 0.1, 0.5}, 1e-9);
  ASSERT_EQ(across.size(), 1u);
  const Meet::Run& r = std::get<Meet::Run>(across[0].kind);
  EXPECT_NEAR(r.a_from, (0.1 + 2 * M_PI - 5.5) / 1.0, 1e-12);
  EXPECT_NEAR(r.b_from, 0, 1e-12);
  // A line tangent to a huge arc over a long stretch: a run and no tangent point.
  const auto tangent = line_arc({{-1, 0}, {1, 0}}, {{0, 1e9}, 1e9, -M_PI / 2 - 1e-8, 2e-8}, 1e-6);
  ASSERT_EQ(tangent.size(), 1u);
  EXPECT_EQ(tangent[0].kind.index(), 1u);
}

TEST(ProfileHits, FreeForm) {
  const Profile s_curve{{Bezier{{1, 2}, {2, -2}, {3, 0}}}, {}, {0, 0}};
  // Identical free-form segments run together over the whole segment.
  const auto same = profile_hits(s_curve, s_curve, 1e-7);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->size(), 1u);
  const Hit::Run& run = std::get<Hit::Run>((*same)[0].kind);
  EXPECT_EQ(run.from_here.t, 0.0);
  EXPECT_EQ(run.to_here.t, 1.0);
  // A parabola-like arch touching a line at its top.
  const Profile arch{{Bezier{{0, 2}, {2, 2}, {2, 0}}}, {}, {0, 0}};
  const auto touch = profile_hits(arch, segment_line({-1, 1.5}, {3, 1.5}), 1e-7);
  ASSERT_TRUE(touch);
  ASSERT_EQ(touch->size(), 1u);
  EXPECT_TRUE(point_of((*touch)[0]).touch);
  EXPECT_NEAR(point_of((*touch)[0]).point.x, 1, 1e-6);
  // The same arch through a circle: two crossings.
  const auto circle = profile_hits(arch, [] {
    Profile c = Profile::circle(0.5);
    c.start = {1.3, 1.5};
    c.segments = {Arc{{0.7, 1.5}, {1, 1.5}, true}, Arc{{1.3, 1.5}, {1, 1.5}, true}};
    return c;
  }(), 1e-7);
  ASSERT_TRUE(circle);
  ASSERT_EQ(circle->size(), 2u);
  EXPECT_FALSE(point_of((*circle)[0]).touch);
  EXPECT_FALSE(point_of((*circle)[1]).touch);
}

}  // namespace
