// Exact bodies of corpus files: every face of every distinct body is read, with its surface and
// its boundary loops. Face counts are the manifest's (OpenCASCADE's counts of the same files).

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "orvalinth/threads.hpp"
#include "orvalinth_brep/mesher.hpp"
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

// The figure a meshing run orders its nodes by and starts its threads for is each body's faces,
// read without building the body, a B-spline face weighed as its polynomial patches; nodes
// without a body have nothing to mesh, 0. The screw's three thread faces of 85 patches each make
// its 28 faces worth a run of many threads.
TEST(CorpusBodies, WorkFiguresAreTheBodiesFacesWeighedByPatches) {
  for (const char* file : {"step/trj6_pm4-ec-203.stp", "step/as1_motor.step", "step/screw.step",
                           "step/M6-1x12-countersunk-screw.step"}) {
    SCOPED_TRACE(file);
    auto doc = open(corpus(file));
    ASSERT_TRUE(doc.has_value());
    std::size_t bodies = 0;
    for (const auto& n : doc->nodes) {
      SCOPED_TRACE(n.id);
      const auto work = doc->geometry->mesh_work(n.index);
      ASSERT_TRUE(work.has_value());
      if (n.kind != "part") {
        EXPECT_EQ(*work, 0u);
        continue;
      }
      const auto body = orvalinth_brep::brep_of(*doc, n.index);
      ASSERT_TRUE(body);
      // Read off the entities, the figure is the one the body itself gives.
      EXPECT_EQ(*work, orvalinth_brep::trimmed_brep::mesh_work(*body));
      if (std::string_view(file).starts_with("step/M6")) {
        EXPECT_GE(*work, 16u * 8u);
      }
      ++bodies;
    }
    EXPECT_GT(bodies, 0u);
  }
}

// The same bits, point for point (memcmp, so that -0 and NaN count as what they are).
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every surface and curve evaluated on a grid of its domain, in body order.
std::vector<orvalinth::math::Vec3> geometry_samples(const orvalinth_brep::trimmed_brep::TrimmedBrep& body) {
  std::vector<orvalinth::math::Vec3> out;
  for (const auto& s : body.surfaces) {
    if (!s) continue;
    const auto [u, v] = s->domain();
    for (int i = 0; i <= 4; ++i)
      for (int j = 0; j <= 4; ++j)
        out.push_back(s->point(u.first + (u.second - u.first) * i / 4, v.first + (v.second - v.first) * j / 4));
  }
  for (const auto& c : body.edge_curves) {
    const auto d = c.domain();
    for (int i = 0; i <= 8; ++i) out.push_back(c.point(d.first + (d.second - d.first) * i / 8));
  }
  return out;
}

// Large bodies read their faces side by side on the workers of a shared run: every body is the
// one a single thread reads, face for face, trim for trim and point for point.
TEST(CorpusBodies, FacesReadSideBySideMakeTheBodyOneThreadReads) {
  for (const char* file : {"step/trj6_pm4-ec-203.stp", "step/trj6_b1-ec-214.stp", "step/bug29241.stp"}) {
    SCOPED_TRACE(file);
    const std::string text = corpus(file);
    auto alone_doc = open(text);
    auto shared_doc = open(text);
    ASSERT_TRUE(alone_doc.has_value());
    ASSERT_TRUE(shared_doc.has_value());
    std::size_t large = 0;
    for (const auto& n : alone_doc->nodes) {
      if (n.kind != "part") continue;
      SCOPED_TRACE(n.id);
      const auto alone = orvalinth_brep::brep_of(*alone_doc, n.index);
      orvalinth::Counted<const orvalinth_brep::trimmed_brep::TrimmedBrep> shared;
      orvalinth::run_shared(4, [&] { shared = orvalinth_brep::brep_of(*shared_doc, n.index); });
      ASSERT_EQ(static_cast<bool>(alone), static_cast<bool>(shared));
      if (!alone) continue;
      if (alone->faces.size() >= 64) ++large;
      EXPECT_EQ(shared->faces, alone->faces);
      EXPECT_EQ(shared->loops, alone->loops);
      EXPECT_EQ(shared->trims, alone->trims);
      ASSERT_EQ(shared->edge_points.size(), alone->edge_points.size());
      for (std::size_t k = 0; k < alone->edge_points.size(); ++k)
        EXPECT_TRUE(same_bits(shared->edge_points[k], alone->edge_points[k])) << "edge point run " << k;
      ASSERT_EQ(shared->surfaces.size(), alone->surfaces.size());
      for (std::size_t k = 0; k < alone->surfaces.size(); ++k) {
        ASSERT_EQ(static_cast<bool>(shared->surfaces[k]), static_cast<bool>(alone->surfaces[k]));
        if (alone->surfaces[k]) {
          EXPECT_EQ(shared->surfaces[k]->index(), alone->surfaces[k]->index());
        }
      }
      ASSERT_EQ(shared->edge_curves.size(), alone->edge_curves.size());
      for (std::size_t k = 0; k < alone->edge_curves.size(); ++k)
        EXPECT_EQ(shared->edge_curves[k].index(), alone->edge_curves[k].index());
      EXPECT_TRUE(same_bits(geometry_samples(*shared), geometry_samples(*alone)));
    }
    EXPECT_GT(large, 0u) << "no body large enough to be read side by side";
  }
}

}  // namespace
