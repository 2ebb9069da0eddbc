// MSH 4.1 text of node meshes, and Gmsh reading it back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvalinth_msh/msh.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"
#include "orvalinth_peers/scenes.hpp"

namespace {

using orvalinth::Mesh;
using orvalinth_msh::MshWriter;

// The sink collects the whole text in memory. A failed write is recorded by EXPECT_TRUE, and
// whatever arrived is still returned for comparison.
std::string text_of(const Mesh& m) {
  orvalinth::StringSink sink;
  EXPECT_TRUE(MshWriter{}.write_mesh(m, sink).has_value());
  return sink.bytes();
}

TEST(MshText, ExactForms) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::string text;
  };
  Mesh one;
  // The -0.0 comes after a 0 in z, so the box keeps 0e0 while the node row must still print -0e0.
  one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0.5, -0.0}};
  one.indices = {0, 1, 2};
  Mesh skipped = one;
  skipped.indices = {0, 1, 3, 2, 1, 0, 1};  // out of range, then valid, then an incomplete triple
  Mesh no_x = one;
  // Only x turns NaN. The y and z bounds are still filled in, but Box::empty() looks at x alone,
  // so the entity section is expected to be all zeros.
  for (auto& p : no_x.positions) p.x = NAN;
  const std::string head = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n";
  const std::string nodes = "$Nodes\n1 3 1 3\n2 1 0 3\n1\n2\n3\n";
  const Case cases[] = {
      {"empty", Mesh{},
       head + "0 0 0 0\n$EndEntities\n$Nodes\n0 0 0 0\n$EndNodes\n$Elements\n0 0 0 0\n$EndElements\n"},
      {"one triangle", one,
       head + "0 0 1 0\n1 0e0 0e0 0e0 1e0 5e-1 0e0 0 0\n$EndEntities\n" + nodes +
           "0e0 0e0 0e0\n1e0 0e0 0e0\n0e0 5e-1 -0e0\n$EndNodes\n$Elements\n1 1 1 1\n2 1 2 1\n1 1 2 3\n$EndElements\n"},
      {"invalid triangle skipped", skipped,
       head + "0 0 1 0\n1 0e0 0e0 0e0 1e0 5e-1 0e0 0 0\n$EndEntities\n" + nodes +
           "0e0 0e0 0e0\n1e0 0e0 0e0\n0e0 5e-1 -0e0\n$EndNodes\n$Elements\n1 1 1 1\n2 1 2 1\n1 3 2 1\n$EndElements\n"},
      {"every x NaN", no_x,
       head + "0 0 0 0\n$EndEntities\n" + nodes +
           "NaN 0e0 0e0\nNaN 0e0 0e0\nNaN 5e-1 -0e0\n$EndNodes\n$Elements\n1 1 1 1\n2 1 2 1\n1 1 2 3\n$EndElements\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.mesh), c.text);
  }
}

TEST(MshText, DegenerateTrianglesAreWritten) {
  Mesh m;
  m.positions.resize(6);
  // Indices only have to be in range, so a triangle with a repeated corner is kept. With the
  // 1-based tags, 4 4 5 becomes 5 5 6.
  m.indices = {4, 4, 5};
  EXPECT_NE(text_of(m).find("\n1 5 5 6\n"), std::string::npos);
}

TEST(MshPeer, GmshReadsNodeMeshesWithOurCounts) {
  ORVALINTH_REQUIRE_TOOL("gmsh");
  const std::string dir = orvalinth_peers::temp_dir("msh");
  Mesh sphere = orvalinth_peers::sphere({1, -2, 0.5}, 3.0, 12, 20);
  // The last index is meant to lie beyond the sphere's vertices, so the writer drops this triangle
  // and the expected count below leaves it out.
  sphere.indices.insert(sphere.indices.end(), {0, 1, 100000});
  const Mesh meshes[] = {sphere, orvalinth_peers::box({0, 0, 0}, {1, 2, 3})};
  // Saving by the name "msh" goes through the registry, which tests the registration together with
  // the writer.
  orvalinth::MeshWriterRegistry registry;
  orvalinth_msh::register_writers(registry);
  int k = 0;
  for (const Mesh& m : meshes) {
    const std::string path = dir + "/mesh " + std::to_string(k++) + ".msh";
    SCOPED_TRACE(path);
    ASSERT_TRUE(registry.save(m, path, "msh").has_value());
    const auto run = orvalinth_peers::run_tool({"gmsh", path, "-0", "-nopopup", "-o", dir + "/unrolled.geo_unrolled"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    // The address comparison picks out the sphere with its extra bad triangle. It works only
    // because the loop takes m by reference; a copy would never match.
    const long long triangles = static_cast<long long>(m.indices.size() / 3) - (&m == &meshes[0] ? 1 : 0);
    EXPECT_NE(run.output.find(std::to_string(m.positions.size()) + " nodes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::to_string(triangles) + " elements"), std::string::npos) << run.output;
  }
}

TEST(MshText, TwoRunsWriteIdenticalText) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 1.0, 7, 9);
  EXPECT_EQ(text_of(m), text_of(m));
}

}  // namespace
