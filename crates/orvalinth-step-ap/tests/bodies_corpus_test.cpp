// Exact bodies of corpus files: every face of every distinct body is read, with its surface and
// its boundary loops. Face counts are the manifest's (OpenCASCADE's counts of the same files).

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "support.hpp"

namespace {

using namespace step_ap_test;

struct Faces {
  std::size_t faces = 0, with_surface = 0, with_loops = 0, trims = 0, exact_edges = 0;
};

Faces faces_of(const orvalinth::CadDocument& doc) {
  Faces f;
  std::set<std::string> seen;
  for (const auto& n : doc.nodes) {
    if (n.kind != "part" || !seen.insert(n.id).second) continue;
    auto body = orvalinth_brep::brep_of(doc, n.index);
    if (!body) continue;
    f.faces += body->faces.size();
    for (const auto& face : body->faces) {
      if (face.surface) ++f.with_surface;
      if (!face.loops.empty()) ++f.with_loops;
    }
    f.trims += body->trims.size();
    for (const auto& t : body->trims)
      if (t.curve) ++f.exact_edges;
  }
  return f;
}

TEST(CorpusBodies, EveryFaceIsReadWithItsSurfaceAndLoops) {
  struct Case {
    const char* file;
    std::size_t faces;
  } cases[] = {
      {"step/screw.step", 10},          {"step/M6-1x12-countersunk-screw.step", 28},
      {"step/trj2_io1-ug-203.stp", 17}, {"step/trj1_io1-ms.stp", 17},
      {"step/trj12_gd1-id-214.stp", 7}, {"step/tr8_bv1_tc.stp", 18},
      {"step/trj6_b1-ec-214.stp", 292}, {"step/as1_motor.step", 276},
      {"step/bug24983_111FACE.stp", 1}, {"step/trj10_ap209-td.stp", 29},
      {"step/trj6_pm4-ec-203.stp", 801}, {"step/bug29241.stp", 205},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open(corpus(c.file));
    ASSERT_TRUE(doc.has_value());
    auto f = faces_of(*doc);
    EXPECT_EQ(f.faces, c.faces);
    EXPECT_EQ(f.with_surface, c.faces);
    EXPECT_EQ(f.with_loops, c.faces);
    EXPECT_GT(f.exact_edges, 0u);
    EXPECT_LE(f.exact_edges, f.trims);
  }
}

// In a closed solid every edge is used by exactly two trims.
TEST(CorpusBodies, ClosedSolidsUseEveryEdgeTwice) {
  for (const char* file : {"step/screw.step", "step/trj2_io1-ug-203.stp", "step/tr8_bv1_tc.stp",
                           "step/trj6_b1-ec-214.stp", "step/M6-1x12-countersunk-screw.step"}) {
    SCOPED_TRACE(file);
    auto doc = open(corpus(file));
    ASSERT_TRUE(doc.has_value());
    auto body = orvalinth_brep::brep_of(*doc, 0);
    ASSERT_TRUE(body);
    std::map<std::uint64_t, int> uses;
    for (const auto& t : body->trims)
      if (t.edge) ++uses[*t.edge];
    ASSERT_FALSE(uses.empty());
    for (const auto& [edge, count] : uses) EXPECT_EQ(count, 2) << "edge #" << edge;
  }
}

}  // namespace
