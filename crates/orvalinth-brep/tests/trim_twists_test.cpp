#include "orvalinth_brep/trim_twists.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "brep_fixtures.hpp"
#include "orvalinth_brep/trim_subdivide.hpp"
#include "orvalinth_brep/trims.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::solid::MidpointFn;
using orvalinth_brep::solid::PointFn;
using orvalinth_brep::solid::Sample;
using orvalinth_brep::solid::subdivide;
using orvalinth_brep::solid::subdivide_on_edge;
using orvalinth_brep::solid::subdivide_trim;
using orvalinth_brep::trimmed_brep::EdgePointFn;
using orvalinth_brep::trimmed_brep::FaceReading;
using orvalinth_brep::trimmed_brep::FaceReadings;
using orvalinth_brep::trimmed_brep::folds;
using orvalinth_brep::trimmed_brep::halve_on_edge;
using orvalinth_brep::trimmed_brep::halve_twists;
using orvalinth_brep::trimmed_brep::halve_uv_twists;
using orvalinth_brep::trimmed_brep::HalveOnEdge;
using orvalinth_brep::trimmed_brep::normal_if_defined;
using orvalinth_brep::trimmed_brep::ReadingsFn;
using orvalinth_brep::trimmed_brep::Station;
using orvalinth_brep::trimmed_brep::stretch_excess;
using orvalinth_brep::trimmed_brep::stretch_excess_judged;
using orvalinth_brep::trimmed_brep::turn_about;
using orvalinth_brep::trimmed_brep::TurnsFn;
using orvalinth_brep::trimmed_brep::twist_angles;
using orvalinth_brep::trimmed_brep::twist_excess;
using orvalinth_brep::trimmed_brep::TwistContext;

using orvalinth_test::nan;

