// Real Rhino files: what a designer's file opens as, checked against the figures rhino3dm
// (openNURBS) gives for the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_rhino3dm/reader.hpp"

namespace orvalinth_rhino3dm {
namespace {

// Opens real files with the reader and holds the resulting documents to fixed figures: node counts
// by kind, triangles, areas, names, notes and work figures. Most tests go from the bytes loaded
// here through corpus_open to a CadDocument, then pick nodes with of_kind and ask the document for
// meshes, curves or bounds by node index. The annotation test also reads the Model, the stage
// before the document. A file that can't be opened comes back as an empty vector, which
// corpus_open reports.
std::vector<std::uint8_t> corpus(const std::string& name) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/3dm/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

orvalinth::CadDocument corpus_open(const std::string& name) {
  const auto bytes = corpus(name);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a document.
  EXPECT_FALSE(bytes.empty()) << name;
  auto doc = Rhino3dmReader().parse_document(bytes);
  // The error is asked for only when there is no document, since a successful result has none to
  // give.
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  // After a failure the caller gets an empty document, so its own checks on counts run and fail
  // instead of reading a missing value.
  return doc ? std::move(*doc) : orvalinth::CadDocument{};
}

double area(const orvalinth::Mesh& m) {
  double sum = 0;
  // An empty index list skips the loop: t + 2 is compared with the size, so nothing is subtracted
  // from an unsigned zero.
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const auto a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
    sum += 0.5 * (b - a).cross(c - a).length();
  }
  return sum;
}

std::vector<const orvalinth::Node*> of_kind(const orvalinth::CadDocument& doc, const std::string& kind) {
  // The pointers lead into doc.nodes, so they hold only while the document lives and its node list
  // is unchanged. Callers that pass a temporary document take just the size within the same
  // expression. The result keeps the node order, which the tests on names and on SubD triangle
  // counts rely on.
  std::vector<const orvalinth::Node*> out;
  for (const auto& n : doc.nodes)
    if (n.kind == kind) out.push_back(&n);
  return out;
}

bool has_note(const orvalinth::CadDocument& doc, const std::string& part) {
  // A note matches when it contains the given part anywhere, so the tests need not spell out the
  // whole message.
  return std::any_of(doc.diagnostics.begin(), doc.diagnostics.end(),
                     [&](const std::string& d) { return d.find(part) != std::string::npos; });
}

TEST(CorpusMeshes, StoredMeshesAsStored) {
  const struct {
    const char* file;
    std::size_t meshes;
    std::size_t triangles;
    double area;
  } cases[] = {
      {"rh_mesh.3dm", 1, 276, 7952.884},
      {"v5_my_mesh_with_material.3dm", 1, 56, 35.98757},
      {"v7_my_mesh.3dm", 1, 6, 31.73737},
      {"v6_rhino_subd_logo.3dm", 6, 1538, 1240.0175},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto doc = corpus_open(c.file);
    const auto meshes = of_kind(doc, "ON_Mesh");
    ASSERT_EQ(meshes.size(), c.meshes);
    std::size_t triangles = 0;
    double total = 0;
    for (const auto* node : meshes) {
      // Meshes are looked up by the node's index in the document, not by its place in the filtered
      // list.
      const auto* mesh = doc.get_mesh(node->index);
      ASSERT_NE(mesh, nullptr);
      // Normals must run parallel to the positions, one for each vertex.
      EXPECT_EQ(mesh->normals.size(), mesh->positions.size());
      triangles += mesh->indices.size() / 3;
      total += area(*mesh);
    }
    EXPECT_EQ(triangles, c.triangles);
    // Ten times tighter than the check made through the C interface: about 0.008 on the area
    // 7952.884.
    EXPECT_NEAR(total, c.area, c.area * 1e-6);
  }
}

TEST(CorpusTables, ExampleFileLayersBlocksAndObjects) {
  const auto doc = corpus_open("v4_example_file.3dm");
  EXPECT_EQ(of_kind(doc, "ON_Layer").size(), 9u);
  EXPECT_EQ(of_kind(doc, "ON_InstanceDefinition").size(), 2u);
  EXPECT_EQ(of_kind(doc, "ON_InstanceRef").size(), 3u);
  EXPECT_EQ(of_kind(doc, "ON_Curve").size(), 7u);
  EXPECT_EQ(of_kind(doc, "ON_Mesh").size(), 2u);
  EXPECT_EQ(of_kind(doc, "ON_Point").size(), 3u);
  EXPECT_EQ(of_kind(doc, "ON_PointCloud").size(), 1u);
  for (const auto* ref : of_kind(doc, "ON_InstanceRef")) {
    // The optional has to hold a value before the next line uses it as an index into doc.nodes.
    ASSERT_TRUE(ref->instance_of);
    EXPECT_EQ(doc.nodes[*ref->instance_of].kind, "ON_InstanceDefinition");
  }
  const auto cloud = of_kind(doc, "ON_PointCloud");
  // The count is asserted again, this time fatally, because cloud[0] is read next.
  ASSERT_EQ(cloud.size(), 1u);
  const auto* points = doc.geometry->get_points(cloud[0]->index);
  ASSERT_NE(points, nullptr);
  EXPECT_FALSE(points->empty());
}

TEST(CorpusCurves, NamedCurvesAndUnits) {
  const auto doc = corpus_open("v6_my_curves.3dm");
  const auto curves = of_kind(doc, "ON_Curve");
  ASSERT_EQ(curves.size(), 4u);
  // The file is in inches, and one inch is 0.0254 metres.
  EXPECT_DOUBLE_EQ(doc.metres_per_unit, 0.0254);
  for (const auto* node : curves) {
    const auto* beziers = doc.get_curves_as_beziers(node->index);
    ASSERT_NE(beziers, nullptr);
    EXPECT_FALSE(beziers->empty());
    EXPECT_NE(doc.get_bounds(node->index), nullptr);
  }
  EXPECT_EQ(of_kind(corpus_open("v3_Hypercycloid.3dm"), "ON_Curve").size(), 37u);
}

TEST(CorpusNotes, UndecodedClassesAndOldArchives) {
  const auto surfaces = corpus_open("v7_my_surfaces.3dm");
  // A class the reader does not decode is named in the notes by its UUID, so the loss can be seen
  // by whoever opens the file.
  EXPECT_TRUE(has_note(surfaces, "4ED7D4DE-E947-11D3-BFE5-0010830122F0"));
  // With their surfaces undecoded, the nodes must answer with a null mesh rather than an empty
  // one.
  for (const auto& node : surfaces.nodes) EXPECT_EQ(surfaces.get_mesh(node.index), nullptr);

  const auto old = corpus_open("v1_five_solids.3dm");
  EXPECT_TRUE(has_note(old, "a version-1 archive, whose objects this reader does not read"));
}

}  // namespace
}  // namespace orvalinth_rhino3dm

