#include "orvalinth_brep_file/body_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "brep_text.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"

namespace {

using orvalinth::CadDocument;
using orvalinth::Mesh;
using orvalinth_brep_file::BrepReader;
using orvalinth_test::area_of;

CadDocument open_corpus(const std::string& name) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  auto doc = BrepReader().parse_document(brep_text::bytes_of(s));
  EXPECT_TRUE(doc) << name;
  return doc ? std::move(*doc) : CadDocument{};
}

struct Body {
  orvalinth::NodeIndex node = 0;
  orvalinth::Counted<const orvalinth_brep::TrimmedBrep> brep;
};

std::vector<Body> bodies_of(const CadDocument& doc) {
  std::vector<Body> out;
  for (const auto& n : doc.nodes)
    if (auto b = orvalinth_brep::brep_of(doc, n.index)) out.push_back({n.index, b});
  return out;
}

// Exact figures from OpenCASCADE (vprops, sprops).
struct SolidCase {
  const char* name;
  double area, volume;
};
const SolidCase closed_solids[] = {
    {"bottle", 23266, 6962.51},
    {"solid", 39481.4, 259982},
    {"mal_ecrou", 5805.66, 30410.6},
    {"wedge_ok", 421.605, 560},
};

void expect_watertight(const Mesh& mesh, double extent) {
  const auto closure = orvalinth_test::closure_of(mesh, extent);
  EXPECT_EQ(closure.unpaired, 0u);
  EXPECT_GT(closure.volume, 0);
}

// Every face of the closed corpus solids gets triangles at quality 0.5 (through the document, with
// no note) and at quality 1 (from the mesher), and the finer mesh has more triangles.
TEST(BrepBodyMesh, ClosedSolidsMeshEveryFace) {
  namespace tb = orvalinth_brep::trimmed_brep;
  for (const SolidCase& c : closed_solids) {
    SCOPED_TRACE(c.name);
    CadDocument doc = open_corpus(c.name);
    auto bodies = bodies_of(doc);
    ASSERT_EQ(bodies.size(), 1u);
    const Body& body = bodies[0];
    const Mesh* mesh = doc.get_mesh(body.node);
    ASSERT_NE(mesh, nullptr);
    EXPECT_GT(mesh->indices.size(), 0u);
    EXPECT_TRUE(doc.geometry_diagnostics().empty());
    ASSERT_TRUE(doc.estimate_triangles(body.node));
    EXPECT_GT(*doc.estimate_triangles(body.node), 0u);

    const double extent = body.brep->extent();
    tb::MeshEdgesCounts fine = tb::mesh_with_edges_reporting_uv(
        *body.brep, false, 3, orvalinth_brep::trimmed::curvature_tolerance(1.0F, extent),
        orvalinth_brep::trimmed::edge_ceiling(1.0F, extent));
    ASSERT_EQ(fine.face_triangles.size(), body.brep->faces.size());
    EXPECT_EQ(tb::faces_left_out(fine.face_triangles), 0u);
    EXPECT_EQ(fine.refused_pieces, 0u);
    EXPECT_GE(fine.mesh.indices.size(), mesh->indices.size());
  }
}

// The body's mesh at a quality: the document's own at 0.5, straight from the mesher otherwise.
Mesh mesh_at(const CadDocument& doc, const Body& body, float quality) {
  if (quality == 0.5F) {
    const Mesh* mesh = doc.get_mesh(body.node);
    return mesh ? *mesh : Mesh{};
  }
  const double extent = body.brep->extent();
  return orvalinth_brep::trimmed_brep::mesh_with_edges(*body.brep, false,
                                                       orvalinth_brep::trimmed::curvature_tolerance(quality, extent),
                                                       orvalinth_brep::trimmed::edge_ceiling(quality, extent))
      .mesh;
}

