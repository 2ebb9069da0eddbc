// Exact edge points: stored edge points resampled on their exact curves, on the right arc.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_brep_gpu/exact_edge.hpp"

namespace orvalinth_brep_gpu {
namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using std::numbers::pi;

geo::Curve unit_circle() { return geo::Curve{geo::Circle{1, {0, 2 * pi}, {}}}; }

TrimmedBrep body_with(geo::Curve curve) {
  TrimmedBrep body;
  body.edge_curves.push_back(std::move(curve));
  return body;
}

LoopTrim trim_on(std::uint64_t curve, std::optional<std::uint64_t> edge = std::nullopt) {
  LoopTrim t;
  t.curve = curve;
  t.edge = edge;
  return t;
}

// Every point lies on the unit circle in the quadrant(s) named by `inside`.
void expect_arc(const std::vector<Vec3>& points, const Vec3& from, const Vec3& to, const Vec3& through) {
  ASSERT_GE(points.size(), 3u);
  EXPECT_LT(points.front().distance(from), 1e-9);
  EXPECT_LT(points.back().distance(to), 1e-9);
  bool passes = false;
  for (const Vec3& p : points) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-9);
    passes = passes || p.distance(through) < 0.05;
  }
  EXPECT_TRUE(passes);
}

TEST(ExactEdgePoints, ArcsBetweenTheEndPoints) {
  const Vec3 east{1, 0, 0}, north{0, 1, 0};
  const Vec3 north_east{std::sqrt(0.5), std::sqrt(0.5), 0};
  const TrimmedBrep body = body_with(unit_circle());
  const std::vector<Vec3> forward{east, north};
  expect_arc(*exact_edge_points(body, trim_on(0), forward, 1e-7), east, north, north_east);
  const std::vector<Vec3> backward{north, east};
  expect_arc(*exact_edge_points(body, trim_on(0), backward, 1e-7), north, east, north_east);
  // A curve running against its basis circle: the sense is settled against the trimmed curve's
  // own way, so the edge still takes the arc its interior point lies on.
  const TrimmedBrep against = body_with(geo::Curve{geo::Trimmed{false, unit_circle()}});
  expect_arc(*exact_edge_points(against, trim_on(0), forward, 1e-7), east, north, north_east);
  // The end points three quarters apart: the arc through the chord's side.
  const std::vector<Vec3> long_way{east, {-std::sqrt(0.5), -std::sqrt(0.5), 0}};
  expect_arc(*exact_edge_points(body, trim_on(0), long_way, 1e-7), east, long_way[1], {0, -1, 0});
}

TEST(ExactEdgePoints, AbsentAnswers) {
  const Vec3 east{1, 0, 0}, north{0, 1, 0};
  const struct {
    const char* name;
    TrimmedBrep body;
    LoopTrim trim;
    std::vector<Vec3> points;
  } cases[] = {
      {"straight line", body_with(geo::Curve{geo::Line{east, north}}), trim_on(0), {east, north}},
      {"coinciding points", body_with(unit_circle()), trim_on(0), {east, east}},
      {"ends off the curve", body_with(unit_circle()), trim_on(0), {east, {0, 1.01, 0}}},
      {"no curve", body_with(unit_circle()), LoopTrim{}, {east, north}},
      {"curve index past the list", body_with(unit_circle()), trim_on(5), {east, north}},
      {"three points, not listed", body_with(unit_circle()), trim_on(0), {east, north, {-1, 0, 0}}},
      {"ill-formed NURBS", body_with(geo::Curve{NurbsCurve::make(2, {east, north}, std::nullopt, {0, 1})}),
       trim_on(0), {east, north}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(exact_edge_points(c.body, c.trim, c.points, 1e-7));
  }
}

TEST(ExactEdgePoints, ListedEdgePairByPair) {
  TrimmedBrep body = body_with(unit_circle());
  body.on_curve_edges.insert(9);
  std::vector<Vec3> points;
  for (int k = 0; k <= 4; ++k) points.push_back({std::cos(k * pi / 4), std::sin(k * pi / 4), 0});
  points[3] = {5, 5, 0};  // off the circle: its pairs add their end points only
  const auto out = exact_edge_points(body, trim_on(0, 9), points, 1e-7);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->front(), points.front());
  EXPECT_LT(out->back().distance(points.back()), 1e-9);
  for (std::size_t i = 1; i < out->size(); ++i) EXPECT_GT((*out)[i].distance((*out)[i - 1]), 0);
  EXPECT_NE(std::find(out->begin(), out->end(), points[3]), out->end());
  EXPECT_GT(out->size(), 6u);
}

TEST(CurveDirection, PeriodsAndSense) {
  const double r = std::sqrt(0.5);
  // A closed NURBS square loop has a period; the open one does not.
  const std::vector<double> knots{0, 0, 1, 2, 3, 4, 4};
  const NurbsCurve closed =
      NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, std::nullopt, knots);
  const NurbsCurve open =
      NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.5, 0}}, std::nullopt, knots);
  EXPECT_EQ(period_of(geo::Curve{closed}), 4);
  EXPECT_FALSE(period_of(geo::Curve{open}));
  EXPECT_EQ(runs_with_parameter(geo::Curve{open}, {1, 0.5, 0}, 3, 1), false);
  EXPECT_EQ(period_of(geo::Curve{geo::Trimmed{true, unit_circle()}}), 2 * pi);
  EXPECT_FALSE(period_of(geo::Curve{geo::Line{{0, 0, 0}, {1, 0, 0}}}));
  // A full turn: the half turn after t0 holds the point or not.
  EXPECT_EQ(runs_with_parameter(unit_circle(), {r, r, 0}, 0, 2 * pi), true);
  EXPECT_EQ(runs_with_parameter(unit_circle(), {r, -r, 0}, 0, 2 * pi), false);
  EXPECT_FALSE(runs_with_parameter(unit_circle(), {1, 0, 0}, 0, pi));  // at the start
  EXPECT_EQ(parameter_near(geo::Curve{geo::Line{{0, 0, 0}, {2, 0, 0}}}, {1, 5, 0}), 0.5);
  EXPECT_FALSE(parameter_near(geo::Curve{geo::Line{{1, 0, 0}, {1, 0, 0}}}, {1, 5, 0}));
}

}  // namespace
}  // namespace orvalinth_brep_gpu
