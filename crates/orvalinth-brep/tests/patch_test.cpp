/*
 * Checks how a surface is evaluated and judged for meshing: quality turned into tolerances,
 * points, normals and derivatives read through the Patch interface, and the rules that call a face
 * flat. SurfacePatch answers from the surface alone, PolicyPatch adds a domain override, a grid
 * rule and parameter wrapping, and Surf passes calls on to another Patch. The flatness cases hand
 * rings of (u, v) points to such a patch and compare its normals against a least cosine.
 * PolicyPatch keeps state, since periodic() is null until an evaluation fills it, so the cases
 * that read it depend on the order of calls.
 */
#include "orvalinth_brep/patch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "brep_fixtures.hpp"
#include "orvalinth/fault.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::trimmed::curvature_tolerance;
using orvalinth_brep::trimmed::edge_ceiling;
using orvalinth_brep::trimmed::face_is_flat_within;
using orvalinth_brep::trimmed::Patch;
using orvalinth_brep::trimmed::Surf;
using orvalinth_brep::trimmed::SurfacePatch;
using orvalinth_brep::trimmed_brep::flat_face;
using orvalinth_brep::trimmed_brep::PolicyPatch;

// Both results are the size divided by a quadratic in the quality, which is first held to 0..1: -3
// acts as 0 and 7 as 1. At 0.5 the tolerance divisor is 600 * 0.25 + 67 = 217 and the ceiling
// divisor 66 * 0.25 + 4 = 20.5. At quality 0 the ceiling is dropped instead of becoming size / 4.
TEST(Tolerances, QualityToDivisors) {
  const struct {
    float quality;
    double tolerance_divisor;
    double ceiling_divisor;  // 0: no ceiling
  } cases[] = {
      {0.0F, 67, 0},
      {-3.0F, 67, 0},
      {0.5F, 217, 20.5},
      {1.0F, 667, 70},
      {7.0F, 667, 70},
      // The f32 0.3 widens to 0.30000001192092896, so the divisors are not 121 and 9.94.
      {0.3F, 600.0 * 0.30000001192092896 * 0.30000001192092896 + 67, 66.0 * 0.30000001192092896 * 0.30000001192092896 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // Compared exactly, so the quality has to be widened to double before it is squared; squaring
    // in float would round differently and change the last bits.
    EXPECT_EQ(curvature_tolerance(c.quality, 1000.0), 1000.0 / c.tolerance_divisor);
    EXPECT_EQ(edge_ceiling(c.quality, 1000.0), c.ceiling_divisor == 0 ? 0.0 : 1000.0 / c.ceiling_divisor);
  }
  EXPECT_NE(edge_ceiling(0.3F, 1.0), 1.0 / 9.94);
  EXPECT_NEAR(1.0 / edge_ceiling(0.3F, 1.0), 9.9400004720688, 1e-12);
  // A NaN quality has to come out as NaN. If the clamp swallowed it, the ceiling could come back
  // as 0, which reads as no ceiling.
  EXPECT_TRUE(std::isnan(curvature_tolerance(std::numeric_limits<float>::quiet_NaN(), 1.0)));
  EXPECT_TRUE(std::isnan(edge_ceiling(std::numeric_limits<float>::quiet_NaN(), 1.0)));
}

// Central differences of the surface point against the closed-form derivatives.
TEST(SurfacePatch, DerivativesMatchDifferences) {
  // The origin is off zero and the axes are permuted, so a derivative that forgot the frame or
  // mixed up its axes would not match.
  geo::Frame frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  const geo::Surface surfaces[] = {
      geo::Surface(geo::Plane{frame}),
      geo::Surface(geo::Cylinder{frame, 2.0}),
      geo::Surface(geo::Cone{frame, 1.5, 0.3}),
      geo::Surface(geo::Sphere{frame, 2.5}),
      geo::Surface(geo::Torus{frame, 3.0, 0.75}),
      geo::Surface(bump_patch()),
  };
  // The error of a central difference falls with h squared, about 1e-12 here, and rounding adds
  // roughly 1e-16 times the coordinate size over 2h, so both stay well below the 1e-6 allowed.
  const double h = 1e-6;
  for (const auto& s : surfaces) {
    SCOPED_TRACE(s.index());
    SurfacePatch patch(s);
    for (const Vec2 p : {Vec2{0.3, 0.4}, Vec2{0.7, 0.2}}) {
      auto d = patch.derivatives(p.x, p.y);
      ASSERT_TRUE(d.has_value());
      const Vec3 du = (patch.point(p.x + h, p.y) - patch.point(p.x - h, p.y)) / (2 * h);
      const Vec3 dv = (patch.point(p.x, p.y + h) - patch.point(p.x, p.y - h)) / (2 * h);
      EXPECT_LT((d->first - du).length(), 1e-6);
      EXPECT_LT((d->second - dv).length(), 1e-6);
    }
  }
  // A sum of two curves has no closed-form derivatives here, even when both curves are straight
  // lines, so callers must handle an empty result.
  geo::Surface sum(geo::Sum{geo::Curve(geo::Line{{0, 0, 0}, {1, 0, 0}}), geo::Curve(geo::Line{{0, 0, 0}, {0, 1, 0}}),
                            {0, 0, 0}});
  EXPECT_FALSE(SurfacePatch(sum).derivatives(0.5, 0.5).has_value());
}

// A plane is flat and therefore not a candidate for grid meshing; a cylinder is the reverse on
// both counts.
TEST(SurfacePatch, FlatAndGridPolicy) {
  geo::Surface plane(geo::Plane{});
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  EXPECT_TRUE(SurfacePatch(plane).is_flat());
  EXPECT_FALSE(SurfacePatch(plane).grid_meshable());
  EXPECT_FALSE(SurfacePatch(cylinder).is_flat());
  EXPECT_TRUE(SurfacePatch(cylinder).grid_meshable());
}

// The override replaces the range of the second parameter only; the first still comes from the
// surface. The last constructor argument turns grid meshing off for the cylinder but leaves the
// NURBS surface grid meshable, and a plane is refused even when it is false.
TEST(PolicyPatch, DomainOverrideAndGridRule) {
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Surface nurbs(bump_patch());
  PolicyPatch over(std::pair{-2.0, 5.0}, cylinder, false);
  const auto domain = over.param_domain();
  EXPECT_EQ(domain.first, cylinder.domain().first);
  EXPECT_EQ(domain.second, (std::pair{-2.0, 5.0}));
  EXPECT_EQ(PolicyPatch(std::nullopt, cylinder, false).param_domain(), cylinder.domain());

  EXPECT_TRUE(PolicyPatch(std::nullopt, cylinder, false).grid_meshable());
  EXPECT_FALSE(PolicyPatch(std::nullopt, cylinder, true).grid_meshable());
  EXPECT_TRUE(PolicyPatch(std::nullopt, nurbs, true).grid_meshable());
  geo::Surface plane(geo::Plane{});
  EXPECT_FALSE(PolicyPatch(std::nullopt, plane, false).grid_meshable());
}

TEST(PolicyPatch, WrapsPeriodicParametersOnFirstUse) {
  // A NURBS surface closed in u: the cylinder fixture's exact NURBS form.
  const geo::Surface nurbs_tube = brep_fixtures::nurbs_tube(1.0, 2.0);
  ASSERT_TRUE(nurbs_tube.closed().first);
  PolicyPatch patch(std::nullopt, nurbs_tube, false);
  // Must be read before any evaluation, because the point() call below is what fills it in.
  EXPECT_EQ(patch.periodic(), nullptr);
  const auto [u0, u1] = nurbs_tube.domain().first;
  const double w = u1 - u0;
  // One and a quarter periods past the start, which should wrap back to a quarter period.
  const Vec3 wrapped = patch.point(u0 + 0.25 * w + w, 0.5);
  ASSERT_NE(patch.periodic(), nullptr);
  EXPECT_TRUE(patch.periodic()->first);
  // Taking a whole period off rounds a little, hence a tolerance and not equality.
  EXPECT_LT((wrapped - nurbs_tube.point(u0 + 0.25 * w, 0.5)).length(), 1e-12);
  // The surface itself clamps: the unwrapped parameter would give the seam point.
  EXPECT_GT((nurbs_tube.point(u0 + 1.25 * w, 0.5) - wrapped).length(), 0.1);
}

// A patch's grid is its point() at every node, bit for bit: the policy patch wraps each station
// of a periodic direction as point() wraps the pair, on NURBS and quadric surfaces alike, and the
// forwarding and plain patches give the same; the normals at listed nodes too.
TEST(PatchGrid, EqualsPointBitForBitThroughThePolicies) {
  const geo::Surface nurbs_tube = brep_fixtures::nurbs_tube(1.0, 2.0);
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 2.0});
  const geo::Surface sphere(geo::Sphere{geo::Frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 1.5});
  const geo::Surface torus(geo::Torus{geo::Frame{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 4, 1.5});
  const auto [u0, u1] = nurbs_tube.domain().first;
  const double w = u1 - u0;
  // Stations below, on, inside and above the tube's u range. The last lies two full periods beyond
  // the third, so a wrap that took off a single period would be caught.
  const std::vector<double> us{u0 - 0.3 * w, u0, u0 + 0.25 * w, u1, u1 + 0.6 * w, u0 + 2.25 * w};
  const std::vector<double> vs{-0.5, 0, 0.5, 1.0, 1.5};
  for (const geo::Surface* surface : {&nurbs_tube, &cylinder, &sphere, &torus}) {
    const PolicyPatch policy(std::nullopt, *surface, false);
    const SurfacePatch plain(*surface);
    const Surf forwarding(policy);
    for (const Patch* patch : {static_cast<const Patch*>(&policy), static_cast<const Patch*>(&plain),
                               static_cast<const Patch*>(&forwarding)}) {
      std::vector<Vec3> out(us.size() * vs.size());
      patch->grid(us, vs, out);
      for (std::size_t i = 0; i < us.size(); ++i)
        for (std::size_t j = 0; j < vs.size(); ++j) {
          // The grid is stored with v running fastest: node i * 5 + j belongs to us[i] and vs[j].
          const Vec3 a = out[i * vs.size() + j], b = patch->point(us[i], vs[j]);
          // Comparing bytes also tells 0.0 from -0.0, which == would treat as equal.
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << " " << j;
        }
      // The normals at listed nodes likewise, in the listed order, and a node past the grid refused.
      const std::vector<std::uint32_t> nodes{29, 0, 7, 7, 12, 3, 25};
      std::vector<Vec3> normals(nodes.size());
      patch->normals_at_nodes(us, vs, nodes, normals);
      for (std::size_t n = 0; n < nodes.size(); ++n) {
        // Undoes the node numbering: 29 gives us[5] and vs[4], the last node, and 7 gives us[1]
        // and vs[2]. Node 7 is listed twice, so a repeat must fill both of its slots.
        const Vec3 b = patch->normal(us[nodes[n] / vs.size()], vs[nodes[n] % vs.size()]);
        ASSERT_EQ(std::memcmp(&normals[n], &b, sizeof b), 0) << n;
      }
      // Six by five stations make nodes 0 to 29, so 30 is the first index outside the grid.
      const std::uint32_t past[] = {30};
      EXPECT_THROW(patch->normals_at_nodes(us, vs, past, normals), orvalinth::InternalFault);
    }
  }
}

