/*
 * Tests the builder that turns loops of points into a boundary representation. Each segment's end
 * points are welded to vertex numbers, the pair of numbers (its chord) picks the edge whichever
 * way it runs, and a trim records that use together with its curve and parameter line. Trims are
 * numbered across faces in the order they are added, so the tests find a segment by its position.
 * Faces are added first; finishing consumes the builder and hands curves on to trims that share an
 * edge.
 */
#include "orvalinth_dravelmont/topology.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "kernel_fixtures.hpp"
#include "orvalinth/fault.hpp"

namespace {

using namespace orvalinth_dravelmont;
using orvalinth_brep::solid::LoopKind;
namespace geo = orvalinth::nurbs::geometry;

// Corner i starts segment i, so as the first face its trims 0 to 3 have the chords (0, 1), (1, 2),
// (2, 3) and (3, 0).
const std::vector<Vec3> topology_square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(Topology, SharedSegmentsShareOneEdgeAndChordsKeepTheirDirection) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  t.face_with_straight_edges(std::nullopt, topology_square);
  // The neighbour runs along (1,0)-(1,1) the other way; its copy of (1, 0) is off by less than the
  // tolerance and welds.
  std::vector<Vec3> right{{1, 1e-7, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  t.face_with_straight_edges(std::nullopt, right);
  const TrimmedBrep& b = t.body();
  ASSERT_EQ(b.trims.size(), 8u);
  EXPECT_EQ(b.trims[1].edge, b.trims[7].edge);
  EXPECT_EQ(t.chords()[1], (Chord{1, 2}));
  EXPECT_EQ(t.chords()[7], (Chord{2, 1}));
  // Points are kept as given, not welded.
  EXPECT_EQ(b.edge_points[b.trims[4].points.value()][0], (Vec3{1, 1e-7, 0}));
  // Edge ids are handed out in order of first use; seven distinct edges.
  EXPECT_EQ(kernel_fixtures::edge_count(b), 7u);
  for (const auto& trim : b.trims) {
    // The flag stays false even for trim 7, which runs opposite to trim 1; the direction is read
    // from the chords.
    EXPECT_FALSE(trim.against_edge);
    EXPECT_FALSE(trim.pcurve);
    EXPECT_EQ(trim.t0, 0.0);
    EXPECT_EQ(trim.t1, 0.0);
  }
  EXPECT_EQ(b.loops[0].kind, LoopKind::outer);
  // The move ends the builder's use; the chords come out beside the body, one for each trim.
  Finished done = std::move(t).finished();
  EXPECT_TRUE(done.body.nurbs_only_grid);
  EXPECT_FALSE(done.body.oriented);
  EXPECT_EQ(done.chords.size(), done.body.trims.size());
}

TEST(Topology, CoincidentPointsMakeCollapsedEdgesSharedAtTheirVertex) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  // Two collapsed segments at (1, 0, 0): one exactly repeated, one off by a hair.
  std::vector<Vec3> loop{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 5e-7, 0}, {1, 1, 0}};
  t.face_with_straight_edges(std::nullopt, loop);
  const TrimmedBrep& b = t.body();
  EXPECT_EQ(t.chords()[1], (Chord{1, 1}));
  EXPECT_EQ(t.chords()[2], (Chord{1, 1}));
  // Both chords are (1, 1), so the two segments get the same edge.
  EXPECT_EQ(b.trims[1].edge, b.trims[2].edge);
  // Only a segment whose points differ in some coordinate gets a line.
  EXPECT_FALSE(b.trims[1].curve);
  // This segment is 5e-7 long: welded to one vertex, yet its given points differ, so it has a
  // line.
  ASSERT_TRUE(b.trims[2].curve);
  EXPECT_TRUE(std::holds_alternative<geo::Line>(b.edge_curves[*b.trims[2].curve]));
}

