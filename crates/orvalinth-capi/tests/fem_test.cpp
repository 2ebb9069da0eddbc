// FEM mesh handles through the C interface: the B-rep and mesh routes, the option record, the
// placement, the records and the MSH text, on bodies built in code and on real corpus files read
// back by Gmsh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brep_fixtures.hpp"
#include "documents.hpp"
#include "orvalinth.h"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"
#include "scene.hpp"
#include "scene_handle.hpp"

namespace {

using orvalinth_brep::TrimmedBrep;

using SceneDeleter = capi_test::SceneCloser;
using ScenePtr = std::unique_ptr<OrvalinthScene, SceneDeleter>;
struct FemDeleter {
  void operator()(OrvalinthFemMesh* mesh) const { orvalinth_fem_mesh_free(mesh); }
};
using FemPtr = std::unique_ptr<OrvalinthFemMesh, FemDeleter>;

// Node 0: a tetrahedron mesh; node 1: the unit box body; node 2: no geometry, instances node 1.
ScenePtr body_scene(bool mirrored = false) {
  auto document = capi_test::document_of({true, true, false});
  document.nodes[2].instance_of = 1;
  // The document gives up its geometry here so that it can be rebuilt with a body for node 1.
  // document_of makes a MeshGeometry, which is what the downcast relies on, and the delete below
  // frees the emptied object.
  auto* geometry = static_cast<orvalinth::MeshGeometry*>(document.geometry.release());
  auto box = orvalinth::Counted<const TrimmedBrep>::make(brep_fixtures::box());
  std::vector<orvalinth::MeshGeometry::BodyProvider> bodies(3);
  bodies[1] = [box] { return orvalinth::BodyHandle(box); };
  document.geometry = std::make_unique<orvalinth::MeshGeometry>(std::move(*geometry).with_breps(std::move(bodies)));
  delete geometry;
  orvalinth::Convention convention = *orvalinth::Convention::preset(0);
  convention.mirrored = mirrored;
  return ScenePtr(orvalinth_capi::scene_of(std::move(document), convention, std::nullopt));
}

OrvalinthFemOptions options_of(double tolerance, double max_size, std::uint64_t size = sizeof(OrvalinthFemOptions)) {
  OrvalinthFemOptions o;
  // Fills the whole record with defaults first, so it has to come before the fields set below. The
  // size tells the export how much of the record it may read, and tests pass a smaller one to hide
  // later fields.
  orvalinth_fem_options_init(&o);
  o.tolerance = tolerance;
  o.max_size = max_size;
  o.size = size;
  return o;
}

OrvalinthFemView view_of(const OrvalinthFemMesh* mesh) {
  // Zeroed and checked with a non-fatal expectation, as a function that returns a value cannot use
  // the fatal one; a failed call is then reported while the caller goes on.
  OrvalinthFemView v{};
  EXPECT_TRUE(orvalinth_fem_mesh_view(mesh, &v)) << orvalinth_last_error();
  return v;
}

// Copies the coordinates so that two meshes can be compared as whole vectors. The count is widened
// before the multiplication, so three times a large 32-bit count does not wrap.
std::vector<double> nodes_of(const OrvalinthFemView& v) { return {v.nodes, v.nodes + 3 * std::size_t{v.node_count}}; }
std::vector<std::uint32_t> triangles_of(const OrvalinthFemView& v) {
  return {v.triangles, v.triangles + 3 * std::size_t{v.triangle_count}};
}

TEST(FemHandle, BodyThroughAnInstanceWithItsRecords) {
  auto scene = body_scene();
  const auto options = options_of(0.01, 0.3);
  FemPtr mesh(orvalinth_node_fem_mesh(scene.get(), 2, nullptr, &options));
  ASSERT_NE(mesh, nullptr) << orvalinth_last_error();
  EXPECT_EQ(orvalinth_last_error(), nullptr);
  const OrvalinthFemView v = view_of(mesh.get());
  EXPECT_EQ(v.closed, 1);
  EXPECT_EQ(v.from_mesh, 0);
  EXPECT_EQ(v.face_count, 6u);
  EXPECT_EQ(v.edge_count, 12u);
  EXPECT_EQ(v.vertex_count, 8u);
  EXPECT_EQ(v.open_edge_count, 0u);
  EXPECT_LE(v.longest_edge, 0.3);
  EXPECT_GT(v.min_angle, 0.0);
  for (std::uint32_t n = 0; n < v.node_count; ++n) EXPECT_LE(v.node_kinds[n], 2u);

  OrvalinthFemVertex vertex{};
  ASSERT_TRUE(orvalinth_fem_mesh_vertex(mesh.get(), 7, &vertex));
  EXPECT_EQ(vertex.has_position, 1);
  ASSERT_LT(vertex.node, v.node_count);
  // Goes from the vertex to its node and back: kind 0 marks a node on a vertex, and its index is
  // then that vertex's number.
  EXPECT_EQ(v.node_kinds[vertex.node], 0u);
  EXPECT_EQ(v.node_indices[vertex.node], 7u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(v.nodes[3 * vertex.node + k], vertex.position[k]);
  // Eight vertices are numbered 0 to 7, so 8 is the first past the end.
  EXPECT_FALSE(orvalinth_fem_mesh_vertex(mesh.get(), 8, &vertex));
  EXPECT_STREQ(orvalinth_last_error(), "no FEM vertex 8: this mesh has 8");

  OrvalinthFemEdge edge{};
  ASSERT_TRUE(orvalinth_fem_mesh_edge(mesh.get(), 0, &edge));
  EXPECT_EQ(edge.run_count, 1u);
  // The unit box has edges of length 1. Segments of at most 0.3 need four of them (1 / 0.3 is
  // 3.3), and four segments have five nodes.
  EXPECT_GE(edge.node_count, 5u);
  EXPECT_NE(edge.other_face, ORVALINTH_NONE);
  EXPECT_NE(edge.end, ORVALINTH_NONE);
  EXPECT_EQ(edge.seam, 0);
  EXPECT_FALSE(orvalinth_fem_mesh_edge(mesh.get(), 12, &edge));
  EXPECT_STREQ(orvalinth_last_error(), "no FEM edge 12: this mesh has 12");

  std::uint32_t from = 0, to = 0, on = 0;
  EXPECT_FALSE(orvalinth_fem_mesh_open_edge(mesh.get(), 0, &from, &to, &on));
  EXPECT_STREQ(orvalinth_last_error(), "no open edge 0: this mesh has 0");
  EXPECT_FALSE(orvalinth_fem_mesh_folded_edge(mesh.get(), 0, &from, nullptr, &on));
  EXPECT_STREQ(orvalinth_last_error(), "fem mesh folded edge: null output");
  EXPECT_FALSE(orvalinth_fem_mesh_view(mesh.get(), nullptr));
  EXPECT_STREQ(orvalinth_last_error(), "fem mesh view: null output");
}

TEST(FemHandle, OptionRecordSizes) {
  auto scene = body_scene();
  FemPtr defaults(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, nullptr));
  ASSERT_NE(defaults, nullptr) << orvalinth_last_error();
  // Size 8 covers no field: the defaults.
  const auto eight = options_of(5, 0.1, 8);
  FemPtr same(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, &eight));
  ASSERT_NE(same, nullptr) << orvalinth_last_error();
  // The record asks for a max_size of 0.1 that its size leaves out; the triangles match those
  // built without options.
  EXPECT_EQ(triangles_of(view_of(same.get())), triangles_of(view_of(defaults.get())));
  // Size 16 takes the tolerance and keeps max_size 0: a refused tolerance shows it was read.
  const auto sixteen = options_of(-5, -1, 16);
  // The record also holds a negative max_size, but that lies past its 16 bytes; the message names
  // the tolerance alone.
  EXPECT_EQ(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, &sixteen), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "bad FEM mesh input: tolerance must be finite and > 0, got -5");
  // 24 bytes reach max_size as well, and with a good tolerance the refusal can only come from the
  // -1.
  const auto max_only = options_of(0.01, -1, 24);
  EXPECT_EQ(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, &max_only), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "bad FEM mesh input: max_size must be finite and >= 0, got -1");
  // The same -1 as above, now past the 16 bytes declared, no longer matters.
  const auto fine = options_of(0.01, -1, 16);
  FemPtr unbounded(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, &fine));
  EXPECT_NE(unbounded, nullptr) << orvalinth_last_error();
}

