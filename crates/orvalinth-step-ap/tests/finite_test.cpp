// Numbers that are not finite in STEP files (1.E400 overflows to infinity) and coordinates near
// the largest double: the items holding them are left out with a note naming them, and nothing
// the document hands out holds a NaN or an infinity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace step_ap_test;

// A sheet #500 of two square faces: #13 on z = 0 from the points #3 #5 #6 #7, and #23 on z = 1,
// whose corner #9 is `far`; a wireframe #600 of one circle #30 of radius `radius`, placed by an
// assembly #700 through the placement #41 at `offset`.
std::string sheet(const std::string& far, const std::string& radius, const std::string& offset) {
  return step_file(cat({R"(#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));
#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#1))REPRESENTATION_CONTEXT('',''));
#3=CARTESIAN_POINT('',(0.,0.,0.));
#4=AXIS2_PLACEMENT_3D('',#3,$,$);
#5=CARTESIAN_POINT('',(1.,0.,0.));
#6=CARTESIAN_POINT('',(1.,1.,0.));
#7=CARTESIAN_POINT('',(0.,1.,0.));
#8=CARTESIAN_POINT('',(0.,0.,1.));
#9=CARTESIAN_POINT('',)", far, R"();
#10=POLY_LOOP('',(#3,#5,#6,#7));
#11=FACE_OUTER_BOUND('',#10,.T.);
#12=PLANE('',#4);
#13=ADVANCED_FACE('',(#11),#12,.T.);
#14=CARTESIAN_POINT('',(1.,0.,1.));
#15=CARTESIAN_POINT('',(1.,1.,1.));
#16=AXIS2_PLACEMENT_3D('',#8,$,$);
#20=POLY_LOOP('',(#8,#14,#15,#9));
#21=FACE_OUTER_BOUND('',#20,.T.);
#22=PLANE('',#16);
#23=ADVANCED_FACE('',(#21),#22,.T.);
#24=OPEN_SHELL('',(#13,#23));
#25=SHELL_BASED_SURFACE_MODEL('',(#24));
#500=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('sheet',(#4,#25),#2);
#30=CIRCLE('',#4,)", radius, R"();
#31=GEOMETRIC_CURVE_SET('',(#30));
#600=GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('wire',(#4,#31),#2);
#40=CARTESIAN_POINT('',)", offset, R"();
#41=AXIS2_PLACEMENT_3D('',#40,$,$);
#700=SHAPE_REPRESENTATION('asm',(#4,#41),#2);
#701=ITEM_DEFINED_TRANSFORMATION('','',#4,#41);
#702=(REPRESENTATION_RELATIONSHIP('','',#600,#700)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#701)SHAPE_REPRESENTATION_RELATIONSHIP());
)"}));
}

bool finite(const orvalinth::math::Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool finite(const std::vector<orvalinth::RationalBezier>* list) {
  if (list == nullptr) return true;
  for (const auto& b : *list)
    for (int i = 0; i < 4; ++i)
      if (!finite(b.points[i]) || !std::isfinite(b.weights[i])) return false;
  return true;
}

// Every answer of every node: meshes, boxes, transforms, edges, curves and isocurves.
void expect_all_finite(const orvalinth::CadDocument& doc) {
  for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& t = doc.nodes[i].transform;
    EXPECT_TRUE(finite(t.x) && finite(t.y) && finite(t.z) && finite(t.origin));
    if (const auto* mesh = doc.get_mesh(i)) {
      EXPECT_TRUE(std::all_of(mesh->positions.begin(), mesh->positions.end(), [](const auto& p) { return finite(p); }));
      EXPECT_TRUE(std::all_of(mesh->normals.begin(), mesh->normals.end(), [](const auto& p) { return finite(p); }));
    }
    if (const auto* box = doc.get_bounds(i)) {
      EXPECT_TRUE(finite(box->min) && finite(box->max));
    }
    EXPECT_TRUE(finite(doc.get_edges_as_beziers(i)));
    EXPECT_TRUE(finite(doc.get_curves_as_beziers(i)));
    EXPECT_TRUE(finite(doc.get_isocurves_as_beziers(i)));
  }
}

std::vector<std::string> all_notes(const orvalinth::CadDocument& doc) {
  auto notes = doc.diagnostics;
  for (auto& n : doc.geometry->diagnostics()) notes.push_back(std::move(n));
  return notes;
}

std::size_t triangles(const orvalinth::CadDocument& doc) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < doc.nodes.size(); ++i)
    if (const auto* mesh = doc.get_mesh(i)) n += mesh->indices.size() / 3;
  return n;
}

TEST(NotFinite, ItemsAreLeftOutWithANoteNamingThem) {
  const std::string face = "#23: a coordinate, radius, weight or parameter is not a finite number; the face was left out";
  const std::string curve =
      "#30: a coordinate, radius, weight or parameter is not a finite number; the curve was left out";
  const std::string placement =
      "#702: a coordinate, radius, weight or parameter is not a finite number; the placement was left out";
  const struct {
    const char* far;
    const char* radius;
    const char* offset;
    std::vector<std::string> notes;  // the notes about numbers that are not finite
    bool sheet_meshed;               // the first face still gives triangles
  } cases[] = {
      {"(0.,1.,1.)", "1.", "(0.,0.,0.)", {}, true},
      {"(1.E400,1.,1.)", "1.", "(0.,0.,0.)", {face}, true},
      {"(0.,-1.E400,1.)", "1.", "(0.,0.,0.)", {face}, true},
      {"(0.,1.,1.)", "1.E400", "(0.,0.,0.)", {curve}, true},
      {"(0.,1.,1.)", "1.", "(1.E308,0.,0.)", {}, true},
      {"(0.,1.,1.)", "1.", "(1.E400,0.,0.)", {placement}, true},
      // Finite as read, but too large to mesh: no triangles, and nothing that is not finite.
      {"(1.7E308,-1.7E308,1.)", "1.", "(0.,0.,0.)", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.far) + " " + c.radius + " " + c.offset);
    auto doc = open(sheet(c.far, c.radius, c.offset));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    expect_all_finite(*doc);
    EXPECT_EQ(triangles(*doc) > 0, c.sheet_meshed);
    auto notes = all_notes(*doc);
    std::vector<std::string> not_finite;
    for (const auto& n : notes)
      if (n.find("not a finite number") != std::string::npos) not_finite.push_back(n);
    EXPECT_EQ(not_finite, c.notes);
  }
}

// A CSG primitive with a dimension that overflows gives no mesh rather than infinities.
TEST(NotFinite, CsgPrimitivesOfInfiniteSizeGiveNothing) {
  for (const char* radius : {"2.", "1.E400"}) {
    SCOPED_TRACE(radius);
    auto doc = open(step_file(cat({R"(#1=CARTESIAN_POINT('',(0.,0.,0.));
#2=SPHERE('ball',)", radius, R"(,#1);
#3=CSG_SHAPE_REPRESENTATION('csg',(#2),$);
)"})));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    expect_all_finite(*doc);
    EXPECT_EQ(triangles(*doc) > 0, std::string(radius) == "2.");
  }
}

}  // namespace
