// Whole-surface windows, straight rims and band plans of GPU trim rings.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gpu_bodies.hpp"
#include "rims.hpp"

namespace orvalinth_brep_gpu::detail {
namespace {

using gpu_bodies::pi;
namespace period = orvalinth_brep::period;

// A rim running along u at height v through n + 1 points.
Ring rim(double v, int n, double from = -pi, double to = pi) {
  Ring r;
  for (int i = 0; i <= n; ++i) r.push_back({from + (to - from) * i / n, v});
  return r;
}

TEST(StraightRims, RimsOfDifferentLengthsStayApart) {
  const auto surface = gpu_bodies::cylinder();
  const FaceShape shape = FaceShape::of(surface, false, false);
  Ring outer = rim(0, 8);
  std::vector<Ring> holes{rim(2, 8, 0, pi)};
  EXPECT_FALSE(stitch_straight_rims(shape, outer, holes));
  EXPECT_EQ(outer.size(), 9u);
  ASSERT_EQ(holes.size(), 1u);
}

// With a third ring on the face the window's seam goes where that ring leaves the period free,
// and the remaining hole lands on the rectangle's turn.
TEST(StraightRims, SeamMissesTheOtherRings) {
  const auto surface = gpu_bodies::cylinder();
  const FaceShape shape = FaceShape::of(surface, false, false);
  Ring outer = rim(0, 8);
  Ring window{{-0.2, 0.5}, {0.2, 0.5}, {0.2, 0.7}, {-0.2, 0.7}};
  std::vector<Ring> holes{rim(2, 8), window};
  ASSERT_TRUE(stitch_straight_rims(shape, outer, holes));
  ASSERT_EQ(outer.size(), 4u);
  ASSERT_EQ(holes.size(), 1u);
  const Extent u = extent_of(outer, 0);
  EXPECT_NEAR(u.max - u.min, 2 * pi, 1e-12);
  const Extent h = extent_of(holes[0], 0);
  EXPECT_GT(h.min, u.min);
  EXPECT_LT(h.max, u.max);
}

// A plan naming rings that do not exist changes nothing; indices past a ring are passed over.
TEST(BandPlan, IndicesAreCheckedAgainstTheRings) {
  const Ring a = rim(0, 4), b = rim(1, 4, pi, -pi);
  period::BandPrep plan;
  plan.join.axis = 0;
  plan.join.first_rim = 0;
  plan.join.second_rim = 1;
  plan.join.span = 2 * pi;
  {
    SCOPED_TRACE("second rim past the rings");
    period::BandPrep bad = plan;
    bad.join.second_rim = 7;
    Ring outer = a;
    std::vector<Ring> holes{b};
    EXPECT_FALSE(apply_band_plan(bad, 2 * pi, outer, holes));
    EXPECT_EQ(outer, a);
    EXPECT_EQ(holes.size(), 1u);
  }
  {
    SCOPED_TRACE("insertion and closing past the rings, start past the second rim");
    period::BandPrep bad = plan;
    bad.insertions.push_back({0, 100, 0.5});
    bad.insertions.push_back({1, 4, 0.5});  // the segment from the last point onwards
    bad.closings.push_back({9, {0, 0}});
    bad.join.start = 1000;
    Ring outer = a;
    std::vector<Ring> holes{b};
    ASSERT_TRUE(apply_band_plan(bad, 2 * pi, outer, holes));
    EXPECT_EQ(outer.size(), a.size() + b.size());
    EXPECT_TRUE(holes.empty());
  }
  {
    SCOPED_TRACE("a sound plan with no rotation joins the rims as they are");
    Ring outer = a;
    Ring third{{0, 0.4}, {0.1, 0.4}, {0.1, 0.5}};
    std::vector<Ring> holes{b, third};
    ASSERT_TRUE(apply_band_plan(plan, 2 * pi, outer, holes));
    Ring joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(outer, joined);
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0], third);
  }
}