TEST(TurnAbout, AngleOfTheNormalsAboutTheChord) {
  const double s = std::sqrt(0.5);
  const struct {
    const char* what;
    Vec3 b, na, nb;
    double x, angle;
  } cases[] = {
      {"quarter turn", {10, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, pi / 2},
      {"chord exactly x long", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, 0},
      {"a normal along the chord", {10, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0},
      {"the chord part is removed first", {10, 0, 0}, {s, 0, s}, {0, 0, 1}, 1, 0},
      {"opposite normals", {10, 0, 0}, {0, 0, 1}, {0, 0, -1}, 1, pi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(turn_about({0, 0, 0}, c.b, c.na, c.nb, c.x), c.angle, 1e-12);
  }
}

TEST(TwistExcess, FifteenDegreesPerUnit) {
  geo::Surface plane(geo::Plane{});
  const double t = pi / 6;  // 30 degrees
  EXPECT_EQ(twist_excess(plane, Vec2{0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}, 0.01), 0);
  EXPECT_NEAR(twist_excess(plane, std::nullopt, {0, 0, 0}, {10, 0, 0}, {0, 0, 1}, {0, std::sin(t), std::cos(t)}, 1),
              2, 1e-12);
  // A helical chord on a cylinder: the normals turn about it. With a hint the bend across the
  // chord can only raise the excess. A chord along a circle only bends: no turn about it.
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  Vec3 a = cyl.point(0, 0), b = cyl.point(0.3, 0.3);
  double plain = twist_excess(cyl, std::nullopt, a, b, cyl.normal(0, 0), cyl.normal(0.3, 0.3), 1e-3);
  double bent = twist_excess(cyl, Vec2{0, 0}, a, b, cyl.normal(0, 0), cyl.normal(0.3, 0.3), 1e-3);
  EXPECT_NEAR(twist_excess(cyl, Vec2{0, 0}, a, cyl.point(0.3, 0), cyl.normal(0, 0), cyl.normal(0.3, 0), 1e-3), 0,
              1e-9);
  EXPECT_GT(plain, 0);
  EXPECT_GE(bent, plain);
}

TEST(StretchExcess, StopsAtABulgingMidpoint) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  // From u = -3 to u = 3 the parameter middle lies on the far side of the circle from the chord.
  Vec2 ua{-3, 0}, ub{3, 0};
  Vec3 a = cyl.point(ua.x, ua.y), b = cyl.point(ub.x, ub.y);
  Vec3 na = *normal_if_defined(cyl, ua.x, ua.y), nb = *normal_if_defined(cyl, ub.x, ub.y);
  EXPECT_EQ(stretch_excess(cyl, a, na, b, nb, ua, ub, 1e-3, 1e-3), twist_excess(cyl, ua, a, b, na, nb, 1e-3));
  // A short arc is refined: halving the chord finds the turn spread over it, which the whole
  // chord's excess already bounds from above.
  ua = {0, 0};
  ub = {0.5, 0};
  a = cyl.point(ua.x, ua.y);
  b = cyl.point(ub.x, ub.y);
  na = *normal_if_defined(cyl, ua.x, ua.y);
  nb = *normal_if_defined(cyl, ub.x, ub.y);
  double whole = twist_excess(cyl, ua, a, b, na, nb, 1e-3);
  EXPECT_GE(stretch_excess(cyl, a, na, b, nb, ua, ub, 1e-3, 1e-3), whole);
}

// The halving measured chord by chord with twist_excess from scratch: stretch_excess keeps each
// station's tangents across the levels, and must answer exactly what this answers.
double stretch_excess_from_scratch(const geo::Surface& s, Vec3 a, Vec3 na, Vec3 b, Vec3 nb, Vec2 ua, Vec2 ub, double x,
                                   double gate) {
  struct St {
    Vec2 uv;
    Vec3 p, n;
  };
  std::vector<St> level{{ua, a, na}, {ub, b, nb}};
  double best = twist_excess(s, ua, a, b, na, nb, x), previous = best;
  for (;;) {
    std::vector<St> next;
    for (std::size_t i = 0; i + 1 < level.size(); ++i) {
      Vec2 m = (level[i].uv + level[i + 1].uv) * 0.5;
      Vec3 p = s.point(m.x, m.y);
      auto n = normal_if_defined(s, m.x, m.y);
      if (p.distance((level[i].p + level[i + 1].p) * 0.5) > level[i + 1].p.distance(level[i].p) / 2 + gate || !n)
        return best;
      next.push_back(level[i]);
      next.push_back({m, p, *n});
    }
    next.push_back(level.back());
    double sum = 0, worst = 0;
    for (std::size_t i = 0; i + 1 < next.size(); ++i) {
      double e = twist_excess(s, next[i].uv, next[i].p, next[i + 1].p, next[i].n, next[i + 1].n, x);
      sum += e;
      worst = std::fmax(worst, e);
    }
    best = std::fmax(best, worst);
    if ((previous * 1.1 >= sum && next.size() >= 5) || next.size() >= 17) return best;
    previous = sum;
    level = std::move(next);
  }
}

TEST(StretchExcess, KeptTangentsAnswerAsFreshOnes) {
  const geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  const geo::Surface torus(geo::Torus{geo::Frame{}, 3.0, 1.0});
  const geo::Surface tube = nurbs_tube(1.0, 2.0);
  const geo::Surface bump(bump_patch());
  const Vec3 off{2e-4, -1e-4, 3e-4};  // stored points a little off the surface
  const struct {
    const char* what;
    const geo::Surface* surface;
    Vec2 ua, ub;
    Vec3 shift;
    double x;
  } cases[] = {
      {"helix on a cylinder", &cyl, {0, 0}, {0.9, 0.7}, {}, 1e-3},
      {"helix, ends off the surface", &cyl, {0, 0}, {0.9, 0.7}, off, 1e-3},
      {"long helix, coarse tolerance", &cyl, {-1, 0}, {1.2, 2}, off, 2e-2},
      {"across a torus", &torus, {0.1, 0.2}, {0.8, 1.9}, off, 1e-3},
      {"along a torus's inner side", &torus, {0, 3.0}, {1.2, 3.3}, {}, 5e-4},
      {"helix on a NURBS tube", &tube, {0.1, 0.2}, {0.5, 1.6}, off, 1e-3},
      {"across a NURBS bump", &bump, {0.05, 0.1}, {0.9, 0.8}, off, 1e-3},
      {"round a torus's tube, fine", &torus, {0.0, 0.0}, {0.3, 2.5}, {}, 1e-4},
      {"bump corner to corner, fine", &bump, {0.0, 0.0}, {1.0, 1.0}, {}, 1e-4},
      {"long helix on the tube, fine", &tube, {0.0, 0.0}, {0.9, 3.0}, {}, 1e-4},
      {"torus, turning back on itself", &torus, {0.0, -1.5}, {0.2, 1.5}, {}, 1e-4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const geo::Surface& s = *c.surface;
    const Vec3 a = s.point(c.ua.x, c.ua.y) + c.shift, b = s.point(c.ub.x, c.ub.y) - c.shift;
    const Vec3 na = *normal_if_defined(s, c.ua.x, c.ua.y), nb = *normal_if_defined(s, c.ub.x, c.ub.y);
    const double kept = stretch_excess(s, a, na, b, nb, c.ua, c.ub, c.x, 0.5);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(kept, stretch_excess_from_scratch(s, a, na, b, nb, c.ua, c.ub, c.x, 0.5));
    // Handed the surface point at the start, it answers the same, bit for bit.
    EXPECT_EQ(kept, stretch_excess(s, a, na, b, nb, c.ua, c.ub, c.x, 0.5, s.point(c.ua.x, c.ua.y)));
  }
}

// A bicubic patch over [0, 1]^2 spanning [0, 4] x [0, 4] whose heights wave twice each way, with
// a narrow ridge across it near u = 0.4: chords over it meet bends their first halvings miss.
orvalinth::nurbs::surface::NurbsSurface wavy_patch() {
  constexpr int n = 12;
  std::vector<Vec3> net;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double u = static_cast<double>(i) / (n - 1), v = static_cast<double>(j) / (n - 1);
      const double ridge = i == 4 ? 0.6 : 0.0;
      net.push_back({4 * u, 4 * v, 0.3 * std::sin(4 * pi * u) * std::cos(4 * pi * v) + ridge});
    }
  std::vector<double> k{0, 0, 0, 0};
  for (int i = 1; i <= n - 4; ++i) k.push_back(static_cast<double>(i) / (n - 3));
  k.insert(k.end(), {1, 1, 1, 1});
  return orvalinth::nurbs::surface::NurbsSurface::make(3, 3, n, n, net, std::nullopt, k, k);
}

// The judged excess against the full one: the same side of 1 on every chord, an upper bound at or
// below 1 and a lower bound above it. The tolerances run from far below to far above the chords'
// turns, so the excesses cross 1, and the bounds both settle chords alone and leave the halving's
// stops open to the measured bend.
TEST(StretchExcess, JudgedOnTheSameSideOfOneAsMeasured) {
  const geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  const geo::Surface torus(geo::Torus{geo::Frame{}, 3.0, 1.0});
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 2.0});
  const geo::Surface tube = nurbs_tube(1.0, 2.0);
  const geo::Surface bump(bump_patch());
  const geo::Surface wavy(wavy_patch());
  const Vec3 off{2e-4, -1e-4, 3e-4};
  const struct {
    const char* what;
    const geo::Surface* surface;
    Vec2 ua, ub;
    Vec3 shift;
    double only_x = 0;  // the one tolerance to try, else a sweep of them
  } chords[] = {
      // Bounds that leave the first stop open, where the halving goes on to a piece above 1.
      {"wavy patch, long diagonal, goes on past 1", &wavy, {0.12460517280842298, 0.039154650186923018},
       {0.9688563363088426, 0.85308613717860682}, {}, 0.022404326018996126},
      {"wavy patch, diagonal, goes on past 1", &wavy, {0.33801785305561916, 0.33626306553749907},
       {0.92446784161135276, 0.97546349279011213}, {}, 0.010627065733411217},
      // Bounds that leave the first stop open, told only by the measured bends (above and below 1).
      {"torus, across the tube, stops below 1", &torus, {0.46335545891508356, 2.5505149919890133},
       {0.46088349736781875, 0.34213778896772717}, {}, 1.6865266560644768e-05},
      {"bump, short diagonal, stops below 1", &bump, {0.15191882200350956, 0.60399786373693443},
       {0.71496147096971085, 0.25731288624399173}, {}, 0.0011244356725787284},
      {"torus, long way round, above 1", &torus, {0.1151750972762646, 0.29077592126344703},
       {2.5982146944380866, 0.74726482032501718}, {}, 4.0293393444712616e-05},
      {"bump, short diagonal, just above 1", &bump, {0.32483405813687344, 0.49509422446021212},
       {0.58556496528572521, 0.093064774547951479}, {}, 0.00069836636455421761},
      {"wavy patch, along u", &wavy, {0.02, 0.3}, {0.98, 0.3}, {}},
      {"wavy patch, over the ridge", &wavy, {0.1, 0.1}, {0.7, 0.9}, {}},
      {"wavy patch, short over the ridge", &wavy, {0.3, 0.5}, {0.5, 0.55}, off},
      {"wavy patch, along v", &wavy, {0.6, 0.0}, {0.62, 1.0}, {}},
      {"wavy patch, corner to corner", &wavy, {0.0, 0.0}, {1.0, 1.0}, {}},
      {"helix on a cylinder", &cyl, {0, 0}, {0.9, 0.7}, {}},
      {"short arc on a cylinder", &cyl, {0, 0}, {0.2, 0.01}, off},
      {"along a cylinder's line", &cyl, {0.3, 0}, {0.3, 2}, {}},
      {"across a torus", &torus, {0.1, 0.2}, {0.8, 1.9}, off},
      {"torus, turning back on itself", &torus, {0.0, -1.5}, {0.2, 1.5}, {}},
      {"meridian of a sphere", &sphere, {0.2, -1.0}, {0.2, 1.0}, {}},
      {"helix on a NURBS tube", &tube, {0.1, 0.2}, {0.5, 1.6}, off},
      {"across a NURBS bump", &bump, {0.05, 0.1}, {0.9, 0.8}, off},
      {"bump corner to corner", &bump, {0.0, 0.0}, {1.0, 1.0}, {}},
  };
  std::size_t bounded = 0, measured = 0, above = 0, below = 0;
  for (const auto& c : chords) {
    const geo::Surface& s = *c.surface;
    const Vec3 a = s.point(c.ua.x, c.ua.y) + c.shift, b = s.point(c.ub.x, c.ub.y) - c.shift;
    const Vec3 na = *normal_if_defined(s, c.ua.x, c.ua.y), nb = *normal_if_defined(s, c.ub.x, c.ub.y);
    for (double x = c.only_x > 0 ? c.only_x : 1e-6; x < 0.5; x = c.only_x > 0 ? 1.0 : x * 1.5) {
      SCOPED_TRACE(std::string(c.what) + ", x " + std::to_string(x));
      const double full = stretch_excess(s, a, na, b, nb, c.ua, c.ub, x, 0.5);
      const double judged = stretch_excess_judged(s, a, na, b, nb, c.ua, c.ub, x, 0.5);
      ASSERT_EQ(judged > 1, full > 1) << "full " << full << ", judged " << judged;
      if (judged > 1) {
        EXPECT_LE(judged, full);
        ++above;
      } else {
        EXPECT_GE(judged, full);
        ++below;
      }
      if (judged == full)
        ++measured;
      else
        ++bounded;
      // Handed the surface point at the start, it answers the same, bit for bit.
      const double given = stretch_excess_judged(s, a, na, b, nb, c.ua, c.ub, x, 0.5, s.point(c.ua.x, c.ua.y));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(judged), std::bit_cast<std::uint64_t>(given));
    }
  }
  // The table reaches both sides of 1, and chords the bounds settle as well as measured ones.
  EXPECT_GT(above, 0u);
  EXPECT_GT(below, 0u);
  EXPECT_GT(bounded, 0u);
  EXPECT_GT(measured, 0u);
}

