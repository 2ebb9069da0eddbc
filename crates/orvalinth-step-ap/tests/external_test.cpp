// Parts kept in files of their own: read from the sibling files, placed and scaled, with notes
// where a file is missing, unsafe to name or loops back.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvalinth/neighbours.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "support.hpp"

namespace external_test {

using namespace step_ap_test;

// Sibling files from memory, remembering every name asked for.
class MemorySiblings final : public orvalinth::neighbours::Neighbours {
 public:
  std::map<std::string, std::string> files;
  mutable std::vector<std::string> asked;
  std::optional<std::string> read(std::string_view name) const override {
    asked.emplace_back(name);
    auto f = files.find(std::string(name));
    if (f == files.end()) return std::nullopt;
    return f->second;
  }
};

orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> open_beside(
    const std::string& text, const orvalinth::neighbours::Neighbours& siblings) {
  orvalinth_step_ap::StepApReader reader(registry());
  return reader.parse_document_in(bytes_of(text), orvalinth::ParseOptions{}, nullptr, siblings);
}

// An assembly placing one product whose shape is empty here and kept in `file`, in `unit` (an
// SI_UNIT's prefix and name, such as "$,.METRE.").
std::string master(const std::string& file, const std::string& unit) {
  return step_file(cat({"#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                        "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                        "#4=PRODUCT('outside','outside','',(#2));\n#5=PRODUCT_DEFINITION_FORMATION('1','',#4);\n"
                        "#6=PRODUCT_DEFINITION('d','',#5,#3);\n#7=PRODUCT_DEFINITION_SHAPE('',$,#6);\n"
                        "#8=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#9))"
                        "REPRESENTATION_CONTEXT('',''));\n#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(",
                        unit,
                        "));\n#10=CARTESIAN_POINT('',(0.,0.,0.));\n#11=AXIS2_PLACEMENT_3D('',#10,$,$);\n"
                        "#12=SHAPE_REPRESENTATION('',(#11),#8);\n#13=SHAPE_DEFINITION_REPRESENTATION(#7,#12);\n"
                        "#14=DOCUMENT_TYPE('geometry');\n#15=DOCUMENT_FILE('f',' ',' ',#14,' ',' ');\n"
                        "#16=EXTERNAL_SOURCE('",
                        file,
                        "');\n#17=IDENTIFICATION_ROLE('document_source',' ');\n"
                        "#18=APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT('f',#17,#16,(#15));\n"
                        "#19=APPLIED_DOCUMENT_REFERENCE(#15,' ',(#6));\n"
                        "#20=PRODUCT('top','top','',(#2));\n#21=PRODUCT_DEFINITION_FORMATION('1','',#20);\n"
                        "#22=PRODUCT_DEFINITION('d','',#21,#3);\n#23=PRODUCT_DEFINITION_SHAPE('',$,#22);\n"
                        "#24=SHAPE_REPRESENTATION('',(#11),#8);\n#25=SHAPE_DEFINITION_REPRESENTATION(#23,#24);\n"
                        "#26=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u','u','',#22,#6,$);\n"
                        "#27=PRODUCT_DEFINITION_SHAPE('','',#26);\n#28=ITEM_DEFINED_TRANSFORMATION('','',#11,#11);\n"
                        "#29=(REPRESENTATION_RELATIONSHIP('','',#12,#24)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#28)"
                        "SHAPE_REPRESENTATION_RELATIONSHIP());\n#30=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#29,#27);\n"}));
}

std::string notes_of(const orvalinth::CadDocument& doc) {
  std::string all;
  for (const auto& d : doc.diagnostics) all += d + "\n";
  return all;
}

// The nut of the xr1 files, named from a master in metres: its body comes in under the part,
// scaled by a thousandth, with its volume (OpenCASCADE: 664.381 mm3).
TEST(ExternalParts, ASiblingPartIsPlacedInTheMastersUnit) {
  MemorySiblings siblings;
  siblings.files["parts/nut.stp"] = corpus("step/xr1-tc/xr1-tc-nut.stp");
  auto doc = open_beside(master("parts/nut.stp", "$,.METRE."), siblings);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 1.0);
  std::size_t bodies = 0;
  for (const auto& n : doc->nodes) {
    if (!n.has_geometry) continue;
    ++bodies;
    ASSERT_TRUE(n.parent);
    EXPECT_EQ(doc->nodes[*n.parent].name, "outside");
    EXPECT_NEAR(n.transform.x.length(), 0.001, 1e-15);
    const auto* mesh = doc->geometry->get_mesh(n.index);
    ASSERT_NE(mesh, nullptr);
    const auto closure = orvalinth_test::closure_of(*mesh, 20);
    EXPECT_EQ(closure.unpaired, 0u);
    EXPECT_NEAR(closure.volume, 664.381, 0.01 * 664.381);  // in the sibling's millimetres
  }
  EXPECT_EQ(bodies, 1u);
  EXPECT_EQ(siblings.asked, std::vector<std::string>{"parts/nut.stp"});
}

