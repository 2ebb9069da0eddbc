/*
 * Checks with small worked numbers how periodic surface parameters are wrapped into a domain, made
 * continuous along a point list, and given a seam clear of occupied intervals. The threading
 * functions edit their points in place, so the checks read the inputs back after the call. No
 * state is shared between the tests.
 */
#include "orvalinth_brep/period.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
namespace period = orvalinth_brep::period;

TEST(Period, IntoDomain) {
  geo::Surface patch(bump_patch());  // u and v ranges (0, 1)
  // The upper end 1.0 stays put instead of wrapping to 0, and 7.0 passes through because its wrap
  // flag is off.
  const struct {
    double u;
    bool wrap;
    double expected;
  } cases[] = {{1.0, true, 1.0}, {1.25, true, 0.25}, {-0.25, true, 0.75}, {7.0, false, 7.0}, {0.5, true, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    EXPECT_DOUBLE_EQ(period::into_domain(patch, c.wrap, false, {c.u, 3.0}).x, c.expected);
  }
  EXPECT_TRUE(std::isnan(period::into_domain(patch, true, true, {NAN, 0}).x));
  EXPECT_EQ(period::into_domain(patch, false, true, {0.5, 1.5}), (Vec2{0.5, 0.5}));
  // Even with both flags set, the cylinder's parameters come back unchanged.
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  EXPECT_EQ(period::into_domain(cyl, true, true, {7, 3}), (Vec2{7, 3}));
  auto flat = bump_patch();
  // Equal knots leave a domain of zero width, so there is no period to wrap by and u stays 5.
  flat.knots_u = {2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(period::into_domain(geo::Surface(flat), true, false, {5, 0.5}).x, 5.0);
}

TEST(Period, ThreadOntoBranch) {
  // Each point is compared with its already moved predecessor: 0.1 becomes 1.1 next to 0.9, then
  // 0.3 becomes 1.3 next to 1.1.
  std::vector<Vec2> pts{{0.9, 0}, {0.1, 0}, {0.3, 0}};
  std::optional<Vec2> tail = Vec2{0.95, 4};
  period::thread_onto_branch(pts, std::nullopt, true, false, tail, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(pts[1].x, 1.1);
  EXPECT_DOUBLE_EQ(pts[2].x, 1.3);
  EXPECT_DOUBLE_EQ(tail->x, 1.95);  // the last step moved by one period
  EXPECT_EQ(tail->y, 4.0);
  std::vector<Vec2> calm{{0.9, 0}, {0.1, 0}, {1.2, 0}};
  tail = Vec2{0.95, 4};
  period::thread_onto_branch(calm, std::nullopt, true, false, tail, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(calm[2].x, 1.2);
  EXPECT_EQ(*tail, (Vec2{0.95, 4}));  // the last step itself moved nothing

  // The given previous point pulls 3.2 back to 2.2, yet the tail stays, since the list has no step
  // of its own.
  std::vector<Vec2> one{{3.2, 0}};
  tail = Vec2{0, 0};
  period::thread_onto_branch(one, Vec2{2.2, 0}, true, false, tail, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(one[0].x, 2.2);
  EXPECT_EQ(*tail, (Vec2{0, 0}));

  std::vector<Vec2> half{{0, 0}, {0.5, 0}, {0.0, 0}, {-0.5, 0}};
  std::optional<Vec2> none;
  period::thread_onto_branch(half, std::nullopt, true, false, none, 1.0, 0.0);
  // Exactly half a period up moves the point down, and half a period down moves it up.
  EXPECT_DOUBLE_EQ(half[1].x, -0.5);
  EXPECT_DOUBLE_EQ(half[2].x, -1.0);
  EXPECT_DOUBLE_EQ(half[3].x, -1.5);
  std::vector<Vec2> down{{0, 0}, {-0.5, 0}};
  period::thread_onto_branch(down, std::nullopt, true, false, none, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(down[1].x, 0.5);
}

TEST(Period, Rethread) {
  std::vector<Vec2> pts{{7, 0.9}, {8, 0.05}};
  // Only y is threaded: x steps from 7 to 8, a whole period, and must remain 8.
  period::rethread(pts, 1, 1.0);
  EXPECT_DOUBLE_EQ(pts[1].y, 1.05);
  EXPECT_EQ(pts[1].x, 8.0);
  std::vector<Vec2> same = pts;
  // A zero period leaves the points alone.
  period::rethread(same, 0, 0.0);
  EXPECT_EQ(same, pts);
}

TEST(Period, SeamBetween) {
  using Intervals = std::vector<std::pair<double, double>>;
  // The seam is the middle of the widest free gap, counted around the period: 0.2 to 0.5 leaves
  // 0.5 to 1.2, hence 0.85. Nested intervals merge, 1.1 to 1.2 counts as 0.1 to 0.2, and a full,
  // empty or unusable period case gives none.
  const struct {
    Intervals intervals;
    double period;
    std::optional<double> seam;
  } cases[] = {{{{0.2, 0.5}}, 1.0, 0.85},
               {{{0.1, 0.2}, {0.6, 0.7}}, 1.0, 0.4},
               {{{0, 0.5}, {0.2, 0.3}, {0.6, 0.7}}, 1.0, 0.85},
               {{{1.1, 1.2}, {0.6, 0.7}}, 1.0, 0.4},
               {{{0, 1}}, 1.0, std::nullopt},
               {{}, 1.0, std::nullopt},
               {{{0.2, 0.5}}, 0.0, std::nullopt},
               {{{0.2, 0.5}}, INFINITY, std::nullopt}};
  for (const auto& c : cases) {
    auto got = period::seam_between(c.intervals, c.period);
    ASSERT_EQ(got.has_value(), c.seam.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.seam, 1e-12);
    }
  }
}

}  // namespace
