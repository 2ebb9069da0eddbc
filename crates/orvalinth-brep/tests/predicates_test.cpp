#include "orvalinth_brep/delaunay/predicates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "delaunay_checks.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth_brep::delaunay {
namespace {

using testing_support::exact_incircle;
using testing_support::exact_orient;
using testing_support::sign;
using testing_support::unit;

// Moves a coordinate by `steps` units in the last place.
double ulps(double v, int steps) {
  for (; steps > 0; --steps) v = std::nextafter(v, HUGE_VAL);
  for (; steps < 0; ++steps) v = std::nextafter(v, -HUGE_VAL);
  return v;
}

Vec2 jitter(std::mt19937_64& rng, Vec2 p, int spread) {
  const int sx = static_cast<int>(testing_support::below(rng, 2 * spread + 1)) - spread;
  const int sy = static_cast<int>(testing_support::below(rng, 2 * spread + 1)) - spread;
  return {ulps(p.x, sx), ulps(p.y, sy)};
}

// A finite double with a random sign, mantissa and binary exponent in [lo, hi].
double any_scale(std::mt19937_64& rng, int lo, int hi) {
  const int e = lo + static_cast<int>(testing_support::below(rng, static_cast<std::uint64_t>(hi - lo + 1)));
  const double m = 1.0 + unit(rng);
  const double v = std::ldexp(m, e);
  return (rng() & 1) ? -v : v;
}

void expect_orient_exact(const Vec2& a, const Vec2& b, const Vec2& c) {
  ASSERT_EQ(sign(orient2d(a, b, c)), exact_orient(a, b, c))
      << a.x << "," << a.y << " " << b.x << "," << b.y << " " << c.x << "," << c.y;
}

// Every point's coordinates zero or of magnitude within [2^-142, 2^201].
bool predicates_test_in_range(std::initializer_list<Vec2> points) {
  for (const Vec2& p : points)
    for (const double c : {p.x, p.y})
      if (c != 0 && !(std::fabs(c) >= 0x1p-142 && std::fabs(c) <= 0x1p201)) return false;
  return true;
}

// The sign is the rational one; points within the triangulation's range get the very same value
// from the variant without range checks.
void expect_incircle_exact(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  ASSERT_EQ(sign(incircle(a, b, c, d)), exact_incircle(a, b, c, d))
      << a.x << "," << a.y << " " << b.x << "," << b.y << " " << c.x << "," << c.y << " " << d.x << "," << d.y;
  if (predicates_test_in_range({a, b, c, d})) {
    ASSERT_EQ(incircle_in_range(a, b, c, d), incircle(a, b, c, d))
        << a.x << "," << a.y << " " << b.x << "," << b.y << " " << c.x << "," << c.y << " " << d.x << "," << d.y;
  }
}

TEST(Orient2d, RandomPointsMatchRationalSign) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 20000; ++i) {
    const Vec2 a{unit(rng), unit(rng)}, b{unit(rng), unit(rng)}, c{unit(rng), unit(rng)};
    expect_orient_exact(a, b, c);
  }
}

TEST(Orient2d, NearlyCollinearPointsMatchRationalSign) {
  std::mt19937_64 rng(2);
  int zeros = 0;
  for (int i = 0; i < 20000; ++i) {
    const double scale = std::ldexp(1.0, static_cast<int>(testing_support::below(rng, 200)) - 100);
    const Vec2 a{unit(rng) * scale, unit(rng) * scale}, b{unit(rng) * scale, unit(rng) * scale};
    const double t = unit(rng) * 3 - 1;
    Vec2 c = a + (b - a) * t;
    c = jitter(rng, c, 2);
    expect_orient_exact(a, b, c);
    // Exactly collinear integer points (scaled by a power of two), some moved by one ulp.
    const auto integer = [&](int span) { return static_cast<double>(static_cast<int>(testing_support::below(rng, 2 * span + 1)) - span); };
    const Vec2 p{integer(1000) * scale, integer(1000) * scale}, dir{integer(50) * scale, integer(50) * scale};
    const Vec2 q = p + dir * integer(3), r = p + dir * integer(3);
    expect_orient_exact(p, q, i % 3 ? r : jitter(rng, r, 1));
    zeros += exact_orient(p, q, r) == 0;
  }
  EXPECT_GT(zeros, 100);  // the set does reach exact collinearity
}

// The classic failure of naive evaluation: points a few ulps around (0.5, 0.5) against the line
// through (12, 12) and (24, 24) give a pattern of wrong signs in plain double arithmetic.
TEST(Orient2d, UlpGridAgainstDistantLineMatchesRationalSign) {
  const Vec2 q{12, 12}, r{24, 24};
  int naive_wrong = 0;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      const Vec2 p{0.5 + i * 0x1p-53, 0.5 + j * 0x1p-53};
      expect_orient_exact(p, q, r);
      const double naive = (p.x - r.x) * (q.y - r.y) - (p.y - r.y) * (q.x - r.x);
      naive_wrong += sign(naive) != exact_orient(p, q, r);
    }
  }
  EXPECT_GT(naive_wrong, 0);  // the filter alone would have been fooled
}

