/*
 * Checks cutting a mesh with a plane, recognising convex bodies by their planes, and subtracting
 * convex cutters from a wall. Simple bodies are built by fixtures or by hand, cut, and compared
 * with volumes, areas and corner counts known in advance. Results are welded before their unpaired
 * edges are counted, since coincident corners that are not shared would look like open borders; a
 * count of zero means a closed surface. The convexity cases and the refusals of the subtraction
 * belong together: an open or flat mesh that yields no planes is also refused as a cutter.
 */
#include "orvalinth_brep/fill_clip.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "fill_fixtures.hpp"

namespace {

using fill_fixtures::box_body;
using fill_fixtures::box_mesh;
using fill_fixtures::surface_area;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using namespace orvalinth_brep::clip;

Mesh triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  Mesh m;
  m.positions = {a, b, c};
  m.indices = {0, 1, 2};
  return m;
}

Mesh welded(Mesh m) {
  m.weld_positions(1e-9);
  return m;
}

// A square tube: the box [0, 4]^2 x [0, 2] with the hole [1, 3]^2 x [0, 2], as eight boxes' worth
// of faces is overkill: build its faces directly.
Mesh square_tube() {
  using namespace orvalinth_brep::brep;
  Brep b;
  const auto quad = [&](Vec3 a, Vec3 bb, Vec3 c, Vec3 d) {
    PlanarFace f;
    f.outer.points = {a, bb, c, d};
    b.push(f);
  };
  const double lo = 0, hi = 4, ilo = 1, ihi = 3, h = 2;
  // Outer walls, facing out.
  quad({lo, lo, 0}, {hi, lo, 0}, {hi, lo, h}, {lo, lo, h});
  quad({hi, lo, 0}, {hi, hi, 0}, {hi, hi, h}, {hi, lo, h});
  quad({hi, hi, 0}, {lo, hi, 0}, {lo, hi, h}, {hi, hi, h});
  quad({lo, hi, 0}, {lo, lo, 0}, {lo, lo, h}, {lo, hi, h});
  // Inner walls, facing into the hole.
  quad({ilo, ilo, 0}, {ilo, ilo, h}, {ihi, ilo, h}, {ihi, ilo, 0});
  quad({ihi, ilo, 0}, {ihi, ilo, h}, {ihi, ihi, h}, {ihi, ihi, 0});
  quad({ihi, ihi, 0}, {ihi, ihi, h}, {ilo, ihi, h}, {ilo, ihi, 0});
  quad({ilo, ihi, 0}, {ilo, ihi, h}, {ilo, ilo, h}, {ilo, ilo, 0});
  // Top and bottom rings.
  for (double z : {0.0, h}) {
    PlanarFace f;
    // Both rings list their corners in the same order, so the normal is what tells the downward
    // bottom from the upward top.
    f.normal = Vec3{0, 0, z == 0 ? -1.0 : 1.0};
    f.outer.points = {{lo, lo, z}, {hi, lo, z}, {hi, hi, z}, {lo, hi, z}};
    f.holes.push_back({{{ilo, ilo, z}, {ilo, ihi, z}, {ihi, ihi, z}, {ihi, ilo, z}}});
    b.push(f);
  }
  return tessellate(b, {});
}

TEST(PlaneClip, BoxCutThroughTheMiddle) {
  const Mesh box = box_mesh({0, 0, 0}, {2, 3, 4});
  // Each plane passes through the centre (1, 1.5, 2) of a box of volume 24, so by symmetry 12
  // stays, whichever side is kept. Two of the normals are not of unit length, which must not
  // change the cut.
  const struct {
    Vec3 point, normal;
  } cuts[] = {{{1, 0, 0}, {1, 0, 0}}, {{0, 1.5, 0}, {0, -2, 0}}, {{0, 0, 2}, {0, 0, 1}}, {{1, 1.5, 2}, {1, 1, 1}}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(testing::Message() << c.normal.x << " " << c.normal.y << " " << c.normal.z);
    const Mesh capped = welded(clip_by_plane(box, c.point, c.normal, true));
    EXPECT_EQ(capped.unpaired_edge_count(), 0u);
    EXPECT_NEAR(capped.signed_volume(), 12.0, 1e-12);
    const Mesh open = welded(clip_by_plane(box, c.point, c.normal, false));
    EXPECT_GT(open.unpaired_edge_count(), 0u);
  }
}