TEST(Topology, OnePointLoopAndNaNPoints) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  std::vector<Vec3> one{{3, 3, 3}};
  t.face_with_straight_edges(std::nullopt, one);
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Vec3> bad{{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  t.face_with_straight_edges(std::nullopt, bad);
  const TrimmedBrep& b = t.body();
  ASSERT_EQ(b.loops[0].trims.size(), 1u);
  // The loop closes on itself: one segment from the point back to the same vertex.
  EXPECT_EQ(t.chords()[0], (Chord{0, 0}));
  EXPECT_FALSE(b.trims[0].curve);
  // A NaN point never welds, but its segments still get lines and trims.
  EXPECT_EQ(b.loops[1].trims.size(), 3u);
  EXPECT_TRUE(b.trims[1].curve);
  // The NaN corner is looked up twice, as the start of trim 1 and as the end of trim 3. NaN
  // compares unequal to everything, itself included, so each lookup makes a new vertex.
  EXPECT_NE(t.chords()[1].first, t.chords()[3].second);
}

TEST(Topology, WithoutAPositiveToleranceNothingWelds) {
  // NaN belongs with zero and the negatives because it is not greater than zero either.
  for (double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(tolerance);
    Topology t = Topology::with_weld_tolerance(tolerance);
    t.face_with_straight_edges(std::nullopt, topology_square);
    // Every insertion registers a new vertex: eight for four segments, no shared edges.
    EXPECT_EQ(t.chords()[0], (Chord{0, 1}));
    // Segment i gets the vertices 2i and 2i + 1, so even consecutive segments of one loop have no
    // vertex in common.
    EXPECT_EQ(t.chords()[1], (Chord{2, 3}));
    EXPECT_EQ(t.chords()[3], (Chord{6, 7}));
    EXPECT_EQ(kernel_fixtures::edge_count(t.body()), 4u);
  }
}

TEST(Topology, ACurveGivenLaterReachesEarlierTrimsOfTheEdge) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  // No slots are passed, so the trims start without curves; unlike face_with_straight_edges, this
  // call adds no lines of its own.
  t.build_face(std::nullopt, topology_square, std::nullopt, {}, std::nullopt, false);
  std::vector<Vec3> below{{1, 0, 0}, {0, 0, 0}, {0, -1, 0}};
  Index arc = t.intern_curve(Curve(geo::Line{{0, 0, 0}, {1, 0, 0}}));
  Index other = t.intern_curve(Curve(geo::Line{{0, 0, 0}, {9, 9, 9}}));
  t.build_face(std::nullopt, below, CurveSlots{arc, std::nullopt, std::nullopt}, {}, std::nullopt, false);
  // A third use with its own slot does not replace the edge's curve.
  std::vector<Vec3> again{{0, 0, 0}, {1, 0, 0}, {0, 0, 5}};
  t.build_face(std::nullopt, again, CurveSlots{other, std::nullopt, std::nullopt}, {}, std::nullopt, false);
  // The curve is known to the edge by now, but trim 0 was written before it and is filled in on
  // finishing.
  EXPECT_FALSE(t.body().trims[0].curve);
  TrimmedBrep b = std::move(t).finish_chords();
  EXPECT_EQ(b.trims[0].curve, arc);
  EXPECT_EQ(b.trims[4].curve, arc);
  // Trim 7 asked for the other curve, but the first one given to an edge wins.
  EXPECT_EQ(b.trims[7].curve, arc);
  // No face gave a curve for this edge, so finishing leaves it empty.
  EXPECT_FALSE(b.trims[1].curve);
}