// Area and volume within 1 % at quality 0.5 and 0.5 % at quality 1, and watertight where marked.
TEST(BrepBodyMesh, ClosedSolidsMeshToTheirAreaAndVolume) {
  const struct {
    const char* name;
    float quality;
    bool watertight;
  } cases[] = {
      {"wedge_ok", 0.5F, true},  {"wedge_ok", 1.0F, true}, {"bottle", 1.0F, true}, {"mal_ecrou", 1.0F, true},
      {"mal_ecrou", 0.5F, true}, {"solid", 0.5F, true},    {"solid", 1.0F, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.quality));
    const SolidCase* exact = nullptr;
    for (const SolidCase& s : closed_solids)
      if (std::string(s.name) == c.name) exact = &s;
    ASSERT_NE(exact, nullptr);
    CadDocument doc = open_corpus(c.name);
    auto bodies = bodies_of(doc);
    ASSERT_EQ(bodies.size(), 1u);
    const Mesh mesh = mesh_at(doc, bodies[0], c.quality);
    const double share = c.quality == 0.5F ? 0.01 : 0.005;
    EXPECT_NEAR(area_of(mesh), exact->area, share * exact->area);
    EXPECT_NEAR(mesh.signed_volume(), exact->volume, share * exact->volume);
    if (c.watertight) expect_watertight(mesh, bodies[0].brep->extent());
  }
}

// The whole promise for every closed solid at both qualities: the bottle's thread (faces on
// parameter lines winding twice around the neck) and solid.brep's edges placed at two heights
// included.
TEST(BrepBodyMesh, ClosedSolidsMeshWatertightWithExactAreaAndVolume) {
  for (const SolidCase& c : closed_solids) {
    for (float quality : {0.5F, 1.0F}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(quality));
      CadDocument doc = open_corpus(c.name);
      auto bodies = bodies_of(doc);
      ASSERT_EQ(bodies.size(), 1u);
      const Mesh mesh = mesh_at(doc, bodies[0], quality);
      const double share = quality == 0.5F ? 0.01 : 0.005;
      expect_watertight(mesh, bodies[0].brep->extent());
      EXPECT_NEAR(area_of(mesh), c.area, share * c.area);
      EXPECT_NEAR(mesh.signed_volume(), c.volume, share * c.volume);
    }
  }
}

// One edge shape used at two places (under two locations) is two edges of the body: every edge
// of a closed solid is used by exactly two trims, and its mesh closes.
TEST(BrepBodyMesh, AnEdgePlacedTwiceIsTwoEdges) {
  CadDocument doc = open_corpus("solid");
  auto bodies = bodies_of(doc);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(orvalinth_brep::TrimmedBrep::encloses_a_solid(bodies[0].brep->trims));
}

TEST(BrepBodyMesh, OpenFacesMeshToTheirArea) {
  const SolidCase open_faces[] = {{"face1", 1.68719, 0}, {"face2", 26273.5, 0}, {"wing", 12.3773, 0}};
  for (const SolidCase& c : open_faces) {
    SCOPED_TRACE(c.name);
    CadDocument doc = open_corpus(c.name);
    double area = 0;
    for (const Body& b : bodies_of(doc)) {
      const Mesh* mesh = doc.get_mesh(b.node);
      ASSERT_NE(mesh, nullptr);
      area += area_of(*mesh);
    }
    EXPECT_NEAR(area, c.area, 0.01 * c.area);
    EXPECT_TRUE(doc.geometry_diagnostics().empty());
  }
}

TEST(BrepBodyMesh, SharedEdgesGiveOneSetOfExactPieces) {
  CadDocument doc = open_corpus("wedge_ok");
  auto bodies = bodies_of(doc);
  ASSERT_EQ(bodies.size(), 1u);
  const auto* beziers = doc.geometry->get_edges_as_beziers(bodies[0].node);
  ASSERT_NE(beziers, nullptr);
  // Twelve straight edges, each shared by two faces.
  EXPECT_EQ(beziers->size(), 12u);
  const auto& box = *doc.geometry->get_bounds(bodies[0].node);
  for (const auto& b : *beziers)
    for (const auto& p : {b.points[0], b.points[3]})
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GE(p[axis], box.min[axis] - 1e-9);
        EXPECT_LE(p[axis], box.max[axis] + 1e-9);
      }
}

