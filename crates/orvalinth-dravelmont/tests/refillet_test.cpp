// Taking rounds and chamfers back: bodies that carry rounds and bevels from their profiles
// (extruded rounded corners, revolved rounded and bevelled rims) lose them again, refusals name
// what did not fit, and the geometric routines of the take-back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/refillet.hpp"
#include "orvalinth_dravelmont/revolve.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "take_back_fixtures.hpp"

namespace refillet_test {

namespace refillet = orvalinth_dravelmont::refillet;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;
using orvalinth_dravelmont::profile::Profile;
constexpr double refillet_pi = std::numbers::pi;

// What a test compares of a body: its face count exactly, its volume and area within a tolerance.
struct Figures {
  std::size_t faces;
  double volume, area;
};

// Volume and area are read off a mesh. On a body of planes alone they are exact but for rounding,
// so tests can ask for 1e-6; curved faces are replaced by chords, so tests of those allow 0.2 %.
Figures figures_of(const TrimmedBrep& body, double chord = 1e-3) {
  const auto mesh = body.mesh(chord, 0);
  return {body.faces.size(), mesh.signed_volume(), orvalinth_test::area_of(mesh)};
}

// The first face whose surface holds the given kind.
template <class Kind>
Index face_on(const TrimmedBrep& body) {
  for (Index f = 0; f < body.faces.size(); ++f)
    if (body.faces[f].surface && body.surfaces[*body.faces[f].surface] &&
        std::holds_alternative<Kind>(*body.surfaces[*body.faces[f].surface]))
      return f;
  // This failure does not stop the test: the caller goes on with face 0, so later failures in the
  // same test may only follow from this one.
  ADD_FAILURE() << "no face of that kind";
  return 0;
}

// A 10 x 10 x 10 block over [-5, 5]^2 x [0, 10] whose vertical edge at (5, -5) is rounded r 2.
TrimmedBrep rounded_block() {
  // Rounding takes a square of side 2 less a quarter disk off the section, 4 - pi, so the block
  // loses (4 - pi) * 10 = 8.58 of its 1000.
  auto rounded = Profile::rect(10, 10).round(std::vector<std::uint64_t>{0}, false, 2);
  EXPECT_TRUE(rounded);
  auto body = orvalinth_dravelmont::extrude::extrude(*rounded, geo::Frame{}, 10);
  EXPECT_TRUE(body);
  return std::move(*body);
}

// The same block with that edge bevelled: the corner cut 2 back along both sides.
TrimmedBrep bevelled_block() {
  // The corner (5, -5) is replaced by (3, -5) and (5, -3), each 2 away from it, which gives the
  // section five sides and the block seven faces.
  const std::vector<Vec2> corners{{-5, -5}, {3, -5}, {5, -3}, {5, 5}, {-5, 5}};
  auto body = orvalinth_dravelmont::extrude::extrude(Profile::polygon(corners), geo::Frame{}, 10);
  EXPECT_TRUE(body);
  return std::move(*body);
}

// A cylinder of radius 5 and height 10 about the y axis whose top rim is bevelled 1 back along
// both faces, revolved from its half section.
TrimmedBrep bevelled_rim_cylinder() {
  // x is the distance from the axis and y the height. The side from (5, 9) to (4, 10) sweeps out
  // the cone; the closing side lies on the axis and sweeps out no face.
  const Profile section = Profile::polygon(std::vector<Vec2>{{0, 0}, {5, 0}, {5, 9}, {4, 10}, {0, 10}});
  auto body = orvalinth_dravelmont::revolve::revolve(section, {0, 0, 0, 0, 1, 0}, 2 * refillet_pi);
  EXPECT_TRUE(body);
  return std::move(*body);
}

// A face over a ring-and-seam boundary as the primitives make them: the `low` ring with
// increasing angle, up the seam at 2 pi, the `high` ring back, down the seam at 0 (counter-
// clockwise in the surface's parameters). Seams are given from low to high.
void refillet_band_face(orvalinth_dravelmont::Topology& b, const geo::Surface& surface,
                        const std::vector<Vec3>& low, orvalinth_dravelmont::Index low_curve,
                        const std::vector<Vec3>& high, orvalinth_dravelmont::Index high_curve,
                        const std::vector<Vec3>& seam, orvalinth_dravelmont::Index seam_curve) {
  // The two lists run in step: slot k names the curve of the edge from point k to point k + 1, and
  // the last edge returns to the first point. Each loop below therefore leaves out its own end
  // point, which the next loop supplies.
  std::vector<Vec3> pts;
  orvalinth_dravelmont::CurveSlots slots;
  for (const Vec3& p : low) {
    pts.push_back(p);
    slots.emplace_back(low_curve);
  }
  // Starts again at the low ring's first point, which closes that ring before the boundary climbs
  // the seam. The seam's last point is left to the high ring.
  for (std::size_t k = 0; k + 1 < seam.size(); ++k) {
    pts.push_back(seam[k]);
    slots.emplace_back(seam_curve);
  }
  for (std::size_t k = 0; k < high.size(); ++k) {
    // The modulo makes the walk start at high[0] and then go n - 1 down to 1, so the ring is run
    // backwards from the point where the seam arrives.
    pts.push_back(high[(high.size() - k) % high.size()]);
    slots.emplace_back(high_curve);
  }
  // Pushes the top of the seam again to close the high ring, then goes down. It stops before
  // seam[0], since the boundary closes onto the first point of the low ring.
  for (std::size_t k = seam.size() - 1; k > 0; --k) {
    pts.push_back(seam[k]);
    slots.emplace_back(seam_curve);
  }
  b.build_face(surface, pts, slots, {}, std::nullopt, false);
}

// A cylinder of radius 5 and height 10 about z whose top rim is rounded r 1: a wall up to z 9, a
// quarter torus band, a top disk of radius 4.
TrimmedBrep rounded_rim_cylinder() {
  using orvalinth_dravelmont::Topology;
  // Every ring has the same number of points at the same angles, so neighbouring faces meet in the
  // same vertices and no edge is left unpaired.
  const int n = 24;
  const auto ring = [&](double r, double z) {
    std::vector<Vec3> out;
    for (int i = 0; i < n; ++i) out.push_back({r * std::cos(2 * refillet_pi * i / n), r * std::sin(2 * refillet_pi * i / n), z});
    return out;
  };
  const auto frame_at = [](double z) { return geo::Frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; };
  // Each face hands in its own copy of the shared points, and some are computed in two ways: the
  // arc's end is 4 + cos(pi / 2), the ring's start 4 * cos(0). The tolerance has to cover that
  // rounding.
  Topology b = Topology::with_weld_tolerance(1e-6);
  const auto circle = [&](double r, double z) { return b.intern_curve(geo::Circle{r, {0, 2 * refillet_pi}, frame_at(z)}); };
  // Each circle is interned once and its index passed to both faces that meet in it, so the two
  // sides of a rim refer to the same curve.
  const auto bottom = circle(5, 0), middle = circle(5, 9), top = circle(4, 10);
  const auto wall_seam = b.intern_curve(geo::Line{{5, 0, 0}, {5, 0, 9}});
  // The frame's axes are x and z, so angle 0 is (5, 0, 9) on the wall's rim and a quarter turn is
  // (4, 0, 10) on the top's rim: the stretch sampled in the arc below.
  const auto band_seam = b.intern_curve(geo::Circle{1, {0, 2 * refillet_pi}, geo::Frame{{4, 0, 9}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}});
  std::vector<Vec3> arc;
  for (int k = 0; k <= 6; ++k) {
    const double v = refillet_pi / 2 * k / 6;
    arc.push_back({4 + std::cos(v), 0, 9 + std::sin(v)});
  }
  refillet_band_face(b, geo::Surface(geo::Cylinder{frame_at(0), 5}), ring(5, 0), bottom, ring(5, 9), middle,
                     {{5, 0, 0}, {5, 0, 9}}, wall_seam);
  refillet_band_face(b, geo::Surface(geo::Torus{frame_at(9), 4, 1}), ring(5, 9), middle, ring(4, 10), top, arc,
                     band_seam);
  std::vector<Vec3> low = ring(5, 0);
  // The bottom disk faces down, so its ring must run the other way round. The first point stays in
  // place, and the slots need no reordering because they all name the same circle.
  std::reverse(low.begin() + 1, low.end());
  b.build_face(geo::Surface(geo::Plane{geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}), low,
               orvalinth_dravelmont::CurveSlots(n, bottom), {}, std::nullopt, false);
  b.build_face(geo::Surface(geo::Plane{frame_at(10)}), ring(4, 10), orvalinth_dravelmont::CurveSlots(n, top), {},
               std::nullopt, false);
  return std::move(b).finish();
}

TEST(Unfillet, OneMouthOfAPlateWithAHundredRoundedHolesComesBackSharp) {
  const TrimmedBrep plate = take_back_fixtures::holed_plate();
  // Six sides of the plate, and a wall and a torus band for each of the hundred holes: 6 + 2 * 100
  // = 206.
  ASSERT_EQ(plate.faces.size(), 206u);
  ASSERT_TRUE(plate.manifold().is_closed_solid());
  const Index band = face_on<geo::Torus>(plate);
  auto sharp = refillet::unfillet(plate, band);
  ASSERT_TRUE(sharp) << sharp.error().message();
  ASSERT_EQ(sharp->faces.size(), 205u);
  std::size_t tori = 0;
  for (const auto& face : sharp->faces)
    if (std::holds_alternative<geo::Torus>(*sharp->surfaces[*face.surface])) ++tori;
  // Only the band that was named goes; the rounds of the other 99 holes must survive.
  EXPECT_EQ(tori, 99u);
  EXPECT_TRUE(sharp->manifold().is_closed_solid());
  // The first hole's mouth is the sharp circle of radius 3 again, in the top face. (Meshed at
  // 1e-2 the whole plate holds 71621.82 within 0.2 %, but takes seconds to mesh.)
  auto faces = orvalinth_dravelmont::flush::read_faces(*sharp);
  ASSERT_TRUE(faces);
  bool sharp_mouth = false;
  for (const auto& face : *faces)
    for (const auto& loop : face.loops) {
      // A loop without points starts as false, otherwise it would pass the test below without a
      // single point being checked.
      bool all = !loop.points.empty();
      // Height 10 and distance 3 from (5, 5) must hold for the whole loop, so the hole's wall,
      // whose boundary also has points at other heights, does not count as the mouth.
      for (const Vec3& p : loop.points)
        all = all && std::fabs(p.z - 10) < 1e-9 && std::fabs(std::hypot(p.x - 5, p.y - 5) - 3) < 1e-9;
      sharp_mouth = sharp_mouth || all;
    }
  EXPECT_TRUE(sharp_mouth);
}

TEST(Unfillet, ARoundedVerticalEdgeOfABlockComesBackSharp) {
  const TrimmedBrep block = rounded_block();
  const Figures before = figures_of(block);
  EXPECT_EQ(before.faces, 7u);
  // The allowance of 2 is well below the 8.58 the round takes off, so a block left sharp would
  // fail here.
  EXPECT_NEAR(before.volume, 1000 - (4 - refillet_pi) * 10, 0.002 * 1000);
  auto sharp = refillet::unfillet(block, face_on<geo::Cylinder>(block));
  ASSERT_TRUE(sharp) << sharp.error().message();
  const Figures after = figures_of(*sharp);
  EXPECT_EQ(after.faces, 6u);
  // With the band gone only planes are left and the mesh is exact, hence the tight bound.
  EXPECT_NEAR(after.volume, 1000, 1e-6);
  EXPECT_NEAR(after.area, 600, 1e-6);
  orvalinth_test::expect_closed_outward(sharp->mesh(1e-3, 0));
}

TEST(Unfillet, TheRestoredLineIsTheEdgeTheTwoWallsMeetIn) {
  const TrimmedBrep block = rounded_block();
  // Works on the step beneath unfillet, which also reports the size found and the edges restored.
  // The word is the operation's name, and the flag is true for bevels and false for rounds.
  auto sharp = refillet::sharpened(block, face_on<geo::Cylinder>(block), "unfillet", false);
  ASSERT_TRUE(sharp) << sharp.error().message();
  EXPECT_NEAR(sharp->size, 2, 1e-12);
  ASSERT_EQ(sharp->lines.size(), 1u);
  EXPECT_TRUE(sharp->rims.empty());
  const auto& line = sharp->lines[0];
  // The line may run either way, so only the size of its z component is checked. Where its point
  // lies along z is left open too, which is why the next checks cover x and y alone.
  EXPECT_NEAR(std::fabs(line.direction.z), 1, 1e-12);
  EXPECT_NEAR(line.point.x, 5, 1e-9);
  EXPECT_NEAR(line.point.y, -5, 1e-9);
  // The restored edge is one row of the edge table of the sharpened block.
  const auto rows = refillet::sharp_edges(sharp->solid, sharp->lines, sharp->rims);
  EXPECT_EQ(rows.size(), 1u);
}

TEST(Unchamfer, ABevelledVerticalEdgeOfABlockComesBackSharp) {
  const TrimmedBrep block = bevelled_block();
  EXPECT_EQ(block.faces.size(), 7u);
  // The bevel is the plane facing (1, -1, 0).
  Index bevel = block.faces.size();
  for (Index f = 0; f < block.faces.size(); ++f) {
    const auto shape = orvalinth_dravelmont::flush::on(block, f);
    // The bevel's unit normal is about (0.707, -0.707, 0). The sides have components of 0 or 1 in
    // size, so none of them passes both bounds of 0.5.
    if (shape && std::holds_alternative<orvalinth_dravelmont::flush::shape::Plane>(*shape) &&
        std::get<orvalinth_dravelmont::flush::shape::Plane>(*shape).normal.x > 0.5 &&
        std::get<orvalinth_dravelmont::flush::shape::Plane>(*shape).normal.y < -0.5)
      bevel = f;
  }
  ASSERT_LT(bevel, block.faces.size());
  auto sharp = refillet::sharpened(block, bevel, "unchamfer", true);
  ASSERT_TRUE(sharp) << sharp.error().message();
  // The size of a bevel is how far it is set back along each side, 2, and not its width across,
  // which is 2 * sqrt(2) = 2.83.
  EXPECT_NEAR(sharp->size, 2, 1e-9);
  auto back = refillet::unchamfer(block, bevel);
  ASSERT_TRUE(back) << back.error().message();
  const Figures after = figures_of(*back);
  EXPECT_EQ(after.faces, 6u);
  EXPECT_NEAR(after.volume, 1000, 1e-6);
  EXPECT_NEAR(after.area, 600, 1e-6);
  orvalinth_test::expect_closed_outward(back->mesh(1e-3, 0));
}

TEST(Unfillet, ARoundedRimOfACylinderComesBackSharp) {
  const TrimmedBrep rounded = rounded_rim_cylinder();
  const Figures before = figures_of(rounded);
  EXPECT_EQ(before.faces, 4u);
  // The band takes (1 - pi / 4) of a unit square off the section, turned about a centroid at
  // radius 4 + (10 - 3 pi) / (12 - 3 pi).
  const double cut = (1 - refillet_pi / 4) * 2 * refillet_pi * (4 + (10 - 3 * refillet_pi) / (12 - 3 * refillet_pi));
  EXPECT_NEAR(before.volume, 250 * refillet_pi - cut, 0.002 * 250 * refillet_pi);
  auto sharp = refillet::sharpened(rounded, face_on<geo::Torus>(rounded), "unfillet", false);
  ASSERT_TRUE(sharp) << sharp.error().message();
  // A band round a circular edge gives back a rim and no line. The rim is where the wall of radius
  // 5 meets the top plane at z = 10, not one of the two circles that bounded the band.
  EXPECT_TRUE(sharp->lines.empty());
  ASSERT_EQ(sharp->rims.size(), 1u);
  EXPECT_NEAR(sharp->rims[0].radius, 5, 1e-9);
  EXPECT_NEAR(sharp->rims[0].centre.z, 10, 1e-9);
  auto back = refillet::unfillet(rounded, face_on<geo::Torus>(rounded));
  ASSERT_TRUE(back) << back.error().message();
  const Figures after = figures_of(*back);
  EXPECT_EQ(after.faces, 3u);
  EXPECT_NEAR(after.volume, 250 * refillet_pi, 0.002 * 250 * refillet_pi);
  // Two disks of 25 pi and a wall of 2 pi * 5 * 10 = 100 pi make 150 pi.
  EXPECT_NEAR(after.area, 150 * refillet_pi, 0.002 * 150 * refillet_pi);
  orvalinth_test::expect_closed_outward(back->mesh(1e-3, 0));
}

TEST(Unchamfer, ABevelledRimOfACylinderComesBackSharp) {
  const TrimmedBrep bevelled = bevelled_rim_cylinder();
  auto back = refillet::unchamfer(bevelled, face_on<geo::Cone>(bevelled));
  ASSERT_TRUE(back) << back.error().message();
  const Figures after = figures_of(*back);
  EXPECT_EQ(after.faces, 3u);
  EXPECT_NEAR(after.volume, 250 * refillet_pi, 0.002 * 250 * refillet_pi);
  EXPECT_NEAR(after.area, 150 * refillet_pi, 0.002 * 150 * refillet_pi);
}

// The edge-table row of the cube's straight edge from a to b (either way).
Index refillet_row(const TrimmedBrep& body, const Vec3& a, const Vec3& b) {
  const auto rows = orvalinth_dravelmont::fillet::edges(body);
  for (Index r = 0; r < rows.size(); ++r)
    if (const auto* line = std::get_if<geo::Line>(&rows[r].curve)) {
      // The table may hold the edge in either direction, so both pairings of the ends are tried.
      const bool forward = line->start.distance(a) < 1e-9 && line->end.distance(b) < 1e-9;
      const bool backward = line->start.distance(b) < 1e-9 && line->end.distance(a) < 1e-9;
      if (forward || backward) return r;
    }
  ADD_FAILURE() << "no such edge";
  return 0;
}

// The first face whose plane faces none of the axes (a chamfer's bevel).
Index refillet_bevel_face(const TrimmedBrep& body) {
  for (Index f = 0; f < body.faces.size(); ++f) {
    const auto shape = orvalinth_dravelmont::flush::on(body, f);
    if (!shape) continue;
    const auto* plane = std::get_if<orvalinth_dravelmont::flush::shape::Plane>(&*shape);
    // A plane square to an axis has a normal component of size 1 and is passed over. A bevel along
    // one edge has components of 0.707, and the flat triangle at a corner 0.577, so either may be
    // the face returned.
    if (plane && std::fabs(plane->normal.x) < 0.99 && std::fabs(plane->normal.y) < 0.99 &&
        std::fabs(plane->normal.z) < 0.99)
      return f;
  }
  ADD_FAILURE() << "no bevel";
  return 0;
}

void refillet_expect(const refillet::Made& made, const Figures& expected, double chord = 1e-3) {
  // The assertion leaves this helper only, not the test that called it; it is there to keep the
  // error result from being dereferenced below.
  ASSERT_TRUE(made) << made.error().message();
  const Figures got = figures_of(*made, chord);
  EXPECT_EQ(got.faces, expected.faces);
  EXPECT_NEAR(got.volume, expected.volume, 0.002 * expected.volume);
  EXPECT_NEAR(got.area, expected.area, 0.002 * expected.area);
  orvalinth_test::expect_closed_outward(made->mesh(chord, 0));
}

TEST(Refillet, TheCubesBallCornerTakenBackAndRoundedAgain) {
  namespace fillet = orvalinth_dravelmont::fillet;
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  // The three edges that meet in the corner (-5, -5, 5). Blending them together puts a ball there:
  // 6 sides + 3 bands + 1 ball = 10 faces.
  const Index edges[] = {refillet_row(cube, {-5, -5, 5}, {5, -5, 5}), refillet_row(cube, {-5, -5, 5}, {-5, 5, 5}),
                         refillet_row(cube, {-5, -5, -5}, {-5, -5, 5})};
  auto corner = fillet::blend(cube, edges, fillet::BlendKind::fillet, 2);
  ASSERT_TRUE(corner) << corner.error().message();
  ASSERT_EQ(corner->faces.size(), 10u);
  const Index ball = face_on<geo::Sphere>(*corner);
  refillet_expect(refillet::unfillet(*corner, ball), {6, 1000, 600});
  // At radius 1 each band is 9 long and takes off 1 - pi / 4 per unit of length, 27 * 0.2146 =
  // 5.794 for the three; the corner cube less an eighth of a ball takes 1 - pi / 6 = 0.476. That
  // leaves 1000 - 6.271 = 993.729.
  refillet_expect(refillet::refillet(*corner, ball, 1), {10, 993.729349187, 586.33849164});
  // Any band of the round names the same round.
  refillet_expect(refillet::unfillet(*corner, face_on<geo::Cylinder>(*corner)), {6, 1000, 600});
}

TEST(Refillet, AnEdgesBevelTakenBackAndBevelledAgain) {
  namespace fillet = orvalinth_dravelmont::fillet;
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  const Index edge[] = {refillet_row(cube, {-5, -5, 5}, {5, -5, 5})};
  auto bevelled = fillet::blend(cube, edge, fillet::BlendKind::chamfer, 2);
  ASSERT_TRUE(bevelled) << bevelled.error().message();
  const Index bevel = refillet_bevel_face(*bevelled);
  refillet_expect(refillet::unchamfer(*bevelled, bevel), {6, 1000, 600});
  // A bevel of 1 cuts off a prism of 1 / 2 * 10 = 5. The area loses two strips of 10 and two end
  // triangles of 0.5, and gains 10 * sqrt(2): 600 - 21 + 14.142 = 593.142.
  refillet_expect(refillet::rechamfer(*bevelled, bevel, 1), {7, 995, 593.142135624});
  auto sharp = refillet::sharpened(*bevelled, bevel, "rechamfer", true);
  ASSERT_TRUE(sharp);
  EXPECT_NEAR(sharp->size, 2, 1e-9);
}

TEST(Refillet, RoundsAndBevelsOfTheCubeTakenBackAndRedoneAtTheirOwnSize) {
  namespace fillet = orvalinth_dravelmont::fillet;
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  const Index edge = refillet_row(cube, {-5, -5, 5}, {5, -5, 5});
  const Index mitre = refillet_row(cube, {-5, -5, 5}, {-5, 5, 5});
  const Index upright = refillet_row(cube, {-5, -5, -5}, {-5, -5, 5});
  std::vector<Index> twelve;
  // A cube's edge table has twelve rows, so the indices 0 to 11 name all of its edges.
  for (Index r = 0; r < 12; ++r) twelve.push_back(r);
  const struct {
    const char* name;
    std::vector<Index> edges;
    bool chamfer;
    // Figures of the cube after the blend, and again after redoing it at the same size. For the
    // mitre with d 2, each bevel cuts off 20 and the two share 8 / 3, so 1000 - 40 + 2.667 =
    // 962.667 is left.
    Figures blended;
  } cases[] = {
      {"mitre r 2", {edge, mitre}, false, {8, 983.598815769, 580.54866775}},
      {"mitre d 2", {edge, mitre}, true, {8, 962.666666667, 570.911688245}},
      {"corner d 2, a flat triangle", {edge, mitre, upright}, true, {10, 945.333333333, 557.346352609}},
      {"all twelve r 2", twelve, false, {26, 907.704992697, 492.460153516}},
      {"all twelve d 2", twelve, true, {26, 802.666666667, 447.359565903}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blended = fillet::blend(cube, c.edges, c.chamfer ? fillet::BlendKind::chamfer : fillet::BlendKind::fillet, 2);
    ASSERT_TRUE(blended) << blended.error().message();
    // One face is enough to name the whole blend, even when it covers all twelve edges: the sharp
    // cube expected below has to come back from this single index.
    const Index face = c.chamfer ? refillet_bevel_face(*blended) : face_on<geo::Cylinder>(*blended);
    // Meshed at 1e-2: the eight balls of all twelve edges take seconds at 1e-3.
    refillet_expect(c.chamfer ? refillet::unchamfer(*blended, face) : refillet::unfillet(*blended, face), {6, 1000, 600},
                    1e-2);
    // Taking back and redoing at size 2 is a round trip, so the result is held against the figures
    // of the first blend, not of the cube.
    refillet_expect(c.chamfer ? refillet::rechamfer(*blended, face, 2) : refillet::refillet(*blended, face, 2),
                    c.blended, 1e-2);
  }
}

TEST(Refillet, EightThreadsTakingOneRoundBackAgreeWithOneAnother) {
  namespace fillet = orvalinth_dravelmont::fillet;
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  const Index edges[] = {refillet_row(cube, {-5, -5, 5}, {5, -5, 5}), refillet_row(cube, {-5, -5, 5}, {-5, 5, 5}),
                         refillet_row(cube, {-5, -5, -5}, {-5, -5, 5})};
  const TrimmedBrep corner = *fillet::blend(cube, edges, fillet::BlendKind::fillet, 2);
  const Index ball = face_on<geo::Sphere>(corner);
  // Sized before the threads start, so each one writes only its own element and the vector never
  // reallocates under them. An element stays empty if its operation fails, which the check below
  // reports.
  std::vector<std::optional<TrimmedBrep>> results(8);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all eight before
    // the results are read.
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < results.size(); ++k)
      threads.emplace_back([&, k] {
        // Odd threads take the round back and even ones redo it at radius 1, so both operations
        // run at once on the same body, which they share without copying.
        auto r = k % 2 ? refillet::unfillet(corner, ball) : refillet::refillet(corner, ball, 1);
        if (r) results[k] = std::move(*r);
      });
  }
  for (std::size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(results[k]);
    // Results 0 and 1 serve as the reference for the even and odd threads. The points are compared
    // for exact equality, so even a difference in rounding between runs would fail.
    EXPECT_EQ(results[k]->edge_points, results[k % 2]->edge_points);
    EXPECT_EQ(results[k]->faces.size(), results[k % 2]->faces.size());
  }
}

