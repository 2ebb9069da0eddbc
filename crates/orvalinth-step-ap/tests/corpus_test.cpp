// Every STEP file of the corpus opens through the reader; the assemblies read as their files say.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace step_ap_test;

TEST(Corpus, EveryStepFileOpensAndTheDamagedOneSaysSo) {
  fs::path root = fs::path(ORVALINTH_CORPUS_DIR) / "step";
  ASSERT_TRUE(fs::exists(root));
  int opened = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).string();
    SCOPED_TRACE(rel);
    auto doc = open(slurp(e.path()));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ++opened;
    // Only the file with damaged text has instances dropped, and it says so.
    bool dropped = false;
    for (const auto& d : doc->diagnostics) dropped |= d.find("malformed instance") != std::string::npos;
    EXPECT_EQ(dropped, rel == "bug32314_corrupted.stp");
  }
  EXPECT_EQ(opened, 31);
}

// Part names with their number of placements, and the assembly count.
struct Tally {
  std::map<std::string, int> parts;
  int assemblies = 0;
  std::map<std::string, std::vector<float>> colours;  // part name -> first colour
};

Tally tally(const orvalinth::CadDocument& d) {
  Tally t;
  for (const auto& n : d.nodes) {
    if (n.kind == "assembly") ++t.assemblies;
    if (n.kind != "part") continue;
    ++t.parts[n.name];
    if (!n.colours.empty()) t.colours[n.name] = {n.colours[0][0], n.colours[0][1], n.colours[0][2], n.colours[0][3]};
  }
  return t;
}

// The CAx-IF as1 assembly: 5 parts placed 18 times through 13 assembly usages (4 assemblies
// placed 10 times), as OpenCASCADE's XStat and the file's NEXT_ASSEMBLY_USAGE_OCCURRENCEs say.
TEST(Corpus, As1AssemblyTreeAgreesWithTheFile) {
  auto doc = open(corpus("step/trj6_as1-pe-214.stp"));
  ASSERT_TRUE(doc.has_value());
  auto t = tally(*doc);
  EXPECT_EQ(t.assemblies, 10);
  std::map<std::string, int> expected{{"XR1-PE-PLT", 1}, {"XR1-PE-LBR", 2}, {"XR1-PE-BOLT", 6}, {"XR1-PE-NUT", 8},
                                      {"XR1-PE-ROD", 1}};
  EXPECT_EQ(t.parts, expected);
  EXPECT_TRUE(t.colours.empty());  // its pre-defined colours style nothing
  ASSERT_EQ(doc->roots.size(), 1u);
  EXPECT_EQ(doc->nodes[doc->roots[0]].name, "AS1-PE_ASM");
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.001);
  // Every body is built once: placements of one item share its node id and its B-rep.
  std::map<std::string, const void*> bodies;
  for (const auto& n : doc->nodes) {
    if (n.kind != "part") continue;
    auto body = doc->get_brep(n.index);
    ASSERT_TRUE(body) << n.name;
    auto [it, fresh] = bodies.emplace(n.id, body.raw());
    EXPECT_EQ(it->second, body.raw()) << n.id;
  }
  EXPECT_EQ(bodies.size(), 5u);
  auto* geometry = dynamic_cast<const orvalinth_step_ap::reader::StepGeometry*>(doc->geometry.get());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->trouble().regionless_faces.load(), 0u);
  EXPECT_EQ(geometry->trouble().empty_faces.load(), 0u);
}

// The motor assembly: 22 solids over two products; 5 colours (OpenCASCADE: BLUE, YELLOW2, RED,
// DARKORANGE1, GREEN).
TEST(Corpus, MotorAssemblyNamesAndColoursAgreeWithTheFile) {
  auto doc = open(corpus("step/as1_motor.step"));
  ASSERT_TRUE(doc.has_value());
  auto t = tally(*doc);
  ASSERT_EQ(doc->roots.size(), 2u);
  EXPECT_EQ(doc->nodes[doc->roots[0]].name, "Product 1");
  EXPECT_EQ(doc->nodes[doc->roots[1]].name, "Product 2");
  EXPECT_EQ(t.parts["nut"], 8);
  EXPECT_EQ(t.parts["bolt"], 6);
  EXPECT_EQ(t.parts["l-bracket"], 2);
  EXPECT_EQ(t.parts["plate"], 1);
  EXPECT_EQ(t.parts["rod"], 1);
  int placements = 0;
  for (const auto& [name, count] : t.parts) placements += count;
  EXPECT_EQ(placements, 35);
  std::set<std::string> distinct_items;
  for (const auto& n : doc->nodes)
    if (n.kind == "part") distinct_items.insert(n.id);
  EXPECT_EQ(distinct_items.size(), 22u);
  std::map<std::string, std::vector<float>> colours{{"nut", {1, 0, 0, 1}},
                                                   {"rod", {1, 0.5f, 0, 1}},
                                                   {"bolt", {0, 0, 1, 1}},
                                                   {"l-bracket", {0, 1, 0, 1}},
                                                   {"plate", {0.8f, 1, 0, 1}}};
  for (const auto& [name, rgba] : colours) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(t.colours.contains(name));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(t.colours[name][i], rgba[i], 1e-3);
  }
  EXPECT_EQ(t.colours.size(), 5u);
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.001);
}

// The external-reference master: its tree with the referenced parts named, without geometry,
// since the parts live in sibling files the reader does not open.
TEST(Corpus, ExternalReferenceMasterShowsItsTreeWithNamedParts) {
  auto doc = open(corpus("step/xr1-tc/trj4_xr1-tc-214.stp"));
  ASSERT_TRUE(doc.has_value());
  auto t = tally(*doc);
  std::map<std::string, int> expected{{"plate", 1}, {"l-bracket", 2}, {"bolt", 6}, {"nut", 8}, {"rod", 1}};
  EXPECT_EQ(t.parts, expected);
  EXPECT_EQ(t.assemblies, 10);
  for (const auto& n : doc->nodes) EXPECT_FALSE(n.has_geometry) << n.name;
  ASSERT_EQ(doc->roots.size(), 1u);
  EXPECT_EQ(doc->nodes[doc->roots[0]].name, "XR1");
}

// Made from a corpus file by changing its length unit to the centimetre; its angles are in degrees.
TEST(Corpus, CentimetreAndDegreeFile) {
  auto doc = open(fixture("centimetre_degree_cone.stp"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.01);
  ASSERT_EQ(doc->nodes.size(), 1u);
  auto body = orvalinth_brep::brep_of(*doc, 0);
  ASSERT_TRUE(body);
  bool cone = false;
  for (const auto& s : body->surfaces) {
    if (!s) continue;
    if (auto* c = std::get_if<orvalinth::nurbs::geometry::Cone>(&*s)) {
      cone = true;
      EXPECT_NEAR(c->half_angle, 0.0174532925, 1e-12);  // 1 degree
      EXPECT_DOUBLE_EQ(c->radius, 3.2);                   // lengths stay in file units
    }
  }
  EXPECT_TRUE(cone);
}

}  // namespace
