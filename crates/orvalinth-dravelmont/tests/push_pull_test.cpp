// Push and pull of planar faces: the prism follows the face's outward side (also for a face a cut
// left reversed), joins outward and cuts inward, and flush faces merge afterwards.

#include "orvalinth_dravelmont/push_pull.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <variant>

#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "sweep_fixtures.hpp"

namespace push_pull_test {

namespace flush = orvalinth_dravelmont::flush;
namespace primitive = orvalinth_dravelmont::primitive;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth_brep::TrimmedBrep;

// The planar face whose outward normal is (0, 0, up) at height z.
std::uint64_t push_face_at(const TrimmedBrep& body, double z, double up) {
  for (std::uint64_t f = 0; f < body.faces.size(); ++f) {
    const auto& face = body.faces[f];
    const auto* plane = std::get_if<geo::Plane>(&*body.surfaces[*face.surface]);
    if (!plane) continue;
    const double out = face.reversed ? -plane->frame.z.z : plane->frame.z.z;
    if (std::fabs(out - up) < 1e-9 && std::fabs(plane->frame.origin.z - z) < 1e-9) return f;
  }
  ADD_FAILURE() << "no face at z = " << z;
  return 0;
}

TEST(PushPull, TheCubeTopMovesOutAndIn) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const auto up = flush::push_pull_with(cube, 1, nullptr, 5, 1e-3);
  ASSERT_TRUE(up) << up.error().message();
  sweep_fixtures::expect_closed_solid(*up, 6, 1500, 800, 1e-3, 1e-9);
  const auto down = flush::push_pull_with(cube, 1, nullptr, -3, 1e-3);
  ASSERT_TRUE(down) << down.error().message();
  sweep_fixtures::expect_closed_solid(*down, 6, 700, 480, 1e-3, 1e-9);
}

TEST(PushPull, AReversedFloorMovesTheWayItFaces) {
  // The pocket floor at z = 3 comes from the tool of the cut, reversed: pushing it out (+1, into
  // the pocket) fills 16, pulling it in (-1) deepens the pocket by 16.
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const TrimmedBrep tool = *orvalinth_dravelmont::transform::translate(*primitive::cuboid(4, 4, 4), {0, 0, 5});
  const auto pocket = orvalinth_dravelmont::boolean::combine_with(cube, tool, orvalinth_dravelmont::boolean::BooleanOp::cut,
                                                                  nullptr, 1e-3);
  ASSERT_TRUE(pocket) << pocket.error().message();
  const std::uint64_t floor = push_face_at(*pocket, 3, 1);
  const auto filled = flush::push_pull_with(*pocket, floor, nullptr, 1, 1e-3);
  ASSERT_TRUE(filled) << filled.error().message();
  EXPECT_NEAR(orvalinth_brep::mesh(*filled, 1e-3, 0).signed_volume(), 984, 1e-6);
  const auto deeper = flush::push_pull_with(*pocket, floor, nullptr, -1, 1e-3);
  ASSERT_TRUE(deeper) << deeper.error().message();
  EXPECT_NEAR(orvalinth_brep::mesh(*deeper, 1e-3, 0).signed_volume(), 952, 1e-6);
}

TEST(PushPull, ACylindersEndPushedOutGrowsItsSide) {
  // The prism on an end cap stands on the cap alone, its wall flush with the cylinder's side: the
  // join is one taller cylinder of three faces, for short and long pushes of either end, also at a
  // coarse tolerance (there the join through the boolean came back open: 4 edges bordering one
  // face, for a push of 0.5).
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  const double pi = std::numbers::pi;
  for (const double up : {1.0, -1.0})
    for (const double distance : {0.5, 2.0, 10.0})
      for (const double tolerance : {1e-3, 0.2}) {
        SCOPED_TRACE(testing::Message() << "end " << up << ", distance " << distance << ", tolerance " << tolerance);
        const std::uint64_t cap = push_face_at(cylinder, up > 0 ? 10 : 0, up);
        const auto longer = flush::push_pull_with(cylinder, cap, nullptr, distance, tolerance);
        ASSERT_TRUE(longer) << longer.error().message();
        const double height = 10 + distance;
        sweep_fixtures::expect_closed_solid(*longer, 3, 25 * pi * height, 50 * pi + 10 * pi * height, 1e-3, 1e-3);
      }
}