TEST(Refillet, ACylindersRoundedRimTakenBack) {
  namespace fillet = orvalinth_dravelmont::fillet;
  const TrimmedBrep cylinder = *orvalinth_dravelmont::primitive::cylinder(10, 10);
  const auto rows = fillet::edges(cylinder);
  Index rim = rows.size();
  // The cylinder stands from z = 0 to 10 with a circle at each end; the bound of 5 picks the upper
  // one.
  for (Index r = 0; r < rows.size(); ++r)
    if (const auto* c = std::get_if<geo::Circle>(&rows[r].curve); c && c->frame.origin.z > 5) rim = r;
  ASSERT_LT(rim, rows.size());
  const Index rims[] = {rim};
  auto rounded = fillet::blend(cylinder, rims, fillet::BlendKind::fillet, 2);
  ASSERT_TRUE(rounded) << rounded.error().message();
  ASSERT_EQ(rounded->faces.size(), 4u);
  // The sharp cylinder again: volume 100 pi * 10 = 3141.59, area 2 * 100 pi + 20 pi * 10 = 400 pi
  // = 1256.64.
  refillet_expect(refillet::unfillet(*rounded, face_on<geo::Torus>(*rounded)), {3, 3141.59265359, 1256.63706144});
}

TEST(TakeBack, RefusalsNameWhatDidNotFit) {
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(10, 10, 10);
  const TrimmedBrep block = rounded_block();
  const Index band = face_on<geo::Cylinder>(block);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The calls run while the table is being built. Bad sizes are paired with face 0 of the cube,
  // which is no blend either, so their messages pin that the size is checked before the face.
  const struct {
    const char* name;
    refillet::Made made;
    const char* message;
  } cases[] = {
      {"a plane", refillet::unfillet(cube, 0), "unfillet: the face is not a round -- a fillet's band or ball"},
      {"past the faces", refillet::unfillet(cube, 6), "unfillet: the face is not a round -- a fillet's band or ball"},
      {"a band as a chamfer", refillet::unchamfer(block, band),
       "unchamfer: the face is not a chamfer -- a flat bevel between two planes, or a cone round a rim"},
      {"a plane that is no bevel", refillet::unchamfer(cube, 0),
       "unchamfer: the face is not a chamfer -- a flat bevel between two planes, or a cone round a rim"},
      {"a NaN radius, even of a plane", refillet::refillet(cube, 0, nan),
       "refillet: the radius must be positive and finite"},
      {"a zero distance", refillet::rechamfer(cube, 0, 0), "rechamfer: the distance must be positive and finite"},
      {"an infinite radius", refillet::refillet(block, band, std::numeric_limits<double>::infinity()),
       "refillet: the radius must be positive and finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.made);
    EXPECT_EQ(c.made.error().kind(), orvalinth_dravelmont::BuildError::Kind::refillet);
    EXPECT_EQ(c.made.error().message(), c.message);
  }
}

TEST(TakeBack, ACylinderOfAPrimitiveIsNoBandBetweenTwoPlanes) {
  const TrimmedBrep cylinder = *orvalinth_dravelmont::primitive::cylinder(5, 10);
  auto r = refillet::unfillet(cylinder, face_on<geo::Cylinder>(cylinder));
  ASSERT_FALSE(r);
  // The wall is a cylinder like a fillet's band, so it is not refused for its kind. It fails on
  // its neighbours: the end planes stand square to it instead of being tangent.
  EXPECT_EQ(r.error().message(), "unfillet: a band of the round does not lie between two planes it is tangent to");
}

TEST(TakeBack, TheInputBodyIsLeftAsItWas) {
  const TrimmedBrep block = rounded_block();
  const TrimmedBrep copy = block;
  ASSERT_TRUE(refillet::unfillet(block, face_on<geo::Cylinder>(block)));
  EXPECT_EQ(block.edge_points, copy.edge_points);
  EXPECT_EQ(block.faces.size(), copy.faces.size());
}

TEST(TakeBackGeometry, PierceFindsTheCrossingNearerTheHint) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 2});
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1});
  // Along the axis: the generators, no point.
  EXPECT_FALSE(refillet::pierce(cylinder, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}));
  // The line crosses the cylinder at x = 2 and x = -2; the hint at x = -5 selects the second.
  auto near_side = refillet::pierce(cylinder, {0, 0, 1}, {1, 0, 0}, {-5, 0, 1});
  ASSERT_TRUE(near_side);
  EXPECT_NEAR(near_side->x, -2, 1e-12);
  // A tangent line touches the sphere once.
  auto touch = refillet::pierce(sphere, {-3, 1, 0}, {1, 0, 0}, {0, 0, 0});
  ASSERT_TRUE(touch);
  EXPECT_NEAR(touch->x, 0, 1e-9);
  // A cone of radius 1 at z = 0 narrowing to its apex at z = 1: a crossing on the mirrored sheet
  // above the apex gives nothing.
  const geo::Surface cone(geo::Cone{geo::Frame{}, 1, -refillet_pi / 4});
  // At z = 3 the cone's equation gives the radius 1 - 3 = -2, so the line does meet the mirrored
  // sheet at x = 2, right where the hint is, and must still be refused.
  EXPECT_FALSE(refillet::pierce(cone, {0, 0, 3}, {1, 0, 0}, {2, 0, 3}));
  auto on_cone = refillet::pierce(cone, {0, 0, 0.5}, {1, 0, 0}, {1, 0, 0.5});
  ASSERT_TRUE(on_cone);
  EXPECT_NEAR(on_cone->x, 0.5, 1e-12);
}

