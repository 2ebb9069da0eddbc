// Fillets and chamfers of the kernel's primitives: face counts, closed meshes of the right volume
// and area (the closed forms OpenCASCADE's blend and chamf also give), and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "sweep_fixtures.hpp"

namespace fillet_test {

namespace geo = orvalinth::nurbs::geometry;
namespace fl = orvalinth_dravelmont::fillet;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

TrimmedBrep cube() { return orvalinth_dravelmont::primitive::cuboid(10, 10, 10).value(); }

// The row of the straight edge through a and b.
Index edge_between(const TrimmedBrep& body, const Vec3& a, const Vec3& b) {
  const auto rows = fl::edges(body);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* line = std::get_if<geo::Line>(&rows[i].curve))
      if ((line->start.distance(a) < 1e-6 && line->end.distance(b) < 1e-6) ||
          (line->start.distance(b) < 1e-6 && line->end.distance(a) < 1e-6))
        return i;
  ADD_FAILURE() << "no edge between the points";
  return 0;
}

// The cube's top edge at y = -5, the top edge at x = -5 and the vertical edge at x = y = -5.
Index top_front(const TrimmedBrep& b) { return edge_between(b, {-5, -5, 5}, {5, -5, 5}); }
Index top_left(const TrimmedBrep& b) { return edge_between(b, {-5, -5, 5}, {-5, 5, 5}); }
Index corner_upright(const TrimmedBrep& b) { return edge_between(b, {-5, -5, -5}, {-5, -5, 5}); }

struct Case {
  std::string name;
  std::function<TrimmedBrep()> body;
  std::function<std::vector<Index>(const TrimmedBrep&)> edges;
  fl::BlendKind kind;
  double size;
  std::size_t faces;
  double volume, area;
};

std::vector<Case> cases() {
  using K = fl::BlendKind;
  auto one = [](const TrimmedBrep& b) { return std::vector<Index>{top_front(b)}; };
  auto mitre = [](const TrimmedBrep& b) { return std::vector<Index>{top_front(b), top_left(b)}; };
  auto corner = [](const TrimmedBrep& b) { return std::vector<Index>{top_front(b), top_left(b), corner_upright(b)}; };
  auto all = [](const TrimmedBrep& b) {
    std::vector<Index> out;
    for (Index i = 0; i < fl::edges(b).size(); ++i) out.push_back(i);
    return out;
  };
  return {
      {"cube edge r 2", cube, one, K::fillet, 2, 7, 991.415926536, 589.699111843},
      {"cube edge d 2", cube, one, K::chamfer, 2, 7, 980, 584.284271247},
      {"mitre r 2", cube, mitre, K::fillet, 2, 8, 983.598815769, 580.54866775},
      {"mitre d 2", cube, mitre, K::chamfer, 2, 8, 962.666666667, 570.911688245},
      {"ball corner r 2", cube, corner, K::fillet, 2, 10, 975.587013891, 571.106186954},
      {"flat corner d 2", cube, corner, K::chamfer, 2, 10, 945.333333333, 557.346352609},
      {"all twelve r 2", cube, all, K::fillet, 2, 26, 907.704992697, 492.460153516},
      {"all twelve d 2", cube, all, K::chamfer, 2, 26, 802.666666667, 447.359565903},
  };
}

TEST(Fillet, CubeEdgesCornersAndAllTwelve) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = c.body();
    const auto edges = c.edges(body);
    const auto made = fl::blend(body, edges, c.kind, c.size);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // Meshed at 1e-2 to keep the test short under the sanitizers; the figures hold at 1e-3 too.
    sweep_fixtures::expect_closed_solid(*made, c.faces, c.volume, c.area, 1e-2, 2e-3);
  }
}

// The row of the full circle of radius `radius` whose centre lies at height z.
Index rim_at(const TrimmedBrep& body, double radius, double z) {
  const auto rows = fl::edges(body);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* c = std::get_if<geo::Circle>(&rows[i].curve))
      if (std::fabs(c->radius - radius) < 1e-9 && std::fabs(c->frame.origin.z - z) < 1e-9) return i;
  ADD_FAILURE() << "no rim there";
  return 0;
}

