/*
 * Checks that a face's boundary loop is read as one ring of points, and that whole faces are
 * copied into a new body. Hand-made bodies from one_loop feed loop_points and
 * loop_points_with_params, so a joining rule or a bad index can be tried alone. The carry tests
 * use cuboids, or a one_loop body given a surface and a face. They pass a builder and a CurveMap
 * together, because the map records which edge curves that builder already holds. A failed carry
 * must leave both empty.
 */
#include "orvalinth_dravelmont/face_loops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
constexpr auto unknown = orvalinth_brep::solid::LoopKind::unknown;

// A body of loose trims: each piece is its points, an optional straight parameter line and an
// optional curve slot; one loop holds them all in order.
struct Piece {
  Piece(std::vector<Vec3> points, std::optional<geo::Line> uv = std::nullopt, std::optional<Index> curve = std::nullopt,
        bool backwards = false)
      : points(std::move(points)), uv(uv), curve(curve), backwards(backwards) {}
  std::vector<Vec3> points;
  std::optional<geo::Line> uv;
  // Stored unchecked as an index into the body's edge curves, so a test can name a slot that does
  // not exist.
  std::optional<Index> curve;
  // When set, the loop walks the points from last to first; the points and the parameter line are
  // still given in the edge's own direction.
  bool backwards;
};

// Builds a body with one loop and no surface or face, which is enough for reading loops; a test
// that carries it has to add those two itself.
TrimmedBrep one_loop(const std::vector<Piece>& pieces) {
  TrimmedBrep b;
  TrimmedLoop loop;
  for (const Piece& p : pieces) {
    LoopTrim t;
    // The index is taken before the push, so it names the entry about to be added; the parameter
    // curve below follows the same order.
    t.points = b.edge_points.size();
    b.edge_points.push_back(p.points);
    if (p.uv) {
      t.pcurve = b.pcurves.size();
      b.pcurves.emplace_back(geo::Curve(*p.uv));
    }
    t.curve = p.curve;
    // The range 0 to 1 covers the whole parameter line, from its start to its end point.
    t.t0 = 0;
    t.t1 = 1;
    t.against_edge = p.backwards;
    loop.trims.push_back(b.trims.size());
    b.trims.push_back(t);
  }
  b.loops.push_back(loop);
  // The table holds exactly one edge curve, so slot 0 is the only valid one whatever the pieces
  // ask for.
  b.edge_curves.push_back(geo::Line{{0, 0, 0}, {1, 0, 0}});
  return b;
}

const Vec3 A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0};
// The second pair is the end point and not a direction: uv(4, 0, 0, 0) runs from (4, 0) back to
// (0, 0).
geo::Line uv(double u0, double v0, double u1, double v1) { return {{u0, v0, 0}, {u1, v1, 0}}; }