TEST(Topology, HolesTakeTheirOwnSlotsAndKinds) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  std::vector<Vec3> outer{{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  std::vector<std::vector<Vec3>> holes{{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{2, 2, 0}, {2, 3, 0}, {3, 3, 0}}};
  Index c = t.intern_curve(Curve(geo::Line{}));
  // Only the first hole has slots; the list's missing second entry means none.
  std::vector<std::optional<CurveSlots>> hole_slots{CurveSlots{c, c, c}};
  Index f = t.build_face(geo::Surface(geo::Plane{}), outer, std::nullopt, holes, hole_slots, true);
  const TrimmedBrep& b = t.body();
  ASSERT_EQ(b.faces[f].loops.size(), 3u);
  EXPECT_TRUE(b.faces[f].reversed);
  EXPECT_EQ(b.loops[b.faces[f].loops[0]].kind, LoopKind::outer);
  EXPECT_EQ(b.loops[b.faces[f].loops[1]].kind, LoopKind::inner);
  EXPECT_EQ(b.loops[b.faces[f].loops[2]].kind, LoopKind::inner);
  // Slots belong to their loop: the first hole's curve must not spill over into the second.
  EXPECT_EQ(b.trims[b.loops[1].trims[0]].curve, c);
  EXPECT_FALSE(b.trims[b.loops[2].trims[0]].curve);
}

TEST(Topology, AFaceWithoutSurfaceStillGetsASurfaceSlot) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  Index f = t.face_with_straight_edges(std::nullopt, topology_square);
  ASSERT_EQ(t.body().surfaces.size(), 1u);
  // The face's index stays valid although the entry it points to is empty, so a reader has to test
  // the entry itself.
  EXPECT_EQ(t.body().faces[f].surface, 0u);
  EXPECT_FALSE(t.body().surfaces[0]);
}

TEST(Topology, CarriedFacesGetStraightParameterLines) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  // Points, curve slots, then one (u, v) for each point; the slots may be left out.
  CarriedLoop outer{topology_square, std::nullopt, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  std::vector<CarriedLoop> holes{{{{0.2, 0.2, 0}, {0.2, 0.4, 0}, {0.4, 0.4, 0}}, std::nullopt,
                                  {{0.2, 0.2}, {0.2, 0.4}, {0.4, 0.4}}}};
  t.face_carried_with_params(geo::Surface(geo::Plane{}), outer, holes, false);
  const TrimmedBrep& b = t.body();
  ASSERT_EQ(b.pcurves.size(), 7u);
  // Trim 3 closes the outer loop, so its line must wrap from the last parameter (0, 1) to the
  // first (0, 0). Parameter lines are stored as 3D lines with z = 0.
  const auto& last = std::get<geo::Line>(*b.pcurves[b.trims[3].pcurve.value()]);
  EXPECT_EQ(last.start, (Vec3{0, 1, 0}));
  EXPECT_EQ(last.end, (Vec3{0, 0, 0}));
  for (const auto& trim : b.trims) {
    // The range covers the whole parameter line, whereas trims without one keep 0 to 0.
    EXPECT_EQ(trim.t0, 0.0);
    EXPECT_EQ(trim.t1, 1.0);
  }
}

TEST(Topology, MisuseIsAnInternalFault) {
  Topology t = Topology::with_weld_tolerance(1e-6);
  try {
    // One slot for four segments breaks the rule of one per segment.
    t.build_face(std::nullopt, topology_square, CurveSlots{std::nullopt}, {}, std::nullopt, false);
    // Reached when nothing was thrown; a missing fault must not pass unnoticed.
    FAIL();
  } catch (const orvalinth::InternalFault& f) {
    // A find from the back limited to position 0 tests for a prefix, leaving the text after the
    // dashes free.
    EXPECT_EQ(std::string(f.what()).rfind("face_with_curves: one curve slot per boundary segment -- ", 0), 0u);
  }
  try {
    t.face_carried_with_params(std::nullopt, CarriedLoop{topology_square, std::nullopt, {{0, 0}}}, {}, false);
    FAIL();
  } catch (const orvalinth::InternalFault& f) {
    EXPECT_STREQ(f.what(), "face_with_curves_and_params: one (u, v) per boundary point");
  }
}

}  // namespace
