#include "orvalinth_brep/fill_face.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/stations.hpp"

#include "brep_fixtures.hpp"
#include "fill_fixtures.hpp"

namespace {

namespace geo = orvalinth::nurbs::geometry;
using namespace orvalinth_brep::delaunay;
using orvalinth_brep::trimmed::SurfacePatch;
using std::numbers::pi;

using Rings = std::vector<std::vector<std::uint32_t>>;

// A whole piece: the rectangle's boundary sampled at the stations as the outer ring, every
// inner grid point an interior station.
struct Piece {
  std::vector<Vec2> params;
  std::vector<Vec3> space;
  Rings rings;
};

Piece grid_piece(const Patch& patch, const std::vector<double>& us, const std::vector<double>& vs) {
  Piece p;
  std::vector<std::uint32_t> ring;
  const auto add = [&](double u, double v) {
    p.params.push_back({u, v});
    p.space.push_back(patch.point(u, v));
    return static_cast<std::uint32_t>(p.params.size() - 1);
  };
  const std::size_t nu = us.size(), nv = vs.size();
  for (std::size_t i = 0; i < nu; ++i) ring.push_back(add(us[i], vs[0]));
  for (std::size_t j = 1; j < nv; ++j) ring.push_back(add(us[nu - 1], vs[j]));
  for (std::size_t i = nu - 1; i-- > 0;) ring.push_back(add(us[i], vs[nv - 1]));
  for (std::size_t j = nv - 1; j-- > 1;) ring.push_back(add(us[0], vs[j]));
  for (std::size_t i = 1; i + 1 < nu; ++i)
    for (std::size_t j = 1; j + 1 < nv; ++j) add(us[i], vs[j]);
  p.rings = {ring};
  return p;
}

using Flat = fill_fixtures::FlatPatch;

TEST(FillConditioning, Cases) {
  const Flat flat;
  const auto c = conditioning(flat, {0, 1, 2}, {0, 1}, {0, 0, 2, 1});
  EXPECT_EQ(c.scale_u, 0.5);
  EXPECT_EQ(c.scale_v, 0.5);
  EXPECT_EQ(c.length_u, 2);
  EXPECT_EQ(c.length_v, 1);

  const auto few = conditioning(flat, {0.5}, {}, {0, 0, 4, 2});
  EXPECT_TRUE(std::signbit(few.length_u) && few.length_u == 0);
  EXPECT_EQ(few.scale_u, 0.25);
  EXPECT_EQ(few.scale_v, 0.5);

  const auto thin = conditioning(flat, {}, {}, {1, 0, 1, 1});
  EXPECT_EQ(thin.scale_u, 1e12);
}

TEST(FillConditioning, TurningRowStretchesTheCoarseAxis) {
  // The u row turns 90 degrees over 10 intervals (one row within 15 degrees); v is straight and
  // its spacing is three times that of u: scale_u grows by hv / (2 hu) = 1.5 before normalising.
  struct Bent final : Patch {
    Vec3 point(double u, double v) const override { return {std::cos(u), std::sin(u), v}; }
    Vec3 normal(double u, double) const override { return {std::cos(u), std::sin(u), 0}; }
    std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double, double) const override { return {}; }
    bool is_flat() const override { return false; }
    std::pair<bool, bool> closed() const override { return {false, false}; }
    orvalinth_brep::trimmed::ParamDomain param_domain() const override { return {{0, 1}, {0, 1}}; }
    bool grid_meshable() const override { return false; }
    std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return {}; }
  } bent;
  std::vector<double> us;
  for (int i = 0; i <= 10; ++i) us.push_back(pi / 2 * i / 10);
  const double arc = pi / 2;
  // Four v intervals, each three u intervals long.
  std::vector<double> vs;
  for (int j = 0; j <= 4; ++j) vs.push_back(3 * arc / 10 * j);
  const Rect rect{0, 0, pi / 2, vs.back()};
  const auto c = conditioning(bent, us, vs, rect);
  EXPECT_NEAR(c.scale_u / c.scale_v, 1.5, 1e-12);
}

