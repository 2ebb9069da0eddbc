// Faults of the reader's first design, each with a small fixture: self-referencing CSG trees and
// booleans, shared items that fan out, knot multiplicities in the billions, mirrored mapped items,
// short arcs on edges, PnIndex of face sets, open opening meshes, grouping by key item alone, and
// three-point arcs out of the XY plane.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "curve.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"
#include "support.hpp"
#include "surface.hpp"

namespace {

using ifc_test::drawn;
using ifc_test::wall_with;

bool has_note(const orvalinth::CadDocument& doc, std::string_view text) {
  return std::any_of(doc.diagnostics.begin(), doc.diagnostics.end(),
                     [&](const std::string& d) { return d.find(text) != std::string::npos; });
}

std::string join_notes(const orvalinth::CadDocument& doc) {
  std::string out;
  for (const auto& d : doc.diagnostics) out += d + "\n";
  return out;
}

TEST(Mends, SelfReferencingCsgAndBooleansEndWithANote) {
  const struct {
    const char* items;
    const char* data;
    const char* note;
  } cases[] = {
      {"#90", "#90=IFCCSGSOLID(#90);", "#20: IFCCSGSOLID #90: boolean operands nested too deeply"},
      {"#90", "#90=IFCBOOLEANRESULT(.UNION.,#90,#100);", "#20: IFCBOOLEANRESULT #90: boolean operands nested too deeply"},
      {"#90", "#90=IFCBOOLEANRESULT(.DIFFERENCE.,#100,#90);", "#20: IFCBOOLEANRESULT #90: boolean operands nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    std::string data = c.data;
    data += ifc_test::box_item;
    auto doc = ifc_test::read(wall_with(c.items, data));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_TRUE(has_note(*doc, c.note)) << join_notes(*doc);
  }
}

TEST(Mends, BooleanChainsStopAtTheirDepth) {
  // 300 differences nested in their first operands, the box at the bottom: the deepest ones give
  // way to the note, the rest still convert.
  std::string data = ifc_test::box_item;
  data += "#110=IFCBLOCK($,10.,10.,10.);\n";
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    data += "#" + std::to_string(1000 + i) + "=IFCBOOLEANRESULT(.DIFFERENCE.,#" +
            std::to_string(i + 1 == n ? 100 : 1001 + i) + ",#110);\n";
  }
  auto doc = ifc_test::read(wall_with("#1000", data));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(has_note(*doc, "boolean operands nested too deeply")) << join_notes(*doc);
}

TEST(Mends, SharedMapsFanningOutAreBounded) {
  // Seven levels of maps, each representation placing the next map ten times: 10^7 mapped items
  // if every path were followed. Conversion stops at its budget with the note; keys and colours
  // look at each map once.
  std::string data;
  const int levels = 7;
  for (int k = 0; k < levels; ++k) {
    int map = 200 + 10 * k, rep = map + 1, item = map + 2;
    data += "#" + std::to_string(map) + "=IFCREPRESENTATIONMAP(#8,#" + std::to_string(rep) + ");\n";
    data += "#" + std::to_string(item) + "=IFCMAPPEDITEM(#" + std::to_string(map) + ",$);\n";
    std::string items;
    if (k + 1 < levels) {
      for (int j = 0; j < 10; ++j) items += std::string(j ? "," : "") + "#" + std::to_string(200 + 10 * (k + 1) + 2);
    }
    data += "#" + std::to_string(rep) + "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + items + "));\n";
  }
  auto doc = ifc_test::read(wall_with("#202", data));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(has_note(*doc, "mapped representations nested too deeply")) << join_notes(*doc);
}