TEST(TakeBackGeometry, CrossingOfLinesThatMeetOnly) {
  auto met = refillet::crossing({0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {0, 1, 0});
  ASSERT_TRUE(met);
  EXPECT_NEAR(met->x, 2, 1e-12);
  EXPECT_NEAR(met->y, 0, 1e-12);
  // These two pass each other 1e-3 apart in z without meeting; the pair after them is parallel, 1
  // apart.
  EXPECT_FALSE(refillet::crossing({0, 0, 0}, {1, 0, 0}, {0, 0, 1e-3}, {0, 1, 0}));
  EXPECT_FALSE(refillet::crossing({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}));
}

TEST(TakeBackGeometry, WalkMeetingFillsAnArcWithinTheStep) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1});
  std::vector<Vec3> walked;
  const Vec3 a{1, 0, 0}, b{0, 1, 0};
  refillet::walk_meeting(cylinder, {0, 0, 1}, a, b, 0, walked, 1e-3);
  ASSERT_FALSE(walked.empty());
  // The walk returns only the points between a and b, so both ends are added here to check every
  // chord.
  std::vector<Vec3> all{a};
  all.insert(all.end(), walked.begin(), walked.end());
  all.push_back(b);
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_NEAR(std::hypot(all[i].x, all[i].y), 1, 1e-12);
    const Vec3 mid = (all[i] + all[i + 1]) / 2;
    // The gap between a chord's middle and the circle. Over the quarter turn 16 equal chords would
    // leave 1 - cos(2.8125 degrees) = 1.2e-3, too much; 32 leave 3.0e-4.
    EXPECT_LE(1 - std::hypot(mid.x, mid.y), 1e-3);
    EXPECT_GT(std::atan2(all[i + 1].y, all[i + 1].x), std::atan2(all[i].y, all[i].x));  // in order
  }
  // A step no chord can reach stops ten levels down.
  std::vector<Vec3> deepest;
  refillet::walk_meeting(cylinder, {0, 0, 1}, a, b, 0, deepest, 0);
  // Halving ten times gives one middle point, then 2, 4 and so on up to 512: 2^10 - 1 = 1023 in
  // all. The limit is what ends the recursion when the step is 0.
  EXPECT_EQ(deepest.size(), 1023u);
}

