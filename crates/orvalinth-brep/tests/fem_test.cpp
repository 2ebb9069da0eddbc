// FEM surface meshing of bodies and of plain meshes: options, progress, the exact weld, the
// placement, node tags, edge chains and the census.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "brep_fixtures.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/fem.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

namespace fem = orvalinth_brep::fem;
using fem::FemMesh;
using fem::FemOptions;
using fem::NodeOnKind;
using fem::Progress;
using fem::Transform;
using fem::Triangle;
using fem::Vec3;
using orvalinth::mesh::Mesh;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
using orvalinth_test::inf;

// A failure is recorded without stopping, as ASSERT cannot be used in a function that returns a
// value. The caller then goes on with an empty FemMesh.
FemMesh mesh_of(const orvalinth_brep::TrimmedBrep& body, FemOptions options = {}, const Transform& t = Transform{}) {
  auto r = fem::fem_mesh(body, t, options);
  if (!r) ADD_FAILURE() << r.error().text();
  return r ? std::move(*r) : FemMesh{};
}

std::string error_text(const orvalinth::Result<FemMesh, fem::FemError>& r) { return r ? "" : r.error().text(); }

// Every node is used, every triangle names nodes that exist and lies on a face that exists.
void expect_consistent(const FemMesh& m) {
  ASSERT_EQ(m.triangle_faces.size(), m.triangles.size());
  ASSERT_EQ(m.node_on.size(), m.nodes.size());
  std::vector<bool> used(m.nodes.size(), false);
  for (std::size_t t = 0; t < m.triangles.size(); ++t) {
    for (std::uint32_t k : m.triangles[t]) {
      ASSERT_LT(k, m.nodes.size());
      used[k] = true;
    }
    EXPECT_LT(m.triangle_faces[t], m.face_count);
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

TEST(FemOptionsCheck, BadOptionsAreRefusedWithTheirValueAndReportNothing) {
  struct Case {
    double tolerance, max_size;
    const char* text;  // empty: accepted
  };
  // The order of the checks shows in the case with both values at -1: tolerance is named and
  // max_size is not. A max_size of -0.0 is accepted because -0.0 >= 0 holds. Small numbers must
  // appear in plain decimals, not with an exponent.
  const Case cases[] = {
      {0, 0, "bad FEM mesh input: tolerance must be finite and > 0, got 0"},
      {-1, 0, "bad FEM mesh input: tolerance must be finite and > 0, got -1"},
      {nan_value, 0, "bad FEM mesh input: tolerance must be finite and > 0, got NaN"},
      {inf, 0, "bad FEM mesh input: tolerance must be finite and > 0, got inf"},
      {0.01, -1, "bad FEM mesh input: max_size must be finite and >= 0, got -1"},
      {0.01, inf, "bad FEM mesh input: max_size must be finite and >= 0, got inf"},
      {0.01, 0.0000001 * -1, "bad FEM mesh input: max_size must be finite and >= 0, got -0.0000001"},
      {-1, -1, "bad FEM mesh input: tolerance must be finite and > 0, got -1"},
      {0.01, -0.0, ""},
  };
  const auto body = brep_fixtures::box();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int reports = 0;
    const auto r = fem::fem_mesh_with(body, Transform{}, {c.tolerance, c.max_size}, [&](Progress) { ++reports; });
    EXPECT_EQ(error_text(r), c.text);
    // A refused call must not report at all, and an accepted one reports the start and end of
    // meshing and of welding, four in all.
    EXPECT_EQ(reports, r ? 4 : 0);
  }
}

TEST(FemOptionsCheck, PlacementIsRefusedAfterTheOptions) {
  const auto body = brep_fixtures::box();
  const Transform bad{{nan_value, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  EXPECT_EQ(error_text(fem::fem_mesh(body, bad, {})).rfind(
                "bad FEM mesh input: placement must be finite and invertible, got Transform { x: Vec3 { x: NaN,", 0),
            0U);
  EXPECT_EQ(error_text(fem::fem_mesh(body, bad, {0, 0})),
            "bad FEM mesh input: tolerance must be finite and > 0, got 0");
  // The third axis is the sum of the first two, so the determinant is 0 although all values are
  // finite.
  const Transform flat{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}};
  EXPECT_NE(error_text(fem::fem_mesh(body, flat, {})).find("placement must be finite and invertible"), std::string::npos);
}

TEST(FemMeshBody, ProgressReportsFourPhasesInOrder) {
  std::vector<Progress> seen;
  ASSERT_TRUE(fem::fem_mesh_with(brep_fixtures::box(), Transform{}, {}, [&](Progress p) { seen.push_back(p); }));
  const std::vector<Progress> want{{"meshing", 0, 1}, {"meshing", 1, 1}, {"welding", 0, 1}, {"welding", 1, 1}};
  EXPECT_EQ(seen, want);
}

// Meshing itself ends normally, so its two reports arrive; the refusal comes before welding
// starts.
TEST(FemMeshBody, EmptyBodyMeshesToNoTrianglesAfterTheMeshingReports) {
  std::vector<Progress> seen;
  const auto r =
      fem::fem_mesh_with(orvalinth_brep::TrimmedBrep{}, Transform{}, {}, [&](Progress p) { seen.push_back(p); });
  EXPECT_EQ(error_text(r), "the body meshes to no triangles");
  const std::vector<Progress> want{{"meshing", 0, 1}, {"meshing", 1, 1}};
  EXPECT_EQ(seen, want);
}

TEST(FemMeshBody, CubeIsClosedWithTwelveChainedEdgesAndEightVertexNodes) {
  for (double size : {0.0, 0.3}) {
    SCOPED_TRACE(size);
    const FemMesh m = mesh_of(brep_fixtures::box(1.0), {0.01, size});
    expect_consistent(m);
    EXPECT_TRUE(m.closed);
    EXPECT_TRUE(m.open_edges.empty());
    EXPECT_TRUE(m.folded_edges.empty());
    EXPECT_EQ(m.face_count, 6U);
    EXPECT_FALSE(m.from_mesh);
    if (size > 0) {
      EXPECT_LE(m.longest_edge, size);
    }
    ASSERT_EQ(m.edges.size(), 12U);
    ASSERT_EQ(m.vertex_nodes.size(), 8U);
    for (std::uint32_t v = 0; v < 8; ++v) {
      // Vertex and node refer to each other: vertex_nodes leads from vertex v to a node and
      // node_on leads back to v. The distance is compared with 0.0, so the node must sit exactly
      // on the vertex.
      ASSERT_NE(m.vertex_nodes[v], fem::no_node);
      EXPECT_EQ(m.node_on[m.vertex_nodes[v]], (fem::NodeOn{NodeOnKind::vertex, v}));
      ASSERT_TRUE(m.vertices[v].has_value());
      EXPECT_EQ(m.nodes[m.vertex_nodes[v]].distance(*m.vertices[v]), 0.0);
    }
    std::size_t previous = 0;
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
      const fem::FemEdge& edge = m.edges[e];
      SCOPED_TRACE(e);
      // The edges come in strictly ascending order of their id, edge.edge. The node tags checked
      // further down use the position e in m.edges and not this id.
      if (e > 0) {
        EXPECT_GT(edge.edge, previous);
      }
      previous = edge.edge;
      // runs holds the positions in nodes where an unbroken piece of the chain begins; a single 0
      // means one piece.
      EXPECT_EQ(edge.runs, std::vector<std::uint32_t>{0});
      EXPECT_FALSE(edge.closed);
      EXPECT_FALSE(edge.seam);
      ASSERT_TRUE(edge.other_face.has_value());
      EXPECT_NE(edge.face, *edge.other_face);
      ASSERT_TRUE(edge.end.has_value());
      ASSERT_GE(edge.nodes.size(), 2U);
      // The chain runs from one end vertex to the other, through nodes on this edge.
      const std::set<std::uint32_t> ends{m.vertex_nodes[edge.start], m.vertex_nodes[*edge.end]};
      EXPECT_EQ((std::set<std::uint32_t>{edge.nodes.front(), edge.nodes.back()}), ends);
      // The end nodes carry vertex tags, so the loop covers just the inner ones; k + 1 < size also
      // avoids the wrap that size - 1 would give on an empty chain.
      for (std::size_t k = 1; k + 1 < edge.nodes.size(); ++k)
        EXPECT_EQ(m.node_on[edge.nodes[k]], (fem::NodeOn{NodeOnKind::edge, static_cast<std::uint32_t>(e)}));
      // A unit edge cut into pieces of at most 0.3 needs 4 of them, since 3 * 0.3 = 0.9 is too
      // short, and so 5 nodes.
      if (size > 0) {
        EXPECT_GE(edge.nodes.size(), 5U);
      }
    }
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
      if (m.node_on[n].kind == NodeOnKind::face) {
        EXPECT_LT(m.node_on[n].index, 6U);
      }
  }
}

TEST(FemMeshBody, MirrorSwapsTheWindingAndKeepsTheSolidClosed) {
  const auto body = brep_fixtures::box(1.0);
  const FemMesh plain = mesh_of(body, {0.01, 0.4});
  const FemMesh mirrored = mesh_of(body, {0.01, 0.4}, Transform{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
  ASSERT_EQ(plain.nodes.size(), mirrored.nodes.size());
  ASSERT_EQ(plain.triangles.size(), mirrored.triangles.size());
  for (std::size_t n = 0; n < plain.nodes.size(); ++n)
    EXPECT_EQ(mirrored.nodes[n], (Vec3{-plain.nodes[n].x, plain.nodes[n].y, plain.nodes[n].z}));
  // Corner 0 stays and the other two change places, which turns the mirrored surface outward
  // again. The closed flag cannot show this: if all triangles were reversed, their sides would
  // still pair up.
  for (std::size_t t = 0; t < plain.triangles.size(); ++t)
    EXPECT_EQ(mirrored.triangles[t], (Triangle{plain.triangles[t][0], plain.triangles[t][2], plain.triangles[t][1]}));
  EXPECT_TRUE(mirrored.closed);
  EXPECT_EQ(mirrored.vertices[0]->x, -plain.vertices[0]->x);
}

TEST(FemMeshBody, ScaledPlacementDoublesTheLongestEdgeOnly) {
  const auto body = brep_fixtures::box(1.0);
  const FemMesh plain = mesh_of(body, {0.01, 0.4});
  const FemMesh scaled = mesh_of(body, {0.01, 0.4}, Transform{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {5, 0, 0}});
  // Equal triangles mean that max_size is measured on the body before it is placed: the scaled
  // mesh has the same division and its edges may be up to 0.8 long. Uniform scaling leaves the
  // angles alone, up to rounding.
  EXPECT_EQ(scaled.triangles, plain.triangles);
  EXPECT_DOUBLE_EQ(scaled.longest_edge, 2 * plain.longest_edge);
  EXPECT_NEAR(scaled.min_angle, plain.min_angle, 1e-9);
}

TEST(FemMeshBody, CylinderHasClosedCirclesAndASeamInsideTheLateralFace) {
  // Edges given by parameter curves only.
  const FemMesh m = mesh_of(brep_fixtures::cylinder(1.0, 2.0, false), {0.01, 0.25});
  expect_consistent(m);
  EXPECT_TRUE(m.closed);
  EXPECT_LE(m.longest_edge, 0.25);
  ASSERT_EQ(m.edges.size(), 3U);
  // Edges 0 and 1 are the circles: no end vertex, a closed chain and a single run. A circle of
  // radius 1 is about 6.28 round, so pieces of at most 0.25 make at least 26 nodes; the check asks
  // for more than 20.
  for (int circle : {0, 1}) {
    const fem::FemEdge& e = m.edges[circle];
    SCOPED_TRACE(circle);
    EXPECT_FALSE(e.end.has_value());
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(e.runs, std::vector<std::uint32_t>{0});
    EXPECT_GT(e.nodes.size(), 20U);
    EXPECT_FALSE(e.seam);
  }
  // The lateral face meets itself along the seam, so face and other_face are both 0. The chain is
  // open, as it runs along the height and does not return.
  const fem::FemEdge& seam = m.edges[2];
  EXPECT_TRUE(seam.seam);
  EXPECT_EQ(seam.face, 0U);
  EXPECT_EQ(seam.other_face, 0U);
  EXPECT_FALSE(seam.closed);
  EXPECT_EQ(seam.runs, std::vector<std::uint32_t>{0});
  EXPECT_GE(seam.nodes.size(), 9U);  // 2 high, at most 0.25 apart
}

TEST(FemMeshBody, SphereSeamRunsFromPoleToPole) {
  const FemMesh m = mesh_of(brep_fixtures::sphere(1.0), {0.01, 0.3});
  expect_consistent(m);
  EXPECT_TRUE(m.closed);
  EXPECT_LE(m.longest_edge, 0.3);
  ASSERT_EQ(m.edges.size(), 1U);
  EXPECT_TRUE(m.edges[0].seam);
  EXPECT_EQ(m.edges[0].runs, std::vector<std::uint32_t>{0});
  EXPECT_NEAR(std::fabs(m.nodes[m.edges[0].nodes.front()].z), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(m.nodes[m.edges[0].nodes.back()].z), 1.0, 1e-12);
}

TEST(FemMeshBody, OpenSheetTakesNoCensus) {
  const FemMesh m = mesh_of(brep_fixtures::trimmed_patch(), {0.01, 0.5});
  expect_consistent(m);
  // Empty open_edges do not mean a closed surface: for a sheet the lists stay empty because no
  // census is taken, and closed is what tells.
  EXPECT_FALSE(m.closed);
  EXPECT_TRUE(m.open_edges.empty());
  EXPECT_TRUE(m.folded_edges.empty());
  EXPECT_EQ(m.face_count, 1U);
  EXPECT_EQ(m.edges.size(), 4U);
  for (const fem::FemEdge& e : m.edges) EXPECT_FALSE(e.other_face.has_value());
}

TEST(FemMeshBody, EdgesWithoutIdsGiveNoFemEdges) {
  brep_fixtures::PolyOptions o;
  o.ids = false;
  const FemMesh m = mesh_of(brep_fixtures::box(1.0, o), {0.01, 0.5});
  EXPECT_TRUE(m.edges.empty());
  EXPECT_FALSE(m.closed);
  for (const fem::NodeOn& tag : m.node_on) EXPECT_NE(tag.kind, NodeOnKind::edge);
}

// The weld -------------------------------------------------------------------------------------

TEST(FemWeld, NegativeZeroJoinsAndOneUlpStaysApart) {
  Mesh m;
  const double next = std::nextafter(1.0, 2.0);
  // Corner 3 differs from corner 0 in the sign of zero alone and joins it. Corner 4 is the next
  // double after 1, so it must not join corner 1. Six corners give five nodes, numbered as met:
  // corner 4 becomes node 3 and corner 5 node 4.
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0, 0, 0}, {next, 0, 0}, {0, 0, 1}};
  m.indices = {0, 1, 2, 3, 4, 5};
  const fem::WeldedMesh w = fem::weld_and_build(m, std::vector<std::uint32_t>{7, 9}, 2);
  ASSERT_EQ(w.nodes.size(), 5U);
  EXPECT_EQ(w.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 3, 4}}));
  EXPECT_EQ(w.triangle_faces, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(w.node_faces, (std::vector<std::uint32_t>{7, 7, 7, 9, 9}));
  // Needs signbit, as -0.0 == 0.0 would hide a wrong sign from a plain comparison.
  EXPECT_FALSE(std::signbit(w.nodes[0].x));
}

