/*
 * Checks rational cubic pieces against results computed another way: points against Bernstein
 * sums, flattened chords against the sagitta of a circle, subsegments against the parent piece,
 * and arcs against cosine and sine. Random pieces come from fixed seeds, so a failure repeats. The
 * flattening tests cover both reasons for subdivision to end: the tolerance is met, or halving is
 * cut off.
 */
#include "orvalinth/bezier.hpp"

#include <numbers>
#include <gtest/gtest.h>

#include <cmath>

#include "nurbs_random.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using orvalinth::bezier::arc_to_beziers;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;

using std::numbers::pi;

using orvalinth_test::expect_near;

RationalBezier random_piece(orvalinth::test::Random& rng) {
  RationalBezier b{};
  for (int i = 0; i < 4; ++i) {
    b.points[static_cast<std::size_t>(i)] = rng.point(5.0);
    // Positive weights keep the denominator between 0.3 and 3 for t from 0 to 1, since it is then
    // a weighted average of them.
    b.weights[static_cast<std::size_t>(i)] = rng.uniform(0.3, 3.0);
  }
  return b;
}

// The rational cubic written out with Bernstein polynomials, independent of de Casteljau.
Vec3 bernstein(const RationalBezier& b, double t) {
  const double s = 1 - t;
  const double basis[4] = {s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t};
  Vec3 sum;
  double weight = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Each point is scaled by its weight here and the sum is divided by the total weight at the
    // end; leaving out either step would give a different curve.
    sum += b.points[i] * (basis[i] * b.weights[i]);
    weight += basis[i] * b.weights[i];
  }
  return sum / weight;
}

TEST(RationalBezierPoint, MatchesBernsteinFormIncludingExtrapolation) {
  orvalinth::test::Random rng(7);
  for (int n = 0; n < 50; ++n) {
    RationalBezier b = random_piece(rng);
    for (double t : {0.0, 0.2, 0.5, 0.77, 1.0, -0.25, 1.3}) {
      Vec3 expected = bernstein(b, t);
      // At -0.25 and 1.3 some basis values are negative, so the denominator can shrink and throw
      // the point far out; the tolerance therefore grows with the expected length.
      expect_near(b.point(t), expected, 1e-12 * (1 + expected.length()));
    }
  }
}

TEST(RationalBezierFlatten, StraightAndSymmetricPiecesNeedTwoPoints) {
  const RationalBezier line = RationalBezier::line({1, 2, 3}, {4, -2, 3});
  // By symmetry the S passes through its chord's midpoint: at t = 0.5 the inner points' y values
  // cancel and x is 1.5. A test of the middle point alone therefore takes it as flat.
  const RationalBezier s_shape{{Vec3{0, 0, 0}, {1, 1, 0}, {2, -1, 0}, {3, 0, 0}}, {1, 1, 1, 1}};
  // A tolerance that is not a number is floored like any other, not left to fail every test.
  for (double tol : {1.0, 1e-6, 0.0, -5.0, std::nan("")}) {
    SCOPED_TRACE(tol);
    auto flat = line.flatten(tol);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0], Vec3(1, 2, 3));
    EXPECT_EQ(flat[1], Vec3(4, -2, 3));
    EXPECT_EQ(s_shape.flatten(tol).size(), 2u);
  }
}

TEST(RationalBezierFlatten, UnevenlyParametrisedLineIsSubdividedToTolerance) {
  // Inner points at the start: straight, but C(0.5) is not the chord midpoint.
  const RationalBezier b{{Vec3{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {8, 0, 0}}, {1, 1, 1, 1}};
  // Here x(t) = 8t^3, so the point at t = 0.5 has x = 1 while the chord's midpoint has x = 4, a
  // deviation of 3. The same formula never decreases, which the loop below relies on.
  auto flat = b.flatten(0.01);
  EXPECT_GT(flat.size(), 2u);
  EXPECT_EQ(flat.front(), Vec3(0, 0, 0));
  EXPECT_EQ(flat.back(), Vec3(8, 0, 0));
  for (std::size_t i = 1; i < flat.size(); ++i) EXPECT_GE(flat[i].x, flat[i - 1].x);
}

TEST(RationalBezierFlatten, CurvedPieceFollowsCurveWithinTolerance) {
  // A quarter turn is a single piece, so element 0 is the whole arc.
  const RationalBezier quarter = arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 10, 10, 0, pi / 2)[0];
  for (double tol : {0.5, 0.01, 1e-4}) {
    SCOPED_TRACE(tol);
    auto flat = quarter.flatten(tol);
    ASSERT_GE(flat.size(), 2u);
    // Chord sagitta on a circle of radius r with chord c: r - sqrt(r^2 - c^2/4).
    for (std::size_t i = 1; i < flat.size(); ++i) {
      EXPECT_NEAR(flat[i].length(), 10.0, 1e-9);
      double c = (flat[i] - flat[i - 1]).length();
      // At tolerance 0.5 this allows chords up to about 6.2 on the radius of 10.
      EXPECT_LE(10.0 - std::sqrt(100.0 - c * c / 4), tol * 1.01);
    }
  }
}

