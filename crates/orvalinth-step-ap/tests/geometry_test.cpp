// Curves, surfaces, face boundaries, exact bodies and wireframe curves read from STEP entities.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "curve.hpp"
#include "face.hpp"
#include "geometry.hpp"
#include "geometry_mesh.hpp"
#include "support.hpp"
#include "surface.hpp"

namespace {

using namespace step_ap_test;
namespace g = orvalinth::nurbs::geometry;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth_step_ap::curve::read;
using orvalinth_step_ap::surface::Surface;

// Builds small STEP texts and checks what the geometry readers make of them, from single curves
// and surfaces up through oriented faces and edges to whole bodies, meshes and wireframe curves.
// The shared entities #1 to #9 come first in what model_with binds, so a test's own ids begin at
// #10. Expected numbers lean on these positions: #1, #5, #6 and #7 are the corners of a unit
// square, #5 and #7 also lie on the unit circle at angles 0 and pi/2, and #4 is the frame at the
// origin with z up. Moving a point here shifts results throughout.
constexpr const char* points = R"(#1=CARTESIAN_POINT('',(0.,0.,0.));
#2=DIRECTION('',(0.,0.,1.));
#3=DIRECTION('',(1.,0.,0.));
#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);
#5=CARTESIAN_POINT('',(1.,0.,0.));
#6=CARTESIAN_POINT('',(1.,1.,0.));
#7=CARTESIAN_POINT('',(0.,1.,0.));
#8=CARTESIAN_POINT('',(2.,1.,0.));
#9=CARTESIAN_POINT('',(3.,0.,0.));
)";

// Data must not reuse the ids 1 to 9, nor 900 to 904 when degree_units is passed. Without units
// the text holds no unit entities at all.
orvalinth_step::StepModel model_with(const std::string& data, const std::string& units = "") {
  return bound(cat({points, units, data}));
}

// Defines the degree as 0.01745..., which is pi/180, of the radian in #900. A representation has
// to name the context #904 to be tied to these units, as #17 does in the wireframe test.
const char* degree_units =
    "#900=(PLANE_ANGLE_UNIT()NAMED_UNIT(*)SI_UNIT($,.RADIAN.));\n"
    "#901=PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.017453292519943295),#900);\n"
    "#902=(CONVERSION_BASED_UNIT('DEGREE',#901)NAMED_UNIT(*)PLANE_ANGLE_UNIT());\n"
    "#903=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
    "#904=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#903,#902))REPRESENTATION_CONTEXT('',''));\n";

// Reading a curve has three outcomes: an error text, an Unsupported value that carries a name, or
// a usable curve. Unsupported is a successful read, so has_value() alone does not show that the
// curve can be used.
TEST(Curves, KindsAndErrors) {
  auto m = model_with(R"(#10=CIRCLE('',#4,2.);
#11=VECTOR('',#3,$);
#12=LINE('',#5,#11);
#13=PARABOLA('',#4,0.);
#14=POLYLINE('',(#1,#5));
#15=OFFSET_CURVE_3D('',#10,1.,.F.,#2);
#16=SURFACE_CURVE('',#14,(),.CURVE_3D.);
#17=CIRCLE('',$,2.);
#18=LINE('',#5,$);
#19=SURFACE_CURVE('',$,(),.CURVE_3D.);
#20=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#99),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.);
#21=HYPERBOLA('',#4,1.,-1.);
)");
  // Some rows show where the answer comes from: #16 is a SURFACE_CURVE and reports POLYLINE
  // because the read passes through to its 3D curve #14. #20 names the point #99, which does not
  // exist. #13 has a focal distance of zero and #21 a negative axis, and both are errors.
  struct Case {
    std::uint64_t id;
    const char* error;        // nullptr when a curve comes back
    const char* unsupported;  // its name when unsupported
  } cases[] = {
      {10, nullptr, nullptr}, {12, nullptr, nullptr}, {13, "parabola focal distance", nullptr},
      {14, nullptr, "POLYLINE"}, {15, nullptr, "other curve"}, {16, nullptr, "POLYLINE"},
      {17, "conic position", nullptr}, {18, "line vector", nullptr}, {19, "surface curve has no 3d curve", nullptr},
      {20, "spline control point", nullptr}, {21, "hyperbola semi imaginary axis", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = read(m, *m.entity(c.id));
    // A row that expects an error ends here, because there is no value to look into afterwards.
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    auto* u = std::get_if<g::Unsupported>(&*r);
    // Compared in both directions, so a curve that should be usable but comes back as Unsupported
    // fails too.
    EXPECT_EQ(u != nullptr, c.unsupported != nullptr);
    if (u && c.unsupported) {
      EXPECT_EQ(u->what, c.unsupported);
    }
  }
  // With x along (1,0,0) and z up, the circle's second axis is (0,1,0), so radius 2 at pi/2 gives
  // the point (0,2,0).
  auto circle = read(m, *m.entity(10));
  auto p = circle->point(M_PI / 2);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 2, 1e-12);
  auto line = std::get<g::Line>(*read(m, *m.entity(12)));
  EXPECT_EQ(line.end, (Vec3{2, 0, 0}));  // no numeric magnitude: unit length
}