TEST(PlaneClip, CapFacesAlongTheClipNormal) {
  const Mesh box = box_mesh({0, 0, 0}, {1, 1, 1});
  const Mesh open = clip_by_plane(box, {0, 0, 0.5}, {0, 0, 1}, false);
  const Mesh capped = clip_by_plane(box, {0, 0, 0.5}, {0, 0, 1}, true);
  ASSERT_GT(capped.indices.size(), open.indices.size());
  // The cap triangles are appended after those of the uncapped result, so the loop starts where
  // the open mesh ends. The part below z = 0.5 is kept, and its cap must face up, along the
  // normal.
  for (std::size_t t = open.indices.size() / 3; t < capped.indices.size() / 3; ++t) {
    const auto [a, b, c] = capped.triangle(t);
    EXPECT_GT((b - a).cross(c - a).z, 0);
    EXPECT_EQ(a.z, 0.5);
  }
}

TEST(PlaneClip, SectionWithTwoLoopsGivesACapWithAHole) {
  const Mesh tube = square_tube();
  ASSERT_NEAR(tube.signed_volume(), 24.0, 1e-12);
  // Half of the tube's 24 is 12. The section is a ring of 16 - 4 = 12 in area; a cap that filled
  // the hole would add 16 and fail.
  const Mesh capped = clip_by_plane(tube, {0, 0, 1}, {0, 0, 1}, true);
  EXPECT_NEAR(capped.signed_volume(), 12.0, 1e-12);
  EXPECT_EQ(welded(capped).unpaired_edge_count(), 0u);
  const Mesh open = clip_by_plane(tube, {0, 0, 1}, {0, 0, 1}, false);
  EXPECT_NEAR(surface_area(capped) - surface_area(open), 16.0 - 4.0, 1e-12);
}

