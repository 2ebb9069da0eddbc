// Projection of points onto the exact surface kinds: round trips on every kind, hints and
// branches, and the general search's pole candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "geometry_support.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace {

using namespace orvalinth::nurbs::geometry;
using geometry_support::near;
using geometry_support::nurbs_cylinder;
using geometry_support::pi;
using geometry_support::Rng;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

const Frame unit_frame{};

// A random closed-form surface of the given kind, its size (the largest radius) and a parameter
// pair on it away from the seams' degenerate places (the cone's apex, the sphere's poles).
struct Case {
  Surface surface;
  double size;
  Vec2 uv;
};

Case random_closed_form(Rng& rng, int kind) {
  double size = rng.log_uniform(1e-6, 1e6);
  Frame f = rng.frame(rng.in_box(1.0) * rng.log_uniform(1e-6, 1e6));
  double u = rng.uniform(-pi, pi);
  switch (kind) {
    case 0:
      return {Plane{f}, size, {rng.uniform(-1, 1) * size, rng.uniform(-1, 1) * size}};
    case 1:
      return {Cylinder{f, size}, size, {u, rng.uniform(-2, 2) * size}};
    case 2: {
      double half = rng.uniform(-1.2, 1.2);
      // Stay on the near nappe: radius + v tan(half) > 0.
      double v = rng.uniform(-0.9, 0.9) * size / std::max(std::fabs(std::tan(half)), 1.0);
      return {Cone{f, size, half}, size * 2, {u, v}};
    }
    case 3:
      return {Sphere{f, size}, size, {u, rng.uniform(-1.5, 1.5)}};
    default: {
      double minor = size * rng.uniform(0.05, 0.95);
      return {Torus{f, size, minor}, size, {u, rng.uniform(-pi, pi)}};
    }
  }
}

TEST(ProjectClosedForm, RoundTripsAtEveryScale) {
  Rng rng(4242);
  for (int kind = 0; kind < 5; ++kind) {
    double worst = 0;
    for (int trial = 0; trial < 400; ++trial) {
      Case c = random_closed_form(rng, kind);
      SCOPED_TRACE(testing::Message() << surface_kind_names[c.surface.index()] << " trial " << trial);
      Vec3 p = c.surface.point(c.uv.x, c.uv.y);
      double tol = 1e-9 * std::max(c.size, 1.0);
      auto plain = c.surface.project(p);
      ASSERT_TRUE(plain);
      double err = (c.surface.point(plain->x, plain->y) - p).length();
      EXPECT_LE(err, tol);
      worst = std::max(worst, err / std::max(c.size, 1.0));
      // A hint changes the branch of periodic parameters, never the point.
      Vec2 hint{rng.uniform(-20, 20), rng.uniform(-20, 20)};
      auto hinted = c.surface.project_hint(p, hint);
      ASSERT_TRUE(hinted);
      EXPECT_LE((c.surface.point(hinted->x, hinted->y) - p).length(), tol);
      if (kind != 0) {
        EXPECT_LE(std::fabs(hinted->x - hint.x), pi + 1e-12);
      }
      if (kind == 4) {
        EXPECT_LE(std::fabs(hinted->y - hint.y), pi + 1e-12);
      }
    }
    RecordProperty(std::string(surface_kind_names[static_cast<std::size_t>(kind)]) + "_worst_ratio",
                   orvalinth::sci(worst));
  }
}

TEST(ProjectClosedForm, PlaneAndCylinderWithHints) {
  Frame f{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  EXPECT_EQ(*Surface(Plane{f}).project(f.place(2, 3, 5)), (Vec2{2, 3}));

  Surface cyl = Cylinder{unit_frame, 1};
  Vec3 p{std::cos(-3.1), std::sin(-3.1), 0.5};
  EXPECT_NEAR(cyl.project_hint(p, Vec2{3.0, 0})->x, -3.1 + 2 * pi, 1e-12);
  EXPECT_NEAR(cyl.project_hint(p, Vec2{3.0, 99})->y, 0.5, 1e-15);  // the hint's v is not used
  EXPECT_NEAR(cyl.project(p)->x, -3.1, 1e-12);
  EXPECT_NEAR(cyl.project_hint(p, Vec2{std::numeric_limits<double>::infinity(), 0})->x, -3.1, 1e-12);
  EXPECT_NEAR(cyl.project_hint(p, Vec2{std::nan(""), 0})->x, -3.1, 1e-12);

  // The cone's v is the height of the point along the axis.
  EXPECT_NEAR(Surface(Cone{unit_frame, 1, pi / 4}).project({5, 0, 2})->y, 2, 1e-15);

  Surface sphere = Sphere{unit_frame, 2};
  EXPECT_EQ(sphere.project({0, 0, 7})->y, pi / 2);
  EXPECT_EQ(*sphere.project({0, 0, 0}), (Vec2{0, 0}));
  EXPECT_EQ(sphere.project_hint({0, 0, 0}, Vec2{7, 7})->y, 0.0);

  // Both torus parameters follow a hint across their seams, beyond [-pi, pi].
  Surface torus = Torus{unit_frame, 5, 1};
  Vec3 across = torus.point(-pi + 0.01, pi - 0.01);
  Vec2 uv = *torus.project_hint(across, Vec2{pi - 0.01, -pi + 0.01});
  EXPECT_NEAR(uv.x, pi + 0.01, 1e-12);
  EXPECT_NEAR(uv.y, -pi - 0.01, 1e-12);
}

// A face on the far nappe of a cone (past the apex, where the radius turns negative, as a
// countersink written with a negative parameter range): its points project back to their own
// parameters, not to the point across the axis.
TEST(ProjectClosedForm, ConePastItsApexRoundTrips) {
  Surface cone = Cone{unit_frame, 7.5, pi / 4};
  for (double v : {-15.0, -17.5, -7.6, 3.0}) {
    for (double u : {-2.9, -0.17, 0.5, 3.0}) {
      SCOPED_TRACE(testing::Message() << "u " << u << " v " << v);
      const Vec3 p = cone.point(u, v);
      const Vec2 uv = *cone.project_hint(p, Vec2{u, v});
      EXPECT_NEAR(uv.x, u, 1e-12);
      EXPECT_NEAR(uv.y, v, 1e-12);
      EXPECT_LT(cone.point(uv.x, uv.y).distance(p), 1e-12);
      const auto free = cone.project(p);  // without a hint: the same point, u within one turn
      ASSERT_TRUE(free);
      EXPECT_LT(cone.point(free->x, free->y).distance(p), 1e-12 * (1 + std::abs(v)));
      EXPECT_LE(std::abs(free->x), pi);
    }
  }
}

TEST(ProjectClosedForm, SelfIntersectingTorusTakesTheNearerSheet) {
  Surface torus = Torus{unit_frame, 1, 3};
  // Points of the inner, self-crossing part: the direct angles point at the far sheet.
  for (Vec2 uv : {Vec2{0.3, 2.0}, Vec2{-2.0, -2.3}, Vec2{1.0, 2.5}}) {
    Vec3 p = torus.point(uv.x, uv.y);
    Vec2 got = *torus.project(p);
    EXPECT_TRUE(near(torus.point(got.x, got.y), p, 1e-12));
  }
  // Off the surface: the chosen branch is the closer of the two.
  Vec3 p{0.2, 0.1, 0.4};
  Vec2 got = *torus.project(p);
  double chosen = (torus.point(got.x, got.y) - p).length();
  double u = std::atan2(0.1, 0.2), rho = std::hypot(0.2, 0.1);
  double direct = (torus.point(u, std::atan2(0.4, rho - 1)) - p).length();
  double other = (torus.point(u > 0 ? u - pi : u + pi, std::atan2(0.4, -rho - 1)) - p).length();
  EXPECT_EQ(chosen, std::min(direct, other));
}

// Surfaces of the searched kinds and their parameter domains.
NurbsSurface wavy_patch() {
  std::vector<Vec3> pts;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) pts.push_back({i * 1.0, j * 1.0, std::sin(i * 1.3) * std::cos(j * 0.7) * 0.8});
  std::vector<double> w(pts.size(), 1.0);
  w[6] = 2.0;
  w[13] = 0.5;
  return NurbsSurface::make(3, 2, 5, 4, pts, w, {0, 0, 0, 0, 0.5, 1, 1, 1, 1}, {0, 0, 0, 0.4, 1, 1, 1});
}