// A knot vector is expected to hold points + degree + 1 entries: #11 has 5 points of degree 2,
// which makes 8. The uniform curve #12 starts at minus its degree, -3, and counts up by one to 4,
// which puts its domain at 0 to 1.
TEST(Curves, SplineKnotVectors) {
  auto m = model_with(R"(#10=B_SPLINE_CURVE_WITH_KNOTS('',3,(#1,#5,#6,#7),.UNSPECIFIED.,.F.,.F.,(4,4),(0.,1.),.UNSPECIFIED.);
#11=QUASI_UNIFORM_CURVE('',2,(#1,#5,#6,#7,#8),.UNSPECIFIED.,.F.,.F.);
#12=UNIFORM_CURVE('',3,(#1,#5,#6,#7),.UNSPECIFIED.,.F.,.F.);
#13=BEZIER_CURVE('',3,(#1,#5,#6,#7),.UNSPECIFIED.,.F.,.F.);
#14=B_SPLINE_CURVE_WITH_KNOTS('',2,(#1,#5,#6),.UNSPECIFIED.,.F.,.F.,(0,-2,3),(0.,1.,2.),.UNSPECIFIED.);
#15=(BOUNDED_CURVE()B_SPLINE_CURVE(2,(#1,#5,#6),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((3,3),(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((1.,0.5,1.))REPRESENTATION_ITEM(''));
#16=(BOUNDED_CURVE()B_SPLINE_CURVE(2,(#1,#5,#6),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((3,3),(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((1.,0.5))REPRESENTATION_ITEM(''));
)");
  // In #14 the multiplicities are 0, -2 and 3. The first two add nothing, so just the knot 2 is
  // left, three times. The read still succeeds, although degree 2 with three points takes six
  // knots; a length mismatch of that kind is turned away later, by exact_curve.
  struct Case {
    std::uint64_t id;
    std::vector<double> knots;
  } cases[] = {
      {10, {0, 0, 0, 0, 1, 1, 1, 1}},
      {11, {0, 0, 0, 1, 2, 3, 3, 3}},
      {12, {-3, -2, -1, 0, 1, 2, 3, 4}},
      {13, {0, 0, 0, 0, 1, 1, 1, 1}},
      {14, {2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = read(m, *m.entity(c.id));
    ASSERT_TRUE(r.has_value());
    auto* n = std::get_if<NurbsCurve>(&*r);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->knots, c.knots);
    // Curves without stored weights get a 1 for each point, so the weights list has the length of
    // the points list and is not left empty.
    EXPECT_EQ(n->weights, std::vector<double>(n->points.size(), 1.0));
  }
  auto rational = read(m, *m.entity(15));
  ASSERT_TRUE(std::holds_alternative<NurbsCurve>(*rational));
  EXPECT_EQ(std::get<NurbsCurve>(*rational).weights, (std::vector<double>{1, 0.5, 1}));
  // Two weights for three points do not match. The read does not fail; it gives back Unsupported
  // under the name "complex curve".
  auto short_weights = read(m, *m.entity(16));
  ASSERT_TRUE(std::holds_alternative<g::Unsupported>(*short_weights));
  EXPECT_EQ(std::get<g::Unsupported>(*short_weights).what, "complex curve");
}

// A trim may give its ends as parameters, as points or as both, and the basis curve's own range is
// narrowed to match, while the direction stays in same_sense.
TEST(Curves, TrimmedConicsNarrowTheirRange) {
  auto m = model_with(R"(#10=CIRCLE('',#4,1.);
#11=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(0.),#5),(PARAMETER_VALUE(1.5708),#7),.T.,.PARAMETER.);
#12=TRIMMED_CURVE('',#10,(#5),(#7),.F.,.CARTESIAN.);
)");
  auto a = read(m, *m.entity(11));
  ASSERT_TRUE(a.has_value());
  auto& ta = std::get<g::Trimmed>(*a);
  EXPECT_TRUE(ta.same_sense);
  // #11 gives both forms and prefers parameters. The exact 1.5708 shows which one was used, since
  // the angle worked out from the point #7 would be 1.570796...
  EXPECT_EQ(std::get<g::Circle>(*ta.basis).range, (g::Range{0, 1.5708}));
  auto b = read(m, *m.entity(12));
  auto& tb = std::get<g::Trimmed>(*b);
  EXPECT_FALSE(tb.same_sense);
  // Running against the circle's direction from #5 at angle 0 to #7 at pi/2 covers the other three
  // quarters, so #5 has to count as 2 pi here and not as 0.
  EXPECT_NEAR(std::get<g::Circle>(*tb.basis).range.second, 2 * M_PI, 1e-12);
}

TEST(Surfaces, KindsErrorsAndPlacement) {
  auto m = model_with(R"(#10=PLANE('',#4);
#11=CYLINDRICAL_SURFACE('',$,1.);
#12=CONICAL_SURFACE('',#4,1.,30.);
#13=RECTANGULAR_TRIMMED_SURFACE('',#10,0.,1.,0.,1.,.T.,.T.);
#14=B_SPLINE_SURFACE_WITH_KNOTS('',3,1,((#1,#5),(#6,#7),(#8,#9),(#1,#5)),.UNSPECIFIED.,.F.,.F.,.F.,(4,4),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);
#15=B_SPLINE_SURFACE_WITH_KNOTS('',3,1,((#1,#5),(#6,#7),(#8,#9),(#1,#5)),.UNSPECIFIED.,.F.,.F.,.F.,(4,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);
#16=BEZIER_SURFACE('',2,2,((#1,#5,#6),(#7,#8,#9),(#1,#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.);
#17=POLYLINE('',(#1,#5));
#18=SURFACE_OF_REVOLUTION('',#17,#19);
#19=AXIS1_PLACEMENT('',#1,$);
#20=VECTOR('',#21,5.);
#21=DIRECTION('',(0.,0.,2.));
#22=LINE('',#1,#20);
#23=SURFACE_OF_LINEAR_EXTRUSION('',#22,#20);
)",
                      degree_units);
  // The members are the images of the x, y and z axes and then the origin: a quarter turn about z
  // followed by a shift of 10 along x. The plane's x axis (1,0,0) therefore becomes (0,1,0), while
  // its z axis stays the same.
  Transform moved{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}};
  auto plane = Surface::read_placed(*m.entity(10), moved);
  ASSERT_TRUE(plane.exact());
  auto& pf = std::get<g::Plane>(*plane.exact()).frame;
  EXPECT_EQ(pf.origin, (Vec3{10, 0, 0}));
  EXPECT_EQ(pf.x, (Vec3{0, 1, 0}));
  EXPECT_EQ(pf.z, (Vec3{0, 0, 1}));
  EXPECT_EQ(Surface::read_placed(*m.entity(11), Transform::identity()).why(), "cylinder position");
  auto cone_placed = Surface::read_placed(*m.entity(12), Transform::identity());
  auto cone_at = Surface::read_at(m, *m.entity(12), Transform::identity());
  // The two entry points treat angles differently. read_placed hands back the stored 30, while
  // read_at, which is also given the model, returns radians, about 0.5236. Swapping one for the
  // other changes the shape of a cone in a degree file.
  EXPECT_EQ(std::get<g::Cone>(*cone_placed.exact()).half_angle, 30.0);
  EXPECT_NEAR(std::get<g::Cone>(*cone_at.exact()).half_angle, 30.0 * M_PI / 180, 1e-12);
  auto rts = Surface::read_placed(*m.entity(13), Transform::identity());
  // A surface that cannot be used is either Unsupported, a kind that is not handled, or Refused, a
  // handled kind with bad data. why() gives the reason for both.
  ASSERT_TRUE(std::holds_alternative<orvalinth_step_ap::surface::Unsupported>(rts.value));
  EXPECT_EQ(rts.why(), "RECTANGULAR_TRIMMED_SURFACE");
  auto spline = Surface::read_placed(*m.entity(14), Transform::identity());
  ASSERT_TRUE(spline.exact());
  // The control points form four rows of two, and the outer list runs along u, so count_u is 4.
  EXPECT_EQ(std::get<orvalinth::nurbs::surface::NurbsSurface>(*spline.exact()).count_u, 4u);
  // Degree 3 with four points along u needs 8 knots, and the multiplicities (4,3) give 7.
  auto short_knots = Surface::read_placed(*m.entity(15), Transform::identity());
  ASSERT_TRUE(std::holds_alternative<orvalinth_step_ap::surface::Refused>(short_knots.value));
  EXPECT_EQ(short_knots.why(), "B_SPLINE_SURFACE");
  auto bezier = Surface::read_placed(*m.entity(16), Transform::identity());
  ASSERT_TRUE(bezier.exact());
  EXPECT_EQ(std::get<orvalinth::nurbs::surface::NurbsSurface>(*bezier.exact()).knots_u,
            (std::vector<double>{0, 0, 0, 1, 1, 1}));
  // The profile #17 is a POLYLINE, which the curve reader returns as Unsupported. The reason names
  // the surface and not the profile.
  EXPECT_EQ(Surface::read_placed(*m.entity(18), Transform::identity()).why(), "SURFACE_OF_REVOLUTION");
  auto extrusion = Surface::read_placed(*m.entity(23), Transform::identity());
  ASSERT_TRUE(extrusion.exact());
  // The direction (0,0,2) is brought to unit length before the magnitude 5 is applied, so the
  // result is (0,0,5) and not (0,0,10).
  EXPECT_EQ(std::get<g::Extrusion>(*extrusion.exact()).direction, (Vec3{0, 0, 5}));
}