TEST(FemHandle, MeshRouteIgnoresTheOptionsAndHasNoTopology) {
  auto scene = body_scene();
  // Both values are refused on the body route, so a mesh here shows that they are not acted on.
  const auto odd = options_of(-5, -1);
  FemPtr mesh(orvalinth_node_fem_mesh(scene.get(), 0, nullptr, &odd));
  ASSERT_NE(mesh, nullptr) << orvalinth_last_error();
  const OrvalinthFemView v = view_of(mesh.get());
  EXPECT_EQ(v.from_mesh, 1);
  // The whole mesh counts as one face without edges or vertices; its four nodes are the
  // tetrahedron's corners.
  EXPECT_EQ(v.face_count, 1u);
  EXPECT_EQ(v.edge_count, 0u);
  EXPECT_EQ(v.vertex_count, 0u);
  EXPECT_EQ(v.node_count, 4u);
  EXPECT_EQ(v.closed, 1);
  OrvalinthFemVertex vertex{};
  EXPECT_FALSE(orvalinth_fem_mesh_vertex(mesh.get(), 0, &vertex));
  EXPECT_STREQ(orvalinth_last_error(), "no FEM vertex 0: this mesh has 0");
}

TEST(FemHandle, RewindingConventionTurnsTheMeshRouteOnly) {
  auto plain = body_scene(false), rewound = body_scene(true);
  for (std::uint32_t node : {0u, 1u}) {
    SCOPED_TRACE(node);
    FemPtr a(orvalinth_node_fem_mesh(plain.get(), node, nullptr, nullptr));
    FemPtr b(orvalinth_node_fem_mesh(rewound.get(), node, nullptr, nullptr));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto ta = triangles_of(view_of(a.get())), tb = triangles_of(view_of(b.get()));
    if (node == 0) {
      // Swapping the last two corners reverses a triangle, (0, 2, 1) to (0, 1, 2). Only the mesh
      // route needs it; a body's triangles must come out the same under both conventions.
      for (std::size_t t = 0; t + 2 < ta.size(); t += 3) std::swap(ta[t + 1], ta[t + 2]);
    }
    EXPECT_EQ(ta, tb);
  }
}

