#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "brep_text.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_test/files.hpp"

namespace {

using orvalinth_brep_file::BrepReader;

using orvalinth_test::read_file;

const orvalinth::Property* property(const std::vector<orvalinth::Property>& list, std::string_view name) {
  for (const auto& p : list)
    if (p.name == name) return &p;
  return nullptr;
}

// The placed body's boundary traced densely through its parameter curves, with its stored edge
// points: the box of a body whose faces bulge nowhere past their edges.
void add_body_box(const orvalinth_brep::TrimmedBrep& body, orvalinth::math::Aabb& box) {
  for (const auto& points : body.edge_points)
    for (const auto& p : points) box.add(p);
  for (const auto& face : body.faces) {
    if (!face.surface || !body.surfaces[*face.surface]) continue;
    const auto& surface = *body.surfaces[*face.surface];
    for (auto l : face.loops)
      for (auto t : body.loops[l].trims) {
        const auto& trim = body.trims[t];
        if (!trim.pcurve || !body.pcurves[*trim.pcurve]) continue;
        const auto& pc = *body.pcurves[*trim.pcurve];
        for (int i = 0; i <= 4000; ++i) {
          auto uv = pc.point(trim.t0 + (trim.t1 - trim.t0) * i / 4000.0);
          box.add(surface.point(uv.x, uv.y));
        }
      }
  }
}

struct CorpusCase {
  const char* name;
  std::int64_t faces;  // as OpenCASCADE counts them
  int version;
  bool has_box;
  orvalinth::math::Aabb box;  // OpenCASCADE's exact box
  std::size_t stored_meshes;  // faces shown with their stored triangulation (none the body holds)
  std::size_t bodies;         // nodes with an exact body
};

// Face counts and boxes from OpenCASCADE 7.6 (restore, nbshapes, bounding -optimal -noTriangulation);
// terrain's box is that of its stored triangulation, which is what the file shows.
const CorpusCase corpus_cases[] = {
    {"Room", 5, 1, true, {{0, 0, 0}, {400, 400, 300}}, 5, 0},
    {"bottle", 71, 1, true, {{-35, -15, 0}, {35, 15, 55}}, 0, 1},
    {"bug32617", 6, 3, true, {{-3890.3447265625, 19134.4375, 22885.80078125}, {1964.20849609375, 21171.36328125, 24653.486328125}}, 6, 0},
    {"bug32807_profile", 0, 3, false, {}, 0, 0},
    {"cylinder_surface", 1, 3, true, {{-16.666666666666668, -1000, -16.666666666666668}, {16.666666666666668, -150, 16.666666666666668}}, 1, 0},
    {"edge", 0, 1, false, {}, 0, 0},
    {"face1", 1, 1, true, {{-0.8, -0.77459666924148396, 0}, {-0.2, 0.77459666924148396, 0.8}}, 0, 1},
    {"face2", 1, 1, true, {{67.049755711557339, -105.05964310106143, 56}, {255.73201404569937, 93.823454855330993, 56}}, 0, 1},
    {"mal_ecrou", 2, 1, true, {{8, 8, 30}, {52, 52, 50}}, 0, 1},
    {"solid", 8, 1, true, {{-1.2646980285644993, -2.5293960571289098, 0}, {238.735301971436, 57.470603942871101, 20}}, 0, 1},
    {"terrain", 1, 1, true, {{82100, 80300, 9723.15332}, {89825, 88300, 12826.2253001366}}, 1, 0},
    {"wedge_ok", 6, 1, true, {{0, 0, 0}, {8, 10, 10}}, 0, 1},
    {"wing", 4, 1, true, {{1.7956647644634425, 0, 0.75784724664983527}, {3.35, 4.75, 1.2346625410922201}}, 0, 4},
};

TEST(BrepCorpus, OpensWithFaceCountVersionAndBounds) {
  for (const CorpusCase& c : corpus_cases) {
    SCOPED_TRACE(c.name);
    std::string text = read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + c.name + ".brep");
    auto doc = BrepReader().parse_document(brep_text::bytes_of(text));
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->roots.size(), 1u);
    const auto* faces = property(doc->nodes[doc->roots[0]].properties, "faces");
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->value.display(), std::to_string(c.faces));
    const auto* schema = property(doc->properties, "Schema");
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->value.display(), "CASCADE Topology V" + std::to_string(c.version));

    orvalinth::math::Aabb box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    std::size_t meshes = 0, bodies = 0;
    double extent = 0;
    for (const auto& n : doc->nodes) {
      if (auto body = orvalinth_brep::brep_of(*doc, n.index)) {
        ++bodies;
        EXPECT_TRUE(n.has_geometry);
        extent = std::max(extent, body->extent());
        add_body_box(*body, box);
        continue;  // bodies are meshed by the mesher, checked on their own
      }
      if (const auto* m = doc->get_mesh(n.index)) {
        ++meshes;
        for (const auto& p : m->positions) box.add(p);
        EXPECT_EQ(doc->estimate_triangles(n.index), m->indices.size() / 3);
      }
    }
    EXPECT_EQ(meshes, c.stored_meshes);
    EXPECT_EQ(bodies, c.bodies);
    if (!c.has_box) continue;
    if (extent == 0) extent = box.largest_extent();
    double tolerance = 1e-6 * extent;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(box.min[axis], c.box.min[axis], tolerance) << "axis " << axis;
      EXPECT_NEAR(box.max[axis], c.box.max[axis], tolerance) << "axis " << axis;
    }
  }
}