TEST(Mends, KnotMultiplicitiesAreCheckedBeforeExpanding) {
  const struct {
    const char* curve;
  } cases[] = {
      // Two knots of multiplicity four billion: 64 GB of knots if expanded first.
      {"#130=IFCBSPLINECURVEWITHKNOTS(2,(#131,#132,#133),.UNSPECIFIED.,.F.,.F.,(4000000000,4000000000),(0.,1.),.UNSPECIFIED.);"},
      // Multiplicities adding up, but the degree is not below the point count.
      {"#130=IFCBSPLINECURVEWITHKNOTS(5,(#131,#132,#133),.UNSPECIFIED.,.F.,.F.,(4,5),(0.,1.),.UNSPECIFIED.);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curve);
    std::string data = "#120=IFCEXTRUDEDAREASOLID(#121,$,$,100.);#121=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#130);";
    data += c.curve;
    data += "#131=IFCCARTESIANPOINT((0.,0.));#132=IFCCARTESIANPOINT((100.,0.));#133=IFCCARTESIANPOINT((0.,100.));";
    auto doc = ifc_test::read(wall_with("#120", data));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(has_note(*doc, "#20: IFCARBITRARYCLOSEDPROFILEDEF #121: IfcBSplineCurveWithKnots does not hold together"))
        << join_notes(*doc);
  }
}

TEST(Mends, ConeSemiAngleTakesThePlaneAngleUnit) {
  // No built-in IFC schema declares a conical surface; a caller's schema may.
  orvalinth_step::registry::SchemaRegistry registry;
  auto name = registry.register_str(
      "SCHEMA IFC_CONES; TYPE IfcLengthMeasure = REAL; END_TYPE; TYPE IfcPlaneAngleMeasure = REAL; END_TYPE;\n"
      "ENTITY IfcCartesianPoint; Coordinates : LIST [1:3] OF IfcLengthMeasure; END_ENTITY;\n"
      "ENTITY IfcAxis2Placement3D; Location : IfcCartesianPoint; Axis : OPTIONAL IfcCartesianPoint;\n"
      "  RefDirection : OPTIONAL IfcCartesianPoint; END_ENTITY;\n"
      "ENTITY IfcConicalSurface; Position : IfcAxis2Placement3D; Radius : IfcLengthMeasure;\n"
      "  SemiAngle : IfcPlaneAngleMeasure; END_ENTITY;\nEND_SCHEMA;\n");
  ASSERT_TRUE(name) << name.error().message();
  std::string text = ifc_test::ifc4("#1=IFCCONICALSURFACE(#2,1.,30.);#2=IFCAXIS2PLACEMENT3D(#3,$,$);"
                                    "#3=IFCCARTESIANPOINT((0.,0.,0.));",
                                    "IFC_CONES");
  auto model = orvalinth_step::StepModel::parse(text);
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->bind(registry));
  const double degree = 0.017453292519943295;
  auto s = orvalinth_ifc::surface::surface_of_at(*model, 1, orvalinth::math::Transform::identity(), degree);
  ASSERT_TRUE(s.has_value());
  const auto* cone = std::get_if<orvalinth::nurbs::geometry::Cone>(&static_cast<const orvalinth::nurbs::geometry::SurfaceKind&>(*s));
  ASSERT_NE(cone, nullptr);
  EXPECT_NEAR(cone->half_angle, 30 * degree, 1e-15);
}

TEST(Mends, MirroredMappedItemKeepsItsMirrorAndFacesOutward) {
  // The map's target mirrors y (Axis2 against Axis3 x Axis1).
  std::string data = ifc_test::box_item;
  data += "#90=IFCMAPPEDITEM(#91,#93);#91=IFCREPRESENTATIONMAP(#8,#92);"
          "#92=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#100));"
          "#93=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#94,#95,#7,1.,#96);#94=IFCDIRECTION((1.,0.,0.));"
          "#95=IFCDIRECTION((0.,-1.,0.));#96=IFCDIRECTION((0.,0.,1.));";
  auto doc = ifc_test::read(wall_with("#90", data));
  ASSERT_TRUE(doc);
  auto d = drawn(*doc, "#20");
  ASSERT_TRUE(d.box);
  EXPECT_NEAR(d.box->min.y, -2000, 1e-6);
  EXPECT_NEAR(d.box->max.y, 0, 1e-6);
  EXPECT_NEAR(d.volume, 2e8, 1e-3 * 2e8);
}

