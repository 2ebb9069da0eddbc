#include "orvalinth_dravelmont/nearest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "orvalinth_dravelmont/same_surface.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using Kind = TriangleFeature::Kind;
using geo::Frame;

using std::numbers::pi;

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

// The refinement written with Surface::point alone, one evaluation per point asked for.
Polished polished_point_by_point(const geo::Surface& surface, const Vec3& p, double u, double v) {
  const auto [ur, vr] = surface.domain();
  const double su = ur.second - ur.first, sv = vr.second - vr.first;
  const double hu = std::fmax(std::fabs(su), 1e-9) * 1e-6;
  const double hv = std::fmax(std::fabs(sv), 1e-9) * 1e-6;
  Vec3 s = surface.point(u, v);
  for (int round = 0; round < 12; ++round) {
    const Vec3 tu = (surface.point(u + hu, v) - surface.point(u - hu, v)) / (2 * hu);
    const Vec3 tv = (surface.point(u, v + hv) - surface.point(u, v - hv)) / (2 * hv);
    const double e = tu.dot(tu), f = tu.dot(tv), g = tv.dot(tv);
    const double det = e * g - f * f;
    if (std::fabs(det) <= 1e-30) break;
    const Vec3 r = p - s;
    const double bu = tu.dot(r), bv = tv.dot(r);
    double du = (g * bu - f * bv) / det;
    double dv = (e * bv - f * bu) / det;
    if (!std::isfinite(du) || !std::isfinite(dv)) break;
    if (std::fabs(du) > std::fabs(su) || std::fabs(dv) > std::fabs(sv)) {
      const auto [closed_u, closed_v] = surface.closed();
      if (closed_u) du = std::fmin(std::fmax(du, -std::fabs(su)), std::fabs(su));
      if (closed_v) dv = std::fmin(std::fmax(dv, -std::fabs(sv)), std::fabs(sv));
    }
    const Vec3 n = surface.point(u + du, v + dv);
    if ((p - n).length() > (p - s).length()) break;
    u += du;
    v += dv;
    s = n;
    if (std::fabs(du) <= 0.001 * hu && std::fabs(dv) <= 0.001 * hv) break;
  }
  return {s, u, v};
}

bool same_bits(const Polished& a, const Polished& b) {
  return std::memcmp(&a.point, &b.point, sizeof(Vec3)) == 0 && std::memcmp(&a.u, &b.u, sizeof(double)) == 0 &&
         std::memcmp(&a.v, &b.v, sizeof(double)) == 0;
}

// The refinement shares the parts of a point that depend on one parameter (the quadrics' sines
// and cosines, profile points, NURBS basis functions) between the points it asks for; its answers
// stay those of one evaluation per point, bit for bit, on every kind of surface, from starts near
// and far, across seams and poles, and past the domain.
TEST(NearestOnPolished, SharedEvaluationsGiveThePointByPointBits) {
  using orvalinth::nurbs::curve::NurbsCurve;
  using orvalinth::nurbs::surface::NurbsSurface;
  const Frame tilted{{1, -2, 0.5}, {0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}};
  const NurbsCurve wave = NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {2, -1, 0}, {3, 1, 0}, {4, 0, 0}}, std::nullopt,
                                           {0, 0, 0, 0, 0.5, 1, 1, 1, 1});
  std::vector<Vec3> net;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) net.push_back({double(i), double(j), std::sin(i + 2.0 * j)});
  std::vector<double> weights(net.size(), 1.0);
  weights[4] = 1.7;
  const NurbsSurface patch = NurbsSurface::make(2, 2, 4, 3, net, weights, {0, 0, 0, 0.5, 1, 1, 1}, {0, 0, 0, 1, 1, 1});
  const struct {
    const char* name;
    geo::Surface surface;
  } cases[] = {
      {"plane", geo::Plane{tilted}},
      {"cylinder", geo::Cylinder{tilted, 2}},
      {"cone", geo::Cone{tilted, 1.5, 0.4}},
      {"sphere", geo::Sphere{tilted, 2}},
      {"torus", geo::Torus{tilted, 3, 1}},
      {"nurbs", patch},
      {"extrusion", geo::Extrusion{wave, {0.2, 0.3, 2}}},
      {"extrusion of another profile",
       geo::Extrusion{NurbsCurve::make(2, {{0, 1, 0}, {1, -2, 0.5}, {2, 3, 0}, {3, 0, 1}}, std::nullopt,
                                       {0, 0, 0, 0.3, 1, 1, 1}),
                      {0, 0.4, 1}}},
      {"extrusion along no direction", geo::Extrusion{wave, {0, 0, 0}}},
      {"sum", geo::Sum{wave, geo::Line{{0, 0, 0}, {0, 1, 3}}, {1, 2, 3}}},
      {"revolution", geo::Revolution{wave, {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false}},
  };
  const Vec3 points[] = {{0.5, 0.5, 3}, {2.9, 0.1, 0.2}, {-1, 4, -2}, {1, -2, 0.5}, {40, -30, 20}, {3, 1.5, 1.1}};
  const double starts[][2] = {{0.2, 0.1}, {pi - 1e-7, 0.4}, {0.0, pi / 2}, {0.5, 0.5}, {-3, 7}, {0.999, 0.001}};
  // Through a memo: one handed from surface to surface, and one that projections share.
  geo::ProfileMemo shared, projecting;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Vec3& p : points)
      for (const auto& at : starts) {
        const Polished got = nearest_on_polished(c.surface, p, at[0], at[1]);
        const Polished expected = polished_point_by_point(c.surface, p, at[0], at[1]);
        EXPECT_TRUE(same_bits(nearest_on_polished(c.surface, p, at[0], at[1], shared), expected));
        (void)c.surface.project_hint(p, Vec2{at[0], at[1]}, projecting);
        EXPECT_TRUE(same_bits(nearest_on_polished(c.surface, p, at[0], at[1], projecting), expected));
        EXPECT_TRUE(same_bits(got, expected)) << p.x << " " << p.y << " " << p.z << " from " << at[0] << " "
                                              << at[1] << ": " << got.u << " " << got.v << " against " << expected.u
                                              << " " << expected.v;
      }
  }
}

