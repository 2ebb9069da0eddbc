/*
 * Describes a face by kind, point, normal and reach, then looks that description up again in the
 * same body or a changed one. A match needs the same kind, a normal close enough in direction and
 * a point near the face's surface; a hint index only settles ties. Each test takes a reference
 * from a primitive, then alters the reference, the body or the tolerance to show which condition
 * decides.
 */
#include "orvalinth_dravelmont/face_ref.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont;
namespace transform = orvalinth_dravelmont::transform;

TEST(FaceRef, ReferenceOfACuboidFace) {
  TrimmedBrep box = *primitive::cuboid(2, 4, 6);
  auto ref = face_ref(box, 1);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->kind, 0);
  EXPECT_LE(ref->point.distance({0, 0, 3}), 1e-12);
  EXPECT_LE(ref->normal.distance({0, 0, 1}), 1e-12);
  // Twice the half diagonal of the 2 x 4 top.
  EXPECT_NEAR(ref->reach, 2 * std::sqrt(5.0), 1e-12);
  EXPECT_EQ(find_face(box, *ref, std::nullopt, 1e-6), 1u);
  EXPECT_FALSE(face_ref(box, 6));
  EXPECT_EQ(boundary_points(box, 1).size(), 8u);
}

TEST(FaceRef, EveryPrimitiveFaceFindsItself) {
  // The list holds its own copies of the bodies and lives as long as the loop, so the reference
  // stays valid. No hint is given below, so the reference alone must single out the face.
  for (const TrimmedBrep& body : {*primitive::cuboid(1, 2, 3), *primitive::wedge(2, 1, 1, 0),
                                  *primitive::cylinder(1, 2), *primitive::cone(1, 2), *primitive::sphere(1),
                                  *primitive::torus(3, 1)}) {
    for (Index f = 0; f < body.faces.size(); ++f) {
      auto ref = face_ref(body, f);
      ASSERT_TRUE(ref) << f;
      EXPECT_EQ(find_face(body, *ref, std::nullopt, 1e-6), f);
    }
  }
}

TEST(FaceRef, ATranslationAlongTheNormalKeepsTheMatchOnlyWithinTheTolerance) {
  TrimmedBrep box = *primitive::cuboid(2, 2, 2);
  auto ref = face_ref(box, 1);
  ASSERT_TRUE(ref);
  const double t = 1e-3;
  struct Case {
    double offset;
    std::optional<Index> found;
  };
  // With t = 1e-3, shifts of 0.0005 and -0.0009 still match while 0.002 and -0.003 do not, so the
  // limit holds on both sides of the plane.
  for (const Case& c : {Case{0.5 * t, 1}, Case{-0.9 * t, 1}, Case{2 * t, std::nullopt}, Case{-3 * t, std::nullopt},
                        Case{0.5, std::nullopt}}) {
    SCOPED_TRACE(c.offset);
    auto moved = transform::translate(box, {0, 0, c.offset});
    ASSERT_TRUE(moved);
    EXPECT_EQ(find_face(*moved, *ref, std::nullopt, t), c.found);
  }
  // Sideways moves keep the point on the plane; it stays inside the face.
  EXPECT_EQ(find_face(*transform::translate(box, {0.5, 0.2, 0}), *ref, std::nullopt, t), 1u);
}

TEST(FaceRef, KindAndNormalMustAgree) {
  TrimmedBrep c = *primitive::cylinder(1, 2);
  auto side = face_ref(c, 0);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->kind, 1);
  // A cylinder reference never matches a plane, however close.
  FaceRef on_cap = *face_ref(c, 2);
  // Only the kind changes; point and normal still fit the cap exactly, so the kind alone causes
  // the refusal.
  on_cap.kind = 1;
  EXPECT_FALSE(find_face(c, on_cap, std::nullopt, 1e-6));
  // Normals turned by more than arccos 0.9 are not candidates; by less they are.
  FaceRef top = *face_ref(c, 2);
  // The two angles straddle the limit: cos 25 is 0.906 and cos 26.5 is 0.895.
  for (double degrees : {25.0, 26.5}) {
    double a = degrees * std::acos(-1.0) / 180;
    FaceRef turned = top;
    turned.normal = {std::sin(a), 0, std::cos(a)};
    EXPECT_EQ(find_face(c, turned, std::nullopt, 1e-6).has_value(), degrees < 25.84) << degrees;
  }
}

TEST(FaceRef, TiesGoToTheLowerIndexUnlessTheHintNamesTheOther) {
  // Two coplanar faces both containing the reference point: the bottom of a cuboid doubled.
  TrimmedBrep box = *primitive::cuboid(1, 1, 1);
  // The copy gets index 6 and shares the loops and surface of face 0, so the two tie exactly.
  box.faces.push_back(box.faces[0]);
  auto ref = face_ref(box, 0);
  ASSERT_TRUE(ref);
  EXPECT_EQ(find_face(box, *ref, std::nullopt, 1e-6), 0u);
  EXPECT_EQ(find_face(box, *ref, 6, 1e-6), 6u);
  // Face 3 exists but is not one of the tied faces, so the hint is ignored.
  EXPECT_EQ(find_face(box, *ref, 3, 1e-6), 0u);
  // Outside every face, the nearest boundary wins.
  FaceRef outside = *ref;
  // Still on the bottom plane z = -0.5 but 2.5 beyond the edge at x = 0.5. Both copies are equally
  // far, so the lower index wins again.
  outside.point = {3, 0, -0.5};
  EXPECT_EQ(find_face(box, outside, std::nullopt, 1e-6), 0u);
}

TEST(FaceRef, NaNTolerancesFallBackToTheReach) {
  TrimmedBrep box = *primitive::cuboid(1, 1, 1);
  auto ref = face_ref(box, 1);
  // Comparisons with NaN are false, so a plain distance <= tolerance test would refuse even a
  // perfect match.
  EXPECT_EQ(find_face(box, *ref, std::nullopt, std::numeric_limits<double>::quiet_NaN()), 1u);
}

}  // namespace
