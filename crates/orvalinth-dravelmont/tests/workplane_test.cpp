#include "orvalinth_dravelmont/workplane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_test/numbers.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using namespace orvalinth_dravelmont;
namespace fs = orvalinth_dravelmont::face_selector;

using orvalinth_test::nan;

using orvalinth_test::expect_within;

TEST(Workplane, FramesOnCuboidFaces) {
  TrimmedBrep box = *primitive::cuboid(2, 4, 6);
  // Top face: z up, the world x kept.
  auto top = face_frame(box, 1);
  ASSERT_TRUE(top && *top);
  expect_within((*top)->origin, {0, 0, 3});
  expect_within((*top)->z, {0, 0, 1});
  expect_within((*top)->x, {1, 0, 0});
  expect_within((*top)->y, {0, 1, 0});
  // The +x face: the reference switches to y.
  auto side = face_frame(box, 5);
  ASSERT_TRUE(side && *side);
  expect_within((*side)->z, {1, 0, 0});
  expect_within((*side)->x, {0, 1, 0});
  expect_within((*side)->y, {0, 0, 1});
  // Out of range: no frame, no error.
  auto none = face_frame(box, 6);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(Workplane, CentroidIsTheMeanOfTheFirstLoopsVertices) {
  TrimmedBrep c = *primitive::cylinder(1, 2);
  // The side loop: 24 + 1 + 24 + 1 sample points, one per chord, the rims centred on the axis.
  auto side = face_centroid(c, 0);
  ASSERT_TRUE(side);
  expect_within(*side, {2.0 / 50, 0, 1}, 1e-12);
  auto normal = face_outward_normal(c, 0);
  ASSERT_TRUE(normal);
  EXPECT_GT(normal->x, 0.99);
  // A trim without points spoils the centroid.
  c.trims[c.loops[1].trims[0]].points.reset();
  EXPECT_FALSE(face_centroid(c, 1));
  EXPECT_FALSE(face_outward_normal(c, 1));
}

TEST(Workplane, SelectFaceByRule) {
  TrimmedBrep box = *primitive::cuboid(1, 1, 1);
  struct Case {
    const char* name;
    FaceSelector selector;
    std::optional<Index> face;
  };
  const std::vector<Case> cases{
      {"max z", fs::Max{2}, 1},           {"min z", fs::Min{2}, 0},
      {"max y", fs::Max{1}, 3},           {"min x (any axis)", fs::Min{7}, 4},
      {"normal +x", fs::Normal{{3, 0.1, 0}}, 5}, {"normal zero", fs::Normal{{0, 0, 0}}, std::nullopt},
      {"normal NaN", fs::Normal{{nan, 0, 0}}, std::nullopt},
      {"normal infinite", fs::Normal{{-std::numeric_limits<double>::infinity(), 0, 0}}, std::nullopt},
      {"normal long", fs::Normal{{0, -1e300, 0}}, 2}, {"index", fs::Index{2}, 2},
      {"index past", fs::Index{6}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_face(box, c.selector), c.face);
  }
  // Equal heights: the lower index wins (the four side faces share centroid height 0 in z).
  EXPECT_EQ(select_face(*primitive::wedge(2, 2, 1, 2), fs::Max{0}), 5u);
  TrimmedBrep twice = box;
  twice.faces.push_back(twice.faces[1]);
  EXPECT_EQ(select_face(twice, fs::Max{2}), 1u);
  EXPECT_EQ(select_face(TrimmedBrep{}, fs::Max{2}), std::nullopt);
}

TEST(Workplane, MidplaneBetweenTwoFrames) {
  Frame low{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Frame high{{5, 3, 2}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  auto mid = construct::midplane(low, high);
  ASSERT_TRUE(mid);
  expect_within(mid->origin, {2.5, 1.5, 1});
  expect_within(mid->z, {0, 0, 1});
  expect_within(mid->x, {1, 0, 0});
  expect_within(mid->y, {0, 1, 0});
  // Opposite normals: the second is flipped, the plane still lies halfway.
  Frame flipped{{0, 0, 2}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  auto same = construct::midplane(low, flipped);
  ASSERT_TRUE(same);
  EXPECT_NEAR(same->origin.z, 1, 1e-12);
  expect_within(same->z, {0, 0, 1});
  // Two planes meeting along the y axis at 90 degrees: the bisector, x along the meeting line.
  Frame wall{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}};
  auto bisect = construct::midplane(low, wall);
  ASSERT_TRUE(bisect);
  expect_within(bisect->z, Vec3{1, 0, 1} / std::sqrt(2.0));
  expect_within(bisect->x, {0, 1, 0});
  EXPECT_NEAR(bisect->y.length(), 1.0, 1e-12);
  // Degenerate normals and non-finite origins.
  for (const Frame& bad : {Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
                           Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 1}},
                           Frame{{0, 0, nan}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}) {
    auto refused = construct::midplane(low, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BuildError::Kind::degenerate_direction);
  }
  // Parallel planes whose first x runs along the normal cannot pick an x.
  Frame upright{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_FALSE(construct::midplane(upright, high));
}

}  // namespace
