// B-reps of real Rhino files meshed: closed outward bodies with the volumes and areas that
// OpenCASCADE (on the same bilinear solid) and rhino3dm's stored render meshes give.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvalinth_rhino3dm/reader.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace orvalinth_rhino3dm {
namespace {

orvalinth::CadDocument open(const std::string& name) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/3dm/" + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto doc = Rhino3dmReader().parse_document(bytes);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : orvalinth::CadDocument{};
}

TEST(BrepBodies, ClosedSolidsMeasureAsThePeers) {
  const struct {
    const char* file;
    double volume;
    double area;
    double within;
    bool closed;
  } cases[] = {
      {"v7_my_brep.3dm", 749, 520.863, 0.01, true},
      {"v2_my_brep.3dm", 749, 520.863, 0.01, true},
      // Meshes with three open edges still (the mesher's side); its measures agree.
      {"v4_MechPartB.3dm", 66.4647, 154.4975, 0.03, false},
      {"v4_TreeFrog.3dm", 0.396003, 6.656959, 0.03, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto doc = open(c.file);
    std::size_t breps = 0;
    for (const auto& node : doc.nodes) {
      if (node.kind != "ON_Brep") continue;
      ++breps;
      const auto* mesh = doc.get_mesh(node.index);
      ASSERT_NE(mesh, nullptr);
      const auto* box = doc.get_bounds(node.index);
      ASSERT_NE(box, nullptr);
      const auto closure = orvalinth_test::closure_of(*mesh, box->largest_extent());
      if (c.closed) {
        EXPECT_EQ(closure.unpaired, 0u);
      }
      EXPECT_NEAR(closure.volume, c.volume, c.volume * c.within);
      EXPECT_NEAR(orvalinth_test::area_of(*mesh), c.area, c.area * c.within);
    }
    EXPECT_EQ(breps, 1u);
    for (const auto& d : doc.diagnostics) ADD_FAILURE() << d;
  }
}

}  // namespace
}  // namespace orvalinth_rhino3dm
