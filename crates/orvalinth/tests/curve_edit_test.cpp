/*
 * Checks the operations that split, sample, reverse and clamp NURBS curves, the test of whether a
 * curve runs along a list of points, and the conversion of a surface of revolution to a NURBS
 * surface. The tests share one rational cubic, built afresh at each call, and no mutable state, so
 * their order does not matter. Most results are evaluated against the source geometry to a
 * tolerance of 1e-12, while knot vectors are compared exactly.
 */
#include "orvalinth/nurbs/curve_edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth/nurbs/surface.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::nurbs::NurbsCurve;
namespace nurbs = orvalinth::nurbs;
namespace geo = orvalinth::nurbs::geometry;

using std::numbers::pi;

// The weight 2 on the second point makes the curve truly rational, so an edit that ignored weights
// would trace another path. The z = 1 on the third point takes it out of the plane.
NurbsCurve cubic_bezier() {
  return NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}}, std::vector<double>{1, 2, 1, 1},
                          {0, 0, 0, 0, 1, 1, 1, 1});
}

TEST(CurveEdit, SplittingABezierInHalf) {
  NurbsCurve c = cubic_bezier();
  auto halves = nurbs::split(c, 0.5);
  ASSERT_TRUE(halves);
  // A clamped cubic end needs its knot 3 + 1 = 4 times. The halves keep the source's parameters
  // instead of being rescaled to 0..1, which lets the loops below compare both curves at the same
  // t.
  EXPECT_EQ(halves->first.knots, (std::vector<double>{0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5}));
  EXPECT_EQ(halves->second.knots, (std::vector<double>{0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1}));
  EXPECT_LE(halves->first.points.back().distance(c.point(0.5)), 1e-12);
  EXPECT_LE(halves->second.points.front().distance(c.point(0.5)), 1e-12);
  // Each half traces its part of the rational curve.
  for (double t : {0.1, 0.3, 0.45})
    EXPECT_LE(halves->first.point(t).distance(c.point(t)), 1e-12) << t;
  for (double t : {0.55, 0.8, 0.99})
    EXPECT_LE(halves->second.point(t).distance(c.point(t)), 1e-12) << t;
  // The ends, values outside the domain and NaN are refused. So is 1e-13: it lies inside the
  // domain, but too close to the end to leave a usable first piece.
  for (double t : {1e-13, 0.0, 1.0, -1.0, std::nan("")}) EXPECT_FALSE(nurbs::split(c, t)) << t;
  // One point and two knots cannot make a cubic, so the malformed curve is refused even though 0.5
  // lies between its knots.
  EXPECT_FALSE(nurbs::split(NurbsCurve::make(3, {{0, 0, 0}}, std::nullopt, {0, 1}), 0.5));
}

TEST(CurveEdit, SplittingAtAnExistingFullKnot) {
  // Degree 2 with a double interior knot at 1: no insertion needed, the halves share a point.
  NurbsCurve c = NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}}, std::nullopt,
                                  {0, 0, 0, 1, 1, 2, 2, 2});
  auto halves = nurbs::split(c, 1);
  ASSERT_TRUE(halves);
  // Five points become 3 + 3 because the third one, (2, 0, 0), ends the first half and begins the
  // second.
  EXPECT_EQ(halves->first.points.size(), 3u);
  EXPECT_EQ(halves->second.points.size(), 3u);
  EXPECT_EQ(halves->first.points.back(), (Vec3{2, 0, 0}));
}