// The conditioning walks the middle row and column of the stations: their lengths are the sums
// of the chords between the surface points there, bit for bit, on NURBS and quadric surfaces,
// over even and uneven stations, a single station and none.
TEST(FillConditioning, ReadsTheMiddleRowAndColumnOfTheSurface) {
  const geo::Surface bump(brep_fixtures::bump_patch());
  const geo::Surface torus(geo::Torus{geo::Frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 4, 1.5});
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 2.0});
  struct Case {
    std::vector<double> us, vs;
    Rect rect;
  };
  const std::vector<Case> cases{
      {{0, 0.25, 0.5, 0.75, 1}, {0, 0.5, 1}, {0, 0, 1, 1}},
      {{0.1, 0.13, 0.30000000000000004, 0.7, 0.9}, {0.2, 0.21, 0.6, 0.61, 0.95}, {0.1, 0.2, 0.9, 0.95}},
      {{0.4}, {0.1, 0.3, 0.7}, {0.3, 0.1, 0.5, 0.7}},
      {{}, {}, {0, 0, 1, 1}},
  };
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const geo::Surface* surface : {&bump, &torus, &sphere}) {
    const SurfacePatch patch(*surface);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(k);
      const Case& c = cases[k];
      const double v_mid = (c.rect.v_lo + c.rect.v_hi) * 0.5, u_mid = (c.rect.u_lo + c.rect.u_hi) * 0.5;
      double length_u = -0.0, length_v = -0.0;
      for (std::size_t i = 0; i + 1 < c.us.size(); ++i)
        length_u += (patch.point(c.us[i + 1], v_mid) - patch.point(c.us[i], v_mid)).length();
      for (std::size_t j = 0; j + 1 < c.vs.size(); ++j)
        length_v += (patch.point(u_mid, c.vs[j + 1]) - patch.point(u_mid, c.vs[j])).length();
      const Conditioning got = conditioning(patch, c.us, c.vs, c.rect);
      EXPECT_EQ(bits(got.length_u), bits(length_u));
      EXPECT_EQ(bits(got.length_v), bits(length_v));
    }
  }
}