// A 10 x 10 face bounded by an edge loop whose first edge lies on a circle of radius 1000: an
// arc far shorter than one sample step of the circle.
std::string short_arc_face() {
  return "#90=IFCSHELLBASEDSURFACEMODEL((#91));#91=IFCOPENSHELL((#92));#92=IFCFACE((#93));"
         "#93=IFCFACEOUTERBOUND(#94,.T.);#94=IFCEDGELOOP((#95,#96,#97,#98));"
         "#95=IFCORIENTEDEDGE(*,*,#101,.T.);#96=IFCORIENTEDEDGE(*,*,#102,.T.);"
         "#97=IFCORIENTEDEDGE(*,*,#103,.T.);#98=IFCORIENTEDEDGE(*,*,#104,.T.);"
         "#101=IFCEDGECURVE(#111,#112,#120,.T.);#102=IFCEDGECURVE(#112,#113,#122,.T.);"
         "#103=IFCEDGECURVE(#113,#114,#123,.T.);#104=IFCEDGECURVE(#114,#111,#124,.T.);"
         "#111=IFCVERTEXPOINT(#131);#112=IFCVERTEXPOINT(#132);#113=IFCVERTEXPOINT(#133);#114=IFCVERTEXPOINT(#134);"
         "#131=IFCCARTESIANPOINT((0.,0.,0.));#132=IFCCARTESIANPOINT((10.,0.,0.));"
         "#133=IFCCARTESIANPOINT((10.,10.,0.));#134=IFCCARTESIANPOINT((0.,10.,0.));"
         "#120=IFCCIRCLE(#121,1000.);#121=IFCAXIS2PLACEMENT3D(#135,$,$);"
         "#135=IFCCARTESIANPOINT((5.,999.9875,0.));"
         "#122=IFCPOLYLINE((#132,#133));#123=IFCPOLYLINE((#133,#134));#124=IFCPOLYLINE((#134,#131));";
}

TEST(Mends, ArcShorterThanOneStepIsNotTheWholeCircle) {
  auto doc = ifc_test::read(wall_with("#90", short_arc_face()));
  ASSERT_TRUE(doc);
  const auto* wall = ifc_test::by_id(*doc, "#20");
  ASSERT_EQ(wall->children.size(), 1u);
  const auto* mesh = doc->get_mesh(wall->children[0]);
  ASSERT_NE(mesh, nullptr);
  ASSERT_FALSE(mesh->positions.empty());
  auto box = orvalinth::math::Aabb::of_point(mesh->positions.front());
  for (const auto& p : mesh->positions) box.add(p);
  EXPECT_NEAR(box.min.x, 0, 1e-9);
  EXPECT_NEAR(box.max.x, 10, 1e-9);
  EXPECT_NEAR(box.min.y, 0, 1e-9);
  EXPECT_NEAR(box.max.y, 10, 1e-9);
}

TEST(Mends, FaceSetsHonourPnIndex) {
  std::string data = "#90=IFCTRIANGULATEDFACESET(#91,$,$,((1,2,3)),(4,3,2,1));"
                     "#91=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));"
                     "#92=IFCPOLYGONALFACESET(#91,$,(#93),(2,4,3,1));#93=IFCINDEXEDPOLYGONALFACE((1,2,3));";
  auto doc = ifc_test::read(wall_with("#90,#92", data));
  ASSERT_TRUE(doc);
  const auto* wall = ifc_test::by_id(*doc, "#20");
  const auto* mesh = doc->get_mesh(wall->children[0]);
  ASSERT_NE(mesh, nullptr);
  // The polygon (points 2, 4, 3) comes first, then the triangle (points 4, 3, 2).
  ASSERT_EQ(mesh->indices.size(), 6u);
  const orvalinth::math::Vec3 polygon[] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  const orvalinth::math::Vec3 triangle[] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  auto t0 = mesh->triangle(0), t1 = mesh->triangle(1);
  for (const auto& want : polygon)
    EXPECT_TRUE(std::any_of(t0.begin(), t0.end(), [&](const auto& p) { return (p - want).length() < 1e-12; }));
  for (int k = 0; k < 3; ++k) EXPECT_LT((t1[k] - triangle[k]).length(), 1e-12);
}

TEST(Mends, OpenOpeningMeshStaysUncut) {
  // The opening's body is a single face inside the wall: it encloses nothing and cuts nothing.
  std::string data = ifc_test::box_item;
  data += ifc_test::open_face_opening;
  auto doc = ifc_test::read(wall_with("#100", data));
  ASSERT_TRUE(doc);
  EXPECT_NEAR(drawn(*doc, "#20").volume, 2e8, 1e-6 * 2e8);
  EXPECT_TRUE(has_note(*doc, "#20: IFCOPENINGELEMENT #30: the opening is not convex and the general boolean did not "
                             "return a usable result, so it is left uncut"))
      << join_notes(*doc);

  // The same opening as a closed box is cut.
  std::string closed = ifc_test::box_item;
  closed += "#30=IFCOPENINGELEMENT('o',$,'O',$,$,#9,#31,$,$);#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));"
            "#32=IFCSHAPEREPRESENTATION($,'Body','CSG',(#33));#33=IFCBLOCK(#34,100.,100.,200.);"
            "#34=IFCAXIS2PLACEMENT3D(#35,$,$);#35=IFCCARTESIANPOINT((100.,100.,-50.));"
            "#38=IFCRELVOIDSELEMENT('v',$,$,$,#20,#30);";
  auto cut = ifc_test::read(wall_with("#100", closed));
  ASSERT_TRUE(cut);
  EXPECT_NEAR(drawn(*cut, "#20").volume, 2e8 - 1e6, 1e-6 * 2e8);
}

