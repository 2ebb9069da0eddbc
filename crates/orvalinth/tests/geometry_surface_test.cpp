// Exact surface kinds: points, domains, normals, closedness, bend lines and NURBS conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "geometry_support.hpp"
#include "nurbs/geometry_detail.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace {

using namespace orvalinth::nurbs::geometry;
using geometry_support::near;
using geometry_support::nurbs_cylinder;
using geometry_support::pi;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

const Frame unit{};
const Frame placed{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};

NurbsCurve wave_profile() {
  return NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {2, -1, 0}, {3, 1, 0}, {4, 0, 0}}, std::nullopt,
                          {0, 0, 0, 0, 0.5, 1, 1, 1, 1});
}

TEST(SurfacePoint, AnalyticKinds) {
  EXPECT_EQ(Surface(Plane{placed}).point(2, 3), (Vec3{1, 4, 6}));
  Surface cyl = Cylinder{placed, 2};
  EXPECT_TRUE(near(cyl.point(0, 0), placed.origin + placed.x * 2, 1e-15));
  EXPECT_TRUE(near(cyl.point(pi / 2, 5), placed.origin + placed.y * 2 + placed.z * 5, 1e-15));
  Surface straight_cone = Cone{unit, 1.5, 0};
  EXPECT_TRUE(near(straight_cone.point(0.7, 4), Surface(Cylinder{unit, 1.5}).point(0.7, 4), 1e-15));
  Surface cone = Cone{unit, 1, pi / 4};
  EXPECT_TRUE(near(cone.point(0, -3), {-2, 0, -3}, 1e-15));  // past the apex: the far nappe
  Surface sphere = Sphere{placed, 3};
  for (double u : {-2.0, 0.0, 1.0}) EXPECT_TRUE(near(sphere.point(u, pi / 2), placed.origin + placed.z * 3, 1e-15));
  EXPECT_TRUE(near(sphere.normal(0.4, pi / 2), placed.z, 1e-15));
  Surface torus = Torus{unit, 5, 1};
  EXPECT_TRUE(near(torus.point(0, 0), {6, 0, 0}, 1e-15));
  EXPECT_TRUE(near(torus.point(pi / 2, pi / 2), {0, 5, 1}, 1e-15));
}

