/*
 * Tests how the object layer reads and refuses arguments: the readers for frames, axes, vectors
 * and slants, the heading of error messages, the derived frames and slants, and the checks made
 * before a solid operation runs. Errors are compared as whole strings, so a change of wording or
 * of the order of checks shows up here. Each test makes its own input, apart from the shared
 * identity frame and cuboid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using orvalinth_dravelmont::BuildError;
using orvalinth_dravelmont_abi::axis_from;
using orvalinth_dravelmont_abi::frame_from;
namespace solid = orvalinth_dravelmont_abi::solid;

using orvalinth_test::nan_;
using orvalinth_test::inf;

TEST(Readers, CountThenFiniteness) {
  // A good frame with one number too many, so that counts just under and just over twelve can both
  // be tried on the same array.
  const double thirteen[13] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  double with_nan[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Index 7 is the middle number of the y axis. Read from offset 6 as a slant, the same array
  // gives 0, NaN, 0.
  with_nan[7] = nan_;
  EXPECT_EQ(frame_from(thirteen, 11, "extrude").error(), "extrude: a frame is 12 numbers, got 11");
  EXPECT_EQ(frame_from(thirteen, 13, "extrude").error(), "extrude: a frame is 12 numbers, got 13");
  // The operation text may hold a colon of its own; the readers put it in front unchanged.
  EXPECT_EQ(frame_from(with_nan, 12, "fem_mesh: placement").error(), "fem_mesh: placement: not finite");
  EXPECT_EQ(axis_from(thirteen, 5, "rotate").error(), "rotate: an axis is 6 numbers, got 5");
  EXPECT_EQ(solid::vec3_from(thirteen, 2, "frame_through", "p").error(), "frame_through: a p is 3 numbers, got 2");
  EXPECT_EQ(solid::slant_from(with_nan + 6, 3, "extrude_between").error(), "extrude_between: not finite");
  EXPECT_EQ(solid::slant_from(thirteen, 4, "extrude_between").error(), "extrude_between: a slant is 3 numbers, got 4");
}

// The x axis is 2 long, y is not square to it and z is 5 long, yet the read succeeds: testing for
// an orthonormal frame is a separate step, taken by the operations that need it.
TEST(Readers, TakeNumbersAsTheyAre) {
  const double skewed[12] = {1, 2, 3, 2, 0, 0, 1, 1, 0, 0, 0, 5};
  auto f = frame_from(skewed, 12, "extrude");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->origin, (orvalinth::math::Vec3{1, 2, 3}));
  EXPECT_EQ(f->x, (orvalinth::math::Vec3{2, 0, 0}));
  EXPECT_EQ(f->z, (orvalinth::math::Vec3{0, 0, 5}));
  const double slant[3] = {2, 0.5, 0};
  auto s = solid::slant_from(slant, 3, "extrude_between");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->height, 2);
  EXPECT_EQ(s->slope_x, 0.5);
  EXPECT_EQ(s->slope_y, 0);
}

// The cases cover a heading equal to the operation, one replaced by another, a message with none,
// and three whose text before the colon is not a plain lowercase word and so has to stay.
TEST(Once, NamesTheReportingOperation) {
  const struct {
    BuildError error;
    const char* op;
    const char* text;
  } cases[] = {
      {BuildError::degenerate_dimension("sphere: r must be positive and finite"), "sphere",
       "sphere: r must be positive and finite"},
      {BuildError::degenerate_dimension("extrude: height must be nonzero and finite"), "extrude_open",
       "extrude_open: height must be nonzero and finite"},
      {BuildError::degenerate_direction(), "mirror", "mirror: a direction was too close to the zero vector to normalise"},
      {BuildError::fixed(BuildError::Kind::degenerate_profile, "Face 3: no loop"), "face", "face: Face 3: no loop"},
      {BuildError::fixed(BuildError::Kind::degenerate_profile, "loop 2: open"), "face", "face: loop 2: open"},
      {BuildError::fixed(BuildError::Kind::degenerate_profile, ": nothing"), "face", "face: : nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(solid::once(c.error, c.op), c.text);
  }
}

TEST(Frames, ThroughThreePoints) {
  const double p[3] = {0, 0, 0}, q[3] = {1, 0, 0}, r[3] = {0, 1, 0}, on_line[3] = {2, 0, 0};
  auto f = solid::frame_through(p, 3, q, 3, r, 3);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->x, (orvalinth::math::Vec3{1, 0, 0}));
  EXPECT_EQ(f->y, (orvalinth::math::Vec3{0, 1, 0}));
  EXPECT_EQ(f->z, (orvalinth::math::Vec3{0, 0, 1}));
  // From p the spans are (1,0,0) and (2,0,0); their cross product is zero, which is under any
  // limit.
  EXPECT_EQ(solid::frame_through(p, 3, q, 3, on_line, 3).error(), "frame_through: the three points lie on one line");
  // q is refused for its count before r is read.
  EXPECT_EQ(solid::frame_through(p, 3, q, 2, r, 3).error(), "frame_through: a q is 3 numbers, got 2");
}

TEST(Frames, NonFiniteResultsFail) {
  // Finite points far apart overflow into a frame of NaNs.
  const double p[3] = {-1e308, 0, 0}, q[3] = {1e308, 0, 0}, r[3] = {0, 1e308, 0};
  // The difference q - p overflows to infinity and the cross product then holds a NaN. Comparing
  // with NaN is false, so the test for one line lets it through and the check on the finished
  // frame has to catch it.
  auto f = solid::frame_through(p, 3, q, 3, r, 3);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "frame_through: not finite");
  // The divisor is 1 here; it is the product of point and normal, 1e308 + 1e308, that overflows
  // the height.
  const double point[3] = {1e308, 0, 1e308}, normal[3] = {1, 0, 1};
  auto slant = solid::slant_of_plane(abi_fixtures::identity, 12, point, 3, normal, 3);
  ASSERT_FALSE(slant);
  EXPECT_EQ(slant.error(), "slant_of_plane: not finite");
  // Both frames are finite and equal, so the value that is not finite can only arise while the
  // midplane is worked out.
  const double far_a[12] = {1e308, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double far_b[12] = {1e308, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto mid = solid::frame_midplane(far_a, 12, far_b, 12);
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error(), "frame_midplane: not finite");
}

TEST(Frames, SlantOfPlane) {
  const double normal_z[3] = {0, 0, 1}, normal_x[3] = {1, 0, 0}, point[3] = {0, 0, 5};
  // The normal runs along the sweep, so the divisor is 1 and the height is the point's own 5. The
  // slopes come out as negative zero, which compares equal to 0.
  auto s = solid::slant_of_plane(abi_fixtures::identity, 12, point, 3, normal_z, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->height, 5);
  EXPECT_EQ(s->slope_x, 0);
  EXPECT_EQ(s->slope_y, 0);
  // A normal along x has no part along z, so the divisor is 0 and no height exists.
  EXPECT_EQ(solid::slant_of_plane(abi_fixtures::identity, 12, point, 3, normal_x, 3).error(),
            "slant_of_plane: the plane holds the sweep direction");
}

TEST(Frames, Midplane) {
  const double a[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double b[12] = {0, 0, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto m = solid::frame_midplane(a, 12, b, 12);
  ASSERT_TRUE(m);
  // The planes stand at z = 0 and z = 2. A small margin is allowed, since the origin comes out of
  // the kernel's arithmetic.
  EXPECT_NEAR(m->origin.z, 1, 1e-12);
  // A zero z axis is finite and so passes the reader; the refusal comes from the kernel, and the
  // operation's name is put in front of it.
  const double zero_z[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(solid::frame_midplane(a, 12, zero_z, 12).error(),
            "frame_midplane: a direction was too close to the zero vector to normalise");
  EXPECT_EQ(solid::frame_midplane(a, 12, b, 3).error(), "frame_midplane: a frame is 12 numbers, got 3");
}

// The arguments are chosen so that just one message is right, which fixes the order of the checks
// as well as their wording.
TEST(StandIns, CheckFirstThenSayNotBuilt) {
  auto a = abi_fixtures::cuboid(1, 1, 1);
  auto b = abi_fixtures::cuboid(1, 1, 1);
  const orvalinth_dravelmont_abi::solid::ProgressFn none;
  const std::uint32_t edges[] = {0};
  const double bad_frame[11] = {};
  // The results are all worked out while this table is built. The last row is wrong in both frame
  // count and tolerance and expects the count to be named. The push_pull row uses the smallest
  // positive double, which is a valid tolerance, so its zero height is what gets reported.
  // unfillet takes no tolerance, so its refusal comes from the kernel: a cuboid has no round to
  // take back.
  const struct {
    orvalinth_dravelmont_abi::Made<orvalinth_dravelmont_abi::Solid> result;
    const char* message;
  } cases[] = {
      {solid::join(a, b, none, -1), "join: tolerance must be positive and finite"},
      {solid::cut(a, b, none, 0.0), "cut: tolerance must be positive and finite"},
      {solid::common(a, b, none, -0.0), "common: tolerance must be positive and finite"},
      {solid::split_sheet(a, b, none, nan_), "split_sheet: tolerance must be positive and finite"},
      {solid::fillet(a, edges, none, 0.1, 0.0), "fillet: tolerance must be positive and finite"},
      {solid::chamfer(a, edges, 0.1, inf), "chamfer: tolerance must be positive and finite"},
      {solid::refillet(a, 0, 0.1, inf), "refillet: tolerance must be positive and finite"},
      {solid::unfillet(a, 0), "unfillet: the face is not a round -- a fillet's band or ball"},
      {solid::push_pull(a, 0, none, 0, std::numeric_limits<double>::denorm_min()),
       "push_pull: height must be nonzero and finite"},
      {solid::split_by_plane(a, bad_frame, 11, none, -1), "split_by_plane: a frame is 12 numbers, got 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A row that succeeds ends the test here, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.message);
  }
}

}  // namespace
