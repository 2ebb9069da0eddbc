// Exact geometry through the C interface: shared B-rep references and their manifold counts, and
// the products of GPU surfaces (placed boxes, surface lines, picks, proxy meshes), which stay in
// the file's frame and are mapped by the convention.
#include <gtest/gtest.h>

#include <cstring>

#include "brep_fixtures.hpp"
#include "documents.hpp"
#include "orvalinth.h"
#include "orvalinth/gpu_surface.hpp"
#include "scene.hpp"

namespace {

using orvalinth::gpu_surface::GpuSurface;
using orvalinth_brep::TrimmedBrep;

// A face on the plane z = 0 whose outer loop is the rectangle (0, 0) - (2, 1).
GpuSurface plane_face() {
  GpuSurface face;
  face.surface = orvalinth::nurbs::geometry::Surface{orvalinth::nurbs::geometry::Plane{}};
  face.outer = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  face.uv_box = {0, 0, 2, 1};
  return face;
}

// Node 0: a closed box body with its mesh; node 1: a plane face as GPU surface; node 2: no
// geometry, instances node 0; node 3: an open box body missing its top.
orvalinth::CadDocument exact_document(orvalinth::Counted<const TrimmedBrep> box,
                                      orvalinth::Counted<const TrimmedBrep> open) {
  auto document = capi_test::document_of({true, true, false, true});
  document.nodes[2].instance_of = 0;
  auto* geometry = static_cast<orvalinth::MeshGeometry*>(document.geometry.release());
  std::vector<orvalinth::MeshGeometry::BodyProvider> bodies(4);
  bodies[0] = [box] { return orvalinth::BodyHandle(box); };
  bodies[3] = [open] { return orvalinth::BodyHandle(open); };
  std::vector<std::optional<std::vector<GpuSurface>>> surfaces(4);
  surfaces[1] = std::vector<GpuSurface>{plane_face()};
  document.geometry = std::make_unique<orvalinth::MeshGeometry>(
      std::move(*geometry).with_breps(std::move(bodies)).with_surfaces(std::move(surfaces)));
  delete geometry;
  return document;
}

TrimmedBrep open_box() {
  auto faces = brep_fixtures::cube_faces();
  faces.pop_back();
  return brep_fixtures::polyhedron(brep_fixtures::cube_vertices(1.0), faces);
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
  EXPECT_EQ(box.strong_count(), 2u);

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
  orvalinth_brep_release(body);
  orvalinth_brep_release(sheet);
  EXPECT_EQ(box.strong_count(), 1u);
  EXPECT_EQ(open.strong_count(), 1u);
}

TEST(GpuSurfaces, PlacedBoxesFollowPlacementTimesConvention) {
  auto box = orvalinth::Counted<const TrimmedBrep>::make(brep_fixtures::box());
  auto open = orvalinth::Counted<const TrimmedBrep>::make(open_box());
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

}  // namespace
