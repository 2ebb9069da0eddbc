/*
 * Checks how a boundary body's trims are gathered into edge rows, each holding a curve cut to the
 * part in use, the faces it borders and its segments. Bodies come either from the primitives or
 * from Builder, which links curves, point lists, trims, loops and faces by index, so a curve has
 * to be added before a trim can name it. The tests then compare the rows, and in places the second
 * result of edges_and_trims, which gives for each trim index the row it went to, or nothing.
 */
#include "orvalinth_dravelmont/edge_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using orvalinth::nurbs::geometry::Circle;
using orvalinth::nurbs::geometry::Ellipse;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::geometry::Sampled;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using orvalinth_dravelmont::fillet::edges;
using orvalinth_dravelmont::fillet::edges_and_trims;
using orvalinth::math::Vec3;

using std::numbers::pi;

// A hand-made body: each trim is (curve, points, face, optional edge id); every face gets one loop
// listing its trims in order.
struct Builder {
  TrimmedBrep body;

  // Returns the new curve's index. Adding an equal curve again gives a second index, so a test can
  // choose whether two trims share one curve or only lie on the same geometry.
  std::uint64_t curve(orvalinth::nurbs::geometry::Curve c) {
    body.edge_curves.push_back(std::move(c));
    return body.edge_curves.size() - 1;
  }
  // The curve index is stored unchecked, which lets a test name a curve that does not exist. Trims
  // are numbered in call order, the order in which the trim results are compared.
  void trim(std::optional<std::uint64_t> curve, std::vector<Vec3> points, std::uint64_t face,
            std::optional<std::uint64_t> edge = std::nullopt) {
    body.edge_points.push_back(std::move(points));
    LoopTrim t;
    t.curve = curve;
    t.points = body.edge_points.size() - 1;
    t.edge = edge;
    body.trims.push_back(t);
    // Faces are filled in up to the one asked for, each with a single loop of its own. Naming face
    // 2 first would also create faces 0 and 1 with empty loops.
    while (body.faces.size() <= face) {
      body.loops.push_back(TrimmedLoop{});
      TrimmedFace f;
      f.loops = {body.loops.size() - 1};
      body.faces.push_back(f);
    }
    body.loops[body.faces[face].loops[0]].trims.push_back(body.trims.size() - 1);
  }
};

// Gives n + 1 points for n chords, both ends included. With a1 below a0 the arc runs backwards, as
// a neighbouring face would use it.
std::vector<Vec3> arc_points(double r, double a0, double a1, int n) {
  std::vector<Vec3> out;
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + (a1 - a0) * i / n;
    out.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return out;
}

// The range spans the whole turn, so a narrower range in a row must come from the trims' points.
Circle edge_unit_circle() { return Circle{1.0, {0, 2 * pi}, Frame{}}; }

TEST(EdgeTable, CuboidHasTwelveLinesOfTwoFaces) {
  auto box = orvalinth_dravelmont::primitive::cuboid(2, 3, 4);
  ASSERT_TRUE(box);
  auto [rows, trims] = edges_and_trims(*box);
  ASSERT_EQ(rows.size(), 12u);
  std::map<long, int> lengths;
  for (const auto& row : rows) {
    const auto* line = std::get_if<geo::Line>(&row.curve);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(row.faces.size(), 2u);
    // Lengths are counted in whole thousandths, so rounding noise cannot split one length into two
    // map keys.
    lengths[std::lround(line->start.distance(line->end) * 1000)] += 1;
  }
  EXPECT_EQ(lengths, (std::map<long, int>{{2000, 4}, {3000, 4}, {4000, 4}}));
  // Every trim of the box must have found a row.
  for (const auto& t : trims) EXPECT_TRUE(t.has_value());
}

TEST(EdgeTable, CylinderRimsJoinIntoFullCircles) {
  auto cyl = orvalinth_dravelmont::primitive::cylinder(1, 2);
  ASSERT_TRUE(cyl);
  auto rows = edges(*cyl);
  ASSERT_EQ(rows.size(), 3u);
  int circles = 0;
  for (const auto& row : rows) {
    if (const auto* c = std::get_if<Circle>(&row.curve)) {
      ++circles;
      EXPECT_DOUBLE_EQ(c->range.first, 0.0);
      EXPECT_DOUBLE_EQ(c->range.second, 2 * pi);
      EXPECT_EQ(row.faces.size(), 2u);
    }
  }
  EXPECT_EQ(circles, 2);
}