TEST(Faces, ResolveOrientedFaces) {
  // Builds a chain in which #11 wraps the face #10 and each later id wraps the one before it, so
  // #k sits under k - 10 wrappers. The first two are .F. and the rest .T.
  std::string data = "#10=ADVANCED_FACE('',(),$,.T.);\n#11=ORIENTED_FACE('',*,#10,.F.);\n#12=ORIENTED_FACE('',*,#11,.F.);\n";
  for (int k = 13; k < 19; ++k)
    data += cat({"#", std::to_string(k), "=ORIENTED_FACE('',*,#", std::to_string(k - 1), ",.T.);\n"});
  auto m = model_with(data);
  // resolve follows the wrappers down to the ADVANCED_FACE and flips the sense at each .F., so one
  // gives a reversed face and two cancel out.
  auto one = orvalinth_step_ap::face::resolve(m, 11);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->reversed);
  auto two = orvalinth_step_ap::face::resolve(m, 12);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->reversed);
  EXPECT_EQ(two->face.id(), 10u);
  EXPECT_TRUE(orvalinth_step_ap::face::resolve(m, 17));   // seven wrappers
  EXPECT_FALSE(orvalinth_step_ap::face::resolve(m, 18));  // eight
}

TEST(Faces, EdgesRunFromTheirStart) {
  auto m = model_with(R"(#10=VERTEX_POINT('',#1);
#11=VERTEX_POINT('',#5);
#12=VECTOR('',#3,1.);
#13=LINE('',#1,#12);
#14=EDGE_CURVE('',#10,#11,#13,.T.);
#15=ORIENTED_EDGE('',*,*,#14,.F.);
#16=EDGE_CURVE('',#10,#11,$,.T.);
#17=ORIENTED_EDGE('',*,*,#16,.T.);
#18=ORIENTED_EDGE('',*,*,$,.T.);
)");
  // The edge runs from (0,0,0) to (1,0,0), and the .F. on the oriented edge turns the sampled
  // points round, so they start at (1,0,0).
  auto back = orvalinth_step_ap::face::sample_edge(m, *m.entity(15));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->points.front(), (Vec3{1, 0, 0}));
  EXPECT_EQ(back->points.back(), (Vec3{0, 0, 0}));
  // An edge without a curve is still usable: its two vertices become a straight run, and the curve
  // member stays empty so that callers can tell.
  auto bare = orvalinth_step_ap::face::sample_edge(m, *m.entity(17));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->points.size(), 2u);
  EXPECT_FALSE(bare->curve);
  auto none = orvalinth_step_ap::face::sample_edge(m, *m.entity(18));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "oriented edge has no element");
}

