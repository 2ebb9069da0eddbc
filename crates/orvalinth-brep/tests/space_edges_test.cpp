#include "orvalinth_brep/space_edges.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::space_edges::complete;
using orvalinth_brep::space_edges::Corners;
using orvalinth_brep::space_edges::needs_completing;
using orvalinth_brep::space_edges::polyline;

// Every trim has a polyline of at least two points and an exact curve of a writable kind on
// which its points lie (within tol).
void expect_writable(const TrimmedBrep& b, double tol) {
  for (std::size_t t = 0; t < b.trims.size(); ++t) {
    SCOPED_TRACE(t);
    const LoopTrim& trim = b.trims[t];
    ASSERT_TRUE(trim.points && *trim.points < b.edge_points.size());
    const auto& pts = b.edge_points[*trim.points];
    ASSERT_GE(pts.size(), 2u);
    ASSERT_TRUE(trim.curve && *trim.curve < b.edge_curves.size());
    const geo::Curve& c = b.edge_curves[*trim.curve];
    EXPECT_FALSE(std::holds_alternative<geo::Sampled>(c) || std::holds_alternative<geo::Unsupported>(c));
    auto nurbs = c.as_nurbs();
    ASSERT_TRUE(nurbs);
    for (const Vec3& p : pts) EXPECT_LT(p.distance(nurbs->point(nurbs->nearest_parameter(p))), tol);
  }
}

TEST(SpaceEdges, CompleteBodiesAreNotCopied) {
  TrimmedBrep b = box();
  EXPECT_FALSE(needs_completing(b));
  auto w = b.with_space_edges_for_writing();
  EXPECT_FALSE(w.is_copy());
  EXPECT_EQ(&w.body(), &b);
  EXPECT_FALSE(needs_completing(TrimmedBrep{}));
  EXPECT_FALSE(needs_completing(cylinder(1, 2)));
}

TEST(SpaceEdges, PcurveOnlyBoxGetsSharedCornersAndLines) {
  TrimmedBrep b = box(2.0, PolyOptions{.points = false, .curves = false});
  ASSERT_TRUE(needs_completing(b));
  auto w = b.with_space_edges_for_writing();
  ASSERT_TRUE(w.is_copy());
  const TrimmedBrep& c = w.body();
  EXPECT_TRUE(b.edge_points.empty());  // the input is untouched
  expect_writable(c, 1e-9);
  // Both uses of an edge share its curve, which is a line.
  for (std::size_t i = 0; i < c.trims.size(); ++i)
    for (std::size_t j = i + 1; j < c.trims.size(); ++j)
      if (c.trims[i].edge == c.trims[j].edge) {
        EXPECT_EQ(c.trims[i].curve, c.trims[j].curve);
      }
  for (const auto& curve : c.edge_curves) EXPECT_TRUE(std::holds_alternative<geo::Line>(curve));
  EXPECT_EQ(c.edge_curves.size(), 12u);
  // Corners are shared exactly: every polyline end is one of the eight cube corners.
  for (const auto& pts : c.edge_points)
    for (const Vec3& p : {pts.front(), pts.back()})
      EXPECT_TRUE((p.x == 0 || p.x == 2) && (p.y == 0 || p.y == 2) && (p.z == 0 || p.z == 2));
  EXPECT_EQ(c.manifold().vertex_count, 8u);
}

TEST(SpaceEdges, CylinderEdgesBecomeCirclesAndTrimEndsWin) {
  TrimmedBrep b = cylinder(1.5, 2.0, false);
  // An exact end for the seam's first use that lies a little off the lifted point.
  b.trim_ends[1] = {Vec3{1.5, 0, 0}, Vec3{1.5, 0, 2.0}};
  TrimmedBrep c = complete(b, 1e-6);
  expect_writable(c, 1e-6);
  const auto& bottom = b.trims[0];
  const auto& circle = c.edge_curves[*c.trims[0].curve];
  ASSERT_TRUE(std::holds_alternative<geo::Circle>(circle));
  EXPECT_DOUBLE_EQ(std::get<geo::Circle>(circle).radius, 1.5);
  EXPECT_EQ(std::get<geo::Circle>(circle).range, (std::pair{0.0, 2 * pi}));
  EXPECT_EQ(bottom.edge, c.trims[4].edge);
  EXPECT_EQ(c.trims[0].curve, c.trims[4].curve);  // the disc's use shares the circle
  const auto& seam = c.edge_points[*c.trims[1].points];
  EXPECT_EQ(seam.front(), (Vec3{1.5, 0, 0}));
  EXPECT_EQ(seam.back(), (Vec3{1.5, 0, 2.0}));
  EXPECT_TRUE(std::holds_alternative<geo::Line>(c.edge_curves[*c.trims[1].curve]));
}

