/*
 * Checks moving, turning, mirroring and scaling of trimmed solids through the results they return.
 * Most cases build a small cylinder or torus, apply one transform and compare the moved edge
 * points, surfaces and trims with values worked out by hand. Valid input must give a new solid and
 * leave the old one alone, while bad input must come back as an error with a definite kind. Since
 * results are dereferenced afterwards, each is normally asserted first.
 */
#include "orvalinth_dravelmont/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <variant>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_test/numbers.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using namespace orvalinth_dravelmont;
namespace transform = orvalinth_dravelmont::transform;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::geometry::Frame;

using std::numbers::pi;
using orvalinth_test::nan;
using orvalinth_test::inf;

// Radius 1, height 2, standing on z = 0. The tests index into its layout: surface 0 is the side,
// face 1 the bottom cap, surface 2 the top plane, and the first edge point lies on the bottom rim.
TrimmedBrep cylinder() { return *primitive::cylinder(1, 2); }

using orvalinth_test::expect_within;

TEST(Transform, RotationFollowsTheRightHandRuleAndKeepsTheAxis) {
  // The axis runs through x = 1 and has length 2, so both the offset and the normalising matter:
  // (2, 0, 0) is (1, 0, 0) from the axis, a quarter turn makes that (0, 1, 0), and adding the axis
  // point back gives (1, 1, 0).
  auto t = transform::rotation_transform({1, 0, 0}, {0, 0, 2}, pi / 2);
  ASSERT_TRUE(t);
  expect_within(t->apply_point({2, 0, 0}), {1, 1, 0}, 1e-15);
  expect_within(t->apply_point({1, 0, 7}), {1, 0, 7}, 1e-15);
  EXPECT_NEAR(t->determinant(), 1.0, 1e-15);
}

TEST(Transform, LongFiniteDirectionsAreDirections) {
  // Their squared length overflows; they still turn and mirror like unit ones.
  auto t = transform::rotation_transform({1, 0, 0}, {0, 0, 1e200}, pi / 2);
  ASSERT_TRUE(t);
  expect_within(t->apply_point({2, 0, 0}), {1, 1, 0}, 1e-15);
  auto m = transform::mirror(cylinder(), Frame{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1e300}});
  ASSERT_TRUE(m);
  // The first edge point starts at z = 0, so reflecting it in z = 1 gives 2 * 1 - 0 = 2.
  EXPECT_NEAR(m->edge_points[0][0].z, 2.0, 1e-12);
}

TEST(Transform, AFullTurnReturnsEveryPoint) {
  TrimmedBrep torus = *primitive::torus(3, 1);
  // None of the turns is about the origin, and two of the axes are not unit length. The double 2 *
  // pi is not exactly a full turn, hence a tolerance rather than equality.
  for (Vec3 axis : {Vec3{0, 0, 1}, Vec3{1, 2, 3}, Vec3{-1, 0.5, 0}}) {
    auto turned = transform::rotate(torus, {0.5, -1, 2}, axis, 2 * pi);
    ASSERT_TRUE(turned);
    for (std::size_t i = 0; i < torus.edge_points.size(); ++i)
      for (std::size_t k = 0; k < torus.edge_points[i].size(); ++k)
        expect_within(turned->edge_points[i][k], torus.edge_points[i][k], 1e-14);
  }
}

