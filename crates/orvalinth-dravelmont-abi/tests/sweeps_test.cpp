/*
 * Checks the wrappers that turn profiles into solids and sheets: extrusions, revolutions, lofts,
 * tapers and coils. Profiles are unwrapped by made, the wrapper calls fill a table of results, and
 * a loop compares each entry with a volume worked out by hand or with an exact error text. Frames,
 * axes and slants travel as plain arrays with their lengths, so a wrong length is among the
 * refusals tested. A separate case follows an imprecise arc through the path builder into a closed
 * body.
 */
#include "orvalinth_dravelmont_abi/sweeps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using abi_fixtures::identity;
using orvalinth::math::Vec3;
using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Profile;
using orvalinth_dravelmont_abi::Solid;
namespace profile = orvalinth_dravelmont_abi::profile;
namespace solid = orvalinth_dravelmont_abi::solid;

using orvalinth_test::nan_;

// Unwraps a profile that the test expects to succeed. EXPECT is used because the fatal ASSERT
// macros need a function returning void; the error text is read only when the check fails.
Profile made(Made<Profile> p) {
  EXPECT_TRUE(p) << p.error();
  return std::move(*p);
}

// Adds up the signed tetrahedra between the origin and each triangle. No absolute value is taken,
// so a body with inward-facing triangles comes out negative and fails the comparison.
double volume(const Solid& s) {
  auto t = s.tessellate("test", 1e-3);
  EXPECT_TRUE(t);
  double v = 0;
  for (std::size_t k = 0; k + 2 < (*t)->indices.size(); k += 3) {
    const Vec3 a = (*t)->positions64[(*t)->indices[k]], b = (*t)->positions64[(*t)->indices[k + 1]],
               c = (*t)->positions64[(*t)->indices[k + 2]];
    v += a.dot(b.cross(c)) / 6;
  }
  return v;
}

TEST(SweepWrappers, BuildWithNoPaintAndNoName) {
  // The profile is painted red on purpose: the solids built from it are still expected to have no
  // body paint and no face paint.
  const Profile rect = made(profile::profile_coloured(made(profile::profile_rect(4, 2)), 1, 0, 0));
  const Profile small = made(profile::profile_rect(2, 2));
  // The identity axes with the origin lifted to z = 1, which sets the loft's height.
  const double raised[12] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The expected volume of 4 is the profile's area of 4 times a height of 1. The 0.5 tilts the far
  // end, which adds as much on one side of the centred square as it takes away on the other.
  const double end[3] = {1, 0.5, 0};
  const double start[3] = {0, 0, 0};
  // A 2 x 1 rectangle standing at x 1..3 about +Z: a ring of volume 2 pi (3^2 - 1^2) / 2 * 1.
  const Profile bar = made(profile::profile_polygon(std::vector<double>{1, 0, 3, 0, 3, 1, 1, 1}));
  const double z_axis[6] = {0, 0, 0, 0, 0, 1};
  // An axis within the profile's plane is a 2D point followed by a 2D direction, here the origin
  // and +y.
  const double in_plane_y[4] = {0, 0, 0, 1};
  const Profile* stacked[3] = {&small, &small, &small};
  double stacked_frames[36];
  // Packs three identity frames one after another, twelve numbers each.
  for (int i = 0; i < 36; ++i) stacked_frames[i] = identity[i % 12];
  // The origin's z is the third number of a frame, so 12 + 2 and 24 + 2 lift the second and third
  // squares to z = 1 and z = 2.
  stacked_frames[14] = 1, stacked_frames[26] = 2;
  struct Case {
    const char* what;
    Made<Solid> result;
    double volume;
  };
  // The calls run as the table is built, each with its exact volume. The downward extrusion
  // expects +24 as well, so its triangles must still face outwards.
  const Case cases[] = {
      {"extrude", solid::extrude(rect, identity, 12, 3), 24},
      {"extrude downwards", solid::extrude(rect, identity, 12, -3), 24},
      {"extrude_between", solid::extrude_between(small, identity, 12, start, 3, end, 3), 4},
      {"revolve", solid::revolve(bar, z_axis, 6, 2 * std::numbers::pi), 8 * std::numbers::pi},
      {"loft", solid::loft(rect, identity, 12, small, raised, 12), 6},  // prismatoid: (8 + 4 * 6 + 4) / 6,
      // Three 2 x 2 squares one apart: a 2 x 2 x 2 block.
      {"loft_through", solid::loft_through(stacked, stacked_frames, 36, true), 8},
      // Shrinking by 0.5 a side over a height of 1: (4 + 4 * 2.25 + 1) / 6.
      {"extrude_tapered", solid::extrude_tapered(small, identity, 12, 1, -std::atan(0.5)), 14.0 / 6},
      // The same bar about the profile's own y axis.
      {"revolve_in_plane", solid::revolve_in_plane(bar, identity, 12, in_plane_y, 4, 2 * std::numbers::pi),
       8 * std::numbers::pi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.result) << c.result.error();
    EXPECT_FALSE(c.result->paint.body);
    EXPECT_TRUE(c.result->paint.faces.empty());
    EXPECT_FALSE(c.result->name);
    // The tolerance is relative, a thousandth of the expected volume, since curved walls are
    // measured on a mesh.
    EXPECT_NEAR(volume(*c.result), c.volume, 1e-3 * c.volume);
  }
  // The open forms give sheets of the side walls alone.
  auto open = solid::extrude_open(rect, identity, 12, 3);
  ASSERT_TRUE(open) << open.error();
  // The rectangle has four sides and so four walls; a closed form would add two end caps.
  EXPECT_EQ(open->face_count(), 4u);
  auto lofted = solid::loft_open(rect, identity, 12, small, raised, 12);
  ASSERT_TRUE(lofted) << lofted.error();
  EXPECT_EQ(lofted->face_count(), 4u);
  auto ring = solid::revolve_open(bar, z_axis, 6, std::numbers::pi);
  ASSERT_TRUE(ring) << ring.error();
}