// A projection onto a torus through a memo hands the polishing that starts from its answer the
// parts of that point it worked out (a self-intersecting torus weighs its two sheets through
// them); answers stay the plain ones bit for bit: projections and polishing from both sheets and
// off either side, with hints a turn away (the answer moved, nothing handed on), and polishing
// that starts elsewhere, on another torus, or on a torus put in the place of the one projected
// onto once the memo was cleared.
TEST(NearestOnPolished, TorusPartsFromTheProjectionGiveThePlainBits) {
  const Frame tilted{{1, -2, 0.5}, {0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}};
  const geo::Surface tori[] = {geo::Torus{tilted, 1, 2}, geo::Torus{Frame{}, 0.5, 0.75}, geo::Torus{tilted, 3, 1}};
  const geo::Surface other = geo::Torus{Frame{}, 1, 2};  // the first one's radii about another frame
  const auto same_uv = [](const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
    return a && b && std::memcmp(&a->x, &b->x, sizeof(double)) == 0 && std::memcmp(&a->y, &b->y, sizeof(double)) == 0;
  };
  int handed = 0;
  for (std::size_t k = 0; k < std::size(tori); ++k) {
    SCOPED_TRACE(k);
    const geo::Surface& torus = tori[k];
    geo::ProfileMemo memo;
    for (int i = 0; i < 24; ++i)
      for (const double off : {-0.3, 0.0, 0.2}) {
        const double u0 = -3 + 0.27 * i, v0 = 0.4 * i - 4;
        const Vec3 p = torus.point(u0, v0) + torus.normal(u0, v0) * off;
        for (const std::optional<Vec2> hint : {std::optional<Vec2>{}, std::optional<Vec2>{Vec2{u0, v0}},
                                               std::optional<Vec2>{Vec2{u0 + 2 * pi, v0 - 2 * pi}}}) {
          const auto uv = torus.project_hint(p, hint, memo);
          ASSERT_TRUE(same_uv(uv, torus.project_hint(p, hint)));
          geo::CosSin at;
          Vec3 e;
          if (memo.torus_parts(std::get<geo::Torus>(torus), uv->x, uv->y, e, at)) {
            ++handed;
            const Vec3 radial = geo::radial(std::get<geo::Torus>(torus).frame, uv->x);
            const geo::CosSin expected = geo::cos_sin(uv->y);
            EXPECT_TRUE(std::memcmp(&e, &radial, sizeof e) == 0 && std::memcmp(&at, &expected, sizeof at) == 0);
          }
          EXPECT_TRUE(same_bits(nearest_on_polished(torus, p, uv->x, uv->y, memo),
                                polished_point_by_point(torus, p, uv->x, uv->y)));
          EXPECT_TRUE(same_bits(nearest_on_polished(torus, p, uv->x + 1e-3, uv->y, memo),
                                polished_point_by_point(torus, p, uv->x + 1e-3, uv->y)));
          EXPECT_TRUE(same_bits(nearest_on_polished(torus, p, uv->x, uv->y - 1e-3, memo),
                                polished_point_by_point(torus, p, uv->x, uv->y - 1e-3)));
          if (k == 0) {
            EXPECT_TRUE(same_bits(nearest_on_polished(other, p, uv->x, uv->y, memo),
                                  polished_point_by_point(other, p, uv->x, uv->y)));
            (void)torus.project_hint(p, hint, memo);
          }
        }
        memo.clear();
        const auto uv = torus.project_hint(p, std::nullopt);
        EXPECT_TRUE(same_bits(nearest_on_polished(torus, p, uv->x, uv->y, memo),
                              polished_point_by_point(torus, p, uv->x, uv->y)));
        // A torus replaced in place after the memo was cleared is not taken for the one before.
        geo::Surface slot = torus;
        (void)slot.project_hint(p, std::nullopt, memo);
        slot = other;
        memo.clear();
        EXPECT_TRUE(same_bits(nearest_on_polished(slot, p, uv->x, uv->y, memo),
                              polished_point_by_point(slot, p, uv->x, uv->y)));
      }
  }
  EXPECT_GT(handed, 100);  // the self-intersecting tori hand their parts on
}