// An unknown, missing or derived orientation counts as forward. The edge has no curve, so its run
// is just the two vertices and the first point shows the direction.
TEST(Faces, OnlyAStoredFalseReverses) {
  struct Case {
    const char* orientation;
    bool forward;
  } cases[] = {{".T.", true}, {".U.", true}, {"$", true}, {"*", true}, {".F.", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto m = model_with(cat({"#10=VERTEX_POINT('',#1);\n#11=VERTEX_POINT('',#5);\n#14=EDGE_CURVE('',#10,#11,$,.T.);\n",
                             "#15=ORIENTED_EDGE('',*,*,#14,", c.orientation, ");\n"}));
    auto run = orvalinth_step_ap::face::sample_edge(m, *m.entity(15));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->points.front(), (c.forward ? Vec3{0, 0, 0} : Vec3{1, 0, 0}));
  }
}

// Each pair is an edge id and the direction it is walked in. A loop retraces when its walks undo
// one another, as in 1, 2, back 2, back 1. In 1, 2, back 1 the edge 2 is never walked back, and
// that is enough for false.
TEST(Faces, RetraceTest) {
  using P = std::vector<std::pair<std::uint64_t, bool>>;
  EXPECT_TRUE(orvalinth_step_ap::geometry::loop_retraces(P{{1, true}, {1, false}}));
  EXPECT_TRUE(orvalinth_step_ap::geometry::loop_retraces(P{{1, true}, {2, true}, {2, false}, {1, false}}));
  EXPECT_FALSE(orvalinth_step_ap::geometry::loop_retraces(P{{1, true}, {2, true}, {1, false}}));
  EXPECT_FALSE(orvalinth_step_ap::geometry::loop_retraces(P{{1, true}, {2, true}, {3, true}}));
}

