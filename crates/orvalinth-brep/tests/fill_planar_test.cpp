/*
 * Checks how planar faces turn into triangles. Faces are built by hand or taken from box_body,
 * sometimes moved with transformed, then gathered in a Brep for tessellate or handed singly to
 * tessellate_face. The resulting Mesh is judged by vertex and index counts, by volume or area, and
 * by whether triangle winding agrees with the stored normals. The tests share helpers but no
 * state, so they can run in any order.
 */
#include "orvalinth_brep/fill_planar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fill_fixtures.hpp"

namespace {

using fill_fixtures::box_body;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using namespace orvalinth_brep::brep;

// The corners run counter-clockwise seen from +z, so without a reference normal the face looks
// along +z.
PlanarFace square(double side, std::optional<Vec3> normal = std::nullopt) {
  PlanarFace f;
  f.normal = normal;
  f.outer.points = {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}};
  return f;
}

// The cross product is left unnormalized: its direction follows the winding and its length is
// twice the area, so callers may test only its sign.
Vec3 face_normal_of(const Mesh& m, std::size_t t) {
  const auto [a, b, c] = m.triangle(t);
  return (b - a).cross(c - a);
}

TEST(PlanarBody, MirroredUnitCubeWithRepeatedClosingPoints) {
  // x -> 1 - x maps the unit cube onto itself and mirrors.
  const Transform mirror{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  Brep moved;
  for (const PlanarFace& f : box_body({0, 0, 0}, {1, 1, 1}, true).faces) moved.push(f.transformed(mirror));
  const Mesh plain = tessellate(moved, {});
  EXPECT_EQ(plain.indices.size(), 36u);
  // A mirror turns winding inside out, so the volume stays +1 only if transformed also reverses
  // the loops; otherwise it would be -1.
  EXPECT_EQ(plain.signed_volume(), 1.0);
  // Entry 3 * t is the first corner of triangle t, whose stored normal must lie on the side the
  // winding faces.
  for (std::size_t t = 0; t < 12; ++t) EXPECT_GT(face_normal_of(plain, t).dot(plain.normals[plain.indices[3 * t]]), 0);

  TessellateOptions welded;
  welded.weld = {WeldMode::positions, 1e-9};
  const Mesh w = tessellate(moved, welded);
  EXPECT_EQ(w.positions.size(), 8u);
  EXPECT_EQ(w.indices.size(), 36u);
  EXPECT_EQ(w.unpaired_edge_count(), 0u);
  EXPECT_EQ(w.signed_volume(), 1.0);

  // Welding vertices keeps the faces' differing normals apart.
  TessellateOptions by_vertex;
  by_vertex.weld = {WeldMode::vertices, 1e-9};
  EXPECT_EQ(tessellate(moved, by_vertex).positions.size(), 24u);
}

// Under z -> 5 - z the loops are reversed as well as mapped: the last outer point (0, 1, 0) comes
// out first as (0, 1, 5). The normal takes only the linear part and keeps its length, so (0, 0, 2)
// becomes (0, 0, -2).
TEST(PlanarBody, TransformMapsLoopsAndReferenceNormal) {
  PlanarFace f = square(1, Vec3{0, 0, 2});
  f.holes.push_back({{{0.2, 0.2, 0}, {0.2, 0.4, 0}, {0.4, 0.2, 0}}});
  const Transform mirror{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 5}};
  const PlanarFace m = f.transformed(mirror);
  EXPECT_EQ(m.outer.points.front(), (Vec3{0, 1, 5}));
  EXPECT_EQ(m.holes[0].points.front(), (Vec3{0.4, 0.2, 5}));
  EXPECT_EQ(*m.normal, (Vec3{0, 0, -2}));
  // A translation does not mirror, so the point order stays and the normal is untouched.
  const Transform shift = Transform::translation({1, 2, 3});
  const PlanarFace s = f.transformed(shift);
  EXPECT_EQ(s.outer.points[1], (Vec3{2, 2, 3}));
  EXPECT_EQ(*s.normal, (Vec3{0, 0, 2}));
  EXPECT_FALSE(square(1).transformed(shift).normal.has_value());
}

// The ring is closed, so the last point is also compared with the first: four points ending on the
// start keep three. A gap of 5e-7 merges, one of 1.1e-6 does not.
TEST(PlanarBody, DedupRing) {
  const struct {
    const char* name;
    std::vector<Vec3> in;
    std::size_t kept;
  } cases[] = {
      {"empty", {}, 0},
      {"repeat of the first point at the end", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 3},
      {"close neighbours merge into the first", {{0, 0, 0}, {1, 0, 0}, {1 + 5e-7, 0, 0}, {1, 1, 0}}, 3},
      {"exactly 1e-6 apart stay", {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0, 0.0000011}}, 4},
      {"all one point", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dedup_ring(c.in).size(), c.kept);
  }
}

