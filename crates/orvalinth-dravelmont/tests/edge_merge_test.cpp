#include "orvalinth_dravelmont/edge_merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "kernel_fixtures.hpp"

namespace {

using namespace orvalinth_dravelmont;
namespace geo = orvalinth::nurbs::geometry;
using kernel_fixtures::edge_count;
using kernel_fixtures::uses_per_edge;
using orvalinth_brep::trimmed_brep::LoopTrim;

using std::numbers::pi;

std::vector<Vec3> circle_points(int n) {
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i) out.push_back({std::cos(2 * pi * i / n), std::sin(2 * pi * i / n), 0});
  return out;
}

// One flat face bounded by n chords all tagged with `curve`.
Finished ring_face(int n, Curve curve) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  Index c = t.intern_curve(std::move(curve));
  t.build_face(std::nullopt, circle_points(n), CurveSlots(n, c), {}, std::nullopt, false);
  return std::move(t).finished();
}

const Curve unit_circle = Curve(geo::Circle{1, {0, 2 * pi}, geo::Frame{}});

TEST(EdgeMerge, ALoneRingSplitsAtItsSmallestAndOppositeVertex) {
  for (int n : {24, 7, 3}) {
    SCOPED_TRACE(n);
    Finished f = ring_face(n, unit_circle);
    TrimmedBrep b = edge_merge::merge(std::move(f.body), f.chords);
    ASSERT_EQ(b.loops[0].trims.size(), 2u);
    EXPECT_EQ(edge_count(b), 2u);
    // The run holding position 0 comes first, starting at vertex 0.
    const auto& first = b.edge_points[*b.trims[b.loops[0].trims[0]].points];
    EXPECT_EQ(first.front(), circle_points(n)[0]);
    // An odd ring splits at the smaller of the two halfway candidates: n / 2 steps round.
    EXPECT_EQ(first.size(), static_cast<std::size_t>(n / 2 + 1));
    EXPECT_EQ(b.on_curve_edges.size(), n > 3 ? 2u : 1u);
    EXPECT_EQ(b.pcurves.size(), 0u);
  }
}

TEST(EdgeMerge, ALoopStartingOnANurbsCurveKeepsItsStartVertex) {
  geo::Frame frame;
  Curve nurbs(geo::arc_nurbs(frame, 1, 1, 0, 2 * pi));
  for (bool spline : {false, true}) {
    SCOPED_TRACE(spline);
    Finished f = ring_face(8, spline ? nurbs : unit_circle);
    // Relabel the vertices so that the loop starts at vertex 1, not at the ring's smallest id.
    for (Chord& c : f.chords) c = {(c.first + 1) % 8, (c.second + 1) % 8};
    TrimmedBrep b = edge_merge::merge(std::move(f.body), f.chords);
    EXPECT_EQ(b.loops[0].trims.size(), spline ? 3u : 2u);
  }
}

TEST(EdgeMerge, ShortChordListsAndTrimsWithoutEdgesLeaveTheBodyAlone) {
  Finished f = ring_face(6, unit_circle);
  std::vector<Chord> short_list(f.chords.begin(), f.chords.end() - 1);
  TrimmedBrep same = edge_merge::merge(f.body, short_list);
  EXPECT_EQ(same.trims, f.body.trims);
  TrimmedBrep without = f.body;
  without.trims[2].edge.reset();
  EXPECT_EQ(edge_merge::merge(without, f.chords).trims, without.trims);
  TrimmedBrep far = f.body;
  far.trims[2].points = 999;
  EXPECT_EQ(edge_merge::merge(far, f.chords).trims, far.trims);
}

// Points along the x axis (a straight run of three chords 0-1-2-3) closed by two more sides; the
// run is tagged with one line, the others with their own. Parameters follow the points unless a
// case bends them.
struct RunCase {
  const char* name;
  std::vector<Vec2> params;
  std::size_t trims_after;
};

TEST(EdgeMerge, AStraightRunOfChordsBecomesOneEdgeUnlessItsParameterLinesBend) {
  std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}};
  const std::vector<RunCase> cases{
      {"straight", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}, 3},
      {"bends at 1 and 2", {{0, 0}, {1, 0.5}, {2, 0}, {3, 0}, {3, 1}}, 5},
      {"turns back at 2", {{0, 0}, {1, 0}, {4, 0}, {3, 0}, {3, 1}}, 4},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Topology t = Topology::with_weld_tolerance(1e-6);
    Index run = t.intern_curve(Curve(geo::Line{{0, 0, 0}, {3, 0, 0}}));
    Index up = t.intern_curve(Curve(geo::Line{{3, 0, 0}, {3, 1, 0}}));
    Index back = t.intern_curve(Curve(geo::Line{{3, 1, 0}, {0, 0, 0}}));
    CarriedLoop loop{pts, CurveSlots{run, run, run, up, back}, c.params};
    t.face_carried_with_params(geo::Surface(geo::Plane{}), loop, {}, false);
    Finished f = std::move(t).finished();
    TrimmedBrep b = edge_merge::merge(std::move(f.body), f.chords);
    ASSERT_EQ(b.loops[0].trims.size(), c.trims_after);
    // Every trim keeps a parameter curve; merged ones are new lines over 0..1.
    for (Index tr : b.loops[0].trims) {
      ASSERT_TRUE(b.trims[tr].pcurve);
      EXPECT_EQ(b.trims[tr].t0, 0.0);
      EXPECT_EQ(b.trims[tr].t1, 1.0);
    }
    if (c.trims_after == 3) {
      const LoopTrim& merged = b.trims[b.loops[0].trims[0]];
      const auto& line = std::get<geo::Line>(*b.pcurves[*merged.pcurve]);
      EXPECT_EQ(line.start, (Vec3{0, 0, 0}));
      EXPECT_EQ(line.end, (Vec3{3, 0, 0}));
      EXPECT_EQ(b.edge_points[*merged.points].size(), 4u);
      EXPECT_EQ(merged.curve, run);
      EXPECT_EQ(b.on_curve_edges.size(), 1u);
    }
  }
}

