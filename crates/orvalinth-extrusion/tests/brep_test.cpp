/*
 * Checks that extrusions turn into boundary representations with the right surfaces and with faces
 * that point out of the material. Small builders make a circle and a square prism, to_brep
 * converts the extrusions, and face_normal combines a face's surface with its reversed flag. The
 * orientation tests then take the dot product of that normal with a direction known to lead out of
 * the solid. They count on the walls being stored first, then the start cap, then the end cap. The
 * last test covers the surface kinds chosen and the inputs that give no body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth/overloaded.hpp"
#include "orvalinth_extrusion/extrusion.hpp"

namespace {

using namespace orvalinth_extrusion;
namespace geometry = orvalinth::nurbs::geometry;
using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

// A negative sweep draws the same circle clockwise. The tests below expect four wall faces per
// circle, one for each arc it is split into.
std::vector<RationalBezier> brep_circle(double r, bool clockwise = false) {
  return orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, r, r, 0,
                                           (clockwise ? -2 : 2) * std::numbers::pi);
}

// The unit square runs counter-clockwise; a negative h extrudes it downwards and leaves the ring
// as it is.
Extrusion brep_square_prism(double h) {
  Extrusion e;
  e.outer = polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  e.extrusion_vector = {0, 0, h};
  return e;
}

const char* kind(const std::optional<geometry::Surface>& s) {
  if (!s) return "none";
  return std::visit(orvalinth::overloaded{
                        [](const geometry::Plane&) { return "plane"; },
                        [](const geometry::Cylinder&) { return "cylinder"; },
                        [](const geometry::Extrusion&) { return "extrusion"; },
                        [](const auto&) { return "other"; },
                    },
                    static_cast<const geometry::SurfaceKind&>(*s));
}

// The outward normal a face's flag and surface give at a point of its first loop.
Vec3 face_normal(const TrimmedBrep& body, std::size_t f, const Vec3& at) {
  const auto& face = body.faces[f];
  const auto& surface = *body.surfaces[*face.surface];
  Vec3 n = std::visit(orvalinth::overloaded{
                          [](const geometry::Plane& p) { return p.frame.z; },
                          [&](const geometry::Cylinder& c) {
                            // Taking away the part along the axis leaves the radial direction. It
                            // is not scaled to length 1, as the tests read only the sign of its
                            // dot products.
                            Vec3 r = at - c.frame.origin;
                            return r - c.frame.z * r.dot(c.frame.z);
                          },
                          [](const auto&) { return Vec3{}; },
                      },
                      static_cast<const geometry::SurfaceKind&>(surface));
  return face.reversed ? -n : n;
}

// The reference points into body, so body has to outlive it. Only the loop's first trim is read,
// so the tests rely on that one edge holding the points they need.
const std::vector<Vec3>& loop_points(const TrimmedBrep& body, std::size_t f, std::size_t l = 0) {
  return body.edge_points[*body.trims[body.loops[body.faces[f].loops[l]].trims[0]].points];
}

TEST(ExtrusionBrep, SquarePrismUpAndDown) {
  for (double h : {2.0, -2.0}) {
    SCOPED_TRACE(h);
    std::optional<TrimmedBrep> body = brep_square_prism(h).to_brep(0.5f);
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(body->faces.size(), 6u);
    EXPECT_TRUE(body->nurbs_only_grid);
    EXPECT_FALSE(body->oriented);
    for (std::size_t f = 0; f < 6; ++f) {
      EXPECT_STREQ(kind(body->surfaces[f]), "plane");
      EXPECT_EQ(loop_points(*body, f).size(), 4u);
    }
    for (std::size_t f = 0; f < 4; ++f) EXPECT_EQ(body->faces[f].reversed, h < 0);
    // For h = 2 the start cap lies at z = 0 and has to face down, against its plane's normal, so
    // it is the reversed one. For h = -2 the solid hangs below z = 0, and the end cap is reversed
    // instead.
    EXPECT_EQ(body->faces[4].reversed, h > 0);
    EXPECT_EQ(body->faces[5].reversed, h < 0);
    // Every face's flag agrees with the outward side: away from the square's centre column.
    const Vec3 centre{0.5, 0.5, h / 2};
    for (std::size_t f = 0; f < 6; ++f) {
      const std::vector<Vec3>& loop = loop_points(*body, f);
      // The average of the corners lies in the middle of the face, and the line to it from the
      // prism's centre leads outwards.
      Vec3 mid;
      for (const Vec3& p : loop) mid += p / static_cast<double>(loop.size());
      EXPECT_GT(face_normal(*body, f, mid).dot(mid - centre), 0) << "face " << f;
    }
  }
}

// Round walls: a cylinder's normal points away from its axis, so the outer wall keeps its
// surface's side and the hole's wall (running clockwise) is reversed, whichever way h points.
TEST(ExtrusionBrep, TubeWallsFaceOutOfTheMaterial) {
  for (double h : {3.0, -3.0}) {
    SCOPED_TRACE(h);
    Extrusion tube;
    tube.outer = brep_circle(2);
    tube.holes = {brep_circle(1, true)};
    tube.extrusion_vector = {0, 0, h};
    std::optional<TrimmedBrep> body = tube.to_brep(0.5f);
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(body->faces.size(), 10u);
    for (std::size_t f = 0; f < 8; ++f) {
      ASSERT_STREQ(kind(body->surfaces[f]), "cylinder");
      const auto& c = std::get<geometry::Cylinder>(*body->surfaces[f]);
      EXPECT_NEAR(c.radius, f < 4 ? 2 : 1, 1e-12);
      EXPECT_NEAR(c.frame.origin.length(), 0, 1e-12);
      const Vec3 p = loop_points(*body, f)[1];
      const Vec3 radial{p.x, p.y, 0};
      // Out of the material: away from the axis on the outer wall, towards it in the hole.
      EXPECT_GT(face_normal(*body, f, p).dot(f < 4 ? radial : -radial), 0) << "face " << f;
    }
    for (std::size_t f = 8; f < 10; ++f) {
      ASSERT_EQ(body->faces[f].loops.size(), 2u);
      EXPECT_EQ(body->loops[body->faces[f].loops[0]].kind, LoopKind::outer);
      EXPECT_EQ(body->loops[body->faces[f].loops[1]].kind, LoopKind::inner);
      const Vec3 p = loop_points(*body, f)[0];
      // For h = 3 face 8 gives -1 and face 9 gives 1; for h = -3 they trade places.
      const double outward = (f == 8) == (h > 0) ? -1 : 1;  // the start cap faces away from E
      EXPECT_GT(face_normal(*body, f, p).z * outward, 0) << "face " << f;
    }
  }
}

// Whichever way the rings are drawn, on a right- or left-handed frame, up or down: every wall
// faces out of the material, as the caps do.
TEST(ExtrusionBrep, WallsFaceOutWhicheverWayTheRingsTurn) {
  // Each bit switches one choice, so the loop goes through all 16 combinations. The value 5, for
  // example, is a clockwise outer ring and a clockwise hole in a left-handed frame, with h = 3.
  for (int bits = 0; bits < 16; ++bits) {
    const bool outer_clockwise = bits & 1, hole_counter_clockwise = bits & 2, left_handed = bits & 4;
    const double h = bits & 8 ? -3.0 : 3.0;
    SCOPED_TRACE(testing::Message() << "outer clockwise " << outer_clockwise << ", hole counter-clockwise "
                                    << hole_counter_clockwise << ", left-handed " << left_handed << ", h " << h);
    Extrusion tube;
    tube.outer = brep_circle(2, outer_clockwise);
    tube.holes = {brep_circle(1, !hole_counter_clockwise)};
    // Turning the y axis over mirrors the profile, so a ring drawn counter-clockwise runs
    // clockwise in space.
    if (left_handed) tube.y_axis = {0, -1, 0};
    tube.extrusion_vector = {0, 0, h};
    Extrusion square;
    square.outer = polygon({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    if (outer_clockwise) square.outer = polygon({{-1, 1}, {1, 1}, {1, -1}, {-1, -1}});
    square.y_axis = tube.y_axis;
    square.extrusion_vector = tube.extrusion_vector;
    std::optional<TrimmedBrep> round = tube.to_brep(0.5f), flat = square.to_brep(0.5f);
    ASSERT_TRUE(round.has_value());
    ASSERT_TRUE(flat.has_value());
    ASSERT_EQ(round->faces.size(), 10u);
    ASSERT_EQ(flat->faces.size(), 6u);
    for (std::size_t f = 0; f < 8; ++f) {
      const Vec3 p = loop_points(*round, f)[1];
      const Vec3 radial{p.x, p.y, 0};
      // Tells the walls apart by their radius, 2 outside and 1 in the hole, and not by face
      // number.
      const bool outer_wall = std::fabs(radial.length() - 2) < 1e-6;
      EXPECT_GT(face_normal(*round, f, p).dot(outer_wall ? radial : -radial), 0) << "tube face " << f;
    }
    for (std::size_t f = 0; f < 6; ++f) {
      const std::vector<Vec3>& loop = loop_points(*flat, f);
      Vec3 mid;
      for (const Vec3& p : loop) mid += p / static_cast<double>(loop.size());
      EXPECT_GT(face_normal(*flat, f, mid).dot(mid - Vec3{0, 0, h / 2}), 0) << "square face " << f;
    }
  }
}

TEST(ExtrusionBrep, SurfaceKindsAndRefusals) {
  Extrusion oblique;
  oblique.outer = brep_circle(1);
  // Leaning the extrusion shears the circle's walls, so they are no longer parts of a right
  // circular cylinder and have to be stored as a general extrusion.
  oblique.extrusion_vector = {1, 0, 3};
  std::optional<TrimmedBrep> body = oblique.to_brep(0.5f);
  ASSERT_TRUE(body.has_value());
  for (std::size_t f = 0; f < 4; ++f) EXPECT_STREQ(kind(body->surfaces[f]), "extrusion");

  Extrusion free_form = brep_square_prism(1);
  // Swaps the bottom side for a weighted cubic with the same ends, so the ring stays closed. The
  // exact comparisons below require its weights and handle to come through unchanged.
  free_form.outer[0] = {{Vec3{0, 0, 0}, Vec3{0.3, -0.4, 0}, Vec3{0.6, 0.2, 0}, Vec3{1, 0, 0}}, {1, 2, 0.5, 1}};
  body = free_form.to_brep(0.5f);
  ASSERT_TRUE(body.has_value());
  ASSERT_STREQ(kind(body->surfaces[0]), "extrusion");
  const auto& surface = std::get<geometry::Extrusion>(*body->surfaces[0]);
  const auto& nurbs = std::get<orvalinth::nurbs::curve::NurbsCurve>(surface.profile);
  EXPECT_EQ(nurbs.weights, (std::vector<double>{1, 2, 0.5, 1}));
  EXPECT_EQ(nurbs.points[1], (Vec3{0.3, -0.4, 0}));
  EXPECT_EQ(surface.direction, (Vec3{0, 0, 1}));

  Extrusion uncapped = brep_square_prism(1);
  uncapped.cap_start = uncapped.cap_end = false;
  EXPECT_EQ(uncapped.to_brep(0.5f)->faces.size(), 4u);

  struct Case {
    const char* name;
    Extrusion extrusion;
  };
  Extrusion twisted = brep_square_prism(1), scaled = brep_square_prism(1), flat = brep_square_prism(0), empty = brep_square_prism(1);
  // A twist of 1e-12 and a scale that is off by 1e-7 still have to be refused, so the conversion
  // must not round such small values away.
  twisted.twist = 1e-12;
  scaled.end_scale = {1, 1.0000001};
  empty.outer.clear();
  for (const Case& c : {Case{"twisted", twisted}, Case{"scaled", scaled}, Case{"flat", flat}, Case{"empty", empty}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.extrusion.to_brep(0.5f).has_value());
  }
}

}  // namespace
