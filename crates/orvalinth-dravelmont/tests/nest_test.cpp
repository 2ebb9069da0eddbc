#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <variant>

#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/face_nesting.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using Ring = std::vector<Vec3>;

using std::numbers::pi;

Surface curved_surface_of(const orvalinth_dravelmont::primitive::Built& body) {
  for (const auto& s : body->surfaces)
    if (s && !std::holds_alternative<geo::Plane>(*s)) return *s;
  ADD_FAILURE() << "no curved face";
  return geo::Plane{};
}

// A ring through the surface points at the given parameters.
Ring ring_at(const Surface& s, const std::vector<Vec2>& uv) {
  Ring out;
  for (const Vec2& p : uv) out.push_back(s.point(p.x, p.y));
  return out;
}

// A square of half side h round (u, v), counter-clockwise in parameters.
Ring square(const Surface& s, double u, double v, double h) {
  return ring_at(s, {{u - h, v - h}, {u + h, v - h}, {u + h, v + h}, {u - h, v + h}});
}

Ring circle_at(const Surface& s, double level, double start, int n = 24) {
  Ring out;
  for (int k = 0; k < n; ++k) out.push_back(s.point(start + k * 2 * pi / n, level));
  return out;
}

// Sets ORVALINTH_BOOL_WHY for one scope.
struct WhyOn {
  WhyOn() { setenv("ORVALINTH_BOOL_WHY", "", 1); }
  ~WhyOn() { unsetenv("ORVALINTH_BOOL_WHY"); }
};

bool near_point(const Ring& ring, const Vec3& p, double within) {
  for (const Vec3& q : ring)
    if (q.distance(p) <= within) return true;
  return false;
}

TEST(Nest, PlaneHolesAndIslands) {
  const Surface plane = geo::Plane{geo::Frame{}};
  const Ring outer = square(plane, 0, 0, 10), hole_a = square(plane, -5, 0, 2), hole_b = square(plane, 5, 0, 2),
             island = square(plane, -5, 0, 1);
  std::optional<Vec2> reference;
  const auto [faces, seams] = nest(plane, {hole_a, outer, island, hole_b}, reference, std::nullopt, nullptr);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].outer, outer);
  EXPECT_EQ(faces[0].holes, (std::vector<Ring>{hole_a, hole_b}));
  EXPECT_EQ(faces[1].outer, island);
  EXPECT_TRUE(faces[1].holes.empty());
  EXPECT_TRUE(seams.empty());
  EXPECT_FALSE(reference);
  // Rings of fewer than two points take no part.
  const auto [short_faces, short_seams] =
      nest(plane, {outer, Ring{}, Ring{{1, 1, 0}}}, reference, std::nullopt, nullptr);
  ASSERT_EQ(short_faces.size(), 1u);
  EXPECT_EQ(short_faces[0].outer, outer);
}

TEST(Nest, CylinderEndCirclesBecomeOneBandLoopAroundAHole) {
  const Surface cyl = curved_surface_of(orvalinth_dravelmont::primitive::cylinder(1, 2));
  const Ring bottom = circle_at(cyl, 0, pi), top = circle_at(cyl, 2, pi), hole = square(cyl, 0, 1, 0.3);
  std::optional<Vec2> reference;
  const auto [faces, seams] = nest(cyl, {bottom, hole, top}, reference, Vec2{pi / 2, 1.5}, nullptr);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].outer.size(), 50u);
  EXPECT_EQ(faces[0].holes, (std::vector<Ring>{hole}));
  ASSERT_EQ(seams.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<geo::Line>(seams[0].curve));
  // The alignment target, half way round the band loop, is written back.
  ASSERT_TRUE(reference);
  EXPECT_NEAR(reference->y, 1, 1e-9);
}

