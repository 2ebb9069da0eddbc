// The document of a SAT file: nodes, properties, units, placements, colours, wires, shared lumps,
// and the kernel's own SAT shape (save version 400, numbered records, exact spline blobs).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_acis/reader.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "sat_text.hpp"

namespace {

using orvalinth::CadDocument;

orvalinth::Result<CadDocument, orvalinth::CadError> read(const std::string& text, bool colours = false) {
  return orvalinth_acis::AcisReader::read({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, colours);
}

double mesh_volume(const CadDocument& doc, orvalinth::NodeIndex node) {
  const auto* mesh = doc.get_mesh(node);
  return mesh ? mesh->signed_volume() : NAN;
}

TEST(SatDocument, NodesPropertiesAndUnits) {
  auto doc = read(sat_test::file(sat_test::cube_records(2), 400, false, "25.4"));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 2u);
  EXPECT_EQ(doc->nodes[0].name, "body #0");
  EXPECT_EQ(doc->nodes[0].kind, "body");
  EXPECT_EQ(doc->nodes[1].name, "lump #1");
  EXPECT_EQ(doc->nodes[1].parent, 0u);
  EXPECT_TRUE(doc->nodes[1].has_geometry);
  EXPECT_EQ(doc->roots, (std::vector<orvalinth::NodeIndex>{0}));
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.0254);
  ASSERT_EQ(doc->properties.size(), 4u);
  EXPECT_EQ(doc->properties[0].value.display(), "test");
  EXPECT_EQ(doc->properties[1].value.display(), "ACIS 4.0");
  EXPECT_EQ(doc->properties[3].value.display(), "400");
  EXPECT_NEAR(mesh_volume(*doc, 1), 8, 1e-9);
  EXPECT_TRUE(doc->diagnostics.empty());
}

// A unit scale that is no length is taken as millimetres, with a note.
TEST(SatDocument, UnitScaleThatIsNoLength) {
  for (const char* scale : {"0", "-25.4", "nan", "inf"}) {
    SCOPED_TRACE(scale);
    auto doc = read(sat_test::file(sat_test::cube_records(1), 400, false, scale));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->metres_per_unit, 0.001);
    ASSERT_EQ(doc->diagnostics.size(), 1u);
    EXPECT_NE(doc->diagnostics[0].find("is not a positive length, so its model units are taken as millimetres"),
              std::string::npos);
  }
}

TEST(SatDocument, ParseErrorsFailTheRead) {
  auto doc = read("hello\nworld\nagain\n");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "parsing error: line 1: no record version number, so this is not a SAT file");
}

TEST(SatDocument, PlacementAndNames) {
  auto records = sat_test::cube_records(1);
  records[0] = "body $85 $1 $-1 $86 #";
  records.push_back("name_attrib-gen-attrib $-1 $-1 $-1 $0 @4 Cube #");
  records.push_back("transform $-1 1 0 0 0 1 0 0 0 1 5 0 0 2 no_rotate no_reflect no_shear #");
  auto doc = read(sat_test::file(records));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->nodes[0].name, "Cube");
  EXPECT_EQ(doc->nodes[1].name, "lump #1");
  for (const auto& node : doc->nodes) {
    EXPECT_EQ(node.transform.x, (orvalinth::math::Vec3{2, 0, 0}));
    EXPECT_EQ(node.transform.origin, (orvalinth::math::Vec3{5, 0, 0}));
  }
}

