// The reader as a whole: workers, progress and cancel, colours per product and per face, notes of
// items that were not converted, and corpus facts the peers agree on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "orvalinth/realize.hpp"
#include "support.hpp"

namespace {

// Everything of a document that a host reads, meshes included, as one comparable text.
std::string fingerprint(const orvalinth::CadDocument& doc) {
  std::string out;
  for (const auto& n : doc.nodes) {
    out += n.id + "|" + n.name + "|" + n.kind + "|" + std::to_string(n.parent.value_or(~0ull)) + "|" +
           std::to_string(n.instance_of.value_or(~0ull)) + "|" + std::to_string(n.children.size()) + "|" +
           std::to_string(n.properties.size()) + "|" + (n.visible ? "v" : "h") + "\n";
    if (const auto* m = doc.get_mesh(n.index)) {
      out += "mesh " + std::to_string(m->indices.size()) + " " + std::to_string(m->positions.size());
      double s = 0;
      for (const auto& p : m->positions) s += p.x + 2 * p.y + 3 * p.z;
      out += " " + std::to_string(s) + "\n";
    }
  }
  for (const auto& d : doc.diagnostics) out += d + "\n";
  return out;
}

TEST(Reader, OneWorkerOrEightGiveTheSameDocument) {
  for (const char* file : {"WallInstance_IFC4Add2.ifc", "acad2010_walls.ifc", "ifcopenshell_halfspaces.ifc"}) {
    SCOPED_TRACE(file);
    auto text = ifc_test::corpus(file);
    auto one = ifc_test::read(text, false, 1);
    auto eight = ifc_test::read(text, false, 8);
    ASSERT_TRUE(one && eight);
    EXPECT_EQ(fingerprint(*one), fingerprint(*eight));
  }
}

TEST(Reader, ProgressCountsProductsAndCancelLeavesGeometryOut) {
  orvalinth_ifc::IfcReader reader(ifc_test::registry());
  auto text = ifc_test::corpus("acad2010_walls.ifc");
  orvalinth::Bytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  orvalinth::ProgressCounters counters;
  auto progress = counters.progress();
  auto doc = reader.parse_document_with(bytes, &progress);
  ASSERT_TRUE(doc);
  EXPECT_EQ(counters.total.load(), 8u);
  EXPECT_EQ(counters.realized.load(), 8u);

  orvalinth::ProgressCounters cancelled;
  cancelled.cancel = true;
  auto stopped = cancelled.progress();
  auto none = reader.parse_document_with(bytes, &stopped);
  ASSERT_TRUE(none);
  EXPECT_EQ(cancelled.realized.load(), 0u);
  for (const auto& n : none->nodes)
    if (n.has_geometry) {
      EXPECT_EQ(none->get_mesh(n.index), nullptr);
    }
}

TEST(Reader, MappedItemStyleGivesTheProductItsColour) {
  auto doc = ifc_test::read(ifc_test::corpus("mapped_item_style.ifc"));
  ASSERT_TRUE(doc);
  const auto* p = ifc_test::by_id(*doc, "#14");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->colours.size(), 1u);
  EXPECT_EQ(p->colours[0], (orvalinth::Rgba{0, 1, 0, 1}));
}

TEST(Reader, SlopedLShapesHaveNoMeshAndANote) {
  auto doc = ifc_test::read(ifc_test::corpus("IfcLShapeProfileDef.ifc"));
  ASSERT_TRUE(doc);
  for (const char* id : {"#78", "#97"}) {
    EXPECT_EQ(ifc_test::drawn(*doc, id).count, 0u) << id;
  }
  for (const char* id : {"#40", "#59"}) {
    EXPECT_EQ(ifc_test::drawn(*doc, id).count, 1u) << id;
  }
  EXPECT_NE(std::find(doc->diagnostics.begin(), doc->diagnostics.end(),
                      "#78: IFCLSHAPEPROFILEDEF #93: TODO profile: an L-shape with sloped legs"),
            doc->diagnostics.end());
}