// The figure a meshing run orders its nodes by and starts its threads from: a body's faces, a
// B-spline face weighed by its polynomial patches (orvalinth_brep::trimmed_brep::mesh_work);
// for a face shown with its stored triangles, 1 and one more per 512 of them; 0 for a node with
// nothing to mesh. The body's count, not the file's: a converted body can hold more faces than
// the file lists (mal_ecrou).
TEST(BrepCorpus, WorkFiguresAreTheBodiesWeighedFaces) {
  for (const CorpusCase& c : corpus_cases) {
    SCOPED_TRACE(c.name);
    std::string text = read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + c.name + ".brep");
    auto doc = BrepReader().parse_document(brep_text::bytes_of(text));
    ASSERT_TRUE(doc) << doc.error().message();
    for (const auto& n : doc->nodes) {
      SCOPED_TRACE(n.name);
      const auto work = doc->geometry->mesh_work(n.index);
      ASSERT_TRUE(work.has_value());
      if (auto body = orvalinth_brep::brep_of(*doc, n.index))
        EXPECT_EQ(*work, orvalinth_brep::trimmed_brep::mesh_work(*body));
      else if (const auto* mesh = doc->get_mesh(n.index))
        EXPECT_EQ(*work, 1 + mesh->indices.size() / 3 / 512);
      else
        EXPECT_EQ(*work, 0u);
    }
  }
}

// The largest distance from a point of a parameter curve carried onto its face's surface to the
// trim's exact 3-D curve: every conversion of surfaces, parameter maps and placements shows here.
double largest_pcurve_gap(const orvalinth_brep::TrimmedBrep& body) {
  double gap = 0;
  for (const auto& face : body.faces) {
    const auto& surface = *body.surfaces[*face.surface];
    for (auto l : face.loops)
      for (auto t : body.loops[l].trims) {
        const auto& trim = body.trims[t];
        if (!trim.pcurve || !trim.curve || !body.pcurves[*trim.pcurve]) continue;
        const auto& pc = *body.pcurves[*trim.pcurve];
        const auto& c = body.edge_curves[*trim.curve];
        auto [c0, c1] = c.domain();
        std::vector<orvalinth::math::Vec3> dense;
        for (int i = 0; i <= 2000; ++i) dense.push_back(c.point(c0 + (c1 - c0) * i / 2000.0));
        for (int i = 0; i <= 8; ++i) {
          auto uv = pc.point(trim.t0 + (trim.t1 - trim.t0) * i / 8.0);
          auto p = surface.point(uv.x, uv.y);
          double nearest = INFINITY;
          for (const auto& q : dense) nearest = std::min(nearest, p.distance(q));
          gap = std::max(gap, nearest);
        }
      }
  }
  return gap;
}