TEST(RationalBezierFlatten, DepthLimitBoundsOutputAtZeroTolerance) {
  // A piece whose midpoint deviation never reaches 1e-12 is cut off by the depth limit.
  const RationalBezier curved{{Vec3{0, 0, 0}, {1e6, 3e6, 0}, {2e6, -3e6, 1e6}, {3e6, 0, 0}}, {1, 2, 0.5, 1}};
  auto flat = curved.flatten(0.0);
  // Twenty levels of halving give 2^20 = 1048576 pieces, and a polyline has one point more than it
  // has pieces.
  EXPECT_EQ(flat.size(), (std::size_t{1} << 20) + 1);
  expect_near(flat.back(), curved.point(1.0), 1e-6);
}

TEST(RationalBezierFlatten, PiecesBeyondTheMeasurableRangeAreNotCutToTheDepthLimit) {
  // Coordinates whose squares overflow give a deviation of infinity at every depth (a finite but
  // absurd curve from a damaged file); halving cannot help, so such a piece stays short.
  const RationalBezier huge{{Vec3{0, 0, 0}, {1e200, 3e200, 0}, {2e200, -3e200, 1e200}, {3e200, 0, 0}}, {1, 2, 0.5, 1}};
  const auto flat = huge.flatten(1e-3);
  EXPECT_LE(flat.size(), 3u);
  for (const Vec3& p : flat) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  // The allowed error of 1e186 looks vast but is only about 3e-15 of the 3e200 coordinate.
  expect_near(flat.back(), huge.point(1.0), 1e186);
}

TEST(RationalBezierSubsegment, RunsOverThePartOfThePiece) {
  orvalinth::test::Random rng(11);
  for (int n = 0; n < 40; ++n) {
    RationalBezier b = random_piece(rng);
    // t1 starts 0.05 above t0, so the range is neither empty nor reversed.
    double t0 = rng.uniform(0, 0.6), t1 = rng.uniform(t0 + 0.05, 1.0);
    RationalBezier sub = b.subsegment(t0, t1);
    // The subsegment's parameter maps linearly onto the parent's: for t0 = 0.2 and t1 = 0.6, s =
    // 0.5 must give the parent's point at 0.4.
    for (double s : {0.0, 0.3, 0.5, 0.9, 1.0}) expect_near(sub.point(s), b.point(t0 + s * (t1 - t0)), 1e-9);
  }
}

TEST(RationalBezierSubsegment, WholeLineAndReversedRanges) {
  orvalinth::test::Random rng(3);
  RationalBezier b = random_piece(rng);
  RationalBezier whole = b.subsegment(0, 1);
  EXPECT_EQ(whole.weights, b.weights);
  for (std::size_t i = 0; i < 4; ++i) expect_near(whole.points[i], b.points[i], 1e-12);

  RationalBezier line = RationalBezier::line({0, 0, 0}, {4, 8, 0});
  // A quarter of the way to (4, 8, 0) is (1, 2, 0) and three quarters is (3, 6, 0). Comparing the
  // inner points too shows that the line runs at even speed.
  RationalBezier mid = line.subsegment(0.25, 0.75);
  RationalBezier expected = RationalBezier::line({1, 2, 0}, {3, 6, 0});
  for (std::size_t i = 0; i < 4; ++i) {
    expect_near(mid.points[i], expected.points[i], 1e-12);
    EXPECT_DOUBLE_EQ(mid.weights[i], 1.0);
  }

  // A backward range is not traced in reverse: all four points land on the piece at the end
  // parameter 0, its first control point.
  RationalBezier start = b.subsegment(0.5, 0.0);
  for (std::size_t i = 0; i < 4; ++i) expect_near(start.points[i], b.points[0], 1e-12);
}

