// MSH 4.1 text of FEM surface meshes, and Gmsh reading it back.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "brep_fixtures.hpp"
#include "orvalinth_msh/fem_msh.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_peers/scenes.hpp"
#include "orvalinth_test/tools.hpp"

namespace {

namespace fem = orvalinth_brep::fem;
using fem::FemEdge;
using fem::FemMesh;
using fem::NodeOn;
using fem::NodeOnKind;
using fem::Vec3;
using orvalinth_msh::to_string_fem;

// A failed conversion is recorded as a test failure and gives an empty string, so the caller's
// comparison runs on without reading a missing value.
std::string text_of(const FemMesh& m) {
  auto r = to_string_fem(m);
  if (!r) ADD_FAILURE() << r.error().display();
  return r ? *r : std::string();
}

// One triangle: node 0 on vertex 0, node 1 on edge 0 (which runs 0-1), node 2 inside face 0.
FemMesh one_triangle() {
  FemMesh m;
  m.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 0.5, 0}};
  m.triangles = {{0, 1, 2}};
  m.triangle_faces = {0};
  m.node_on = {{NodeOnKind::vertex, 0}, {NodeOnKind::edge, 0}, {NodeOnKind::face, 0}};
  FemEdge e;
  e.nodes = {0, 1};
  // One run over two nodes stands for 2 - 1 = 1 line element.
  e.runs = {0};
  // The 7 does not reach the text: the expected output calls this edge edge_1.
  e.edge = 7;
  e.face = 0;
  e.start = 0;
  m.edges = {e};
  m.vertex_nodes = {0};
  m.vertices = {Vec3{0, 0, 0}};
  m.face_count = 1;
  return m;
}

TEST(FemMshText, OneTriangleWithAVertexAndAnEdge) {
  const std::string want =
      "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
      "$PhysicalNames\n3\n0 1 \"vertex_1\"\n1 1 \"edge_1\"\n2 1 \"face_1\"\n$EndPhysicalNames\n"
      "$Entities\n1 1 1 0\n"
      "1 0e0 0e0 0e0 1 1\n"
      "1 0e0 0e0 0e0 1e0 0e0 0e0 1 1 1 1\n"
      "1 0e0 0e0 0e0 1e0 5e-1 0e0 1 1 1 1\n"
      "$EndEntities\n"
      "$Nodes\n3 3 1 3\n0 1 0 1\n1\n0e0 0e0 0e0\n1 1 0 1\n2\n1e0 0e0 0e0\n2 1 0 1\n3\n0e0 5e-1 0e0\n$EndNodes\n"
      "$Elements\n3 3 1 3\n0 1 15 1\n1 1\n1 1 1 1\n2 1 2\n2 1 2 1\n3 1 2 3\n$EndElements\n";
  EXPECT_EQ(text_of(one_triangle()), want);
}

TEST(FemMshText, ClosedSurfaceGetsAVolumeAndTheBodyGroup) {
  FemMesh m = one_triangle();
  m.closed = true;
  const std::string text = text_of(m);
  // The body group has to be the last physical name, which is why the closing line is part of the
  // searched text.
  EXPECT_NE(text.find("\n3 1 \"body\"\n$EndPhysicalNames\n"), std::string::npos);
  EXPECT_NE(text.find("$Entities\n1 1 1 1\n"), std::string::npos);
  EXPECT_NE(text.find("\n1 0e0 0e0 0e0 1e0 5e-1 0e0 1 1 1 1\n$EndEntities"), std::string::npos);

  // A closed mesh without any nodes keeps its volume row, with zeros for the box, while the node
  // and element sections shrink to four zeros.
  FemMesh empty;
  empty.closed = true;
  const std::string nothing = text_of(empty);
  EXPECT_NE(nothing.find("\n1 0e0 0e0 0e0 0e0 0e0 0e0 1 1 1 1\n$EndEntities\n$Nodes\n0 0 0 0\n$EndNodes\n"
                         "$Elements\n0 0 0 0\n"),
            std::string::npos)
      << nothing;
}