TEST(FillConditioning, RowsWithinTurn) {
  std::vector<Vec3> quarter;
  for (int i = 0; i <= 6; ++i) quarter.push_back({std::cos(pi / 2 * i / 6), std::sin(pi / 2 * i / 6), 0});
  EXPECT_EQ(rows_within_turn(quarter), 1);
  EXPECT_EQ(rows_within_turn({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), INFINITY);
  EXPECT_EQ(rows_within_turn({{1, 0, 0}, {0, 1, 0}}), INFINITY);
  EXPECT_EQ(rows_within_turn({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), INFINITY);
  // A repeated point skips its triples yet still counts in the divisor.
  const std::vector<Vec3> repeated{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  EXPECT_EQ(rows_within_turn(repeated), INFINITY);
}

TEST(FillJitter, FixedOffsets) {
  EXPECT_EQ(jitter(0).x, -5e-7);
  EXPECT_EQ(jitter(0).y, -5e-7);
  EXPECT_NEAR(jitter(1).x, -2.4636e-8, 1e-12);
  EXPECT_NEAR(jitter(1).y, 1.1804e-7, 1e-11);
  EXPECT_NEAR(jitter(2).x, 4.5073e-7, 1e-11);
  EXPECT_NEAR(jitter(2).y, -2.6394e-7, 1e-11);
}

TEST(FaceFiller, SquareOnAFlatPatchComesBackAsTwoTriangles) {
  const Flat flat;
  const std::vector<Vec2> params{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const std::vector<Vec3> space{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const auto tris = triangulate_face(flat, params, space, {0, 0, 1, 1}, {{0, 1, 2, 3}}, {0, 1}, {0, 1});
  EXPECT_EQ(tris.size(), 2u);
  EXPECT_TRUE(triangulate_face(flat, params, space, {0, 0, 1, 1}, {}, {}, {}).empty());
  // A ring index past the points is refused, not read.
  EXPECT_TRUE(triangulate_face(flat, params, space, {0, 0, 1, 1}, {{0, 1, 9}}, {}, {}).empty());
  EXPECT_TRUE(triangulate_face(flat, params, {space[0]}, {0, 0, 1, 1}, {{0, 1, 2}}, {}, {}).empty());
}

TEST(FaceFiller, CoincidentRingNeighboursBecomeOneVertex) {
  const Flat flat;
  const std::vector<Vec2> params{{0, 0}, {0.5, 0}, {0.5 + 1e-9, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  std::vector<Vec3> space;
  for (const Vec2& p : params) space.push_back({p.x, p.y, 0});
  const auto tris = triangulate_face(flat, params, space, {0, 0, 1, 1}, {{0, 1, 2, 3, 4, 5}}, {}, {});
  ASSERT_FALSE(tris.empty());
  for (const Triangle& t : tris) {
    const bool has1 = t[0] == 1 || t[1] == 1 || t[2] == 1;
    const bool has2 = t[0] == 2 || t[1] == 2 || t[2] == 2;
    EXPECT_FALSE(has1 && has2);
  }
}

TEST(FaceFiller, RepeatedRingIndexWithTwoClosePredecessorsTerminates) {
  // Index 3 follows both 2 and 4, each within the merge distance of it but apart from each other
  // in jitter: without a bound on the laps, 3 would alternate between them for ever.
  const Flat flat;
  const std::vector<Vec2> params{{0, 0}, {1, 0}, {0.5, 1e-9}, {0.5, 0}, {0.5, -1e-9}, {1, 1}, {0, 1}};
  std::vector<Vec3> space;
  for (const Vec2& p : params) space.push_back({p.x, p.y, 0});
  const auto tris = triangulate_face(flat, params, space, {0, 0, 1, 1}, {{0, 4, 3, 1, 5, 6, 2, 3}}, {}, {});
  EXPECT_LE(tris.size(), 8u);
}

TEST(FaceFiller, FlatRimTriangleIsFlippedAway) {
  // Ring points 0, 1, 2 lie on the bottom side; the triangle (0, 2, 1) is flat, its long edge
  // (0, 2) is no ring edge, and its neighbour across it is (2, 0, 5) with interior point 5.
  const std::vector<Vec2> q{{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  const std::vector<Vec3> space(6);
  const Flat flat;
  const Rings rings{{0, 1, 2, 3, 4}};
  const std::vector<double> none;
  FillState s{flat, q, space, rings, none, none, q, q, 0, {{0, 2, 1}, {2, 0, 5}, {2, 5, 3}}};
  flip_flat_rims(s);
  EXPECT_EQ(s.triangles[0], (Triangle{0, 5, 1}));
  EXPECT_EQ(s.triangles[1], (Triangle{5, 2, 1}));
  EXPECT_EQ(s.triangles[2], (Triangle{2, 5, 3}));

  // With its long edge a ring edge it stays.
  const Rings edge_rings{{0, 2, 3, 4}};
  FillState kept{flat, q, space, edge_rings, none, none, q, q, 0, {{0, 2, 1}, {2, 0, 5}}};
  flip_flat_rims(kept);
  EXPECT_EQ(kept.triangles[0], (Triangle{0, 2, 1}));
}

TEST(FaceFiller, SeamFilter) {
  Flat closed;
  closed.closed_u = true;
  const struct {
    double u_hi;
    double a, b;
    bool kept;
  } cases[] = {
      {2 * pi, 0.1, 6.2, false},  // longer than half the piece: the long way round
      {2 * pi, 1.0, 3.0, true},
      {4.5, 0.1, 4.4, true},  // piece narrower than 0.8 periods: no filter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    const std::vector<Vec2> params{{c.a, 0}, {c.b, 0}, {(c.a + c.b) / 2, 1}};
    std::vector<Vec3> space;
    for (const Vec2& p : params) space.push_back({p.x, p.y, 0});
    const auto tris = triangulate_face(closed, params, space, {0, 0, c.u_hi, 1}, {{0, 1, 2}}, {}, {});
    EXPECT_EQ(tris.size(), c.kept ? 1u : 0u);
  }
}

TEST(FaceFiller, TraceLineFollowsTheEnvironment) {
  const Flat flat;
  const std::vector<Vec2> params{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  const std::vector<Vec3> space{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}};
  setenv("ORVALINTH_FILLDBG", "", 1);
  testing::internal::CaptureStderr();
  triangulate_face(flat, params, space, {0, 0, 1, 1}, {{0, 1, 2, 3}}, {0, 0.5, 1}, {0, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[filldbg] boundary=4 interior=1 us=3 vs=2 world=(1.00,1.00)\n");
  unsetenv("ORVALINTH_FILLDBG");
  testing::internal::CaptureStderr();
  triangulate_face(flat, params, space, {0, 0, 1, 1}, {{0, 1, 2, 3}}, {0, 0.5, 1}, {0, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct Analytic {
  const char* name;
  geo::Surface surface;
  Rect rect;
};

std::vector<Analytic> analytic_cases() {
  std::vector<Analytic> out;
  out.push_back({"sphere zone", geo::Surface(geo::Sphere{geo::Frame{}, 2.0}), {0, -1.2, 2.0, 1.2}});
  out.push_back({"torus patch", geo::Surface(geo::Torus{geo::Frame{}, 3.0, 1.0}), {0, -2.0, 2.0, 2.0}});
  out.push_back({"cylinder, whole turn", geo::Surface(geo::Cylinder{geo::Frame{}, 1.5}), {-pi, 0, pi, 4}});
  out.push_back({"cone near its apex", geo::Surface(geo::Cone{geo::Frame{}, 1.0, pi / 4}), {0, -0.98, 3.0, 0}});
  return out;
}

// Forwards to a patch, counting the points asked of it.
struct CountingPatch final : Patch {
  explicit CountingPatch(const Patch& inner) : inner_(&inner) {}
  Vec3 point(double u, double v) const override {
    ++points_;
    return inner_->point(u, v);
  }
  Vec3 normal(double u, double v) const override { return inner_->normal(u, v); }
  std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double u, double v) const override {
    return inner_->derivatives(u, v);
  }
  bool is_flat() const override { return inner_->is_flat(); }
  std::pair<bool, bool> closed() const override { return inner_->closed(); }
  orvalinth_brep::trimmed::ParamDomain param_domain() const override { return inner_->param_domain(); }
  bool grid_meshable() const override { return inner_->grid_meshable(); }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return inner_->bend_lines(); }
  std::size_t points() const { return points_; }

 private:
  const Patch* inner_;
  mutable std::size_t points_ = 0;
};

TEST(FaceFiller, AnalyticPatchesFollowTheSurface) {
  std::size_t fewer = 0;
  for (const Analytic& c : analytic_cases()) {
    SCOPED_TRACE(c.name);
    const SurfacePatch patch(c.surface);
    const double tol = 1e-3;
    const auto [us, vs] = orvalinth_brep::solid::filler_stations(patch, c.rect.u_lo, c.rect.v_lo, c.rect.u_hi,
                                                                 c.rect.v_hi, tol, 0);
    ASSERT_EQ(us.front(), c.rect.u_lo);
    ASSERT_EQ(vs.back(), c.rect.v_hi);
    const Piece piece = grid_piece(patch, us, vs);
    const auto tris = triangulate_face(patch, piece.params, piece.space, c.rect, piece.rings, us, vs);
    ASSERT_FALSE(tris.empty());

    const double rect_area = (c.rect.u_hi - c.rect.u_lo) * (c.rect.v_hi - c.rect.v_lo);
    double area = 0;
    Vec2 lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
    double worst = 0;
    std::size_t folded = 0;
    for (const Triangle& t : tris) {
      const Vec2 a = piece.params[t[0]], b = piece.params[t[1]], cc = piece.params[t[2]];
      area += 0.5 * (b - a).cross(cc - a);
      for (const Vec2& p : {a, b, cc}) {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y)};
      }
      const Vec3 pa = piece.space[t[0]], pb = piece.space[t[1]], pc = piece.space[t[2]];
      const auto off = [&](Vec2 uv, Vec3 p) { return (patch.point(uv.x, uv.y) - p).length(); };
      worst = std::fmax(worst, off((a + b + cc) / 3, (pa + pb + pc) / 3));
      worst = std::fmax(worst, off((a + b) * 0.5, (pa + pb) * 0.5));
      worst = std::fmax(worst, off((b + cc) * 0.5, (pb + pc) * 0.5));
      worst = std::fmax(worst, off((cc + a) * 0.5, (pc + pa) * 0.5));
      const Vec2 m = (a + b + cc) / 3;
      if ((pb - pa).cross(pc - pa).dot(patch.normal(m.x, m.y)) <= 0) ++folded;
    }
    EXPECT_GE(area / rect_area, 0.999);
    EXPECT_GE((hi.x - lo.x) * (hi.y - lo.y) / rect_area, 0.999);
    EXPECT_LE(worst, 2 * tol);
    EXPECT_EQ(folded, 0u);

    // The same input gives the same triangles, byte for byte.
    EXPECT_EQ(triangulate_face(patch, piece.params, piece.space, c.rect, piece.rings, us, vs), tris);
    // A caller that conditioned the stations already (for its sliver guard) gets the same
    // triangles from its conditioning; a ring index past the points still gives none.
    const Conditioning cond = conditioning(patch, us, vs, c.rect);
    EXPECT_EQ(triangulate_face(patch, piece.params, piece.space, c.rect, piece.rings, us, vs, cond), tris);
    auto stray = piece.rings;
    stray[0].push_back(static_cast<std::uint32_t>(piece.params.size()));
    EXPECT_TRUE(triangulate_face(patch, piece.params, piece.space, c.rect, stray, us, vs, cond).empty());

    // A caller holding the surface at the cells' centres (its grid refinement evaluated them)
    // gets the same triangles, with fewer evaluations of the surface: the interior points follow
    // the ring, node (i, j) for i, j from 1 on.
    const std::size_t nu = us.size(), nv = vs.size();
    std::vector<Vec3> centres;
    for (std::size_t i = 0; i + 1 < nu; ++i)
      for (std::size_t j = 0; j + 1 < nv; ++j)
        centres.push_back(patch.point((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5));
    std::vector<std::uint32_t> nodes;
    for (std::size_t i = 1; i + 1 < nu; ++i)
      for (std::size_t j = 1; j + 1 < nv; ++j) nodes.push_back(static_cast<std::uint32_t>(i * nv + j));
    const CellCentres known{centres, nv, piece.rings[0].size(), nodes};
    const CountingPatch counted(patch);
    EXPECT_EQ(triangulate_face(counted, piece.params, piece.space, c.rect, piece.rings, us, vs, cond), tris);
    const std::size_t evaluations = counted.points();
    EXPECT_EQ(triangulate_face(counted, piece.params, piece.space, c.rect, piece.rings, us, vs, cond, &known), tris);
    EXPECT_LE(counted.points() - evaluations, evaluations);
    if (counted.points() - evaluations < evaluations) ++fewer;
  }
  // The doubly curved patches evaluate chords across their cells.
  EXPECT_GE(fewer, 2u);
}

}  // namespace

namespace {

struct SurfaceFlips : testing::Test {
  geo::Surface cylinder{geo::Cylinder{geo::Frame{}, 1.0}};
  SurfacePatch patch{cylinder};
  std::vector<Vec2> params;
  std::vector<Vec3> space;

  void set(const std::vector<Vec2>& p) {
    params = p;
    space.clear();
    for (const Vec2& q : p) space.push_back(patch.point(q.x, q.y));
  }
  // The state refers to its lists: `rings` and `us` must outlive it.
  FillState state(const Rings& rings, const std::vector<double>& us, std::vector<Triangle> tris) {
    return FillState{patch, params, space, rings, us, no_stations, params, params, 1e-6, std::move(tris)};
  }
  const std::vector<double> no_stations;
};

TEST_F(SurfaceFlips, DiagonalAcrossTheCurvatureIsExchanged) {
  // a-b runs across the cylinder's curvature (chord 0.12 off the surface), c-d along its axis.
  set({{-0.5, 0.5}, {0.5, 0.5}, {0, 1}, {0, 0}});
  const Rings none;
  FillState s = state(none, no_stations, {{0, 1, 2}, {1, 0, 3}});
  onto_surface(s);
  EXPECT_EQ(s.triangles, (std::vector<Triangle>{{0, 3, 2}, {3, 1, 2}}));

  // The quad spans two u station intervals: never exchanged.
  const std::vector<double> us{-0.5, 0, 0.5};
  FillState coarse = state(none, us, {{0, 1, 2}, {1, 0, 3}});
  onto_surface(coarse);
  EXPECT_EQ(coarse.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 0, 3}}));

  // Both new triangles would have three ring corners: stays.
  const Rings all{{3, 1, 2, 0}};
  FillState rimmed = state(all, no_stations, {{0, 1, 2}, {1, 0, 3}});
  onto_surface(rimmed);
  EXPECT_EQ(rimmed.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 0, 3}}));
}

// The quad-size rule over station lists of every kind: the quad (u from -0.5 to 0.5) may be
// exchanged when it is no wider than the widest station interval it touches.
TEST_F(SurfaceFlips, QuadSizeRuleReadsTheIntervalsTouched) {
  set({{-0.5, 0.5}, {0.5, 0.5}, {0, 1}, {0, 0}});
  const Rings none;
  const std::vector<Triangle> exchanged{{0, 3, 2}, {3, 1, 2}}, kept{{0, 1, 2}, {1, 0, 3}};
  const struct {
    const char* name;
    std::vector<double> us;
    bool exchanges;
  } cases[] = {
      {"one interval as wide as the quad", {-0.5, 0.5}, true},
      {"narrow intervals beside a wide one", {-0.6, -0.5, 0.5, 0.6}, true},
      {"a wide interval sharing an end with the quad", {-1, -0.5, 0, 0.5, 2}, true},
      {"touched intervals narrow, a wide one elsewhere", {-1, -0.5, 0, 0.5, 0.6, 2}, false},
      {"every interval narrower than the quad", {-0.5, -0.25, 0, 0.25, 0.5}, false},
      {"stations beside the quad only", {0.6, 0.7}, true},
      {"repeated stations only", {0.2, 0.2}, true},
      {"unsorted, one pair as wide as the quad", {0.5, -0.5, 0}, true},
      {"unsorted, every pair narrower", {0.5, 0, -0.5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FillState st = state(none, c.us, {{0, 1, 2}, {1, 0, 3}});
    onto_surface(st);
    EXPECT_EQ(st.triangles, c.exchanges ? exchanged : kept);
  }
}

TEST_F(SurfaceFlips, BowsFanOutToTheInteriorPoint) {
  // Ring run 0, 1, 2 bowed on the cylinder (wide angle at 1), interior point 3 across the long
  // edge 0-2.
  set({{-0.3, 0}, {0, -0.05}, {0.3, 0}, {0, 0.3}, {0.3, 1}, {-0.3, 1}});
  const Rings ring{{0, 1, 2, 4, 5}};
  FillState s = state(ring, no_stations, {{0, 2, 1}, {2, 0, 3}});
  fan_the_bows(s);
  EXPECT_EQ(s.triangles, (std::vector<Triangle>{{0, 3, 1}, {3, 2, 1}}));

  // Read from b forward to a: the same bow listed the other way round.
  const Rings reversed{{5, 4, 2, 1, 0}};
  FillState r = state(reversed, no_stations, {{0, 2, 1}, {2, 0, 3}});
  fan_the_bows(r);
  EXPECT_EQ(r.triangles, (std::vector<Triangle>{{0, 3, 1}, {3, 2, 1}}));

  // The neighbour's far corner is a ring point: left alone.
  const Rings with_far{{0, 1, 2, 4, 3, 5}};
  FillState f = state(with_far, no_stations, {{0, 2, 1}, {2, 0, 3}});
  fan_the_bows(f);
  EXPECT_EQ(f.triangles, (std::vector<Triangle>{{0, 2, 1}, {2, 0, 3}}));
}

}  // namespace
