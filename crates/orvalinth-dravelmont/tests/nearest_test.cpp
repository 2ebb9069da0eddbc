#include "orvalinth_dravelmont/nearest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_dravelmont/same_surface.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using Kind = TriangleFeature::Kind;
using geo::Frame;

constexpr double pi = std::numbers::pi;

TEST(ClosestOnTriangle, FeatureAndDistance) {
  const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  const struct {
    Vec3 p;
    TriangleFeature feature;
    double distance;
  } cases[] = {
      {{0, 0, 0}, {Kind::corner, 0}, 0},     {{3, -1, 0}, {Kind::corner, 1}, std::sqrt(2.0)},
      {{-1, 3, 0}, {Kind::corner, 2}, std::sqrt(2.0)}, {{1, -1, 0}, {Kind::edge, 0}, 1},
      {{2, 2, 0}, {Kind::edge, 1}, std::sqrt(2.0)},    {{-1, 1, 0}, {Kind::edge, 2}, 1},
      {{0.5, 0.5, 3}, {Kind::interior, 0}, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(orvalinth::math::debug(k.p));
    const auto got = closest_on_triangle(k.p, a, b, c);
    EXPECT_EQ(got.feature, k.feature);
    EXPECT_NEAR(got.distance, k.distance, 1e-15);
  }
  const Vec3 p{1, 1, 1};
  EXPECT_EQ(closest_on_triangle({4, 5, 6}, p, p, p).feature, (TriangleFeature{Kind::corner, 0}));
}

TEST(NearestOnPolished, ReachesTheFootAndNeverMovesAway) {
  const geo::Surface plane = geo::Plane{Frame{}};
  const auto foot = nearest_on_polished(plane, {0.3, 0.4, 5}, 0.9, 0.9);
  EXPECT_NEAR(foot.point.distance({0.3, 0.4, 0}), 0, 1e-12);
  EXPECT_NEAR(foot.u, 0.3, 1e-12);

  const geo::Surface sphere = geo::Sphere{Frame{}, 2};
  const Vec3 target{2.1, 0, 0.3};
  const auto on = nearest_on_polished(sphere, target, 0.2, 0.1);
  EXPECT_NEAR(on.point.distance(target * (2 / target.length())), 0, 1e-9);
  // Far from a curved surface the steps overshoot; the search then stops rather than move away.
  const Vec3 far{4, 0, 1};
  const auto kept = nearest_on_polished(sphere, far, 0.2, 0.1);
  EXPECT_LE(kept.point.distance(far), sphere.point(0.2, 0.1).distance(far));
  // At the pole the tangents are parallel: the start comes back unchanged.
  const auto pole = nearest_on_polished(sphere, {1, 0, 0}, 0.0, pi / 2);
  EXPECT_EQ(pole.u, 0.0);
  EXPECT_EQ(pole.v, pi / 2);
  // Started at the exact foot, nothing moves.
  const auto still = nearest_on_polished(sphere, {4, 0, 0}, 0, 0);
  EXPECT_NEAR(still.u, 0, 1e-12);
  EXPECT_NEAR(still.v, 0, 1e-12);
}

TEST(NearestOnPolished, OpenDirectionsKeepLongSteps) {
  // A cylinder's height is open and its nominal span is 1: a step of 50 is taken whole.
  const geo::Surface cyl = geo::Cylinder{Frame{}, 1};
  const auto far = nearest_on_polished(cyl, {3, 0, 50}, 0, 0);
  EXPECT_NEAR(far.v, 50, 1e-9);
  EXPECT_NEAR(far.point.distance({1, 0, 50}), 0, 1e-9);
}

TEST(NearestOnFrom, ProjectionThenPolish) {
  const geo::Surface cyl = geo::Cylinder{Frame{}, 1};
  const auto got = nearest_on_from(cyl, {0, 3, 2}, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->point.distance({0, 1, 2}), 0, 1e-12);
  EXPECT_NEAR(nearest_on(cyl, {0, 3, 2})->distance({0, 1, 2}), 0, 1e-12);
}

TEST(SameSurface, RoundKindsOnly) {
  const Frame up{};
  Frame down{{0, 0, 5}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const Frame aside{{1e-3, 0, 0}};
  const struct {
    const char* name;
    geo::Surface a, b;
    bool same;
  } cases[] = {
      {"planes", geo::Plane{up}, geo::Plane{up}, false},
      {"cylinders either way", geo::Cylinder{up, 1}, geo::Cylinder{down, 1}, true},
      {"cylinders off axis", geo::Cylinder{up, 1}, geo::Cylinder{aside, 1}, false},
      {"cylinders of other radius", geo::Cylinder{up, 1}, geo::Cylinder{up, 1.01}, false},
      {"spheres", geo::Sphere{up, 1}, geo::Sphere{Frame{{0, 0, 1e-9}}, 1}, true},
      {"tori", geo::Torus{up, 3, 1}, geo::Torus{down, 3, 1}, false},
      {"tori flipped in place", geo::Torus{up, 3, 1}, geo::Torus{Frame{{}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 3, 1},
       true},
      {"cones", geo::Cone{up, 1, pi / 6}, geo::Cone{up, 1, pi / 6}, true},
      {"cones opening the other way", geo::Cone{up, 1, pi / 6},
       geo::Cone{Frame{{0, 0, -2 / std::tan(pi / 6)}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 1, pi / 6}, false},
      {"cone without slope", geo::Cone{up, 1, 0}, geo::Cone{up, 1, 0}, false},
      {"sphere and cylinder", geo::Sphere{up, 1}, geo::Cylinder{up, 1}, false},
      {"NaN radius", geo::Sphere{up, NAN}, geo::Sphere{up, NAN}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_surface(c.a, c.b, 1e-6), c.same);
  }
}

}  // namespace