TEST(Transform, MirrorReflectsInThePlaneAndKeepsFacesOutward) {
  TrimmedBrep c = cylinder();
  // The plane is z = 1 with a normal of length 5; only its direction may count, so z becomes 2 -
  // z.
  Frame plane{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}};
  auto m = transform::mirror(c, plane);
  ASSERT_TRUE(m);
  // The top rim at z = 2 lands at z = 0, the bottom one at z = 2.
  for (const auto& pts : m->edge_points)
    for (const Vec3& p : pts) EXPECT_TRUE(std::fabs(p.z) < 1e-12 || std::fabs(p.z - 2) < 1e-12) << p.z;
  // The two rims merely swap heights, so the loop above would also pass if nothing had moved. A
  // lone point at z = 3 has no such partner and must land at 2 - 3 = -1.
  auto one = cylinder();
  one.edge_points[0][0] = {0, 0, 3};
  expect_within(transform::mirror(one, plane)->edge_points[0][0], {0, 0, -1}, 1e-15);
  // The first planar face was the bottom cap facing -z; mirrored it faces +z from z = 2.
  const auto& cap = std::get<geo::Plane>(*m->surfaces[*m->faces[1].surface]);
  // A mirror changes handedness, so the frame's normal and the reversed flag are judged together:
  // only their product says which way the face looks.
  Vec3 outward = cap.frame.z * (m->faces[1].reversed ? -1.0 : 1.0);
  expect_within(outward, {0, 0, 1}, 1e-15);
  EXPECT_NEAR(cap.frame.origin.z, 2.0, 1e-12);
  // The side still faces away from the axis.
  const auto& side = std::get<geo::Cylinder>(*m->surfaces[*m->faces[0].surface]);
  Vec3 n = geo::Surface(side).normal(0.3, 0.5) * (m->faces[0].reversed ? -1.0 : 1.0);
  Vec3 p = geo::Surface(side).point(0.3, 0.5);
  // On a radius of 1 this product is 1 for an outward normal and -1 for an inward one.
  EXPECT_GT(n.dot(Vec3{p.x, p.y, 0}), 0.9);
}

