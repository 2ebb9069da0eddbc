// The document of an IGES file: which entities become nodes, their names, colours, visibility,
// properties and geometry, the notes naming what is not built, and hostile files.
#include <gtest/gtest.h>


#include "iges_text.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_iges/reader.hpp"
#include "orvalinth_test/files.hpp"

namespace {

using iges_test::de;
using iges_test::TestEntity;
using orvalinth::CadDocument;

CadDocument read(const std::string& text) {
  auto doc = orvalinth_iges::IgesReader().parse_document(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!doc) {
    ADD_FAILURE() << doc.error().message();
    return {};
  }
  return std::move(*doc);
}

bool mentions(const std::vector<std::string>& notes, const std::string& text) {
  for (const auto& n : notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST(Document, NodesNamesColoursAndProperties) {
  CadDocument doc = read(iges_test::iges_file({
      {110, "0,0,0,1,0,0", 0, 0, "00000000", 2, "EDGE"},
      {110, "0,0,0,1,0,0", 0, 0, "00010000"},      // physically dependent: no node
      {110, "0,0,0,1,0,0", 0, 0, "01000000", -7},  // blanked, coloured by the 314 below
      {314, "100,50,0"},
      {408, "0"},                                  // a subfigure instance: a node without geometry
      {308, "0", 0, 0, "00000200"},                // a definition: no node
      {116, "1,2,3"},
      {126, "1,1,0,0,1,0,1,0,1,1,1,1,0,0,0,4,0,0"},  // decreasing knots: a node without curves
  }));
  ASSERT_EQ(doc.nodes.size(), 6U);
  EXPECT_EQ(doc.properties.at(0).value.display(), "IGES 11 (MM)");
  EXPECT_DOUBLE_EQ(doc.metres_per_unit, 0.001);
  const auto& edge = doc.nodes[0];
  EXPECT_EQ(edge.name, "EDGE");
  EXPECT_EQ(edge.kind, "line");
  EXPECT_EQ(edge.id, "1");
  ASSERT_EQ(edge.colours.size(), 1U);
  EXPECT_EQ(edge.colours[0], (orvalinth::Rgba{1, 0, 0, 1}));
  EXPECT_TRUE(edge.has_geometry);
  ASSERT_NE(doc.get_curves_as_beziers(0), nullptr);
  EXPECT_EQ(doc.get_curves_as_beziers(0)->size(), 1U);
  ASSERT_EQ(edge.properties.size(), 4U);
  EXPECT_EQ(edge.properties[0].name, "entity type");
  EXPECT_EQ(edge.properties[3].value.display(), "2");
  const auto& hidden = doc.nodes[1];
  EXPECT_FALSE(hidden.visible);
  EXPECT_TRUE(hidden.has_geometry);
  EXPECT_EQ(hidden.colours.at(0), (orvalinth::Rgba{1, 0.5F, 0, 1}));
  EXPECT_EQ(doc.nodes[2].kind, "colour definition");
  EXPECT_EQ(doc.nodes[3].kind, "singular subfigure instance");
  EXPECT_FALSE(doc.nodes[3].has_geometry);
  EXPECT_EQ(doc.nodes[4].name, "point");
  EXPECT_EQ(doc.nodes[4].properties.at(4).value.display(), "1");
  EXPECT_FALSE(doc.nodes[5].has_geometry);
  EXPECT_EQ(doc.roots.size(), 6U);
}

TEST(Document, WhatIsNotBuiltIsNamedOnce) {
  // Two solids of one shell whose face lies on the tabulated cylinder.
  CadDocument doc = read(iges_test::iges_file({
      {186, std::to_string(de(2)) + ",1,0"},
      {186, std::to_string(de(2)) + ",1,0"},
      {514, "1," + std::to_string(de(3)) + ",1", 1, 0, "00010000"},
      {510, std::to_string(de(6)) + ",0,1", 1, 0, "00010000"},
      {110, "0,0,0,1,0,0", 0, 0, "00010000"},
      {110, "0,0,0,0,0,1", 0, 0, "00010000"},
      {122, std::to_string(de(4)) + ",0,0,5", 0, 0, "00010000"},
      {143, "0," + std::to_string(de(6)) + ",0"},
      {104, "1,0,4,0,0,-4,0,2,0,0,1", 1},
  }));
  EXPECT_EQ(doc.nodes.size(), 4U);
  const auto notes = doc.diagnostics;
  // Once for the two solids' unbuilt face, once for how solids are drawn.
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("(type 186) on a") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("(type 186) is drawn face by face") != std::string::npos; }),
            1);
  EXPECT_TRUE(mentions(notes, "manifold solid B-rep object (type 186)"));
  EXPECT_TRUE(mentions(notes, "tabulated cylinder (type 122)"));
  EXPECT_TRUE(mentions(notes, "conic arc (type 104) of form 1"));
  EXPECT_TRUE(doc.get_mesh(2) == nullptr || doc.get_mesh(2)->indices.empty());
}