TEST(Surf, ForwardsEveryOperation) {
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 2.0});
  // The override and the true flag make the domain and the grid answer differ from those of the
  // bare cylinder, so a Surf that skipped the policy and asked the surface would fail.
  PolicyPatch inner(std::pair{0.0, 3.0}, cylinder, true);
  Surf surf(inner);
  // Calls go through the base class so that the virtual overrides are the ones exercised.
  const Patch& p = surf;
  EXPECT_EQ(p.point(0.5, 1.0), inner.point(0.5, 1.0));
  EXPECT_EQ(p.normal(0.5, 1.0), inner.normal(0.5, 1.0));
  EXPECT_EQ(p.derivatives(0.5, 1.0), inner.derivatives(0.5, 1.0));
  EXPECT_EQ(p.param_domain(), inner.param_domain());
  EXPECT_EQ(p.closed(), inner.closed());
  EXPECT_EQ(p.grid_meshable(), inner.grid_meshable());
  EXPECT_EQ(p.is_flat(), inner.is_flat());
  EXPECT_EQ(p.bend_lines(), inner.bend_lines());
}

// Corners run counter-clockwise when u0 < u1 and v0 < v1. The first corner is not repeated at the
// end.
std::vector<Vec2> square(double u0, double v0, double u1, double v1) { return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}; }

