// Revolve about an axis in the profile's plane: where the body lies, its size, and the refusals.

#include "orvalinth_dravelmont/in_plane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sweep_fixtures.hpp"

namespace {

namespace ip = orvalinth_dravelmont::in_plane;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_dravelmont::profile::Profile;
constexpr double in_plane_pi = std::numbers::pi;

// Area 1, perimeter 4 and centroid 1.5 away from the y axis. By Pappus a full turn about that axis
// gives the volume 2 pi x 1.5 = 3 pi and the area 4 x 3 pi = 12 pi.
Profile square_section() {
  const std::vector<Vec2> points{{1, 0}, {2, 0}, {2, 1}, {1, 1}};
  return Profile::polygon(points);
}

// Bounds the edge points, not the faces between them. That is enough for the part turns here,
// whose extremes lie on the edges of the end caps. A body without edge points makes at() throw.
orvalinth::math::Aabb box_of(const orvalinth_brep::TrimmedBrep& body) {
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(body.edge_points.at(0).at(0));
  for (const auto& points : body.edge_points)
    for (const Vec3& p : points) box.add(p);
  return box;
}

TEST(RevolveInPlane, RingsAndQuartersAboutTheProfilesYAxis) {
  const Frame identity{};
  // The axis is given as two points in the profile's plane, x and y of the first and then of the
  // second, and its direction runs from first to second.
  const auto ring = ip::revolve_in_plane(square_section(), identity, {0, 0, 0, 1}, 2 * in_plane_pi);
  ASSERT_TRUE(ring) << ring.error().message();
  sweep_fixtures::expect_closed_solid(*ring, 4, 3 * in_plane_pi, 12 * in_plane_pi, 1e-3, 1e-3);
  const auto quarter = ip::revolve_in_plane(square_section(), identity, {0, 0, 0, 1}, in_plane_pi / 2);
  ASSERT_TRUE(quarter) << quarter.error().message();
  // A quarter has a quarter of the ring's volume and side area, plus two flat end caps of area 1,
  // which also raise the faces from 4 to 6.
  sweep_fixtures::expect_closed_solid(*quarter, 6, 3 * in_plane_pi / 4, 3 * in_plane_pi + 2, 1e-3, 1e-3);
  // The square lies right of the axis direction +Y, so it swings towards minus the frame's z.
  const auto box = box_of(*quarter);
  EXPECT_NEAR(box.max.z, 0, 1e-9);
  EXPECT_NEAR(box.min.z, -2, 1e-9);
  EXPECT_NEAR(box.min.x, 0, 1e-9);
  // Swapping the axis points swings it the other way.
  const auto other = ip::revolve_in_plane(square_section(), identity, {0, 1, 0, 0}, in_plane_pi / 2);
  ASSERT_TRUE(other);
  EXPECT_NEAR(box_of(*other).max.z, 2, 1e-9);
  EXPECT_NEAR(box_of(*other).min.z, 0, 1e-9);
}

TEST(RevolveInPlane, MovedFrameMovesTheBody) {
  // The frame sends the profile's x to world y, its y to world z and its normal to world x. The
  // swing towards minus the frame's z thus becomes one towards -x, from 10 down to 10 - 2 = 8.
  const Frame moved{{10, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  const auto body = ip::revolve_in_plane(square_section(), moved, {0, 0, 0, 1}, in_plane_pi / 2);
  ASSERT_TRUE(body) << body.error().message();
  sweep_fixtures::expect_closed_solid(*body, 6, 3 * in_plane_pi / 4, 3 * in_plane_pi + 2, 1e-3, 1e-3);
  // The square's start lies at x = 10, y in [1, 2], z in [0, 1]; it swings towards -x.
  const auto box = box_of(*body);
  EXPECT_NEAR(box.max.x, 10, 1e-9);
  EXPECT_NEAR(box.min.x, 8, 1e-9);
}

TEST(RevolveInPlane, EdgeOnTheAxisAndLeftSide) {
  const Frame identity{};
  // The side from (0, 0) to (0, 1) lies on the axis. Touching is allowed; a profile is refused
  // when it has points on both sides.
  const std::vector<Vec2> touching{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_TRUE(ip::revolve_in_plane(Profile::polygon(touching), identity, {0, 0, 0, 1}, 2 * in_plane_pi));
  const std::vector<Vec2> left{{-2, 0}, {-1, 0}, {-1, 1}, {-2, 1}};
  const auto body = ip::revolve_in_plane(Profile::polygon(left), identity, {0, 0, 0, 1}, in_plane_pi / 2);
  ASSERT_TRUE(body);
  // Left of the axis the same turn swings the other way, so the far side at x = -2 ends at z = +2.
  EXPECT_NEAR(box_of(*body).max.z, 2, 1e-9);
  const auto sheet = ip::revolve_open_in_plane(square_section(), identity, {0, 0, 0, 1}, in_plane_pi);
  ASSERT_TRUE(sheet) << sheet.error().message();
  // The open form makes one face for each side of the square and no end caps, even though half a
  // turn leaves both ends open.
  EXPECT_EQ(sheet->faces.size(), 4u);
}

TEST(RevolveInPlane, Refusals) {
  const Frame identity{};
  // x cross y is +z, so turning z alone to -z makes the frame left-handed.
  const Frame left{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  // The last axis runs along x = 1.5, through the middle of the square, which spans x from 1 to 2.
  const std::vector<std::pair<ip::PlaneAxis, std::string>> axes{
      {{0, 0, NAN, 1}, "revolve: the axis is not finite"},
      {{1, 1, 1, 1}, "revolve: the axis's two points are the same"},
      {{1.5, 0, 1.5, 1}, "revolve: the profile crosses the axis"},
  };
  for (const auto& [axis, text] : axes) {
    const auto body = ip::revolve_in_plane(square_section(), identity, axis, in_plane_pi);
    ASSERT_FALSE(body) << text;
    EXPECT_EQ(body.error().message(), text);
  }
  EXPECT_EQ(ip::revolve_in_plane(square_section(), left, {0, 0, 0, 1}, in_plane_pi).error().message(),
            "revolve: the frame is not right-handed");
  EXPECT_EQ(ip::revolve_in_plane(square_section(), identity, {0, 0, 0, 1}, 0).error().message(),
            "revolve: angle must be positive and finite");
  EXPECT_EQ(ip::revolve_open_in_plane(square_section(), identity, {0, 0, 0, 1}, 0).error().message(),
            "revolve_open: angle must be positive and finite");
}

}  // namespace
