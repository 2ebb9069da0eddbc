// Host threads reading a scene while a meshing run goes on and another thread cancels it.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "documents.hpp"
#include "orvalinth.h"
#include "scene.hpp"

namespace {

// Builds a 400-node scene whose meshes are made on demand, then lets eight readers call the node
// functions while the main thread realizes everything and a canceller interrupts it. The builders,
// the readers and the final checks share the atomic counters. Readers and canceller are joined
// before the scene is closed, and the closing loop checks that no node was built twice.
TEST(SceneThreads, ReadersDuringARunAndACancel) {
  constexpr std::size_t nodes = 400;
  std::vector<bool> meshed(nodes);
  // Nodes 4, 9, ..., 399 get no mesh, which leaves 320 of the 400 with one.
  for (std::size_t i = 0; i < nodes; ++i) meshed[i] = i % 5 != 4;
  // The builders hold this by reference, so it has to outlive the scene.
  std::vector<std::atomic<int>> builds(nodes);
  // Each node's builder counts its own runs.
  auto document = capi_test::document_of(meshed);
  {
    std::vector<orvalinth::MeshGeometry::Mesher> meshers;
    for (std::size_t i = 0; i < nodes; ++i) {
      if (!meshed[i]) {
        // An empty entry keeps the list index equal to the node number.
        meshers.emplace_back();
        continue;
      }
      meshers.push_back([&builds, i] {
        builds[i].fetch_add(1);
        // The pause stretches each build, so that other threads can ask for the same node while it
        // is still being made.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return capi_test::tetrahedron(static_cast<double>(i));
      });
    }
    document.geometry = std::make_unique<orvalinth::MeshGeometry>(orvalinth::MeshGeometry::make(std::move(meshers), "t"));
  }
  OrvalinthScene* scene = orvalinth_capi::scene_of(std::move(document), *orvalinth::Convention::preset(0), std::nullopt);

  OrvalinthSvgOptions drawing;
  orvalinth_svg_options_init(&drawing);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> seen{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      while (!stop.load()) {
        const auto node = static_cast<std::uint32_t>(random() % (nodes + 3));  // a few out of range
        const auto mesh = orvalinth_node_mesh(scene, node);
        const auto edges = orvalinth_node_edges(scene, node);
        const auto box = orvalinth_node_bounds(scene, node);
        const auto surfaces = orvalinth_node_surfaces(scene, node);
        const char* name = orvalinth_node_name(scene, node);
        OrvalinthCollision fit{};
        fit.size = sizeof fit;
        const bool fitted = orvalinth_node_collision(scene, node, 0, &fit);
        const auto hull = orvalinth_node_collision_hull(scene, node, 0);
        // Drawings replace the scene's one kept text: only whether one was made is looked at.
        const bool drawn = orvalinth_node_svg_text(scene, node, &drawing) != nullptr;
        std::uint32_t hits[4];
        const auto matches = orvalinth_query(scene, "name ~= 'node 1'", hits, 4);
        // In-range nodes without a mesh, such as node 4, match neither branch and get only the two
        // checks after it.
        if (node < nodes && node % 5 != 4) {
          EXPECT_EQ(mesh.vertex_count, 4u);
          EXPECT_GT(edges.polyline_count, 0u);
          EXPECT_EQ(box.min_x, static_cast<float>(node));
          EXPECT_NE(name, nullptr);
          EXPECT_TRUE(fitted);
          EXPECT_EQ(hull.vertex_count, fit.hull_vertex_count);
          EXPECT_TRUE(drawn);
        } else if (node >= nodes) {
          EXPECT_EQ(mesh.positions, nullptr);
          EXPECT_EQ(name, nullptr);
          EXPECT_FALSE(fitted);
          EXPECT_FALSE(drawn);
        }
        EXPECT_EQ(surfaces.faces, nullptr);
        EXPECT_GT(matches, 0u);
        seen.fetch_add(1);
      }
    });
  }
  std::thread canceller([&] {
    while (orvalinth_realized(scene) < nodes / 4) std::this_thread::yield();
    orvalinth_cancel(scene);
  });
  const std::size_t realized = orvalinth_realize_all(scene);
  // After this join the cancel has surely been issued, which the zero expected from the second run
  // depends on.
  canceller.join();
  // The moment of the cancel varies from run to run, so only upper bounds can be checked here.
  EXPECT_LE(realized, nodes);
  EXPECT_LE(orvalinth_realized(scene), nodes);
  EXPECT_EQ(orvalinth_realize_total(scene), nodes);
  EXPECT_EQ(orvalinth_realize_all(scene), 0u);  // the flag stays set
  while (seen.load() < 2000) std::this_thread::yield();
  stop.store(true);
  for (auto& reader : readers) reader.join();
  // The scene box meshes whatever is left, cancel or not.
  const auto whole = orvalinth_bounds64(scene);
  // Node 399 has no mesh, so the last one is node 398's, reaching from x = 398 to 399.
  EXPECT_EQ(whole.max_x, static_cast<double>(nodes - 2) + 1);
  for (std::size_t i = 0; i < nodes; ++i) {
    // Exactly one build per meshed node, however many threads asked for it.
    ASSERT_EQ(builds[i].load(), meshed[i] ? 1 : 0) << "node " << i;
  }
  orvalinth_close(scene);
}

}  // namespace