TEST(FemHandle, PlacementLastRowIsNeverRead) {
  auto scene = body_scene();
  // Read column by column: x turns to y, y to -x, z is doubled, and the shift is (5, 6, 7).
  const double proper[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
  double odd[16];
  std::copy(std::begin(proper), std::end(proper), odd);
  // Indices 3, 7, 11 and 15 make up the last row. A NaN taken from it would spread into the
  // coordinates, and NaN never equals itself, so the comparison would fail.
  odd[3] = odd[7] = odd[11] = std::nan("");
  odd[15] = 0;
  FemPtr a(orvalinth_node_fem_mesh(scene.get(), 1, proper, nullptr));
  FemPtr b(orvalinth_node_fem_mesh(scene.get(), 1, odd, nullptr));
  ASSERT_NE(a, nullptr) << orvalinth_last_error();
  ASSERT_NE(b, nullptr) << orvalinth_last_error();
  EXPECT_EQ(nodes_of(view_of(a.get())), nodes_of(view_of(b.get())));
  OrvalinthFemVertex vertex{};
  ASSERT_TRUE(orvalinth_fem_mesh_vertex(a.get(), 0, &vertex));
  EXPECT_GE(vertex.position[2], 7.0);  // moved by the placement
  // The third column is zero, which flattens every body to z = 0 and leaves no inverse.
  const double flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(orvalinth_node_fem_mesh(scene.get(), 1, flat, nullptr), nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(std::string(orvalinth_last_error()).rfind("bad FEM mesh input: placement must be finite and invertible", 0),
            0u);
}

TEST(FemHandle, MshTextIsReplacedAndSavedFilesMatch) {
  auto scene = body_scene();
  FemPtr mesh(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, nullptr));
  ASSERT_NE(mesh, nullptr);
  const char* first = orvalinth_fem_mesh_msh_text(mesh.get());
  ASSERT_NE(first, nullptr);
  // Copied at once, because the next call for the text may replace what this pointer refers to.
  const std::string kept(first);
  const char* second = orvalinth_fem_mesh_msh_text(mesh.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(kept, second);
  EXPECT_EQ(kept.rfind("$MeshFormat\n4.1 0 8\n", 0), 0u);
  const std::string path = orvalinth_peers::temp_dir("fem_capi") + "/box fem.msh";
  ASSERT_TRUE(orvalinth_fem_mesh_save_msh(mesh.get(), path.c_str())) << orvalinth_last_error();
  std::ifstream in(path);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), kept);
  EXPECT_FALSE(orvalinth_fem_mesh_save_msh(mesh.get(), nullptr));
  EXPECT_STREQ(orvalinth_last_error(), "no path given");
  EXPECT_FALSE(orvalinth_fem_mesh_save_msh(mesh.get(), "/nonexistent-dir/x.msh"));
  EXPECT_EQ(std::string(orvalinth_last_error()).rfind("msh: /nonexistent-dir/x.msh: ", 0), 0u);
  EXPECT_EQ(orvalinth_fem_mesh_msh_text(nullptr), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "no FEM mesh given");
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Real files: every solid node meshed for a solver with elements of at most `size`, closed, and
// the MSH file read back by Gmsh with our node count and no duplicate or isolated node.
TEST(FemCorpus, RealSolidsMeshClosedWithinTheSizeAndGmshAgrees) {
  const bool gmsh = orvalinth_test::tool_available("gmsh");
  const std::string dir = orvalinth_peers::temp_dir("fem_corpus");
  const struct {
    const char* file;
    double size;
  } cases[] = {
      {"step/M6-1x12-countersunk-screw.step", 1.0},
      {"brep/bottle.brep", 5.0},
      {"step/screw.step", 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(ORVALINTH_CORPUS_DIR) + "/" + c.file;
    ScenePtr scene(orvalinth_open(path.c_str(), nullptr));
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    const auto options = options_of(0.01, c.size);
    // Counts the nodes that have a body. It also numbers the output files, and the check after the
    // loop keeps a file without bodies from passing unseen.
    int solids = 0;
    for (std::uint32_t node = 0; node < orvalinth_node_count(scene.get()); ++node) {
      if (orvalinth_node_brep(scene.get(), node) == nullptr) continue;
      FemPtr mesh(orvalinth_node_fem_mesh(scene.get(), node, nullptr, &options));
      ASSERT_NE(mesh, nullptr) << orvalinth_last_error();
      const OrvalinthFemView v = view_of(mesh.get());
      SCOPED_TRACE(node);
      EXPECT_EQ(v.closed, 1);
      EXPECT_EQ(v.open_edge_count, 0u);
      EXPECT_EQ(v.folded_edge_count, 0u);
      EXPECT_LE(v.longest_edge, c.size);
      EXPECT_GT(v.edge_count, 0u);
      ++solids;
      // Without the tool the checks above still run for every body; what follows only compares the
      // saved file with it.
      if (!gmsh) continue;
      // Cuts off the folder, since "step/" and "brep/" are both five characters long; the first
      // body of the last file becomes "1 screw.step.msh".
      const std::string out = dir + "/" + std::to_string(solids) + " " + std::string(c.file).substr(5) + ".msh";
      ASSERT_TRUE(orvalinth_fem_mesh_save_msh(mesh.get(), out.c_str())) << orvalinth_last_error();
      const auto run = orvalinth_peers::run_tool({"gmsh", out, "-check"});
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
      // Only the two "Checking for duplicate ..." lines and the "Checking for isolated nodes" line.
      EXPECT_EQ(occurrences(run.output, "duplicate"), 2u) << run.output;
      EXPECT_EQ(occurrences(run.output, "isolated"), 1u) << run.output;
      // The text around the number ties the match to a full line, so 234 nodes cannot be found
      // inside 1234 nodes.
      EXPECT_NE(run.output.find("\nInfo    : " + std::to_string(v.node_count) + " nodes\n"), std::string::npos)
          << run.output;
      // Our element count: the second number of the line after "$Elements".
      const char* text = orvalinth_fem_mesh_msh_text(mesh.get());
      ASSERT_NE(text, nullptr);
      // Skips the marker itself, nine characters and a line break, to start at the numbers.
      std::istringstream elements(std::string(text).substr(std::string(text).find("$Elements\n") + 10));
      std::uint64_t blocks = 0, total = 0;
      elements >> blocks >> total;
      EXPECT_GT(total, std::uint64_t{v.triangle_count});
      EXPECT_NE(run.output.find("\nInfo    : " + std::to_string(total) + " elements\n"), std::string::npos)
          << run.output;
    }
    EXPECT_GT(solids, 0);
  }
  // Comes last so that a missing tool is reported only after the meshes themselves have been
  // checked.
  if (!gmsh) {
    ORVALINTH_REQUIRE_TOOL("gmsh");
  }
}

}  // namespace