// Each body's parameter curves, carried onto its surfaces, stay on the 3-D edge curves within the
// file's edge tolerances (the bottle's threaded neck has edges of tolerance 0.0155).
TEST(BrepCorpus, ParameterCurvesLieOnTheirEdges) {
  const std::pair<const char*, double> cases[] = {
      {"bottle", 0.0155289200152743}, {"face1", 1e-7}, {"face2", 1e-7}, {"mal_ecrou", 1e-7},
      {"solid", 1e-7},                {"wedge_ok", 1e-7}, {"wing", 1e-7},
  };
  for (const auto& [name, tolerance] : cases) {
    SCOPED_TRACE(name);
    std::string text = read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep");
    auto doc = BrepReader().parse_document(brep_text::bytes_of(text));
    ASSERT_TRUE(doc);
    for (const auto& n : doc->nodes) {
      if (auto body = orvalinth_brep::brep_of(*doc, n.index)) {
        EXPECT_LE(largest_pcurve_gap(*body), tolerance);
      }
    }
  }
}

std::string parse_message(const std::string& text) {
  auto doc = BrepReader().parse_document(brep_text::bytes_of(text));
  return doc ? std::string("(parsed)") : doc.error().message();
}

// The square face of brep_text under a compound whose uses are given (record 10 is the compound).
std::string square_under_compound(const std::vector<brep_text::Ref>& uses, const std::string& locations) {
  brep_text::Square square;
  square.locations = locations;
  auto records = square.records();
  records.push_back({"Co", "", uses});
  return brep_text::header() + square.tables() + brep_text::tshapes(records, 10);
}

const std::string two_moves =
    "Locations 2\n1\n1 0 0 10\n0 1 0 0\n0 0 1 0\n1\n1 0 0 0\n0 1 0 20\n0 0 1 0\n";

TEST(BrepDocument, Refusals) {
  EXPECT_EQ(parse_message("CASCADE \xff V1"),
            "parsing error: not text, so not a .brep file: invalid utf-8 sequence of 1 bytes from index 8");
  EXPECT_EQ(parse_message("Curves 1"), "parsing error: `Curves` does not begin a .brep file");
  brep_text::Square square;
  std::string text = brep_text::header() + square.tables() + brep_text::tshapes(square.records(), 9);
  EXPECT_EQ(parse_message(text.substr(0, text.rfind('+'))), "parsing error: no root shape in this file");
  EXPECT_EQ(BrepReader().label(), "OpenCASCADE BREP");
}

// The number words OCCT never writes (infinities, NaN, decimals past the largest double) are
// refused where a coordinate, radius, weight or parameter is read, so no face carries them.
TEST(BrepDocument, NumbersThatAreNotFiniteAreRefused) {
  for (const char* word : {"NaN", "nan", "inf", "-inf", "Infinity", "1e400", "-1E999"}) {
    SCOPED_TRACE(word);
    brep_text::Square square;
    square.surfaces = std::string("Surfaces 1\n1 0 0 ") + word + " 0 0 1 1 0 0 0 1 0\n";
    const std::string text = brep_text::header() + square.tables() + brep_text::tshapes(square.records(), 9);
    EXPECT_EQ(parse_message(text), std::string("parsing error: line 18: `") + word + "` is not a number, reading a plane");
  }
  brep_text::Square square;
  square.surfaces = "Surfaces 1\n1 0 0 1e-400 0 0 1 1 0 0 0 1 0\n";
  EXPECT_EQ(parse_message(brep_text::header() + square.tables() + brep_text::tshapes(square.records(), 9)), "(parsed)");
}