// A solid of one face: the unit square on the plane z = 0, bounded by a loop of four lines given
// in model space only (an edge list). The face is turned out of the solid as its shell and the
// shell's use in the solid say: the two flags together. A `base` other than 108 puts the face on
// a surface of that type, with the plane's parameters.
std::string square_solid(int solid_agrees, int face_agrees, int base = 108) {
  const auto d = [](int k) { return std::to_string(de(k)); };
  std::string loop = "4";
  for (int k = 1; k <= 4; ++k) loop += ",0," + d(5) + "," + std::to_string(k) + ",1,0";
  return iges_test::iges_file({
      {186, d(1) + "," + std::to_string(solid_agrees) + ",0"},
      {514, "1," + d(2) + "," + std::to_string(face_agrees), 1, 0, "00010000"},
      {510, d(3) + ",1,1," + d(4), 1, 0, "00010000"},
      {base, "0,0,1,0,0,0,0,0,0", 0, 0, "00010000"},
      {508, loop, 1, 0, "00010000"},
      {504, "4," + d(6) + ",0,0,0,0," + d(7) + ",0,0,0,0," + d(8) + ",0,0,0,0," + d(9) + ",0,0,0,0", 1, 0, "00010000"},
      {110, "0,0,0,1,0,0", 0, 0, "00010000"},
      {110, "1,0,0,1,1,0", 0, 0, "00010000"},
      {110, "1,1,0,0,1,0", 0, 0, "00010000"},
      {110, "0,1,0,0,0,0", 0, 0, "00010000"},
  });
}

TEST(Document, ManifoldSolidsDrawTheirFacesOutward) {
  const struct {
    int solid_agrees, face_agrees;
    double up;  // the side the face looks to along z
  } cases[] = {{1, 1, 1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.solid_agrees) + " " + std::to_string(c.face_agrees));
    CadDocument doc = read(square_solid(c.solid_agrees, c.face_agrees));
    ASSERT_EQ(doc.nodes.size(), 1U);
    EXPECT_EQ(doc.nodes[0].kind, "manifold solid B-rep object");
    EXPECT_TRUE(doc.nodes[0].has_geometry);
    ASSERT_EQ(doc.diagnostics.size(), 1U);
    EXPECT_EQ(doc.diagnostics[0],
              "manifold solid B-rep object (type 186) is drawn face by face: its faces are not joined into one "
              "closed body, and no exact body is given for it");
    const auto* mesh = doc.get_mesh(0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_FALSE(mesh->indices.empty());
    double area = 0;
    for (std::uint64_t t = 0; t < mesh->indices.size() / 3; ++t) {
      const auto [a, b, p] = mesh->triangle(t);
      const auto n = (b - a).cross(p - a);
      area += 0.5 * n.length();
      EXPECT_GT(n.z * c.up, 0) << "triangle " << t;
    }
    EXPECT_NEAR(area, 1, 1e-9);
  }
}