// One surface of every kind, some placed off the axes, and both ways round for a revolution.
std::vector<Surface> every_kind() {
  const Frame tilted{{1, -2, 0.5}, {0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}};
  return {
      Plane{placed},
      Cylinder{tilted, 2.5},
      Cone{tilted, 1, pi / 5},
      Sphere{placed, 3},
      Torus{tilted, 5, 1.25},
      nurbs_cylinder(),
      Revolution{wave_profile(), {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false},
      Revolution{wave_profile(), {0, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, {0, pi}, true},
      Extrusion{wave_profile(), {0.2, 0, 3}},
      Sum{wave_profile(), Circle{1, {0, 2 * pi}, unit}, {0, 0, 5}},
  };
}

// The grid evaluation gives point()'s very bits on every kind: stations inside and outside the
// domains, repeated, across a cone's apex, at a sphere's poles and not a number.
TEST(SurfaceGrid, EqualsPointBitForBitOnEveryKind) {
  const std::vector<Surface> surfaces = every_kind();
  std::vector<double> us{-4, -pi, -0.3, 0, 0, 0.25, 1, pi / 2, 3.5, std::nan("")};
  std::vector<double> vs{-pi / 2, -1.5, -0.2, 0, 0.5, 0.5, 1, pi / 2, 7, std::nan("")};
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    SCOPED_TRACE(testing::Message() << surface_kind_names[surfaces[k].index()] << " " << k);
    std::vector<Vec3> out(us.size() * vs.size());
    surfaces[k].grid(us, vs, out);
    for (std::size_t i = 0; i < us.size(); ++i)
      for (std::size_t j = 0; j < vs.size(); ++j) {
        const Vec3 a = out[i * vs.size() + j], b = surfaces[k].point(us[i], vs[j]);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << " " << j;
      }
    // One station in a direction, as an iso line reads the surface.
    std::vector<Vec3> line(vs.size());
    surfaces[k].grid(std::span(us).subspan(2, 1), vs, line);
    for (std::size_t j = 0; j < vs.size(); ++j) {
      const Vec3 b = surfaces[k].point(us[2], vs[j]);
      ASSERT_EQ(std::memcmp(&line[j], &b, sizeof b), 0) << j;
    }
  }
  // Too small an output is refused, not written past.
  std::vector<Vec3> short_out(us.size() * vs.size() - 1);
  EXPECT_THROW(surfaces[1].grid(us, vs, short_out), orvalinth::InternalFault);
}

// The normals at listed grid nodes give normal()'s very bits on every kind, in the order the
// nodes are listed (repeated, out of order, at a cone's apex and a sphere's poles, not a number);
// a node past the grid and too small an output are refused, not read or written past.
TEST(SurfaceNormalsAtNodes, EqualNormalBitForBitOnEveryKind) {
  // Beside every kind, a cone starting at its apex and a torus whose tube reaches its axis.
  std::vector<Surface> surfaces = every_kind();
  surfaces.push_back(Cone{placed, 0, pi / 2});
  surfaces.push_back(Torus{placed, 1, 1});
  const std::vector<double> us{-4, -pi, -0.3, 0, 0.25, 1, pi / 2, 3.5, std::nan("")};
  const std::vector<double> vs{-pi / 2, -1.5, -0.2, 0, 0.5, 1, pi / 2, pi, std::nan("")};
  const std::size_t nv = vs.size();
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t k = 0; k < us.size() * nv; ++k) nodes.push_back((k * 7) % static_cast<std::uint32_t>(us.size() * nv));
  nodes.push_back(5);
  nodes.push_back(5);
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    SCOPED_TRACE(testing::Message() << surface_kind_names[surfaces[k].index()] << " " << k);
    std::vector<Vec3> out(nodes.size());
    surfaces[k].normals_at_nodes(us, vs, nodes, out);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const Vec3 b = surfaces[k].normal(us[nodes[n] / nv], vs[nodes[n] % nv]);
      ASSERT_EQ(std::memcmp(&out[n], &b, sizeof b), 0) << n;
    }
  }
  std::vector<Vec3> out(1);
  const std::uint32_t past[] = {static_cast<std::uint32_t>(us.size() * nv)};
  EXPECT_THROW(surfaces[4].normals_at_nodes(us, vs, past, out), orvalinth::InternalFault);
  EXPECT_THROW(surfaces[4].normals_at_nodes(us, {}, std::span<const std::uint32_t>(nodes).first(1), out),
               orvalinth::InternalFault);
  EXPECT_THROW(surfaces[4].normals_at_nodes(us, vs, std::span<const std::uint32_t>(nodes).first(2), out),
               orvalinth::InternalFault);
}

