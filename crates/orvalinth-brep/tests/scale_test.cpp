/*
 * Checks that scaling a body or a curve about the origin gives exactly the scaled shape, or an
 * error text where no exact form exists. The body tests build a fixture, in places rewire its
 * trims or add tolerances and ends, scale it and compare the result with the source, index by
 * index. What a trim's parameter curve must do depends on its face's surface: a plane's parameters
 * both scale, while a cylinder's u is an angle and stays. The curve tests then cover space curves
 * under one factor and parameter curves under separate u and v factors.
 */
#include "orvalinth_brep/scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "brep_fixtures.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_brep::no_exact_scale_text;
using orvalinth_brep::scaled;
using orvalinth_brep::transform::scale_curve;
using orvalinth_brep::transform::scale_uv_curve;

// A plane's point is its origin plus u and v along the axes. Origin and parameters already carry
// the factor, so doubled axes would scale the face by 4. Doubling a double is exact, which is why
// plain equality holds here.
TEST(Scaled, ACubeDoublesItsPointsAndPlaneOriginsButNotItsAxes) {
  TrimmedBrep cube = box(1.0);
  auto big = scaled(cube, 2);
  ASSERT_TRUE(big);
  for (std::size_t i = 0; i < cube.edge_points.size(); ++i)
    for (std::size_t k = 0; k < cube.edge_points[i].size(); ++k)
      EXPECT_EQ(big->edge_points[i][k], cube.edge_points[i][k] * 2);
  for (std::size_t s = 0; s < cube.surfaces.size(); ++s) {
    const auto& before = std::get<geo::Plane>(*cube.surfaces[s]).frame;
    const auto& after = std::get<geo::Plane>(*big->surfaces[s]).frame;
    EXPECT_EQ(after.origin, before.origin * 2);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.z, before.z);
  }
  // Planar parameters are lengths: the parameter lines double too.
  const auto& line = std::get<geo::Line>(*big->pcurves[0]);
  EXPECT_EQ(line.end, std::get<geo::Line>(*cube.pcurves[0]).end * 2);
}

// The side's trims get the factors (1, 3): the angle must still close at 2 pi, while the height
// grows from 1 to 3.
TEST(Scaled, ACylinderStretchesItsSideTrimsInVOnly) {
  TrimmedBrep c = cylinder(1, 1);
  auto big = scaled(c, 3);
  ASSERT_TRUE(big);
  EXPECT_EQ(std::get<geo::Cylinder>(*big->surfaces[0]).radius, 3.0);
  // The seam's parameter line at u = 2 pi runs from v = 0 to v = 3.
  const auto& seam = std::get<geo::Line>(*big->pcurves[1]);
  EXPECT_EQ(seam.start, (Vec3{2 * pi, 0, 0}));
  EXPECT_EQ(seam.end, (Vec3{2 * pi, 3, 0}));
  // The caps' circular trims scale evenly with their planes.
  EXPECT_EQ(std::get<geo::Circle>(*big->pcurves[4]).radius, 3.0);
  EXPECT_EQ(std::get<geo::Circle>(big->edge_curves[1]).frame.origin, (Vec3{0, 0, 3}));
}

// With factor f the side asks for (1, f), which would turn the circle into an ellipse, so growing
// and shrinking are both refused. At f = 1 the two factors agree and nothing needs to change.
TEST(Scaled, AConicTrimOnACylinderFaceOnlyScalesByOne) {
  TrimmedBrep c = cylinder(1, 1);
  c.trims[c.loops[0].trims[0]].pcurve = 5;  // the top cap's circle, used by the side too
  c.trims[c.loops[2].trims[0]].pcurve = 5;
  c.faces[2].loops.clear();  // the cap no longer claims it first
  for (double f : {2.0, 0.5}) {
    auto refused = scaled(c, f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), no_exact_scale_text);
  }
  auto same = scaled(c, 1);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->trims, c.trims);
  EXPECT_EQ(same->pcurves.size(), c.pcurves.size());
}

// One curve cannot serve both faces at factor 2: the side wants (1, 2) and the cap (2, 2). The
// side keeps slot 0, ending at u = 2 pi, and the cap's trim moves to a copy appended at the end,
// ending at 4 pi.
TEST(Scaled, ACurveSharedByAPlaneAndACylinderIsSplitIntoTwo) {
  TrimmedBrep c = cylinder(1, 1);
  // The bottom cap's trim uses the side's bottom parameter line as well.
  c.trims[c.loops[1].trims[0]].pcurve = 0;
  auto big = scaled(c, 2);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->pcurves.size(), c.pcurves.size() + 1);
  EXPECT_EQ(big->trims[c.loops[0].trims[0]].pcurve, 0u);
  EXPECT_EQ(big->trims[c.loops[1].trims[0]].pcurve, c.pcurves.size());
  EXPECT_EQ(std::get<geo::Line>(*big->pcurves[0]).end, (Vec3{2 * pi, 0, 0}));
  EXPECT_EQ(std::get<geo::Line>(*big->pcurves.back()).end, (Vec3{4 * pi, 0, 0}));
}

