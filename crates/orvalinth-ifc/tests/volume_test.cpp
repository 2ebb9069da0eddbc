// Volumes and boxes of the corpus products against the peer's figures (web-ifc 0.0.81 unless
// the case says otherwise), in cubic metres.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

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

TEST(CorpusVolumes, TotalsMatchThePeer) {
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

}  // namespace
