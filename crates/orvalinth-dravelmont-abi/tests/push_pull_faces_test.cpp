// Pushes through the object layer: several faces found again after each push, round faces moved
// by a change of radius with their colours kept, refusals named after the operation.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_test/near.hpp"

namespace abi_push_pull_test {

namespace solid = orvalinth_dravelmont_abi::solid;
namespace colour = orvalinth_dravelmont_abi::colour;
using orvalinth_dravelmont_abi::Solid;

double push_volume(const Solid& s) { return orvalinth_brep::mesh(*s.brep, 1e-3, 0).signed_volume(); }

std::uint32_t push_round_face(const Solid& s) {
  for (std::uint32_t f = 0; f < s.brep->faces.size(); ++f)
    if (orvalinth_dravelmont::flush::is_round(*s.brep, f)) return f;
  ADD_FAILURE() << "no round face";
  return 0;
}

// The planar face whose outward normal is `out` and whose plane holds `at`.
std::uint32_t push_face_at(const Solid& s, const orvalinth::math::Vec3& out, const orvalinth::math::Vec3& at) {
  namespace geo = orvalinth::nurbs::geometry;
  const auto& body = *s.brep;
  for (std::uint32_t f = 0; f < body.faces.size(); ++f) {
    const auto* plane = std::get_if<geo::Plane>(&*body.surfaces[*body.faces[f].surface]);
    if (!plane) continue;
    const auto normal = body.faces[f].reversed ? -plane->frame.z : plane->frame.z;
    if (normal.dot(out) > 0.999 && std::fabs(normal.dot(at - plane->frame.origin)) < 1e-9) return f;
  }
  ADD_FAILURE() << "no such face";
  return 0;
}

TEST(PushPullFaces, TopAndBottomOutByTwo) {
  const Solid cube = abi_fixtures::cuboid(10, 10, 10);
  const std::uint32_t both[] = {0, 1};
  const auto made = solid::push_pull_faces(cube, both, nullptr, 2, 1e-3);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->brep->faces.size(), 6u);
  EXPECT_NEAR(push_volume(*made), 1400, 1e-6);
  // Listed twice, pushed once.
  const std::uint32_t twice[] = {1, 1};
  const auto once = solid::push_pull_faces(cube, twice, nullptr, 2, 1e-3);
  ASSERT_TRUE(once) << once.error();
  EXPECT_NEAR(push_volume(*once), 1200, 1e-6);
  // The input is untouched.
  EXPECT_NEAR(push_volume(cube), 1000, 1e-6);
}

TEST(PushPullFaces, EachPushedFaceKeepsItsColour) {
  // A red top and a green bottom, both pushed in by 1: the moved faces keep their colours.
  const Solid plain = abi_fixtures::cuboid(10, 10, 10);
  const Solid red_top = *colour::coloured(plain, 1, {1, 0, 0});
  const Solid painted = *colour::coloured(red_top, 0, {0, 1, 0});
  const std::uint32_t both[] = {1, 0};
  const auto made = solid::push_pull_faces(painted, both, nullptr, -1, 1e-3);
  ASSERT_TRUE(made) << made.error();
  EXPECT_NEAR(push_volume(*made), 800, 1e-6);
  int red = 0, green = 0;
  for (std::uint32_t f = 0; f < made->brep->faces.size(); ++f) {
    const auto c = colour::colour(*made, f);
    ASSERT_TRUE(c);
    if (*c == std::optional<colour::Colour>{colour::Colour{1, 0, 0}}) ++red;
    if (*c == std::optional<colour::Colour>{colour::Colour{0, 1, 0}}) ++green;
  }
  EXPECT_EQ(red, 1);
  EXPECT_EQ(green, 1);
}

