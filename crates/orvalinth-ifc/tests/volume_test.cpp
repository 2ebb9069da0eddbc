// Volumes and boxes of the corpus products against the peer's figures (web-ifc 0.0.81 unless
// the case says otherwise), in cubic metres.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "orvalinth/placement.hpp"
#include "support.hpp"

namespace {

struct Totals {
  double volume = 0;  // m^3, every drawn placement
  std::size_t drawn = 0;
};

// Signed volume of a mesh placed by a transform, in file units cubed.
double placed_volume(const orvalinth::mesh::Mesh& mesh, const orvalinth::math::Transform& t) {
  orvalinth::mesh::Mesh m = mesh;
  m.transform(t);
  return m.signed_volume();
}

Totals totals(const orvalinth::CadDocument& doc) {
  Totals out;
  double cube = std::pow(doc.metres_per_unit, 3);
  for (const auto& p : orvalinth::placement::placements(doc)) {
    if (!doc.nodes[p.geometry].visible) continue;
    const auto* mesh = doc.get_mesh(p.geometry);
    if (!mesh) continue;
    out.volume += placed_volume(*mesh, p.transform) * cube;
    ++out.drawn;
  }
  return out;
}

TEST(CorpusIfc, TotalsMatchThePeer) {
  const struct {
    const char* file;
    double volume;
    double tolerance;  // relative
  } cases[] = {
      {"acad2010_walls.ifc", 5.69281, 0.01},
      {"basic_shape_SweptSolid.ifc", 2, 0.01},
      {"basic_shape_Brep.ifc", 2, 0.01},
      {"basic_shape_CSG.ifc", 2, 0.01},
      {"basic_shape_Tessellation.ifc", 2, 0.01},
      {"tessellation-with-individual-colors.ifc", 2, 0.01},
      {"mapped-shape-with-transformation.ifc", 0.5, 0.01},
      {"mapped_item_style.ifc", 1.27357, 0.01},
      {"beam-varying-profiles.ifc", 0.00285131 + 0.00418297, 0.01},
      {"IfcLShapeProfileDef.ifc", 7e-6 + 6.98281e-6, 0.01},
      {"reinforcing-stirrup.ifc", 1.28987e-4, 0.03},
      {"beam-revolved-solid.ifc", 0.171215, 0.03},
      {"IfcCsgPrimitive.ifc", 40.7876, 0.01},   // OpenSCAD rebuild at 48 segments
      {"bath-csg-solid.ifc", 0.5486, 0.01},
      {"WallInstance_IFC4Add2.ifc", 18.2302, 0.01},
      {"revit2011_wall1.ifc", 47.2168, 0.01},
      {"faceted_brep_csg.ifc", 8.53508, 0.01},
      {"slab-openings.ifc", 1.20307, 0.01},
      {"building_element_configuration_wall.ifc", 1.5 + 0.2, 0.01},
      {"advanced_brep.ifc", 0.837444, 0.03},
      {"basin-advanced-brep.ifc", 0.00201199, 0.03},
      {"ifcopenshell_halfspaces.ifc", 200 + 100 + 175 + 168.75 + 100.3996 + 100.04 + 191, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = ifc_test::read(ifc_test::corpus(c.file));
    ASSERT_TRUE(doc) << doc.error().message();
    auto t = totals(*doc);
    EXPECT_NEAR(t.volume, c.volume, c.volume * c.tolerance) << "drawn " << t.drawn;
    for (const auto& d : doc->diagnostics) std::cerr << "  note: " << d << "\n";

  }
}

// Each drawn product's placed meshes: signed volume in m^3 within the tolerance, and box (in
// metres, z up) within 1 % of its diagonal. The figures are web-ifc 0.0.81's (its y-up boxes turned
// back), except where the peer is known to differ: the bath and the CSG primitives (an OpenSCAD
// rebuild at 48 segments), the revolved beam and the varying-profile beams (I-shapes with their
// fillets rounded, where the peer fills each fillet corner), the stirrup and the slab (finer
// rebuilds). The sloped L-shapes #78 and #97 have no mesh here (their note says why). The second
// wall of the 411 file is not the peer's 18.29 m^3: its profile (31.24 ft by 1.07 ft, four notches
// already in it) extruded by 15.5 ft encloses 518.73 ft^3 (14.689 m^3), and its eight openings
// overlap it by only 1.61 ft^3 (four 3/4 in slab recesses clipping its edge; the four upright
// recesses lie in the profile's notches), which leaves 14.6433 m^3.
TEST(CorpusIfc, EveryProductMatchesThePeer) {
  const struct {
    const char* file;
    const char* product;
    double volume;
    double tolerance;
    orvalinth::math::Vec3 min, max;
  } cases[] = {
      {"411--walls--segfault--accept-errors.ifc", "#26", 4.05985, 0.03, {36.9476, -105.4339, 20.7455}, {43.0057, -99.6911, 21.6408}},
      {"411--walls--segfault--accept-errors.ifc", "#218", 14.6433, 0.001, {21.359, -118.255, 23.012}, {27.705, -110.734, 27.738}},
      {"IfcCsgPrimitive.ifc", "#116", 40.7876, 0.01, {-4.0000, -5.8660, 0.0000}, {8.0000, 6.0000, 6.0000}},
      {"IfcLShapeProfileDef.ifc", "#40", 7e-06, 0.01, {-0.0125, -0.0250, 0.0000}, {0.0125, 0.0250, 0.0200}},
      {"IfcLShapeProfileDef.ifc", "#59", 6.98262e-06, 0.01, {0.0875, -0.0250, 0.0000}, {0.1125, 0.0250, 0.0200}},
      {"WallInstance_IFC4Add2.ifc", "#315", 18.2302, 0.01, {-5.8650, -2.1197, 0.0000}, {6.1350, -1.9197, 8.0000}},
      {"acad2010_walls.ifc", "#48", 0.942598, 0.01, {2.0735, 0.4129, 0.0000}, {2.8423, 1.7385, 3.0000}},
      {"acad2010_walls.ifc", "#120", 0.468173, 0.01, {1.9124, 1.0605, 0.0000}, {2.4320, 1.7503, 3.0000}},
      {"acad2010_walls.ifc", "#168", 1.01752, 0.01, {2.6666, 0.3385, 0.0000}, {3.2665, 2.0724, 3.0000}},
      {"acad2010_walls.ifc", "#228", 1.09098, 0.01, {3.2414, 0.2738, 0.0000}, {3.9826, 2.0724, 3.0000}},
      {"acad2010_walls.ifc", "#288", 0.255157, 0.01, {3.0823, 0.9162, 0.0000}, {3.4907, 1.1720, 3.0000}},
      {"acad2010_walls.ifc", "#340", 0.743549, 0.01, {3.6977, 0.9080, 0.0000}, {4.5413, 1.8179, 3.0000}},
      {"acad2010_walls.ifc", "#388", 0.671311, 0.01, {4.5320, 0.8905, 0.0000}, {5.3153, 1.7233, 3.0000}},
      {"acad2010_walls.ifc", "#436", 0.50353, 0.01, {4.3085, 0.2304, 0.0000}, {4.6518, 0.9815, 3.0000}},
      {"advanced_brep.ifc", "#181", 0.837444, 0.03, {-0.6830, -0.6830, 0.0000}, {0.6830, 0.6830, 1.0000}},
      {"basic_shape_Brep.ifc", "#1000", 2, 0.01, {0.5000, -0.5000, 0.0000}, {1.5000, 0.5000, 2.0000}},
      {"basic_shape_CSG.ifc", "#1000", 2, 0.01, {0.5000, -0.5000, 0.0000}, {1.5000, 0.5000, 2.0000}},
      {"basic_shape_SweptSolid.ifc", "#1000", 2, 0.01, {0.5000, -0.5000, 0.0000}, {1.5000, 0.5000, 2.0000}},
      {"basic_shape_Tessellation.ifc", "#1000", 2, 0.01, {0.5000, -0.5000, 0.0000}, {1.5000, 0.5000, 2.0000}},
      {"basin-advanced-brep.ifc", "#213", 0.00201199, 0.03, {-0.3050, -0.1534, -0.0940}, {0.3050, 0.2688, 0.0000}},
      {"bath-csg-solid.ifc", "#225", 0.5486, 0.01, {0.0000, 0.0000, 0.0000}, {2.0000, 0.8000, 0.8000}},
      {"beam-revolved-solid.ifc", "#70", 0.171215, 0.03, {-0.0797, -0.0759, -0.3000}, {1.8745, 10.0759, 0.3000}},
      {"beam-varying-profiles.ifc", "#210", 0.00285131, 0.01, {-0.0500, 0.0000, -0.1000}, {0.0500, 1.0000, 0.1000}},
      {"beam-varying-profiles.ifc", "#307", 0.00418297, 0.01, {0.3904, 0.0000, -0.1084}, {0.6051, 1.0000, 0.1084}},
      {"building_element_configuration_wall.ifc", "#45", 1.5, 0.01, {0.0000, 0.0000, 0.0000}, {3.0000, 0.3000, 2.0000}},
      {"building_element_configuration_wall.ifc", "#102", 0.2, 0.01, {1.0000, 0.0500, 0.5000}, {2.0000, 0.2500, 1.5000}},
      {"faceted_brep_csg.ifc", "#1096640", 8.53508, 0.01, {50.5250, 55.8400, 16.4440}, {56.4650, 56.2600, 22.2134}},
      {"ifcopenshell_halfspaces.ifc", "#97", 200, 0.01, {-5.0000, -5.0000, 0.0000}, {5.0000, 5.0000, 2.0000}},
      {"ifcopenshell_halfspaces.ifc", "#98", 100, 0.01, {6.0000, -5.0000, 0.0000}, {16.0000, 5.0000, 1.5000}},
      {"ifcopenshell_halfspaces.ifc", "#99", 175, 0.01, {17.0000, -5.0000, 0.0000}, {27.0000, 5.0000, 2.0000}},
      {"ifcopenshell_halfspaces.ifc", "#100", 168.75, 0.01, {28.0000, -5.0000, 0.0000}, {38.0000, 5.0000, 2.0000}},
      {"ifcopenshell_halfspaces.ifc", "#101", 100.4, 0.01, {39.0000, -5.0000, 0.0000}, {49.0000, 5.0000, 2.0000}},
      {"ifcopenshell_halfspaces.ifc", "#102", 100.04, 0.01, {50.0000, -5.0000, 0.0000}, {60.0000, 5.0000, 2.0000}},
      {"ifcopenshell_halfspaces.ifc", "#103", 191, 0.01, {61.0000, -5.0000, 0.0000}, {71.0000, 5.0000, 2.0000}},
      {"mapped-shape-with-transformation.ifc", "#1000", 0.5, 0.01, {0.6464, -0.3536, 0.0000}, {1.3536, 0.3536, 2.0000}},
      {"mapped_item_style.ifc", "#14", 1.27357, 0.01, {-0.4000, -0.4000, 53.9500}, {0.4000, 0.4000, 57.8500}},
      {"reinforcing-stirrup.ifc", "#221", 0.000128987, 0.03, {-0.0750, -0.0059, -0.3750}, {0.0750, 0.0178, -0.0250}},
      {"revit2011_wall1.ifc", "#86", 47.2168, 0.01, {25.6429, -16.2863, 0.0000}, {25.7929, 13.3137, 11.4823}},
      {"slab-openings.ifc", "#303", 1.20307, 0.01, {-0.4000, 0.0000, -0.2000}, {1.4000, 4.0000, 0.0000}},
      {"tessellation-with-individual-colors.ifc", "#302", 2, 0.01, {0.0000, 0.0000, 0.0000}, {1.0000, 1.0000, 2.0000}},

  };
  std::map<std::string, orvalinth::CadDocument> docs;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.product);
    const auto* opened = ifc_test::corpus_document(docs, c.file);
    ASSERT_NE(opened, nullptr);
    const auto& doc = *opened;
    double volume = 0;
    std::optional<orvalinth::math::Aabb> box;
    for (const auto& p : orvalinth::placement::placements(doc)) {
      if (doc.nodes[p.select].id != c.product) continue;
      const auto* mesh = doc.get_mesh(p.geometry);
      if (!mesh) continue;
      orvalinth::mesh::Mesh m = *mesh;
      m.transform(p.transform);
      volume += m.signed_volume() * std::pow(doc.metres_per_unit, 3);
      for (const auto& q : m.positions) {
        auto s = q * doc.metres_per_unit;
        if (box) box->add(s);
        else box = orvalinth::math::Aabb::of_point(s);
      }
    }
    EXPECT_NEAR(volume, c.volume, c.volume * c.tolerance);
    ASSERT_TRUE(box.has_value());
    // The peer's boxes of these two are its own mistakes: it places the CSG sphere's cap 2.8 m too
    // far out, and its revolved beam is 1.95 m wide where an arc of 87.2 degrees at radii 7.14 to
    // 7.36 m spans 7.36 - 7.14 cos(43.6 degrees) = 2.19 m across its chord.
    if (std::string(c.file) == "IfcCsgPrimitive.ifc" || std::string(c.file) == "beam-revolved-solid.ifc") continue;
    double diagonal = (c.max - c.min).length();
    for (int k = 0; k < 3; ++k) {
      double got_lo[3] = {box->min.x, box->min.y, box->min.z}, got_hi[3] = {box->max.x, box->max.y, box->max.z};
      double want_lo[3] = {c.min.x, c.min.y, c.min.z}, want_hi[3] = {c.max.x, c.max.y, c.max.z};
      EXPECT_NEAR(got_lo[k], want_lo[k], 0.01 * diagonal) << "axis " << k;
      EXPECT_NEAR(got_hi[k], want_hi[k], 0.01 * diagonal) << "axis " << k;
    }
  }
}

}  // namespace