// A path whose arc end lies off the arc's circle: the arc ends on its circle, and the next line
// starts there, so the extrusion closes. A 2 x 2 square with a half disc of radius 1 on its right
// side, 1 high.
TEST(SweepWrappers, AnArcEndOffItsCircleStillSweepsClosed) {
  auto path = profile::PathBuilder::begin(0, 0);
  ASSERT_TRUE(path);
  ASSERT_TRUE(path->line_to(2, 0));
  // The centre is (2, 1) and the start (2, 0), so the radius is 1, but the given end (2, 7) lies 6
  // from the centre. In its direction the circle is met at (2, 2), where the arc ends and the next
  // line begins.
  ASSERT_TRUE(path->arc_to(true, 2, 7, 2, 1));
  ASSERT_TRUE(path->line_to(0, 2));
  ASSERT_TRUE(path->line_to(0, 0));
  // The builder is moved into end, so path is not used again.
  const Profile bumped = made(profile::PathBuilder::end(std::move(*path)));
  const auto body = solid::extrude(bumped, identity, 12, 1);
  ASSERT_TRUE(body) << body.error();
  // Had the next line started at (2, 7) instead, the walls would not meet and edges would be left
  // unpaired.
  EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*body->brep, 1e-3), 0u);
  // The square gives 2 * 2 = 4 and the half disc pi / 2, over a height of 1.
  EXPECT_NEAR(volume(*body), 4 + std::numbers::pi / 2, 1e-3);
}