// Names that could reach outside the folder are never asked for; a missing file and a file that
// names itself leave the part empty with a note, and nothing loops.
TEST(ExternalParts, UnsafeMissingAndLoopingFilesLeaveThePartEmpty) {
  for (const std::string name : {"../nut.stp", "/etc/hostname", "a//b.stp", "c:\\\\nut.stp", "./nut.stp"}) {
    SCOPED_TRACE(name);
    MemorySiblings siblings;
    auto doc = open_beside(master(name, ".MILLI.,.METRE."), siblings);
    ASSERT_TRUE(doc.has_value());
    EXPECT_TRUE(siblings.asked.empty());
    for (const auto& n : doc->nodes) EXPECT_FALSE(n.has_geometry);
  }
  {
    MemorySiblings siblings;
    auto doc = open_beside(master("gone.stp", ".MILLI.,.METRE."), siblings);
    ASSERT_TRUE(doc.has_value());
    EXPECT_NE(notes_of(*doc).find("gone.stp was not found"), std::string::npos) << notes_of(*doc);
  }
  {
    MemorySiblings siblings;
    siblings.files["self.stp"] = master("self.stp", ".MILLI.,.METRE.");
    auto doc = open_beside(siblings.files["self.stp"], siblings);
    ASSERT_TRUE(doc.has_value());
    EXPECT_NE(notes_of(*doc).find("refers back"), std::string::npos) << notes_of(*doc);
    EXPECT_EQ(siblings.asked.size(), 1u);
    for (const auto& n : doc->nodes) EXPECT_FALSE(n.has_geometry);
  }
}

// The CAx-IF xr1 master beside its five part files: 18 placed solids of 5 bodies, each closed at
// OpenCASCADE's volume, and the whole within its optimal box (-10, 0, -4) to (190, 150, 80).
TEST(ExternalParts, Xr1MasterReadsItsPartFiles) {
  const auto folder = std::filesystem::path(ORVALINTH_CORPUS_DIR) / "step/xr1-tc";
  orvalinth::neighbours::Directory siblings(folder.string());
  auto doc = open_beside(slurp(folder / "trj4_xr1-tc-214.stp"), siblings);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const std::vector<double> exact{96858.4, 664.381, 3200.5, 530575, 15708};
  std::size_t placed = 0;
  std::set<const orvalinth::Mesh*> meshes;
  orvalinth::math::Aabb all{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
  for (const auto& n : doc->nodes) {
    if (!n.has_geometry) continue;
    ++placed;
    const auto* mesh = doc->geometry->get_mesh(n.index);
    ASSERT_NE(mesh, nullptr);
    for (const auto& p : mesh->positions) all.add(n.transform.apply_point(p));
    if (!meshes.insert(mesh).second) continue;
    const auto closure = orvalinth_test::closure_of(*mesh, 200);
    EXPECT_EQ(closure.unpaired, 0u) << n.name;
    bool known = false;
    for (double v : exact) known |= std::abs(closure.volume - v) < 0.01 * v;
    EXPECT_TRUE(known) << n.name << " " << closure.volume;
  }
  EXPECT_EQ(placed, 18u);
  EXPECT_EQ(meshes.size(), 5u);
  const double slack = 0.1;
  EXPECT_NEAR(all.min.x, -10, slack);
  EXPECT_NEAR(all.min.y, 0, slack);
  EXPECT_NEAR(all.min.z, -4, slack);
  EXPECT_NEAR(all.max.x, 190, slack);
  EXPECT_NEAR(all.max.y, 150, slack);
  EXPECT_NEAR(all.max.z, 80, slack);
}

}  // namespace external_test