TrimmedBrep cylinder() { return orvalinth_dravelmont::primitive::cylinder(10, 10).value(); }

// The L block [0,20] x [-10,0] x [0,10] with [0,10] x [-10,0] x [10,20] on it: an L profile in the
// xz-plane extruded 10 towards -y.
TrimmedBrep l_block() {
  const std::vector<orvalinth::math::Vec2> l{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  const geo::Frame xz{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  return orvalinth_dravelmont::extrude::extrude(orvalinth_dravelmont::profile::Profile::polygon(l), xz, 10).value();
}

// A 40 x 40 x 10 plate from z 0 to 10 with a through hole of radius 5 at its middle.
TrimmedBrep plate_with_hole() {
  using orvalinth_dravelmont::profile::Profile;
  const Profile p = Profile::with_hole(Profile::rect(40, 40), Profile::circle(5).reversed());
  return orvalinth_dravelmont::extrude::extrude(p, geo::Frame{}, 10).value();
}

// The plate from z 0 to 10 with a cylinder of radius r standing at (x, y) cut out of it (a hole
// whose wall is the cylinder's one side face) or joined onto its top (a boss).
TrimmedBrep plate_and_cylinder(double r, double x, double y, bool boss) {
  namespace boolean = orvalinth_dravelmont::boolean;
  using orvalinth_dravelmont::transform::translate;
  const TrimmedBrep plate = translate(orvalinth_dravelmont::primitive::cuboid(40, 40, 10).value(), {0, 0, 5}).value();
  const TrimmedBrep tool =
      translate(orvalinth_dravelmont::primitive::cylinder(r, boss ? 10 : 20).value(), {x, y, boss ? 10.0 : -5.0}).value();
  return boolean::combine_with(plate, tool, boss ? boolean::BooleanOp::join : boolean::BooleanOp::cut, {}, 1e-3).value();
}

std::vector<Case> curved_cases() {
  using K = fl::BlendKind;
  auto rim = [](const TrimmedBrep& b) { return std::vector<Index>{rim_at(b, 10, 10)}; };
  auto mouth = [](const TrimmedBrep& b) { return std::vector<Index>{rim_at(b, 5, 10)}; };
  auto inner = [](const TrimmedBrep& b) { return std::vector<Index>{edge_between(b, {10, 0, 10}, {10, -10, 10})}; };
  auto turn = [](const TrimmedBrep& b) {
    return std::vector<Index>{edge_between(b, {10, 0, 10}, {10, -10, 10}), edge_between(b, {10, 0, 10}, {20, 0, 10}),
                              edge_between(b, {10, 0, 10}, {10, 0, 20})};
  };
  return {
      {"cylinder rim r 2", cylinder, rim, K::fillet, 2, 4, 3090.06681377, 1200.92243141},
      {"cylinder rim d 2", cylinder, rim, K::chamfer, 2, 4, 3024.30652786, 1177.81980554},
      // The extruded circle is two half circles, so its hole has two half walls: one face more.
      {"extruded hole mouth r 1", plate_with_hole, mouth, K::fillet, 1, 9, 15207.5587355, 4944.04062805},
      {"plate cut by a hole, mouth r 1", [] { return plate_and_cylinder(5, 0, 0, false); }, mouth, K::fillet, 1, 8,
       15207.5587355, 4944.04062805},
      {"plate joined with a boss, foot r 1", [] { return plate_and_cylinder(5, 0, 0, true); }, mouth, K::fillet, 1, 9,
       16792.4412645, 5101.12026073},
      {"L block concave edge r 2", l_block, inner, K::fillet, 2, 9, 3008.58407346, 1393.13274123},
      {"L block turn r 2", l_block, turn, K::fillet, 2, 12, 2991.5504186, 1375.42946922},
  };
}

void expect_cases(const std::vector<Case>& table, bool l_blocks) {
  for (const Case& c : table) {
    if ((c.name.rfind("L block", 0) == 0) != l_blocks) continue;
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = c.body();
    const auto edges = c.edges(body);
    const auto made = fl::blend(body, edges, c.kind, c.size);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // Meshed at 1e-2 to keep the test short; the figures hold at 1e-3 too.
    sweep_fixtures::expect_closed_solid(*made, c.faces, c.volume, c.area, 1e-2, 2e-3);
  }
}

TEST(Fillet, RimsAndHoleMouths) { expect_cases(curved_cases(), false); }
TEST(Fillet, TheConcaveEdgeOfAnLBlockAndItsTurn) { expect_cases(curved_cases(), true); }

// A hole off the plate's middle: the wall's rim points start half a step past the rim's seam
// angle, and the new circle's first point, at that angle exactly, may read back a rounding below
// it. The band's seam must still run from one circle's first point to the other's along the
// torus, not across to the next point of the circle (a sliver off the torus, 0.005 of volume).
TEST(Fillet, TheBandsSeamLiesOnItsTorus) {
  const TrimmedBrep plate = plate_and_cylinder(3, 5, 5, false);
  const auto made = fl::blend(plate, std::vector<Index>{rim_at(plate, 3, 10)}, fl::BlendKind::fillet, 1);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->faces.size(), 8u);
  double worst = 0;
  for (const auto& face : made->faces) {
    const auto& surface = *made->surfaces[*face.surface];
    for (Index loop : face.loops)
      for (Index t : made->loops[loop].trims)
        for (const Vec3& p : made->edge_points[*made->trims[t].points]) {
          const auto uv = surface.project(p);
          ASSERT_TRUE(uv.has_value());
          worst = std::fmax(worst, surface.point(uv->x, uv->y).distance(p));
        }
  }
  EXPECT_LT(worst, 1e-9);
}

// A prism whose end face leans back from the rounded edge: the band's tube meets that face in an
// ellipse (semi-axes r / cos and r, cos the lean's cosine against the edge), the curve the band and
// the end face share; chords of it leave the face's area and the volume off (0.003 for r 1 here).
TEST(Fillet, AnEndFaceAslantToTheEdgeMeetsTheBandInAnEllipse) {
  // The trapezoid (0, 0), (8, 0), (5, 10), (0, 10) of the xz-plane extruded 10 towards -y: the
  // face through x = 8 at the bottom and x = 5 at the top leans at 3 : 10.
  const std::vector<orvalinth::math::Vec2> outline{{0, 0}, {8, 0}, {5, 10}, {0, 10}};
  const geo::Frame xz{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  const TrimmedBrep prism =
      orvalinth_dravelmont::extrude::extrude(orvalinth_dravelmont::profile::Profile::polygon(outline), xz, 10).value();
  const double r = 1;
  const auto made = fl::blend(prism, std::vector<Index>{edge_between(prism, {0, 0, 0}, {8, 0, 0})}, fl::BlendKind::fillet, r);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->faces.size(), 7u);
  const double cosine = 10 / std::sqrt(109.0);
  std::size_t ellipses = 0;
  for (const auto& curve : made->edge_curves)
    if (const auto* e = std::get_if<geo::Ellipse>(&curve)) {
      ++ellipses;
      EXPECT_NEAR(e->semi_x, r / cosine, 1e-12);
      EXPECT_NEAR(e->semi_y, r, 1e-12);
    }
  EXPECT_EQ(ellipses, 1u);
  // The section's points lie on the ellipse, as the trims that name it.
  for (const auto& trim : made->trims) {
    if (!trim.curve || !trim.points) continue;
    const auto* e = std::get_if<geo::Ellipse>(&made->edge_curves[*trim.curve]);
    if (!e) continue;
    for (const Vec3& p : made->edge_points[*trim.points]) {
      const Vec3 q = p - e->frame.origin;
      const double a = q.dot(e->frame.x) / e->semi_x, b = q.dot(e->frame.y) / e->semi_y;
      EXPECT_NEAR(a * a + b * b, 1, 1e-12);
      EXPECT_NEAR(q.dot(e->frame.z), 0, 1e-12);
    }
  }
  // The corner's section of (1 - pi / 4) r^2 runs 8 long at its bottom and 8 - 0.3 z at height z.
  const double section = (1 - std::numbers::pi / 4) * r * r;
  const double rise = r * (10 - 3 * std::numbers::pi) / (3 * (4 - std::numbers::pi));
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*made, 1e-2), 0u);
  EXPECT_NEAR(orvalinth_brep::mesh(*made, 1e-2, 0).signed_volume() / (650 - section * (8 - 0.3 * rise)), 1, 2e-3);
}