TEST(BrepDocument, UsesAtOtherLocationsGetTheirOwnNodes) {
  struct Case {
    std::vector<brep_text::Ref> uses;
    std::size_t face_nodes;
  };
  const Case cases[] = {
      {{{9, 1}, {9, 2}}, 2},  // the same face twice, at two places: both shown
      {{{9, 1}, {9, 1}}, 1},  // a repeat at the same place stays one node
      {{{9, 0}, {9, 1}, {9, 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uses.size());
    auto doc = BrepReader().parse_document(brep_text::bytes_of(square_under_compound(c.uses, two_moves)));
    ASSERT_TRUE(doc) << doc.error().message();
    std::vector<double> xs;
    for (const auto& n : doc->nodes) {
      if (n.kind != "face") continue;
      auto body = orvalinth_brep::brep_of(*doc, n.index);
      ASSERT_TRUE(body);
      xs.push_back(body->surfaces[0]->point(0, 0).x + body->surfaces[0]->point(0, 0).y);
    }
    EXPECT_EQ(xs.size(), c.face_nodes);
    const auto& compound = doc->nodes[doc->roots[0]];
    EXPECT_EQ(compound.kind, "compound");
    EXPECT_EQ(compound.name, "compound #10");
    EXPECT_FALSE(compound.has_geometry);
  }
  // The two uses are placed apart: at x = 10 and at y = 20 (the last use comes first).
  auto doc = BrepReader().parse_document(brep_text::bytes_of(square_under_compound({{9, 1}, {9, 2}}, two_moves)));
  ASSERT_TRUE(doc);
  auto first = orvalinth_brep::brep_of(*doc, 1), second = orvalinth_brep::brep_of(*doc, 2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->surfaces[0]->point(0, 0), (orvalinth::math::Vec3{0, 20, 0}));
  EXPECT_EQ(second->surfaces[0]->point(0, 0), (orvalinth::math::Vec3{10, 0, 0}));
  // The moved copy is made once; the unplaced body is shared as converted.
  EXPECT_EQ(orvalinth_brep::brep_of(*doc, 1).get(), first.get());
}

TEST(BrepDocument, NodesPropertiesAndOrder) {
  brep_text::Square square;
  auto doc = BrepReader().parse_document(
      brep_text::bytes_of(brep_text::header() + square.tables() + brep_text::tshapes(square.records(), 9)));
  ASSERT_TRUE(doc) << doc.error().message();
  // A face does not go on to its wire: its own node carries the body.
  ASSERT_EQ(doc->nodes.size(), 1u);
  EXPECT_EQ(doc->nodes[0].name, "face #9");
  EXPECT_EQ(doc->nodes[0].id, "9");
  EXPECT_TRUE(doc->nodes[0].has_geometry);
  EXPECT_EQ(doc->nodes[0].children, (std::vector<orvalinth::NodeIndex>{}));
  const auto* surface = property(doc->nodes[0].properties, "surface");
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->value.display(), "plane");
  EXPECT_EQ(doc->nodes[0].properties[0].name, "faces");
  EXPECT_EQ(doc->roots, (std::vector<orvalinth::NodeIndex>{0}));

  auto records = square.records();
  records.push_back({"Sh", "", {{9}}});
  auto shell = BrepReader().parse_document(
      brep_text::bytes_of(brep_text::header() + square.tables() + brep_text::tshapes(records, 10)));
  ASSERT_TRUE(shell);
  ASSERT_EQ(shell->nodes.size(), 2u);
  EXPECT_TRUE(shell->nodes[0].has_geometry);
  EXPECT_FALSE(shell->nodes[1].has_geometry);  // the body hangs on the shell, once
  EXPECT_EQ(shell->nodes[1].parent, 0u);
  // A vertex node shows its point as written.
  records = square.records();
  auto vertex = BrepReader().parse_document(
      brep_text::bytes_of(brep_text::header() + square.tables() + brep_text::tshapes(records, 2, 1)));
  ASSERT_TRUE(vertex) << vertex.error().message();
  const auto& v = vertex->nodes[0];
  EXPECT_EQ(v.kind, "vertex");
  ASSERT_EQ(v.properties.size(), 4u);
  EXPECT_EQ(v.properties[1].value.display(), "1");
  EXPECT_EQ(v.properties[2].value.display(), "1");
}

TEST(BrepDocument, CyclesEndAndUnfoldingIsCapped) {
  // A compound that lists itself next to the face.
  auto doc = BrepReader().parse_document(brep_text::bytes_of(square_under_compound({{10}, {9}}, two_moves)));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->nodes.size(), 2u);

  // Twelve compounds each using the next twice at two places: 2^12 uses of the face.
  const int levels = 12;
  brep_text::Square square;
  square.locations = two_moves;
  auto records = square.records();
  for (int level = 0; level < levels; ++level) {
    std::size_t below = level == 0 ? 9 : records.size() - 1;
    records.push_back({"Co", "", {{below, 1}, {below, 2}}});
  }
  std::string text = brep_text::header() + square.tables() + brep_text::tshapes(records, records.size() - 1);
  auto model = orvalinth_brep_file::Model::parse(text);
  ASSERT_TRUE(model);
  auto capped = orvalinth_brep_file::document_of(std::make_shared<const orvalinth_brep_file::Model>(*model), 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "the shapes of this file unfold into more than 1000 nodes");
  // Under the cap the bodies are converted once and shared by every use.
  auto full = orvalinth_brep_file::document_of(std::make_shared<const orvalinth_brep_file::Model>(*model));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->nodes.size(), (1u << (levels + 1)) - 1);
}

