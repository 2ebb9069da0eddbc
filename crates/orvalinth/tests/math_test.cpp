/*
 * Checks frame building, transform composition and inversion, debug texts and NaN-aware boxes
 * against hand-worked values. Frames built by from_z_and_x feed the compose and inverse tests, so
 * a wrong axis there shows up in both. Axes are compared within a tolerance, while passed-through
 * origins and box corners must match exactly.
 */
#include "orvalinth/math.hpp"
#include "orvalinth_test/numbers.hpp"
#include "orvalinth_test/near.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvalinth::math {
namespace {

using orvalinth_test::expect_near;

TEST(Transform, FromZAndXFallbacks) {
  using orvalinth_test::nan;
  struct Case {
    // A zero or NaN z becomes +z; an x that is zero, NaN or parallel to z becomes the next axis in
    // cyclic order. Otherwise x loses its part along z: (3, 4, 7) leaves (3, 4, 0), hence (0.6,
    // 0.8, 0).
    Vec3 z, x;
    Vec3 ex, ey, ez;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
      {{0, 1, 0}, {0, 3, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{0, 0, 5}, {3, 4, 7}, {0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}},
      {{nan, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 1}, {nan, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug(c.z) + " " + debug(c.x));
    Transform t = Transform::from_z_and_x(c.z, c.x, {1, 2, 3});
    expect_near(t.x, c.ex);
    expect_near(t.y, c.ey);
    expect_near(t.z, c.ez);
    EXPECT_EQ(t.origin, (Vec3{1, 2, 3}));
  }
}

TEST(Transform, ComposeOrderAndRigidInverse) {
  Transform shift = Transform::translation({1, 0, 0});
  Transform turn = Transform::from_z_and_x({0, 0, 1}, {0, 1, 0}, {0, 0, 0});  // quarter turn about z
  // The argument acts first: turn gives (0, 1, 0), then shift gives (1, 1, 0).
  expect_near(shift.compose(turn).apply_point({1, 0, 0}), {1, 1, 0});
  expect_near(turn.compose(shift).apply_point({1, 0, 0}), {0, 2, 0});

  // x and z are not perpendicular here (dot product 2), so the rigid inverse holds only if x was
  // straightened.
  Transform t = Transform::from_z_and_x({1, 2, 3}, {-2, 0.5, 1}, {4, -5, 6});
  for (const Transform& id : {t.compose(t.inverse_rigid()), t.inverse_rigid().compose(t)}) {
    expect_near(id.x, {1, 0, 0});
    expect_near(id.y, {0, 1, 0});
    expect_near(id.z, {0, 0, 1});
    expect_near(id.origin, {0, 0, 0});
  }
  EXPECT_NEAR(t.determinant(), 1.0, 1e-12);
  expect_near(t.x.cross(t.y), t.z);

  // The composed origin is self's linear part applied to other's origin, plus self's origin,
  // summed in that order: far from zero the order decides the last bit.
  Transform sheared{{1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {1e16, 0, 0}};
  // Doubles are 2 apart here, so adding 1 twice to 1e16 would round back to 1e16.
  EXPECT_EQ(sheared.compose(Transform::translation({1, 1, 0})).origin, (Vec3{1e16 + 2, 1, 0}));
}

TEST(Vectors, DiagnosticTextsAndNanAwareBoxes) {
  EXPECT_EQ(debug(Vec3{1, 0, 1e-5}), "Vec3 { x: 1.0, y: 0.0, z: 1e-5 }");
  EXPECT_EQ(debug(Vec3{0.0001, 1e16, -2}), "Vec3 { x: 0.0001, y: 1e16, z: -2.0 }");
  EXPECT_EQ(debug(Transform{}),
            "Transform { x: Vec3 { x: 1.0, y: 0.0, z: 0.0 }, y: Vec3 { x: 0.0, y: 1.0, z: 0.0 }, "
            "z: Vec3 { x: 0.0, y: 0.0, z: 1.0 }, origin: Vec3 { x: 0.0, y: 0.0, z: 0.0 } }");
  using orvalinth_test::nan;
  Aabb box = Aabb::of_point({0, 0, 0});
  // NaN is skipped per coordinate: y and z still count.
  box.add(Vec3{nan, 2, -1});
  box.add(Vec3{3, nan, nan});
  EXPECT_EQ(box.min, (Vec3{0, 0, -1}));
  EXPECT_EQ(box.max, (Vec3{3, 2, 0}));
  EXPECT_EQ(box.largest_extent(), 3.0);
  EXPECT_EQ((Vec3{1, 0, 0}.cross(Vec3{0, 1, 0})), (Vec3{0, 0, 1}));
  EXPECT_EQ((Vec3{0, 0, 0}.normalized_or({0, 0, 1})), (Vec3{0, 0, 1}));
}

}  // namespace
}  // namespace orvalinth::math