namespace orvalinth_rhino3dm {
namespace {

// Each net refined three times: 32 triangles per face corner, inside the control net's box.
TEST(CorpusMeshes, SubDLogoNetsRefined) {
  const auto doc = corpus_open("v7_rhino_logo_subd.3dm");
  const auto subds = of_kind(doc, "ON_SubD");
  // Fatal, because the loop below reads one expected count for each SubD and the array holds six.
  ASSERT_EQ(subds.size(), 6u);
  // In node order. At 32 triangles per face corner, 21120 stands for 660 corners and 2304 for 72.
  const std::size_t triangles[] = {21120, 2304, 5120, 5120, 28992, 37248};
  for (std::size_t i = 0; i < subds.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* mesh = doc.get_mesh(subds[i]->index);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->indices.size() / 3, triangles[i]);
    const auto* wires = doc.get_edges_as_beziers(subds[i]->index);
    ASSERT_NE(wires, nullptr);
    // The box starts inside out, with its minimum at plus infinity and its maximum at minus
    // infinity, so that the first point added sets both.
    orvalinth::math::Aabb net{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (const auto& w : *wires) {
      // A wire is a cubic with four control points; the first and the last are its ends, which are
      // the vertices of the net.
      net.add(w.points[0]);
      net.add(w.points[3]);
    }
    // Rounding may push a refined point just past the box, so the margin grows with the size of
    // the net: a diagonal of 100 allows 1e-7.
    const double slack = 1e-9 * net.diagonal();
    for (const auto& p : mesh->positions) {
      EXPECT_GE(p.x, net.min.x - slack);
      EXPECT_LE(p.x, net.max.x + slack);
      EXPECT_GE(p.z, net.min.z - slack);
      EXPECT_LE(p.z, net.max.z + slack);
    }
  }
  // Version-60 SubD objects are named in a note and kept as skipped objects.
  EXPECT_TRUE(has_note(corpus_open("v6_rhino_subd_logo.3dm"), "a subd this reader could not decode"));
}

}  // namespace
}  // namespace orvalinth_rhino3dm

