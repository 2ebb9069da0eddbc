/*
 * Checks curve fitting through 3D points at two levels. The lower one interpolates a cubic through
 * points whose parameters the caller supplies, and reports bad input as an error message. The
 * upper one picks the parameters itself, splits the polyline into runs where it turns more sharply
 * than a given angle, and returns the curve together with one parameter per input point. Most
 * tests close the loop by evaluating the curve at those parameters and comparing with the input,
 * using fixed shapes for exact knots and seeded random shapes for breadth.
 */
#include "orvalinth/nurbs/fit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "orvalinth/fault.hpp"
#include "nurbs_random.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::test::Random;
namespace fit = orvalinth::nurbs::fit;

constexpr double corner = 0.5235987755982988;  // pi / 6

using orvalinth_test::expect_near;

TEST(InterpolateCubic, RefusesBadInputWithItsMessage) {
  // Only the sizes matter here, since each case has to be refused on its counts or its parameters.
  const std::vector<Vec3> three(3), five(5), four(4);
  const struct {
    std::vector<Vec3> points;
    std::vector<double> params;
    const char* message;
  } cases[] = {
      {three, {0, 1, 2}, "interpolation wants at least 4 points with a parameter each, got 3 and 3"},
      {five, {0, 1, 2, 3}, "interpolation wants at least 4 points with a parameter each, got 5 and 4"},
      {four, {0, 1, 1, 2}, "interpolation parameters must strictly increase"},
      {four, {0, 1, NAN, 2}, "interpolation parameters must strictly increase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = fit::interpolate_cubic(c.points, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(InterpolateCubic, KnotsFromAveragedParameters) {
  const std::vector<Vec3> four{{0, 0, 0}, {1, 2, 0}, {2, -1, 1}, {3, 0, 0}};
  auto bezier = fit::interpolate_cubic(four, std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1});
  ASSERT_TRUE(bezier.has_value());
  // Four points need 4 + 3 + 1 = 8 knots, which the clamped ends use up, leaving a single Bezier
  // segment with no interior knot.
  EXPECT_EQ(bezier->knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(bezier->weights, (std::vector<double>(4, 1.0)));

  const std::vector<Vec3> five{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}};
  auto spline = fit::interpolate_cubic(five, std::vector<double>{0, 1, 2, 3, 4});
  ASSERT_TRUE(spline.has_value());
  // The fifth point adds one interior knot, the mean of the three inner parameters: (1 + 2 + 3) /
  // 3 = 2.
  EXPECT_EQ(spline->knots, (std::vector<double>{0, 0, 0, 0, 2, 4, 4, 4, 4}));
}

TEST(InterpolateCubic, PassesThroughEveryPointAtItsParameter) {
  Random rng(73);
  for (int n = 0; n < 40; ++n) {
    const std::size_t count = 4 + rng.below(60);
    std::vector<Vec3> points;
    std::vector<double> params;
    double t = rng.uniform(-3, 3);
    for (std::size_t i = 0; i < count; ++i) {
      points.push_back(rng.point(10));
      params.push_back(t);
      // The step is at least 0.01, which keeps the parameters strictly increasing as the
      // interpolation demands; their uneven spacing and possibly negative start exercise more than
      // a uniform 0 to 1 range.
      t += rng.uniform(0.01, 2.0);
    }
    auto c = fit::interpolate_cubic(points, params);
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_TRUE(c->is_valid());
    EXPECT_EQ(c->degree, 3u);
    for (std::size_t i = 0; i < count; ++i) expect_near(c->point(params[i]), points[i], 1e-8);
  }
}

TEST(FitPoints, TwoPointsGiveTheStraightSegment) {
  const Vec3 a{1, 1, 1}, b{4, 5, 1};
  auto fitted = fit::fit_points_with_params(std::vector<Vec3>{a, b}, corner);
  ASSERT_TRUE(fitted.has_value());
  const auto& [curve, params] = *fitted;
  EXPECT_EQ(params, (std::vector<double>{0, 1}));
  ASSERT_EQ(curve.points.size(), 4u);
  // A straight cubic has its control points at even thirds, here x = 1, 2, 3, 4.
  for (std::size_t i = 0; i < 4; ++i) expect_near(curve.points[i], a + (b - a) * (static_cast<double>(i) / 3), 1e-12);
}

TEST(FitPoints, RightAngleCornerSplitsIntoTwoRuns) {
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}};
  auto fitted = fit::fit_points_with_params(points, corner);
  ASSERT_TRUE(fitted.has_value());
  const auto& [curve, params] = *fitted;
  // Each run spans one unit of parameter, so two runs cover 0 to 2 and the corner point, index 2,
  // lands on 1.
  EXPECT_EQ(curve.domain(), std::make_pair(0.0, 2.0));
  EXPECT_EQ(params[2], 1.0);
  // A knot repeated three times in a cubic leaves only positional continuity, which lets the curve
  // turn sharply there.
  EXPECT_EQ(std::count(curve.knots.begin(), curve.knots.end(), 1.0), 3);
  for (std::size_t i = 0; i < points.size(); ++i) expect_near(curve.point(params[i]), points[i], 1e-12);
}