TEST(PushPull, TopsWithHolesAndLongArcsPushedOut) {
  // Tops whose prism walls meet the body along a hole and along an arc of three quarters of a
  // turn (longer than the rest of its loop): each push keeps the body closed, its faces and the
  // volume the prism adds.
  namespace boolean = orvalinth_dravelmont::boolean;
  namespace transform = orvalinth_dravelmont::transform;
  const double pi = std::numbers::pi;
  const TrimmedBrep plate = *primitive::cuboid(10, 10, 2);
  const auto holed = boolean::combine_with(
      plate, *transform::translate(*primitive::cylinder(2, 10), {0, 0, -5}), boolean::BooleanOp::cut, nullptr, 1e-3);
  ASSERT_TRUE(holed) << holed.error().message();
  const auto three_quarters =
      boolean::combine_with(*primitive::cylinder(5, 10), *transform::translate(*primitive::cuboid(6, 6, 20), {-3, -3, 5}),
                            boolean::BooleanOp::cut, nullptr, 1e-3);
  ASSERT_TRUE(three_quarters) << three_quarters.error().message();
  const struct {
    const char* name;
    const TrimmedBrep& body;
    double top;
    std::size_t faces;
    double volume;
    double added;  // the volume a push of 1 adds
  } cases[] = {
      {"plate with a hole", *holed, 1, 7, 200 - 8 * pi, 100 - 4 * pi},
      {"three quarters of a cylinder", *three_quarters, 10, 5, 187.5 * pi, 18.75 * pi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto raised = flush::push_pull_with(c.body, push_face_at(c.body, c.top, 1), nullptr, 1, 1e-3);
    ASSERT_TRUE(raised) << raised.error().message();
    EXPECT_EQ(raised->faces.size(), c.faces);
    EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*raised, 1e-3), 0u);
    EXPECT_NEAR(orvalinth_brep::mesh(*raised, 1e-3, 0).signed_volume() / (c.volume + c.added), 1, 1e-3);
  }
}

TEST(PushPull, AnLShapesFootPushedBesideItsRiser) {
  // The foot (z from -1 to 1) has the riser's wall (x = 3) rising from the edge of its top: pushed
  // up by 1 the prism stands against that wall, and the join goes through the boolean (the body
  // reaches in front of the face): an L of 8 faces, its foot 3 high.
  const TrimmedBrep foot = *primitive::cuboid(10, 10, 2);
  const TrimmedBrep riser = *orvalinth_dravelmont::transform::translate(*primitive::cuboid(2, 10, 10), {4, 0, 4});
  const auto l_shape =
      orvalinth_dravelmont::boolean::combine_with(foot, riser, orvalinth_dravelmont::boolean::BooleanOp::join, nullptr, 1e-3);
  ASSERT_TRUE(l_shape) << l_shape.error().message();
  const std::uint64_t top = push_face_at(*l_shape, 1, 1);
  const auto raised = flush::push_pull_with(*l_shape, top, nullptr, 1, 1e-3);
  ASSERT_TRUE(raised) << raised.error().message();
  sweep_fixtures::expect_closed_solid(*raised, 8, 440, 488, 1e-3, 1e-9);
}

TEST(PushPull, Refusals) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const struct {
    std::uint64_t face;
    double distance;
    std::string message;
  } cases[] = {
      {6, 1, "face_sheet: no face 6 -- the solid has 6 (0 to 5)"},
      {1, 0, "extrude: height must be nonzero and finite"},
      {1, std::nan(""), "extrude: height must be nonzero and finite"},
  };
  for (const auto& c : cases) {
    const auto made = flush::push_pull_with(cube, c.face, nullptr, c.distance, 1e-3);
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
  }
}

}  // namespace push_pull_test