TEST(FemMshText, FilingAndSegmentCases) {
  struct Case {
    const char* name;
    FemMesh mesh;
    std::string part;  // a piece the text must hold
  };
  FemMesh no_faces = one_triangle();
  no_faces.face_count = 0;
  // Face 1 has no triangle, yet it must still appear as surface 2, with a zero box and no bounding
  // curves.
  FemMesh empty_slot = one_triangle();
  empty_slot.face_count = 2;
  // The triangle moves to face 1 while the edge's own face stays 0. The expected block "2 1 0 2"
  // therefore shows the seam node on surface 1, not on surface 2 where its triangle lies.
  FemMesh seam = one_triangle();
  seam.edges[0].seam = true;
  seam.triangle_faces = {1};
  seam.face_count = 2;
  // Node 0 lies on a vertex that has no point, so it needs another home. The only triangle using
  // it is on face 1, and the expected text puts node tag 1 in the block of surface 2.
  FemMesh no_point = one_triangle();
  no_point.vertices = {std::nullopt};
  no_point.triangle_faces = {1};
  no_point.face_count = 2;
  FemMesh unused = no_point;
  // Face 5 is outside the 2 declared faces.
  unused.triangle_faces = {5};  // dropped: no kept triangle uses the nodes
  // Three nodes in one closed run give 3 - 1 + 1 = 3 segments. Their tags start at 2, because the
  // vertex point takes element tag 1, and the last segment goes from node 3 back to node 1.
  FemMesh loop = one_triangle();
  loop.edges[0].nodes = {0, 1, 2};
  loop.edges[0].closed = true;
  // Closing a run of two nodes would only repeat its single segment backwards, so the expected
  // text holds one line element and goes straight on to the triangle block.
  FemMesh pair = one_triangle();
  pair.edges[0].closed = true;
  const Case cases[] = {
      {"face_count 0 is one slot", no_faces, "2 1 \"face_1\"\n$EndPhysicalNames\n$Entities\n1 1 1 0\n"},
      {"slot without triangles", empty_slot,
       "2 2 \"face_2\"\n$EndPhysicalNames\n$Entities\n1 1 2 0\n1 0e0 0e0 0e0 1 1\n"
       "1 0e0 0e0 0e0 1e0 0e0 0e0 1 1 1 1\n1 0e0 0e0 0e0 1e0 5e-1 0e0 1 1 1 1\n2 0e0 0e0 0e0 0e0 0e0 0e0 1 2 0\n"},
      {"seam node filed under its face", seam, "$Nodes\n2 3 1 3\n0 1 0 1\n1\n0e0 0e0 0e0\n2 1 0 2\n2\n3\n"},
      {"vertex without point goes to the first face", no_point,
       "$Nodes\n3 3 1 3\n1 1 0 1\n2\n1e0 0e0 0e0\n2 1 0 1\n3\n0e0 5e-1 0e0\n2 2 0 1\n1\n"},
      {"unused node goes to surface 1", unused, "$Nodes\n2 3 1 3\n1 1 0 1\n2\n1e0 0e0 0e0\n2 1 0 2\n1\n3\n"},
      {"closed run of three", loop, "1 1 1 3\n2 1 2\n3 2 3\n4 3 1\n"},
      {"closed run of two", pair, "1 1 1 1\n2 1 2\n2 1 2 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = text_of(c.mesh);
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
  }
}

TEST(FemMshText, TooManyFacesAreRefusedAndAnExistingFileIsKept) {
  FemMesh m = one_triangle();
  m.face_count = 4;  // 1 triangle + 3 nodes: accepted
  EXPECT_TRUE(to_string_fem(m));
  // The first count above the limit of 4 must fail, and the message has to show how the limit was
  // reached.
  m.face_count = 5;
  const auto r = to_string_fem(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, orvalinth::IoKind::invalid_input);
  EXPECT_EQ(r.error().display(),
            "FemMesh.face_count (5) exceeds triangles.len() + nodes.len() (1 + 3 = 4); refusing rather than "
            "allocating one surface entity per claimed face");
  const std::string path = orvalinth_peers::temp_dir("fem_msh") + "/kept.msh";
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before save_fem meets it.
    std::ofstream(path) << "earlier work";
  }
  // The refused mesh must leave the target alone: the old contents are read back below.
  EXPECT_FALSE(orvalinth_msh::save_fem(m, path));
  std::ifstream in(path);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "earlier work");
}