TEST(LoopPoints, JoiningAndDropping) {
  // Only 1e-9 away from B, yet it must survive as a point of its own: ends are merged when equal,
  // not when merely close.
  const Vec3 B2{1 + 1e-9, 0, 0};
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Vec3> points;  // empty: none
  } cases[] = {
      {"one closed trim", {{{A, B, C, A}}}, {A, B, C}},
      {"shared ends once", {{{A, B}}, {{B, C, A}}}, {A, B, C}},
      {"ends apart stay", {{{A, B}}, {{B2, C, A}}}, {A, B, B2, C}},
      {"single point skipped", {{{A, B}}, {{D}}, {{B, C, A}}}, {A, B, C}},
      {"backwards", {{{A, C, B}, std::nullopt, std::nullopt, true}, {{A, D}}}, {B, C, A, D}},
      {"two distinct points", {{{A, B}}, {{B, A}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = loop_points(one_loop(c.pieces), 0);
    if (c.points.empty()) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.points);
    // There is one curve slot per point, so dropping a shared end must drop its slot too.
    EXPECT_EQ(got->second.size(), c.points.size());
  }
}

TEST(LoopPoints, BadIndicesGiveNone) {
  TrimmedBrep b = one_loop({{{A, B, C}}});
  EXPECT_TRUE(loop_points(b, 0));
  EXPECT_FALSE(loop_points(b, 1));
  TrimmedBrep bad_trim = b;
  // The loop has one trim, number 0, so 7 is past the table; one bad trim spoils the loop even
  // though the other is readable.
  bad_trim.loops[0].trims.push_back(7);
  EXPECT_FALSE(loop_points(bad_trim, 0));
  TrimmedBrep no_points = b;
  no_points.trims[0].points = 5;
  EXPECT_FALSE(loop_points(no_points, 0));
  no_points.trims[0].points.reset();
  EXPECT_FALSE(loop_points(no_points, 0));
}

TEST(LoopPoints, ParametersAlongArcLength) {
  // Two straight parameter lines; the first trim's points are uneven along its line.
  const Vec3 E{0.25, 0, 0};
  // E lies a quarter of the way along A-B, so its parameter is a quarter of 4, which is 1. Spacing
  // by point count would give 2.
  auto got = loop_points_with_params(one_loop({{{A, E, B}, uv(0, 0, 4, 0), 0}, {{B, C, A}, uv(4, 0, 0, 0)}}), 0);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->params);
  ASSERT_EQ(got->params->size(), 4u);
  EXPECT_EQ((*got->params)[1], (Vec2{1, 0}));
  EXPECT_EQ((*got->params)[2], (Vec2{4, 0}));
  // C is 1 along a path of length 1 + sqrt(2), and the line falls from 4 to 0, so u is about
  // 2.343.
  EXPECT_NEAR((*got->params)[3].x, 4 - 4 / (1 + std::sqrt(2.0)), 1e-15);
  // A point takes the slot of the trim that leaves it: A and E have slot 0, while B already
  // belongs to the second trim, which has none.
  EXPECT_EQ(got->curves, (CurveSlots{0, 0, std::nullopt, std::nullopt}));
  // Backwards: the parameters turn round with the points.
  got = loop_points_with_params(one_loop({{{A, E, B}, uv(0, 0, 4, 0), std::nullopt, true}, {{A, D, C}, uv(0, 0, 0, 1)}}), 0);
  ASSERT_TRUE(got && got->params);
  EXPECT_EQ(got->points.front(), B);
  EXPECT_EQ(got->params->front(), (Vec2{4, 0}));
  EXPECT_EQ((*got->params)[1], (Vec2{1, 0}));
  // One trim with a curved or missing parameter curve: no parameters at all.
  TrimmedBrep mixed = one_loop({{{A, B}, uv(0, 0, 1, 0)}, {{B, C, A}}});
  EXPECT_FALSE(loop_points_with_params(mixed, 0)->params);
  // Both trims now name parameter curve 0, so putting a circle there makes both of them curved.
  mixed.trims[1].pcurve = 0;
  mixed.pcurves[0] = geo::Curve(geo::Circle{1, {0, 1}, {}});
  EXPECT_FALSE(loop_points_with_params(mixed, 0)->params);
  mixed.trims[0].pcurve = 9;  // past the table
  EXPECT_FALSE(loop_points_with_params(mixed, 0)->params);
}

TEST(LoopPoints, CurveSlotPastTheTableIsAbsent) {
  const auto got = loop_points(one_loop({{{A, B}, std::nullopt, 0}, {{B, C, A}, std::nullopt, 40}}), 0);
  ASSERT_TRUE(got);
  // The bad slot 40 costs only the curve: B and C stay in the loop with no slot.
  EXPECT_EQ(got->second, (CurveSlots{0, std::nullopt, std::nullopt}));
}

// The distinct edge-curve indices the face's trims name.
std::set<Index> curves_of(const TrimmedBrep& b) {
  std::set<Index> out;
  for (const auto& t : b.trims)
    if (t.curve) out.insert(*t.curve);
  return out;
}

TEST(Carry, CuboidFacesShareTheirCurvesAndClose) {
  auto box = orvalinth_dravelmont::primitive::cuboid(2, 3, 4);
  ASSERT_TRUE(box);
  auto builder = Topology::with_weld_tolerance(1e-6);
  // One map serves all six calls; with a fresh one per face, an edge curve shared by two faces
  // would be copied twice.
  CurveMap map;
  for (Index f = 0; f < box->faces.size(); ++f) EXPECT_TRUE(carry(builder, *box, f, false, map));
  // Each edge curve of the solid is copied once.
  EXPECT_EQ(builder.body().edge_curves.size(), curves_of(*box).size());
  EXPECT_EQ(map.size(), curves_of(*box).size());
  const TrimmedBrep out = std::move(builder).finish();
  const auto counts = out.manifold();
  EXPECT_EQ(out.faces.size(), 6u);
  // No boundary edges means that neighbouring faces, carried one at a time, were joined along
  // their shared edges.
  EXPECT_EQ(counts.boundary_edge_count, 0u);
  EXPECT_EQ(counts.crowded_edge_count, 0u);
  EXPECT_EQ(out.surfaces[*out.faces[2].surface]->index(), box->surfaces[*box->faces[2].surface]->index());
}