TEST(TwistAngles, PerSegmentOverCurvedFaces) {
  geo::Surface plane(geo::Plane{});
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  std::vector<Vec3> points{cyl.point(0, 0), cyl.point(0.8, 0.8), cyl.point(0.85, 0.85)};
  const geo::Surface* planes[] = {&plane};
  const geo::Surface* curved[] = {&plane, &cyl};
  std::optional<Vec2> hints[] = {std::nullopt, Vec2{0, 0}};
  EXPECT_TRUE(twist_angles(std::span(points).first(1), TwistContext{curved, hints, 1e-3, 0}).empty());
  EXPECT_EQ(twist_angles(points, TwistContext{planes, {}, 1e-3, 0}), (std::vector<double>{0, 0}));
  auto e = twist_angles(points, TwistContext{curved, hints, 1e-3, 0});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_GT(e[0], 1);  // 0.8 rad of turn across one chord
  EXPECT_LT(e[1], e[0]);
}

TEST(Folds, ShortChordsFoldWithoutEvaluating) {
  int calls = 0;
  EdgePointFn point = [&](double) {
    ++calls;
    return Vec3{};
  };
  TurnsFn turns = [&](std::span<const Vec3> q) {
    ++calls;
    return std::vector<double>(q.size() - 1, 1.0);
  };
  EXPECT_TRUE(folds(point, {0, 0, 0}, {0.5, 0, 0}, turns, 0, 1, 1.0, 0.5));
  EXPECT_EQ(calls, 0);
  // A turn that stays in one half under every halving is a crease.
  EdgePointFn line = [](double t) { return Vec3{t, 0, 0}; };
  TurnsFn crease = [](std::span<const Vec3> q) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < q.size(); ++i) out.push_back(q[i].x <= 0.3 && 0.3 <= q[i + 1].x ? 1.0 : 0.0);
    return out;
  };
  EXPECT_TRUE(folds(line, {0, 0, 0}, {1, 0, 0}, crease, 0, 1, 1.0, 0.01));
  // A turn spread evenly over the chord is not.
  TurnsFn spread = [](std::span<const Vec3> q) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < q.size(); ++i) out.push_back(q[i + 1].x - q[i].x);
    return out;
  };
  EXPECT_FALSE(folds(line, {0, 0, 0}, {1, 0, 0}, spread, 0, 1, 1.0, 0.01));
}