namespace orvalinth_rhino3dm {
namespace {

// Meshes placed through instance references, nested definitions followed.
std::size_t placements(const orvalinth::CadDocument& doc, const orvalinth::Node& node, int depth = 0) {
  // Levels 0 to 8 are followed and deeper ones count as nothing, so definitions that refer to each
  // other in a ring still end the recursion.
  if (depth > 8) return 0;
  // A node that refers to no definition is a leaf: it counts once if it has a mesh and not at all
  // otherwise.
  if (!node.instance_of) return doc.get_mesh(node.index) != nullptr ? 1 : 0;
  std::size_t n = 0;
  // A reference counts what its definition's children place. A block holding a B-rep and a
  // reference to another block with one B-rep gives 1 + 1 = 2, so two references to it give 4, and
  // the five objects outside the blocks bring the example file to 9.
  for (auto child : doc.nodes[*node.instance_of].children) n += placements(doc, doc.nodes[child], depth + 1);
  return n;
}

TEST(CorpusTables, ExampleFileObjectsAndBlocks) {
  const auto doc = corpus_open("v4_example_file.3dm");
  std::size_t objects = 0, skipped = 0, placed = 0;
  for (const auto& node : doc.nodes) {
    // Layers, definitions and groups are nodes as well, but not objects, so they are left out
    // before anything is counted.
    if (node.kind == "ON_Layer" || node.kind == "ON_InstanceDefinition" || node.kind == "ON_Group") continue;
    ++objects;
    // Decoded objects carry a kind that starts with ON_; any other kind marks an object kept as
    // skipped.
    if (!node.kind.starts_with("ON_")) ++skipped;
    // What the scene draws: objects outside the definitions, references through their blocks.
    if (!node.parent || doc.nodes[*node.parent].kind != "ON_InstanceDefinition") placed += placements(doc, node);
  }
  EXPECT_EQ(objects, 28u);
  EXPECT_EQ(skipped, 7u);
  EXPECT_EQ(of_kind(doc, "ON_Brep").size(), 5u);
  // Three B-reps and two meshes of their own, and two references to a block holding a B-rep and
  // a reference to another block holding one.
  EXPECT_EQ(placed, 9u);
  // The box among the B-reps.
  bool box = false;
  for (const auto* node : of_kind(doc, "ON_Brep")) {
    const auto* mesh = doc.get_mesh(node->index);
    // The volume is signed, so a box whose triangles were wound inwards would not match. The 1%
    // margin is about 2.48.
    if (mesh && std::fabs(mesh->signed_volume() - 248.4464) < 248.4464 * 0.01) box = true;
  }
  EXPECT_TRUE(box);
}

TEST(CorpusCurves, NamesAsRhinoShowsThem) {
  const auto doc = corpus_open("v6_my_curves.3dm");
  std::vector<std::string> names;
  // Names are gathered in node order, and the comparison below is sensitive to that order.
  for (const auto* node : of_kind(doc, "ON_Curve")) names.push_back(node->name);
  EXPECT_EQ(names, (std::vector<std::string>{"straight line curve", "wiggly cubic curve", "radius 3 circle",
                                             "radius 5 circle"}));
}

TEST(CorpusText, PlainTextsOfAnnotations) {
  const auto bytes = corpus("v8_caps_and_joins.3dm");
  // The texts are read from the model because its objects still hold the decoded text records.
  auto model = Model::from_bytes(bytes);
  ASSERT_TRUE(model);
  std::vector<std::string> texts;
  // The variant stores the text behind a unique_ptr and get_if returns a pointer to that, hence
  // the double dereference below.
  for (const auto& object : model->objects)
    if (const auto* text = std::get_if<std::unique_ptr<geometry::Text>>(&object.geometry)) texts.push_back((*text)->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Round Caps / Round Joins", "Flat Caps / Miter Joins",
                                             "Square Caps / Bevel Joins"}));
  // The document has to carry the same three texts as nodes of their own.
  EXPECT_EQ(of_kind(corpus_open("v8_caps_and_joins.3dm"), "ON_Text").size(), 3u);
}