TEST(FemWeld, CollapsedTrianglesLeaveWithTheirFaceAndTheirOnlyNodes) {
  Mesh m;
  // Triangle 0 collapses (corners 0 and 1 coincide); node 2 is used only by it.
  m.positions = {{0, 0, 0}, {0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2, 0, 3, 4};
  // With triangle 0 gone, corner 2 has no user left and is dropped too, so corners 0, 3 and 4
  // become nodes 0, 1 and 2. The face list shrinks in step and keeps 2.
  const fem::WeldedMesh w = fem::weld_and_build(m, std::vector<std::uint32_t>{1, 2}, 2);
  EXPECT_EQ(w.nodes, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(w.triangles, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_EQ(w.triangle_faces, std::vector<std::uint32_t>{2});
}

// Node tags and chains on a hand-made weld -----------------------------------------------------

TEST(FemTopology, VertexMatchingWithinReachThenWithinTolerance) {
  // The unit cube; nodes placed by hand with the edges the mesher would list for them.
  const auto body = brep_fixtures::box(1.0);
  const auto analysis = body.analyse();
  std::uint32_t origin_vertex = fem::no_node;
  for (std::size_t v = 0; v < analysis.vertices.size(); ++v)
    if (analysis.vertices[v].first && analysis.vertices[v].second == Vec3{0, 0, 0})
      origin_vertex = static_cast<std::uint32_t>(v);
  ASSERT_NE(origin_vertex, fem::no_node);
  fem::WeldedMesh w;
  w.nodes = {{1e-3, 0, 0}, {0, 0, 0}, {1e-12, 0, 0}, {0.5, 0.5, 0}};
  w.triangles = {{0, 1, 3}, {1, 2, 3}};
  w.triangle_faces = {4, 4};
  w.node_faces = {4, 4, 4, 4};
  // Node 0 lies on two edges (ids 0 and 1) but misses every vertex by 1e-3.
  orvalinth_brep::solid::PointEdges provenance;
  provenance[orvalinth_brep::solid::point_key(w.nodes[0])] = {1, 0};
  struct Case {
    double tolerance;
    fem::NodeOn node0;
  };
  // Node 0 is 1e-3 from the corner. A tolerance of 0.01 takes it for the vertex; with 1e-4 it
  // falls back to an edge, the lower of its two.
  for (const Case& c : {Case{0.01, {NodeOnKind::vertex, origin_vertex}}, Case{1e-4, {NodeOnKind::edge, 0}}}) {
    SCOPED_TRACE(c.tolerance);
    const fem::Topology t = fem::attach_topology(body, c.tolerance, w.nodes, provenance, w);
    EXPECT_EQ(t.node_on[0], c.node0);
    // Node 1 is the corner itself; node 2 is within reach of it too but comes later.
    EXPECT_EQ(t.node_on[1], (fem::NodeOn{NodeOnKind::vertex, origin_vertex}));
    EXPECT_EQ(t.node_on[2], (fem::NodeOn{NodeOnKind::vertex, origin_vertex}));
    // Under the tolerance of 0.01 node 0 matches this vertex as well and has the lower number, yet
    // the vertex keeps node 1: matches within reach go before those within the tolerance.
    EXPECT_EQ(t.vertex_nodes[origin_vertex], 1U);
    EXPECT_EQ(t.node_on[3], (fem::NodeOn{NodeOnKind::face, 4}));
    EXPECT_EQ(t.node_edges[0], (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(t.proper_solid);
  }
}

TEST(FemTopology, AnEdgeCutInTwoGivesTwoRunsStartingAtOpenEnds) {
  // Nodes 0..5 along the x axis of the unit cube (edge id 0 in the fixture runs from vertex 0 to
  // 1); the side 2-3 is missing, so the chain falls apart into 0-1-2 and 3-4-5.
  const auto body = brep_fixtures::box(1.0);
  fem::WeldedMesh w;
  // The x values run from 0.1 to 0.85, at least 0.1 away from both corners and so far outside the
  // tolerance of 0.01; none of these nodes turns into a vertex node.
  for (int i = 0; i < 6; ++i) w.nodes.push_back({0.1 + 0.15 * i, 0, 0});
  w.nodes.push_back({0.5, 0.5, 0});
  // A fan around node 6. The sides lie along the edge as 1-0, 2-1, 4-3 and 5-4, against the order
  // expected in the chain, so the chain does not simply copy the winding.
  w.triangles = {{1, 0, 6}, {2, 1, 6}, {4, 3, 6}, {5, 4, 6}};
  w.triangle_faces = {0, 0, 0, 0};
  w.node_faces.assign(7, 0);
  orvalinth_brep::solid::PointEdges provenance;
  for (int i = 0; i < 6; ++i) provenance[orvalinth_brep::solid::point_key(w.nodes[i])] = {0};
  const fem::Topology t = fem::attach_topology(body, 0.01, w.nodes, provenance, w);
  ASSERT_FALSE(t.edges.empty());
  EXPECT_EQ(t.edges[0].nodes, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(t.edges[0].runs, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_FALSE(t.edges[0].closed);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.node_on[i], (fem::NodeOn{NodeOnKind::edge, 0}));
}

// Plain meshes ---------------------------------------------------------------------------------

Mesh flat_cube() {
  // Separate corners per face, outward winding.
  const Vec3 c[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  Mesh m;
  for (const auto& q : quads) {
    // Read before the four corners are added, so it is the number of the first. Each quad gets
    // corners of its own, 24 in all, and two triangles that share the diagonal from its corner 0
    // to its corner 2.
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    for (int k : q) m.positions.push_back(c[k]);
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  return m;
}

TEST(FemOfMesh, SingleTriangleIsOpenAllRound) {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
  m.indices = {0, 1, 2};
  const auto r = fem::fem_mesh_of_mesh(m, Transform{});
  ASSERT_TRUE(r);
  const std::vector<fem::FemCensusRow> open{{0, 1, {}}, {1, 2, {}}, {2, 0, {}}};
  EXPECT_EQ(r->open_edges, open);
  EXPECT_TRUE(r->folded_edges.empty());
  EXPECT_FALSE(r->closed);
  EXPECT_TRUE(r->from_mesh);
  EXPECT_EQ(r->face_count, 1U);
  EXPECT_EQ(r->node_on, std::vector<fem::NodeOn>(3, {NodeOnKind::face, 0}));
  EXPECT_TRUE(r->edges.empty() && r->vertices.empty() && r->vertex_nodes.empty());
  EXPECT_NEAR(r->min_angle, std::atan(0.5) * 180 / std::numbers::pi, 1e-12);
}

TEST(FemOfMesh, FlatShadedCubeWeldsClosedAndAWrongFaceShowsInTheCensus) {
  const auto closed = fem::fem_mesh_of_mesh(flat_cube(), Transform{});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->nodes.size(), 8U);
  EXPECT_EQ(closed->triangles.size(), 12U);
  EXPECT_TRUE(closed->closed);

  const auto mirrored = fem::fem_mesh_of_mesh(flat_cube(), Transform{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}});
  ASSERT_TRUE(mirrored);
  EXPECT_TRUE(mirrored->closed);
  Mesh placed = flat_cube();
  placed.transform(Transform{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}});
  // A positive volume after the mirror shows that Mesh::transform turns the winding round too.
  EXPECT_GT(placed.signed_volume(), 0);

  Mesh wrong = flat_cube();
  // Turns both triangles of the first quad. Their shared diagonal still pairs, but the four outer
  // sides now run the same way as those of the neighbours: met twice and without a reverse, they
  // are listed as open and as folded.
  std::swap(wrong.indices[1], wrong.indices[2]);
  std::swap(wrong.indices[4], wrong.indices[5]);
  const auto r = fem::fem_mesh_of_mesh(wrong, Transform{});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->closed);
  EXPECT_EQ(r->open_edges.size(), 4U);
  EXPECT_EQ(r->folded_edges.size(), 4U);
  EXPECT_EQ(r->open_edges, r->folded_edges);
}

TEST(FemOfMesh, NothingToWeldOrABadPlacementIsRefused) {
  Mesh collapsed;
  collapsed.positions = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
  collapsed.indices = {0, 1, 2};
  Mesh out_of_range;
  out_of_range.positions = {{0, 0, 0}, {1, 0, 0}};
  out_of_range.indices = {0, 1, 7};
  // No triangle survives in any of the three: there is none, two corners coincide, or an index (7)
  // is beyond the two positions.
  for (const Mesh& m : {Mesh{}, collapsed, out_of_range})
    EXPECT_EQ(error_text(fem::fem_mesh_of_mesh(m, Transform{})), "the body meshes to no triangles");
  const Transform bad{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, nan_value, 0}};
  // The mesh is empty as well, and the placement is what gets reported.
  EXPECT_EQ(error_text(fem::fem_mesh_of_mesh(Mesh{}, bad)).rfind("bad FEM mesh input: placement must be", 0), 0U);
}

TEST(FemOfMesh, NanCornersStayApartAndLeaveTheQualityToTheOthers) {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan_value, 0, 0}, {0, nan_value, 0}, {0, 0, inf}};
  m.indices = {3, 4, 5, 0, 1, 2};
  const auto r = fem::fem_mesh_of_mesh(m, Transform{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nodes.size(), 6U);
  EXPECT_EQ(r->triangles.size(), 2U);
  // All three sides of triangle 0 touch a NaN coordinate, so its lengths are NaN and must not
  // reach the results. Triangle 1, with angles of 45, 45 and 90 degrees, decides the quality.
  EXPECT_NEAR(r->min_angle, 45.0, 1e-9);
  EXPECT_EQ(r->worst_triangle, 1U);
  EXPECT_DOUBLE_EQ(r->longest_edge, std::sqrt(2.0));
  EXPECT_EQ(r->open_edges.size(), 6U);
}

TEST(FemOfMesh, SoupOfASphereWeldsIntoAClosedSurface) {
  constexpr int rings = 12, segments = 24;
  const Mesh soup = brep_fixtures::sphere_soup(rings, segments);
  const auto r = fem::fem_mesh_of_mesh(soup, Transform{});
  ASSERT_TRUE(r);
  // Two poles and 11 rings of 24 points, 266 nodes. The weld joins equal coordinates alone, so
  // points shared by triangles must come out of the fixture identical.
  EXPECT_EQ(r->nodes.size(), static_cast<std::size_t>(2 + (rings - 1) * segments));
  EXPECT_TRUE(r->closed);
  EXPECT_GT(r->min_angle, 5.0);
}

}  // namespace