// The twist context and turns of a helical edge on a cylinder face (a quarter turn, rising as
// fast as it turns): the normals turn about its chords.
struct QuarterEdge {
  geo::Surface cyl{geo::Cylinder{geo::Frame{}, 1.0}};
  std::vector<const geo::Surface*> surfaces{&cyl};
  std::vector<std::optional<Vec2>> hints{Vec2{0, 0}};
  double x = 1e-3;
  TwistContext context{surfaces, hints, x, 0};
  EdgePointFn point = [this](double t) { return cyl.point(t, t); };
  TurnsFn turns = [this](std::span<const Vec3> q) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < q.size(); ++i) {
      auto ua = cyl.project(q[i]), ub = cyl.project(q[i + 1]);
      out.push_back(turn_about(q[i], q[i + 1], cyl.normal(ua->x, ua->y), cyl.normal(ub->x, ub->y), x));
    }
    return out;
  };
};

TEST(HalveTwists, InsertsEdgePointsUntilNoPieceTwists) {
  QuarterEdge e;
  std::vector<Vec3> out;
  halve_twists(e.point, e.point(0), e.point(pi / 2), e.context, e.turns, 0, 0, pi / 2, 4 * e.x, out);
  ASSERT_GT(out.size(), 2u);
  std::vector<Vec3> all{e.point(0)};
  all.insert(all.end(), out.begin(), out.end());
  all.push_back(e.point(pi / 2));
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_LT(std::atan2(all[i].y, all[i].x), std::atan2(all[i + 1].y, all[i + 1].x));  // in order
    std::vector<Vec3> piece{all[i], all[i + 1]};
    EXPECT_LE(twist_angles(piece, e.context)[0], 1.0);
  }
  std::vector<Vec3> none;
  halve_twists(e.point, e.point(0), e.point(pi / 2), e.context, e.turns, 16, 0, pi / 2, 4 * e.x, none);
  EXPECT_TRUE(none.empty());
}