TEST(FemMshText, SavedFileHoldsTheTextAndTwoRunsAgree) {
  const auto body = brep_fixtures::box(1.0);
  const auto m = fem::fem_mesh(body, fem::Transform{}, {0.01, 0.3});
  ASSERT_TRUE(m);
  const std::string text = text_of(*m);
  // The saved file is compared with a string made by a separate call, so the text must first be
  // shown to be the same on each conversion.
  EXPECT_EQ(text, text_of(*m));
  const std::string path = orvalinth_peers::temp_dir("fem_msh") + "/box.msh";
  ASSERT_TRUE(orvalinth_msh::save_fem(*m, path));
  std::ifstream in(path);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), text);
}

// Gmsh's count of nodes and elements from the output of `gmsh file -0`.
TEST(FemMshPeer, GmshReadsFemMeshesWithOurCounts) {
  ORVALINTH_REQUIRE_TOOL("gmsh");
  const std::string dir = orvalinth_peers::temp_dir("fem_msh");
  struct Case {
    const char* name;
    orvalinth_brep::TrimmedBrep body;
    double size;
  };
  const Case cases[] = {
      {"box", brep_fixtures::box(2.0), 0.4},
      {"cylinder", brep_fixtures::cylinder(1.0, 2.0, false), 0.3},
      {"sphere", brep_fixtures::sphere(1.0), 0.3},
  };
  std::vector<std::pair<std::string, FemMesh>> meshes;
  for (const Case& c : cases) {
    auto m = fem::fem_mesh(c.body, fem::Transform{}, {0.01, c.size});
    ASSERT_TRUE(m);
    meshes.emplace_back(c.name, std::move(*m));
  }
  // A plain mesh: the box's triangles as a soup, one corner per use.
  orvalinth::Mesh soup = orvalinth_peers::box({0, 0, 0}, {1, 2, 3});
  auto from_mesh = fem::fem_mesh_of_mesh(soup, fem::Transform{});
  ASSERT_TRUE(from_mesh);
  meshes.emplace_back("plain mesh", std::move(*from_mesh));
  for (const auto& [name, fem_mesh] : meshes) {
    SCOPED_TRACE(name);
    const FemMesh* m = &fem_mesh;
    // The name contains a space, so saving and the tool call are both tried with such a path.
    const std::string path = dir + "/" + name + " fem.msh";
    ASSERT_TRUE(orvalinth_msh::save_fem(*m, path));
    // The expected element count is rebuilt from the mesh, not taken from the written text: one
    // per triangle, one per vertex that has a node, and the edge segments.
    std::size_t elements = m->triangles.size();
    for (std::uint32_t v : m->vertex_nodes) elements += v != fem::no_node ? 1 : 0;
    // An open run of k nodes has k - 1 segments, so an edge has its nodes minus its runs, plus one
    // when closed. Five nodes in two open runs give 3. Seam edges add no line elements.
    for (const FemEdge& e : m->edges)
      if (!e.seam && !e.nodes.empty()) elements += e.nodes.size() - e.runs.size() + (e.closed ? 1 : 0);
    const auto run = orvalinth_peers::run_tool({"gmsh", path, "-0", "-nopopup", "-o", dir + "/unrolled.geo_unrolled"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The output is searched as well, so a reported error fails the test even when the exit status
    // is 0.
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::to_string(m->nodes.size()) + " nodes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::to_string(elements) + " elements"), std::string::npos) << run.output;
  }
}

}  // namespace
