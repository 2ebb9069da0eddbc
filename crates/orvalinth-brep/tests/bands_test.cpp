/*
 * Tests how two rims of a periodic surface are joined into a band, working on rings of (u, v)
 * points. The band_join_on cases check which rims are paired and where the join starts; the
 * band_prep cases check the closing points, splits and rotation, then replay them on copies of the
 * rings. rims_cross is held to a plain pairwise reference on fixed, random and lattice input, and
 * seam_step is checked with a made-up sampler.
 */
#include "orvalinth_brep/bands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
namespace period = orvalinth_brep::period;
using Ring = std::vector<Vec2>;

constexpr double two_pi = 2 * pi;

// n points once round in u at height v, from u0, upwards or downwards; no closing point.
Ring circle(double v, int n, bool up = true, double u0 = 0) {
  // The last point stops one step short of a full turn: 16 points from 0 end at 15/16 of two_pi.
  Ring r;
  for (int k = 0; k < n; ++k) r.push_back({u0 + (up ? 1 : -1) * k * two_pi / n, v});
  return r;
}

TEST(BandJoin, TwoCirclesOnACylinder) {
  const auto join = period::band_join_on({circle(0, 16), circle(1, 16)}, two_pi, 0);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->axis, 0u);
  EXPECT_EQ(join->first_rim, 0u);
  EXPECT_EQ(join->second_rim, 1u);
  // The rings carry no closing point, so the span is that of the points alone, 15/16 of a turn.
  EXPECT_DOUBLE_EQ(join->span, two_pi * 15 / 16);
  EXPECT_FALSE(join->first_runs_down);
  EXPECT_TRUE(join->second_runs_up);

  const auto opposite = period::band_join_on({circle(0, 16, false), circle(1, 16, true)}, two_pi, 0);
  ASSERT_TRUE(opposite);
  EXPECT_TRUE(opposite->first_runs_down);
  EXPECT_TRUE(opposite->second_runs_up);
  const auto both_down = period::band_join_on({circle(0, 16), circle(1, 16, false)}, two_pi, 0);
  ASSERT_TRUE(both_down);
  EXPECT_FALSE(both_down->second_runs_up);
  // The start on the second rim lies on the first rim's top end, modulo the span.
  const auto& second = circle(1, 16, false, 0.3);
  const auto shifted = period::band_join_on({circle(0, 16), second}, two_pi, 0);
  ASSERT_TRUE(shifted);
  const Vec2 start = second[shifted->start];  // runs down: position p is point p
  const double top_a = circle(0, 16).back().x;
  // The start can only be one of the sampled points, so it may miss the first rim's end by up to
  // one step of the 16.
  EXPECT_NEAR(std::remainder(start.x + shifted->shift - top_a, shifted->span), 0, two_pi / 16);
}