NurbsCurve projection_wave_profile() {
  return NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {2, -1, 0}, {3, 1, 0}, {4, 0, 0}}, std::nullopt,
                          {0, 0, 0, 0, 0.5, 1, 1, 1, 1});
}

Surface revolved_sphere(double r) {
  Frame profile_frame{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  return Revolution{Circle{r, {-pi / 2, pi / 2}, profile_frame}, {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi},
                    false};
}

double stopping_tolerance(const Surface& s, const Vec3& p) {
  auto [ur, vr] = s.domain();
  Vec3 corner = s.point(std::min(ur.first, ur.second), std::min(vr.first, vr.second));
  return 1e-6 * (1 + std::min(p.length(), (p - corner).length()));
}

TEST(ProjectSearched, RoundTripsWithinTheStoppingRule) {
  const struct {
    const char* name;
    Surface surface;
  } cases[] = {
      {"nurbs", wavy_patch()},
      {"nurbs far away", [] {
         NurbsSurface s = wavy_patch();
         for (auto& q : s.points) q += Vec3{3e4, -2e4, 1e4};
         return Surface(s);
       }()},
      {"revolution", Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false}},
      {"revolution transposed", Revolution{Ellipse{1, 0.5, {0, pi}, {{0, 0, 3}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
                                           {0, 0, 0}, {0, 0, 1}, {2, 5}, {-1, 1}, {pi, -pi / 2}, true}},
      {"revolved sphere", revolved_sphere(2)},
      {"sum", Sum{projection_wave_profile(), Parabola{0.7, {-1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}, {1, 2, 3}}},
      {"sum of sampled", Sum{Sampled{{{0, 0, 0}, {1, 0, 0.3}, {2, 0, 0}}, {0, 1, 2}}, Line{{0, 0, 0}, {0, 3, 1}}, {}}},
      {"extrusion", Extrusion{projection_wave_profile(), {0.2, 0.3, 2}}},
      {"extruded ellipse", Extrusion{Ellipse{3, 1, {0, 2 * pi}, {{5, 5, 5}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
                                     {1, 0, 0.5}}},
      {"extruded trimmed hyperbola", Extrusion{Trimmed{false, Hyperbola{1, 2, {-1, 1}, {}}}, {0, 0, -4}}},
  };
  Rng rng(99);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ur, vr] = c.surface.domain();
    for (int trial = 0; trial < 25; ++trial) {
      SCOPED_TRACE(trial);
      double u = rng.uniform(ur.first, ur.second), v = rng.uniform(vr.first, vr.second);
      Vec3 p = c.surface.point(u, v);
      double tol = stopping_tolerance(c.surface, p);
      Vec2 plain = *c.surface.project(p);
      EXPECT_TRUE(near(c.surface.point(plain.x, plain.y), p, tol));
      Vec2 hint{u + rng.uniform(-0.05, 0.05), v + rng.uniform(-0.05, 0.05)};
      Vec2 hinted = *c.surface.project_hint(p, hint);
      EXPECT_TRUE(near(c.surface.point(hinted.x, hinted.y), p, tol));
    }
  }
}

// A bicubic patch of n x n control points over [0, 4]^2 (n - 3 spans a side) whose height is
// amplitude * sin(frequency_x * x) * cos(frequency_y * y).
NurbsSurface relief_patch(int n, double amplitude, double frequency_x, double frequency_y) {
  std::vector<Vec3> pts;
  std::vector<double> knots = {0, 0, 0, 0};
  for (int k = 1; k <= n - 4; ++k) knots.push_back(double(k) / (n - 3));
  for (int k = 0; k < 4; ++k) knots.push_back(1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = 4.0 * i / (n - 1), y = 4.0 * j / (n - 1);
      pts.push_back({x, y, amplitude * std::sin(frequency_x * x) * std::cos(frequency_y * y)});
    }
  return NurbsSurface::make(3, 3, n, n, pts, std::nullopt, knots, knots);
}

// The flank of a thread: a surface ruled between two helices (radii 2.5 and 3, one unit_frame apart
// along the axis per turn) over `turns` turns, each turn one polynomial span of degree 13 that
// interpolates the helices at Chebyshev-Lobatto nodes.
NurbsSurface thread_flank(int turns) {
  constexpr int degree = 13;
  std::array<double, degree + 1> nodes{};
  for (int i = 0; i <= degree; ++i) nodes[i] = 0.5 * (1 - std::cos(pi * i / degree));
  // Bernstein interpolation: rows of B_k(node_i), inverted once by Gauss-Jordan elimination.
  std::array<std::array<double, 2 * (degree + 1)>, degree + 1> m{};
  for (int i = 0; i <= degree; ++i) {
    for (int k = 0; k <= degree; ++k) {
      double binomial = 1;
      for (int j = 1; j <= k; ++j) binomial = binomial * (degree - k + j) / j;
      m[i][k] = binomial * std::pow(nodes[i], k) * std::pow(1 - nodes[i], degree - k);
    }
    m[i][degree + 1 + i] = 1;
  }
  for (int c = 0; c <= degree; ++c) {
    int pivot = c;
    for (int r = c + 1; r <= degree; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    std::swap(m[c], m[pivot]);
    const double d = m[c][c];
    for (double& x : m[c]) x /= d;
    for (int r = 0; r <= degree; ++r) {
      if (r == c) continue;
      const double f = m[r][c];
      for (int k = 0; k < 2 * (degree + 1); ++k) m[r][k] -= f * m[c][k];
    }
  }
  const auto helix = [](double t, double radius, double rise) {
    return Vec3{radius * std::cos(2 * pi * t), radius * std::sin(2 * pi * t), t + rise};
  };
  const int count_u = turns * degree + 1;
  std::vector<Vec3> pts(static_cast<std::size_t>(count_u) * 2);
  for (int turn = 0; turn < turns; ++turn)
    for (int side = 0; side < 2; ++side) {
      const double radius = side == 0 ? 2.5 : 3.0, rise = side == 0 ? 0.3 : 0.0;
      for (int k = 0; k <= degree; ++k) {
        Vec3 q{0, 0, 0};
        for (int i = 0; i <= degree; ++i) q = q + helix(turn + nodes[i], radius, rise) * m[k][degree + 1 + i];
        pts[static_cast<std::size_t>((turn * degree + k) * 2 + side)] = q;
      }
    }
  std::vector<double> knots_u(degree + 1, 0.0);
  for (int turn = 1; turn < turns; ++turn) knots_u.insert(knots_u.end(), degree, double(turn));
  knots_u.insert(knots_u.end(), degree + 1, double(turns));
  return NurbsSurface::make(degree, 1, count_u, 2, pts, std::nullopt, knots_u, {0, 0, 1, 1});
}

// Surfaces whose off-surface points have a known foot, with the size the stopping rule uses.
struct FootCase {
  const char* name;
  Surface surface;
  double extent;
};

std::vector<FootCase> foot_cases() {
  return {
      {"wavy patch", wavy_patch(), 5.0},
      {"dense patch", relief_patch(40, 0.3, 1.1, 0.9), 5.7},
      {"revolution", Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false}, 10.0},
      // Spans that wind a whole turn each, too many turns for the start grid to tell apart (its
      // extent here is the stopping rule's: the turns, 19 long, laid end to end over 9 units).
      {"thread flank", thread_flank(9), 20.0},
  };
}

// A point of the case's surface away from its domain's edges, lifted along the normal by up to
// `most` (not at all every fourth trial): the foot it must project back to, and the point.
struct LiftedPoint {
  double u, v, lift;
  Vec3 foot, p;
};
LiftedPoint lifted_point(const FootCase& c, Rng& rng, int trial, double most) {
  auto [ur, vr] = c.surface.domain();
  LiftedPoint l;
  l.u = rng.uniform(ur.first + 0.1 * (ur.second - ur.first), ur.second - 0.1 * (ur.second - ur.first));
  l.v = rng.uniform(vr.first + 0.1 * (vr.second - vr.first), vr.second - 0.1 * (vr.second - vr.first));
  l.lift = trial % 4 == 0 ? 0.0 : rng.uniform(-most, most);
  l.foot = c.surface.point(l.u, l.v);
  l.p = l.foot + c.surface.normal(l.u, l.v) * l.lift;
  return l;
}

TEST(ProjectSearched, OffSurfacePointsFindTheirFootPoints) {
  // Points lifted off the surface along its normal by less than its radius of curvature have
  // that surface point as their foot: the search must return it (within 1e-9 of the extent),
  // with or without a hint near it, and never a farther point.
  const std::vector<FootCase> cases = foot_cases();
  Rng rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ur, vr] = c.surface.domain();
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(trial);
      const auto [u, v, lift, foot, p] = lifted_point(c, rng, trial, 1e-2);
      for (bool hinted : {false, true}) {
        SCOPED_TRACE(hinted ? "hinted" : "plain");
        const Vec2 hint{u + 0.02 * (ur.second - ur.first), v - 0.02 * (vr.second - vr.first)};
        const Vec2 got = hinted ? *c.surface.project_hint(p, hint) : *c.surface.project(p);
        const Vec3 q = c.surface.point(got.x, got.y);
        EXPECT_LE((q - p).length(), std::fabs(lift) + 1e-9 * c.extent);
        EXPECT_TRUE(near(q, foot, 1e-9 * c.extent)) << orvalinth::math::debug(q) << " vs " << orvalinth::math::debug(foot);
      }
    }
  }
}