TEST(Reader, PerFaceColoursOnlyWhenFacesDiffer) {
  // Two faces of one shell, the second with a style of its own.
  std::string faces = "#90=IFCSHELLBASEDSURFACEMODEL((#91));#91=IFCOPENSHELL((#92,#93));"
                      "#92=IFCFACE((#94));#94=IFCFACEOUTERBOUND(#96,.T.);"
                      "#96=IFCPOLYLOOP((#101,#102,#103));#93=IFCFACE((#95));#95=IFCFACEOUTERBOUND(#97,.T.);"
                      "#97=IFCPOLYLOOP((#101,#103,#104));#101=IFCCARTESIANPOINT((0.,0.,0.));"
                      "#102=IFCCARTESIANPOINT((1.,0.,0.));#103=IFCCARTESIANPOINT((1.,1.,0.));"
                      "#104=IFCCARTESIANPOINT((0.,1.,1.));"
                      "#110=IFCSTYLEDITEM(#90,(#111),$);#111=IFCSURFACESTYLE($,.BOTH.,(#112));"
                      "#112=IFCSURFACESTYLESHADING(#113,$);#113=IFCCOLOURRGB($,1.,0.,0.);";
  std::string own = faces + "#120=IFCSTYLEDITEM(#93,(#121),$);#121=IFCSURFACESTYLE($,.BOTH.,(#122));"
                            "#122=IFCSURFACESTYLESHADING(#123,$);#123=IFCCOLOURRGB($,0.,0.,1.);";
  auto plain = ifc_test::read(ifc_test::wall_with("#90", faces), true);
  auto coloured = ifc_test::read(ifc_test::wall_with("#90", own), true);
  ASSERT_TRUE(plain && coloured);
  const auto* pm = plain->get_mesh(ifc_test::by_id(*plain, "#20")->children[0]);
  const auto* cm = coloured->get_mesh(ifc_test::by_id(*coloured, "#20")->children[0]);
  ASSERT_TRUE(pm && cm);
  EXPECT_TRUE(pm->colours.empty());
  ASSERT_EQ(cm->colours.size(), cm->positions.size());
  EXPECT_EQ(cm->colours.front(), (orvalinth::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(cm->colours.back(), (orvalinth::Rgba{0, 0, 1, 1}));
}

// The figure a meshing run orders its nodes by and starts its threads from. The read converts
// every product and meshes its curved faces; a run only fills the flat polygons left and hands
// the triangles over: 1 and one more per 512 triangles for a node with geometry (a product whose
// items give nothing counts 1), 0 for spatial structure, property sets and the like.
TEST(CorpusIfc, WorkFiguresFollowTheTrianglesOfTheNodesWithGeometry) {
  std::size_t meshed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVALINTH_CORPUS_DIR) / "ifc")) {
    if (entry.path().filename() == "invalid.ifc") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto doc = ifc_test::read(ifc_test::slurp(entry.path()));
    ASSERT_TRUE(doc) << doc.error().message();
    for (const auto& n : doc->nodes) {
      SCOPED_TRACE(n.name);
      const auto work = doc->geometry->mesh_work(n.index);
      ASSERT_TRUE(work.has_value());
      if (!n.has_geometry) {
        EXPECT_EQ(*work, 0u);
      } else if (const auto* mesh = doc->get_mesh(n.index)) {
        EXPECT_EQ(*work, 1 + mesh->indices.size() / 3 / 512);
        ++meshed;
      } else {
        EXPECT_EQ(*work, 1u);
      }
    }
  }
  EXPECT_GT(meshed, 0u);
}

TEST(CorpusIfc, EveryFileOpensOrFailsWithItsSyntaxError) {
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVALINTH_CORPUS_DIR) / "ifc")) {
    SCOPED_TRACE(entry.path().string());
    auto doc = ifc_test::read(ifc_test::slurp(entry.path()));
    if (entry.path().filename() == "invalid.ifc") {
      EXPECT_FALSE(doc);
      continue;
    }
    ASSERT_TRUE(doc) << doc.error().message();
    for (const auto& n : doc->nodes) (void)doc->get_mesh(n.index);
  }
}

}  // namespace