TEST(SpaceEdges, CurvedPcurvesAreFittedAndSampledCurvesReplaced) {
  // The patch's stored edges have no curves: each gets a fitted one through its points.
  TrimmedBrep p = trimmed_patch();
  ASSERT_TRUE(needs_completing(p));
  auto w = p.with_space_edges_for_writing();
  expect_writable(w.body(), 1e-6);

  // Dropping the stored points makes the edges lifts onto the NURBS surface.
  TrimmedBrep lifted = trimmed_patch();
  for (auto& t : lifted.trims) t.points.reset();
  TrimmedBrep c = complete(lifted, 1e-5);
  expect_writable(c, 1e-4);
  const auto& s = lifted.surfaces[0].value();
  for (const auto& t : c.trims)
    for (const Vec3& q : c.edge_points[*t.points]) {
      auto uv = s.project(q);
      ASSERT_TRUE(uv);
      EXPECT_LT(s.point(uv->x, uv->y).distance(q), 1e-5);
    }

  // A sampled edge curve is replaced; the old one stays in the list, unreferenced.
  TrimmedBrep sampled = box();
  sampled.edge_curves[0] = geo::Curve(geo::Sampled{{{0, 0, 0}, {0, 1, 0}}, {0, 1}});
  ASSERT_TRUE(needs_completing(sampled));
  TrimmedBrep fixed = sampled.with_space_edges_for_writing().body();
  EXPECT_EQ(fixed.edge_curves.size(), 13u);
  for (const auto& t : fixed.trims) EXPECT_NE(t.curve, std::optional<Index>(0));
  expect_writable(fixed, 1e-9);
}

TEST(SpaceEdges, LiftSnappedToAnExactEndStaysInOrder) {
  // A disc's circle known only as a pcurve, whose exact start vertex lies off the circle: the
  // lift starts there, and the refinement of its fit inserts points in parameter order.
  TrimmedBrep b;
  b.surfaces.push_back(geo::Surface(geo::Plane{geo::Frame{}}));
  b.pcurves.push_back(geo::Curve(geo::Circle{1.0, {0, 2 * pi}, geo::Frame{}}));
  LoopTrim t;
  t.pcurve = 0;
  t.t1 = 2 * pi;
  t.edge = 0;
  b.trims.push_back(t);
  b.loops.push_back(TrimmedLoop{{0}, LoopKind::outer});
  b.faces.push_back(TrimmedFace{0, {0}, false});
  b.trim_ends[0] = {Vec3{1.5, 0.5, 0}, Vec3{1, 0, 0}};
  for (double tol : {1e-4, 1e-7}) {
    SCOPED_TRACE(tol);
    TrimmedBrep c = complete(b, tol);
    ASSERT_TRUE(c.trims[0].points && c.trims[0].curve);
    const auto& pts = c.edge_points[*c.trims[0].points];
    ASSERT_GT(pts.size(), 17u);
    EXPECT_EQ(pts.front(), (Vec3{1.5, 0.5, 0}));
    EXPECT_EQ(pts.back(), (Vec3{1, 0, 0}));
    // Points off the circle only bend the first stretch towards the moved start; those on the
    // circle follow it round, their angles increasing.
    double last = -1;
    for (std::size_t i = 1; i < pts.size(); ++i) {
      double angle = std::atan2(pts[i].y, pts[i].x);
      if (angle < 0 || i + 1 == pts.size()) angle += 2 * pi;
      if (std::abs(pts[i].length() - 1.0) > 1e-9) {
        EXPECT_LT(angle, 0.5) << i;
        continue;
      }
      EXPECT_GT(angle, last) << i;
      last = angle;
    }
  }
}