TEST(ProjectSearched, AHintLeadingAstrayIsOvertakenByTheGrid) {
  // Points on a strongly waved patch (crests and valleys a unit_frame apart) with hints on other waves: Newton from the hint settles in another
  // valley; the run from the grid finds the point itself.
  Surface s = relief_patch(14, 1.5, 3.0, 3.0);
  Rng rng(11);
  int astray = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const Vec2 uv{rng.uniform(0.05, 0.95), rng.uniform(0.05, 0.95)};
    const Vec3 p = s.point(uv.x, uv.y);
    const Vec2 hint{std::fmod(uv.x + 0.5, 1.0), std::fmod(uv.y + 0.37, 1.0)};
    const Vec2 got = *s.project_hint(p, hint);
    EXPECT_TRUE(near(s.point(got.x, got.y), p, stopping_tolerance(s, p)));
    astray += (got - hint).length() > 0.1;
  }
  EXPECT_GT(astray, 0);
}

TEST(ProjectNear, SettledFootFromTheHintIsTheSearchedFoot) {
  // Points lifted off the surface by up to a thousandth of its size, hinted near their foot: the
  // local projection keeps the run from the hint and lands on the foot the full search finds.
  const std::vector<FootCase> cases = foot_cases();
  Rng rng(23);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ur, vr] = c.surface.domain();
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(trial);
      const auto [u, v, lift, foot, p] = lifted_point(c, rng, trial, 1e-3);
      const Vec2 hint{u + 0.01 * (ur.second - ur.first), v - 0.01 * (vr.second - vr.first)};
      const Vec2 near_uv = *c.surface.project_near(p, hint);
      const Vec2 full_uv = *c.surface.project_hint(p, hint);
      const Vec3 q = c.surface.point(near_uv.x, near_uv.y);
      EXPECT_TRUE(near(q, foot, 1e-9 * c.extent)) << orvalinth::math::debug(q) << " vs " << orvalinth::math::debug(foot);
      EXPECT_LE((q - p).length(), (c.surface.point(full_uv.x, full_uv.y) - p).length() + 1e-9 * c.extent);
    }
  }
}

TEST(ProjectNear, FarFootOrNoHintTakesTheGlobalSearch) {
  // A channel (two walls a unit apart on a floor): a point 0.1 from one wall, hinted on the other,
  // where the run settles on a regular foot 0.9 away. That foot is far beyond a thousandth of the
  // surface's size, so the grid finds the near wall.
  const Surface channel = NurbsSurface::make(1, 1, 4, 2,
                                             {{0, 0, 1}, {0, 4, 1}, {0, 0, 0}, {0, 4, 0}, {1, 0, 0}, {1, 4, 0},
                                              {1, 0, 1}, {1, 4, 1}},
                                             std::nullopt, {0, 0, 1, 2, 3, 3}, {0, 0, 1, 1});
  const Vec3 by_wall{0.1, 2.0, 0.5};
  const Vec2 far_hint{2.5, 0.5};
  const Vec2 got_uv = *channel.project_near(by_wall, far_hint);
  EXPECT_NEAR((channel.point(got_uv.x, got_uv.y) - by_wall).length(), 0.1, 1e-9);
  // A hint on the near wall settles on its foot at once.
  const Vec2 near_uv = *channel.project_near(by_wall, Vec2{0.4, 0.4});
  EXPECT_NEAR((channel.point(near_uv.x, near_uv.y) - by_wall).length(), 0.1, 1e-9);

  // A hint on another wave leads the run to a foot far off: the grid still finds the point. On
  // the quadrics and a flat patch the answer is project_hint's own.
  Surface waves = relief_patch(14, 1.5, 3.0, 3.0);
  Rng rng(29);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    const Vec2 uv{rng.uniform(0.05, 0.95), rng.uniform(0.05, 0.95)};
    const Vec3 p = waves.point(uv.x, uv.y);
    const Vec2 hint{std::fmod(uv.x + 0.5, 1.0), std::fmod(uv.y + 0.37, 1.0)};
    const Vec2 got = *waves.project_near(p, hint);
    EXPECT_TRUE(near(waves.point(got.x, got.y), p, stopping_tolerance(waves, p)));
  }
  const Surface cyl = Cylinder{unit_frame, 2.0};
  const Vec3 off{0.3, 2.5, 1.0};
  const Vec2 hint{3.0 * pi, 0};
  EXPECT_EQ(*cyl.project_near(off, hint), *cyl.project_hint(off, hint));
}

// Surfaces with poles: a revolved sphere, and a revolution whose profile ends on the axis.
struct PoleSurface {
  const char* name;
  Surface surface;
};
std::vector<PoleSurface> pole_surfaces() {
  return {{"revolved sphere", revolved_sphere(1)},
          {"revolved arc", Revolution{Circle{2, {0, pi / 2}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}, {0, 0, 0},
                                      {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false}}};
}

TEST(ProjectSearched, HintsAtAPoleReachTheNearestPoint) {
  // A revolved sphere and a revolution whose profile ends on the axis; points just off the surface
  // near a pole, hinted on the pole line with a wrong angle or not hinted at all.
  const auto cases = pole_surfaces();
  Rng rng(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ur, vr] = c.surface.domain();
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(trial);
      // The pole at the top end of v: a point slightly off the axis, above or below the surface.
      const double u = rng.uniform(ur.first, ur.second), v = vr.second - rng.uniform(0.001, 0.05);
      const Vec3 foot = c.surface.point(u, v);
      const Vec3 p = foot + c.surface.normal(u, v) * rng.uniform(-0.01, 0.01);
      double best = std::numeric_limits<double>::infinity();
      for (int i = 0; i <= 400; ++i)
        for (int j = 0; j <= 400; ++j) {
          const double uu = ur.first + (ur.second - ur.first) * i / 400.0;
          const double vv = vr.second - 0.1 * (vr.second - vr.first) * j / 400.0;
          best = std::fmin(best, (c.surface.point(uu, vv) - p).length());
        }
      for (std::optional<Vec2> hint : {std::optional<Vec2>{}, std::optional<Vec2>{Vec2{u + 2.0, vr.second}}}) {
        const Vec2 got = *c.surface.project_hint(p, hint);
        EXPECT_LE((c.surface.point(got.x, got.y) - p).length(), best + 1e-6);
      }
    }
  }
}