// Rims that are not straight (a wavy rim) are joined by the band plan into one ring running along
// one rim and back along the other.
TEST(BandPlan, WavyRimsJoinIntoOneBand) {
  const auto surface = gpu_bodies::cylinder();
  const FaceShape shape = FaceShape::of(surface, false, false);
  Ring lower, upper;
  for (int i = 0; i <= 16; ++i) {
    const double u = -pi + 2 * pi * i / 16;
    lower.push_back({u, 0.1 * std::sin(3 * u)});
    upper.push_back({-u, 2 + 0.1 * std::cos(2 * u)});
  }
  Ring outer = lower;
  std::vector<Ring> holes{upper};
  ASSERT_FALSE(stitch_straight_rims(shape, outer, holes));
  ASSERT_TRUE(join_band(shape, outer, holes));
  EXPECT_TRUE(holes.empty());
  EXPECT_GE(outer.size(), lower.size() + upper.size());
  // One lap up one rim, one lap back on the other: the ring encloses the band's area.
  EXPECT_NEAR(std::abs(signed_area(outer)), 2 * pi * 2, 0.05);
}

TEST(WholeSurface, TorusHolesThatOverlapAfterWrappingBlockOneStretch) {
  const auto surface = orvalinth::nurbs::geometry::Surface{orvalinth::nurbs::geometry::Torus{{}, 3, 1}};
  const FaceShape shape = FaceShape::of(surface, false, true);
  // Clockwise holes: one at u in [2.8, 3.1], one across the seam (written as u in
  // [-3.28, -2.88]) overlapping it after wrapping.
  const Ring one{{2.8, -0.1}, {2.8, 0.1}, {3.1, 0.1}, {3.1, -0.1}};
  const Ring two{{-3.28, 0.2}, {-3.28, 0.4}, {-2.88, 0.4}, {-2.88, 0.2}};
  auto whole = whole_surface_test(shape, {one, two});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->holes.size(), 2u);
  ASSERT_TRUE(whole_surface_window(shape, *whole));
  const Extent u = extent_of(whole->outer, 0);
  // The seam lies in the middle of the free stretch from the second hole's end round to 2.8.
  const double blocked_end = -2.88 + 2 * pi;
  EXPECT_NEAR(u.min, blocked_end + (2.8 + 2 * pi - blocked_end) / 2, 1e-9);
  for (const Ring& hole : whole->holes) {
    const Extent h = extent_of(hole, 0);
    EXPECT_GT(h.min, u.min);
    EXPECT_LT(h.max, u.max);
  }
}

TEST(WholeSurface, AHoleRoundAWholePeriodAbandonsTheWindow) {
  const auto surface = gpu_bodies::sphere();
  const FaceShape shape = FaceShape::of(surface, false, true);
  const Ring band{{0, 0.1}, {pi, 0.1}, {pi, -0.1}, {-pi, -0.1}, {-pi, 0.1}};
  auto whole = whole_surface_test(shape, {band});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole_surface_window(shape, *whole));
}

// A tiny loop inside the widest gap places the seam on itself.
TEST(WholeSurface, ATinyLoopInTheGapPlacesTheSeam) {
  const auto surface = gpu_bodies::sphere();
  const FaceShape shape = FaceShape::of(surface, false, true);
  const Ring hole{{2.9, -0.1}, {2.9, 0.1}, {3.1, 0.1}, {3.1, -0.1}};
  const Ring trace{{-1, 0.3}, {-1, 0.5}, {-1, 0.3}};
  auto whole = whole_surface_test(shape, {hole, trace});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->tiny.size(), 1u);
  ASSERT_TRUE(whole_surface_window(shape, *whole));
  EXPECT_NEAR(extent_of(whole->outer, 0).min, -1 + 2 * pi, 1e-9);
}

}  // namespace
}  // namespace orvalinth_brep_gpu::detail