TEST(BandJoin, Refusals) {
  Ring twice;
  // Steps of pi / 8 over 32 points travel almost 4 pi, two turns within a single ring.
  for (int k = 0; k < 32; ++k) twice.push_back({k * 2 * two_pi / 32, 1});
  Ring closed_loop{{0, 0.2}, {1, 0.2}, {1, 0.4}, {0, 0.4}};
  const struct {
    const char* name;
    std::vector<Ring> rings;
  } cases[] = {
      {"no rings", {}},
      {"same level", {circle(0.5, 16), circle(0.5, 16)}},
      {"three rims", {circle(0, 16), circle(1, 16), circle(2, 16)}},
      {"winds twice", {circle(0, 16), twice}},
      {"a closed loop is no rim", {circle(0, 16), closed_loop}},
      {"one rim", {circle(0, 16)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two arguments are the periods in u and v; 0 marks an axis that does not repeat.
    EXPECT_FALSE(period::band_join_on(c.rings, two_pi, 0));
  }
}

TEST(BandJoin, FallsBackToTheOtherAxis) {
  // Three rims along u; two open chains along v on a non-periodic v axis.
  const Ring chain_a{{0.1, 0}, {0.1, 0.25}, {0.1, 0.5}, {0.1, 0.75}, {0.1, 1}};
  // Runs against chain_a, from v = 1 down to 0.
  const Ring chain_b{{0.3, 1}, {0.3, 0.75}, {0.3, 0.5}, {0.3, 0.25}, {0.3, 0}};
  const auto join = period::band_join_on({circle(0, 16), circle(1, 16), circle(2, 16), chain_a, chain_b}, two_pi, 0);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->axis, 1u);
  // Rim numbers index the whole list of rings, so the three circles passed over still count.
  EXPECT_EQ(join->first_rim, 3u);
  EXPECT_EQ(join->second_rim, 4u);
  EXPECT_FALSE(period::band_join_on({Ring{{0.1, 0}}, Ring{{0.3, 1}}}, 0, 0));  // single points
  // Too few steps for its travel, or doubling back further than it travels.
  EXPECT_FALSE(period::band_join_on({Ring{{0.1, 0}, {0.1, 0.5}, {0.1, 1}}, chain_b}, two_pi, 0));
  // Climbs to 1.5 and returns to 0.75: a net rise of 0.75 over a path of 2.25.
  const Ring back{{0.3, 0}, {0.3, 0.25}, {0.3, 0.5}, {0.3, 0.75}, {0.3, 1}, {0.3, 1.25}, {0.3, 1.5}, {0.3, 1.25},
                  {0.3, 1}, {0.3, 0.75}};
  EXPECT_FALSE(period::band_join_on({chain_a, back}, two_pi, 0));
}

TEST(BandPrep, TwoRimsCloseTheirLaps) {
  const auto prep = period::band_prep({circle(0, 16), circle(1, 16)}, false, two_pi, 0);
  ASSERT_TRUE(prep);
  ASSERT_EQ(prep->closings.size(), 2u);
  EXPECT_EQ(prep->closings[0].ring, 0u);
  // A closing point is the ring's first point moved on by one period.
  EXPECT_EQ(prep->closings[0].point, (Vec2{two_pi, 0}));
  EXPECT_EQ(prep->closings[1].point, (Vec2{two_pi, 1}));
  EXPECT_TRUE(prep->insertions.empty());
  EXPECT_EQ(prep->rotation, 0u);
  // Measured with the closing points in place, so it is the full period and not the 15/16 of the
  // open rings.
  EXPECT_DOUBLE_EQ(prep->join.span, two_pi);

  // Already closed, no hole, no alignment: the first join unchanged.
  auto a = circle(0, 16), b = circle(1, 16);
  a.push_back({two_pi, 0});
  b.push_back({two_pi, 1});
  const auto exact = period::band_prep({a, b}, false, two_pi, 0);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->closings.empty());
  // Rings that need no change must give the very join that band_join_on finds by itself.
  EXPECT_EQ(exact->join, *period::band_join_on({a, b}, two_pi, 0));
}

// Holes occupying u in [-1.5, 4.0] and [4.4, 4.8]: the seam goes to 4.2, the middle of the only gap.
std::vector<Ring> holes() {
  // Modulo 2 pi the first hole begins again at -1.5 + 2 pi = 4.783, inside the second one, so 4.0
  // to 4.4 is all that stays free.
  return {Ring{{-1.5, 0.4}, {4.0, 0.4}, {4.0, 0.6}, {-1.5, 0.6}}, Ring{{4.4, 0.4}, {4.8, 0.4}, {4.8, 0.6}, {4.4, 0.6}}};
}

TEST(BandPrep, SplitsBothRimsAtTheSeam) {
  // The rims have points at different u, so 4.2 falls inside a segment of both: between pi and 3
  // pi / 2 on the first, between 3.534 and 5.105 on the second.
  std::vector<Ring> rings{circle(0, 4), circle(1, 4, true, pi / 8)};
  for (auto& h : holes()) rings.push_back(h);
  const auto prep = period::band_prep(rings, false, two_pi, 0);
  ASSERT_TRUE(prep);
  ASSERT_EQ(prep->insertions.size(), 2u);
  EXPECT_EQ(prep->insertions[0].ring, 0u);
  EXPECT_EQ(prep->insertions[0].segment, 2u);
  // The seam's share of the way along the segment: 1.058 / 1.571, about 0.674.
  EXPECT_NEAR(prep->insertions[0].fraction, (4.2 - pi) / (pi / 2), 1e-12);
  EXPECT_EQ(prep->insertions[1].ring, 1u);
  // The point inserted into segment 2 becomes point 3, and the ring is turned to begin there.
  EXPECT_EQ(prep->rotation, 3u);

  // Replayed, the first rim starts at the seam and the join's start on the second rim too.
  auto replayed = rings;
  period::replay_band_prep(*prep, replayed, nullptr);
  EXPECT_NEAR(replayed[0].front().x, 4.2, 1e-12);
  // The turned ring must still close, ending on the seam one period after it began.
  EXPECT_NEAR(replayed[0].back().x - replayed[0].front().x, two_pi, 1e-12);
  EXPECT_EQ(period::band_join_on(replayed, two_pi, 0), prep->join);
  const auto& second = replayed[1];
  const Vec2 start = second[second.size() - 1 - prep->join.start];  // runs up: counted from the last point
  EXPECT_NEAR(std::remainder(start.x - 4.2, two_pi), 0, 1e-12);
}

