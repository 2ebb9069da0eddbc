// Face marks: faces remembered by a point and a normal before anything moves, found again on the
// bodies later pushes make.

#include "orvalinth_dravelmont/face_marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace face_marks_test {

namespace flush = orvalinth_dravelmont::flush;
namespace primitive = orvalinth_dravelmont::primitive;
using orvalinth_brep::TrimmedBrep;

TEST(FaceMarks, OneMarkPerFaceInListOrder) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const std::vector<std::uint64_t> faces{1, 0, 1};
  const auto marks = flush::face_marks(cube, faces);
  ASSERT_TRUE(marks) << marks.error().message();
  ASSERT_EQ(marks->size(), 2u);
  EXPECT_EQ((*marks)[0].face, 1u);
  EXPECT_EQ((*marks)[1].face, 0u);
  for (const auto& mark : *marks) {
    const auto found = mark.find(cube);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, mark.face);
    // The point lies on its face's plane, the normal across it.
    EXPECT_NEAR(std::fabs(mark.normal.z), 1, 1e-9);
    EXPECT_NEAR(std::fabs(mark.point.z), 5, 1e-9);
  }
}

TEST(FaceMarks, MarksAreFoundAfterThePushesThatRenumber) {
  // Top and bottom pushed out by 2 in turn: 14 high.
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const std::vector<std::uint64_t> faces{0, 1};
  const auto marks = flush::face_marks(cube, faces);
  ASSERT_TRUE(marks) << marks.error().message();
  TrimmedBrep current = cube;
  for (const auto& mark : *marks) {
    const auto found = mark.find(current);
    ASSERT_TRUE(found) << found.error().message();
    auto pushed = flush::push_pull_with(current, *found, nullptr, 2, 1e-3);
    ASSERT_TRUE(pushed) << pushed.error().message();
    current = std::move(*pushed);
  }
  EXPECT_EQ(current.faces.size(), 6u);
  EXPECT_NEAR(orvalinth_brep::mesh(current, 1e-3, 0).signed_volume(), 1400, 1e-6);
}

TEST(FaceMarks, AMarkFacingTheOtherWayStillMatches) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const std::vector<std::uint64_t> top{1};
  auto marks = flush::face_marks(cube, top);
  ASSERT_TRUE(marks);
  flush::FaceMark turned = marks->front();
  turned.normal = -turned.normal;
  const auto found = turned.find(cube);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, 1u);
}

TEST(FaceMarks, ARoundFaceCoversTheFacesMovingWithIt) {
  // A cylinder's side listed twice, with a disc between: the side once, the disc once.
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  std::uint64_t side = 0;
  while (!flush::is_round(cylinder, side)) ++side;
  const std::uint64_t disc = side == 0 ? 1 : 0;
  const std::vector<std::uint64_t> faces{side, disc, side};
  const auto marks = flush::face_marks(cylinder, faces);
  ASSERT_TRUE(marks) << marks.error().message();
  ASSERT_EQ(marks->size(), 2u);
  EXPECT_EQ((*marks)[0].face, side);
  EXPECT_EQ((*marks)[1].face, disc);
}

TEST(FaceMarks, Refusals) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const struct {
    std::vector<std::uint64_t> faces;
    std::string message;
  } cases[] = {
      {{}, "push_pull: no faces to push"},
      {{1, 6, 9}, "push_pull: no face 6 -- the solid has 6"},
  };
  for (const auto& c : cases) {
    const auto marks = flush::face_marks(cube, c.faces);
    ASSERT_FALSE(marks) << c.message;
    EXPECT_EQ(marks.error().message(), c.message);
  }
  // A mark looked up on a body where nothing lies at its place.
  const std::vector<std::uint64_t> top{1};
  const auto marks = flush::face_marks(cube, top);
  ASSERT_TRUE(marks);
  const TrimmedBrep away = *orvalinth_dravelmont::transform::translate(cube, {100, 0, 0});
  const auto gone = marks->front().find(away);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "push_pull: face 1 is gone -- an earlier face's push took it away");
}

TEST(FaceMarks, TheMarkMeshReadsEachFacesTrianglesOfTheBodysMesh) {
  // Each face's triangles in mesh order, as the per-face triangles of the body's mesh at the
  // marks' tolerance give them (the marking meshes a curved body's faces side by side, the
  // per-face triangles come from one thread); the marking hands that mesh out, and the first
  // look-up in it finds what a look-up on the body finds.
  const TrimmedBrep bodies[] = {*primitive::cylinder(5, 10), *primitive::cuboid(10, 4, 2), *primitive::sphere(3)};
  for (const TrimmedBrep& body : bodies) {
    std::vector<std::uint64_t> all;
    for (std::uint64_t f = 0; f < body.faces.size(); ++f) all.push_back(body.faces.size() - 1 - f);
    std::optional<flush::MarkMesh> meshed;
    const auto marks = flush::face_marks(body, all, &meshed);
    ASSERT_TRUE(marks) << marks.error().message();
    ASSERT_TRUE(meshed);
    const auto expected = flush::face_triangles(body, meshed->tolerance());
    ASSERT_EQ(meshed->faces(), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f) {
      const auto [first, end] = meshed->span_of(f);
      ASSERT_EQ(end - first, expected[f].size()) << "face " << f;
      for (std::size_t k = first; k < end; ++k) {
        const auto t = meshed->triangle(k);
        ASSERT_TRUE(t);
        const auto& want = expected[f][k - first];
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t->corners[c], want.corners[c]);
        EXPECT_EQ(t->normal, want.normal);
      }
    }
    for (const auto& mark : *marks) {
      const auto in_mesh = mark.find(*meshed), on_body = mark.find(body);
      ASSERT_TRUE(in_mesh && on_body);
      EXPECT_EQ(*in_mesh, *on_body);
      EXPECT_EQ(*in_mesh, mark.face);
    }
  }
  // A list the index checks refuse makes no mesh.
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const std::vector<std::uint64_t> beyond{0, 6};
  std::optional<flush::MarkMesh> meshed;
  EXPECT_FALSE(flush::face_marks(cube, beyond, &meshed));
  EXPECT_FALSE(meshed);
}

}  // namespace face_marks_test