// A round's arc on the top face continues the top edges tangentially: choosing one of them rounds
// the line, the arc and the line beyond as one chain.
TEST(Fillet, ChainGrowsThroughARoundsArc) {
  const TrimmedBrep body = cube();
  const Index upright = corner_upright(body);
  const auto first = fl::blend(body, std::vector<Index>{upright}, fl::BlendKind::fillet, 2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const Index front = edge_between(*first, {-3, -5, 5}, {5, -5, 5});
  const auto rows = fl::edges(*first);
  const auto chain = fl::tangent_chains(*first, rows, {front});
  EXPECT_EQ(chain.size(), 3u);
  const auto second = fl::blend(*first, std::vector<Index>{front}, fl::BlendKind::fillet, 1);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  sweep_fixtures::expect_closed_solid(*second, 10, 987.383401986, 580.943059682, 1e-3, 2e-3);
}

// Refusals of kind Fillet, as the kernel words them, each from the first check that meets it.
TEST(Fillet, RefusalsNameTheConfiguration) {
  const TrimmedBrep box = cube();
  const TrimmedBrep l = l_block();
  const auto turn = std::vector<Index>{edge_between(l, {10, 0, 10}, {10, -10, 10}), edge_between(l, {10, 0, 10}, {20, 0, 10}),
                                       edge_between(l, {10, 0, 10}, {10, 0, 20})};
  const auto one = std::vector<Index>{top_front(box)};
  struct Refusal {
    std::string name;
    fl::Blended made;
    std::string message;
  };
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const Refusal refusals[] = {
      {"radius 0, no edges", fl::blend(box, {}, fl::BlendKind::fillet, 0), "fillet: the radius must be positive"},
      {"radius NaN", fl::blend(box, one, fl::BlendKind::chamfer, std::nan("")), "fillet: the radius must be positive"},
      {"radius infinite", fl::blend(box, one, fl::BlendKind::fillet, INFINITY), "fillet: the radius must be positive"},
      {"index 12 after a good one", fl::blend(box, std::vector<Index>{0, 12}, fl::BlendKind::fillet, 1),
       "fillet: no such edge"},
      {"rim wider than the cylinder", fl::blend(cylinder(), std::vector<Index>{rim_at(cylinder(), 10, 10)},
                                                fl::BlendKind::fillet, 10),
       "fillet: the radius is larger than the rim's"},
      {"the turn chamfered", fl::blend(l, turn, fl::BlendKind::chamfer, 2),
       "fillet: three chamfered edges meet at a corner both convex and concave"},
      {"a radius the weld cannot hold", fl::blend(box, one, fl::BlendKind::fillet, 1e-7),
       "fillet: the radius is too small to build at the weld tolerance"},
      {"a subnormal chamfer", fl::blend(box, one, fl::BlendKind::chamfer, subnormal),
       "fillet: the radius is too small to build at the weld tolerance"},
      {"wider than the face beside it", fl::blend(box, one, fl::BlendKind::fillet, 11),
       "fillet: the edge's rounding runs off its face"},
      {"a rim past its wall", fl::blend(orvalinth_dravelmont::primitive::cylinder(10, 1).value(),
                                        std::vector<Index>{rim_at(orvalinth_dravelmont::primitive::cylinder(10, 1).value(), 10, 1)},
                                        fl::BlendKind::fillet, 2),
       "fillet: the rim's rounding runs off its wall"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.made.has_value());
    EXPECT_EQ(r.made.error().kind(), orvalinth_dravelmont::BuildError::Kind::fillet);
    EXPECT_EQ(r.made.error().message(), r.message);
  }
  // Just above the smallest setback the round is built, closed.
  const auto small = fl::blend(box, one, fl::BlendKind::fillet, 2e-5);
  ASSERT_TRUE(small.has_value()) << small.error().message();
  EXPECT_EQ(small->faces.size(), 7u);
}

// Same faces, loops, trims and edge samples.
void expect_same_topology(const TrimmedBrep& a, const TrimmedBrep& b) {
  EXPECT_EQ(a.faces, b.faces);
  EXPECT_EQ(a.loops, b.loops);
  EXPECT_EQ(a.trims, b.trims);
  EXPECT_EQ(a.edge_points, b.edge_points);
  EXPECT_EQ(a.edge_curves.size(), b.edge_curves.size());
}

// An empty list gives the solid back unchanged; an index given twice is rounded once.
TEST(Fillet, EmptyAndRepeatedEdgeLists) {
  const TrimmedBrep box = cube();
  const auto same = fl::blend(box, {}, fl::BlendKind::fillet, 1);
  ASSERT_TRUE(same.has_value());
  expect_same_topology(*same, box);
  const Index e = top_front(box);
  const auto twice = fl::blend(box, std::vector<Index>{e, e}, fl::BlendKind::fillet, 2);
  const auto once = fl::blend(box, std::vector<Index>{e}, fl::BlendKind::fillet, 2);
  ASSERT_TRUE(twice.has_value() && once.has_value());
  expect_same_topology(*twice, *once);
}

// Holes in a grid: every mouth of a wide plate rounded, the plate closed with one torus per hole.
// Probes at a share of the plate's size land in neighbouring holes or past the near border, so the
// side of the plate is found with finer probes.
TEST(Fillet, MouthsOfAGridOfHoles) {
  using orvalinth_dravelmont::profile::Arc;
  using orvalinth_dravelmont::profile::Profile;
  // Holes 5 from the plate's ends and sides, the plate long enough that the coarse probes from a
  // mouth reach past its border and across its hole.
  Profile p = Profile::rect(120, 40);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double cx = -55 + 10 * i, cy = -15 + 10 * j;
      p = Profile::with_hole(p, Profile{{Arc{{cx - 3, cy}, {cx, cy}, false}, Arc{{cx + 3, cy}, {cx, cy}, false}}, {}, {cx + 3, cy}});
    }
  const TrimmedBrep plate = orvalinth_dravelmont::extrude::extrude(p, geo::Frame{}, 10).value();
  std::vector<Index> mouths;
  const auto rows = fl::edges(plate);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* c = std::get_if<geo::Circle>(&rows[i].curve))
      if (std::fabs(c->frame.origin.z - 10) < 1e-9) mouths.push_back(i);
  ASSERT_EQ(mouths.size(), 9u);
  const auto made = fl::blend(plate, mouths, fl::BlendKind::fillet, 0.5);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const double hole = 9 * std::numbers::pi * 9 * 10;
  // Each mouth takes away the ring between the torus and the sharp corner: a section of (1 - pi / 4) r^2
  // whose centroid lies c off the corner, turned about the axis at radius 3 + c (Pappus).
  const double r = 0.5, c = r * (10 - 3 * std::numbers::pi) / (3 * (4 - std::numbers::pi));
  const double ring = 2 * std::numbers::pi * (3 + c) * (1 - std::numbers::pi / 4) * r * r;
  const double volume = 120 * 40 * 10 - hole - 9 * ring;
  EXPECT_EQ(made->faces.size(), plate.faces.size() + 9);
  // Every band rounds its mouth outwards: a torus about the hole's axis through the plate's side.
  std::size_t tori = 0;
  for (const auto& surface : made->surfaces)
    if (const auto* torus = surface ? std::get_if<geo::Torus>(&*surface) : nullptr) {
      ++tori;
      EXPECT_NEAR(torus->major_radius, 3.5, 1e-9);
      EXPECT_NEAR(torus->minor_radius, 0.5, 1e-12);
      EXPECT_NEAR(torus->frame.origin.z, 9.5, 1e-9);
    }
  EXPECT_EQ(tori, 9u);
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*made, 1e-2), 0u);
  const auto mesh = orvalinth_brep::mesh(*made, 1e-2, 0);
  EXPECT_NEAR(mesh.signed_volume() / volume, 1, 3e-4);

  // Built in one pass, the mouths give the body that rounding them one by one gives.
  TrimmedBrep one_by_one = plate;
  for (Index e : mouths) {
    auto next = fl::round_rim(one_by_one, rows[e], fl::BlendKind::fillet, 0.5);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    one_by_one = std::move(*next);
  }
  EXPECT_EQ(one_by_one.faces.size(), made->faces.size());
  EXPECT_NEAR(orvalinth_brep::mesh(one_by_one, 1e-2, 0).signed_volume(), mesh.signed_volume(), 1e-9 * volume);
}

