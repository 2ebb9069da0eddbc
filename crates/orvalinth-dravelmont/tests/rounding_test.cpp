// The blends' small questions: which way a face lies from its edge, the turning of a loop, where a
// point lies on a rounded arc, the mitre plane of two bands, a line onto a curved face and whether
// a rebuilt flat face is still bounded as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/rounding.hpp"

namespace rounding_test {

namespace geo = orvalinth::nurbs::geometry;
namespace fl = orvalinth_dravelmont::fillet;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;

// The cube's face whose plane has the given outward normal.
Index face_facing(const orvalinth_brep::TrimmedBrep& body, const Vec3& normal) {
  for (Index f = 0; f < body.faces.size(); ++f) {
    const auto& s = *body.surfaces[*body.faces[f].surface];
    if (fl::outward(s, body.faces[f].reversed, {0, 0, 0}).distance(normal) < 1e-9) return f;
  }
  ADD_FAILURE() << "no such face";
  return 0;
}

TEST(Rounding, IntoFaceFindsTheMaterialEitherWayRound) {
  const auto box = orvalinth_dravelmont::primitive::cuboid(2, 2, 2).value();
  const Index top = face_facing(box, {0, 0, 1});
  // The top face's edge along +y at x = 1: the material lies towards -x whichever way the edge runs.
  for (const Vec3& tangent : {Vec3{0, 1, 0}, Vec3{0, -1, 0}}) {
    const auto d = fl::into_face(box, top, {1, 0, 1}, tangent, {0, 0, 1});
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_LT(d->distance({-1, 0, 0}), 1e-12);
  }
  const auto along = fl::into_face(box, top, {1, 0, 1}, {0, 0, 1}, {0, 0, 1});
  ASSERT_FALSE(along.has_value());
  EXPECT_EQ(along.error().message(), "fillet: the edge runs along its face's normal");
  // A point far off the face: no probe lands on it.
  const auto off = fl::into_face(box, top, {50, 0, 1}, {0, 1, 0}, {0, 0, 1});
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().message(), "fillet: could not tell which way the face lies from the edge");
}

TEST(Rounding, TurningIsTwiceTheSignedArea) {
  const geo::Frame frame;
  const std::vector<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_DOUBLE_EQ(fl::turning(frame, square), 2);
  EXPECT_DOUBLE_EQ(fl::turning(frame, std::vector<Vec3>(square.rbegin(), square.rend())), -2);
  EXPECT_DOUBLE_EQ(fl::turning(frame, std::vector<Vec3>{{3, 3, 3}}), 0);
}

TEST(Rounding, ArcHoldsPointsAcrossAngleZero) {
  fl::Rounding arc;
  arc.circle = fl::ArcData{geo::Frame{}, 2, -0.5, 0.5, 0, 1};
  const struct {
    double angle;
    bool held;
  } cases[] = {{0.2, true}, {-0.49, true}, {2 * std::numbers::pi - 0.2, true}, {0.6, false}, {std::numbers::pi, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(arc.holds({2 * std::cos(c.angle), 2 * std::sin(c.angle), 0}), c.held);
  }
  EXPECT_FALSE(arc.holds({2 * std::cos(0.2), 2 * std::sin(0.2), 1e-3}));
  arc.circle->t0 = 5.8;
  arc.circle->t1 = 6.8;
  EXPECT_TRUE(arc.holds({2 * std::cos(0.2), 2 * std::sin(0.2), 0}));
  EXPECT_TRUE(arc.holds({2 * std::cos(6.1), 2 * std::sin(6.1), 0}));
}

TEST(Rounding, MitrePlaneOfTwoSquareEdges) {
  fl::Rounding i, j;
  i.centre_point = {0, 0, 0};
  i.direction = {1, 0, 0};
  j.centre_point = {0, 0, 0};
  j.direction = {0, 1, 0};
  // Points on the plane x = y pick the difference of the directions as its normal.
  const auto minus = fl::mitre_plane(i, j, {1, 1, 0}, {2, 2, 1});
  ASSERT_TRUE(minus);
  EXPECT_NEAR(std::fabs(minus->second.dot(Vec3{1, -1, 0})), std::sqrt(2.0), 1e-12);
  const auto plus = fl::mitre_plane(i, j, {1, -1, 0}, {2, -2, 1});
  ASSERT_TRUE(plus);
  EXPECT_NEAR(plus->second.dot(Vec3{1, 1, 0}), std::sqrt(2.0), 1e-12);
  // Parallel edges: only the sum is a normal.
  j.direction = i.direction;
  const auto parallel = fl::mitre_plane(i, j, {1, 1, 0}, {2, 2, 1});
  ASSERT_TRUE(parallel);
  EXPECT_NEAR(parallel->second.x, 1, 1e-12);
}

TEST(Rounding, OntoSurfaceAlongALine) {
  const geo::Surface plane = geo::Plane{geo::Frame{}};
  EXPECT_FALSE(fl::onto_surface(plane, {0, 0, 1}, {1, 0, 0}));
  const auto hit = fl::onto_surface(plane, {0.2, 0.3, 2}, {0, 0, -1});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->z, 0, 1e-9);
  const geo::Surface sphere = geo::Sphere{geo::Frame{}, 1};
  const auto on = fl::onto_surface(sphere, {1, 0, 0}, {0, 1, 0});
  ASSERT_TRUE(on);
  EXPECT_LT(on->distance({1, 0, 0}), 1e-12);
  const auto into = fl::onto_surface(sphere, {-3, 0.1, 0.2}, {1, 0, 0});
  ASSERT_TRUE(into);
  EXPECT_NEAR(into->length(), 1, 1e-6);
  EXPECT_FALSE(fl::onto_surface(sphere, {-3, 2, 0}, {1, 0, 0}));
}