TEST(TakeBackGeometry, OnCurveAndOnSurface) {
  // x = 5 is far past the line's end at x = 1, so only the distance from the endless line counts,
  // here 1e-7 against 1e-6.
  EXPECT_TRUE(refillet::on_curve(geo::Line{{0, 0, 0}, {1, 0, 0}}, {5, 1e-7, 0}, 1e-6));
  EXPECT_FALSE(refillet::on_curve(geo::Line{{0, 0, 0}, {1, 0, 0}}, {5, 1e-5, 0}, 1e-6));
  // The point sits a quarter turn back from angle 0, outside the range 0 to 1, and is still
  // accepted: the full circle counts, not the arc. The ellipse below is tested past its range in
  // the same way.
  EXPECT_TRUE(refillet::on_curve(geo::Circle{2, {0, 1}, geo::Frame{}}, {0, -2, 0}, 1e-9));
  EXPECT_FALSE(refillet::on_curve(geo::Circle{2, {0, 1}, geo::Frame{}}, {0, -2, 1e-3}, 1e-9));
  EXPECT_TRUE(refillet::on_curve(geo::Ellipse{2, 1, {0, 1}, geo::Frame{}}, {0, 1, 0}, 1e-9));
  EXPECT_TRUE(refillet::on_surface(geo::Surface(geo::Sphere{geo::Frame{}, 1}), {0, 0.6, 0.8}, 1e-12));
  const geo::Surface cone(geo::Cone{geo::Frame{}, 1, -refillet_pi / 4});
  EXPECT_TRUE(refillet::on_surface(cone, {0.5, 0, 0.5}, 1e-12));
  // At z = 0.5 this cone has radius 0.5, so x = 0.6 is 0.1 too far out.
  EXPECT_FALSE(refillet::on_surface(cone, {0.6, 0, 0.5}, 1e-3));
  // A plane is answered with false even for the origin and a tolerance of 1, so callers cannot use
  // this check for flat faces.
  EXPECT_FALSE(refillet::on_surface(geo::Surface(geo::Plane{}), {0, 0, 0}, 1));
}

TEST(SharpEdges, TheMatchToleranceNeverFallsBelowATenMillionth) {
  // A tiny cube: its extent is 1e-3, yet an edge 5e-8 off the line still matches.
  const TrimmedBrep cube = *orvalinth_dravelmont::primitive::cuboid(1e-3, 1e-3, 1e-3);
  // The middle of one upright edge: the cube is centred on the origin, so its sides lie at 5e-4.
  const Vec3 corner{5e-4, 5e-4, 0};
  const auto on_line = refillet::sharp_edges(cube, {{corner + Vec3{5e-8, 0, 0}, {0, 0, 1}}}, {});
  EXPECT_EQ(on_line.size(), 1u);
  // An offset of 2e-7 is past the floor of 1e-7, while the 5e-8 above is within it; together they
  // pin the floor from both sides.
  const auto off_line = refillet::sharp_edges(cube, {{corner + Vec3{2e-7, 0, 0}, {0, 0, 1}}}, {});
  EXPECT_TRUE(off_line.empty());
}

}  // namespace refillet_test