// Bounds are set first so that their absence afterwards shows they were dropped, even at factor 1.
TEST(Scaled, FactorOneKeepsEverythingButTheBounds) {
  TrimmedBrep c = torus(3, 1);
  c.bounds = orvalinth::math::Aabb{{-4, -4, -1}, {4, 4, 1}};
  c.edge_tolerances[0] = 1e-4;
  auto same = scaled(c, 1);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->bounds);
  same->bounds = c.bounds;
  EXPECT_EQ(same->trims, c.trims);
  EXPECT_EQ(same->edge_points, c.edge_points);
  EXPECT_EQ(same->edge_tolerances, c.edge_tolerances);
}

TEST(Scaled, TolerancesAndTrimEndsScale) {
  TrimmedBrep c = box(1.0);
  c.edge_tolerances[3] = 1e-4;
  c.trim_ends[2] = {Vec3{1, 0, 0}, Vec3{0, 2, 0}};
  auto big = scaled(c, 10);
  ASSERT_TRUE(big);
  // The product 1e-4 * 10 may round differently from the literal 1e-3, so this allows a few units
  // in the last place.
  EXPECT_DOUBLE_EQ(big->edge_tolerances.at(3), 1e-3);
  EXPECT_EQ(big->trim_ends.at(2)[1], (Vec3{0, 20, 0}));
}

TEST(ScaleCurve, EveryKindScalesItsLengthsAndKeepsItsParameters) {
  // The frame sits away from the origin, so a curve whose radius scales but whose centre stays at
  // (1, 2, 3) fails; the centre belongs at (2.5, 5, 7.5).
  geo::Frame frame{{1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const std::vector<Curve> curves{
      Curve(geo::Line{{1, 0, 0}, {0, 1, 2}}),
      Curve(geo::Circle{2, {0.5, 2}, frame}),
      Curve(geo::Ellipse{2, 1, {0, 1}, frame}),
      Curve(geo::Parabola{0.5, {-1, 1}, frame}),
      Curve(geo::Hyperbola{1, 2, {-1, 1}, frame}),
      Curve(closed_loop()),
      Curve(geo::Sampled{{{0, 0, 0}, {1, 1, 1}}, {0, 1}}),
      Curve(geo::Trimmed(false, Curve(geo::Circle{1, {0, 1}, frame}))),
  };
  for (const Curve& c : curves) {
    SCOPED_TRACE(c.index());
    auto s = scale_curve(c, 2.5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->domain(), c.domain());
    for (double t : {0.1, 0.5, 0.9}) {
      // Both curves are read at the same parameter, which the equal domains allow. For the circle
      // over 0.5 to 2, t = 0.1 gives 0.65.
      double at = c.domain().first + t * (c.domain().second - c.domain().first);
      EXPECT_LE(s->point(at).distance(c.point(at) * 2.5), 1e-12);
    }
  }
  // The refusal comes from the curve inside the trimmed one, and its own text must reach the
  // caller.
  auto refused = scale_curve(Curve(geo::Trimmed(true, Curve(geo::Unsupported{"offset curve"}))), 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "offset curve");
}

TEST(ScaleUvCurve, StretchesLinesAndSplinesAndRefusesUnevenConics) {
  auto line = scale_uv_curve(Curve(geo::Line{{1, 1, 7}, {2, 3, 7}}), 1, 4);
  ASSERT_TRUE(line);
  // Only v is stretched, 3 * 4 = 12; u keeps its 2 and the third coordinate its 7.
  EXPECT_EQ(std::get<geo::Line>(*line).end, (Vec3{2, 12, 7}));
  geo::Frame f;
  for (const Curve& conic : {Curve(geo::Circle{1, {0, 1}, f}), Curve(geo::Ellipse{1, 2, {0, 1}, f}),
                             Curve(geo::Parabola{1, {0, 1}, f}), Curve(geo::Hyperbola{1, 1, {0, 1}, f}),
                             Curve(geo::Trimmed(true, Curve(geo::Circle{1, {0, 1}, f})))}) {
    SCOPED_TRACE(conic.index());
    auto uneven = scale_uv_curve(conic, 1, 2);
    ASSERT_FALSE(uneven);
    EXPECT_EQ(uneven.error(), no_exact_scale_text);
    // NaN does not equal itself, so a pair of NaN factors must not pass as even.
    EXPECT_FALSE(scale_uv_curve(conic, std::nan(""), std::nan("")));
    EXPECT_TRUE(scale_uv_curve(conic, 3, 3));
    EXPECT_TRUE(scale_uv_curve(conic, 1, 1));
  }
  auto spline = scale_uv_curve(Curve(closed_loop()), 2, 3);
  ASSERT_TRUE(spline);
  // Stretching the control points stretches a spline exactly, so uneven factors are accepted here.
  const Vec3 before = closed_loop().points[1];
  EXPECT_EQ(std::get<orvalinth::nurbs::curve::NurbsCurve>(*spline).points[1],
            (Vec3{before.x * 2, before.y * 3, before.z}));
}

}  // namespace
