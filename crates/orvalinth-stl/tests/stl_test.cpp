// STL bytes and text, and assimp reading what we write.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"
#include "orvalinth_peers/scenes.hpp"
#include "orvalinth_stl/stl.hpp"

namespace {

using orvalinth::Mesh;
using orvalinth_stl::StlWriter;

// A failed write marks the test as failed but does not stop it, and the bytes gathered so far are
// still returned.
std::string write(const StlWriter& w, const Mesh& m) {
  orvalinth::StringSink sink;
  EXPECT_TRUE(w.write_mesh(m, sink).has_value());
  return sink.bytes();
}

// Counter-clockwise seen from +z, so the edges (1,0,0) and (0,1,0) cross to the unit normal
// (0,0,1).
Mesh triangle() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2};
  return m;
}

// memcpy allows a read at any alignment. The caller must make sure that four bytes exist at the
// offset, which is why Layout asserts the size first.
float f32_at(const std::string& bytes, std::size_t at) {
  float f = 0;
  std::memcpy(&f, bytes.data() + at, 4);
  return f;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(StlBinary, Layout) {
  const StlWriter binary;
  const std::string empty = write(binary, Mesh{});
  // The 80-byte header and the four-byte count are written even when there are no facets.
  ASSERT_EQ(empty.size(), 84u);
  EXPECT_EQ(empty.substr(0, 22), "orvalinth-stl (binary)");
  EXPECT_EQ(empty.substr(22, 58), std::string(58, '\0'));
  EXPECT_EQ(u32_at(empty, 80), 0u);

  const std::string one = write(binary, triangle());
  ASSERT_EQ(one.size(), 134u);
  EXPECT_EQ(u32_at(one, 80), 1u);
  // The normal comes first, then the three vertices in index order. These 48 bytes start at 84, so
  // the two closing zero bytes sit at 132.
  const float expected[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f32_at(one, 84 + 4 * i), expected[i]) << i;
  EXPECT_EQ(one.substr(132, 2), std::string(2, '\0'));
}

TEST(StlBinary, SkipsOutOfRangeAndKeepsDegenerateFacets) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> indices;
    std::uint32_t facets;
  };
  // Index 3 equals the vertex count and is therefore out of range. The two left-over indices never
  // form a triple, while {0, 1, 1} has no area but still counts as a facet.
  const Case cases[] = {
      {"second triangle out of range", {0, 1, 2, 0, 1, 3}, 1},
      {"trailing incomplete triple", {0, 1, 2, 2, 1}, 1},
      {"repeated index", {0, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = triangle();
    m.indices = c.indices;
    const std::string bytes = write(StlWriter{}, m);
    EXPECT_EQ(u32_at(bytes, 80), c.facets);
    EXPECT_EQ(bytes.size(), 84u + 50u * c.facets);
  }
  // Both edges run along x, so their cross product is zero and the normal is written as three
  // zeros instead of a division by zero.
  Mesh collinear;
  collinear.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  collinear.indices = {0, 1, 2};
  const std::string bytes = write(StlWriter{}, collinear);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f32_at(bytes, 84 + 4 * i), 0.0f);
}

TEST(StlAscii, Text) {
  const StlWriter ascii("orvalinth");
  EXPECT_EQ(write(ascii, Mesh{}), "solid orvalinth\nendsolid orvalinth\n");
  EXPECT_EQ(write(ascii, triangle()),
            "solid orvalinth\n"
            "  facet normal 0e0 0e0 1e0\n"
            "    outer loop\n"
            "      vertex 0e0 0e0 0e0\n"
            "      vertex 1e0 0e0 0e0\n"
            "      vertex 0e0 1e0 0e0\n"
            "    endloop\n"
            "  endfacet\n"
            "endsolid orvalinth\n");
  // Only index range decides whether a facet is written, so NaN and infinite coordinates reach the
  // text. The ASCII form prints the doubles directly, and negative zero keeps its sign.
  Mesh odd;
  odd.positions = {{12.5, -0.001, -0.0}, {NAN, INFINITY, -INFINITY}, {0, 0, 0}};
  odd.indices = {0, 1, 2};
  const std::string text = write(ascii, odd);
  EXPECT_NE(text.find("      vertex 1.25e1 -1e-3 -0e0\n"), std::string::npos);
  EXPECT_NE(text.find("      vertex NaN inf -inf\n"), std::string::npos);
  EXPECT_TRUE(ascii.extension() == "stl" && !ascii.is_binary() && StlWriter{}.is_binary());
}

TEST(StlPeer, AssimpReadsBothForms) {
  ORVALINTH_REQUIRE_TOOL("assimp");
  Mesh m = orvalinth_peers::sphere({1, 2, 3}, 2.0, 10, 14);
  m.indices.insert(m.indices.end(), {0, 1, 999});  // dropped
  // The division also counts the added triple, hence the minus one.
  const std::uint64_t facets = m.indices.size() / 3 - 1;
  orvalinth::MeshWriterRegistry registry;
  orvalinth_stl::register_writers(registry);
  const std::string dir = orvalinth_peers::temp_dir("stl");
  for (const char* name : {"stl", "stl-ascii"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name + ".stl";
    // Both paths end in .stl, so the writer is picked by passing its registered name.
    ASSERT_TRUE(registry.save(m, path, name).has_value());
    const auto run = orvalinth_peers::run_tool({"assimp", "info", path, "-r"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(orvalinth_peers::number_after(run.output, "Faces:"), static_cast<long long>(facets)) << run.output;
    // Only the binary form has a size that follows from the facet count alone.
    if (std::string(name) == "stl") {
      auto bytes = orvalinth::read_file(path);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(bytes->size(), 84u + 50u * facets);
    }
  }
}

TEST(StlPeer, TwoRunsWriteIdenticalBytes) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 1.0, 6, 9);
  // One binary and one ASCII writer each write the mesh twice into new sinks, so state carried
  // over between calls would show up here.
  for (const StlWriter& w : {StlWriter{}, StlWriter{"s"}}) EXPECT_EQ(write(w, m), write(w, m));
}

}  // namespace