TEST(PlaneClip, SingleTriangles) {
  const struct {
    const char* name;
    Mesh mesh;
    std::size_t corners;  // vertices of the output
  } cases[] = {
      {"in the plane: kept", triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 3},
      {"touching from the far side: dropped", triangle({0, 0, 0}, {1, 0, 1}, {0, 1, 1}), 0},
      {"behind: kept", triangle({0, 0, -1}, {1, 0, -1}, {0, 1, -2}), 3},
      {"one corner on the plane, others apart", triangle({0, 0, 0}, {1, 0, 1}, {0, 1, -1}), 3},
      {"one corner behind", triangle({0, 0, -1}, {1, 0, 1}, {0, 1, 1}), 3},
      {"two corners behind: a quadrilateral", triangle({0, 0, -1}, {1, 0, -1}, {0, 1, 1}), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh out = clip_by_plane(c.mesh, {0, 0, 0}, {0, 0, 1}, false);
    EXPECT_EQ(out.positions.size(), c.corners);
    // A convex polygon of n corners gives n - 2 triangles: the quadrilateral has 4 positions and 6
    // indices. The case split for fewer than 3 corners keeps the unsigned 0 - 2 from wrapping.
    EXPECT_EQ(out.indices.size(), c.corners < 3 ? 0 : 3 * (c.corners - 2));
    for (const Vec3& p : out.positions) EXPECT_LE(p.z, 0);
  }
}

TEST(PlaneClip, NormalsOfKeptCornersAndCrossings) {
  // No normals in: kept corners get zero normals, crossing points (0, 0, 1).
  const Mesh out = clip_by_plane(triangle({0, 0, -1}, {1, 0, 1}, {0, 1, 1}), {0, 0, 0}, {0, 0, 1}, false);
  ASSERT_EQ(out.normals.size(), 3u);
  EXPECT_EQ(out.normals[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(out.normals[1], (Vec3{0, 0, 1}));
  EXPECT_EQ(out.normals[2], (Vec3{0, 0, 1}));
  // With normals: a crossing interpolates and renormalises; uvs interpolate.
  Mesh m = triangle({0, 0, -1}, {2, 0, 1}, {0, 2, 1});
  m.normals = {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  m.uvs = {{0, 0}, {2, 0}, {0, 2}};
  const Mesh w = clip_by_plane(m, {0, 0, 0}, {0, 0, 1}, false);
  ASSERT_EQ(w.positions.size(), 3u);
  // The edge from z = -1 to z = 1 is crossed halfway. The mean of (1, 0, 0) and (0, 1, 0) is (0.5,
  // 0.5, 0), which at unit length is sqrt(0.5) in x and y; the uv is the mean of (0, 0) and (2,
  // 0).
  EXPECT_NEAR(w.normals[1].x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(w.normals[1].y, std::sqrt(0.5), 1e-15);
  EXPECT_EQ(w.uvs[1], (orvalinth::mesh::Uv{1, 0}));
}

TEST(PlaneClip, ZeroNormalAndBadIndices) {
  const Mesh box = box_mesh({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(clip_by_plane(box, {0, 0, 0}, {0, 0, 0}, true), box);
  Mesh bad = triangle({0, 0, -1}, {1, 0, -1}, {0, 1, -1});
  // The first triple names corner 7 of 3 and the last index has no full triple; both are skipped
  // and the good triangle stays, as it lies behind the plane.
  bad.indices = {0, 1, 7, 0, 1, 2, 1};
  const Mesh out = clip_by_plane(bad, {0, 0, 0}, {0, 0, 1}, true);
  EXPECT_EQ(out.indices.size(), 3u);
}

TEST(PlaneClip, SharedEdgeCrossingsAreIdenticalOnBothSides) {
  // Two unwelded triangles share the edge a-b, listed in opposite directions. Their crossing
  // points must carry the same bits, or the cap chains would break apart.
  std::mt19937 rng(5);
  const auto r = [&]() { return rng() / 4294967296.0 * 2 - 1; };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Corner a lies at z between -1.3 and -0.7 and b between 0.7 and 1.3, while the tilt and
    // offset of the plane move it by at most 0.3 there, so the edge is crossed in all rounds.
    const Vec3 a{r(), r(), -1 + 0.3 * r()}, b{r(), r(), 1 + 0.3 * r()};
    const Vec3 c{2 + r(), r(), r()}, d{-2 + r(), r(), r()};
    Mesh m;
    m.positions = {a, b, c, b, a, d};
    m.indices = {0, 1, 2, 3, 4, 5};
    const Vec3 normal{0.1 * r(), 0.1 * r(), 1};
    const Mesh out = clip_by_plane(m, {0, 0, 0.1 * r()}, normal, false);
    std::vector<Vec3> on_ab;
    for (const Vec3& p : out.positions) {
      // Corner a is kept by both triangles and would count as a point on the line; b is cut off.
      if (p == a) continue;
      // Points on the line a-b: the cross product with the edge is tiny.
      if ((p - a).cross(b - a).length() < 1e-9) on_ab.push_back(p);
    }
    ASSERT_EQ(on_ab.size(), 2u);
    // Compared by bits, as == would take -0.0 for 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(on_ab[0].x), std::bit_cast<std::uint64_t>(on_ab[1].x));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(on_ab[0].y), std::bit_cast<std::uint64_t>(on_ab[1].y));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(on_ab[0].z), std::bit_cast<std::uint64_t>(on_ab[1].z));
  }
}

TEST(ConvexPlanes, Bodies) {
  Mesh dented = box_mesh({0, 0, 0}, {1, 1, 1});
  for (Vec3& p : dented.positions)
    if (p == Vec3{1, 1, 1}) p = {0.4, 0.4, 0.4};
  Mesh open = box_mesh({0, 0, 0}, {1, 1, 1});
  open.indices.resize(open.indices.size() - 6);
  Mesh flat;  // one-sided: a square sheet
  flat.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  flat.indices = {0, 1, 2, 0, 2, 3};
  Mesh two_sided = flat;  // both sides of one square: closed but a single plane pair
  two_sided.indices.insert(two_sided.indices.end(), {0, 2, 1, 0, 3, 2});
  Mesh collapsed;  // every triangle degenerate
  // All points lie on one line and the triangles come in opposite pairs, so the sides pair up
  // although there is no area to give a plane.
  collapsed.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  collapsed.indices = {0, 1, 2, 2, 1, 0, 0, 3, 1, 1, 3, 0};
  Mesh bad_index = box_mesh({0, 0, 0}, {1, 1, 1});
  bad_index.indices[4] = 1000;

  // A cube has twelve triangles and six planes, so coplanar ones are counted once. The box far out
  // is 0.2 thick at coordinates of 1e4, where rounding is coarser, and must still give six.
  const struct {
    const char* name;
    Mesh mesh;
    std::optional<std::size_t> planes;
  } cases[] = {
      {"unwelded cube", box_mesh({0, 0, 0}, {1, 1, 1}), 6},
      {"welded cube", welded(box_mesh({0, 0, 0}, {1, 1, 1})), 6},
      {"far from the origin", box_mesh({1e4, 1e4, 1e4}, {1e4 + 3, 1e4 + 0.2, 1e4 + 2}), 6},
      {"dented corner", dented, std::nullopt},
      {"open box", open, std::nullopt},
      {"one-sided sheet", flat, std::nullopt},
      {"two-sided sheet", two_sided, std::nullopt},
      {"degenerate triangles", collapsed, std::nullopt},
      {"index out of range", bad_index, std::nullopt},
      {"empty", Mesh{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto planes = convex_planes(c.mesh);
    ASSERT_EQ(planes.has_value(), c.planes.has_value());
    if (planes) {
      EXPECT_EQ(planes->size(), *c.planes);
    }
  }
}

TEST(ConvexSubtraction, WallMinusWindow) {
  const Mesh wall = box_mesh({0, 0, 0}, {4, 0.2, 3});
  const Mesh window = box_mesh({1.5, -0.1, 1}, {2.5, 0.3, 2});
  // The window reaches 0.1 past both wall faces. Volume: 2.4 - 0.2 = 2.2. Area: 26.8 for the wall,
  // less 1 on either face, plus 4 * 0.2 = 0.8 of reveals, which makes 25.6.
  const auto out = subtract_convex_many(wall, {window});
  ASSERT_TRUE(out.has_value());
  // Openings are widened and the reveals kept clear of the wall faces by a millionth of their
  // sizes, so coplanar faces are cut cleanly; the measures move by that much.
  EXPECT_NEAR(out->signed_volume(), 2.2, 1e-5);
  EXPECT_NEAR(surface_area(*out), 25.6, 1e-4);
  // Nothing of the result lies inside the opening.
  for (std::size_t t = 0; t < out->indices.size() / 3; ++t) {
    const auto [a, b, c] = out->triangle(t);
    const Vec3 m = (a + b + c) / 3;
    EXPECT_FALSE(m.x > 1.5 + 1e-6 && m.x < 2.5 - 1e-6 && m.z > 1 + 1e-6 && m.z < 2 - 1e-6 && m.y > 1e-6 &&
                 m.y < 0.2 - 1e-6);
  }
}

TEST(ConvexSubtraction, TwoOpeningsAndOneOutside) {
  const Mesh wall = box_mesh({0, 0, 0}, {4, 0.2, 3});
  const std::vector<Mesh> cutters{box_mesh({0.5, -0.1, 1}, {1.5, 0.3, 2}), box_mesh({2.5, -0.1, 0.5}, {3, 0.3, 2.5}),
                                  box_mesh({10, 10, 10}, {11, 11, 11})};
  // The third box misses and must change nothing. The second opening is 0.5 by 2: it takes 0.2 of
  // volume and 1 from either face, and adds 2 * 2.5 * 0.2 = 1 of reveals.
  const auto out = subtract_convex_many(wall, cutters);
  ASSERT_TRUE(out.has_value());
  EXPECT_NEAR(out->signed_volume(), 2.4 - 0.2 - 0.2, 1e-5);
  EXPECT_NEAR(surface_area(*out), 26.8 - 2 * 1 - 2 * 1 + 0.8 + 2 * (0.5 + 2) * 0.2, 2e-4);
}

TEST(ConvexSubtraction, RefusalsAndCopies) {
  const Mesh wall = box_mesh({0, 0, 0}, {4, 0.2, 3});
  Mesh dented = box_mesh({0, 0, 0}, {1, 1, 1});
  for (Vec3& p : dented.positions)
    if (p == Vec3{1, 1, 1}) p = {0.4, 0.4, 0.4};
  // A cutter of degenerate triangles spanning the wall must not delete the wall.
  Mesh degenerate;
  degenerate.positions = {{-1, 0.1, -1}, {5, 0.1, 4}, {2, 0.1, 1.5}};
  degenerate.indices = {0, 1, 2, 2, 1, 0};
  Mesh open = box_mesh({1.5, -0.1, 1}, {2.5, 0.3, 2});
  open.indices.resize(open.indices.size() - 6);

  // Without cutters the mesh comes back equal, dent and all; the dent leads to a refusal once
  // there is something to subtract.
  EXPECT_EQ(subtract_convex_many(dented, {}), dented);
  EXPECT_FALSE(subtract_convex_many(dented, {box_mesh({0, 0, 0}, {0.1, 0.1, 0.1})}).has_value());
  EXPECT_FALSE(subtract_convex_many(wall, {degenerate}).has_value());
  EXPECT_FALSE(subtract_convex_many(wall, {open}).has_value());
  // One bad cutter refuses the whole call, even after a good one.
  EXPECT_FALSE(subtract_convex_many(wall, {box_mesh({1, 0, 1}, {2, 0.1, 2}), degenerate}).has_value());

  // A cutter that misses leaves every triangle as it was and adds no wall.
  const auto missed = subtract_convex_many(wall, {box_mesh({10, 10, 10}, {11, 11, 11})});
  ASSERT_TRUE(missed.has_value());
  ASSERT_EQ(missed->indices.size(), wall.indices.size());
  // Compared triangle by triangle and not as whole meshes, so the result is free to store its
  // corners differently from the wall.
  for (std::size_t t = 0; t < wall.indices.size() / 3; ++t) EXPECT_EQ(missed->triangle(t), wall.triangle(t));
}

}  // namespace