TEST(CurveEdit, SampleReverseClampAndWeights) {
  NurbsCurve line = NurbsCurve::make(1, {{0, 0, 0}, {2, 0, 0}}, std::nullopt, {0, 0, 2, 2});
  // The argument counts steps, not points: 4 steps over the domain 0..2 give 5 points, 0.5 apart.
  // Zero steps still yield the two ends.
  auto five = nurbs::sample(line, 4);
  ASSERT_EQ(five.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(five[i].x, 0.5 * static_cast<double>(i));
  EXPECT_EQ(nurbs::sample(line, 0).size(), 2u);

  NurbsCurve c = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, std::vector<double>{1, 2, 3},
                                  {0, 0, 1, 3, 3});
  NurbsCurve r = nurbs::reversed(c);
  // Each knot k becomes 0 + 3 - k in reverse order, so the interior knot 1 moves to 2 and the
  // domain stays 0..3.
  EXPECT_EQ(r.knots, (std::vector<double>{0, 0, 2, 3, 3}));
  EXPECT_EQ(r.weights, (std::vector<double>{3, 2, 1}));
  for (double t : {0.0, 0.7, 1.5, 3.0}) EXPECT_LE(r.point(t).distance(c.point(3 - t)), 1e-12) << t;

  EXPECT_EQ(nurbs::clamped(c).knots, c.knots);
  NurbsCurve open = NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}}, std::nullopt,
                                     {0, 1, 2, 3, 4, 5, 6});
  // For degree 2 with these knots the domain is 2..4. Clamping repeats the first knot three times
  // without changing the shape there, so 2.5 must give the same point.
  NurbsCurve cl = nurbs::clamped(open);
  EXPECT_EQ(cl.knots.front(), cl.knots[2]);
  EXPECT_LE(cl.point(2.5).distance(open.point(2.5)), 1e-12);

  // Uniform means equal to each other, not equal to 1. A difference of 1e-11 already counts as
  // non-uniform, and a curve without weights counts as uniform.
  EXPECT_TRUE(nurbs::has_uniform_weights(NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::vector<double>{2, 2},
                                                           {0, 0, 1, 1})));
  EXPECT_FALSE(nurbs::has_uniform_weights(
      NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::vector<double>{1, 1 + 1e-11}, {0, 0, 1, 1})));
  NurbsCurve bare;
  EXPECT_TRUE(nurbs::has_uniform_weights(bare));
}

