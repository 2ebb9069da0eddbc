// Exact geometry through the C interface: shared B-rep references and their manifold counts, and
// the products of GPU surfaces (placed boxes, surface lines, picks, proxy meshes), which stay in
// the file's frame and are mapped by the convention.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "brep_fixtures.hpp"
#include "documents.hpp"
#include "orvalinth.h"
#include "orvalinth/gpu_surface.hpp"
#include "scene.hpp"
#include "scene_handle.hpp"

namespace {

using orvalinth::gpu_surface::GpuSurface;
using orvalinth_brep::TrimmedBrep;

// A face on the plane z = 0 whose outer loop is the rectangle (0, 0) - (2, 1).
GpuSurface plane_face() {
  GpuSurface face;
  face.surface = orvalinth::nurbs::geometry::Surface{orvalinth::nurbs::geometry::Plane{}};
  face.outer = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  // Encloses the outer loop as u_min, v_min, u_max, v_max. On the default plane u and v run along
  // x and y, so the tests expect a box of 2 by 1 at z = 0.
  face.uv_box = {0, 0, 2, 1};
  return face;
}

// Node 0: a closed box body with its mesh; node 1: a plane face as GPU surface; node 2: no
// geometry, instances node 0; node 3: an open box body missing its top.
orvalinth::CadDocument exact_document(orvalinth::Counted<const TrimmedBrep> box,
                                      orvalinth::Counted<const TrimmedBrep> open) {
  auto document = capi_test::document_of({true, true, false, true});
  document.nodes[2].instance_of = 0;
  // Takes the geometry out of the document to rebuild it with bodies and surfaces. The downcast
  // holds because document_of makes a MeshGeometry; from here until the delete below this raw
  // pointer is the only owner.
  auto* geometry = static_cast<orvalinth::MeshGeometry*>(document.geometry.release());
  std::vector<orvalinth::MeshGeometry::BodyProvider> bodies(4);
  // The provider captures its own counted reference, which keeps the body alive for as long as the
  // scene's geometry exists.
  bodies[0] = [box] { return orvalinth::BodyHandle(box); };
  bodies[3] = [open] { return orvalinth::BodyHandle(open); };
  std::vector<std::optional<std::vector<GpuSurface>>> surfaces(4);
  surfaces[1] = std::vector<GpuSurface>{plane_face()};
  document.geometry = std::make_unique<orvalinth::MeshGeometry>(
      std::move(*geometry).with_breps(std::move(bodies)).with_surfaces(std::move(surfaces)));
  // The contents have been moved into the new geometry, but the old object itself still has to be
  // freed.
  delete geometry;
  return document;
}

TrimmedBrep open_box() {
  auto faces = brep_fixtures::cube_faces();
  faces.pop_back();
  return brep_fixtures::polyhedron(brep_fixtures::cube_vertices(1.0), faces);
}

// The scene of exact_document over a closed and an open box.
capi_test::SceneHandle exact_scene() {
  auto box = orvalinth::Counted<const TrimmedBrep>::make(brep_fixtures::box());
  auto open = orvalinth::Counted<const TrimmedBrep>::make(open_box());
  return capi_test::scene_from(exact_document(box, open));
}

TEST(BrepHandOff, ReferencesOutliveTheSceneAndCountTheTopology) {
  auto box = orvalinth::Counted<const TrimmedBrep>::make(brep_fixtures::box());
  auto open = orvalinth::Counted<const TrimmedBrep>::make(open_box());
  OrvalinthScene* scene =
      orvalinth_capi::scene_of(exact_document(box, open), *orvalinth::Convention::preset(0), std::nullopt);
  const void* body = orvalinth_node_brep(scene, 2);  // through the instance
  ASSERT_NE(body, nullptr) << orvalinth_last_error();
  EXPECT_EQ(orvalinth_last_error(), nullptr);
  EXPECT_EQ(body, static_cast<const void*>(box.get()));
  EXPECT_EQ(box.strong_count(), 3u);  // ours, the geometry's provider, the host's
  const void* sheet = orvalinth_node_brep(scene, 3);
  ASSERT_NE(sheet, nullptr);
  orvalinth_close(scene);
  // Closing the scene drops the provider's reference; ours and the host's remain, so the body can
  // still be read below.
  EXPECT_EQ(box.strong_count(), 2u);

  // A closed box has 6 faces, 12 edges and 8 vertices. Without its top it keeps the 12 edges, but
  // 4 of them border one face; it still counts as manifold, only no longer as a closed solid.
  const struct {
    const char* name;
    const void* body;
    OrvalinthManifold expected;
  } cases[] = {
      {"closed box", body, {6, 12, 8, 0, 0, 0, 1, {}, 1, {}}},
      {"box without top", sheet, {5, 12, 8, 4, 0, 0, 1, {}, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvalinthManifold m;
    // Filled with a pattern so that a field the export forgets to write does not pass as zero.
    std::memset(&m, 0xEE, sizeof m);
    ASSERT_TRUE(orvalinth_brep_manifold(c.body, &m)) << orvalinth_last_error();
    EXPECT_EQ(m.faces, c.expected.faces);
    EXPECT_EQ(m.edges, c.expected.edges);
    EXPECT_EQ(m.vertices, c.expected.vertices);
    EXPECT_EQ(m.one_face_edges, c.expected.one_face_edges);
    EXPECT_EQ(m.many_face_edges, c.expected.many_face_edges);
    EXPECT_EQ(m.manifold, c.expected.manifold);
    EXPECT_EQ(m.closed_solid, c.expected.closed_solid);
  }
  EXPECT_FALSE(orvalinth_brep_manifold(body, nullptr));
  EXPECT_STREQ(orvalinth_last_error(), "manifold: null output");
  // Each reference handed out by orvalinth_node_brep needs its own release, also after the scene
  // is closed. Both counts then fall to 1, the test's own.
  orvalinth_brep_release(body);
  orvalinth_brep_release(sheet);
  EXPECT_EQ(box.strong_count(), 1u);
  EXPECT_EQ(open.strong_count(), 1u);
}

TEST(GpuSurfaces, PlacedBoxesFollowPlacementTimesConvention) {
  auto box = orvalinth::Counted<const TrimmedBrep>::make(brep_fixtures::box());
  auto open = orvalinth::Counted<const TrimmedBrep>::make(open_box());
  // Stored column by column: the shift of 10 along x sits at index 12, and indices 3, 7, 11 and 15
  // hold values that would distort the box if read.
  double translated[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 10, 0, 0, 4};  // bottom row ignored
  const struct {
    const char* name;
    std::uint32_t preset;
    const double* placement;
    OrvalinthBox64 expected;
  } cases[] = {
      {"native, identity", 0, nullptr, {0, 0, 0, 2, 1, 0}},
      {"native, translated", 0, translated, {10, 0, 0, 12, 1, 0}},
      // y and z swapped, millimetres to metres.
      {"y up in metres", 2, nullptr, {0, 0, 0, 0.002, 0, 0.001}},
      {"y up in metres, translated", 2, translated, {10, 0, 0, 10.002, 0, 0.001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = exact_document(box, open);
    document.metres_per_unit = 0.001;
    OrvalinthScene* scene = orvalinth_capi::scene_of(std::move(document), *orvalinth::Convention::preset(c.preset),
                                                     std::nullopt);
    // The placement acts after the convention: under preset 2 the far x edge of 2 becomes 0.002,
    // then 10.002. The other order would give (2 + 10) * 0.001 = 0.012.
    const auto placed = orvalinth_node_bounds_placed64(scene, 1, c.placement);
    EXPECT_NEAR(placed.min_x, c.expected.min_x, 1e-12);
    EXPECT_NEAR(placed.max_x, c.expected.max_x, 1e-12);
    EXPECT_NEAR(placed.max_y, c.expected.max_y, 1e-12);
    EXPECT_NEAR(placed.max_z, c.expected.max_z, 1e-12);
    // The surface lines are mapped into the same frame as the box.
    const auto lines = orvalinth_node_surface_edges(scene, 1);
    ASSERT_GT(lines.point_count, 0u);
    double max_x = -1, max_z = -1;
    for (std::uint32_t i = 0; i < lines.point_count; ++i) {
      max_x = std::max(max_x, double(lines.points[3 * i]));
      max_z = std::max(max_z, double(lines.points[3 * i + 2]));
    }
    if (c.placement == nullptr) {
      EXPECT_NEAR(max_x, c.expected.max_x, 1e-6);
      EXPECT_NEAR(max_z, c.expected.max_z, 1e-6);
    }
    // Mesh nodes have no placed box.
    EXPECT_EQ(orvalinth_node_bounds_placed64(scene, 0, nullptr).max_x, 0.0);
    orvalinth_close(scene);
  }
}

TEST(GpuSurfaces, PicksAndProxyMeshes) {
  auto box = orvalinth::Counted<const TrimmedBrep>::make(brep_fixtures::box());
  auto open = orvalinth::Counted<const TrimmedBrep>::make(open_box());
  OrvalinthScene* scene =
      orvalinth_capi::scene_of(exact_document(box, open), *orvalinth::Convention::preset(0), std::nullopt);
  // The first segment meets z = 0 half way, at (1, 0.5), inside the 2 by 1 rectangle. The one
  // towards `away` crosses the plane at (3, 2.75), outside it.
  const double from[3] = {1, 0.5, 5}, to[3] = {1, 0.5, -5}, away[3] = {5, 5, -5};
  double hit[3] = {7, 7, 7};
  ASSERT_TRUE(orvalinth_node_surface_pick(scene, 1, from, to, hit));
  EXPECT_NEAR(hit[2], 0, 1e-9);
  double missed[3] = {7, 7, 7};
  EXPECT_FALSE(orvalinth_node_surface_pick(scene, 1, from, away, missed));
  EXPECT_EQ(missed[0], 7);
  EXPECT_FALSE(orvalinth_node_surface_pick(scene, 0, from, to, hit));  // a mesh node
  const auto coarse = orvalinth_node_surface_proxy_mesh(scene, 1, 4);
  ASSERT_NE(coarse.positions, nullptr);
  EXPECT_GT(coarse.index_count, 0u);
  EXPECT_EQ(orvalinth_node_surface_proxy_mesh(scene, 1, 16).positions, coarse.positions);  // the first is kept
  EXPECT_EQ(orvalinth_node_surface_proxy_mesh(scene, 0, 4).positions, nullptr);
  orvalinth_close(scene);
}

TEST(GpuSurfaces, APickIsASegmentThatStopsAtItsTarget) {
  auto handle = exact_scene();
  OrvalinthScene* scene = handle.get();
  // A hit needs the crossing to lie between the two ends: stopping at z = 1 misses although the
  // line would go on to the face, and ending at -1e-6 is enough. A segment without length misses
  // even when it lies on the face.
  const struct {
    const char* name;
    std::array<double, 3> from, to;
    bool hits;
  } cases[] = {
      {"through the face", {1, 0.5, 5}, {1, 0.5, -5}, true},
      {"ending just past the face", {1, 0.5, 5}, {1, 0.5, -1e-6}, true},
      {"stopping short", {1, 0.5, 5}, {1, 0.5, 1}, false},
      {"heading away", {1, 0.5, 5}, {1, 0.5, 9}, false},
      {"zero length", {1, 0.5, 0}, {1, 0.5, 0}, false},
      {"not a number", {1, 0.5, NAN}, {1, 0.5, -5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double hit[3] = {7, 7, 7};
    EXPECT_EQ(orvalinth_node_surface_pick(scene, 1, c.from.data(), c.to.data(), hit), c.hits);
    if (c.hits) {
      EXPECT_NEAR(hit[0], 1, 1e-9);
      EXPECT_NEAR(hit[2], 0, 1e-9);
    } else {
      EXPECT_EQ(hit[0], 7);
    }
  }
}

TEST(GpuSurfaces, AProxyMeshOfNoDivisionsOrPastTheVertexBudgetAnswersNothingAndIsNotKept) {
  auto handle = exact_scene();
  OrvalinthScene* scene = handle.get();
  // One face: (divisions + 1)^2 vertices against a budget of 2^24.
  for (const std::uint32_t divisions : {0xFFFFFFFFu, 0x80000000u, 65535u, 4096u, 0u}) {
    // 4096 is just too many: 4097 * 4097 is 16785409, above 16777216. Larger counts could slip
    // through 32-bit arithmetic, as 0xFFFFFFFF + 1 and 65536 * 65536 both wrap to 0. With no
    // divisions there is no cell to draw.
    SCOPED_TRACE(divisions);
    const auto refused = orvalinth_node_surface_proxy_mesh(scene, 1, divisions);
    EXPECT_EQ(refused.positions, nullptr);
    EXPECT_EQ(refused.vertex_count, 0u);
    EXPECT_EQ(refused.index_count, 0u);
  }
  // Served after five refusals, so none of them was kept as the node's proxy mesh.
  const auto served = orvalinth_node_surface_proxy_mesh(scene, 1, 8);
  ASSERT_NE(served.positions, nullptr);
  // 8 by 8 cells, each of two triangles with three indices, give 384.
  EXPECT_EQ(served.index_count, 8u * 8u * 6u);
  EXPECT_EQ(orvalinth_node_surface_proxy_mesh(scene, 1, 4).positions, served.positions);  // kept from here on
  // Even a count refused before now answers with the kept mesh, so the divisions matter only for
  // the first one served.
  EXPECT_EQ(orvalinth_node_surface_proxy_mesh(scene, 1, 4096).positions, served.positions);
}

TEST(GpuSurfaces, PackedOnceAndSharedWithInstances) {
  auto document = capi_test::document_of({false, false, true});
  document.nodes[1].instance_of = 0;
  auto* geometry = static_cast<orvalinth::MeshGeometry*>(document.geometry.release());
  GpuSurface cylinder;
  cylinder.surface = orvalinth::nurbs::geometry::Surface{orvalinth::nurbs::geometry::Cylinder{{}, 2.5}};
  cylinder.outer = {{0, 0}, {3, 0}, {3, 4}, {0, 4}};
  cylinder.holes = {{{1, 1}, {1, 2}, {2, 2}}};
  cylinder.uv_box = {0, 0, 3, 4};
  cylinder.reversed = true;
  std::vector<std::optional<std::vector<GpuSurface>>> surfaces(3);
  surfaces[0] = std::vector<GpuSurface>{plane_face(), cylinder};
  // document_of marked this node as having no geometry; with surfaces but no mesh it has to be
  // marked by hand.
  document.nodes[0].has_geometry = true;
  document.geometry =
      std::make_unique<orvalinth::MeshGeometry>(std::move(*geometry).with_surfaces(std::move(surfaces)));
  delete geometry;
  OrvalinthScene* scene =
      orvalinth_capi::scene_of(std::move(document), *orvalinth::Convention::preset(0), std::nullopt);

  const OrvalinthSurfaces packed = orvalinth_node_surfaces(scene, 0);
  ASSERT_EQ(packed.face_count, 2u);
  ASSERT_NE(packed.faces, nullptr);
  // One loop for the plane, and an outer loop and a hole for the cylinder; their points are 4 + 4
  // + 3 = 11.
  EXPECT_EQ(packed.loop_count, 3u);
  EXPECT_EQ(packed.loop_point_count, 11u);
  EXPECT_EQ(packed.profile_sample_count, 0u);
  EXPECT_EQ(packed.nurbs_count, 0u);
  EXPECT_EQ(packed.edge_bits, nullptr);  // no edge is shared
  EXPECT_EQ(packed.edge_bit_count, 0u);
  // The second face's header: a reversed cylinder of radius 2.5 with two loops from loop 1.
  const std::uint32_t* face = packed.faces + 36;
  EXPECT_EQ(face[0], 1u);
  EXPECT_EQ(face[1], 1u);
  // Float values sit in the array of 32-bit words as raw bits; memcpy reads them without breaking
  // the aliasing rules.
  float words[8];
  std::memcpy(words, face + 20, sizeof words);
  EXPECT_EQ(words[2], 3.0f);  // u_max
  EXPECT_EQ(words[3], 4.0f);  // v_max
  EXPECT_EQ(words[4], 2.5f);  // radius
  EXPECT_EQ(face[28], 1u);
  EXPECT_EQ(face[29], 2u);
  // A loop takes two words, its first point and its point count, so word 2 is the start of loop 1
  // and word 5 the count of loop 2.
  EXPECT_EQ(packed.loops[2], 4u);  // the cylinder's outer loop starts after the plane's 4 points
  EXPECT_EQ(packed.loops[5], 3u);  // its hole has 3 points
  // Two floats per point: the hole begins at point 8, so point 9 is its second, (1, 2), and this
  // is its v.
  EXPECT_EQ(packed.loop_points[2 * 9 + 1], 2.0f);

  const OrvalinthSurfaces again = orvalinth_node_surfaces(scene, 0);
  EXPECT_EQ(again.faces, packed.faces);
  EXPECT_EQ(orvalinth_node_surfaces(scene, 1).faces, packed.faces);  // through the instance
  const OrvalinthSurfaces none[] = {orvalinth_node_surfaces(scene, 2), orvalinth_node_surfaces(scene, 3),
                                    orvalinth_node_surfaces(nullptr, 0)};
  for (const auto& empty : none) {
    const OrvalinthSurfaces zero{};
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
  }
  orvalinth_close(scene);
}

}  // namespace