// The plate of 10 x 10 holes whose circles are drawn as one full arc each: one wall per hole, so
// with every mouth rounded the plate has 6 + 100 + 100 faces (a circle drawn as two half arcs
// gives two half walls per hole, 306 faces).
TEST(Fillet, AHundredMouthsOfHolesDrawnAsOneArc) {
  using orvalinth_dravelmont::profile::Arc;
  using orvalinth_dravelmont::profile::Profile;
  Profile p = Profile::rect(100, 100);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const double cx = -45 + 10 * i, cy = -45 + 10 * j;
      p = Profile::with_hole(p, Profile{{Arc{{cx + 3, cy}, {cx, cy}, false}}, {}, {cx + 3, cy}});
    }
  const TrimmedBrep plate = orvalinth_dravelmont::extrude::extrude(p, geo::Frame{}, 10).value();
  ASSERT_EQ(plate.faces.size(), 106u);
  std::vector<Index> mouths;
  const auto rows = fl::edges(plate);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* c = std::get_if<geo::Circle>(&rows[i].curve))
      if (std::fabs(c->frame.origin.z - 10) < 1e-9) mouths.push_back(i);
  ASSERT_EQ(mouths.size(), 100u);
  const auto made = fl::blend(plate, mouths, fl::BlendKind::fillet, 0.5);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->faces.size(), 206u);
  EXPECT_TRUE(made->manifold().is_closed_solid());
  // Not meshed here (the hundred tori take seconds); its BRep text gives 71620.7725653.
}