TEST(FaceIsFlatWithin, Cases) {
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cylinder);
  // On a cylinder u is the angle of the normal, so a strip's width is the turn of its normals. A
  // width of 1e-4 gives a cosine of about 0.999999995, above the 0.999999985 limit, while 0.5
  // gives about 0.88.
  const double narrow = 1e-4, wide = 0.5;
  const struct {
    const char* name;
    std::vector<std::vector<Vec2>> rings;
    double min_cos;
    bool flat;
  } cases[] = {
      {"no rings", {}, 0.9993, true},
      {"narrow strip", {square(0, 0, narrow, 1)}, 0.999999985, true},
      {"wide strip", {square(0, 0, wide, 1)}, 0.999999985, false},
      // Two points: no interior samples, both ring normals compared.
      {"two points apart", {{{0, 0}, {wide, 0}}}, 0.999999985, false},
      {"two points along the axis", {{{0, 0}, {0, 1}}}, 0.999999985, true},
      // Around the whole cylinder: every ring point has the normal (1, 0, 0), the interior samples
      // do not, unless a hole covers them all. An empty hole contains nothing.
      {"ring points agree, samples do not", {square(0, 0, 2 * pi, 1)}, 0.999999985, false},
      {"hole over every sample", {square(0, 0, 2 * pi, 1), square(0, -1, 2 * pi, 2)}, 0.999999985, true},
      {"empty hole", {square(0, 0, 2 * pi, 1), {}}, 0.999999985, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(face_is_flat_within(patch, c.rings, c.min_cos), c.flat);
  }
  // Equal unit normals have a dot product of 1.0, which is not above a limit of 1.0, so this holds
  // only if a flat patch is accepted before normals are compared.
  geo::Surface plane(geo::Plane{});
  EXPECT_TRUE(face_is_flat_within(SurfacePatch(plane), {square(0, 0, 1, 1)}, 1.0));
}