TEST(ProjectSearched, ExtrusionBranchFollowsTheHint) {
  Surface ext = Extrusion{Circle{2, {0, 2 * pi}, unit_frame}, {0, 0, 3}};
  Vec3 p = ext.point(0.1, 0.5);
  Vec2 plain = *ext.project(p);
  EXPECT_NEAR(plain.x, 0.1, 1e-9);
  EXPECT_NEAR(plain.y, 0.5, 1e-12);
  Vec2 hinted = *ext.project_hint(p, Vec2{6.2, 0});
  EXPECT_NEAR(hinted.x, 0.1 + 2 * pi, 1e-9);
  EXPECT_LE(std::fabs(hinted.x - 6.2), pi);
  // An open profile is not periodic: the hint does not move u.
  Surface arc = Extrusion{Circle{2, {0, pi}, unit_frame}, {0, 0, 3}};
  EXPECT_NEAR(arc.project_hint(arc.point(0.1, 0.5), Vec2{6.2, 0})->x, 0.1, 1e-9);
  // v is the foot of the point along the ruling, in units of the direction vector.
  EXPECT_NEAR(ext.project({2, 0, 6})->y, 2.0, 1e-12);
}

// A profile that turns back on itself within one of the search's first samples (a cubic with a
// hairpin tip of radius about 1e-4): the sample nearest a point beside the tip lies on the other
// branch, whose foot is millimetres off. Every point of the wall projects onto itself.
TEST(ProjectSearched, ExtrusionOfAHairpinFindsThePointsOwnBranch) {
  const NurbsCurve hairpin = NurbsCurve::make(3, {{2, 0, 0}, {2, -1, 0}, {-4.125, -1.125, 0}, {7.125, -0.125, 0}},
                                              std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1});
  const Surface wall = Extrusion{Curve(hairpin), {0, 0, 3}};
  double worst = 0;
  for (int k = 0; k <= 480; ++k) {
    const double u = 0.4 + 0.25 * k / 480.0;
    const Vec3 p = wall.point(u, 0.3);
    const Vec2 uv = *wall.project(p);
    worst = std::fmax(worst, (wall.point(uv.x, uv.y) - p).length());
  }
  EXPECT_LT(worst, 1e-9);
}

// Projections through a memo answer what plain ones do, bit for bit, for points that wander
// slowly near a surface (as a point moved onto two surfaces in turn does), for points far apart,
// with and without hints, on closed and open profiles, a hairpin, and a profile read backwards;
// one memo handed to another surface starts afresh. The same for the surfaces whose general search
// keeps its start grid in the memo (revolutions, sums, an extrusion along no direction), where a
// grid kept for the wrong surface sends the second start elsewhere; and for NURBS surfaces, whose
// start grid's size (kept in the memo) follows their knots, from patches of one span to a relief
// of 36 interior knots a side and a thread's flank, where a size kept for the wrong one starts the
// search from other samples.
TEST(ProjectSearched, ExtrusionThroughAMemoAnswersAsWithout) {
  const NurbsCurve hairpin = NurbsCurve::make(3, {{2, 0, 0}, {2, -1, 0}, {-4.125, -1.125, 0}, {7.125, -0.125, 0}},
                                              std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1});
  const struct {
    const char* name;
    Surface surface;
  } cases[] = {
      {"wave", Extrusion{projection_wave_profile(), {0.2, 0.3, 2}}},
      {"hairpin", Extrusion{Curve(hairpin), {0, 0, 3}}},
      {"closed circle", Extrusion{Circle{2, {0, 2 * pi}, unit_frame}, {0, 0, 3}}},
      {"extruded trimmed hyperbola", Extrusion{Trimmed{false, Hyperbola{1, 2, {-1, 1}, {}}}, {0, 0, -4}}},
      {"no direction", Extrusion{Line{{0, 0, 0}, {4, 0, 0}}, {0, 0, 0}}},
      {"revolution", Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false}},
      {"revolution transposed", Revolution{Ellipse{1, 0.5, {0, pi}, {{0, 0, 3}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
                                           {0, 0, 0}, {0, 0, 1}, {2, 5}, {-1, 1}, {pi, -pi / 2}, true}},
      {"revolved sphere", revolved_sphere(2)},
      {"sum", Sum{projection_wave_profile(), Parabola{0.7, {-1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}, {1, 2, 3}}},
      {"wavy patch", wavy_patch()},
      {"relief", relief_patch(40, 0.6, 2.1, 1.7)},
      {"wavy patch after the relief", wavy_patch()},
      {"thread flank", thread_flank(4)},
      {"relief after the flank", relief_patch(40, 0.6, 2.1, 1.7)},
  };
  const auto same = [](const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (std::bit_cast<std::uint64_t>(a->x) == std::bit_cast<std::uint64_t>(b->x) &&
                   std::bit_cast<std::uint64_t>(a->y) == std::bit_cast<std::uint64_t>(b->y)));
  };
  Rng rng(7);
  ProfileMemo shared;  // handed from surface to surface
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [ur, vr] = c.surface.domain();
    ProfileMemo memo;
    for (int walk = 0; walk < 6; ++walk) {
      SCOPED_TRACE(walk);
      // A start beside the surface, then steps shrinking from a thousandth to a billionth.
      const double u0 = rng.uniform(ur.first, ur.second), v0 = rng.uniform(vr.first, vr.second);
      Vec3 p = c.surface.point(u0, v0) + rng.in_box(0.01);
      std::optional<Vec2> hint;
      if (walk % 2) hint = Vec2{u0 + 2 * pi * (walk - 3), v0};
      for (int step = 0; step < 60; ++step) {
        const auto plain = c.surface.project_hint(p, hint);
        const auto kept = c.surface.project_hint(p, hint, memo);
        ASSERT_TRUE(same(plain, kept)) << step;
        ASSERT_TRUE(same(plain, c.surface.project_hint(p, hint, shared))) << step;
        if (plain && walk % 2) hint = plain;
        p += rng.in_box(1e-3 * std::pow(0.7, step));
      }
    }
  }
}

// Through a memo a projection onto an extrusion takes the nearest start sample and the test of
// the profile's pieces from the projections before it while the point has not moved far enough to
// change them, and the foot's profile point and the narrowing's pairs from what it already has;
// its answers stay the plain ones bit for bit. A point carried in turn onto the wall and onto a
// plane meeting it at a shallow angle (its moves shrinking by about a hundredth a round), a point
// sliding along the wall at a shrinking distance past one start sample after another, and points
// crossing the room between the hairpin's branches, where the other branch comes within reach of
// the search for a nearer foot; each with a memo of its own and with one shared by them all.
TEST(ProjectSearched, MemoCarriesWhatTheProjectionsBeforeFound) {
  const NurbsCurve hairpin = NurbsCurve::make(3, {{2, 0, 0}, {2, -1, 0}, {-4.125, -1.125, 0}, {7.125, -0.125, 0}},
                                              std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1});
  const Surface walls[] = {Extrusion{projection_wave_profile(), {0.2, 0.3, 2}},
                           Extrusion{Curve(hairpin), {0, 0, 3}}};
  const auto same = [](const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (std::bit_cast<std::uint64_t>(a->x) == std::bit_cast<std::uint64_t>(b->x) &&
                   std::bit_cast<std::uint64_t>(a->y) == std::bit_cast<std::uint64_t>(b->y)));
  };
  ProfileMemo shared;
  // Projects p through a memo of its own, through the shared one and plainly; all must agree.
  const auto project = [&](const Surface& wall, ProfileMemo& own, const Vec3& p, const std::optional<Vec2>& hint) {
    const auto plain = wall.project_hint(p, hint);
    EXPECT_TRUE(same(plain, wall.project_hint(p, hint, own)));
    EXPECT_TRUE(same(plain, wall.project_hint(p, hint, shared)));
    return plain;
  };
  int checked = 0;
  for (std::size_t w = 0; w < std::size(walls); ++w) {
    SCOPED_TRACE(w);
    const Surface& wall = walls[w];
    const auto [ur, vr] = wall.domain();
    for (const double u0 : {0.23, 0.52, 0.61, 0.87}) {
      SCOPED_TRACE(u0);
      // Onto the wall and a plane through one of its points, tilted a tenth of a radian about the
      // ruling, in turn.
      const Vec3 origin = wall.point(u0, 0.4), normal = wall.normal(u0, 0.4);
      const Vec3 along = (wall.point(u0 + 1e-6, 0.4) - wall.point(u0 - 1e-6, 0.4)).normalized_or({0, 0, 1});
      const Vec3 tilted = (normal * std::cos(0.1) + along * std::sin(0.1)).normalized_or({0, 0, 1});
      ProfileMemo memo;
      Vec3 p = origin + along * 0.05 + tilted * 1e-3;
      std::optional<Vec2> hint;
      for (int round = 0; round < 150 && !testing::Test::HasFailure(); ++round, ++checked) {
        const auto uv = project(wall, memo, p, hint);
        if (!uv) break;
        hint = uv;
        const Vec3 q = wall.point(uv->x, uv->y);
        p = q - tilted * (q - origin).dot(tilted);
      }
      // Sliding along the wall, a hundredth of a start sample's step at a time, at a distance.
      ProfileMemo sliding;
      const double step = (ur.second - ur.first) / 64 / 100;
      for (int k = 0; k < 600 && !testing::Test::HasFailure(); ++k, ++checked) {
        const double u = u0 - 300 * step + k * step;
        if (u < ur.first || u > ur.second) continue;
        project(wall, sliding, wall.point(u, 0.4) + wall.normal(u, 0.4) * (0.02 * std::pow(0.99, k)), std::nullopt);
      }
    }
    // Across the room between the hairpin's branches, where the nearest start sample may lie on
    // the branch farther off (on the wave, across its arches).
    for (const double y : {-0.3, -0.6, -0.8, -0.95}) {
      ProfileMemo memo;
      for (int k = 0; k <= 400 && !testing::Test::HasFailure(); ++k, ++checked)
        project(wall, memo, {-0.5 + 2.5 * k / 400.0, y, 0.5}, std::nullopt);
    }
  }
  EXPECT_GT(checked, 2000);
}