// The top and bottom rims of a cylinder share its side: they are rounded one after the other.
TEST(Fillet, RimsSharingAWall) {
  const TrimmedBrep body = cylinder();
  const auto made = fl::blend(body, std::vector<Index>{rim_at(body, 10, 10), rim_at(body, 10, 0)}, fl::BlendKind::fillet, 2);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // Each rim takes what the top rim alone takes (the table's single-rim figures).
  const double bare_volume = 1000 * std::numbers::pi, bare_area = 400 * std::numbers::pi;
  sweep_fixtures::expect_closed_solid(*made, 5, bare_volume + 2 * (3090.06681377 - bare_volume),
                                      bare_area + 2 * (1200.92243141 - bare_area), 1e-2, 2e-3);
}

// The tangent walk joins a box's collinear top edges split by a coplanar seam, and a slot's lines
// and arcs; edges meeting at an angle stay apart.
TEST(Fillet, TangentChainsFollowSmoothJoints) {
  using orvalinth_dravelmont::profile::Profile;
  const TrimmedBrep slot = orvalinth_dravelmont::extrude::extrude(Profile::slot(0, 0, 10, 2), geo::Frame{}, 3).value();
  const auto rows = fl::edges(slot);
  std::optional<Index> top_line;
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* line = std::get_if<geo::Line>(&rows[i].curve))
      if (std::fabs(line->start.z - 3) < 1e-9 && std::fabs(line->end.z - 3) < 1e-9) top_line = i;
  ASSERT_TRUE(top_line);
  const auto chain = fl::tangent_chains(slot, rows, {*top_line});
  EXPECT_EQ(chain.size(), 4u);
  for (Index e : chain)
    for (const auto& seg : rows[e].segments) EXPECT_NEAR(seg.start.z, 3, 1e-9);
  const TrimmedBrep box = cube();
  EXPECT_EQ(fl::tangent_chains(box, fl::edges(box), {top_front(box)}).size(), 1u);
  const auto rounded = fl::blend(slot, std::vector<Index>{*top_line}, fl::BlendKind::fillet, 0.5);
  ASSERT_TRUE(rounded.has_value()) << rounded.error().message();
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*rounded, 1e-2), 0u);
}

}  // namespace fillet_test