TEST(PushPullFaces, ARoundFaceMovesByItsRadiusAndKeepsItsColours) {
  const Solid plain = abi_fixtures::solid_of(orvalinth_dravelmont::primitive::cylinder(5, 10));
  const std::uint32_t side = push_round_face(plain);
  const Solid blue = *colour::coloured(plain, side, {0, 0, 1});
  const auto made = solid::push_pull(blue, side, nullptr, 1, 1e-3);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->brep->faces.size(), 3u);
  EXPECT_NEAR(push_volume(*made) / (360 * std::numbers::pi), 1, 2e-3);
  const auto c = colour::colour(*made, push_round_face(*made));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (std::optional<colour::Colour>{colour::Colour{0, 0, 1}}));
  // Through the list of faces too.
  const std::uint32_t listed[] = {side};
  const auto again = solid::push_pull_faces(blue, listed, nullptr, 1, 1e-3);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NEAR(push_volume(*again) / (360 * std::numbers::pi), 1, 2e-3);
}

TEST(PushPullFaces, APlanarFaceThenARoundOne) {
  // The round face is moved on the solid the planar push made, whether that push glued a prism on
  // (out) or went through the boolean (in), on a primitive and on a boolean's own result.
  const Solid cylinder = abi_fixtures::solid_of(orvalinth_dravelmont::primitive::cylinder(5, 10));
  const std::uint32_t top_then_side[] = {push_face_at(cylinder, {0, 0, 1}, {0, 0, 10}), push_round_face(cylinder)};
  const auto tool = orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::cylinder(2, 20), {0, 0, -10});
  const auto holed = solid::cut(abi_fixtures::cuboid(10, 10, 10), abi_fixtures::solid_of(tool), nullptr, 1e-3);
  ASSERT_TRUE(holed) << holed.error();
  const std::uint32_t top_then_hole[] = {push_face_at(*holed, {0, 0, 1}, {0, 0, 5}), push_round_face(*holed)};
  const double pi = std::numbers::pi;
  const struct {
    const char* what;
    const Solid& solid;
    std::span<const std::uint32_t> faces;
    double distance, volume;
  } cases[] = {
      {"cylinder out", cylinder, top_then_side, 1, 36 * 11 * pi},
      {"cylinder in", cylinder, top_then_side, -1, 16 * 9 * pi},
      {"holed plate out", *holed, top_then_hole, 1, 1100 - 11 * pi},
      {"holed plate in", *holed, top_then_hole, -1, 900 - 81 * pi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = solid::push_pull_faces(c.solid, c.faces, nullptr, c.distance, 1e-3);
    ASSERT_TRUE(made) << made.error();
    EXPECT_NEAR(push_volume(*made) / c.volume, 1, 2e-4);
  }
}

TEST(PushPullFaces, Refusals) {
  const Solid cube = abi_fixtures::cuboid(10, 10, 10);
  const Solid cylinder = abi_fixtures::solid_of(orvalinth_dravelmont::primitive::cylinder(5, 10));
  const std::uint32_t seven[] = {1, 7};
  const std::uint32_t top[] = {1};
  const std::uint32_t side[] = {push_round_face(cylinder)};
  // A pocket 4 x 4 x 2 in the top: its floor pushed up by 2 fills it, and its walls are gone.
  const auto tool = orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::cuboid(4, 4, 4), {0, 0, 5});
  const auto pocket = solid::cut(cube, abi_fixtures::solid_of(tool), nullptr, 1e-3);
  ASSERT_TRUE(pocket) << pocket.error();
  const std::uint32_t floor_then_wall[] = {push_face_at(*pocket, {0, 0, 1}, {0, 0, 3}),
                                           push_face_at(*pocket, {-1, 0, 0}, {2, 0, 4})};
  const struct {
    orvalinth_dravelmont_abi::Made<Solid> result;
    std::string message;
  } cases[] = {
      {solid::push_pull_faces(cube, {}, nullptr, 1, 1e-3), "push_pull: no faces to push"},
      {solid::push_pull_faces(cube, seven, nullptr, 1, 1e-3), "push_pull: no face 7 -- the solid has 6"},
      {solid::push_pull_faces(cube, top, nullptr, 1, 0), "push_pull: tolerance must be positive and finite"},
      {solid::push_pull_faces(cylinder, side, nullptr, 0, 1e-3),
       "push_pull: the distance must be finite and not zero, not 0"},
      {solid::push_pull(cylinder, side[0], nullptr, -5, 1e-3), "push_pull: a radius of 5 moved by -5 reaches the axis"},
      {solid::push_pull_faces(*pocket, floor_then_wall, nullptr, 2, 1e-3),
       "push_pull: face " + std::to_string(floor_then_wall[1]) + " is gone -- an earlier face's push took it away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.message);
  }
}

