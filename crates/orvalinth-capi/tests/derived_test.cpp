// Simplified levels of node meshes and meshlets of a host's mesh, through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "documents.hpp"
#include "scene_handle.hpp"
#include "orvalinth.h"
#include "orvalinth_peers/scenes.hpp"
#include "scene.hpp"

namespace {

using capi_test::scene_from;

// Compares the view field by field, pointers and counts alike. The level export answers with such
// a view for a level, node or scene that does not exist, so a single leftover pointer or count
// fails the test.
bool all_zero(const OrvalinthMeshView& v) {
  return v.positions == nullptr && v.normals == nullptr && v.uvs == nullptr && v.colors == nullptr &&
         v.indices == nullptr && v.vertex_count == 0 && v.index_count == 0;
}

TEST(Lod, LevelsShareTheVerticesAndStayAtTheirTargets) {
  auto scene = scene_from(orvalinth_peers::single_part_document(orvalinth_peers::sphere({0, 0, 0}, 2.0, 40, 64, 5)));
  const std::uint32_t node = 0;
  // The error of a level asked for before any mesh view builds the levels itself.
  const float first_error = orvalinth_node_lod_error(scene.get(), node, 1);
  const OrvalinthMeshView full = orvalinth_node_mesh(scene.get(), node);
  ASSERT_NE(full.positions, nullptr);
  const std::uint64_t faces = full.index_count / 3;
  ASSERT_EQ(orvalinth_lod_levels(), 3u);
  // Integer division by four per level gives the bound, so a mesh of 5000 triangles would allow
  // 1250, 312 and 78. Starting from the full count means level 1 is already held to a quarter of
  // it.
  std::uint64_t target = faces;
  float previous_error = 0;
  for (std::uint32_t level = 1; level <= orvalinth_lod_levels(); ++level) {
    SCOPED_TRACE(level);
    target /= 4;
    const OrvalinthMeshView v = orvalinth_node_mesh_lod(scene.get(), node, level);
    // Pointers are compared, not values: a level brings its own indices but reads the full mesh's
    // vertex arrays. The vertex count therefore stays at the full number even when a level's
    // triangles use fewer of them.
    EXPECT_EQ(v.positions, full.positions);
    EXPECT_EQ(v.normals, full.normals);
    EXPECT_EQ(v.vertex_count, full.vertex_count);
    ASSERT_NE(v.indices, nullptr);
    EXPECT_GT(v.index_count, 0u);
    EXPECT_LE(v.index_count / 3, target);
    EXPECT_EQ(v.index_count % 3, 0u);
    EXPECT_TRUE(std::all_of(v.indices, v.indices + v.index_count, [&](std::uint32_t i) { return i < v.vertex_count; }));
    const float error = orvalinth_node_lod_error(scene.get(), node, level);
    // Equal errors may follow each other, but a coarser level may not claim a smaller one.
    // Starting at 0 also rules out a negative error at level 1.
    EXPECT_GE(error, previous_error);
    previous_error = error;
  }
  EXPECT_EQ(first_error, orvalinth_node_lod_error(scene.get(), node, 1));
  // After the loop this holds the last level's error. Without this line, errors of 0 throughout
  // would satisfy the checks above.
  EXPECT_GT(previous_error, 0.0f);
}

TEST(Lod, MissingLevelsNodesAndScenesAreAllZero) {
  // Two nodes, the first with a tetrahedron and the second without a mesh, so node 9 is out of
  // range; level 4 is one past the three levels.
  auto scene = scene_from(capi_test::document_of({true, false}));
  const struct {
    const char* name;
    OrvalinthScene* scene;
    std::uint32_t node, level;
  } cases[] = {{"beyond the last level", scene.get(), 0, 4},
               {"node without mesh", scene.get(), 1, 1},
               {"node without mesh, level 0", scene.get(), 1, 0},
               {"node out of range", scene.get(), 9, 1},
               {"no scene", nullptr, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(all_zero(orvalinth_node_mesh_lod(c.scene, c.node, c.level)));
    EXPECT_EQ(orvalinth_node_lod_error(c.scene, c.node, c.level), 0.0f);
  }
  const OrvalinthMeshView full = orvalinth_node_mesh(scene.get(), 0);
  const OrvalinthMeshView zero = orvalinth_node_mesh_lod(scene.get(), 0, 0);
  EXPECT_EQ(zero.positions, full.positions);
  EXPECT_EQ(zero.indices, full.indices);
  EXPECT_EQ(zero.index_count, full.index_count);
}

TEST(Lod, InstancesShareTheirPrototypesLevels) {
  auto scene = scene_from(orvalinth_peers::assembly_document());
  // Nodes 2 and 3 instance node 4, the sphere.
  for (std::uint32_t level = 1; level <= 3; ++level) {
    SCOPED_TRACE(level);
    const auto prototype = orvalinth_node_mesh_lod(scene.get(), 4, level);
    // Two null pointers would compare equal below, so the prototype's level has to exist first.
    ASSERT_NE(prototype.indices, nullptr);
    EXPECT_EQ(orvalinth_node_mesh_lod(scene.get(), 2, level).indices, prototype.indices);
    EXPECT_EQ(orvalinth_node_mesh_lod(scene.get(), 3, level).indices, prototype.indices);
  }
}

struct Floats {
  std::vector<float> positions, normals;
  std::vector<std::uint32_t> indices;
};

// Flattens each point to three consecutive floats, the layout the meshlet export takes. A mesh
// without normals, such as the tetrahedron, leaves that vector empty, and its test passes null for
// them.
Floats floats_of(const orvalinth::Mesh& mesh) {
  Floats out;
  for (const auto& p : mesh.positions) out.positions.insert(out.positions.end(), {float(p.x), float(p.y), float(p.z)});
  for (const auto& n : mesh.normals) out.normals.insert(out.normals.end(), {float(n.x), float(n.y), float(n.z)});
  out.indices = mesh.indices;
  return out;
}

// Ties the handle to the export that frees it, so a test that leaves early through a fatal
// assertion still gives it back.
struct MeshletsDeleter {
  void operator()(OrvalinthMeshlets* m) const { orvalinth_meshlets_free(m); }
};
using MeshletsPtr = std::unique_ptr<OrvalinthMeshlets, MeshletsDeleter>;

TEST(Meshlets, FlatSplitsAndGraphsStayWithinTheirLimits) {
  const Floats f = floats_of(orvalinth_peers::sphere({1, 2, 3}, 1.5, 30, 48, 3));
  const std::size_t vertex_count = f.positions.size() / 3;
  const std::uint64_t triangles = f.indices.size() / 3;
  // One triangle and three vertices is the smallest size the export accepts, and it forces a
  // meshlet per triangle. The last column asks for a flat split (0) or a graph of levels (1).
  const struct {
    std::uint32_t max_triangles, max_vertices;
    int dag;
  } cases[] = {{124, 64, 0}, {1, 3, 0}, {64, 32, 0}, {124, 64, 1}, {32, 24, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_triangles << " triangles, " << c.max_vertices << " vertices, dag "
                                    << c.dag);
    MeshletsPtr built(orvalinth_meshlets_build(f.positions.data(), f.normals.data(), vertex_count, f.indices.data(),
                                               f.indices.size(), c.max_triangles, c.max_vertices, c.dag));
    ASSERT_NE(built, nullptr) << orvalinth_last_error();
    const std::uint32_t count = orvalinth_meshlets_count(built.get());
    ASSERT_GT(count, 0u);
    std::uint64_t level0_triangles = 0;
    for (std::uint32_t m = 0; m < count; ++m) {
      const std::uint32_t vertices = orvalinth_meshlet_vertex_count(built.get(), m);
      const std::uint32_t tris = orvalinth_meshlet_triangle_count(built.get(), m);
      EXPECT_LE(vertices, c.max_vertices);
      EXPECT_LE(tris, c.max_triangles);
      EXPECT_GT(tris, 0u);
      // Filled with the largest value, so an entry the export leaves unwritten fails the range
      // check below.
      std::vector<std::uint32_t> local(3 * tris, ~0u);
      orvalinth_meshlet_indices(built.get(), m, local.data());
      EXPECT_TRUE(std::all_of(local.begin(), local.end(), [&](std::uint32_t i) { return i < vertices; }));
      // An unwritten normal would have the length 9 * sqrt(3), about 15.6, far from the expected
      // 1.
      std::vector<float> normals(3 * vertices, 9.0f);
      orvalinth_meshlet_normals(built.get(), m, normals.data());
      if (vertices > 0) {
        EXPECT_NEAR(std::hypot(normals[0], normals[1], normals[2]), 1.0, 1e-4);
      }
      const std::uint32_t children = orvalinth_meshlet_child_count(built.get(), m);
      std::vector<std::uint32_t> child(children);
      orvalinth_meshlet_children(built.get(), m, child.data());
      // Links run from a coarser meshlet to finer ones. With each child on a strictly lower level
      // the graph cannot have a cycle, and with no child's error above its parent's, errors never
      // fall on the way up.
      for (std::uint32_t k : child) {
        ASSERT_LT(k, count);
        EXPECT_LT(orvalinth_meshlet_level(built.get(), k), orvalinth_meshlet_level(built.get(), m));
        EXPECT_LE(orvalinth_meshlet_error(built.get(), k), orvalinth_meshlet_error(built.get(), m));
      }
      // Only level 0 is summed, since coarser levels stand for the same surface again. The sum
      // must match the source mesh, so a lost or repeated triangle changes it.
      if (orvalinth_meshlet_level(built.get(), m) == 0) level0_triangles += tris;
      if (c.dag == 0) {
        EXPECT_EQ(orvalinth_meshlet_level(built.get(), m), 0u);
        EXPECT_EQ(orvalinth_meshlet_group(built.get(), m), m);
        EXPECT_EQ(orvalinth_meshlet_error(built.get(), m), 0.0f);
        EXPECT_EQ(children, 0u);
      }
    }
    EXPECT_EQ(level0_triangles, triangles);
    if (c.dag != 0) {
      EXPECT_GT(orvalinth_meshlet_level(built.get(), count - 1), 0u);
    }
  }
}

TEST(Meshlets, RefusalsAndBadNumbers) {
  const Floats f = floats_of(capi_test::tetrahedron());
  // Every row breaks one rule and keeps the rest valid, so the message shows which check refused
  // it.
  const struct {
    const char* name;
    const float* positions;
    std::size_t index_count;
    std::uint32_t max_triangles, max_vertices;
    const char* message;
  } cases[] = {
      {"no positions", nullptr, 12, 8, 8, "meshlets need positions and indices"},
      {"two vertices", f.positions.data(), 12, 8, 2, "a meshlet holds at least one triangle and three vertices"},
      {"no triangles allowed", f.positions.data(), 12, 0, 8, "a meshlet holds at least one triangle and three vertices"},
      {"no triangle given", f.positions.data(), 2, 8, 8, "that mesh has no triangles to split"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvalinth_meshlets_build(c.positions, nullptr, 4, f.indices.data(), c.index_count, c.max_triangles,
                                       c.max_vertices, 0),
              nullptr);
    EXPECT_STREQ(orvalinth_last_error(), c.message);
  }
  // Indices beyond the vertices are dropped, never read.
  const std::vector<std::uint32_t> wild = {0, 1, 2, 0, 1, 400000};
  MeshletsPtr built(orvalinth_meshlets_build(f.positions.data(), nullptr, 4, wild.data(), wild.size(), 8, 8, 0));
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(orvalinth_meshlets_count(built.get()), 1u);
  // Six indices make two triangles; the second names vertex 400000 of four and goes as a whole,
  // which leaves one.
  EXPECT_EQ(orvalinth_meshlet_triangle_count(built.get(), 0), 1u);
  // Without normals, and for a number past the end, nothing is written.
  float out[12] = {7, 7, 7};
  orvalinth_meshlet_normals(built.get(), 0, out);
  EXPECT_EQ(out[0], 7.0f);
  orvalinth_meshlet_positions(built.get(), 1, out);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(orvalinth_meshlet_vertex_count(built.get(), 1), 0u);
  EXPECT_EQ(orvalinth_meshlets_count(nullptr), 0u);
  orvalinth_meshlets_free(nullptr);
}

}  // namespace