TEST(Orient2d, HugeTinyAndMixedScalesMatchRationalSign) {
  std::mt19937_64 rng(3);
  const int ranges[][2] = {{-1074, 1023}, {-1074, -1000}, {900, 1023}, {-300, 300}, {-145, -130}, {195, 205}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range[0]);
    for (int i = 0; i < 3000; ++i) {
      const Vec2 a{any_scale(rng, range[0], range[1]), any_scale(rng, range[0], range[1])};
      const Vec2 b{any_scale(rng, range[0], range[1]), any_scale(rng, range[0], range[1])};
      Vec2 c{any_scale(rng, range[0], range[1]), any_scale(rng, range[0], range[1])};
      if (i % 2) c = jitter(rng, a * 0.5 + b * 0.5, 1);  // nearly collinear, where representable
      expect_orient_exact(a, b, c);
    }
  }
}

TEST(Orient2d, ScaledCollinearTriplesAreZeroAtEveryExponent) {
  for (int e = -1074; e <= 1020; e += 7) {
    SCOPED_TRACE(e);
    const double s = std::ldexp(1.0, e);
    const Vec2 a{0, 0}, b{2 * s, 6 * s}, c{s, 3 * s};
    if (!std::isfinite(b.y) || c.x == 0) continue;
    EXPECT_EQ(sign(orient2d(a, b, c)), 0);
    EXPECT_EQ(sign(orient2d(a, b, Vec2{c.x, ulps(c.y, 1)})), exact_orient(a, b, Vec2{c.x, ulps(c.y, 1)}));
  }
}

TEST(Orient2d, NonFiniteInputGivesZero) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(orient2d({0, 0}, {1, 0}, {inf, 1}), 0.0);
  EXPECT_EQ(orient2d({0, nan}, {1, 0}, {0, 1}), 0.0);
}

TEST(Incircle, RandomPointsMatchRationalSign) {
  std::mt19937_64 rng(4);
  for (int i = 0; i < 20000; ++i) {
    const Vec2 a{unit(rng), unit(rng)}, b{unit(rng), unit(rng)}, c{unit(rng), unit(rng)}, d{unit(rng), unit(rng)};
    expect_incircle_exact(a, b, c, d);
  }
}

TEST(Incircle, NearlyCocircularPointsMatchRationalSign) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const double scale = std::ldexp(1.0, static_cast<int>(testing_support::below(rng, 160)) - 80);
    const Vec2 centre{(unit(rng) - 0.5) * scale * 4, (unit(rng) - 0.5) * scale * 4};
    Vec2 p[4];
    for (auto& q : p) {
      const double angle = unit(rng) * 6.283185307179586;
      q = jitter(rng, centre + Vec2{std::cos(angle), std::sin(angle)} * scale, 1);
    }
    expect_incircle_exact(p[0], p[1], p[2], p[3]);
  }
}

TEST(Incircle, IntegerCocircularPointsAreZeroAtEveryScaleAndShift) {
  // All lie on the circle of radius 65 about the origin.
  const Vec2 on[] = {{65, 0}, {63, 16}, {-33, 56}, {-52, -39}, {25, -60}, {0, -65}};
  for (int e = -1074; e <= 1000; e += 11) {
    SCOPED_TRACE(e);
    const double s = std::ldexp(1.0, e);
    const Vec2 shift{3 * s * 64, -5 * s * 64};
    for (int i = 0; i + 3 < 6; ++i) {
      Vec2 q[4];
      for (int k = 0; k < 4; ++k) q[k] = on[i + k] * s + shift;
      expect_incircle_exact(q[0], q[1], q[2], q[3]);
      expect_incircle_exact(q[0], q[1], q[2], Vec2{ulps(q[3].x, 1), q[3].y});
      expect_incircle_exact(q[0], q[1], q[2], q[0] * 0.5 + q[2] * 0.5);
    }
  }
}

TEST(Incircle, HugeTinyAndMixedScalesMatchRationalSign) {
  std::mt19937_64 rng(6);
  const int ranges[][2] = {{-1074, 1023}, {-1074, -1000}, {900, 1023}, {-300, 300}, {-145, -130}, {195, 205}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range[0]);
    for (int i = 0; i < 2000; ++i) {
      Vec2 p[4];
      for (auto& q : p) q = {any_scale(rng, range[0], range[1]), any_scale(rng, range[0], range[1])};
      if (i % 2) p[3] = jitter(rng, p[0], 1);  // a near neighbour of a corner
      expect_incircle_exact(p[0], p[1], p[2], p[3]);
    }
  }
}

// Three points close together near a far one: products of small differences underflow while the
// far point's lift is large, which a plain relative error bound does not cover.
TEST(Incircle, UnderflowNextToLargeLiftIsDecidedExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const double tiny = std::ldexp(1.0 + unit(rng), -540 - static_cast<int>(testing_support::below(rng, 40)));
    const Vec2 a{std::ldexp(1.0 + unit(rng), 300), std::ldexp(unit(rng), 300)};
    const Vec2 d{unit(rng), unit(rng)};
    const Vec2 b{d.x + tiny * (unit(rng) - 0.5), d.y + tiny * (unit(rng) - 0.5)};
    const Vec2 c{d.x + tiny * (unit(rng) - 0.5), d.y + tiny * (unit(rng) - 0.5)};
    expect_incircle_exact(a, b, c, d);
  }
}

TEST(Incircle, NonFiniteInputGivesZero) {
  using orvalinth_test::inf;
  EXPECT_EQ(incircle({0, 0}, {1, 0}, {0, 1}, {inf, 0}), 0.0);
}

}  // namespace
}  // namespace orvalinth_brep::delaunay
