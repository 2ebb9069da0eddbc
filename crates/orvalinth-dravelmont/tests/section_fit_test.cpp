// The sectioning's helpers: fits, nearest points on edge curves, edge events and the walk of raw chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "intersect/section/records.hpp"

namespace {

using namespace orvalinth_dravelmont::section;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;

using std::numbers::pi;

// A section body made by hand: its triangles on one face, corners welded by the given ids, the
// directed edges filed under their first id (ascending by the id they run to, then by triangle),
// and its hierarchy.
Body hand_body(const std::vector<std::array<Vec3, 3>>& triangles,
               const std::vector<std::array<std::uint32_t, 3>>& ids) {
  Body body;
  body.triangles = triangles;
  body.corners = ids;
  body.face_of.assign(triangles.size(), 0);
  body.face_spans = {{0, static_cast<std::uint32_t>(triangles.size())}};
  std::uint32_t vertices = 0;
  for (const auto& c : ids)
    for (std::uint32_t v : c) vertices = std::max(vertices, v + 1);
  std::vector<std::vector<Body::DirectedEdge>> from(vertices);
  for (std::uint32_t t = 0; t < ids.size(); ++t)
    for (std::uint8_t k = 0; k < 3; ++k) from[ids[t][k]].push_back({ids[t][(k + 1) % 3], t, k});
  body.edge_starts.push_back(0);
  for (auto& edges : from) {
    std::stable_sort(edges.begin(), edges.end(), [](const auto& x, const auto& y) { return x.to < y.to; });
    body.edge_list.insert(body.edge_list.end(), edges.begin(), edges.end());
    body.edge_starts.push_back(static_cast<std::uint32_t>(body.edge_list.size()));
  }
  body.bvh = orvalinth_dravelmont::bvh::Bvh::build(body.triangles);
  return body;
}

// Three upright triangles meeting at one corner, the origin, each crossed by one flat triangle of
// the other body: three segments from the origin, which all file their ends there under the
// shared vertex. The walk goes on through the first segment filed there that is not yet taken,
// so the first two segments make one chain and the third a chain of its own.
TEST(RawChains, BranchAtAVertexFollowsTheFirstFiledSegment) {
  std::vector<std::array<Vec3, 3>> fan;
  std::vector<std::array<std::uint32_t, 3>> fan_ids;
  std::vector<Vec3> far;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const double angle = 2 * pi * k / 3;
    const double x = std::cos(angle), y = std::sin(angle);
    fan.push_back({Vec3{0, 0, 0}, Vec3{x, y, 1}, Vec3{x, y, -1}});
    fan_ids.push_back({0, 1 + 2 * k, 2 + 2 * k});
    far.push_back(Vec3{x, y, 0});
  }
  const Body a = hand_body(fan, fan_ids);
  const Body b = hand_body({{Vec3{-10, -10, 0}, Vec3{20, -10, 0}, Vec3{-10, 20, 0}}}, {{0, 1, 2}});
  const auto chains = raw_chains(a, b, {0, 0}, {{0, 0}, {1, 0}, {2, 0}}, 1e-9);
  ASSERT_EQ(chains.size(), 2u);
  const auto holds = [](const RawChain& chain, const Vec3& p) {
    return std::any_of(chain.points.begin(), chain.points.end(), [&](const Vec3& q) { return q.distance(p) <= 1e-9; });
  };
  EXPECT_EQ(chains[0].points.size(), 3u);
  EXPECT_TRUE(holds(chains[0], far[0]));
  EXPECT_TRUE(holds(chains[0], far[1]));
  EXPECT_TRUE(holds(chains[0], Vec3{0, 0, 0}));
  EXPECT_FALSE(chains[0].closed);
  ASSERT_EQ(chains[1].points.size(), 2u);
  EXPECT_TRUE(holds(chains[1], far[2]));
  EXPECT_TRUE(holds(chains[1], Vec3{0, 0, 0}));
}

