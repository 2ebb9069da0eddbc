// Curves and profiles read from small files: circles and their trims, composites, B-splines,
// indexed poly curves, and the parameterised and derived profiles.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "curve.hpp"
#include "orvalinth_step/model.hpp"
#include "profile.hpp"
#include "support.hpp"

namespace {

using orvalinth::math::Vec3;

// Wraps the data in an IFC4 file, parses it and binds it to the registry. gtest's ASSERT needs a
// function returning void, hence EXPECT; the data must parse, as the result is dereferenced either
// way.
orvalinth_step::StepModel load(const std::string& data) {
  auto model = orvalinth_step::StepModel::parse(ifc_test::ifc4(data));
  EXPECT_TRUE(model);
  EXPECT_TRUE(model->bind(ifc_test::registry()));
  return std::move(*model);
}

// File angles times angle_scale give radians, so the trims below are written in degrees: 90
// becomes pi/2.
orvalinth_ifc::geometry::ConversionSettings degrees() {
  orvalinth_ifc::geometry::ConversionSettings s;
  s.angle_scale = std::numbers::pi / 180;
  return s;
}

// Takes ids #1 to #3, so data joined to it starts at #10 and may point back at the circle or at
// its centre #3.
const char* const unit_circle = "#1=IFCCIRCLE(#2,1.);#2=IFCAXIS2PLACEMENT2D(#3,$);#3=IFCCARTESIANPOINT((0.,0.));";

// A full turn is 32 chords, so 90 degrees gives 8 + 1 = 9 points. Against the sense (.F.) the same
// trims run the other way round: 270 degrees, 24 + 1 = 25 points. Equal trims mean a whole turn,
// not an empty arc.
TEST(Curves, CirclesAndTheirTrims) {
  const struct {
    const char* trimmed;  // #10, a trimmed curve on the unit circle #1
    std::size_t points;
    double end_y;  // y of the last point
  } cases[] = {
      {"#10=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);", 9, 1},
      {"#10=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.F.,.PARAMETER.);", 25, 1},
      {"#10=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(45.)),(IFCPARAMETERVALUE(45.)),.T.,.PARAMETER.);", 33, std::sqrt(0.5)},
      // 0 to 720 degrees is two turns, kept as the trims say.
      {"#10=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(720.)),.T.,.PARAMETER.);", 65, 0},
      // Millions of turns lose whole turns down to one.
      {"#10=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.E12)),.T.,.PARAMETER.);", 0, 0},
      // Point trims are angles of their own, not scaled.
      {"#10=IFCTRIMMEDCURVE(#1,(#11),(#12),.T.,.CARTESIAN.);#11=IFCCARTESIANPOINT((1.,0.));"
       "#12=IFCCARTESIANPOINT((0.,-1.));",
       25, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trimmed);
    auto model = load(std::string(unit_circle) + c.trimmed);
    auto pts = orvalinth_ifc::curve::points_at(model, 10, degrees(), 0);
    ASSERT_TRUE(pts) << pts.error();
    // 1.E12 degrees is some 2.8 billion turns; only the bound of one turn's 33 points is checked,
    // not where the arc ends.
    if (c.points == 0) {
      EXPECT_LE(pts->size(), 33u);
      continue;
    }
    EXPECT_EQ(pts->size(), c.points);
    EXPECT_NEAR(pts->back().y, c.end_y, 1e-9);
  }
  auto model = load(unit_circle);
  auto full = orvalinth_ifc::curve::points_at(model, 1, degrees(), 0);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 33u);
  EXPECT_NEAR((full->front() - full->back()).length(), 0, 1e-12);
}

// 1.E400 is beyond a double's range and an empty trim list holds no value, so each is refused
// under its own trim's name. The curve that is its own basis must end at the nesting limit instead
// of recursing for ever.
TEST(Curves, FailuresNameTheirCause) {
  const struct {
    const char* data;
    const char* error;
  } cases[] = {
      {"#10=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.E400)),.T.,.PARAMETER.);",
       "IfcTrimmedCurve: unusable Trim2"},
      {"#10=IFCTRIMMEDCURVE(#1,(),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.);", "IfcTrimmedCurve: unusable Trim1"},
      {"#10=IFCTRIMMEDCURVE(#10,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.);",
       "curve nested too deeply"},
      {"#10=IFCOFFSETCURVE2D(#1,1.,.F.);", "TODO curve: offset a basis curve by a distance"},
      {"#10=IFCBSPLINECURVEWITHKNOTS(0,(#3,#3),.UNSPECIFIED.,.F.,.F.,(1,1),(0.,1.),.UNSPECIFIED.);",
       "IfcBSplineCurve has a degree below one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto model = load(std::string(unit_circle) + c.data);
    auto pts = orvalinth_ifc::curve::points_at(model, 10, degrees(), 0);
    ASSERT_FALSE(pts);
    EXPECT_STREQ(pts.error(), c.error);
  }
}

// One model holds three unrelated curves, #10, #20 and #30. It is loaded without the unit circle,
// whose ids it uses for other entities.
TEST(Curves, CompositesBSplinesAndIndexedPolyCurves) {
  auto model = load(
      "#1=IFCPOLYLINE((#3,#4));#2=IFCPOLYLINE((#5,#4));#3=IFCCARTESIANPOINT((0.,0.));"
      "#4=IFCCARTESIANPOINT((1.,0.));#5=IFCCARTESIANPOINT((1.,1.));"
      "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#1);#7=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#2);"
      "#10=IFCCOMPOSITECURVE((#6,#7),.F.);"
      "#20=IFCBSPLINECURVEWITHKNOTS(2,(#3,#4,#5),.UNSPECIFIED.,.F.,.F.,(3,3),(0.,1.),.UNSPECIFIED.);"
      "#30=IFCINDEXEDPOLYCURVE(#31,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4))),$);"
      "#31=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,0.),(2.,1.),(3.,0.)));");
  auto composite = orvalinth_ifc::curve::points_at(model, 10, degrees(), 0);
  ASSERT_TRUE(composite);
  ASSERT_EQ(composite->size(), 3u);  // the shared end point once, the second segment reversed
  EXPECT_EQ(composite->back(), (Vec3{1, 1, 0}));
  auto spline = orvalinth_ifc::curve::points_at(model, 20, degrees(), 0);
  ASSERT_TRUE(spline);
  // With threefold knots at both ends, a degree 2 curve over three control points is one Bezier
  // arc that starts and ends on the outer two. The sample count has only a lower bound, so finer
  // flattening still passes.
  EXPECT_GE(spline->size(), 9u);
  EXPECT_EQ(spline->front(), (Vec3{0, 0, 0}));
  EXPECT_NEAR((spline->back() - Vec3{1, 1, 0}).length(), 0, 1e-12);
  auto indexed = orvalinth_ifc::curve::points_at(model, 30, degrees(), 0);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->size(), 1u + 9u);  // the line's first point, then the arc's nine
  // The arc through (1,0), (2,1) and (3,0) is a half circle of radius 1 about (2,0). Point 0 is
  // the line's start, 2 away from that centre, so the check begins at 1.
  for (std::size_t i = 1; i < indexed->size(); ++i)
    EXPECT_NEAR(((*indexed)[i] - Vec3{2, 0, 0}).length(), 1, 1e-9);
}