TEST(FaceIsFlatWithin, ThresholdIsStrict) {
  // Two normals at exactly angle a apart: min_cos = their dot product fails, anything lower passes.
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cylinder);
  // A ring of two points has no interior samples, so the outcome rests on this one pair of
  // normals.
  const std::vector<std::vector<Vec2>> rings{{{0, 0}, {0.01, 0}}};
  const double dot = patch.normal(0, 0).dot(patch.normal(0.01, 0));
  EXPECT_FALSE(face_is_flat_within(patch, rings, dot));
  // The next double below the dot product is the smallest step that turns the answer round.
  EXPECT_TRUE(face_is_flat_within(patch, rings, std::nextafter(dot, 0.0)));
}

// A patch that counts evaluations: planar NURBS nets are settled without any.
class Counting final : public Patch {
 public:
  explicit Counting(const Patch& inner) : inner_(inner) {}
  mutable int calls = 0;
  Vec3 point(double u, double v) const override { return ++calls, inner_.point(u, v); }
  Vec3 normal(double u, double v) const override { return ++calls, inner_.normal(u, v); }
  std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double u, double v) const override {
    return inner_.derivatives(u, v);
  }
  bool is_flat() const override { return inner_.is_flat(); }
  std::pair<bool, bool> closed() const override { return inner_.closed(); }
  orvalinth_brep::trimmed::ParamDomain param_domain() const override { return inner_.param_domain(); }
  bool grid_meshable() const override { return inner_.grid_meshable(); }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return inner_.bend_lines(); }

 private:
  const Patch& inner_;
};