TEST(Fit, KindsParametersAndClosure) {
  EXPECT_FALSE(Fit::make(geo::Parabola{1, {0, 1}, geo::Frame{}}));
  const auto trimmed = Fit::make(geo::Trimmed(true, geo::Circle{1, {0, 2 * pi}, geo::Frame{}}));
  ASSERT_TRUE(trimmed);
  EXPECT_TRUE(std::holds_alternative<geo::Circle>(trimmed->curve));

  const auto line = Fit::make(geo::Line{{0, 0, 0}, {1, 0, 0}});
  EXPECT_NEAR(line->param({2, 1, 0}), 2, 1e-15);
  EXPECT_EQ(line->nearest({2, 1, 0}), (Vec3{1, 0, 0}));
  EXPECT_FALSE(line->is_closed());

  const auto circle = Fit::make(geo::Circle{1, {0, 2 * pi}, geo::Frame{}});
  EXPECT_NEAR(circle->param({std::cos(-0.5), std::sin(-0.5), 0}), 2 * pi - 0.5, 1e-12);
  EXPECT_TRUE(circle->is_closed());
  EXPECT_FALSE(Fit::make(geo::Circle{1, {0, 6.2831853}, geo::Frame{}})->is_closed());

  const auto ellipse = Fit::make(geo::Ellipse{2, 1, {0, 2 * pi}, geo::Frame{}});
  ASSERT_TRUE(ellipse && ellipse->nurbs);
  EXPECT_NEAR(ellipse->param({2 * std::cos(1.0), std::sin(1.0), 0}), 1.0, 1e-6);
}

// The fits remember the parameters they found by point: every point, asked again or after one
// that shares some of its coordinates, gets the spline's own answer for it.
TEST(Fit, RemembersEachPointsOwnParameter) {
  const auto ellipse = Fit::make(geo::Ellipse{2, 1, {0, 2 * pi}, geo::Frame{}});
  ASSERT_TRUE(ellipse && ellipse->nurbs);
  const auto spline = Fit::make(Curve{*ellipse->nurbs});
  ASSERT_TRUE(spline && std::holds_alternative<orvalinth::nurbs::curve::NurbsCurve>(spline->curve));
  const auto& n = *ellipse->nurbs;
  for (int round = 0; round < 2; ++round)
    for (const double a : {0.3, 1.0, 2.5, 4.0}) {
      // Mirror images across the x axis share their x and z coordinates, not their feet.
      for (const Vec3 p : {Vec3{2 * std::cos(a), std::sin(a), 0.1}, Vec3{2 * std::cos(a), -std::sin(a), 0.1}}) {
        const double t = n.nearest_parameter(p);
        EXPECT_EQ(ellipse->nearest(p), n.point(t));
        EXPECT_EQ(spline->nearest(p), n.point(t));
        EXPECT_EQ(spline->param(p), t);
      }
    }
  // A copied fit answers as the original.
  const Fit copy = *spline;
  const Vec3 p{0.5, 0.9, -0.2};
  EXPECT_EQ(copy.param(p), n.nearest_parameter(p));
}

// The floor of a fit's distance is never above the distance its nearest point gives, and on a
// spline it tells a far point from a near one; lines, circles and splines whose control points do
// not hold the curve (a weight not above 0) give none.
TEST(Fit, DistanceFloorNeverAboveTheNearestPoint) {
  const auto ellipse = Fit::make(geo::Ellipse{2, 1, {0, 2 * pi}, geo::Frame{}});
  ASSERT_TRUE(ellipse && ellipse->nurbs);
  const auto spline = Fit::make(Curve{*ellipse->nurbs});
  ASSERT_TRUE(spline);
  const struct {
    Vec3 p;
    double least;  // the floor is at least this share of the distance
  } rows[] = {
      {{2, 0, 0}, 0},        {{2.001, 0, 0}, 0.9}, {{0, -1.001, 0}, 0.9}, {{0, 0, 0.5}, 0.4},
      {{10, 0, 0}, 0.99},    {{0, 0, -40}, 0.99},  {{-7, 3, 1}, 0.4},      {{0.3, 0.2, 0}, 0},
      {{1e6, -1e6, 3}, 0.9},
  };
  for (const Fit* fit : {&*ellipse, &*spline})
    for (const auto& row : rows) {
      const double distance = fit->nearest(row.p).distance(row.p);
      const double floor = fit->distance_floor(row.p);
      EXPECT_LE(floor, distance) << row.p.x << " " << row.p.y << " " << row.p.z;
      EXPECT_GE(floor, row.least * distance) << row.p.x << " " << row.p.y << " " << row.p.z;
    }
  // A tilted ellipse's plane tells more than its box: beside the ellipse, off its plane.
  geo::Frame tilted;
  tilted.x = Vec3{1, 0, 1} / std::sqrt(2.0);
  tilted.z = Vec3{-1, 0, 1} / std::sqrt(2.0);
  const auto leaning = Fit::make(geo::Ellipse{5 * std::sqrt(2.0), 5, {0, 2 * pi}, tilted});
  ASSERT_TRUE(leaning);
  for (const Vec3 p : {Vec3{3, 1, -3}, Vec3{-2, 4, 2.5}, Vec3{0, 5, 0}, Vec3{1, 1, 1}}) {
    const double distance = leaning->nearest(p).distance(p);
    EXPECT_LE(leaning->distance_floor(p), distance);
    EXPECT_GE(leaning->distance_floor(p), 0.99 * std::fabs(p.z - p.x) / std::sqrt(2.0));
  }
  EXPECT_EQ(Fit::make(geo::Line{{0, 0, 0}, {1, 0, 0}})->distance_floor({0, 0, 9}), 0);
  EXPECT_EQ(Fit::make(geo::Circle{1, {0, 2 * pi}, geo::Frame{}})->distance_floor({0, 0, 9}), 0);
  auto unweighted = *ellipse->nurbs;
  unweighted.weights[1] = 0;
  EXPECT_EQ(Fit::make(Curve{unweighted})->distance_floor({0, 0, 9}), 0);
  EXPECT_EQ(spline->distance_floor({NAN, 0, 9}), 0);
}