TEST(BandPrep, OneRimCrossingLeavesBothWhole) {
  // The second rim has a point exactly on the seam value: no segment crosses it strictly inside.
  std::vector<Ring> rings{circle(0, 4), circle(1, 4, true, 4.2 - pi)};
  for (auto& h : holes()) rings.push_back(h);
  const auto prep = period::band_prep(rings, false, two_pi, 0);
  ASSERT_TRUE(prep);
  EXPECT_TRUE(prep->insertions.empty());
  // That point is 0.512 away from 4.2, while the one at pi is 1.058 away.
  EXPECT_EQ(prep->rotation, 3u);  // the first rim's point nearest 4.2: u = 3 pi / 2
  auto replayed = rings;
  // Matching points on a unit cylinder, so each space point can be recomputed from its u after the
  // replay.
  std::vector<std::vector<Vec3>> space(rings.size());
  for (std::size_t r = 0; r < rings.size(); ++r) {
    for (const Vec2& p : rings[r]) space[r].push_back({std::cos(p.x), std::sin(p.x), p.y});
  }
  period::replay_band_prep(*prep, replayed, &space);
  EXPECT_DOUBLE_EQ(replayed[0].front().x, 3 * pi / 2);
  ASSERT_EQ(space[0].size(), replayed[0].size());
  for (std::size_t i = 0; i < space[0].size(); ++i) {
    // Closing and turning must be applied to both lists alike, or the pairs would drift apart; cos
    // and sin ignore whole periods added to u.
    EXPECT_NEAR(space[0][i].x, std::cos(replayed[0][i].x), 1e-12);
    EXPECT_NEAR(space[0][i].y, std::sin(replayed[0][i].x), 1e-12);
  }
}

TEST(BandPrep, AlignInsertsTheFirstRimsEndOnTheSecond) {
  // The second rim's own points end at 5.698 and its closing point lies at 6.483, so 2 pi falls
  // within the closing segment.
  const auto prep = period::band_prep({circle(0, 8), circle(1, 8, true, 0.2)}, true, two_pi, 0);
  ASSERT_TRUE(prep);
  // The first rim runs up and ends at 2 pi: the second gets a point there.
  ASSERT_EQ(prep->insertions.size(), 1u);
  EXPECT_EQ(prep->insertions[0].ring, 1u);
  auto replayed = std::vector<Ring>{circle(0, 8), circle(1, 8, true, 0.2)};
  period::replay_band_prep(*prep, replayed, nullptr);
  bool found = false;
  // Compared modulo the period, as the inserted point may sit on another branch of u.
  for (const Vec2& p : replayed[1]) found = found || std::abs(std::remainder(p.x, two_pi)) < 1e-12;
  EXPECT_TRUE(found);
}

// The segment test and the whole algorithm spelled out pair by pair, to hold the sweep to.
bool meet(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  // The box test decides collinear segments, whose cross products are all 0: (0,0)-(1,0) and
  // (2,0)-(3,0) are told apart only here.
  if (!(std::min(a.x, b.x) <= std::max(c.x, d.x) && std::min(c.x, d.x) <= std::max(a.x, b.x) &&
        std::min(a.y, b.y) <= std::max(c.y, d.y) && std::min(c.y, d.y) <= std::max(a.y, b.y))) {
    return false;
  }
  const Vec2 s = b - a, t = d - c;
  // Each segment's ends must lie on opposite sides of the other's line or on it, so touching
  // counts as meeting.
  return s.cross(c - a) * s.cross(d - a) <= 0 && t.cross(a - c) * t.cross(b - c) <= 0;
}