TEST(BrepBodyMesh, FacesLeftWithoutTrianglesAreNotedOnce) {
  CadDocument doc = open_corpus("wedge_ok");
  auto bodies = bodies_of(doc);
  ASSERT_EQ(bodies.size(), 1u);
  orvalinth_brep::TrimmedBrep broken = *bodies[0].brep;
  broken.faces[2].loops.clear();  // a face without a boundary cannot be filled

  orvalinth_brep_file::MeshNotes notes;
  const auto settings = orvalinth_brep_file::mesh_settings(broken);
  // The model is only read for exact edges; an empty one gives none.
  const orvalinth_brep_file::Model empty;
  for (int round = 0; round < 2; ++round) {
    auto built = orvalinth_brep_file::body_mesh(broken, empty, 0, settings, orvalinth::math::Transform::identity(),
                                                "solid #7", notes);
    EXPECT_GT(built.mesh.indices.size(), 0u);
  }
  auto all = notes.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], "solid #7: 1 face of 6 left without triangles");

  // An intact body leaves no note.
  orvalinth_brep_file::MeshNotes none;
  orvalinth_brep_file::body_mesh(*bodies[0].brep, empty, 0, settings, orvalinth::math::Transform::identity(), "solid #7",
                                 none);
  EXPECT_TRUE(none.all().empty());
}

// A square face whose first edge is a unit circle run through a parameter range of 0 to 1e15
// (1.6e14 laps), from a damaged file: its boundary points fall back and forth along one thin
// band, nearly every one beside nearly every segment, and weaving them into each other once took
// hours and gigabytes. The face is left without triangles and noted, at once.
TEST(BrepBodyMesh, BoundaryRunningBackOverItselfIsLeftOutAtOnce) {
  const std::string text = R"(DBRep_DrawableShape

CASADE Topology V3, (c) Matra-Da 0 1 8 0 1 8 0 1 8 0 1 : 0 1 8 0 1 8 0 1 8 0 1 8 0 1 8 0 1 8 00 1 0
1 1 0 0 1
1 1 1 -1 0
1 0 1 0 -1
Curves 4
2 0 0 0 0 0 1 1 0 0 0 1 0 1
1 1 0 0 0 1 0
1 1 1 0 -1 0 0
1 0 1 0 0 -1 0
Polygon3D 0
PolygonOnTriangulations 0
Surfaces 1
1 0 0 0 0 0 1 1 50 0 0 1 0
Triangulations 0

TShapes 10
Ve
1e-07
0 0 0
0 0

0101000
*
Ve
1e-06
1 0 0
0 0

0101000
*
Ve
1e-07
1 1 0
0 0

0101000
*
Ve
1e-07
0 1 0
0 0

0101000
*
Ed
 1e-07 1 1 0
1 1 0 0 1e15
2 1 1 0 0 1e15
0

0101000
+10 0 -9 0 *
Ed
 1e-07 1 1 0
1 2 0 0 1
2 2 1 0 0 1
0

0101000
+9 0 -8 0 *
Ed
 1e-07 1 1 0
1 3 0 0 1
2 3 1 0 0 1
0

0101000
+8 0 -7 0 *
Ed
 1e-07 1 1 0
1 4 0 0 1
2 4 1 0 0 1
0

0101000
+7 0 -10 0 *
Wi

0101000
+6 0 +5 0 +4 0 +3 0 *
Fa
0 1e-07 1 1

0101000
+2 0 *

+1 0
)";
  auto doc = BrepReader().parse_document(brep_text::bytes_of(text));
  ASSERT_TRUE(doc);
  auto bodies = bodies_of(*doc);
  ASSERT_EQ(bodies.size(), 1u);
  orvalinth_brep_file::MeshNotes notes;
  const auto settings = orvalinth_brep_file::mesh_settings(*bodies[0].brep);
  const orvalinth_brep_file::Model empty;
  const auto built = orvalinth_brep_file::body_mesh(*bodies[0].brep, empty, 0, settings,
                                                    orvalinth::math::Transform::identity(), "face #1", notes);
  EXPECT_EQ(built.mesh.indices.size(), 0u);
  const auto all = notes.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], "face #1: 1 face of 1 left without triangles");
}

TEST(BrepBodyMesh, MovedBezierMovesPointsAndKeepsWeights) {
  orvalinth::RationalBezier b{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}, {1, 0.5, 0.5, 1}};
  orvalinth::math::Transform t = orvalinth::math::Transform::identity();
  t.origin = {10, 20, 30};
  t.x = {0, 1, 0};
  t.y = {-1, 0, 0};
  auto m = orvalinth_brep_file::moved_bezier(b, t);
  EXPECT_EQ(m.points[1], (orvalinth::math::Vec3{10, 21, 30}));
  EXPECT_EQ(m.points[2], (orvalinth::math::Vec3{9, 21, 30}));
  EXPECT_EQ(m.weights, b.weights);
}

}  // namespace