TEST(Transform, PlaceAndTranslateMoveByTheFrame) {
  TrimmedBrep c = cylinder();
  auto same = transform::place(c, Frame{});
  ASSERT_TRUE(same);
  // Compared exactly: the identity frame must not introduce even rounding error.
  EXPECT_EQ(same->edge_points, c.edge_points);
  EXPECT_EQ(same->trims, c.trims);
  auto moved = transform::translate(c, {1, 2, 3});
  ASSERT_TRUE(moved);
  expect_within(moved->edge_points[0][0], c.edge_points[0][0] + Vec3{1, 2, 3}, 1e-15);
  // A frame's axes are used as given, unnormalised.
  auto stretched = transform::place(c, Frame{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_TRUE(stretched);
  expect_within(stretched->edge_points[0][0], {2 * c.edge_points[0][0].x, c.edge_points[0][0].y, 0}, 1e-15);
}

TEST(Transform, ScalingACylinderScalesItsRadiusAndHeight) {
  TrimmedBrep c = cylinder();
  // Scaling is about the origin: the top plane goes from z = 2 to 6, not just the radius from 1 to
  // 3.
  auto big = transform::scale(c, 3);
  ASSERT_TRUE(big);
  const auto& side = std::get<geo::Cylinder>(*big->surfaces[0]);
  EXPECT_DOUBLE_EQ(side.radius, 3.0);
  const auto& top = std::get<geo::Plane>(*big->surfaces[2]);
  EXPECT_DOUBLE_EQ(top.frame.origin.z, 6.0);
  for (const auto& curve : big->edge_curves) {
    if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
      EXPECT_DOUBLE_EQ(circle->radius, 3.0);
    }
  }
  // The input is untouched.
  EXPECT_DOUBLE_EQ(std::get<geo::Cylinder>(*c.surfaces[0]).radius, 1.0);
}

TEST(Transform, AConicParameterTrimOnACylinderScalesOnlyByOne) {
  TrimmedBrep c = cylinder();
  c.pcurves.emplace_back(std::in_place, geo::Circle{0.5, {0, 2 * pi}, Frame{{1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  // Points an existing trim at the circle just appended, so the refusal concerns a curve that is
  // in use.
  c.trims[c.loops[0].trims[0]].pcurve = c.pcurves.size() - 1;
  // The last factor is the closest to 1 here but still a different double, so the exemption for 1
  // has no tolerance.
  for (double f : {2.0, 0.5, 1.0 + 1e-15}) {
    auto refused = transform::scale(c, f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BuildError::Kind::no_exact_scale);
    EXPECT_EQ(refused.error().message(), "a uv conic trim on a cylinder or cone has no exact scaled form");
  }
  auto copy = transform::scale(c, 1);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->trims, c.trims);
  EXPECT_EQ(std::get<geo::Circle>(*copy->pcurves.back()).radius, 0.5);
}

TEST(Transform, UnsupportedGeometryIsRefusedWithItsText) {
  TrimmedBrep c = cylinder();
  // Appended at the end, so no existing edge refers to it; its presence alone is enough for a
  // refusal.
  c.edge_curves.push_back(Curve(geo::Unsupported{"complex curve"}));
  for (auto result : {transform::translate(c, {1, 0, 0}), transform::scale(c, 2)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), BuildError::Kind::unsupported_curve);
    EXPECT_EQ(result.error().message(), "no transform recipe for a complex curve profile curve");
  }
}

struct BadInput {
  const char* name;
  // Takes the solid by const reference, so all rows can share one cylinder.
  std::function<transform::Moved(const TrimmedBrep&)> run;
  BuildError::Kind kind;
};

TEST(Transform, DegenerateAndNonFiniteInputIsRefused) {
  // Lends its valid origin and x and y axes to the zero normal row, leaving the normal as the only
  // fault.
  const Frame good{};
  // Directions, angles, points and offsets fail as a degenerate direction, scale factors as a
  // degenerate dimension. The zero axis row uses 1e-31 to show that a tiny length counts as none,
  // not only an exact zero.
  const std::vector<BadInput> cases{
      {"zero axis", [](auto& s) { return transform::rotate(s, {}, {0, 0, 1e-31}, 1); },
       BuildError::Kind::degenerate_direction},
      {"NaN axis", [](auto& s) { return transform::rotate(s, {}, {nan, 0, 1}, 1); },
       BuildError::Kind::degenerate_direction},
      {"infinite axis", [](auto& s) { return transform::rotate(s, {}, {inf, 0, 1}, 1); },
       BuildError::Kind::degenerate_direction},
      {"NaN angle", [](auto& s) { return transform::rotate(s, {}, {0, 0, 1}, nan); },
       BuildError::Kind::degenerate_direction},
      {"infinite angle", [](auto& s) { return transform::rotate(s, {}, {0, 0, 1}, inf); },
       BuildError::Kind::degenerate_direction},
      {"NaN axis point", [](auto& s) { return transform::rotate(s, {nan, 0, 0}, {0, 0, 1}, 1); },
       BuildError::Kind::degenerate_direction},
      {"infinite offset", [](auto& s) { return transform::translate(s, {0, -inf, 0}); },
       BuildError::Kind::degenerate_direction},
      {"NaN frame", [](auto& s) { return transform::place(s, Frame{{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}); },
       BuildError::Kind::degenerate_direction},
      {"zero mirror normal", [good](auto& s) { return transform::mirror(s, Frame{good.origin, good.x, good.y, {}}); },
       BuildError::Kind::degenerate_direction},
      {"NaN mirror normal", [](auto& s) { return transform::mirror(s, Frame{{}, {1, 0, 0}, {0, 1, 0}, {0, nan, 1}}); },
       BuildError::Kind::degenerate_direction},
      {"infinite mirror origin",
       [](auto& s) { return transform::mirror(s, Frame{{inf, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}); },
       BuildError::Kind::degenerate_direction},
      {"factor 0", [](auto& s) { return transform::scale(s, 0); }, BuildError::Kind::degenerate_dimension},
      {"factor -1", [](auto& s) { return transform::scale(s, -1); }, BuildError::Kind::degenerate_dimension},
      {"factor NaN", [](auto& s) { return transform::scale(s, nan); }, BuildError::Kind::degenerate_dimension},
      {"factor inf", [](auto& s) { return transform::scale(s, inf); }, BuildError::Kind::degenerate_dimension},
  };
  TrimmedBrep c = cylinder();
  for (const BadInput& b : cases) {
    SCOPED_TRACE(b.name);
    auto result = b.run(c);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), b.kind);
    if (b.kind == BuildError::Kind::degenerate_dimension) {
      EXPECT_EQ(result.error().message(), "the factor must be positive and finite");
    }
  }
  // The smallest positive double is accepted: unlike an axis length, a factor has no lower
  // threshold above zero.
  EXPECT_TRUE(transform::scale(c, 5e-324));
}

}  // namespace