// Looks first for a pair of segments that meet, then for a lower rim lying above the upper one
// without meeting it. Rims that share no more than one level do not cross.
bool rims_cross_pairwise(const Ring& lower, const Ring& upper, double period) {
  double top = std::numeric_limits<double>::lowest(), bottom = std::numeric_limits<double>::max();
  for (const Vec2& p : lower) top = std::fmax(top, p.y);
  for (const Vec2& p : upper) bottom = std::fmin(bottom, p.y);
  if (bottom >= top) return false;
  auto kept = [&](const Ring& r, std::size_t k) {
    // A segment wholly below the upper rim's lowest point or above the lower rim's highest cannot
    // meet the other rim.
    return std::fmax(r[k - 1].y, r[k].y) >= bottom && std::fmin(r[k - 1].y, r[k].y) <= top;
  };
  // The rims may be given on neighbouring branches of u, so the upper one is also tried one period
  // to each side.
  for (const double shift : {-period, 0.0, period}) {
    for (std::size_t i = 1; i < lower.size(); ++i) {
      if (!kept(lower, i)) continue;
      for (std::size_t j = 1; j < upper.size(); ++j) {
        if (!kept(upper, j)) continue;
        if (meet(lower[i - 1], lower[i], upper[j - 1] + Vec2{shift, 0}, upper[j] + Vec2{shift, 0})) return true;
      }
    }
  }
  // With finite coordinates neither rim is empty here, since an empty one leaves top or bottom at
  // its starting value and returns above.
  Vec2 w = lower.front();
  for (const Vec2& p : lower) {
    if (p.y >= w.y) w = p;
  }
  if (upper.size() < 2) return true;
  bool spanned = false;
  for (const double shift : {-period, 0.0, period}) {
    for (std::size_t k = 1; k < upper.size(); ++k) {
      const double ua = upper[k - 1].x + shift, ub = upper[k].x + shift;
      // Skips segments of constant u, which would divide by zero below, and those that do not
      // reach the highest point's u.
      if (ua == ub || !((ua - w.x) * (ub - w.x) <= 0)) continue;
      spanned = true;
      // Interpolates the upper rim's height at w.x: between (0, 1) and (2, 2) at u = 1 it is 1.5,
      // and a w.y of 1.5 or more is a crossing.
      if (w.y >= upper[k - 1].y + (w.x - ua) * (upper[k].y - upper[k - 1].y) / (ub - ua)) return true;
    }
  }
  // With no upper segment over the highest point there is nothing to show that it lies below, so
  // the rims count as crossing.
  return !spanned;
}