TEST(BrepDocument, StoredTriangulationsAsStored) {
  brep_text::Square square;
  square.triangulations = "Triangulations 1\n4 2 0 1 0.1\n0 0 0 1 0 0 1 1 0 0 1 0\n1 2 3 1 3 4\n"
                          "0 0 1 0 0 1 0 0 1 0 0 1\n";
  square.face_tail = "2 1\n";
  // A quarter turn about x, then the square moved 5 along z.
  std::string turn = "Locations 1\n1\n1 0 0 0\n0 0 -1 0\n0 1 0 5\n";
  square.locations = turn;
  auto records = square.records();
  records.push_back({"Co", "", {{9, 1}}});
  auto doc = BrepReader().parse_document(
      brep_text::bytes_of(brep_text::header(3) + square.tables() + brep_text::tshapes(records, 10)));
  ASSERT_TRUE(doc) << doc.error().message();
  const auto* schema = property(doc->properties, "Schema");
  EXPECT_EQ(schema->value.display(), "CASCADE Topology V3");
  const auto& face = doc->nodes[1];
  ASSERT_EQ(face.kind, "face");
  const auto* mesh = doc->get_mesh(face.index);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(mesh->positions[2], (orvalinth::math::Vec3{1, 0, 6}));
  ASSERT_EQ(mesh->normals.size(), 4u);
  EXPECT_EQ(mesh->normals[0], (orvalinth::math::Vec3{0, -1, 0}));  // turned, not recomputed
  EXPECT_EQ(doc->estimate_triangles(face.index), 2u);
  // No exact body for a face shown from its triangulation.
  EXPECT_FALSE(orvalinth_brep::brep_of(*doc, face.index));
}

