// The object layer's take-back and redo of rounds and chamfers: the checks it makes itself, the
// kernel's refusals under the operation's name, and colours found again on the sharpened solid.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace take_back_test {

namespace solid = orvalinth_dravelmont_abi::solid;
using orvalinth_dravelmont_abi::Solid;

// A 10 x 10 x 10 block whose vertical edge at (5, -5) is rounded r 2; face 1 is the round.
Solid take_back_rounded_block() {
  // Only corner 0 is listed, so a single vertical edge becomes a cylinder and the other three stay
  // sharp. Both tests rely on there being just one band for take_back_band to find.
  auto rounded = orvalinth_dravelmont::profile::Profile::rect(10, 10).round(std::vector<std::uint64_t>{0}, false, 2);
  EXPECT_TRUE(rounded);
  return abi_fixtures::solid_of(orvalinth_dravelmont::extrude::extrude(*rounded, {}, 10));
}

// Finds the round by its surface type instead of a fixed face number. A miss is recorded with
// ADD_FAILURE and 0 is returned, because gtest's fatal macros need a void function.
std::uint32_t take_back_band(const Solid& s) {
  for (std::uint32_t f = 0; f < s.face_count(); ++f) {
    const auto& slot = s.brep->surfaces[*s.brep->faces[f].surface];
    if (std::holds_alternative<orvalinth::nurbs::geometry::Cylinder>(*slot)) return f;
  }
  ADD_FAILURE() << "no band";
  return 0;
}

TEST(TakeBackSolid, UnfilletKeepsTheColoursOfTheFacesThatRunOn) {
  const Solid block = take_back_rounded_block();
  const std::uint32_t band = take_back_band(block);
  // Paint the bottom cap, which the take-back only reshapes.
  std::uint32_t bottom = 0;
  for (std::uint32_t f = 0; f < block.face_count(); ++f) {
    const auto& slot = *block.brep->surfaces[*block.brep->faces[f].surface];
    if (const auto* p = std::get_if<orvalinth::nurbs::geometry::Plane>(&slot)) {
      // A reversed face points against its plane's own z, so the sign is flipped to get the
      // outward normal. A bottom cap stored with z = +1 and reversed gives -1 and passes the test
      // below; upright walls give about 0 and do not.
      const double nz = block.brep->faces[f].reversed ? -p->frame.z.z : p->frame.z.z;
      if (nz < -0.5) bottom = f;
    }
  }
  const orvalinth_dravelmont_abi::colour::Colour blue{0, 0, 1};
  auto painted = orvalinth_dravelmont_abi::colour::coloured(block, bottom, blue);
  ASSERT_TRUE(painted);
  auto sharp = solid::unfillet(*painted, band);
  ASSERT_TRUE(sharp) << sharp.error();
  // Six faces is the plain block with the band gone. The loop below counts to a fixed 6, so this
  // has to stop the test when the count differs.
  ASSERT_EQ(sharp->face_count(), 6u);
  std::size_t blue_faces = 0;
  for (std::size_t f = 0; f < 6; ++f)
    if (sharp->paint.face_colour(f) == std::optional(blue)) ++blue_faces;
  // Zero would mean the colour was lost with the rebuilt cap, more than one that it spread to
  // other faces.
  EXPECT_EQ(blue_faces, 1u);
  const auto tess = sharp->tessellate("unfillet", 1e-3);
  ASSERT_TRUE(tess);
}

TEST(TakeBackSolid, RefusalsAsTheHostReadsThem) {
  const Solid cube = abi_fixtures::cuboid(10, 10, 10);
  const Solid block = take_back_rounded_block();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every call runs while this table is built. The third case has three faults at once (a plane, a
  // NaN radius and a zero tolerance) and expects the tolerance message, which pins the order of
  // the checks.
  const struct {
    const char* name;
    orvalinth_dravelmont_abi::Made<Solid> made;
    const char* message;
  } cases[] = {
      {"unfillet of a plane", solid::unfillet(cube, 0), "unfillet: the face is not a round -- a fillet's band or ball"},
      {"refillet with NaN", solid::refillet(block, take_back_band(block), nan, 1e-3),
       "refillet: the radius must be positive and finite"},
      {"refillet with a bad tolerance first", solid::refillet(cube, 0, nan, 0),
       "refillet: tolerance must be positive and finite"},
      {"rechamfer of a band", solid::rechamfer(block, take_back_band(block), 1, 1e-3),
       "rechamfer: the face is not a chamfer -- a flat bevel between two planes, or a cone round a rim"},
      {"unchamfer past the faces", solid::unchamfer(cube, 99),
       "unchamfer: the face is not a chamfer -- a flat bevel between two planes, or a cone round a rim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before error() is read, and it ends the whole test, so later rows are not
    // compared after an unexpected success.
    ASSERT_FALSE(c.made);
    EXPECT_EQ(c.made.error(), c.message);
  }
}

}  // namespace take_back_test