// Without a hint, the general search starts from the first nearest of its 17 x 17 start samples,
// i outer and j inner, whichever rows it may pass over as too far: for a point on the surface that
// start's run reaches the point, so the projection gives what the local projection from that very
// sample gives, bit for bit. Through a memo (its start grid kept) and without; on a revolution
// both ways round and a sum, with points near ties between rows.
TEST(ProjectSearched, StartsFromTheFirstNearestStartSample) {
  const Surface surfaces[] = {
      Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false},
      Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, true},
      Sum{projection_wave_profile(), Parabola{0.7, {-1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}, {1, 2, 3}},
  };
  const auto same = [](const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (std::bit_cast<std::uint64_t>(a->x) == std::bit_cast<std::uint64_t>(b->x) &&
                   std::bit_cast<std::uint64_t>(a->y) == std::bit_cast<std::uint64_t>(b->y)));
  };
  Rng rng(23);
  for (std::size_t k = 0; k < std::size(surfaces); ++k) {
    SCOPED_TRACE(k);
    const Surface& s = surfaces[k];
    const auto [ur, vr] = s.domain();
    const double lo_u = std::fmin(ur.first, ur.second), lo_v = std::fmin(vr.first, vr.second);
    const double span_u = std::fmax(ur.first, ur.second) - lo_u, span_v = std::fmax(vr.first, vr.second) - lo_v;
    const auto at_u = [&](int i) { return lo_u + static_cast<double>(i) * span_u / 16.0; };
    const auto at_v = [&](int j) { return lo_v + static_cast<double>(j) * span_v / 16.0; };
    ProfileMemo memo;
    for (int n = 0; n < 300; ++n) {
      SCOPED_TRACE(n);
      // Halfway between two samples of neighbouring rows now and then, where rows nearly tie.
      const double u = n % 3 == 0 ? (at_u(n % 16) + at_u(n % 16 + 1)) / 2 : rng.uniform(lo_u, lo_u + span_u);
      const double v = rng.uniform(lo_v, lo_v + span_v);
      const Vec3 p = s.point(u, v);
      Vec2 start{at_u(0), at_v(0)};
      double best = std::numeric_limits<double>::infinity();
      for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j)
          if (const double d2 = (s.point(at_u(i), at_v(j)) - p).length_squared(); d2 < best) {
            best = d2;
            start = {at_u(i), at_v(j)};
          }
      const auto from_start = s.project_near(p, start);
      ASSERT_TRUE(from_start);
      if (!((s.point(from_start->x, from_start->y) - p).length_squared() < 1e-18)) continue;  // not reached
      ASSERT_TRUE(same(s.project_hint(p, std::nullopt), from_start));
      ASSERT_TRUE(same(s.project_hint(p, std::nullopt, memo), from_start));
    }
  }
}

// A memo cleared between two surfaces that live at the same place forgets the first one's start
// grid: the second surface's projections through it are its plain ones.
// A memo's profile points two at a time are its points one at a time, bit for bit, whatever span
// each pair lands in: pairs inside one span of a cubic, quadratic or linear profile (the pair's
// basis read from the span's values kept for pairs), pairs across a knot or on one, parameters
// past the domain's ends and NaN, a profile of another kind and an extrusion along no direction,
// one memo handed from extrusion to extrusion and used for projections in between.
TEST(ProjectSearched, MemoProfilePointsInPairsAreItsPointsOneByOne) {
  const auto same = [](const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
           std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
  };
  const Extrusion extrusions[] = {
      {projection_wave_profile(), {0.2, 0.3, 2}},
      {NurbsCurve::make(2, {{0, 1, 0}, {1, -2, 0.5}, {2, 3, 0}, {3, 0, 1}}, std::vector<double>{1, 1.6, 0.7, 1},
                        {0, 0, 0, 0.3, 1, 1, 1}),
       {0, 0.4, 1}},
      {NurbsCurve::make(1, {{0, 0, 0}, {1, 2, 0}, {3, 1, 1}}, std::nullopt, {-1, -1, 0.25, 2, 2}), {0, 0, 1}},
      {Ellipse{3, 1, {0, 2 * pi}, {{5, 5, 5}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}, {1, 0, 0}},
      {projection_wave_profile(), {0, 0, 0}},
  };
  Rng rng(31);
  ProfileMemo memo;
  for (int round = 0; round < 2; ++round)
    for (const Extrusion& e : extrusions) {
      const auto [lo, hi] = e.profile.domain();
      std::vector<double> ts{lo, hi, lo - 0.5, hi + 0.5, std::numeric_limits<double>::quiet_NaN()};
      if (const auto* n = std::get_if<NurbsCurve>(&static_cast<const CurveKind&>(e.profile.untrimmed())))
        for (double k : n->knots) ts.insert(ts.end(), {k, std::nextafter(k, lo), std::nextafter(k, hi)});
      for (int i = 0; i < 40; ++i) ts.push_back(rng.uniform(lo, hi));
      for (std::size_t i = 0; i < ts.size(); ++i) {
        const double t = ts[i];
        for (const double u : {t + 1e-6 * (hi - lo), t - 1e-9 * (hi - lo), ts[(i * 5 + 2) % ts.size()]}) {
          const std::array<Vec3, 2> pair = memo.profile_points(e, t, u);
          ASSERT_TRUE(same(pair[0], e.profile.point(t)) && same(pair[1], e.profile.point(u))) << t << " " << u;
          ASSERT_TRUE(same(memo.profile_point(e, u), e.profile.point(u))) << u;
        }
        if (i % 8 == 0) (void)Surface{e}.project_hint(e.profile.point(t) + rng.in_box(0.1), std::nullopt, memo);
      }
    }
}

TEST(ProjectSearched, ClearedMemoForgetsTheStartGridOfTheSurfaceBefore) {
  const auto same = [](const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (std::bit_cast<std::uint64_t>(a->x) == std::bit_cast<std::uint64_t>(b->x) &&
                   std::bit_cast<std::uint64_t>(a->y) == std::bit_cast<std::uint64_t>(b->y)));
  };
  Surface s = Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false};
  ProfileMemo memo;
  Rng rng(11);
  for (int k = 0; k < 20; ++k) (void)s.project_hint(rng.in_box(4), Vec2{0.5, 0.5}, memo);
  memo.clear();
  s = Sum{projection_wave_profile(), Parabola{0.7, {-1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}, {1, 2, 3}};
  for (int k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    const Vec3 p = Vec3{1, 2, 3} + rng.in_box(3);
    const std::optional<Vec2> hint = Vec2{rng.uniform(0, 1), rng.uniform(-1, 1)};
    ASSERT_TRUE(same(s.project_hint(p, hint), s.project_hint(p, hint, memo)));
  }
}