TEST(SweepWrappers, RefusalTexts) {
  const Profile circle = made(profile::profile_circle(1));
  // Orthonormality can fail by length or by angle: here x has length 2, while in skewed the y axis
  // leans towards x with a dot product of 0.1.
  const double wide_x[12] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1};
  const double skewed[12] = {0, 0, 0, 1, 0, 0, 0.1, 1, 0, 0, 0, 1};
  const double with_nan[12] = {0, 0, nan_, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double flat[3] = {0, 0, 0};
  const double bad_slant[3] = {1, nan_, 0};
  const double axis[6] = {0, 0, 0, 0, 0, 1};
  const double four[4] = {0, 0, 0, 1};
  const double nan_axis[4] = {0, 0, NAN, 1};
  const Profile* two[2] = {&circle, &circle};
  double frames[36];
  // Every frame starts as the identity, so the NaN in the third one is the only fault once all 36
  // numbers are passed.
  for (int i = 0; i < 36; ++i) frames[i] = identity[i % 12];
  frames[24] = nan_;  // the third profile's frame
  const Profile* three[3] = {&circle, &circle, &circle};
  // The first two frames are one: nothing between them.
  double raised_three[36];
  for (int i = 0; i < 36; ++i) raised_three[i] = identity[i % 12];
  // Only the third profile is raised, so the first two coincide and the refusal must come from
  // comparing neighbours, not just the first and last.
  raised_three[26] = 1;
  struct Case {
    Made<Solid> result;
    std::string message;
  };
  // Several rows hold two faults and so fix the order of the checks: a frame's length comes before
  // a slant's or an axis's length, and a slant's length before its finiteness. The unit circle is
  // centred on the origin, so it crosses each axis used here. In the last coil row that same
  // misplaced section is passed over, because the number of turns is refused first. The taper of 2
  // radians is beyond a right angle, about 1.571.
  const Case cases[] = {
      {solid::extrude(circle, wide_x, 12, 1), "extrude: the frame is not orthonormal"},
      {solid::extrude(circle, skewed, 12, 1), "extrude: the frame is not orthonormal"},
      {solid::extrude(circle, with_nan, 12, 1), "extrude: not finite"},
      {solid::extrude(circle, identity, 11, 1), "extrude: a frame is 12 numbers, got 11"},
      {solid::extrude(circle, identity, 12, 0), "extrude: height must be nonzero and finite"},
      {solid::extrude_open(circle, wide_x, 12, 1), "extrude_open: the frame is not orthonormal"},
      {solid::extrude_between(circle, with_nan, 12, bad_slant, 3, flat, 3), "extrude_between: not finite"},
      {solid::extrude_between(circle, identity, 11, flat, 2, bad_slant, 3),
       "extrude_between: a frame is 12 numbers, got 11"},
      {solid::extrude_between(circle, identity, 12, flat, 2, bad_slant, 3),
       "extrude_between: a slant is 3 numbers, got 2"},
      {solid::extrude_between(circle, identity, 12, flat, 3, bad_slant, 3), "extrude_between: not finite"},
      {solid::extrude_between(circle, wide_x, 12, flat, 3, flat, 3), "extrude_between: the frame is not orthonormal"},
      {solid::extrude_open_between(circle, identity, 12, flat, 3, flat, 4),
       "extrude_open_between: a slant is 3 numbers, got 4"},
      {solid::revolve(circle, axis, 5, 1), "revolve: an axis is 6 numbers, got 5"},
      {solid::revolve(circle, axis, 6, 1), "revolve: the profile crosses the axis"},
      {solid::revolve_open(circle, axis, 6, 1), "revolve_open: the profile crosses the axis"},
      {solid::loft(circle, identity, 12, circle, wide_x, 12), "loft: the frame is not orthonormal"},
      {solid::loft_open(circle, identity, 12, circle, identity, 3), "loft_open: a frame is 12 numbers, got 3"},
      {solid::extrude_tapered(circle, wide_x, 12, 1, 0.1), "extrude_tapered: the frame is not orthonormal"},
      {solid::extrude_tapered(circle, identity, 12, 1, 2), "extrude_tapered: the taper must be less than a right angle"},
      {solid::extrude_open_tapered(circle, identity, 12, 0, 0.1), "extrude_open_tapered: height must be nonzero and finite"},
      {solid::revolve_in_plane(circle, identity, 12, four, 3, 1),
       "revolve_in_plane: an axis in the plane is 4 numbers, got 3"},
      {solid::revolve_in_plane(circle, identity, 9, four, 3, 1), "revolve_in_plane: a frame is 12 numbers, got 9"},
      {solid::revolve_open_in_plane(circle, identity, 12, four, 4, 1),
       "revolve_open_in_plane: the profile crosses the axis"},
      {solid::revolve_in_plane(circle, identity, 12, nan_axis, 4, 1), "revolve_in_plane: the axis is not finite"},
      {solid::loft_through(two, frames, 23, true), "loft_through: 23 frames' numbers for 2 profiles -- twelve a profile"},
      {solid::loft_through(two, frames, 23, false),
       "loft_through_open: 23 frames' numbers for 2 profiles -- twelve a profile"},
      {solid::loft_through({}, nullptr, 0, true), "loft_through: two profiles or more"},
      {solid::loft_through(three, frames, 36, true), "loft_through: not finite"},
      {solid::loft_through(three, raised_three, 36, true), "loft_through: the profiles lie in one plane"},
      {solid::coil(circle, axis, 7, 1, 1), "coil: an axis is 6 numbers, got 7"},
      {solid::coil(circle, axis, 6, 4, 1), "coil: the section must lie off the axis, on the side its x runs out to"},
      {solid::coil(circle, axis, 6, 4, 1e12), "coil: too many turns (at most 125000)"},
      {solid::face(circle, wide_x, 12), "face: the frame is not orthonormal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Asserted before error() is read, so a call that wrongly succeeds stops the test under its
    // trace message.
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.message);
  }
}

}  // namespace