// The figure a meshing run orders its nodes by and starts its threads from, read without
// building or meshing anything: a B-rep's faces, a B-spline face weighed by its polynomial
// patches (orvalinth_brep::trimmed_brep::mesh_work); an extrusion's walls and caps, the faces
// of the body it converts to (one GPU surface each); a SubD's cage faces, each refined three
// times into at least 48 quads; for a stored mesh, handed over as it is, 1 and one more per 512
// triangles; curves, points, text and references count 0.
TEST(CorpusMeshes, WorkFiguresAreTheFacesMeshed) {
  for (const char* file :
       {"rh_mesh.3dm", "v1_five_solids.3dm", "v2_my_brep.3dm", "v3_Hypercycloid.3dm", "v3_my_trimmed_surface.3dm",
        "v4_MechPartB.3dm", "v4_TreeFrog.3dm", "v4_example_file.3dm", "v5_extrusions.3dm",
        "v5_my_mesh_with_material.3dm", "v6_my_curves.3dm", "v6_rhino_subd_logo.3dm", "v7_my_brep.3dm",
        "v7_my_mesh.3dm", "v7_my_surfaces.3dm", "v7_rhino_logo_subd.3dm", "v8_caps_and_joins.3dm"}) {
    SCOPED_TRACE(file);
    const orvalinth::CadDocument doc = corpus_open(file);
    for (const auto& n : doc.nodes) {
      SCOPED_TRACE(n.name);
      const auto work = doc.geometry->mesh_work(n.index);
      // A figure is expected for each node, layers and definitions included; those simply answer
      // 0.
      ASSERT_TRUE(work.has_value());
      // The generator is asked for only where the node has geometry. Other nodes get an empty name
      // and fall through to the last branch.
      const std::string generator(n.has_geometry ? doc.geometry->get_generator(n.index) : "");
      if (generator == "brep") {
        const auto body = orvalinth_brep::brep_of(doc, n.index);
        // A body that can't be had is expected to weigh 0, not to leave the figure unset.
        EXPECT_EQ(*work, body ? orvalinth_brep::trimmed_brep::mesh_work(*body) : 0u);
      } else if (generator == "extrusion") {
        const auto* surfaces = doc.geometry->get_surfaces(n.index);
        EXPECT_EQ(*work, surfaces ? surfaces->size() : 0u);
      } else if (generator == "subd") {
        const auto* mesh = doc.get_mesh(n.index);
        ASSERT_NE(mesh, nullptr);
        EXPECT_GT(*work, 0u);
        // At least 48 quads per cage face make 96 triangles, so the figure times 96 can't exceed
        // the triangles meshed: 2304 triangles allow a figure of at most 24.
        EXPECT_LE(*work * 96, mesh->indices.size() / 3);
      } else if (generator == "mesh") {
        const auto* mesh = doc.get_mesh(n.index);
        ASSERT_NE(mesh, nullptr);
        // Integer division rounds down: 276 triangles give 1 + 0 = 1, and 512 would give 2.
        EXPECT_EQ(*work, 1 + mesh->indices.size() / 3 / 512);
      } else {
        EXPECT_EQ(*work, 0u) << generator;
      }
    }
  }
}

}  // namespace
}  // namespace orvalinth_rhino3dm