TEST(HalveUvTwists, MidpointOnlyWhenNeitherHalfTwists) {
  geo::Surface plane(geo::Plane{});
  const geo::Surface* surfaces[] = {&plane};
  ReadingsFn flat = [](const Vec2& uv, const Vec3&) { return FaceReadings{FaceReading{uv, {0, 0, 1}}}; };
  Station a{{{0, 0}, {0, 0, 0}}, flat({0, 0}, {})}, b{{{1, 0}, {1, 0, 0}}, flat({1, 0}, {})};
  std::vector<Sample> out;
  halve_uv_twists(a, b, 0.004, flat, surfaces, 1e-3, plane, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].uv, (Vec2{0.5, 0}));
  out.clear();
  halve_uv_twists(a, b, 0.004, flat, surfaces, 1e-3, plane, 16, out);
  EXPECT_TRUE(out.empty());
}

// ---- Span subdivision -------------------------------------------------------------------------

TEST(Subdivide, HalvesUntilTheSurfaceFollowsTheChord) {
  geo::Surface plane(geo::Plane{});
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  PointFn on_plane = [&](const Vec2& q) { return plane.point(q.x, q.y); };
  PointFn on_cylinder = [&](const Vec2& q) { return cyl.point(q.x, q.y); };
  auto sample = [](const PointFn& f, Vec2 q) { return Sample{q, f(q)}; };
  const struct {
    const char* what;
    const PointFn* point;
    unsigned depth;
    double tolerance;
    std::size_t pieces;
  } cases[] = {
      {"depth 0", &on_cylinder, 0, 1e-12, 1},
      {"a plane", &on_plane, 8, 1e-12, 1},
      {"never close enough", &on_cylinder, 8, 1e-300, 256},
      {"within tolerance", &on_cylinder, 8, 0.2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sample> out;
    Sample a = sample(*c.point, {0, 0}), b = sample(*c.point, {1.5, 0});
    subdivide_trim(*c.point, a, b, c.depth, out, c.tolerance);
    ASSERT_EQ(out.size(), c.pieces);
    EXPECT_EQ(out.front(), a);
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].uv.x, out[i - 1].uv.x);
  }
}