TEST(Rounding, StillBoundsKeepsOrientationAndNesting) {
  const geo::Frame frame;
  const std::vector<Vec3> outer{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const std::vector<Vec3> hole{{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}};
  const std::vector<Vec3> moved_hole{{2, 2, 0}, {2, 4, 0}, {4, 4, 0}, {4, 2, 0}};
  const std::vector<Vec3> clockwise(outer.rbegin(), outer.rend());
  const std::vector<Vec3> touching{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 0, 0}};
  const std::vector<std::vector<Vec3>> old_loops{outer, hole};
  EXPECT_TRUE(fl::still_bounds(frame, old_loops, std::vector<std::vector<Vec3>>{outer, moved_hole}));
  EXPECT_FALSE(fl::still_bounds(frame, old_loops, std::vector<std::vector<Vec3>>{clockwise, hole}));
  EXPECT_FALSE(fl::still_bounds(frame, old_loops, std::vector<std::vector<Vec3>>{touching, hole}));
  EXPECT_TRUE(fl::still_bounds(frame, old_loops, std::vector<std::vector<Vec3>>{outer}));
  // A hole moved out of the face changes the nesting.
  const std::vector<Vec3> outside{{12, 2, 0}, {12, 4, 0}, {14, 4, 0}, {14, 2, 0}};
  EXPECT_FALSE(fl::still_bounds(frame, old_loops, std::vector<std::vector<Vec3>>{outer, outside}));
}

TEST(Rounding, EdgeEndsPointAwayFromTheEdge) {
  fl::Edge line{geo::Line{{0, 0, 0}, {2, 0, 0}}, {}, {}};
  const auto ends = fl::edge_ends(line);
  ASSERT_TRUE(ends);
  EXPECT_LT((*ends)[0].direction.distance({-1, 0, 0}), 1e-15);
  EXPECT_LT((*ends)[1].direction.distance({1, 0, 0}), 1e-15);
  fl::Edge full{geo::Circle{1, {0, 2 * std::numbers::pi}, geo::Frame{}}, {}, {}};
  EXPECT_FALSE(fl::edge_ends(full));
  fl::Edge backwards{geo::Circle{1, {std::numbers::pi / 2, 0}, geo::Frame{}}, {}, {}};
  const auto arc = fl::edge_ends(backwards);
  ASSERT_TRUE(arc);
  // Clockwise from (0, 1) to (1, 0): it leaves its start towards +x, so its end points along -x there.
  EXPECT_LT((*arc)[0].point.distance({0, 1, 0}), 1e-12);
  EXPECT_LT((*arc)[0].direction.distance({-1, 0, 0}), 1e-12);
  EXPECT_LT((*arc)[1].direction.distance({0, -1, 0}), 1e-12);
}

}  // namespace rounding_test