// A cross of points gives point()'s very bits at the centre and at each of its four neighbours,
// in their order, on every kind: a revolution both ways round (the angle along u or along v), one
// turning backwards over a partial range, neighbours outside the domain and not a number, and a
// cross asked after a second centre (it reads that centre's parts, not the first one's), a cross
// clamped on the domain's edge, and single neighbours along either parameter line.
TEST(SurfaceCrossPoints, EqualsPointBitForBitOnEveryKind) {
  const Frame tilted{{1, -2, 0.5}, {0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}};
  const std::vector<Surface> surfaces{
      Plane{placed},
      Torus{tilted, 5, 1.25},
      nurbs_cylinder(),
      Revolution{wave_profile(), {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false},
      Revolution{wave_profile(), {0, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, {0, pi}, true},
      Revolution{wave_profile(), {1, 2, 0}, {0.6, 0, 0.8}, {2, 0.5}, {-1, 3}, {pi / 3, -pi / 4}, true},
      Revolution{Circle{1, {-pi / 2, pi / 2}, {{3, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}, {0, 0, 0}, {0, 0, 1},
                 {0, 1}, {0, 1}, {0, 2 * pi}, false},
      Extrusion{wave_profile(), {0.2, 0, 3}},
      Extrusion{wave_profile(), {0, 0, 0}},
      Sum{wave_profile(), Circle{1, {0, 2 * pi}, unit}, {0, 0, 5}},
  };
  const std::vector<double> values{-4, -0.3, 0, 0.25, 0.7, pi / 2, 3.5, std::nan("")};
  const auto same = [](const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    const Surface& s = surfaces[k];
    SCOPED_TRACE(testing::Message() << surface_kind_names[s.index()] << " " << k);
    orvalinth::nurbs::geometry::detail::CrossPoints cross(s);
    for (double u : values)
      for (double v : values) {
        // A first centre elsewhere: nothing of it may reach the cross around the second.
        (void)cross.centre(v + 0.125, u - 0.375);
        const Vec3 c = cross.centre(u, v);
        ASSERT_TRUE(same(c, s.point(u, v))) << u << " " << v;
        const double u_hi = u + 1e-5, u_lo = u - 2e-5, v_hi = v + 3e-5, v_lo = v - 1e-5;
        const std::array<Vec3, 4> q = cross.around(u_hi, u_lo, v_hi, v_lo);
        ASSERT_TRUE(same(q[0], s.point(u_hi, v))) << u << " " << v;
        ASSERT_TRUE(same(q[1], s.point(u_lo, v))) << u << " " << v;
        ASSERT_TRUE(same(q[2], s.point(u, v_hi))) << u << " " << v;
        ASSERT_TRUE(same(q[3], s.point(u, v_lo))) << u << " " << v;
        // Asked again, the same cross.
        const std::array<Vec3, 4> again = cross.around(u_hi, u_lo, v_hi, v_lo);
        for (std::size_t n = 0; n < 4; ++n) ASSERT_TRUE(same(again[n], q[n])) << n;
        // A cross clamped on the domain's edge: neighbours at the centre's own parameters, and
        // at the other zero, whose bits differ from the centre's.
        const double other_zero = u == 0 ? -0.0 : u;
        const std::array<Vec3, 4> edge = cross.around(u, other_zero, v, v_lo);
        ASSERT_TRUE(same(edge[0], s.point(u, v))) << u << " " << v;
        ASSERT_TRUE(same(edge[1], s.point(other_zero, v))) << u << " " << v;
        ASSERT_TRUE(same(edge[2], s.point(u, v))) << u << " " << v;
        ASSERT_TRUE(same(edge[3], s.point(u, v_lo))) << u << " " << v;
        // One neighbour at a time along either parameter line.
        for (double w : {u_hi, v_lo, u, v}) {
          ASSERT_TRUE(same(cross.along_u(w), s.point(w, v))) << u << " " << v << " " << w;
          ASSERT_TRUE(same(cross.along_v(w), s.point(u, w))) << u << " " << v << " " << w;
        }
      }
  }
}

// A revolution's parts put together give point()'s very bits, the turn taken at the spin
// parameter and the profile part at the profile parameter: u turning, v turning (transposed), a
// backward partial turn over a shifted profile range, parameters outside the domain and not a
// number. Callers that keep one part for the points sharing it rely on this.
TEST(SurfaceRevolution, PartsGivePointBitForBit) {
  const std::vector<Revolution> revolutions{
      Revolution{wave_profile(), {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false},
      Revolution{wave_profile(), {0, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, {0, pi}, true},
      Revolution{wave_profile(), {1, 2, 0}, {0.6, 0, 0.8}, {2, 0.5}, {-1, 3}, {pi / 3, -pi / 4}, true},
      Revolution{wave_profile(), {1, 2, 0}, {0.6, 0, 0.8}, {2, 0.5}, {-1, 3}, {pi / 3, -pi / 4}, false},
  };
  const std::vector<double> values{-4, -0.3, 0, 0.25, 0.7, pi / 2, 3.5, std::nan("")};
  const auto same = [](const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (std::size_t k = 0; k < revolutions.size(); ++k) {
    const Revolution& r = revolutions[k];
    const Surface s = r;
    SCOPED_TRACE(k);
    for (double u : values)
      for (double v : values) {
        const double spin = r.transposed ? v : u, along = r.transposed ? u : v;
        const Vec3 made = revolution_node(revolution_profile(r, along), revolution_turn(r, spin));
        ASSERT_TRUE(same(made, s.point(u, v))) << u << " " << v;
      }
  }
}

// Point and normal together give point()'s and normal()'s very bits where they are offered (a
// cylinder, sphere or torus), and nothing on the other kinds.
TEST(SurfacePointAndNormal, EqualsPointAndNormalBitForBit) {
  const Frame tilted{{1, -2, 0.5}, {0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}};
  const std::vector<Surface> offered{Cylinder{tilted, 2.5}, Sphere{placed, 3}, Torus{tilted, 5, 1.25},
                                     Torus{unit, 1, 2}};
  const std::vector<double> values{-4, -pi, -0.3, 0, 0.25, pi / 2, 3.5, std::nan("")};
  for (const Surface& s : offered) {
    SCOPED_TRACE(surface_kind_names[s.index()]);
    for (double u : values)
      for (double v : values) {
        const auto both = s.point_and_normal(u, v);
        ASSERT_TRUE(both);
        const Vec3 p = s.point(u, v), n = s.normal(u, v);
        EXPECT_EQ(std::memcmp(&both->first, &p, sizeof p), 0) << u << " " << v;
        EXPECT_EQ(std::memcmp(&both->second, &n, sizeof n), 0) << u << " " << v;
      }
  }
  const std::vector<Surface> others{Plane{placed}, Cone{tilted, 1, pi / 5}, nurbs_cylinder(),
                                    Extrusion{wave_profile(), {0.2, 0, 3}}};
  for (const Surface& s : others) EXPECT_FALSE(s.point_and_normal(0.25, 0.5)) << surface_kind_names[s.index()];
}

TEST(SurfaceNormal, ClosedFormsAndDifferences) {
  Frame long_z{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}};
  EXPECT_EQ(Surface(Plane{long_z}).normal(0.3, 0.4), (Vec3{0, 0, 2}));  // as stored, not normalised
  EXPECT_TRUE(near(Surface(Cylinder{unit, 3}).normal(pi / 2, 7), {0, 1, 0}, 1e-15));
  Vec3 cone_n = Surface(Cone{unit, 1, pi / 6}).normal(0, 0);
  EXPECT_TRUE(near(cone_n, {std::cos(pi / 6), 0, -std::sin(pi / 6)}, 1e-15));
  EXPECT_TRUE(near(Surface(Torus{unit, 5, 1}).normal(0, pi), {-1, 0, 0}, 1e-15));

  // Difference normals agree with the analytic surface they reproduce.
  Surface revolved_line = Revolution{Line{{2, 0, 0}, {2, 0, 4}}, {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi},
                                     false};
  EXPECT_TRUE(near(revolved_line.point(0.25, 0.5), {0, 2, 2}, 1e-14));
  EXPECT_TRUE(near(revolved_line.normal(0.25, 0.5), {0, 1, 0}, 1e-9));
  EXPECT_TRUE(near(revolved_line.normal(0, 0), {1, 0, 0}, 1e-3));  // taken one step inside the domain

  Surface extruded = Extrusion{Circle{1, {0, 2 * pi}, unit}, {0, 0, 3}};
  EXPECT_TRUE(near(extruded.point(pi / 2, 1), {0, 1, 3}, 1e-15));
  EXPECT_TRUE(near(extruded.normal(pi / 2, 0.5), {0, 1, 0}, 1e-9));

  Surface sum = Sum{Line{{0, 0, 0}, {1, 0, 0}}, Line{{0, 0, 0}, {0, 1, 0}}, {0, 0, 5}};
  EXPECT_EQ(sum.point(0.5, 0.25), (Vec3{0.5, 0.25, 5}));
  EXPECT_TRUE(near(sum.normal(0.5, 0.5), {0, 0, 1}, 1e-12));

  // A degenerate surface falls back to (0, 0, 1).
  Surface flat = Sum{Line{{0, 0, 0}, {0, 0, 0}}, Line{{0, 0, 0}, {0, 0, 0}}, {}};
  EXPECT_EQ(flat.normal(0.5, 0.5), (Vec3{0, 0, 1}));
}

TEST(SurfaceRevolution, RangesAndTransposition) {
  Revolution r{Line{{1, 0, 0}, {1, 0, 2}}, {0, 0, 0}, {0, 0, 1}, {0, 10}, {0, 4}, {0, pi}, false};
  Surface plain = r;
  EXPECT_TRUE(near(plain.point(2, 5), {0, 1, 1}, 1e-15));  // spin 2 of 4 = a quarter turn, profile 5 of 10
  r.transposed = true;
  Surface swapped = r;
  EXPECT_EQ(swapped.point(5, 2), plain.point(2, 5));
  EXPECT_EQ(swapped.domain(), (std::pair<Range, Range>{{0, 10}, {0, 4}}));

  Revolution still = r;
  still.transposed = false;
  still.spin_range = {1, 1};
  still.angle_range = {0.5, 2};
  EXPECT_TRUE(near(Surface(still).point(7, 0), {std::cos(0.5), std::sin(0.5), 0}, 1e-15));
  Revolution flat_profile = still;
  flat_profile.profile_range = {3, 3};
  EXPECT_TRUE(near(Surface(flat_profile).point(1, 99), {std::cos(0.5), std::sin(0.5), 0}, 1e-15));
}

TEST(SurfaceDomain, ByKind) {
  using D = std::pair<Range, Range>;
  EXPECT_EQ(Surface(Plane{}).domain(), (D{{0, 1}, {0, 1}}));
  EXPECT_EQ(Surface(Cylinder{}).domain(), (D{{-pi, pi}, {0, 1}}));
  EXPECT_EQ(Surface(Sphere{}).domain(), (D{{-pi, pi}, {-pi / 2, pi / 2}}));
  EXPECT_EQ(Surface(Torus{}).domain(), (D{{-pi, pi}, {-pi, pi}}));
  EXPECT_EQ(Surface(Extrusion{wave_profile(), {0, 0, 1}}).domain(), (D{{0, 1}, {0, 1}}));
  EXPECT_EQ(Surface(Sum{Circle{1, {2, 3}, {}}, Line{}, {}}).domain(), (D{{2, 3}, {0, 1}}));
  EXPECT_EQ(surface_kind_names[Surface(Sum{}).index()], "Sum");
}

NurbsSurface bilinear(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  return NurbsSurface::make(1, 1, 2, 2, {a, b, c, d}, std::nullopt, {0, 0, 1, 1}, {0, 0, 1, 1});
}

// A quadratic NURBS cylinder: a full circle in u (exact rational arcs) swept along z in v.
TEST(SurfaceClosed, ByKindAndBySampling) {
  const struct {
    const char* name;
    Surface surface;
    Closedness expected;
  } cases[] = {
      {"plane", Plane{}, {false, false}},
      {"cylinder", Cylinder{unit, 1}, {true, false}},
      {"cone", Cone{unit, 1, 0.2}, {true, false}},
      {"sphere", Sphere{unit, 1}, {true, false}},
      {"torus", Torus{unit, 0.1, 7}, {true, true}},
      {"nurbs cylinder", nurbs_cylinder(), {true, false}},
      {"nurbs point", bilinear({1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}), {false, false}},
      {"nurbs patch", bilinear({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}), {false, false}},
      {"extruded circle", Extrusion{Circle{1, {0, 2 * pi}, {}}, {0, 0, 1}}, {true, false}},
      {"half-circle extrusion", Extrusion{Circle{1, {0, pi}, {}}, {0, 0, 1}}, {false, false}},
      {"revolved arc", Revolution{Circle{1, {-pi / 2, pi / 2}, {{3, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
                                  {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false},
       {true, false}},
      // A sphere built by revolution: its u sides do not collapse, its v sides are poles (not closed).
      {"revolved half circle", Revolution{Circle{1, {-pi / 2, pi / 2}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
                                          {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 2 * pi}, false},
       {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.surface.closed(), c.expected);
  }
}

// closed() is computed once per value; copies and assignments start afresh, and threads sharing
// one surface all get its answer.
TEST(SurfaceClosed, KeptPerValueAndFreshInCopies) {
  Surface s = nurbs_cylinder();
  EXPECT_EQ(s.closed(), Closedness(true, false));
  EXPECT_EQ(s.closed(), Closedness(true, false));

  // A copy opened up in place: it never asked before, so it sees its own shape.
  Surface opened = s;
  auto& net = std::get<NurbsSurface>(opened).points;
  for (std::size_t j = 0; j < std::get<NurbsSurface>(opened).count_v; ++j) net[j] = net[j] + Vec3{0.5, 0, 0};
  EXPECT_EQ(opened.closed(), Closedness(false, false));
  EXPECT_EQ(s.closed(), Closedness(true, false));

  s = Plane{};
  EXPECT_EQ(s.closed(), Closedness(false, false));
  s = opened;
  EXPECT_EQ(s.closed(), Closedness(false, false));
  s = Surface(nurbs_cylinder());
  EXPECT_EQ(s.closed(), Closedness(true, false));

  const Surface shared = nurbs_cylinder();
  std::vector<Closedness> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = shared.closed(); });
  for (auto& t : threads) t.join();
  for (const Closedness& c : seen) EXPECT_EQ(c, Closedness(true, false));
}

TEST(SurfaceBendLines, ByKind) {
  Surface ext = Extrusion{wave_profile(), {0, 0, 1}};
  EXPECT_EQ(ext.bend_lines().first, (std::vector<double>{0.5}));
  EXPECT_TRUE(ext.bend_lines().second.empty());
  Surface line_ext = Extrusion{Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}};
  EXPECT_TRUE(line_ext.bend_lines().first.empty());
  EXPECT_TRUE(line_ext.bend_lines().second.empty());

  Revolution r{wave_profile(), {0, 0, 0}, {0, 0, 1}, {10, 20}, {0, 1}, {0, 1}, false};
  EXPECT_EQ(Surface(r).bend_lines().second, (std::vector<double>{15}));
  EXPECT_TRUE(Surface(r).bend_lines().first.empty());
  r.transposed = true;
  EXPECT_EQ(Surface(r).bend_lines().first, (std::vector<double>{15}));

  Surface sum = Sum{Sampled{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2}}, wave_profile(), {}};
  EXPECT_EQ(sum.bend_lines(), (std::pair<std::vector<double>, std::vector<double>>{{1}, {0.5}}));
  EXPECT_TRUE(Surface(Torus{}).bend_lines().first.empty());

  NurbsSurface short_knots = bilinear({}, {}, {}, {});
  short_knots.knots_u = {0};
  EXPECT_TRUE(Surface(short_knots).bend_lines().first.empty());
}

TEST(SurfaceConversion, SumAsNurbs) {
  Surface sum = Sum{Line{{0, 0, 0}, {2, 0, 0}}, Parabola{0.5, {-1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}},
                    {1, 1, 1}};
  auto n = sum.sum_as_nurbs();
  ASSERT_TRUE(n);
  ASSERT_TRUE(std::holds_alternative<NurbsSurface>(*n));
  for (double u : {0.0, 0.3, 1.0})
    for (double v : {-1.0, 0.2, 1.0}) EXPECT_TRUE(near(n->point(u, v), sum.point(u, v), 1e-14));

  EXPECT_FALSE(Surface(Sum{Circle{1, {0, 1}, {}}, Line{}, {}}).sum_as_nurbs());
  EXPECT_FALSE(Surface(Plane{}).sum_as_nurbs());
}

TEST(SurfaceConversion, ExtrusionAsNurbsOver) {
  Surface ext = Extrusion{wave_profile(), {0, 1, 2}};
  EXPECT_FALSE(ext.extrusion_as_nurbs_over(1, 1));
  EXPECT_FALSE(ext.extrusion_as_nurbs_over(0, std::nan("")));
  auto n = ext.extrusion_as_nurbs_over(0, 2);
  ASSERT_TRUE(n);
  const auto& s = std::get<NurbsSurface>(*n);
  EXPECT_EQ(s.count_u, 5u);
  EXPECT_EQ(s.count_v, 2u);
  EXPECT_EQ(s.knots_v, (std::vector<double>{0, 0, 2, 2}));
  for (double u : {0.0, 0.4, 1.0})
    for (double v : {0.0, 1.5, 2.0}) EXPECT_TRUE(near(n->point(u, v), ext.point(u, v), 1e-14));
  EXPECT_FALSE(Surface(Extrusion{Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}}).extrusion_as_nurbs_over(0, 1));
  EXPECT_FALSE(Surface(Plane{}).extrusion_as_nurbs_over(0, 1));
}

TEST(SurfaceCopy, IsDeep) {
  Surface original = Revolution{Trimmed{true, Sampled{{{1, 0, 0}, {1, 0, 1}}, {0, 1}}}, {}, {0, 0, 1}, {0, 1}, {0, 1},
                                {0, pi}, false};
  Surface copy = original;
  auto& trimmed = std::get<Trimmed>(std::get<Revolution>(original).profile);
  std::get<Sampled>(*trimmed.basis).points[0] = {5, 0, 0};
  EXPECT_TRUE(near(copy.point(0, 0), {1, 0, 0}, 1e-15));
  EXPECT_TRUE(near(original.point(0, 0), {5, 0, 0}, 1e-15));
}

}  // namespace