TEST(SpaceEdges, CollapsedEdgesLoseTheirCurves) {
  TrimmedBrep b = box();
  b.edge_points.push_back({{1, 1, 1}, {1, 1, 1 + 1e-14}});
  LoopTrim t;
  t.points = b.edge_points.size() - 1;
  t.curve = 0;
  t.edge = 500;
  b.trims.push_back(t);
  ASSERT_TRUE(needs_completing(b));
  TrimmedBrep c = complete(b, 1e-5);
  EXPECT_FALSE(c.trims.back().curve);
}

// Coarse lifts of uses with exact curves keep what a writer of exact curves reads: the same
// curves, the same welded ends and the refined lift's second point (the sense along the curve).
void expect_coarse_as_refined(const TrimmedBrep& source) {
  using orvalinth_brep::space_edges::for_writing;
  using orvalinth_brep::space_edges::Lifts;
  const auto refined = for_writing(source, Lifts::refined);
  const auto coarse = for_writing(source, Lifts::coarse_where_exact);
  ASSERT_TRUE(refined.is_copy() && coarse.is_copy());
  const TrimmedBrep& r = *refined;
  const TrimmedBrep& c = *coarse;
  ASSERT_EQ(c.trims.size(), r.trims.size());
  ASSERT_EQ(c.edge_curves.size(), r.edge_curves.size());
  std::size_t fewer = 0;
  for (std::size_t t = 0; t < r.trims.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(c.trims[t].curve, r.trims[t].curve);
    ASSERT_TRUE(c.trims[t].points && r.trims[t].points);
    const auto& cp = c.edge_points[*c.trims[t].points];
    const auto& rp = r.edge_points[*r.trims[t].points];
    ASSERT_GE(cp.size(), 2u);
    ASSERT_GE(rp.size(), 2u);
    EXPECT_EQ(cp.front(), rp.front());
    EXPECT_EQ(cp[1], rp[1]);
    EXPECT_EQ(cp.back(), rp.back());
    EXPECT_LE(cp.size(), rp.size());
    if (cp.size() < rp.size()) ++fewer;
  }
  EXPECT_GT(fewer, 0u);  // the curved uses were not refined
}

TEST(SpaceEdges, CoarseLiftsKeepCurvesEndsAndSenses) {
  // Circles on a cylinder from parameter lines (two samples, the first span halved many times),
  // and the seam circles of a torus, each used twice; the exact curves kept, the polylines
  // dropped.
  const auto without_points = [](TrimmedBrep b) {
    for (auto& t : b.trims) t.points.reset();
    b.edge_points.clear();
    return b;
  };
  expect_coarse_as_refined(without_points(cylinder(1, 2)));
  expect_coarse_as_refined(without_points(cylinder(1000, 0.5)));
  expect_coarse_as_refined(without_points(torus(3, 1)));
}

TEST(Corners, WeldingRules) {
  // Ends within tol weld to the earliest member; the two ends of one edge never do.
  Corners c;
  c.add({0, 0, 0}, false);
  c.add({0.5e-3, 0, 0}, false);
  c.add({1, 0, 0}, false);
  auto w = c.weld(1e-3, 1e-12);
  EXPECT_EQ(w[1], (Vec3{0, 0, 0}));
  EXPECT_EQ(w[2], (Vec3{1, 0, 0}));
  c.pairs.push_back({0, 1});
  w = c.weld(1e-3, 1e-12);
  EXPECT_EQ(w[1], (Vec3{0.5e-3, 0, 0}));

  // A fixed end wins; two fixed ends farther apart than tiny stay apart.
  Corners f;
  f.add({0, 0, 0}, false);
  f.add({0.4e-3, 0, 0}, true);
  f.add({0.6e-3, 0, 0}, true);
  w = f.weld(1e-3, 1e-12);
  EXPECT_EQ(w[0], (Vec3{0.4e-3, 0, 0}));
  EXPECT_EQ(w[2], (Vec3{0.6e-3, 0, 0}));
}

TEST(Polyline, DegreeOneThroughKeptPoints) {
  auto c = polyline(std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.0);
  ASSERT_TRUE(c);
  const auto& n = std::get<orvalinth::nurbs::curve::NurbsCurve>(*c);
  EXPECT_EQ(n.degree, 1u);
  EXPECT_EQ(n.points.size(), 3u);
  EXPECT_EQ(n.knots, (std::vector<double>{0, 0, 0.5, 1, 1}));
  EXPECT_FALSE(polyline(std::vector<Vec3>{{0, 0, 0}, {1e-9, 0, 0}}, 1e-6));
}

}  // namespace