TEST(SatDocument, FaceColours) {
  auto records = sat_test::cube_records(1);
  records[3] = "face $85 $4 $9 $2 $-1 $15 forward single #";
  records.push_back("rgb_color-st-attrib $-1 $-1 $-1 $3 1 0 0 #");
  const std::string text = sat_test::file(records);
  auto plain = read(text, false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->get_mesh(1)->colours.empty());
  auto coloured = read(text, true);
  ASSERT_TRUE(coloured);
  const auto* mesh = coloured->get_mesh(1);
  ASSERT_EQ(mesh->colours.size(), mesh->positions.size());
  std::size_t red = 0;
  for (std::size_t v = 0; v < mesh->positions.size(); ++v) {
    if (mesh->colours[v] == orvalinth::Rgba{1, 0, 0, 1}) {
      ++red;
      EXPECT_EQ(mesh->positions[v].z, 0);
    } else {
      EXPECT_EQ(mesh->colours[v], (orvalinth::Rgba{1, 1, 1, 1}));
    }
  }
  EXPECT_GE(red, 4u);
}

TEST(SatDocument, Wires) {
  auto doc = read(sat_test::file({
      "body $-1 $-1 $1 $-1 #", "wire $-1 $-1 $2 #", "coedge $-1 $3 $-1 $-1 $5 forward $1 $-1 #",
      "coedge $-1 $4 $-1 $-1 $6 forward $1 $-1 #", "coedge $-1 $-1 $-1 $-1 $7 reversed $1 $-1 #",
      "edge $-1 $8 $9 $2 $11 forward #", "edge $-1 $9 $10 $3 $12 forward #", "edge $-1 $8 $10 $4 $13 forward #",
      "vertex $-1 $5 $14 #", "vertex $-1 $5 $15 #", "vertex $-1 $6 $16 #", "straight-curve $-1 0 0 0 1 0 0 I I #",
      "straight-curve $-1 1 0 0 0 1 0 I I #", "straight-curve $-1 0 0 0 1 1 0 I I #", "point $-1 0 0 0 #",
      "point $-1 1 0 0 #", "point $-1 1 1 0 #"}));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 2u);
  EXPECT_EQ(doc->nodes[1].kind, "wire");
  EXPECT_EQ(doc->nodes[1].name, "wire #1");
  EXPECT_TRUE(doc->nodes[1].has_geometry);
  const auto* curves = doc->get_curves_as_beziers(1);
  ASSERT_NE(curves, nullptr);
  ASSERT_EQ(curves->size(), 3u);
  // The third coedge runs against its edge: from (1, 1, 0) back to the origin.
  EXPECT_EQ(curves->at(2).points[0], (orvalinth::math::Vec3{1, 1, 0}));
  EXPECT_EQ(curves->at(2).points[3], (orvalinth::math::Vec3{0, 0, 0}));
}

// A lump that two bodies list is converted once: both lump nodes share one body.
TEST(SatDocument, LumpListedByTwoBodies) {
  auto records = sat_test::cube_records(1);
  records.push_back("body $-1 $1 $-1 $-1 #");
  auto doc = read(sat_test::file(records));
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 4u);
  const auto a = doc->get_brep(1), b = doc->get_brep(3);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.raw(), b.raw());
}

// Bodies that list more lumps together than a document holds end the read before any node is
// made: 2000 bodies on one chain of 2000 lumps ask for over 4 million nodes.
TEST(SatDocument, NodeCap) {
  std::vector<std::string> records;
  constexpr int lumps = 2000, bodies = 2000;
  for (int l = 0; l < lumps; ++l)
    records.push_back("lump $-1 " + (l + 1 < lumps ? "$" + std::to_string(l + 1) : std::string("$-1")) + " $-1 $-1 #");
  for (int b = 0; b < bodies; ++b) records.push_back("body $-1 $0 $-1 $-1 #");
  auto doc = read(sat_test::file(records));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "parsing error: the bodies of this file list more than 4000000 wires and lumps");
}