// The collinear face has four distinct points but no area, and the other shrinks to two points.
// Only the square is left, with 4 vertices and 2 triangles.
TEST(PlanarBody, DegenerateFacesContributeNothing) {
  PlanarFace collinear;
  collinear.outer.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  PlanarFace two;
  two.outer.points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  Brep b;
  b.push(collinear);
  b.push(two);
  b.push(square(1));
  const Mesh m = tessellate(b, {});
  EXPECT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.indices.size(), 6u);

  // With nothing to work on, flipping, smoothing and welding must still leave a default Mesh.
  TessellateOptions all;
  all.flip = true;
  all.smooth_normals = true;
  all.weld = {WeldMode::positions, 1e-6};
  EXPECT_EQ(tessellate(Brep{}, all), Mesh{});
}

// The reference normal only picks the side. The tilted {0.1, 0, -3} still yields exactly (0, 0,
// -1), and a zero-length one counts as none.
TEST(PlanarBody, ReferenceNormalDecidesFacing) {
  const struct {
    const char* name;
    std::optional<Vec3> normal;
    double z;
  } cases[] = {
      {"none", std::nullopt, 1},
      {"agreeing", Vec3{0, 0, 3}, 1},
      {"opposite", Vec3{0.1, 0, -3}, -1},
      {"zero length", Vec3{0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = tessellate_face(square(2, c.normal), {});
    ASSERT_EQ(m.indices.size(), 6u);
    for (const Vec3& n : m.normals) EXPECT_EQ(n, (Vec3{0, 0, c.z}));
    // Multiplying by c.z makes one check serve both facings: the winding must turn together with
    // the normal.
    for (std::size_t t = 0; t < 2; ++t) EXPECT_GT(face_normal_of(m, t).z * c.z, 0);
  }
}

TEST(PlanarBody, TextureCoordinateModes) {
  const struct {
    std::uint8_t mode;
    double extent;  // the largest |coordinate| over the vertices
    bool unit;
  } cases[] = {{uv_plane, 2, false}, {uv_plane_too, 2, false}, {uv_unit_box, 1, true}, {uv_zero, 0, false}};
  for (const auto& c : cases) {
    // The cast prints the mode as a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(c.mode));
    TessellateOptions o;
    o.uv_mode = c.mode;
    const Mesh m = tessellate_face(square(2), o);
    ASSERT_EQ(m.uvs.size(), 4u);
    double extent = 0;
    for (const auto& uv : m.uvs) {
      extent = std::fmax(extent, std::fmax(std::fabs(uv[0]), std::fabs(uv[1])));
      // The corners of a square of side 2 lie at 0 or at the full extent on both axes. The
      // absolute value allows a plane axis that runs backwards.
      for (double x : uv) EXPECT_TRUE(x == 0 || std::fabs(x) == c.extent) << x;
      if (c.unit) {
        for (double x : uv) EXPECT_GE(x, 0);
      }
    }
    EXPECT_EQ(extent, c.extent);
    // In plane coordinates the first outer point is the origin.
    if (!c.unit) {
      EXPECT_EQ(m.uvs[0], (orvalinth::mesh::Uv{0, 0}));
    }
  }
}

TEST(PlanarBody, FaceWithHolesCoversItsArea) {
  PlanarFace f;
  f.outer.points = {{0, 0, 0}, {0, 0, 4}, {0, 4, 4}, {0, 4, 0}};
  f.holes.push_back({{{0, 1, 1}, {0, 2, 1}, {0, 2, 2}, {0, 1, 2}}});
  f.holes.push_back({{{0, 3, 3}, {0, 3, 3}, {0, 3, 3 + 1e-8}}});  // reduced to one point: ignored
  f.holes.push_back({{{0, 3, 3}, {0, 3.5, 3}, {0, 3.5, 3.5}}});
  const Mesh m = tessellate_face(f, {});
  EXPECT_EQ(m.positions.size(), 4u + 4u + 3u);
  // The holes take away a unit square and a right triangle with legs of 0.5, which leaves 14.875.
  EXPECT_NEAR(fill_fixtures::surface_area(m), 16 - 1 - 0.125, 1e-12);
  // Eleven corners and two real holes give 11 + 4 - 2 = 13 triangles, since bridging a hole
  // repeats two corners.
  EXPECT_EQ(m.indices.size() / 3, 11u + 2 * 2 - 2);
}

}  // namespace