// A shell of two faces that carry stored triangulations: the one the shell's body holds is drawn
// by the body alone (its node, name and properties stay, without a mesh of its own); the one the
// conversion left out (its surface points at nothing) keeps its stored triangulation.
TEST(BrepDocument, StoredTriangulationsOnlyWhereTheBodyAboveLacksTheFace) {
  brep_text::Square square;
  square.triangulations = "Triangulations 1\n4 2 0 1 0.1\n0 0 0 1 0 0 1 1 0 0 1 0\n1 2 3 1 3 4\n"
                          "0 0 1 0 0 1 0 0 1 0 0 1\n";
  square.face_tail = "2 1\n";
  auto records = square.records();
  records.push_back({"Fa", "0 1e-07 2 0\n2 1\n", {{8}}});  // surface 2 of 1
  records.push_back({"Sh", "", {{9}, {10}}});
  auto doc = BrepReader().parse_document(
      brep_text::bytes_of(brep_text::header(3) + square.tables() + brep_text::tshapes(records, 11)));
  ASSERT_TRUE(doc) << doc.error().message();
  const auto& shell = doc->nodes[0];
  ASSERT_EQ(shell.kind, "shell");
  const auto body = orvalinth_brep::brep_of(*doc, shell.index);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->faces.size(), 1u);
  const auto* shell_mesh = doc->get_mesh(shell.index);
  ASSERT_NE(shell_mesh, nullptr);
  EXPECT_GT(shell_mesh->indices.size(), 0u);
  std::size_t faces = 0;
  for (const auto& n : doc->nodes) {
    if (n.kind != "face") continue;
    ++faces;
    SCOPED_TRACE(n.name);
    const auto* surface = property(n.properties, "surface");
    if (n.id == "9") {  // held by the shell's body
      EXPECT_FALSE(n.has_geometry);
      EXPECT_EQ(doc->get_mesh(n.index), nullptr);
      EXPECT_FALSE(doc->estimate_triangles(n.index));
      ASSERT_NE(surface, nullptr);
      EXPECT_EQ(surface->value.display(), "plane");
      EXPECT_EQ(n.name, "face #9");
    } else {  // left out of it
      EXPECT_EQ(n.id, "10");
      EXPECT_TRUE(n.has_geometry);
      const auto* mesh = doc->get_mesh(n.index);
      ASSERT_NE(mesh, nullptr);
      EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
      EXPECT_EQ(surface, nullptr);
    }
  }
  EXPECT_EQ(faces, 2u);
}

// Stored nodes near the largest double are finite as read, but placed by the compound's location
// they overflow: the face's mesh is left out with a note instead of handing out infinities.
TEST(BrepDocument, StoredMeshesThatOverflowAreLeftOut) {
  for (const char* far : {"1", "1.7e308"}) {
    SCOPED_TRACE(far);
    brep_text::Square square;
    square.triangulations = std::string("Triangulations 1\n4 2 0 0 0.1\n0 0 0 1 0 0 ") + far + " 1 0 0 1 0\n1 2 3 1 3 4\n";
    square.face_tail = "2 1\n";
    square.locations = "Locations 1\n1\n1 0 0 1.7e308\n0 1 0 0\n0 0 1 0\n";
    auto records = square.records();
    records.push_back({"Co", "", {{9, 1}}});
    auto doc = BrepReader().parse_document(
        brep_text::bytes_of(brep_text::header(3) + square.tables() + brep_text::tshapes(records, 10)));
    ASSERT_TRUE(doc) << doc.error().message();
    const auto* mesh = doc->get_mesh(1);
    const bool overflows = std::string(far) != "1";
    // An empty mesh is no mesh.
    ASSERT_EQ(mesh == nullptr, overflows);
    if (!overflows) {
      EXPECT_EQ(mesh->indices.size(), 6u);
    }
    const auto notes = doc->geometry->diagnostics();
    EXPECT_EQ(notes.size(), overflows ? 1u : 0u);
    if (overflows) {
      EXPECT_NE(notes[0].find("its mesh came out with numbers that are not finite; it was left out"), std::string::npos);
    }
  }
}

}  // namespace