// The kernel's own SAT: save version 400, "-n" record numbers, spline faces and edges written
// exactly as "exactsur" and "exactcur" blobs.
TEST(SatDocument, KernelShapedSat) {
  auto records = sat_test::cube_records(1);
  // The top face (z = 1) as a bilinear spline surface, and one of its edges, (0,0,1)-(1,0,1),
  // as a linear spline curve.
  records[16] = "spline-surface $-1 forward { exactsur nubs 1 1 both open open none none 2 2 0 1 1 1 0 1 1 1 "
                "0 0 1 1 0 1 0 1 1 1 1 1 0 0 0 0 } I I I I #";
  records[73 + 4] = "intcurve-curve $-1 forward { exactcur nubs 1 open 2 0 1 1 1 0 0 1 1 0 1 0 } I I #";
  auto doc = read(sat_test::file(records, 400, true));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->diagnostics.empty()) << doc->diagnostics.at(0);
  EXPECT_NEAR(mesh_volume(*doc, 1), 1, 1e-6);
  auto body = orvalinth_brep::brep_of(*doc, 1);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->manifold().is_closed_solid());
  EXPECT_TRUE(std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(*body->surfaces[1]));
}

// The lazily built answers of a lump: edges, isocurves, GPU surfaces, the triangle estimate.
TEST(SatDocument, LumpAnswers) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/sat/cylinder.sat", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto doc = read(text);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 2u);
  EXPECT_GT(doc->estimate_triangles(1).value_or(0), 0u);
  const auto* surfaces = doc->get_surfaces(1);
  ASSERT_NE(surfaces, nullptr);
  EXPECT_EQ(surfaces->size(), 3u);
  const auto* isocurves = doc->get_isocurves_as_beziers(1);
  ASSERT_NE(isocurves, nullptr);
  EXPECT_FALSE(isocurves->empty());
  const auto* edges = doc->get_edges_as_beziers(1);
  ASSERT_NE(edges, nullptr);
  EXPECT_FALSE(edges->empty());
  EXPECT_TRUE(orvalinth_brep::brep_of(*doc, 1)->manifold().is_closed_solid());
}

// The figure a meshing run orders its nodes by and starts its threads from: a lump's faces, a
// B-spline face weighed by its polynomial patches (orvalinth_brep::trimmed_brep::mesh_work), 0
// for a body or wire node, which has nothing to mesh. Every face record of these files lies in a
// lump that converts, and their B-spline faces are single patches, so the figures add up to the
// file's face records.
TEST(SatDocument, WorkFiguresAreTheLumpsWeighedFaces) {
  struct Case {
    const char* file;
    std::uint64_t work;  // face records in the file, a B-spline face as its polynomial patches
  };
  for (const Case& c : {Case{"3mm_allen_wrench", 20}, Case{"Dice", 47}, Case{"bsplinesurfacewithknots", 1},
                        Case{"cube777", 6}, Case{"cubes", 18}, Case{"curved_plate", 1}, Case{"cylinder", 3},
                        Case{"flat_plate_sesam_10x10", 1}, Case{"plate_1_flat", 1}}) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/sat/" + c.file + ".sat", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto doc = read(text);
    ASSERT_TRUE(doc) << doc.error().message();
    std::uint64_t sum = 0;
    for (const auto& n : doc->nodes) {
      SCOPED_TRACE(n.name);
      const auto work = doc->geometry->mesh_work(n.index);
      ASSERT_TRUE(work.has_value());
      sum += *work;
      const auto body = orvalinth_brep::brep_of(*doc, n.index);
      EXPECT_EQ(*work, body ? orvalinth_brep::trimmed_brep::mesh_work(*body) : 0u);
      if (n.kind != "lump") {
        EXPECT_EQ(*work, 0u);
      }
    }
    EXPECT_EQ(sum, c.work);
  }
}

// Every prefix of a small corpus file reads into a document or fails with a message.
TEST(SatDocument, EveryPrefix) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/sat/flat_plate_sesam_10x10.sat", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(text.empty());
  for (std::size_t n = 0; n <= text.size(); ++n) {
    auto doc = read(text.substr(0, n));
    if (!doc) {
      EXPECT_FALSE(doc.error().message().empty());
    }
  }
}

}  // namespace