// The extrusion search with its finer search always run where the first foot lies off the
// surface: the answer the projection must give, bit for bit, whether or not it runs that search.
// Without a hint (the branch choice for a hint follows the search and is the same either way).
// `moved` counts the answers the finer search changed.
Vec2 extrusion_search_in_full(const Extrusion& e, const Vec3& p, int& moved) {
  const Curve& c = e.profile;
  const Vec3 n = e.direction / std::sqrt(e.direction.length_squared());
  const auto off_line = [&](const Vec3& q) {
    const Vec3 w = q - p;
    return (w - n * w.dot(n)).length_squared();
  };
  const auto [t0, t1] = c.domain();
  const double delta = t1 - t0, reach = std::fabs(delta) / 64;
  std::array<double, 65> sampled;
  double best_t = t0, best = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= 64; ++k) {
    const double t = t0 + k * delta * (1.0 / 64.0), err = off_line(c.point(t));
    sampled[k] = std::isnan(err) ? std::numeric_limits<double>::infinity() : err;
    if (err < best) {
      best = err;
      best_t = t;
    }
  }
  const auto refined = [&, t0 = t0, t1 = t1](double around, double within) {
    double a = std::fmax(around - within, t0), b = std::fmin(around + within, t1);
    for (int i = 0; i < 64; ++i) {
      const double third = (b - a) / 3, m1 = a + third, m2 = b - third;
      if (off_line(c.point(m2)) < off_line(c.point(m1)))
        a = m1;
      else
        b = m2;
    }
    return (a + b) / 2;
  };
  double u = refined(best_t, reach);
  Vec3 foot = c.point(u);
  const double scale = 1e-9 * std::fmax(1.0, (p - c.point(t0)).length());
  if (double nearest = off_line(foot); nearest > scale * scale) {
    std::array<std::pair<double, int>, 65> order;
    for (int k = 0; k <= 64; ++k) order[k] = {sampled[k], k};
    std::partial_sort(order.begin(), order.begin() + 6, order.end());
    std::vector<std::pair<double, double>> fine;
    for (int i = 0; i < 6; ++i)
      for (int j = -32; j < 32; ++j) {
        const double t = t0 + (order[i].second + j / 32.0) * delta * (1.0 / 64.0);
        if (!(t >= std::fmin(t0, t1) && t <= std::fmax(t0, t1))) continue;
        const double e2 = off_line(c.point(t));
        fine.push_back({std::isnan(e2) ? std::numeric_limits<double>::infinity() : e2, t});
      }
    const std::size_t count = std::min<std::size_t>(fine.size(), 4);
    std::partial_sort(fine.begin(), fine.begin() + static_cast<std::ptrdiff_t>(count), fine.end());
    for (std::size_t i = 0; i < count; ++i) {
      const double w = refined(fine[i].second, reach / 32);
      if (const double e2 = off_line(c.point(w)); e2 < 0.25 * nearest) {
        if (u != w) ++moved;
        nearest = e2;
        u = w;
        foot = c.point(w);
      }
    }
  }
  return {u, (p - foot).dot(e.direction) / e.direction.length_squared()};
}

// Extrusions answer as the full search does, bit for bit, with and without a memo, where the
// finer search is passed over and where it moves the foot: points beside a hairpin's two
// branches (near the far branch the finer search finds the nearer foot), along a wave, on and
// near the profile at distances from a hundredth to a billionth, and far off; on cubic, rational,
// quintic profiles, one with a triple knot inside and one whose last knot span is empty.
TEST(ProjectSearched, ExtrusionAnswersAsTheFullSearch) {
  const NurbsCurve hairpin = NurbsCurve::make(3, {{2, 0, 0}, {2, -1, 0}, {-4.125, -1.125, 0}, {7.125, -0.125, 0}},
                                              std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1});
  // A quarter circle, rational.
  const NurbsCurve arc = NurbsCurve::make(2, {{3, 0, 0}, {3, 3, 0}, {0, 3, 0}}, std::vector<double>{1, std::sqrt(0.5), 1},
                                          {0, 0, 0, 1, 1, 1});
  const NurbsCurve quintic =
      NurbsCurve::make(5, {{0, 0, 0}, {1, 3, 0}, {2, -3, 1}, {3, 3, 0}, {4, -3, 0}, {5, 3, 1}, {6, 0, 0}}, std::nullopt,
                       {0, 0, 0, 0, 0, 0, 0.5, 1, 1, 1, 1, 1, 1});
  // Two cubic pieces meeting in a corner (triple knot), the last knot span empty.
  const NurbsCurve cornered = NurbsCurve::make(
      3, {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}, {3, -1, 0}, {2, -2, 0}, {0, -2, 0}, {-1, -1, 0}}, std::nullopt,
      {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2});
  const struct {
    const char* name;
    Extrusion surface;
  } cases[] = {
      {"hairpin", Extrusion{Curve(hairpin), {0, 0, 3}}},
      {"slanted hairpin", Extrusion{Curve(hairpin), {0.5, 0.25, 3}}},
      {"wave", Extrusion{projection_wave_profile(), {0.2, 0.3, 2}}},
      {"rational arc", Extrusion{Curve(arc), {0, 0, -2}}},
      {"quintic", Extrusion{Curve(quintic), {0, 1, 4}}},
      {"cornered", Extrusion{Curve(cornered), {0, 0, 1}}},
  };
  const auto same = [](const std::optional<Vec2>& a, const Vec2& b) {
    return a && std::bit_cast<std::uint64_t>(a->x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a->y) == std::bit_cast<std::uint64_t>(b.y);
  };
  Rng rng(11);
  int moved = 0;  // answers the finer search changed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface surface = c.surface;
    const auto [t0, t1] = c.surface.profile.domain();
    ProfileMemo memo;
    std::vector<Vec3> points;
    for (int i = 0; i < 40; ++i) {
      const double t = rng.uniform(t0, t1), v = rng.uniform(-1, 2);
      const Vec3 on = surface.point(t, v);
      points.push_back(on);
      Vec3 off = rng.in_box(1);
      off = off / off.length();
      for (double d : {1e-2, 1e-4, 1e-6, 1e-8, 1e-9}) points.push_back(on + off * d);
      points.push_back(on + off * 40);
    }
    // Beside the hairpin's far branch, where the nearest sample lies on the other one.
    for (double x = -0.5; x <= 2.0; x += 0.125)
      for (double y : {-0.3, -0.6, -0.8, -0.95}) points.push_back({x, y, 0.5});
    for (const Vec3& p : points) {
      const Vec2 full = extrusion_search_in_full(c.surface, p, moved);
      const auto plain = surface.project_hint(p, std::nullopt);
      ASSERT_TRUE(same(plain, full)) << p.x << " " << p.y << " " << p.z;
      ASSERT_TRUE(same(surface.project_hint(p, std::nullopt, memo), full)) << p.x << " " << p.y << " " << p.z;
    }
  }
  EXPECT_GT(moved, 0);  // the finer search mattered somewhere
}

TEST(ProjectSearched, ExtrusionWithoutDirectionUsesTheGeneralSearch) {
  Surface flat = Extrusion{Line{{0, 0, 0}, {4, 0, 0}}, {0, 0, 0}};
  Vec2 uv = *flat.project({1, 0.5, 0});
  EXPECT_NEAR(uv.x, 0.25, 1e-6);
  EXPECT_TRUE(near(flat.point(uv.x, uv.y), {1, 0, 0}, 1e-6));
}

TEST(ProjectSearched, FlatPatchReturnsItsOwnParameters) {
  Surface patch = NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 2, 0}, {3, 0, 0}, {3, 2, 0}}, std::nullopt,
                                     {0, 0, 1, 1}, {0, 0, 1, 1});
  for (double u : {0.0, 0.13, 0.5, 0.99, 1.0})
    for (double v : {0.0, 0.31, 0.77, 1.0}) {
      Vec3 p = patch.point(u, v);
      Vec2 uv = *patch.project(p);
      double tol = stopping_tolerance(patch, p);
      EXPECT_NEAR(uv.x, u, tol);
      EXPECT_NEAR(uv.y, v, tol);
    }
}