TEST(FlatFace, NurbsNets) {
  auto flat_net = bump_patch();
  // A NURBS point is a weighted average of control points, so a net lying in one plane gives a
  // surface in that plane, whatever its tilt.
  for (auto& p : flat_net.points) p.z = 0.25 * p.x - 0.5 * p.y;  // tilted plane
  auto line_net = bump_patch();
  // All points fall on the line y = 2x, z = 0, which fixes no single plane; such a net must still
  // count as flat, like the coincident and empty ones.
  for (auto& p : line_net.points) p = {p.x, 2 * p.x, 0};
  auto point_net = bump_patch();
  for (auto& p : point_net.points) p = {1, 1, 1};
  auto empty_net = bump_patch();
  empty_net.points.clear();
  const struct {
    const char* name;
    orvalinth::nurbs::surface::NurbsSurface net;
    bool flat;
  } cases[] = {{"planar", flat_net, true},
               {"collinear", line_net, true},
               {"coincident", point_net, true},
               {"no points", empty_net, true},
               {"bump", bump_patch(), false}};
  const auto outer = square(0.1, 0.1, 0.9, 0.9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    geo::Surface s(c.net);
    PolicyPatch patch(std::nullopt, s, false);
    EXPECT_EQ(flat_face(s, patch, outer, {}), c.flat);
  }
  // The planar net is not evaluated at all.
  geo::Surface s(flat_net);
  PolicyPatch patch(std::nullopt, s, false);
  // periodic() serves as the trace of an evaluation: null both before and after flat_face means
  // the control points alone settled the answer.
  EXPECT_EQ(patch.periodic(), nullptr);
  EXPECT_TRUE(flat_face(s, patch, outer, {}));
  EXPECT_EQ(patch.periodic(), nullptr);
}

// Brackets the limit flat_face applies on a unit cylinder: normals turning by 1e-4 pass and by
// 1e-3 do not. A plane is flat even with an empty outer ring.
TEST(FlatFace, CylinderSliverAndWideFace) {
  geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  PolicyPatch patch(std::nullopt, cylinder, false);
  EXPECT_TRUE(flat_face(cylinder, patch, square(0, 0, 1e-4, 1), {}));
  EXPECT_FALSE(flat_face(cylinder, patch, square(0, 0, 1e-3, 1), {}));
  geo::Surface plane(geo::Plane{});
  PolicyPatch plane_patch(std::nullopt, plane, false);
  EXPECT_TRUE(flat_face(plane, plane_patch, {}, {}));
}

// The printed names are capitalised, unlike the enumerators, and are compared exactly, so a change
// of case counts as a change of output.
TEST(LoopKind, PrintedNames) {
  using orvalinth_brep::solid::loop_kind_name;
  using orvalinth_brep::solid::LoopKind;
  EXPECT_EQ(loop_kind_name(LoopKind::outer), "Outer");
  EXPECT_EQ(loop_kind_name(LoopKind::inner), "Inner");
  EXPECT_EQ(loop_kind_name(LoopKind::slit), "Slit");
  EXPECT_EQ(loop_kind_name(LoopKind::unknown), "Unknown");
}

}  // namespace
