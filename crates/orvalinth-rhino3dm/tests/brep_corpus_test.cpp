// B-reps of real Rhino files meshed: closed outward bodies with the volumes and areas that
// OpenCASCADE (on the same bilinear solid) and rhino3dm's stored render meshes give.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvalinth_rhino3dm/reader.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace orvalinth_rhino3dm {
namespace {

// A parse failure is recorded without stopping the test, and an empty document is returned; the
// callers' object counts then fail instead of an empty result being dereferenced.
orvalinth::CadDocument open(const std::string& name) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/3dm/" + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto doc = Rhino3dmReader().parse_document(bytes);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : orvalinth::CadDocument{};
}

TEST(CorpusMeshes, BrepSolidsMeasureAsThePeers) {
  const struct {
    const char* file;
    double volume;
    double area;
    double within;
    bool closed;
  } cases[] = {
      {"v7_my_brep.3dm", 749, 520.863, 0.01, true},
      {"v2_my_brep.3dm", 749, 520.863, 0.01, true},
      {"v4_MechPartB.3dm", 66.4647, 154.4975, 0.03, true},
      {"v4_TreeFrog.3dm", 0.396003, 6.656959, 0.03, true},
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
    // Without this count a file in which no B-rep was found would pass, since the loop body would
    // never run.
    EXPECT_EQ(breps, 1u);
    // Any diagnostic fails the test, even when the measurements agree.
    for (const auto& d : doc.diagnostics) ADD_FAILURE() << d;
  }
}

}  // namespace
}  // namespace orvalinth_rhino3dm

namespace orvalinth_rhino3dm {
namespace {

// The seven extrusions of the file, in object order: capped ones close around the volume the
// peer reports; every area agrees.
TEST(CorpusMeshes, ExtrusionVolumesAndAreas) {
  // The areas are matched by position, so they must stay in the order in which the document lists
  // its extrusions.
  const auto doc = open("v5_extrusions.3dm");
  const double areas[] = {648.333, 948.179, 232.465, 228.936, 365.862, 337.249, 796.116};
  std::vector<double> volumes, found_areas;
  for (const auto& node : doc.nodes) {
    if (node.kind != "ON_Extrusion") continue;
    const auto* mesh = doc.get_mesh(node.index);
    ASSERT_NE(mesh, nullptr);
    const auto* box = doc.get_bounds(node.index);
    ASSERT_NE(box, nullptr);
    found_areas.push_back(orvalinth_test::area_of(*mesh));
    const auto closure = orvalinth_test::closure_of(*mesh, box->largest_extent());
    // Only a mesh with no unpaired edges encloses a volume worth comparing. Five volumes are
    // expected from seven extrusions, so two are expected to stay open.
    if (closure.unpaired == 0) volumes.push_back(closure.volume);
    EXPECT_NE(doc.geometry->get_edges_as_polylines(node.index), nullptr);
  }
  // Fatal, because the loop below indexes both lists up to 7.
  ASSERT_EQ(found_areas.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(found_areas[i], areas[i], areas[i] * 0.03) << i;
  // Once the open meshes are left out, a volume's position no longer tells which extrusion it came
  // from, so both lists are compared in ascending order; a new expected value has to be inserted
  // in its sorted place.
  std::sort(volumes.begin(), volumes.end());
  const std::vector<double> expected = {208.892, 269.979, 446.327, 545.640, 628.256};
  ASSERT_EQ(volumes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(volumes[i], expected[i], expected[i] * 0.01) << i;
}

}  // namespace
}  // namespace orvalinth_rhino3dm
