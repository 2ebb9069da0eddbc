#include "orvalinth_dravelmont/section_body.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont;
using section::Body;

TEST(SectionBody, CuboidMeshedWithFacesNeighboursAndHierarchy) {
  const auto box = primitive::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  const auto body = Body::mesh(*box, 1e-3);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->face_spans.size(), 6u);
  EXPECT_EQ(body->triangles.size(), body->face_of.size());
  EXPECT_EQ(body->bvh.boxes.size(), body->triangles.size());
  for (std::uint32_t f = 0; f < 6; ++f) {
    const auto [start, end] = body->face_spans[f];
    ASSERT_LT(start, end);
    for (std::uint32_t t = start; t < end; ++t) EXPECT_EQ(body->face_of[t], f);
  }
  // The welded mesh is closed: every edge has an opposite across it, and crossing back returns.
  std::size_t across_faces = 0;
  for (std::uint32_t t = 0; t < body->triangles.size(); ++t)
    for (std::uint8_t k = 0; k < 3; ++k) {
      const auto o = body->opposite(t, k);
      ASSERT_TRUE(o) << t << " " << int(k);
      EXPECT_EQ(body->opposite(o->first, o->second), (section::TriangleEdge{t, k}));
      across_faces += body->face_of[o->first] != body->face_of[t];
    }
  EXPECT_GT(across_faces, 0u);
  // A face's boundary is its square outline.
  const auto& boundary = body->face_boundary(0);
  double perimeter = 0;
  for (const auto& s : boundary.segments) perimeter += s[0].distance(s[1]);
  EXPECT_NEAR(perimeter, 8, 1e-9);
  EXPECT_FALSE(boundary.around.empty());
  for (const auto& [id, entry] : boundary.around) EXPECT_FALSE(entry.second.empty());
  EXPECT_TRUE(body->face_boundary(99).segments.empty());
}

// Every directed edge is found under its pair of welded ids, held by the first triangle (and
// edge number) in triangle order that holds it, as a scan of all triangles finds it; a pair of
// ids no triangle runs along is not found. Curved faces give vertices of many degrees (the
// sphere's poles, the cylinder's seam and rims).
TEST(SectionBody, DirectedEdgesFoundUnderTheirIdsFirstTriangleFirst) {
  const struct {
    const char* name;
    primitive::Built solid;
    double tolerance;
  } section_body_solids[] = {
      {"cuboid", primitive::cuboid(2, 3, 4), 1e-3},
      {"sphere", primitive::sphere(1), 1e-2},
      {"cylinder", primitive::cylinder(1, 2), 1e-2},
      {"cone", primitive::cone(1, 2), 1e-2},
  };
  for (const auto& c : section_body_solids) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.solid);
    const auto body = Body::mesh(*c.solid, c.tolerance);
    ASSERT_TRUE(body);
    const auto n = static_cast<std::uint32_t>(body->corners.size());
    ASSERT_GT(n, 8u);
    std::map<std::pair<std::uint32_t, std::uint32_t>, section::TriangleEdge> first;
    for (std::uint32_t t = 0; t < n; ++t)
      for (std::uint8_t k = 0; k < 3; ++k)
        first.try_emplace({body->corners[t][k], body->corners[t][(k + 1) % 3]}, section::TriangleEdge{t, k});
    for (const auto& [ids, held] : first) EXPECT_EQ(body->edge(ids.first, ids.second), held);
    // The opposite of an edge is the first holder of the reversed pair.
    for (std::uint32_t t = 0; t < n; t += 7)
      for (std::uint8_t k = 0; k < 3; ++k) {
        const auto reversed = first.find({body->corners[t][(k + 1) % 3], body->corners[t][k]});
        const auto o = body->opposite(t, k);
        ASSERT_EQ(o.has_value(), reversed != first.end());
        if (o) {
          EXPECT_EQ(*o, reversed->second);
        }
      }
    // Not an edge: a corner to itself, and ids past every vertex.
    EXPECT_FALSE(body->edge(body->corners[0][0], body->corners[0][0]));
    EXPECT_FALSE(body->edge(0xFFFFFFFFu, body->corners[0][0]));
    EXPECT_FALSE(body->edge(body->corners[0][0], 0xFFFFFFFFu));
  }
}

TEST(SectionBody, DistanceToAFacesMeshWithinGrownBoxes) {
  const auto box = primitive::cuboid(2, 2, 2);
  const auto body = Body::mesh(*box, 1e-3);
  ASSERT_TRUE(body);
  std::uint32_t top = 99;
  for (std::uint32_t f = 0; f < 6; ++f) {
    const auto [start, end] = body->face_spans[f];
    if (start < end && body->triangles[start][0].z == 1 && body->triangles[start][1].z == 1 &&
        body->triangles[start][2].z == 1)
      top = f;
  }
  ASSERT_NE(top, 99u);
  EXPECT_NEAR(body->off_face_mesh(top, {0.2, 0.3, 1.001}, 0.01), 0.001, 1e-12);
  EXPECT_EQ(body->off_face_mesh(top, {0.2, 0.3, 1.5}, 0.01), INFINITY);
  // Inside a box grown by the reach but farther than the reach from the triangle: the true
  // distance, larger than the reach.
  const double d = body->off_face_mesh(top, {1.009, 1.009, 1.009}, 0.01);
  EXPECT_GT(d, 0.01);
  EXPECT_LT(d, 0.02);
  EXPECT_EQ(body->off_face_mesh(1000, {0, 0, 1}, 0.01), INFINITY);
}

TEST(SectionBody, NothingMeshedGivesNoBody) {
  EXPECT_FALSE(Body::mesh(orvalinth_brep::trimmed_brep::TrimmedBrep{}, 1e-3));
}

}  // namespace