TEST(NearestOnCurve, ArcsSnapToTheNearerEnd) {
  const Curve arc = geo::Circle{1, {0, pi / 2}, geo::Frame{}};
  // Just outside the range by less than 1e-9: kept.
  const auto inside = nearest_on_curve(arc, {std::cos(-5e-10), std::sin(-5e-10), 0});
  EXPECT_NEAR(inside->y, std::sin(-5e-10), 1e-15);
  // At angle 3: nearer to the end at pi / 2 than to 0 going round.
  EXPECT_NEAR(nearest_on_curve(arc, {std::cos(3.0), std::sin(3.0), 0})->distance({0, 1, 0}), 0, 1e-12);
  // At angle -1 (5.28 after raising): nearer to 0.
  EXPECT_NEAR(nearest_on_curve(arc, {std::cos(-1.0), std::sin(-1.0), 0})->distance({1, 0, 0}), 0, 1e-12);
  EXPECT_FALSE(nearest_on_curve(geo::Parabola{1, {0, 1}, geo::Frame{}}, {0, 0, 0}));
  // A NaN end of a range read from a file leaves the other end (the smaller and larger skip NaN).
  const auto nan_range = nearest_on_curve(geo::Circle{1, {NAN, 1}, geo::Frame{}}, {-1, 0, 0});
  ASSERT_TRUE(nan_range);
  EXPECT_NEAR(nan_range->distance({std::cos(1.0), std::sin(1.0), 0}), 0, 1e-12);
  EXPECT_FALSE(nearest_on_curve(geo::Circle{1, {-INFINITY, 1}, geo::Frame{}}, {0, 0, 0}));
}

TEST(SnapOnto, PointOnTwoCrossingSurfacesStays) {
  const Surface plane = geo::Plane{geo::Frame{}};
  const Surface cylinder = geo::Cylinder{geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, 1};
  // The cylinder along -y meets the plane z = 0 in the lines x = +-1.
  const Point on = snap_onto({1, 0.3, 0}, &plane, &cylinder, std::nullopt, std::nullopt, 1e-3);
  EXPECT_TRUE(on.on_both);
  EXPECT_NEAR(on.position.distance({1, 0.3, 0}), 0, 1e-6);
  const Point moved = snap_onto({1.0005, 0.3, 0.0002}, &plane, &cylinder, std::nullopt, std::nullopt, 1e-3);
  EXPECT_TRUE(moved.on_both);
  EXPECT_NEAR(moved.position.distance({1, 0.3, 0}), 0, 1e-6);
  // Farther than 20 tolerances from where it started: unmoved.
  const Point far = snap_onto({1.5, 0.3, 0}, &plane, &cylinder, std::nullopt, std::nullopt, 1e-3);
  EXPECT_FALSE(far.on_both);
  EXPECT_EQ(far.position, (Vec3{1.5, 0.3, 0}));
}

TEST(AsPlane, FlatBilinearPatchesOnly) {
  using orvalinth::nurbs::surface::NurbsSurface;
  auto patch = [](double lift) {
    return Surface{NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, lift}}, std::nullopt,
                                      {0, 0, 1, 1}, {0, 0, 1, 1})};
  };
  EXPECT_TRUE(as_plane(patch(1e-10)));
  EXPECT_FALSE(as_plane(patch(1e-8)));
  EXPECT_FALSE(as_plane(geo::Plane{geo::Frame{}}));
}

}  // namespace