TEST(ArcToBeziers, PieceCountsFollowQuarterTurns) {
  // The count is the size of the sweep divided by pi/2, rounded up, and at least 1. An excess of
  // 1e-9 already costs a second piece, a backward sweep of pi takes two, and a sweep that is not a
  // number gives one.
  const struct {
    double start, end;
    std::size_t pieces;
  } cases[] = {{0, 0, 1}, {0, pi / 2, 1}, {0, pi / 2 + 1e-9, 2}, {0, 2 * pi, 4}, {1, 1 - pi, 2}, {0, NAN, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_EQ(arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, c.start, c.end).size(), c.pieces);
  }
}

TEST(ArcToBeziers, QuarterCircleWeightsAndDegenerateSweep) {
  auto quarter = arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, 0, pi / 2);
  ASSERT_EQ(quarter.size(), 1u);
  // A quarter circle as a quadratic has middle weight cos(pi/4); raising it to a cubic gives (1 +
  // 2 cos(pi/4)) / 3, about 0.805.
  const double w = (1 + std::sqrt(2.0)) / 3;
  EXPECT_DOUBLE_EQ(quarter[0].weights[0], 1.0);
  EXPECT_NEAR(quarter[0].weights[1], w, 1e-15);
  EXPECT_NEAR(quarter[0].weights[2], w, 1e-15);
  EXPECT_DOUBLE_EQ(quarter[0].weights[3], 1.0);

  // With no sweep the cosine is 1, so the inner weights become (1 + 2) / 3 = 1 and all the points
  // coincide.
  auto dot = arc_to_beziers({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 2, 1, 0.7, 0.7);
  ASSERT_EQ(dot.size(), 1u);
  const Vec3 e{1 + 2 * std::cos(0.7), 2 + std::sin(0.7), 3};
  for (std::size_t i = 0; i < 4; ++i) {
    expect_near(dot[0].points[i], e, 1e-12);
    EXPECT_DOUBLE_EQ(dot[0].weights[i], 1.0);
  }
}

TEST(ArcToBeziers, PiecesTraceTheEllipseInOrder) {
  // u and v are perpendicular unit vectors, so the dot products below recover the plane
  // coordinates.
  const Vec3 centre{1, -2, 0.5}, u{0, 0, 1}, v{0.6, 0.8, 0};
  const struct {
    double ru, rv, start, end;
  } cases[] = {{1, 1, 0, 2 * pi}, {3, 1, 0.3, 2.5}, {2, 5, 1, -3}, {1, 0.5, -pi, pi / 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    auto pieces = arc_to_beziers(centre, u, v, c.ru, c.rv, c.start, c.end);
    // The step keeps its sign: from 1 to -3 there are three pieces of -4/3 each.
    const double step = (c.end - c.start) / static_cast<double>(pieces.size());
    auto ellipse = [&](double a) { return centre + u * (c.ru * std::cos(a)) + v * (c.rv * std::sin(a)); };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const double a0 = c.start + static_cast<double>(i) * step;
      expect_near(pieces[i].point(0), ellipse(a0), 1e-12);
      // Each piece is symmetric, so half the parameter is half the angle. Other parameters do not
      // match angles in proportion, so those points are checked against the ellipse equation
      // instead.
      expect_near(pieces[i].point(0.5), ellipse(a0 + step / 2), 1e-12);
      expect_near(pieces[i].point(1), ellipse(a0 + step), 1e-12);
      // Every point lies on the ellipse: in the (u, v) frame (x/ru)^2 + (y/rv)^2 = 1.
      for (double t : {0.1, 0.37, 0.81}) {
        Vec3 d = pieces[i].point(t) - centre;
        double x = d.dot(u) / c.ru, y = d.dot(v) / c.rv;
        EXPECT_NEAR(x * x + y * y, 1.0, 1e-12);
      }
    }
    expect_near(pieces.back().point(1), ellipse(c.end), 1e-12);
  }
}

}  // namespace