TEST(Subdivide, StoresParametersUnwrappedAndNeverSplitsOnNaN) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  // The point function wraps for evaluation; the samples keep the plain averages.
  PointFn wrapped = [&](const Vec2& q) { return cyl.point(std::remainder(q.x, 2 * pi), q.y); };
  std::vector<Sample> out;
  Sample a{{6, 0}, wrapped({6, 0})}, b{{7, 0}, wrapped({7, 0})};
  subdivide_trim(wrapped, a, b, 1, out, 1e-9);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].uv, (Vec2{6.5, 0}));
  PointFn broken = [](const Vec2&) { return Vec3{nan, 0, 0}; };
  out.clear();
  subdivide_trim(broken, a, b, 8, out, 1e-9);
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  MidpointFn none = [](const Sample&, const Sample&) { return std::optional<Sample>{}; };
  subdivide_on_edge(broken, none, a, b, 8, out, 1e-9);
  EXPECT_EQ(out.size(), 1u);
}

TEST(HalveOnEdge, FinderPlacesMidpointsOnTheExactEdge) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Curve circle(geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}});
  HalveOnEdge config;
  config.curve = &circle;
  config.gate = 1e-6;
  config.period_u = 2 * pi;
  config.projecting = &cyl;
  config.evaluating = &cyl;
  config.fallback = true;
  config.snap_u = true;
  auto finder = halve_on_edge(config);
  Sample a{{0, 0}, cyl.point(0, 0)}, b{{1, 0}, cyl.point(1, 0)};
  auto m = finder(a, b);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->uv.x, 0.5, 1e-12);
  EXPECT_NEAR(m->point.distance(circle.point(0.5)), 0, 1e-12);
  // On the branch of the parameter middle, even past the seam.
  Sample c{{2 * pi + 0.2, 0}, cyl.point(0.2, 0)}, d{{2 * pi + 1.2, 0}, cyl.point(1.2, 0)};
  auto n = finder(c, d);
  ASSERT_TRUE(n);
  EXPECT_NEAR(n->uv.x, 2 * pi + 0.7, 1e-12);

  // No curve and no fallback: never answers, and subdivide then halves at the parameter middle.
  config.curve = nullptr;
  config.fallback = false;
  auto silent = halve_on_edge(config);
  EXPECT_FALSE(silent(a, b));
  PointFn point = [&](const Vec2& q) { return cyl.point(q.x, q.y); };
  std::vector<Sample> with, without;
  subdivide(point, silent, a, b, 8, with, 1e-4);
  subdivide_trim(point, a, b, 8, without, 1e-4);
  EXPECT_EQ(with, without);
}

TEST(HalveOnEdge, RefusesCandidatesFarFromTheParameterMiddle) {
  // Samples whose parameter points disagree with their space points: the projection of the edge
  // point lands as far from the parameter middle as the span is long.
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Curve circle(geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}});
  HalveOnEdge config;
  config.curve = &circle;
  config.gate = 1e-6;
  config.projecting = &cyl;
  config.evaluating = &cyl;
  config.fallback = true;
  auto finder = halve_on_edge(config);
  Sample a{{3, 0}, cyl.point(0, 0)}, b{{3.1, 0}, cyl.point(1, 0)};
  EXPECT_FALSE(finder(a, b));
}

TEST(SubdivideOnEdge, KeepsASpanWhoseMiddleLiesOnTheTwoHalves) {
  geo::Surface plane(geo::Plane{});
  PointFn point = [&](const Vec2& q) { return plane.point(q.x, q.y); };
  // The finder answers a point off the chord; the parameter middle's point lies on the segment
  // from a to it: not split, although it lies far from the chord.
  MidpointFn finder = [](const Sample&, const Sample&) { return Sample{{0.5, 0.5}, {0.5, 0.5, 0}}; };
  Sample a{{0, 0}, {0, 0, 0}}, b{{1, 1}, {1, 0, 0}};
  std::vector<Sample> out;
  subdivide_on_edge(point, finder, a, b, 8, out, 1e-9);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