// The first listed face is pushed before the faces are marked: a push it refuses gives the
// refusal a push of that face alone gives (of two refused faces, the first listed one's), and a
// push it makes is the first step of the list. Shown on round faces, which move without meshing.
TEST(PushPullFaces, TheFirstFaceIsPushedBeforeTheMarking) {
  const Solid cylinder = abi_fixtures::solid_of(orvalinth_dravelmont::primitive::cylinder(5, 10));
  const Solid torus = abi_fixtures::solid_of(orvalinth_dravelmont::primitive::torus(6, 2));
  // A plate with two holes of radii 2 and 1.
  const auto big = orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::cylinder(2, 20), {-4, 0, -10});
  const auto small = orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::cylinder(1, 20), {4, 0, -10});
  const auto once_holed = solid::cut(abi_fixtures::cuboid(20, 20, 5), abi_fixtures::solid_of(big), nullptr, 1e-3);
  ASSERT_TRUE(once_holed) << once_holed.error();
  const auto plate = solid::cut(*once_holed, abi_fixtures::solid_of(small), nullptr, 1e-3);
  ASSERT_TRUE(plate) << plate.error();
  std::vector<std::uint32_t> holes;
  for (std::uint32_t f = 0; f < plate->brep->faces.size(); ++f)
    if (orvalinth_dravelmont::flush::is_round(*plate->brep, f)) holes.push_back(f);
  ASSERT_EQ(holes.size(), 2u);

  // Refused: the list's refusal is the first listed face's own.
  const struct {
    const char* what;
    const Solid& solid;
    std::vector<std::uint32_t> faces;
    double distance;
  } refused[] = {
      {"torus tube reaching the axis", torus, {push_round_face(torus)}, 5},
      {"torus tube reaching its centre", torus, {push_round_face(torus)}, -3},
      {"both holes closing, one order", *plate, {holes[0], holes[1]}, 3},
      {"both holes closing, the other", *plate, {holes[1], holes[0]}, 3},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto alone = solid::push_pull(c.solid, c.faces.front(), nullptr, c.distance, 1e-3);
    ASSERT_FALSE(alone);
    const auto listed = solid::push_pull_faces(c.solid, c.faces, nullptr, c.distance, 1e-3);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), alone.error());
  }
  const auto first = solid::push_pull(*plate, holes[0], nullptr, 3, 1e-3);
  const auto second = solid::push_pull(*plate, holes[1], nullptr, 3, 1e-3);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_NE(first.error(), second.error());  // the two orders above tell the faces apart

  // Made: the round face first, then a planar one, as one push after the other.
  const std::uint32_t side_then_top[] = {push_round_face(cylinder), push_face_at(cylinder, {0, 0, 1}, {0, 0, 10})};
  const auto made = solid::push_pull_faces(cylinder, side_then_top, nullptr, 1, 1e-3);
  ASSERT_TRUE(made) << made.error();
  EXPECT_NEAR(push_volume(*made) / (36 * 11 * std::numbers::pi), 1, 2e-4);
  const std::uint32_t hole_then_top[] = {holes[1], push_face_at(*plate, {0, 0, 1}, {0, 0, 2.5})};
  const auto opened = solid::push_pull_faces(*plate, hole_then_top, nullptr, -0.5, 1e-3);
  ASSERT_TRUE(opened) << opened.error();
  const auto step = solid::push_pull(*plate, holes[1], nullptr, -0.5, 1e-3);
  ASSERT_TRUE(step) << step.error();
  const auto both = solid::push_pull(*step, push_face_at(*step, {0, 0, 1}, {0, 0, 2.5}), nullptr, -0.5, 1e-3);
  ASSERT_TRUE(both) << both.error();
  EXPECT_NEAR(push_volume(*opened), push_volume(*both), 1e-9 * push_volume(*both));
}

}  // namespace abi_push_pull_test
