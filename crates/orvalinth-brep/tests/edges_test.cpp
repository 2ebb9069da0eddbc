#include <gtest/gtest.h>

#include <cmath>

#include "brep_fixtures.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/trims.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::bezier::RationalBezier;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth_brep::isocurve::clip_bezier;
using orvalinth_brep::trimmed_brep::edge_beziers_of;

// Largest distance of the pieces' points (at ninths) from the curve, measured by `off`.
template <class Off>
double worst(const std::vector<RationalBezier>& pieces, Off off) {
  double w = 0;
  for (const auto& b : pieces)
    for (int k = 0; k <= 9; ++k) w = std::fmax(w, off(b.point(k / 9.0)));
  return w;
}

double off_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
  Vec3 d = b - a;
  double t = std::fmin(std::fmax((p - a).dot(d) / d.length_squared(), 0.0), 1.0);
  return p.distance(a + d * t);
}

TEST(EdgeBeziers, EveryEdgeOnceOnItsCurve) {
  TrimmedBrep b = box(2.0);
  auto pieces = b.edge_beziers(1e-3);
  EXPECT_EQ(pieces.size(), 12u);  // one straight piece per edge, the second uses add nothing
  // Every piece lies on one of the box's edge segments.
  for (const auto& piece : pieces) {
    double best = INFINITY;
    for (const auto& c : b.edge_curves) {
      const auto& l = std::get<geo::Line>(c);
      best = std::fmin(best, worst({piece}, [&](const Vec3& p) { return off_segment(p, l.start, l.end); }));
    }
    EXPECT_LT(best, 1e-12);
  }

  TrimmedBrep c = cylinder(2.0, 3.0);
  auto wires = c.edge_beziers(1e-4);
  EXPECT_FALSE(wires.empty());
  // Circles are drawn full turn from their stored points; the seam is a straight piece.
  double radial = worst(wires, [](const Vec3& p) { return std::abs(std::hypot(p.x, p.y) - 2.0); });
  EXPECT_LT(radial, 1e-9);
  double turn = 0;
  for (const auto& w : wires) turn = std::fmax(turn, std::abs(w.points[0].z - w.points[3].z));
  EXPECT_NEAR(turn, 3.0, 1e-12);
}

TEST(EdgeBeziers, TrimRules) {
  TrimmedBrep b = box(1.0);
  // Without ids, both uses of an edge are drawn; without a curve, nothing is drawn.
  for (auto& t : b.trims) t.edge.reset();
  EXPECT_EQ(b.edge_beziers(1e-3).size(), 24u);
  for (auto& t : b.trims) t.curve.reset();
  EXPECT_TRUE(b.edge_beziers(1e-3).empty());

  // A trim without usable points draws its whole curve; an out-of-range curve index draws nothing.
  TrimmedBrep one;
  one.edge_curves.push_back(geo::Curve(geo::Line{{0, 0, 0}, {4, 0, 0}}));
  one.edge_points.push_back({{1, 0, 0}});
  LoopTrim t;
  t.curve = 0;
  t.points = 0;
  one.trims = {t};
  auto whole = one.edge_beziers(1e-3);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].points[3], (Vec3{4, 0, 0}));
  one.edge_points[0] = {{1, 0, 0}, {3, 0, 0}};
  auto part = one.edge_beziers(1e-3);
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].points[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(part[0].points[3], (Vec3{3, 0, 0}));
  one.trims[0].curve = 5;
  EXPECT_TRUE(one.edge_beziers(1e-3).empty());
}

TEST(EdgeBeziersOf, NurbsAcrossTheSeamAndFallbacks) {
  NurbsCurve loop = closed_loop();
  geo::Curve curve(loop);
  // Points from parameter 9 round the seam to parameter 5.
  std::vector<Vec3> pts;
  for (double t : {9.0, 10.0, 11.0 - 1e-7, 4.0, 5.0}) pts.push_back(loop.point(t > 11 ? t - 8 : t));
  auto range = orvalinth_brep::trimmed_brep::nurbs_extent(loop, pts);
  ASSERT_TRUE(range);
  EXPECT_NEAR(range->first, 9.0, 1e-6);
  EXPECT_NEAR(range->second, 13.0, 1e-6);  // past d1 = 11 by 2
  auto pieces = edge_beziers_of(curve, pts, 1e-3);
  ASSERT_FALSE(pieces.empty());
  EXPECT_LT(pieces.front().points[0].distance(loop.point(9.0)), 1e-9);
  EXPECT_LT(pieces.back().points[3].distance(loop.point(5.0)), 1e-9);
  // All pieces lie on the curve: each point is near its nearest curve point.
  EXPECT_LT(worst(pieces, [&](const Vec3& p) { return p.distance(loop.point(loop.nearest_parameter(p))); }), 1e-6);

  // Too little coverage, a malformed curve, and sampled curves give straight pieces.
  std::vector<Vec3> same{loop.point(6.0), loop.point(6.0)};
  EXPECT_EQ(edge_beziers_of(curve, same, 1e-3).size(), 1u);
  NurbsCurve broken = loop;
  broken.knots.resize(4);
  EXPECT_EQ(edge_beziers_of(geo::Curve(broken), pts, 1e-3).size(), pts.size() - 1);
  EXPECT_EQ(edge_beziers_of(geo::Curve(geo::Sampled{pts, {0, 1, 2, 3, 4}}), pts, 1e-3).size(), 4u);
}

TEST(ClipBezier, EndsAndMiddle) {
  RationalBezier arc = orvalinth::bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 1, 0, pi / 2)[0];
  RationalBezier whole = clip_bezier(arc, -1, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_LT(whole.points[i].distance(arc.points[i]), 1e-15);
    EXPECT_DOUBLE_EQ(whole.weights[i], arc.weights[i]);
  }
  RationalBezier end = clip_bezier(arc, 1, 1);
  for (const auto& p : end.points) EXPECT_LT(p.distance(arc.point(1)), 1e-12);
  RationalBezier mid = clip_bezier(arc, 0.25, 0.75);
  for (int k = 0; k <= 8; ++k) {
    Vec3 p = mid.point(k / 8.0);
    EXPECT_NEAR(p.length(), 1.0, 1e-12);  // still on the unit circle
  }
  EXPECT_LT(mid.point(0).distance(arc.point(0.25)), 1e-12);
  EXPECT_LT(mid.point(1).distance(arc.point(0.75)), 1e-12);
}

}  // namespace