// Signed shoelace area: positive for a counterclockwise ring, negative for a clockwise one. The
// index wraps, so the ring need not repeat its first point. A centred 2 by 1 rectangle adds 1 per
// edge: 4 / 2 = 2.
double area(const std::vector<Vec3>& ring) {
  double s = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    s += a.x * b.y - a.y * b.x;
  }
  return s / 2;
}

TEST(Profiles, ShapesFromTheirDimensions) {
  const struct {
    const char* profile;  // #10
    std::size_t points;   // 0: not checked
    double area;
  } cases[] = {
      {"#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);", 4, 2},
      {"#10=IFCISHAPEPROFILEDEF(.AREA.,$,$,0.2,0.4,0.01,0.02,$,$,$);", 12, 0.2 * 0.4 - 2 * 0.095 * 0.36},
      {"#10=IFCISHAPEPROFILEDEF(.AREA.,$,$,0.2,0.4,0.01,0.02,0.015,$,$);", 44,
       0.2 * 0.4 - 2 * 0.095 * 0.36 + 4 * (1 - std::numbers::pi / 4) * 0.015 * 0.015},
      {"#10=IFCLSHAPEPROFILEDEF(.AREA.,$,$,0.1,$,0.01,$,$,$);", 6, 0.1 * 0.01 + 0.09 * 0.01},
      {"#10=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.,0.25);", 0, 2 - (4 - std::numbers::pi) * 0.0625},
      {"#10=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,0.25);", 32, 0},
      {"#10=IFCDERIVEDPROFILEDEF(.AREA.,$,#11,#12,$);#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);"
       "#12=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#13,2.);#13=IFCCARTESIANPOINT((5.,0.));",
       4, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto model = load(c.profile);
    auto p = orvalinth_ifc::profile::convert(model, 10, degrees());
    ASSERT_TRUE(p) << p.error();
    // Profile rings leave out the repeated closing point: a circle has 32 points here and 33 from
    // points_at.
    if (c.points) {
      EXPECT_EQ(p->outer.points.size(), c.points);
    }
    if (c.area) {
      EXPECT_NEAR(area(p->outer.points), c.area, 1e-3 * c.area);
    }
    // Winding is checked even where the area is not: outer rings run counterclockwise, holes
    // clockwise.
    EXPECT_GT(area(p->outer.points), 0);
    for (const auto& h : p->holes) {
      EXPECT_LT(area(h.points), 0);
    }
  }
}

// The derived profile names itself as its parent and must stop at the nesting limit. The polyline
// goes out and back, which leaves two distinct points and nothing to enclose.
TEST(Profiles, RefusalsNameTheirCause) {
  const struct {
    const char* profile;
    const char* error;
  } cases[] = {
      {"#10=IFCDERIVEDPROFILEDEF(.AREA.,$,#10,$,$);", "derived profiles nested too deeply"},
      {"#10=IFCLSHAPEPROFILEDEF(.AREA.,$,$,0.1,$,0.01,$,$,2.);", "TODO profile: an L-shape with sloped legs"},
      {"#10=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#11);#11=IFCPOLYLINE((#12,#13,#12));"
       "#12=IFCCARTESIANPOINT((0.,0.));#13=IFCCARTESIANPOINT((1.,0.));",
       "bounding curve produced fewer than three points"},
      {"#10=IFCELLIPSEPROFILEDEF(.AREA.,$,$,1.,2.);", "TODO profile: ellipse, tessellated like a circle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto model = load(c.profile);
    auto p = orvalinth_ifc::profile::convert(model, 10, degrees());
    ASSERT_FALSE(p);
    EXPECT_STREQ(p.error(), c.error);
  }
}

}  // namespace