TEST(Carry, ParametersWhenEveryLoopHasThem) {
  auto square = [](bool second_loop_straight) {
    TrimmedBrep b = one_loop({{{A, B, C, D}, uv(0, 0, 1, 1)}});
    TrimmedBrep hole = one_loop({{{{0.2, 0.2, 0}, {0.2, 0.4, 0}, {0.4, 0.4, 0}}, uv(0, 0, 1, 1)}});
    if (!second_loop_straight) hole.pcurves[0] = geo::Curve(geo::Circle{1, {0, 1}, {}});
    b.edge_points.push_back(hole.edge_points[0]);
    b.pcurves.push_back(hole.pcurves[0]);
    LoopTrim t = hole.trims[0];
    // The hole's points and parameter curve were appended second to the outer body's tables, so
    // its trim's indices move from 0 to 1.
    t.points = 1;
    t.pcurve = 1;
    b.trims.push_back(t);
    b.loops.push_back(TrimmedLoop{{1}, unknown});
    b.surfaces.emplace_back(geo::Plane{});
    b.faces.push_back(TrimmedFace{0, {0, 1}, false});
    return b;
  };
  for (bool straight : {true, false}) {
    SCOPED_TRACE(straight);
    auto builder = Topology::with_weld_tolerance(1e-6);
    CurveMap map;
    ASSERT_TRUE(carry(builder, square(straight), 0, true, map));
    const TrimmedBrep& out = builder.body();
    ASSERT_EQ(out.faces.size(), 1u);
    // The source face is not reversed, so this comes from the true passed to carry.
    EXPECT_TRUE(out.faces[0].reversed);
    EXPECT_EQ(out.faces[0].loops.size(), 2u);
    // Each source loop was a single trim, but the copy has one trim per segment: 4 for the square
    // and 3 for the hole.
    EXPECT_EQ(out.trims.size(), 7u);
    // The first trim comes from a straight line in both rounds, yet loses its parameters when the
    // hole's curve is a circle: it is all loops or none.
    EXPECT_EQ(out.trims.front().pcurve.has_value(), straight);
  }
}

TEST(Carry, AFaceThatCannotBeCarriedAddsNothing) {
  auto box = orvalinth_dravelmont::primitive::cuboid(1, 1, 1);
  ASSERT_TRUE(box);
  TrimmedBrep broken = *box;
  // Face 0's second loop cannot be read: its curves must not be interned either.
  broken.faces[0].loops.push_back(broken.loops.size());
  // This is the loop whose index face 0 was just given. Its trim index is past the table, while
  // the face's first loop stays readable, so carry must check every loop before it adds anything.
  broken.loops.push_back(TrimmedLoop{{broken.trims.size() + 5}, unknown});
  TrimmedBrep no_surface = *box;
  no_surface.faces[0].surface = 99;
  TrimmedBrep no_loops = *box;
  no_loops.faces[0].loops.clear();
  TrimmedBrep empty_surface = *box;
  empty_surface.surfaces[*empty_surface.faces[0].surface].reset();
  const struct {
    const char* name;
    const TrimmedBrep* solid;
    Index face;
  } cases[] = {{"unreadable hole", &broken, 0},
               {"surface past the table", &no_surface, 0},
               {"no loops", &no_loops, 0},
               {"empty surface", &empty_surface, 0},
               {"face past the table", &*box, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh builder and map for each case, so that anything found in them afterwards was left by
    // that one refused call.
    auto builder = Topology::with_weld_tolerance(1e-6);
    CurveMap map;
    EXPECT_FALSE(carry(builder, *c.solid, c.face, false, map));
    EXPECT_TRUE(builder.body().edge_curves.empty());
    EXPECT_TRUE(builder.body().faces.empty());
    EXPECT_TRUE(map.empty());
  }
}

TEST(Carry, CurveSlotsPastTheTableAreAbsent) {
  auto box = orvalinth_dravelmont::primitive::cuboid(1, 1, 1);
  ASSERT_TRUE(box);
  TrimmedBrep bad = *box;
  // Unlike a bad trim or surface index, a bad curve slot does not refuse the face: it is carried
  // without edge curves, and the map gains no entry.
  for (auto& t : bad.trims) t.curve = bad.edge_curves.size() + 3;
  auto builder = Topology::with_weld_tolerance(1e-6);
  CurveMap map;
  EXPECT_TRUE(carry(builder, bad, 0, false, map));
  EXPECT_TRUE(builder.body().edge_curves.empty());
  EXPECT_TRUE(map.empty());
}

}  // namespace