TEST(RimsCross, Cases) {
  Ring bump = circle(0, 8);
  bump.push_back({two_pi, 0});
  bump[7].y = 2;  // at u = 7 pi / 4, above the upper rim
  Ring upper_off_branch;
  // Covers u from -pi to pi, so the bump at 7 pi / 4 meets it only after a shift by one period, at
  // -pi / 4.
  for (int k = 0; k <= 8; ++k) upper_off_branch.push_back({-pi + k * pi / 4, 1});
  const struct {
    const char* name;
    Ring lower, upper;
    bool cross;
  } cases[] = {
      {"upper above", circle(0, 8), circle(1, 8), false},
      {"touching at one level", Ring{{0, 0}, {1, 0.5}, {2, 0}}, Ring{{0, 1}, {1, 0.5}, {2, 1}}, false},
      {"crossing", Ring{{0, 0}, {1, 2}, {2, 0}}, Ring{{0, 1}, {1, 1}, {2, 1}}, true},
      {"visible across the seam only", bump, upper_off_branch, true},
      {"upper of one point below the top", Ring{{0, 0}, {1, 1}}, Ring{{0.5, 0.5}}, true},
      {"interleaved without touching", Ring{{0, 0}, {1, 0.6}, {2, 0}, {3, 0.6}},
       Ring{{0, 0.7}, {1, 1.3}, {2, 0.7}, {3, 1.3}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(period::rims_cross(c.lower, c.upper, two_pi), c.cross);
    // The reference is held to the same answers, as the random trials below rely on it.
    EXPECT_EQ(rims_cross_pairwise(c.lower, c.upper, two_pi), c.cross);
  }
}

TEST(RimsCross, SweepAgreesWithEveryPair) {
  // A fixed seed makes a failing trial repeatable.
  std::mt19937 rng(7);
  auto unit = [&] { return static_cast<double>(rng() % 1000000) / 1e6; };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 3 + static_cast<int>(rng() % 40);
    Ring lower, upper;
    // Runs from -0.1 to 0.3. The lower rim stays under 0.5 and the upper starts at 0.5 + gap, so
    // only a negative gap, about a quarter of the trials, lets them cross.
    const double gap = unit() * 0.4 - 0.1;
    for (int k = 0; k <= n; ++k) {
      // Every third trial is evenly spaced; in the others the jitter can exceed the step, so u may
      // run backwards.
      const double u = k * two_pi / n + (unit() - 0.5) * 0.3 * (trial % 3);
      lower.push_back({u, unit() * 0.5});
      upper.push_back({u + (unit() - 0.5) * 0.2, 0.5 + gap + unit() * 0.5});
    }
    EXPECT_EQ(period::rims_cross(lower, upper, two_pi), rims_cross_pairwise(lower, upper, two_pi));
  }
  // On an integer lattice, where segments touch at shared ends and equal coordinates.
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    Ring lower, upper;
    double u = 0, w = 0;
    const int n = 2 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      lower.push_back({u, static_cast<double>(rng() % 4)});
      upper.push_back({w, static_cast<double>(rng() % 4)});
      // A step of 0 gives segments of constant u, or of no length when the height repeats too.
      u += static_cast<double>(rng() % 3);
      w += static_cast<double>(rng() % 3);
    }
    // An integer period keeps shifted points on the lattice, so the cross products are exact and
    // touching is not blurred by rounding.
    EXPECT_EQ(period::rims_cross(lower, upper, 8), rims_cross_pairwise(lower, upper, 8));
  }
}

TEST(RimsCross, LongRims) {
  // 50,000 points each: the sweep compares only segments whose u ranges overlap.
  Ring lower, upper;
  const int n = 50000;
  for (int k = 0; k <= n; ++k) {
    const double u = k * two_pi / n;
    lower.push_back({u, 0.4 * std::sin(37 * u)});
    // The same wave raised by 0.6: the levels overlap between 0.2 and 0.4, so comparing highest
    // and lowest points alone cannot settle it.
    upper.push_back({u, 0.6 + 0.4 * std::sin(37 * u)});
  }
  EXPECT_FALSE(period::rims_cross(lower, upper, two_pi));
  // A single point pulled below the lower rim's minimum of -0.4 is enough to make them cross.
  upper[n / 3].y = -1;
  EXPECT_TRUE(period::rims_cross(lower, upper, two_pi));
}

TEST(SeamStep, InteriorSamplesOnly) {
  // Builds a sampler that returns count evenly spaced points with both ends included; count must
  // be at least 2, as it divides by count - 1.
  auto sampler_of = [](int count) {
    return period::PathSampler([count](Vec2 from, Vec2 to) {
      std::vector<std::pair<Vec2, Vec3>> out;
      for (int i = 0; i < count; ++i) {
        const Vec2 p = from + (to - from) * (static_cast<double>(i) / (count - 1));
        out.push_back({p, Vec3{p.x, p.y, 0}});
      }
      return out;
    });
  };
  // Two samples are just the two ends, so nothing is left between them.
  const auto [uv2, xyz2] = period::seam_step(sampler_of(2), {0, 0}, {0, 1});
  EXPECT_TRUE(uv2.empty());
  EXPECT_TRUE(xyz2.empty());
  const auto [uv5, xyz5] = period::seam_step(sampler_of(5), {0, 0}, {0, 1});
  // Of the samples at 0, 0.25, 0.5, 0.75 and 1 the first and last are dropped, in both lists
  // alike.
  ASSERT_EQ(uv5.size(), 3u);
  ASSERT_EQ(xyz5.size(), 3u);
  EXPECT_EQ(uv5[0], (Vec2{0, 0.25}));
  EXPECT_EQ(uv5[2], (Vec2{0, 0.75}));
}

}  // namespace