TEST(Mends, GroupingComparesTheWholeItemList) {
  // Two products place one map; the second's target moves it by 5000 along x.
  std::string data = ifc_test::box_item;
  data += "#91=IFCREPRESENTATIONMAP(#8,#92);#92=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#100));"
          "#20=IFCDOOR('a',$,'A',$,$,#9,#21,$,$,$,$,$,$);#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));"
          "#22=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#23));#23=IFCMAPPEDITEM(#91,$);"
          "#30=IFCDOOR('b',$,'B',$,$,#9,#31,$,$,$,$,$,$);#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));"
          "#32=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#33));#33=IFCMAPPEDITEM(#91,#34);"
          "#34=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#35,$,$);#35=IFCCARTESIANPOINT((5000.,0.,0.));"
          "#40=IFCDOOR('c',$,'C',$,$,#9,#41,$,$,$,$,$,$);#41=IFCPRODUCTDEFINITIONSHAPE($,$,(#42));"
          "#42=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#43));#43=IFCMAPPEDITEM(#91,$);";
  auto doc = ifc_test::read(ifc_test::project_with("#20,#30,#40", data));
  ASSERT_TRUE(doc);
  auto a = drawn(*doc, "#20"), b = drawn(*doc, "#30"), c = drawn(*doc, "#40");
  ASSERT_TRUE(a.box && b.box && c.box);
  EXPECT_NEAR(a.box->min.x, 0, 1e-9);
  EXPECT_NEAR(a.box->max.x, 1000, 1e-9);
  EXPECT_NEAR(b.box->min.x, 5000, 1e-9);
  EXPECT_NEAR(b.box->max.x, 6000, 1e-9);
  // The first and the third place the map alike and share one definition.
  const auto* na = ifc_test::by_id(*doc, "#20");
  const auto* nb = ifc_test::by_id(*doc, "#30");
  const auto* nc = ifc_test::by_id(*doc, "#40");
  ASSERT_TRUE(na->instance_of.has_value());
  EXPECT_EQ(na->instance_of, nc->instance_of);
  EXPECT_FALSE(nb->instance_of.has_value());
  EXPECT_EQ(nb->children.size(), 1u);
}

TEST(Mends, ThreePointArcsStayInTheirPlane) {
  using orvalinth::math::Vec3;
  // An arc in the plane y = 0 through (0, 0, 0), (1, 0, 1) and (2, 0, 0): centre (1, 0, 0).
  auto pts = orvalinth_ifc::curve::arc_through({0, 0, 0}, {1, 0, 1}, {2, 0, 0}, 8);
  ASSERT_EQ(pts.size(), 9u);
  for (const auto& p : pts) {
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_NEAR((p - Vec3{1, 0, 0}).length(), 1, 1e-12);
    EXPECT_GE(p.z, -1e-12);
  }
  EXPECT_EQ(pts.front(), (Vec3{0, 0, 0}));
  EXPECT_EQ(pts.back(), (Vec3{2, 0, 0}));
  // In the XY plane a clockwise arc still runs through its middle point.
  auto cw = orvalinth_ifc::curve::arc_through({0, 0, 0}, {1, -1, 0}, {2, 0, 0}, 8);
  EXPECT_NEAR(cw[4].y, -1, 1e-12);
  // Collinear points stay as they are.
  EXPECT_EQ(orvalinth_ifc::curve::arc_through({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 8).size(), 3u);
}

}  // namespace

namespace {

// The hostile fuzz seeds (self-referencing trees, fanning maps, huge multiplicities, cycles of
// profiles, placements and aggregations) each open and mesh, and give their exact bodies and
// surfaces or nothing.
TEST(Mends, HostileSeedsOpenAndMesh) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVALINTH_IFC_SEEDS)) {
    SCOPED_TRACE(entry.path().string());
    auto doc = ifc_test::read(ifc_test::slurp(entry.path()), true, 1);
    ASSERT_TRUE(doc) << doc.error().message();
    for (const auto& n : doc->nodes) {
      (void)doc->get_mesh(n.index);
      (void)doc->get_brep(n.index);
      (void)doc->get_surfaces(n.index);
    }
    ++seen;
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