TEST(NearestOnFrom, ProjectionThenPolish) {
  const geo::Surface cyl = geo::Cylinder{Frame{}, 1};
  const auto got = nearest_on_from(cyl, {0, 3, 2}, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->point.distance({0, 1, 2}), 0, 1e-12);
  EXPECT_NEAR(nearest_on(cyl, {0, 3, 2})->distance({0, 1, 2}), 0, 1e-12);
}

// n points round the circle of radius r at height z about the z axis, from angle a0 by step da.
std::vector<Vec3> circle_points(int n, double r, double z, double a0, double da) {
  std::vector<Vec3> out;
  for (int k = 0; k < n; ++k) out.push_back({r * std::cos(a0 + k * da), r * std::sin(a0 + k * da), z});
  return out;
}

// Eight points on the cylinder round (u, v) = (pi, 1), a quarter across.
std::vector<Vec3> small_loop_at_seam(const geo::Surface& cyl) {
  std::vector<Vec3> out;
  for (int k = 0; k < 8; ++k) out.push_back(cyl.point(pi + 0.25 * std::cos(k * pi / 4), 1 + 0.25 * std::sin(k * pi / 4)));
  return out;
}

TEST(ProjectLoop, UnwrapsAcrossTheSeamAndCountsTurns) {
  const geo::Surface cyl = geo::Cylinder{Frame{}, 2};
  const struct {
    const char* name;
    std::vector<Vec3> points;
    int turns_u;
  } cases[] = {
      // Starting just before the seam at u = pi, running forwards and backwards once round.
      {"round forwards", circle_points(12, 2, 1, 3.0, 2 * pi / 12), 1},
      {"round backwards", circle_points(12, 2, 1, 3.0, -2 * pi / 12), -1},
      // A small loop across the seam does not go round.
      {"across the seam", small_loop_at_seam(cyl), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = project_loop(cyl, c.points);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->params.size(), c.points.size());
    EXPECT_EQ(got->turns_u, c.turns_u);
    EXPECT_EQ(got->turns_v, 0);
    for (std::size_t k = 1; k < got->params.size(); ++k) {
      EXPECT_LE(std::fabs(got->params[k].x - got->params[k - 1].x), pi);
      if (c.turns_u != 0) {
        EXPECT_GT((got->params[k].x - got->params[k - 1].x) * c.turns_u, 0);
      }
      EXPECT_NEAR(cyl.point(got->params[k].x, got->params[k].y).distance(c.points[k]), 0, 1e-12);
    }
  }
}

TEST(ProjectLoop, TorusWindsInBothDirections) {
  const geo::Surface torus = geo::Torus{Frame{}, 5, 1};
  // Round the tube once (v), at u near the seam.
  std::vector<Vec3> tube;
  for (int k = 0; k < 10; ++k) tube.push_back(torus.point(3.1, 0.2 + k * 2 * pi / 10));
  const auto got = project_loop(torus, tube);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->turns_u, 0);
  EXPECT_EQ(got->turns_v, 1);
}

TEST(ProjectLoop, ApexTakesTheNeighboursU) {
  // A cone of slope 1 with its apex at the origin: a triangle through the apex.
  const geo::Surface cone = geo::Cone{Frame{{0, 0, 1}}, 1, pi / 4};
  for (std::size_t at : {0u, 1u}) {
    std::vector<Vec3> loop{cone.point(0.5, 0), cone.point(1.0, 0), cone.point(0.7, 0.5)};
    loop.insert(loop.begin() + at, Vec3{0, 0, 0});
    SCOPED_TRACE(at);
    const auto got = project_loop(cone, loop);
    ASSERT_TRUE(got);
    // The apex point takes the u of the previous point, or for a first point that of the next.
    EXPECT_NEAR(got->params[at].x, got->params[at == 0 ? 1 : at - 1].x, 1e-12);
    EXPECT_NEAR(got->params[at].y, -1, 1e-12);
    EXPECT_EQ(got->turns_u, 0);
  }
}

TEST(ProjectLoop, FewPointsAndOpenSurfaces) {
  const geo::Surface cyl = geo::Cylinder{Frame{}, 2};
  const auto none = project_loop(cyl, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->params.empty());
  const Vec3 one[] = {{2, 0, 1}};
  const auto single = project_loop(cyl, one);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->params.size(), 1u);
  EXPECT_EQ(std::pair(single->turns_u, single->turns_v), std::pair(0, 0));
  const geo::Surface plane = geo::Plane{Frame{}};
  const Vec3 square[] = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}};
  const auto flat = project_loop(plane, square);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->params[2], (Vec2{3, 3}));
  EXPECT_EQ(std::pair(flat->turns_u, flat->turns_v), std::pair(0, 0));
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