TEST(EdgeMerge, ChordsWithDifferentNeighboursOrUsesStay) {
  // The run 0-1-2 on one line; a second face (a two-point loop) borders only the chord 1-2, so
  // vertex 1 still touches exactly two edges but their faces and uses differ.
  Topology t = Topology::with_weld_tolerance(1e-6);
  Index run = t.intern_curve(Curve(geo::Line{{0, 0, 0}, {2, 0, 0}}));
  std::vector<Vec3> a{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}};
  t.build_face(std::nullopt, a, CurveSlots{run, run, std::nullopt, std::nullopt}, {}, std::nullopt, false);
  std::vector<Vec3> b{{2, 0, 0}, {1, 0, 0}};
  t.build_face(std::nullopt, b, std::nullopt, {}, std::nullopt, false);
  Finished f = std::move(t).finished();
  TrimmedBrep merged = edge_merge::merge(std::move(f.body), f.chords);
  EXPECT_EQ(merged.loops[0].trims.size(), 4u);
  EXPECT_TRUE(merged.on_curve_edges.empty());
}

TEST(EdgeMerge, EdgeIdsAreCompactInOrderOfEachGroupsSmallestOldId) {
  Finished f = ring_face(24, unit_circle);
  TrimmedBrep b = edge_merge::merge(std::move(f.body), f.chords);
  auto uses = uses_per_edge(b);
  std::vector<EdgeId> ids;
  for (const auto& [id, n] : uses) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<EdgeId>{0, 1}));
  // The run starting at vertex 0 holds old edge 0 and so gets id 0.
  EXPECT_EQ(b.trims[b.loops[0].trims[0]].edge, 0u);
}

// The loop's points in order, each trim's last point left out (it starts the next trim).
std::vector<Vec3> merged_loop_points(const TrimmedBrep& b, Index loop) {
  std::vector<Vec3> out;
  for (Index t : b.loops[loop].trims) {
    const auto& pts = b.edge_points[*b.trims[t].points];
    out.insert(out.end(), pts.begin(), pts.end() - 1);
  }
  return out;
}

TEST(EdgeMerge, EveryLoopKeepsItsPointsInOrder) {
  // A 3 x 3 grid of patches whose sides are cut into 1 to 4 chords on shared lines, with one patch
  // missing (open edges) and one side left without a curve.
  Topology t = Topology::with_weld_tolerance(1e-6);
  std::map<std::pair<int, int>, Index> lines;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 2) continue;
      const int corners[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      std::vector<Vec3> points;
      CurveSlots slots;
      for (int s = 0; s < 4; ++s) {
        const int* a = corners[s];
        const int* b = corners[(s + 1) % 4];
        int lo = std::min(a[0] * 10 + a[1], b[0] * 10 + b[1]), hi = std::max(a[0] * 10 + a[1], b[0] * 10 + b[1]);
        int cuts = 1 + (lo + hi) % 4;
        std::optional<Index> line;
        if (!(lo == 11 && hi == 12)) {
          auto [it, fresh] = lines.try_emplace({lo, hi}, 0);
          if (fresh) it->second = t.intern_curve(Curve(geo::Line{{double(a[0]), double(a[1]), 0}, {double(b[0]), double(b[1]), 0}}));
          line = it->second;
        }
        for (int k = 0; k < cuts; ++k) {
          double f = double(k) / cuts;
          points.push_back({a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), 0});
          slots.push_back(line);
        }
      }
      t.build_face(std::nullopt, points, slots, {}, std::nullopt, false);
    }
  Finished f = std::move(t).finished();
  TrimmedBrep before = f.body;
  TrimmedBrep after = edge_merge::merge(std::move(f.body), f.chords);
  ASSERT_EQ(after.loops.size(), before.loops.size());
  for (Index l = 0; l < before.loops.size(); ++l) {
    SCOPED_TRACE(l);
    std::vector<Vec3> was = merged_loop_points(before, l), now = merged_loop_points(after, l);
    ASSERT_EQ(now.size(), was.size());
    auto at = std::find(was.begin(), was.end(), now[0]);
    ASSERT_NE(at, was.end());
    std::rotate(was.begin(), at, was.end());
    EXPECT_EQ(now, was);
    // Every patch ends with one trim per side but the uncurved one stays cut.
    EXPECT_GE(after.loops[l].trims.size(), 4u);
  }
  EXPECT_EQ(after.loops[0].trims.size(), 4u);
  // Each merged side is shared by the same trims as before: uses are one or two.
  for (const auto& [id, n] : uses_per_edge(after)) EXPECT_TRUE(n == 1 || n == 2) << id;
  EXPECT_EQ(after.faces, before.faces);
  EXPECT_EQ(after.edge_curves.size(), before.edge_curves.size());
}

TEST(EdgeMerge, RootCompressesPaths) {
  std::map<EdgeId, EdgeId> parent{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}};
  EXPECT_EQ(edge_merge::root(parent, 3), 0u);
  EXPECT_EQ(parent[3], 0u);
  EXPECT_EQ(parent[2], 0u);
  EXPECT_EQ(edge_merge::root(parent, 4), 4u);
  EXPECT_EQ(edge_merge::root(parent, 9), 9u);
}

}  // namespace