// A unit square face on a plane, with a hole bound given reversed.
constexpr const char* square = R"(#20=VERTEX_POINT('',#1);
#21=VERTEX_POINT('',#5);
#22=VERTEX_POINT('',#6);
#23=VERTEX_POINT('',#7);
#24=EDGE_CURVE('',#20,#21,$,.T.);
#25=EDGE_CURVE('',#21,#22,$,.T.);
#26=EDGE_CURVE('',#22,#23,$,.T.);
#27=EDGE_CURVE('',#23,#20,$,.T.);
#28=EDGE_LOOP('',(#30,#31,#32,#33));
#30=ORIENTED_EDGE('',*,*,#24,.T.);
#31=ORIENTED_EDGE('',*,*,#25,.T.);
#32=ORIENTED_EDGE('',*,*,#26,.T.);
#33=ORIENTED_EDGE('',*,*,#27,.T.);
#34=FACE_OUTER_BOUND('',#28,.T.);
#35=POLY_LOOP('',(#1,#5,#6,#7));
#36=FACE_BOUND('',#35,.F.);
#37=PLANE('',#4);
#38=ADVANCED_FACE('',(#34,#36),#37,.F.);
#39=ORIENTED_FACE('',*,#38,.F.);
#40=OPEN_SHELL('',(#39));
#41=GEOMETRIC_SET('',(#37));
#42=EDGE_LOOP('',(#30,#43));
#43=ORIENTED_EDGE('',*,*,#24,.F.);
#44=FACE_BOUND('',#42,.T.);
#45=ADVANCED_FACE('',(#44),#37,.T.);
)";

TEST(Bodies, FacesToBrep) {
  auto m = model_with(square);
  Transform shift = Transform::translation({0, 0, 5});
  // Takes pairs of a face id and its placement; the id may name an ORIENTED_FACE wrapper, as #39
  // does here.
  auto [body, size] = orvalinth_step_ap::geometry::faces_to_brep_placed(m, {{39, shift}});
  ASSERT_EQ(body.faces.size(), 1u);
  EXPECT_FALSE(body.faces[0].reversed);  // same_sense .F. and one .F. wrapper cancel
  ASSERT_EQ(body.faces[0].loops.size(), 2u);
  const auto& outer = body.loops[body.faces[0].loops[0]];
  const auto& hole = body.loops[body.faces[0].loops[1]];
  EXPECT_EQ(outer.kind, orvalinth_brep::solid::LoopKind::outer);
  // A plain FACE_BOUND does not say that it is a hole, so its loop is stored as unknown and not
  // guessed from the order of the bounds.
  EXPECT_EQ(hole.kind, orvalinth_brep::solid::LoopKind::unknown);
  ASSERT_EQ(outer.trims.size(), 4u);
  // Trims carry the id of the EDGE_CURVE, #24, and not that of the ORIENTED_EDGE #30. This lets
  // two faces that walk the same edge be matched.
  EXPECT_EQ(body.trims[outer.trims[0]].edge, std::optional<std::uint64_t>(24));
  ASSERT_EQ(hole.trims.size(), 4u);
  // Reversed bound: the last side (back to the first point) comes first, itself reversed.
  const auto& first_hole_run = body.edge_points[*body.trims[hole.trims[0]].points];
  // The side from #7 back to #1, turned round, runs from (0,0,0) to (0,1,0), and the placement
  // lifts both ends to z = 5.
  EXPECT_EQ(first_hole_run.front(), (Vec3{0, 0, 5}));
  EXPECT_EQ(first_hole_run.back(), (Vec3{0, 1, 5}));
  // The size is the side of the square, 1, not its diagonal of about 1.414, and the shift by 5
  // does not enter into it.
  EXPECT_DOUBLE_EQ(size, 1.0);
  // The surface has to move with the edge points, or the boundary would lie 5 above its own plane.
  EXPECT_EQ(std::get<g::Plane>(*body.surfaces[0]).frame.origin, (Vec3{0, 0, 5}));
}