// The two trims together sweep 2 pi, yet they cover the same half twice, so the range must stay 0
// to pi. Each trim has 13 points and so gives 12 segments, 24 in the row.
TEST(EdgeTable, HalfArcSharedByTwoFacesIsNotFull) {
  Builder b;
  const auto c = b.curve(edge_unit_circle());
  b.trim(c, arc_points(1, 0, pi, 12), 0);
  b.trim(c, arc_points(1, pi, 0, 12), 1);
  auto rows = edges(b.body);
  ASSERT_EQ(rows.size(), 1u);
  const auto& circle = std::get<Circle>(rows[0].curve);
  EXPECT_NEAR(circle.range.first, 0.0, 1e-12);
  EXPECT_NEAR(circle.range.second, pi, 1e-12);
  EXPECT_EQ(rows[0].faces, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(rows[0].segments.size(), 24u);
}

TEST(EdgeTable, SeamUsedBothWaysByOneFaceIsNotFull) {
  Builder b;
  const auto c = b.curve(edge_unit_circle());
  b.trim(c, arc_points(1, -pi / 2, pi / 2, 16), 0);
  b.trim(c, arc_points(1, pi / 2, -pi / 2, 16), 0);
  auto rows = edges(b.body);
  ASSERT_EQ(rows.size(), 1u);
  const auto& circle = std::get<Circle>(rows[0].curve);
  // The arc from -pi/2 to pi/2 is reported from 1.5 pi to 2.5 pi: the start is moved up by a full
  // turn and the end runs past 2 pi.
  EXPECT_NEAR(circle.range.first, 1.5 * pi, 1e-12);
  EXPECT_NEAR(circle.range.second, 2.5 * pi, 1e-12);
  // Both trims belong to face 0, which is listed once.
  EXPECT_EQ(rows[0].faces.size(), 1u);
}

// The gaps are 1.5 (from 0.5 to 2.0) and about 3.78 (from 2.5 round to 2 pi). The larger stays
// out, so the single range 0 to 2.5 bridges the smaller one.
TEST(EdgeTable, DisjointArcsOfOneCircleKeepTheLargerGapOut) {
  Builder b;
  const auto c = b.curve(edge_unit_circle());
  b.trim(c, arc_points(1, 0.0, 0.5, 4), 0);
  b.trim(c, arc_points(1, 2.0, 2.5, 4), 1);
  auto rows = edges(b.body);
  ASSERT_EQ(rows.size(), 1u);
  const auto& circle = std::get<Circle>(rows[0].curve);
  EXPECT_NEAR(circle.range.first, 0.0, 1e-12);
  EXPECT_NEAR(circle.range.second, 2.5, 1e-12);
}

// Each trim has its own curve index, so joining depends on geometry. A start at 1.0 touches the
// first line's end and gives one line from 0 to 3; a start at 1.5 leaves a gap of 0.5 and gives
// two rows.
TEST(EdgeTable, CollinearLinesJoinOnlyWhereTheyMeet) {
  const struct {
    double second_start;
    std::size_t rows;
  } cases[] = {{1.0, 1}, {1.5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_start);
    Builder b;
    b.trim(b.curve(geo::Line{{0, 0, 0}, {1, 0, 0}}), {{0, 0, 0}, {1, 0, 0}}, 0);
    b.trim(b.curve(geo::Line{{c.second_start, 0, 0}, {3, 0, 0}}), {{c.second_start, 0, 0}, {3, 0, 0}}, 1);
    auto rows = edges(b.body);
    ASSERT_EQ(rows.size(), c.rows);
    if (c.rows == 1) {
      const auto& line = std::get<geo::Line>(rows[0].curve);
      EXPECT_EQ(line.start, (Vec3{0, 0, 0}));
      EXPECT_EQ(line.end, (Vec3{3, 0, 0}));
    }
  }
}

// Both curves run from 0 to 9 but the samples cover only 3 to 6, and the row's line must end at
// the samples.
TEST(EdgeTable, LineIsCutToItsSamples) {
  Builder b;
  b.trim(b.curve(geo::Line{{0, 0, 0}, {9, 0, 0}}), {{3, 0, 0}, {6, 0, 0}}, 0);
  b.trim(b.curve(geo::Line{{0, 0, 0}, {9, 0, 0}}), {{6, 0, 0}, {3, 0, 0}}, 1);
  auto rows = edges(b.body);
  ASSERT_EQ(rows.size(), 1u);
  const auto& line = std::get<geo::Line>(rows[0].curve);
  EXPECT_EQ(line.start, (Vec3{3, 0, 0}));
  EXPECT_EQ(line.end, (Vec3{6, 0, 0}));
  EXPECT_EQ(rows[0].faces, (std::vector<std::uint64_t>{0, 1}));
}

// Sharing a curve index and end points is not enough to join ellipse trims that carry no edge id,
// unlike the circle trims above.
TEST(EdgeTable, EllipseSharedByTwoFacesGivesTwoRows) {
  Builder b;
  const auto c = b.curve(Ellipse{2, 1, {0, 2 * pi}, Frame{}});
  b.trim(c, {{2, 0, 0}, {0, 1, 0}}, 0);
  b.trim(c, {{0, 1, 0}, {2, 0, 0}}, 1);
  EXPECT_EQ(edges(b.body).size(), 2u);
}

// The two trims with edge id 7 share row 0, though they run opposite ways. The two without an id
// get rows 1 and 2, although their curve and points match the first trim's.
TEST(EdgeTable, NurbsTrimsJoinByEdgeId) {
  auto nurbs = orvalinth::nurbs::curve::NurbsCurve::make(1, {{0, 0, 0}, {1, 1, 0}}, std::nullopt, {0, 0, 1, 1});
  Builder b;
  const auto c = b.curve(nurbs);
  b.trim(c, {{0, 0, 0}, {1, 1, 0}}, 0, 7);
  b.trim(c, {{1, 1, 0}, {0, 0, 0}}, 1, 7);
  b.trim(c, {{0, 0, 0}, {1, 1, 0}}, 2);
  b.trim(c, {{0, 0, 0}, {1, 1, 0}}, 3);
  auto [rows, trims] = edges_and_trims(b.body);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(trims, (std::vector<std::optional<std::uint64_t>>{0, 0, 1, 2}));
}

TEST(EdgeTable, UnplaceableTrimsAreLeftOut) {
  Builder b;
  b.trim(std::nullopt, {{0, 0, 0}, {1, 0, 0}}, 0);                        // no curve
  b.trim(99, {{0, 0, 0}, {1, 0, 0}}, 0);                                  // a curve that is not there
  b.trim(b.curve(geo::Line{{0, 0, 0}, {1, 0, 0}}), {{0, 0, 0}}, 0);            // one sample
  b.trim(b.curve(Sampled{{{0, 0, 1}, {1, 0, 1}}, {0, 1}}), {{0, 0, 1}, {1, 0, 1}}, 0);
  // This copy becomes trim 4. It still names a valid curve, but no loop lists it.
  b.body.trims.push_back(b.body.trims.back());                            // in no loop
  b.body.trims.back().points = 1000;                                      // and a points list that is not there
  b.body.loops[0].trims.push_back(12345);                                 // a loop naming a missing trim
  b.body.faces[0].loops.push_back(777);                                   // a face naming a missing loop
  auto [rows, trims] = edges_and_trims(b.body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Sampled>(rows[0].curve));
  // One entry per trim in the body, five here; only trim 3 has a row. The missing trim 12345 and
  // missing loop 777 add no entries.
  EXPECT_EQ(trims, (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, std::nullopt, 0,
                                                               std::nullopt}));
}

TEST(EdgeTable, PrimitivesGiveOneRowPerEdge) {
  const struct {
    const char* name;
    orvalinth_dravelmont::primitive::Built body;
    std::size_t rows;
  } cases[] = {
      {"cone", orvalinth_dravelmont::primitive::cone(1, 2), 2},
      {"wedge", orvalinth_dravelmont::primitive::wedge(4, 2, 3, 2), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked before the body is dereferenced; a failure here ends the whole test, so later cases
    // do not run.
    ASSERT_TRUE(c.body);
    auto [rows, trims] = edges_and_trims(*c.body);
    EXPECT_EQ(rows.size(), c.rows);
    for (const auto& row : rows) {
      EXPECT_FALSE(row.faces.empty());
      EXPECT_FALSE(row.segments.empty());
    }
  }
}

}  // namespace