TEST(Nest, SphereLessOneHoleReachesBothPoles) {
  const Surface sphere = curved_surface_of(orvalinth_dravelmont::primitive::sphere(1));
  const Ring hole = square(sphere, 0, 0, 0.2);
  std::optional<Vec2> reference;
  testing::internal::CaptureStderr();
  std::pair<std::vector<NestedFace>, std::vector<Seam>> got;
  {
    WhyOn why;
    got = nest(sphere, {hole}, reference, Vec2{pi, 0.3}, nullptr);
  }
  const std::string trace = testing::internal::GetCapturedStderr();
  // The hole spans u in (-0.2, 0.2): the seam runs opposite it.
  EXPECT_EQ(trace, "[bool-why] the whole surface less 1 holes, seam at u " + orvalinth::plain(pi) + "\n");
  const auto& [faces, seams] = got;
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].holes, (std::vector<Ring>{hole}));
  // The outer ring runs from a hair off one pole to a hair off the other.
  EXPECT_TRUE(near_point(faces[0].outer, {0, 0, 1}, 1e-7));
  EXPECT_TRUE(near_point(faces[0].outer, {0, 0, -1}, 1e-7));
  ASSERT_EQ(seams.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<geo::Circle>(seams[0].curve));

  // Without the switch there is no trace; the result is the same.
  testing::internal::CaptureStderr();
  std::optional<Vec2> again;
  const auto quiet = nest(sphere, {hole}, again, Vec2{pi, 0.3}, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(quiet.first.size(), 1u);
  EXPECT_EQ(quiet.first[0].outer, faces[0].outer);
}

TEST(Nest, WholeSphereBetweenTwoTinyCaps) {
  const Surface sphere = curved_surface_of(orvalinth_dravelmont::primitive::sphere(2));
  std::optional<Vec2> reference;
  const auto [faces, seams] = nest(sphere, {}, reference, Vec2{0.5, -0.2}, nullptr);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_TRUE(faces[0].holes.empty());
  EXPECT_EQ(faces[0].outer.size(), 14u);  // two whisker rings of six, each closed again
  EXPECT_TRUE(near_point(faces[0].outer, {0, 0, 2}, 1e-7));
  EXPECT_TRUE(near_point(faces[0].outer, {0, 0, -2}, 1e-7));
  // The seam lies at u = pi, half the period from the empty gap list.
  ASSERT_EQ(seams.size(), 1u);
  for (const auto& [a, b] : seams[0].segments) {
    EXPECT_NEAR(a.y, 0, 1e-9);
    EXPECT_LE(a.x, 1e-9);
  }
}

TEST(Nest, InsidePointWithinARingAddsNoOuterRing) {
  const Surface sphere = curved_surface_of(orvalinth_dravelmont::primitive::sphere(1));
  const Ring patch = square(sphere, 0, 0, 0.2);
  std::optional<Vec2> reference;
  const auto [faces, seams] = nest(sphere, {patch}, reference, Vec2{0.05, 0}, nullptr);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].outer, patch);
  EXPECT_TRUE(faces[0].holes.empty());
  EXPECT_TRUE(seams.empty());
}

TEST(Nest, TorusLessOneHoleTakesTheParameterRectangle) {
  const Surface torus = curved_surface_of(orvalinth_dravelmont::primitive::torus(3, 1));
  const Ring hole = square(torus, 0, 0, 0.2);
  std::optional<Vec2> reference;
  const auto [faces, seams] = nest(torus, {hole}, reference, Vec2{pi, pi}, nullptr);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].outer.size(), 144u);
  EXPECT_EQ(faces[0].holes, (std::vector<Ring>{hole}));
  // The rectangle's corners are the one point at the seams' crossing (u, v) = (pi, pi).
  EXPECT_NEAR(faces[0].outer[0].distance(torus.point(pi, pi)), 0, 1e-12);
  // One seam round u (48 segments) and one round v (24).
  ASSERT_EQ(seams.size(), 2u);
  EXPECT_EQ(seams[0].segments.size(), 48u);
  EXPECT_EQ(seams[1].segments.size(), 24u);
  EXPECT_TRUE(std::holds_alternative<geo::Circle>(seams[0].curve));
  EXPECT_TRUE(std::holds_alternative<geo::Circle>(seams[1].curve));
}

}  // namespace