// One line edge walked forward by two faces and back by both: every use is placed by its own
// face's transform, and the backward walks run from the edge's end to its start, whichever walk
// of the edge the body met first.
TEST(Bodies, EdgesUsedTwiceKeepTheirDirectionAndPlacement) {
  auto m = model_with(cat({square, R"(#50=VECTOR('',#3,1.);
#51=LINE('',#1,#50);
#52=EDGE_CURVE('',#20,#21,#51,.T.);
#53=ORIENTED_EDGE('',*,*,#52,.T.);
#54=ORIENTED_EDGE('',*,*,#52,.F.);
#55=EDGE_LOOP('',(#53,#54));
#56=FACE_OUTER_BOUND('',#55,.T.);
#57=ADVANCED_FACE('',(#56),#37,.T.);
#58=ORIENTED_EDGE('',*,*,#52,.T.);
#59=EDGE_LOOP('',(#58,#54));
#60=FACE_OUTER_BOUND('',#59,.T.);
#61=ADVANCED_FACE('',(#60),#37,.T.);
#62=EDGE_LOOP('',(#54,#53));
#63=FACE_OUTER_BOUND('',#62,.T.);
#64=ADVANCED_FACE('',(#63),#37,.T.);
)"}));
  const Transform up = Transform::translation({0, 0, 5});
  // Face #57 is asked for twice under different placements and yields two faces, so a result kept
  // per edge or per face id must not carry the first placement over to the second.
  auto [body, size] = orvalinth_step_ap::geometry::faces_to_brep_placed(
      m, {{57, up}, {61, Transform::identity()}, {64, Transform::identity()}, {57, Transform::identity()}});
  ASSERT_EQ(body.faces.size(), 4u);
  // face is the position in the request list and trim the position in that face's loop. Face 2 is
  // #64, whose loop starts with the backward walk, so its trim 0 is the one with forward false.
  struct Expected {
    std::size_t face, trim;
    double z;
    bool forward;
  };
  for (const Expected& e : {Expected{0, 0, 5, true}, Expected{0, 1, 5, false}, Expected{1, 0, 0, true},
                            Expected{1, 1, 0, false}, Expected{2, 0, 0, false}, Expected{2, 1, 0, true},
                            Expected{3, 0, 0, true}, Expected{3, 1, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "face " << e.face << " trim " << e.trim);
    ASSERT_EQ(body.faces[e.face].loops.size(), 1u);
    const auto& loop = body.loops[body.faces[e.face].loops[0]];
    ASSERT_EQ(loop.trims.size(), 2u);
    const auto& trim = body.trims[loop.trims[e.trim]];
    EXPECT_EQ(trim.edge, std::optional<std::uint64_t>(52));
    const auto& run = body.edge_points[*trim.points];
    ASSERT_GE(run.size(), 2u);
    const Vec3 start{0, 0, e.z}, end{1, 0, e.z};
    EXPECT_EQ(run.front(), e.forward ? start : end);
    EXPECT_EQ(run.back(), e.forward ? end : start);
    ASSERT_TRUE(trim.curve);
    const auto* line = std::get_if<g::Line>(&body.edge_curves[*trim.curve]);
    ASSERT_NE(line, nullptr);
    // The exact line must be placed like the sampled points, or the curve and its samples would
    // part by 5 along z.
    EXPECT_EQ(line->start.z, e.z);
  }
}

// A circle, a line and a parabola edge, each walked forward by one face and back by the other
// (in either order): the back walk reuses the curve read for the forward one, and every walk's
// points are those of sampling that oriented edge on its own, bit for bit.
TEST(Bodies, EdgesWalkedBothWaysSampleAsAlone) {
  // The vertices have to lie on their curves: with focal distance 0.25 the parabola is x = y * y,
  // which passes through (0,0) and (1,1). The three edges do not join end to end, and the body
  // still keeps a trim for each.
  auto m = model_with(cat({square, R"(#70=CIRCLE('',#4,1.);
#71=EDGE_CURVE('',#21,#23,#70,.T.);
#72=VECTOR('',#3,1.);
#73=LINE('',#1,#72);
#74=EDGE_CURVE('',#20,#21,#73,.T.);
#75=PARABOLA('',#4,0.25);
#76=EDGE_CURVE('',#20,#22,#75,.T.);
#80=ORIENTED_EDGE('',*,*,#71,.T.);
#81=ORIENTED_EDGE('',*,*,#74,.T.);
#82=ORIENTED_EDGE('',*,*,#76,.T.);
#83=ORIENTED_EDGE('',*,*,#71,.F.);
#84=ORIENTED_EDGE('',*,*,#74,.F.);
#85=ORIENTED_EDGE('',*,*,#76,.F.);
#86=EDGE_LOOP('',(#80,#84,#82));
#87=FACE_OUTER_BOUND('',#86,.T.);
#88=ADVANCED_FACE('',(#87),#37,.T.);
#89=EDGE_LOOP('',(#83,#81,#85));
#90=FACE_OUTER_BOUND('',#89,.T.);
#91=ADVANCED_FACE('',(#90),#37,.T.);
)"}));
  // Lists the oriented edges in loop order. The line #74 is met backwards first, by #84, and the
  // circle and the parabola forwards first, so both orders of reuse are covered.
  const std::size_t walks[2][3] = {{80, 84, 82}, {83, 81, 85}};
  auto [body, size] = orvalinth_step_ap::geometry::faces_to_brep_placed(
      m, {{88, Transform::identity()}, {91, Transform::identity()}});
  ASSERT_EQ(body.faces.size(), 2u);
  for (std::size_t face = 0; face < 2; ++face) {
    ASSERT_EQ(body.faces[face].loops.size(), 1u);
    const auto& loop = body.loops[body.faces[face].loops[0]];
    ASSERT_EQ(loop.trims.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "oriented edge #" << walks[face][k]);
      const auto alone = orvalinth_step_ap::face::sample_edge(m, *m.entity(walks[face][k]));
      ASSERT_TRUE(alone.has_value());
      // Index 1 is the line, for which two ends are enough. The circle and the parabola need at
      // least one point between their ends to show that they were sampled along the curve.
      ASSERT_GE(alone->points.size(), k == 1 ? 2u : 3u);
      const auto& trim = body.trims[loop.trims[k]];
      const auto& run = body.edge_points[*trim.points];
      ASSERT_EQ(run.size(), alone->points.size());
      // Comparing bytes also tells 0.0 from -0.0, which a comparison with == would let pass.
      EXPECT_EQ(std::memcmp(run.data(), alone->points.data(), run.size() * sizeof(Vec3)), 0);
      ASSERT_TRUE(trim.curve);
      // index() compares just the kind of curve, not its numbers.
      EXPECT_EQ(body.edge_curves[*trim.curve].index(), alone->curve->index());
    }
  }
}

TEST(Bodies, BareSurfacesAndSlits) {
  auto m = model_with(square);
  // The set holds a bare plane with no boundary, so the face is given an outer loop of four sides.
  // Each sampled side counts, and the first has 25 points, that is 24 steps, even though it is
  // straight.
  auto set = orvalinth_step_ap::geometry::brep_of_item(m, 41);
  ASSERT_EQ(set.faces.size(), 1u);
  ASSERT_EQ(set.faces[0].loops.size(), 1u);
  const auto& loop = set.loops[set.faces[0].loops[0]];
  EXPECT_EQ(loop.kind, orvalinth_brep::solid::LoopKind::outer);
  ASSERT_EQ(loop.trims.size(), 4u);
  EXPECT_EQ(set.edge_points[0].size(), 25u);
  auto slit = orvalinth_step_ap::geometry::brep_of_item(m, 45);
  ASSERT_EQ(slit.faces.size(), 1u);
  // The loop walks edge #24 out and back, the first pattern in RetraceTest, so its kind is slit
  // even though it comes from a plain FACE_BOUND.
  EXPECT_EQ(slit.loops[slit.faces[0].loops[0]].kind, orvalinth_brep::solid::LoopKind::slit);
}

// A shell of the square without its hole and the slit face: the slit encloses no region and gets
// no triangles, which the count of empty faces shows; the square is meshed.
TEST(Bodies, FacesWithoutTrianglesAreCounted) {
  auto m = model_with(cat({square, "#46=OPEN_SHELL('',(#47,#45));\n#47=ADVANCED_FACE('',(#34),#37,.T.);\n",
                           "#48=OPEN_SHELL('',(#47));\n"}));
  orvalinth_step_ap::reader::ItemMeshSettings settings;
  const orvalinth_step_ap::styling::ColourMap no_colours;
  const struct {
    std::uint64_t item, empty;
  } cases[] = {{48, 0}, {46, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto r = orvalinth_step_ap::geometry::tessellate_item_reporting_colored(m, c.item, settings, no_colours, false,
                                                                            std::nullopt);
    // empty and regionless are separate counts: the slit raises the first and leaves the second at
    // zero.
    EXPECT_EQ(r.empty, c.empty);
    EXPECT_EQ(r.regionless, 0u);  // nothing was refused as a sliver
    EXPECT_EQ(r.built.mesh.indices.size(), 6u);  // the square's two triangles
    // The plain call must give the same number of indices as the reporting one, which adds the
    // counts.
    EXPECT_EQ(orvalinth_step_ap::geometry::tessellate_item(m, c.item, settings).indices.size(), 6u);
  }
}

// A document whose sheet loses a face in meshing says so, once, naming the node.
TEST(Bodies, NodesMissingFacesLeaveANote) {
  auto doc = open(step_file(cat({points, square, "#47=ADVANCED_FACE('',(#34),#37,.T.);\n",
                                 "#46=OPEN_SHELL('',(#47,#45));\n#48=OPEN_SHELL('',(#47));\n",
                                 "#50=SHELL_BASED_SURFACE_MODEL('holed',(#46));\n",
                                 "#51=SHELL_BASED_SURFACE_MODEL('whole',(#48));\n",
                                 "#52=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('sheets',(#50,#51),$);\n"})));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  std::vector<std::string> names;
  for (const auto& n : doc->nodes) {
    // Nodes without geometry have no mesh to ask for. The loop also requests the meshes before the
    // diagnostics are read below, since the note concerns the result of meshing.
    if (!n.has_geometry) continue;
    names.push_back(n.name);
    ASSERT_NE(doc->geometry->get_mesh(n.index), nullptr);
    EXPECT_EQ(doc->geometry->get_mesh(n.index)->indices.size(), 6u);
  }
  ASSERT_EQ(names, (std::vector<std::string>{"holed", "whole"}));
  std::vector<std::string> left_out;
  for (const auto& d : doc->geometry->diagnostics())
    if (d.find("got no triangles") != std::string::npos) left_out.push_back(d);
  // One note in all: "holed" lost the slit face, and "whole" must not be mentioned.
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_NE(left_out[0].find("\"holed\""), std::string::npos) << left_out[0];
  EXPECT_NE(left_out[0].find(": 1 face(s)"), std::string::npos) << left_out[0];
}

// The reader's quality 0.5 and edge quality 0.3 on a body 217 long.
TEST(Bodies, ToleranceOfTheReadersQuality) {
  // For a length of 217 the chordal tolerance is 1 and the ceiling about 21.83. At length 0 the
  // chordal value stops at 1e-9 and does not reach zero.
  auto t = orvalinth_step_ap::geometry::tolerances(orvalinth_step_ap::reader::ItemMeshSettings{}, 217);
  EXPECT_DOUBLE_EQ(t.chordal, 1.0);
  EXPECT_NEAR(t.ceiling, 217 / 9.94, 1e-5);
  // A vanishing body keeps a usable tolerance.
  EXPECT_EQ(orvalinth_step_ap::geometry::tolerances(orvalinth_step_ap::reader::ItemMeshSettings{}, 0).chordal, 1e-9);
}

TEST(Bodies, SurfaceWhyTrace) {
  auto m = model_with("#10=RECTANGULAR_TRIMMED_SURFACE('',$,0.,1.,0.,1.,.T.,.T.);\n#11=ADVANCED_FACE('',(),#10,.T.);\n");
  ::setenv("ORVALINTH_SURFACE_WHY", "", 1);
  testing::internal::CaptureStderr();
  // The variable is looked up again on later calls: after it is unset, the same request in the
  // same process prints nothing. Storing the answer once would break the last check.
  auto [body, size] = orvalinth_step_ap::geometry::faces_to_brep_placed(m, {{11, Transform::identity()}});
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("ORVALINTH_SURFACE_WHY");
  EXPECT_EQ(err, "[surface-why] face surface not a shape: RECTANGULAR_TRIMMED_SURFACE\n");
  ASSERT_EQ(body.faces.size(), 1u);
  // The face is kept without a surface and not dropped, so positions in the face list still match
  // the request.
  EXPECT_FALSE(body.faces[0].surface);
  testing::internal::CaptureStderr();
  (void)orvalinth_step_ap::geometry::faces_to_brep_placed(m, {{11, Transform::identity()}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Bodies, ExactCurvesOnlyWhenWellFormed) {
  // Degree 1 with two points needs four knots. make accepts the list of three below as well, so
  // exact_curve is the place where the length is checked.
  NurbsCurve good = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1, 1});
  NurbsCurve short_knots = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1});
  EXPECT_TRUE(orvalinth_step_ap::geometry::exact_curve(g::Curve(good)));
  EXPECT_FALSE(orvalinth_step_ap::geometry::exact_curve(g::Curve(short_knots)));
  EXPECT_FALSE(orvalinth_step_ap::geometry::exact_curve(g::Curve(g::Unsupported{"x"})));
  // The Trimmed wrapper is taken off, and the spline inside it comes back.
  auto trimmed = orvalinth_step_ap::geometry::exact_curve(g::Curve(g::Trimmed(false, g::Curve(good))));
  ASSERT_TRUE(trimmed);
  EXPECT_TRUE(std::holds_alternative<NurbsCurve>(*trimmed));
}

TEST(Wireframes, TrimmedCurvesInADegreeFile) {
  auto m = model_with(R"(#10=CIRCLE('',#4,1.);
#11=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(90.)),.T.,.PARAMETER.);
#12=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(90.)),.F.,.PARAMETER.);
#13=VECTOR('',#3,1.);
#14=LINE('',#1,#13);
#15=TRIMMED_CURVE('',#14,(PARAMETER_VALUE(2.)),(PARAMETER_VALUE(5.)),.T.,.PARAMETER.);
#16=GEOMETRIC_CURVE_SET('',(#11,#12,#15));
#17=GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('',(#16),#904);
#18=GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('',$,#904);
)",
                      degree_units);
  // Pairs each curve's id with its Bezier pieces, in the order of the curve set: #11, #12, #15.
  auto curves = orvalinth_step_ap::geometry::wireframe_curves(m, 17);
  ASSERT_EQ(curves.size(), 3u);
  EXPECT_EQ(curves[0].first, 11u);
  ASSERT_FALSE(curves[0].second.empty());
  auto start = curves[0].second.front().points[0];
  // A piece has four control points, so points[3] of the last piece is where the whole curve ends.
  auto end = curves[0].second.back().points[3];
  EXPECT_NEAR(start.x, 1, 1e-9);
  EXPECT_NEAR(end.y, 1, 1e-9);  // a quarter circle: 90 degrees is pi/2
  EXPECT_NEAR(end.x, 0, 1e-9);
  auto back_start = curves[1].second.front().points[0];
  EXPECT_NEAR(back_start.y, 1, 1e-9);  // the same quarter, run the other way
  auto line_end = curves[2].second.back().points[3];
  // Degrees are converted for the circle alone. Scaling the line's parameter 5 by pi/180 as well
  // would put its end near x = 0.087.
  EXPECT_NEAR(line_end.x, 5, 1e-9);  // a line keeps its parameters
  // A representation without items gives an empty list.
  EXPECT_TRUE(orvalinth_step_ap::geometry::wireframe_curves(m, 18).empty());
}

}  // namespace