// The 411 file's second wall is cut by four 3/4 in slabs tens of feet wide that clip its edge
// (1.61 ft^3 in all, 0.40336 ft^3 each): the cut mesh encloses a volume (its triangles' area
// vectors cancel, as a cutter's must to be used) and holds the wall less exactly those slivers.
TEST(CorpusIfc, WallCutByWideSlabsStaysClosed) {
  auto doc = ifc_test::read(ifc_test::corpus("411--walls--segfault--accept-errors.ifc"));
  ASSERT_TRUE(doc) << doc.error().message();
  orvalinth::mesh::Mesh wall;
  for (const auto& p : orvalinth::placement::placements(*doc)) {
    if (doc->nodes[p.select].id != "#218") continue;
    const auto* mesh = doc->get_mesh(p.geometry);
    ASSERT_NE(mesh, nullptr);
    orvalinth::mesh::Mesh m = *mesh;
    m.transform(p.transform);
    wall.append(m);
  }
  ASSERT_FALSE(wall.indices.empty());
  orvalinth::math::Vec3 sum{0, 0, 0};
  double total = 0;
  for (std::size_t t = 0; t < wall.indices.size() / 3; ++t) {
    const auto [a, b, c] = wall.triangle(t);
    sum = sum + (b - a).cross(c - a);
    total += (b - a).cross(c - a).length();
  }
  EXPECT_LE(sum.length(), 1e-6 * total);
  // 518.7325 ft^3 uncut less 4 x 0.40336 ft^3.
  EXPECT_NEAR(wall.signed_volume(), 518.7325 - 4 * 0.40336, 0.01);
}