TEST(FitPoints, GentleTurnsStayOneRunThroughEveryPoint) {
  std::vector<Vec3> points;
  for (int i = 0; i <= 40; ++i) {
    double a = i * 0.1;  // 0.1 radians per step, below the corner angle
    points.push_back({5 * std::cos(a), 5 * std::sin(a), 0.2 * i});
  }
  auto fitted = fit::fit_points_with_params(points, corner);
  ASSERT_TRUE(fitted.has_value());
  const auto& [curve, params] = *fitted;
  EXPECT_EQ(curve.domain(), std::make_pair(0.0, 1.0));
  ASSERT_EQ(params.size(), points.size());
  EXPECT_EQ(params.front(), 0.0);
  EXPECT_EQ(params.back(), 1.0);
  for (std::size_t i = 0; i < points.size(); ++i) expect_near(curve.point(params[i]), points[i], 1e-9);
  // Compared exactly, unlike the loop above: the end must be the input point itself, without
  // rounding.
  EXPECT_EQ(curve.point(1.0), points.back());
}

TEST(FitPoints, RandomPolylinesPassThroughTheirPointsAndKeepTheirEnds) {
  Random rng(79);
  for (int n = 0; n < 40; ++n) {
    std::vector<Vec3> points;
    Vec3 p = rng.point(5);
    const std::size_t count = 2 + rng.below(30);
    for (std::size_t i = 0; i < count; ++i) {
      points.push_back(p);
      // A repeated point shares its twin's parameter, which is why the order check below accepts
      // equal neighbours.
      if (rng.below(6) == 0) points.push_back(p);  // a duplicate now and then
      p += rng.point(1);
    }
    auto fitted = fit::fit_points_with_params(points, corner);
    ASSERT_TRUE(fitted.has_value());
    const auto& [curve, params] = *fitted;
    ASSERT_TRUE(curve.is_valid());
    ASSERT_EQ(params.size(), points.size());
    for (std::size_t i = 0; i + 1 < params.size(); ++i) EXPECT_LE(params[i], params[i + 1]);
    for (std::size_t i = 0; i < points.size(); ++i) expect_near(curve.point(params[i]), points[i], 1e-8);
    // The upper end of the domain depends on how many corners the random walk produced, so it is
    // read from the curve.
    expect_near(curve.point(curve.domain().first), points.front(), 1e-12);
    expect_near(curve.point(curve.domain().second), points.back(), 1e-12);
  }
}

TEST(FitPoints, DuplicatesMapToTheSameParameter) {
  // Holds an exact duplicate at the start and a near one, 1e-9 apart, at the end.
  const std::vector<Vec3> points{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0.1, 0}, {3, 0, 0}, {3, 1e-9, 0}};
  auto fitted = fit::fit_points_with_params(points, corner);
  ASSERT_TRUE(fitted.has_value());
  const auto& [curve, params] = *fitted;
  EXPECT_EQ(params[0], params[1]);
  EXPECT_EQ(params[4], params[5]);
  // The last point replaced the kept point it was close to, so the curve ends exactly there.
  const auto [lo, hi] = curve.domain();
  EXPECT_EQ(curve.point(hi), points.back());
  EXPECT_EQ(curve.point(lo), points.front());
}

TEST(FitPoints, NothingWithoutTwoDistinctPoints) {
  EXPECT_FALSE(fit::fit_points(std::vector<Vec3>{}, corner).has_value());
  EXPECT_FALSE(fit::fit_points(std::vector<Vec3>{{1, 2, 3}}, corner).has_value());
  // Seven copies collapse to one distinct point, which gives no direction to fit.
  EXPECT_FALSE(fit::fit_points(std::vector<Vec3>(7, Vec3{1, 2, 3}), corner).has_value());
  EXPECT_TRUE(fit::fit_points(std::vector<Vec3>{{1, 2, 3}, {1, 2, 4}}, corner).has_value());
}

TEST(JoinC0, EmptyListIsAnInternalFault) {
  try {
    (void)fit::join_c0({});
    // Reached only if the call returns normally; an exception of another type escapes the handler
    // and GoogleTest reports it as a failure.
    FAIL() << "expected a fault";
  } catch (const orvalinth::InternalFault& fault) {
    EXPECT_STREQ(fault.what(), "join_c0 needs a run");
  }
}

}  // namespace