TEST(ProjectSearched, HintsAreBroughtIntoTheDomain) {
  Surface cyl = nurbs_cylinder();  // closed in u over [0, 4]
  Vec3 p = cyl.point(1.2, 0.3);
  Vec2 wrapped = *cyl.project_hint(p, Vec2{1.2 + 3 * 4, 0.3});
  EXPECT_NEAR(wrapped.x, 1.2, 1e-9);
  EXPECT_NEAR(wrapped.y, 0.3, 1e-9);
  Vec2 beyond = *cyl.project_hint(p, Vec2{1.2, 7});  // open in v: clamped, then searched
  EXPECT_NEAR(beyond.x, 1.2, 1e-9);
  EXPECT_NEAR(beyond.y, 0.3, 1e-9);
  Vec2 infinite = *cyl.project_hint(p, Vec2{std::numeric_limits<double>::infinity(), 0.3});
  EXPECT_TRUE(near(cyl.point(infinite.x, infinite.y), p, 1e-6));
}

TEST(ProjectSearched, PolesTryTheNeighbouringLines) {
  Surface sphere = revolved_sphere(1);
  // Near the north pole and off the surface by more than the stopping tolerance.
  for (Vec3 p : {Vec3{0.01, 0.02, 1.2}, Vec3{-0.003, 0.001, -1.05}, Vec3{0, 0, 1.5}}) {
    SCOPED_TRACE(orvalinth::math::debug(p));
    Vec2 uv = *sphere.project(p);
    double got = (sphere.point(uv.x, uv.y) - p).length();
    EXPECT_NEAR(got, p.length() - 1, 1e-6);
  }
}

TEST(ProjectSearched, APoleReachedFromTheWrongSideIsLeftForTheNeighbouringLines) {
  // Points above a pole, on the side away from the meridian of the domain's first u. The grid's
  // nearest sample is the pole itself, taken at that first u, and Newton from there runs up the
  // wrong meridian into the pole and stays: along it the pole is the nearest point. Only the
  // candidates on the neighbouring parameter lines lead to the foot point beside the pole.
  const auto cases = pole_surfaces();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ur, vr] = c.surface.domain();
    const double lo_u = std::min(ur.first, ur.second);
    for (double pole_v : {vr.first, vr.second}) {
      const Vec3 pole = c.surface.point(lo_u, pole_v);
      if (std::hypot(pole.x, pole.y) > 1e-9) continue;  // this end of the profile is off the axis
      // The first meridian's horizontal direction, and the way out of the surface at the pole.
      const Vec3 beside = c.surface.point(lo_u, pole_v + (pole_v == vr.first ? 0.1 : -0.1));
      const Vec3 side = Vec3{beside.x, beside.y, 0} / std::hypot(beside.x, beside.y);
      const Vec3 out{0, 0, pole.z > 0 ? 1.0 : -1.0};
      const std::pair<double, double> placements[] = {{0.05, 0.005}, {0.05, 0.02}, {0.3, 0.02}, {0.3, 0.06}};
      for (const auto& [lift, off_axis] : placements) {
        {
          SCOPED_TRACE("pole v " + orvalinth::plain(pole_v) + ", lift " + orvalinth::plain(lift) + ", off the axis " +
                       orvalinth::plain(off_axis));
          const Vec3 p = pole + out * lift - side * off_axis;
          // The nearest point by a fine search over the cap around the pole.
          double best = std::numeric_limits<double>::infinity();
          for (int i = 0; i <= 360; ++i)
            for (int j = 0; j <= 400; ++j) {
              const double u = ur.first + (ur.second - ur.first) * i / 360.0;
              const double v = pole_v + (pole_v == vr.first ? 1 : -1) * 0.2 * (vr.second - vr.first) * j / 400.0;
              best = std::fmin(best, (c.surface.point(u, v) - p).length());
            }
          ASSERT_LT(best, (pole - p).length() - 1e-4);  // the pole itself is clearly farther
          const Vec2 got = *c.surface.project(p);
          EXPECT_LE((c.surface.point(got.x, got.y) - p).length(), best + 1e-6);
        }
      }
    }
  }
}

TEST(ProjectSearched, FarPointsGiveTheClosestReached) {
  Surface patch = wavy_patch();
  Vec3 p{2, 1.5, 1e6};
  Vec2 uv = *patch.project(p);
  auto [ur, vr] = patch.domain();
  EXPECT_GE(uv.x, ur.first);
  EXPECT_LE(uv.x, ur.second);
  EXPECT_GE(uv.y, vr.first);
  EXPECT_LE(uv.y, vr.second);
  Vec2 nan = *patch.project({std::nan(""), 0, 0});
  (void)nan;  // no failure, whatever it holds
}

// A thread that searches one NURBS surface again and again keeps its start grid: its answers must
// be those of a thread searching the surface once, which keeps none, bit for bit. Surfaces of
// every path the grid takes: NURBS searched span by span (rational, dense, of high degree, flat
// where samples tie or round outside their spans' control boxes), NURBS that the spans cannot
// bound (a negative weight), and the other searched kinds, with poles where whole rows of samples
// coincide.
struct KeptGridCase {
  const char* name;
  Surface surface;
  std::vector<Vec3> ties;  // points equally far from several samples
};

std::vector<KeptGridCase> kept_grid_cases() {
  // A flat bicubic patch at a height no sum of basis functions keeps exactly.
  std::vector<Vec3> flat_pts;
  std::vector<double> flat_w;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      flat_pts.push_back({i * 0.7, j * 0.3, 0.1});
      flat_w.push_back(1.0 + 0.1 * ((i * 3 + j) % 5));
    }
  const std::vector<double> flat_knots{0, 0, 0, 0, 0.2, 0.4, 0.6, 0.8, 1, 1, 1, 1};
  // A bilinear square whose samples fall on whole numbers: points above the middle of a cell are
  // equally far from its four corners, cells straddling the grid's blocks among them.
  std::vector<Vec3> ties;
  for (int i = 0; i < 16; i += 3)
    for (int j = 0; j < 16; j += 2) ties.push_back({i + 0.5, j + 0.5, 0.25 * (i % 4)});
  ties.push_back({8, 8, 3});  // above a sample: the nearest is unique
  NurbsSurface negative = wavy_patch();
  negative.weights[7] = -0.2;
  const NurbsSurface flat = NurbsSurface::make(3, 3, 8, 8, flat_pts, flat_w, flat_knots, flat_knots);
  // Points right above the flat patch's samples, whose heights are the patch's height rounded.
  std::vector<Vec3> above;
  for (int i = 0; i <= 16; ++i)
    for (int j = 0; j <= 16; ++j) above.push_back(flat.point(i / 16.0, j / 16.0) + Vec3{0, 0, 0.5 + 0.25 * (j % 3)});
  // A triangle: the edge u = 0 collapsed to one point, so the whole first row of samples ties for
  // points beyond it, and the block nearest such a point need not hold the first of them.
  const std::vector<Vec3> beyond_apex{{-1, 0.3, 0.2}, {-1, -0.3, 0.2}, {-0.5, 1.2, -0.3}, {-2, 0, 0}};
  return {
      {"wavy patch", wavy_patch(), {}},
      {"dense patch", relief_patch(40, 0.3, 1.1, 0.9), {}},
      {"thread flank", thread_flank(4), {}},
      {"flat patch", flat, above},
      {"triangle",
       NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 0, 0}, {16, -8, 0}, {16, 8, 0}}, std::nullopt, {0, 0, 1, 1},
                          {0, 0, 1, 1}),
       beyond_apex},
      {"bilinear square",
       NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 16, 0}, {16, 0, 0}, {16, 16, 0}}, std::nullopt, {0, 0, 1, 1},
                          {0, 0, 1, 1}),
       ties},
      {"negative weight", negative, {}},
      {"revolved sphere", revolved_sphere(2), {{0, 0, 2.5}, {0, 0, -2.2}, {0, 0, 0}}},
      {"revolution", Revolution{projection_wave_profile(), {0, -3, 0}, {1, 0, 0}, {0, 1}, {0, 1}, {0, 1.5 * pi}, false},
       {}},
      {"sum", Sum{projection_wave_profile(), Parabola{0.7, {-1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}, {1, 2, 3}},
       {}},
  };
}

using KeptGridQuery = std::pair<Vec3, std::optional<Vec2>>;