TEST(Document, SurfacesAreBuiltWhenAsked) {
  // A whole B-spline patch (a flat square of side 4, degree 1 both ways) and its body.
  CadDocument doc = read(iges_test::iges_file({
      {128, "1,1,1,1,0,0,1,0,0,0,0,1,1,0,0,1,1,1,1,1,1,0,0,0,4,0,0,0,4,0,4,4,0,0,1,0,1"},
  }));
  ASSERT_EQ(doc.nodes.size(), 1U);
  const auto* mesh = doc.get_mesh(0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->positions.size(), 17U * 17U);
  EXPECT_EQ(doc.estimate_triangles(0), std::optional<std::uint64_t>(512));
  auto body = orvalinth_brep::brep_of(doc, 0);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->faces.size(), 1U);
  EXPECT_EQ(orvalinth_brep::brep_of(doc, 0).get(), body.get());
}

// The figure a meshing run orders its nodes by and starts its threads from, read without
// building anything: per face meshed, 1 on a plane and 16 on a curved base (a surface of
// revolution or a B-spline surface), each such face being meshed on its own at its own size. A
// trimmed or bounded surface is one face, the body it gives; a manifold solid (which gives no
// body) counts the faces of its shells; curves, points and faces on bases not built count 0.
// The totals follow the surfaces and solid faces each file's directory lists: UKI60998's nine
// bounded planes (its two on tabulated cylinders are not built), the cone's two revolved faces
// and its plane, bug22566's eight revolved faces and one B-spline face, and so on.
TEST(Document, WorkFiguresFollowTheFacesMeshed) {
  const auto corpus = [](const char* file) {
    return orvalinth_test::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/iges/" + file);
  };
  const std::string patch = "1,1,1,1,0,0,1,0,0,0,0,1,1,0,0,1,1,1,1,1,1,0,0,0,4,0,0,0,4,0,4,4,0,0,1,0,1";
  const struct {
    const char* name;
    std::string text;
    std::uint64_t work;
  } cases[] = {
      {"OCC26138_Torus", corpus("OCC26138_Torus.igs"), 16},
      {"OCC8842_cone_CATIA", corpus("OCC8842_cone_CATIA.igs"), 2 * 16 + 1},
      {"OCC8842_cylinder_Ideas", corpus("OCC8842_cylinder_Ideas.igs"), 3 * 16},
      {"PRO19800", corpus("PRO19800.igs"), 16},
      {"UKI60998", corpus("UKI60998.igs"), 9},
      {"bad_header", corpus("bad_header.igs"), 16},
      {"bug22566_test_Bad", corpus("bug22566_test_Bad.igs"), 9 * 16},
      {"bug27069_points-with-comments", corpus("bug27069_points-with-comments.igs"), 0},
      {"hammer", corpus("hammer.iges"), 45 * 16},
      // No corpus file has a B-spline patch of its own, a blanked surface, nor a solid on a plane.
      {"whole patch", iges_test::iges_file({{128, patch}}), 16},
      {"blanked whole patch", iges_test::iges_file({{128, patch, 0, 0, "01000000"}}), 0},
      {"square solid", square_solid(1, 1), 1},
      {"square solid on a plane surface, not built", square_solid(1, 1, 190), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CadDocument doc = read(c.text);
    std::uint64_t sum = 0;
    for (const auto& n : doc.nodes) {
      SCOPED_TRACE(n.name + " " + n.id);
      const auto work = doc.geometry->mesh_work(n.index);
      ASSERT_TRUE(work.has_value());
      sum += *work;
      if (const auto body = orvalinth_brep::brep_of(doc, n.index)) {
        EXPECT_TRUE(*work == body->faces.size() || *work == 16 * body->faces.size()) << *work;
      } else if (n.kind != "manifold solid B-rep object") {
        EXPECT_EQ(*work, 0U);
      }
    }
    EXPECT_EQ(sum, c.work);
  }
}

TEST(Document, BrokenFilesFailWithTheirReason) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "parsing error: no IGES cards in this file"},
      {iges_test::card("", 'S', 1) + "garbage\n", "parsing error: line 2 is not an IGES card"},
      {iges_test::iges_file({{110, "0,0,0,1,0,X"}}), "parsing error: cannot read `X`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto doc = orvalinth_iges::IgesReader().parse_document(
        {reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()});
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), c.error);
  }
}

}  // namespace