TEST(CurveEdit, KnotRuns) {
  std::vector<double> knots{0, 0, 0, 0.5, 1, 1, 1};
  auto [values, counts] = nurbs::knot_runs(knots);
  EXPECT_EQ(values, (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 1, 3}));
  std::vector<double> nan_knots{std::nan(""), std::nan("")};
  // NaN is unequal even to itself, so each one forms a run of length 1.
  EXPECT_EQ(nurbs::knot_runs(nan_knots).second, (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(nurbs::knot_runs({}).first.empty());
}

TEST(CurveEdit, RunsWith) {
  geo::Frame frame;
  auto at = [](double degrees) {
    return Vec3{std::cos(degrees * pi / 180), std::sin(degrees * pi / 180), 0};
  };
  geo::Curve circle(geo::Circle{1, {0, 2 * pi}, frame});
  // From 350 to 10 degrees the short way is 20 degrees forward across the seam. Comparing the raw
  // angles would call it backward.
  std::vector<Vec3> forward{at(350), at(10)}, backward{at(10), at(350)};
  EXPECT_TRUE(geo::runs_with(circle, forward));
  EXPECT_FALSE(geo::runs_with(circle, backward));
  EXPECT_FALSE(geo::runs_with(geo::Curve(geo::Trimmed(true, circle)), backward));
  geo::Curve ellipse(geo::Ellipse{2, 1, {0, 2 * pi}, frame});
  std::vector<Vec3> up{{2, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(geo::runs_with(ellipse, up));
  geo::Curve line(geo::Line{{0, 0, 0}, {1, 0, 0}});
  // The first and last points decide: 5 to 4 runs against +x, although the middle point alone
  // would suggest forward. A single point gives no direction and counts as running with the curve.
  std::vector<Vec3> left{{5, 0, 0}, {9, 9, 9}, {4, 0, 0}};
  EXPECT_FALSE(geo::runs_with(line, left));
  EXPECT_TRUE(geo::runs_with(line, std::vector<Vec3>{{5, 0, 0}}));
  geo::Curve spline(cubic_bezier());
  std::vector<Vec3> along{cubic_bezier().point(0.2), cubic_bezier().point(0.3)};
  std::vector<Vec3> against{along[1], along[0]};
  EXPECT_TRUE(geo::runs_with(spline, along));
  EXPECT_FALSE(geo::runs_with(spline, against));
  geo::Curve parabola(geo::Parabola{1, {-2, 2}, frame});
  std::vector<Vec3> rising{parabola.point(-1), parabola.point(1)};
  EXPECT_TRUE(geo::runs_with(parabola, rising));
  EXPECT_FALSE(geo::runs_with(parabola, std::vector<Vec3>{rising[1], rising[0]}));
  // A curve that cannot be evaluated gives no evidence against the direction, so the answer
  // defaults to true.
  EXPECT_TRUE(geo::runs_with(geo::Curve(geo::Unsupported{"x"}), against));
}

TEST(CurveEdit, RevolutionAsNurbs) {
  geo::Revolution rev;
  rev.profile = geo::Curve(geo::Line{{2, 0, 0}, {3, 0, 1}});
  rev.axis_origin = {0, 0, 0};
  // The axis has length 2 on purpose: the result must depend on its direction only.
  rev.axis_direction = {0, 0, 2};
  rev.angle_range = {0, 2 * pi};
  geo::Surface surface(rev);
  auto full = geo::revolution_as_nurbs(surface);
  ASSERT_TRUE(full);
  const auto& n = std::get<orvalinth::nurbs::surface::NurbsSurface>(*full);
  // A full turn takes four quarter arcs, each adding two points to the first: 4 * 2 + 1 = 9. Each
  // arc spans one unit of u, with double knots at the joints.
  EXPECT_EQ(n.count_u, 9u);
  EXPECT_EQ(n.degree_u, 2u);
  EXPECT_EQ(n.knots_u, (std::vector<double>{0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}));
  // Points are stored with v running fastest, so this index is u = 1, v = 0: the middle point of
  // the first arc, whose weight is the cosine of half its 90 degrees.
  EXPECT_NEAR(n.weights[1 * n.count_v], std::cos(pi / 4), 1e-15);
  EXPECT_TRUE(n.is_valid());
  // Every surface point lies on the turned profile: its distance from the axis follows its height.
  for (double u : {0.3, 1.7, 3.9})
    for (double v : {0.0, 0.4, 1.0}) {
      Vec3 p = n.point(u, v);
      EXPECT_NEAR(std::hypot(p.x, p.y), 2 + p.z, 1e-12);
    }
  rev.angle_range = {0, 100 * pi / 180};
  auto part = geo::revolution_as_nurbs(geo::Surface(rev));
  ASSERT_TRUE(part);
  const auto& p = std::get<orvalinth::nurbs::surface::NurbsSurface>(*part);
  // 100 degrees exceeds one quarter, so it is cut into two arcs of 50 degrees: 2 * 2 + 1 = 5
  // points, with middle weights cos 25.
  EXPECT_EQ(p.count_u, 5u);
  EXPECT_NEAR(p.weights[1 * p.count_v], std::cos(25 * pi / 180), 1e-15);
  // The end of the sweep is the profile turned by 100 degrees.
  Vec3 end = p.point(2, 0);
  EXPECT_NEAR(std::atan2(end.y, end.x), 100 * pi / 180, 1e-12);
  // Transposed: the profile runs in u.
  rev.transposed = true;
  auto t = geo::revolution_as_nurbs(geo::Surface(rev));
  ASSERT_TRUE(t);
  EXPECT_EQ(std::get<orvalinth::nurbs::surface::NurbsSurface>(*t).count_v, 5u);
  // Refusals.
  rev.angle_range = {1, 1};
  EXPECT_FALSE(geo::revolution_as_nurbs(geo::Surface(rev)));
  rev.angle_range = {0, std::nan("")};
  EXPECT_FALSE(geo::revolution_as_nurbs(geo::Surface(rev)));
  // This sweep is finite but would need about 6e299 quarter arcs, more than could be counted or
  // stored.
  rev.angle_range = {0, 1e300};
  EXPECT_FALSE(geo::revolution_as_nurbs(geo::Surface(rev)));
  rev.angle_range = {0, 1};
  rev.axis_direction = {0, 0, 0};
  EXPECT_FALSE(geo::revolution_as_nurbs(geo::Surface(rev)));
  EXPECT_FALSE(geo::revolution_as_nurbs(geo::Surface(geo::Plane{})));
}

}  // namespace