// Points on, near, off and far from the surface, with and without hints.
std::vector<KeptGridQuery> kept_grid_points(const KeptGridCase& c) {
  const auto [ur, vr] = c.surface.domain();
  std::vector<KeptGridQuery> out;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      const double u = ur.first + (ur.second - ur.first) * (i + 0.37) / 7, v = vr.first + (vr.second - vr.first) * (j + 0.61) / 7;
      const Vec2 hint{u + 0.03 * (ur.second - ur.first), v - 0.02 * (vr.second - vr.first)};
      const double lift = std::array{0.0, 1e-3, -0.2, 0.5, 40.0}[(i + j) % 5];
      const Vec3 p = c.surface.point(u, v) + c.surface.normal(u, v) * lift;
      out.push_back({p, std::nullopt});
      out.push_back({p, hint});
    }
  for (const Vec3& p : c.ties) {
    out.push_back({p, std::nullopt});
    out.push_back({p, Vec2{ur.second, vr.first}});
  }
  return out;
}

// The hinted and the local projection of one query.
using KeptGridAnswer = std::pair<std::optional<Vec2>, std::optional<Vec2>>;
KeptGridAnswer kept_grid_answer(const Surface& s, const KeptGridQuery& q) {
  return {s.project_hint(q.first, q.second), s.project_near(q.first, q.second.value_or(Vec2{0.5, 0.5}))};
}

// The answers of a thread that searches the surface once per query: each in a thread of its own.
std::vector<KeptGridAnswer> kept_grid_answers_alone(const Surface& s, const std::vector<KeptGridQuery>& queries) {
  std::vector<KeptGridAnswer> out(queries.size());
  for (std::size_t k = 0; k < queries.size(); ++k) std::thread([&] { out[k] = kept_grid_answer(s, queries[k]); }).join();
  return out;
}

bool kept_grid_same_bits(const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
  return a.has_value() == b.has_value() &&
         (!a || (std::bit_cast<std::uint64_t>(a->x) == std::bit_cast<std::uint64_t>(b->x) &&
                 std::bit_cast<std::uint64_t>(a->y) == std::bit_cast<std::uint64_t>(b->y)));
}
bool kept_grid_same_bits(const KeptGridAnswer& a, const KeptGridAnswer& b) {
  return kept_grid_same_bits(a.first, b.first) && kept_grid_same_bits(a.second, b.second);
}

TEST(ProjectSearched, ASurfaceSearchedAgainAnswersAsSearchedOnce) {
  const auto cases = kept_grid_cases();
  std::vector<std::vector<KeptGridQuery>> queries;
  std::vector<std::vector<KeptGridAnswer>> alone;
  for (const auto& c : cases) {
    queries.push_back(kept_grid_points(c));
    alone.push_back(kept_grid_answers_alone(c.surface, queries.back()));
  }
  // One surface after another: the first searches pay for the grid, the later ones read it.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].name);
    for (int round = 0; round < 3; ++round)
      for (std::size_t k = 0; k < queries[n].size(); ++k)
        ASSERT_TRUE(kept_grid_same_bits(kept_grid_answer(cases[n].surface, queries[n][k]), alone[n][k]))
            << "round " << round << ", query " << k;
  }
  // Surfaces taking turns, more of them than a thread keeps.
  for (std::size_t k = 0; k < 40; ++k)
    for (std::size_t n = 0; n < cases.size(); ++n) {
      SCOPED_TRACE(cases[n].name);
      const std::size_t at = k % queries[n].size();
      ASSERT_TRUE(kept_grid_same_bits(kept_grid_answer(cases[n].surface, queries[n][at]), alone[n][at])) << at;
    }
}

TEST(ProjectSearched, ASurfaceChangedInPlaceIsSearchedAsItIsNow) {
  // The grid kept for a surface must not serve it once its points have moved, though it lives at
  // the same address with lists of the same sizes.
  const auto cases = kept_grid_cases();
  const std::vector<KeptGridQuery> queries = kept_grid_points(cases[0]);
  Surface s = cases[0].surface;
  for (const auto& q : queries) (void)kept_grid_answer(s, q);
  for (Vec3& q : std::get<NurbsSurface>(s).points) q.z = -0.5 * q.z + 0.1 * q.x;
  const auto alone = kept_grid_answers_alone(s, queries);
  for (std::size_t k = 0; k < queries.size(); ++k)
    EXPECT_TRUE(kept_grid_same_bits(kept_grid_answer(s, queries[k]), alone[k])) << k;
}

TEST(ProjectSearched, ThreadsSearchingOneSurfaceAnswerAsAlone) {
  const auto cases = kept_grid_cases();
  const Surface& shared = cases[1].surface;
  const auto queries = kept_grid_points(cases[1]);
  const auto alone = kept_grid_answers_alone(shared, queries);
  std::array<int, 4> wrong{};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < queries.size(); ++k) {
          const std::size_t at = (k + t * 7) % queries.size();
          wrong[t] += !kept_grid_same_bits(kept_grid_answer(shared, queries[at]), alone[at]);
        }
    });
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace

namespace {

// Degenerate and hostile values: every operation answers without failing, hanging or reading
// outside its lists.
TEST(GeometryRobustness, DegenerateValuesNeverFail) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  Frame bad{{nan, 0, 0}, {inf, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const Curve curves[] = {
      Line{{nan, 0, 0}, {inf, 1, 1}},
      Circle{inf, {0, 1e3}, unit_frame},
      Circle{1, {nan, 1}, bad},
      Ellipse{0, -1, {-inf, inf}, unit_frame},
      Parabola{0, {0, 1}, unit_frame},
      Hyperbola{nan, 0, {0, 800}, unit_frame},
      NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, std::nullopt, {0, 0, nan, 1, 1, 1}),
      NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, std::vector<double>{1}, {0, 0, 0, 1, 1, 1}),
      NurbsCurve::make(1, {}, std::nullopt, {}),
      Sampled{{{0, 0, 0}, {nan, 1, 0}}, {1, 0, nan, 5}},
      Trimmed{false, Trimmed{false, Unsupported{"complex curve"}}},
  };
  for (const Curve& c : curves) {
    SCOPED_TRACE(curve_kind_names[c.index()]);
    auto [d0, d1] = c.domain();
    (void)c.point(d0);
    (void)c.between(d0, d1);
    (void)c.param_of({1, 2, 3});
    (void)c.displacement(d0, d1);
    (void)c.as_nurbs();
    (void)c.as_bspline();
    (void)c.interior_params();
    (void)c.beziers_whole();
    (void)c.to_beziers(0);
    for (bool sense : {true, false}) {
      (void)c.beziers_between({0, 0, 0}, {1, 0, 0}, sense);
      (void)c.sample_between({0, 0, 0}, {nan, 0, 0}, sense);
    }
  }
  const Surface surfaces[] = {
      Plane{bad},
      Cylinder{bad, nan},
      Cone{unit_frame, 1, pi / 2},
      Sphere{unit_frame, 0},
      Torus{unit_frame, nan, inf},
      NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1, 1}, {0, 0, 1, 1}),
      NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, std::nullopt, {nan, nan, nan, nan},
                         {0, 0, 1, 1}),
      Revolution{Unsupported{"x"}, {}, {0, 0, 0}, {nan, nan}, {inf, -inf}, {0, 0}, true},
      Extrusion{Sampled{}, {0, 0, 1}},
      Extrusion{Circle{1, {nan, nan}, unit_frame}, {0, 0, 0}},
      Sum{Curve(curves[1]), Curve(curves[9]), {nan, 0, 0}},
  };
  for (const Surface& s : surfaces) {
    SCOPED_TRACE(surface_kind_names[s.index()]);
    auto [ur, vr] = s.domain();
    (void)s.point(ur.first, vr.second);
    (void)s.normal(ur.first, vr.second);
    (void)s.closed();
    (void)s.bend_lines();
    (void)s.sum_as_nurbs();
    (void)s.extrusion_as_nurbs_over(0, 1);
    for (Vec3 p : {Vec3{0.3, 0.2, 0.1}, Vec3{nan, 0, 0}, Vec3{inf, 0, 0}}) {
      EXPECT_TRUE(s.project(p));
      EXPECT_TRUE(s.project_hint(p, Vec2{inf, nan}));
      EXPECT_TRUE(s.project_hint(p, Vec2{1e300, -1e300}));
    }
  }
}

}  // namespace
