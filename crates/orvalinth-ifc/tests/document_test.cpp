// The document of an IFC file: units, placements, the spatial tree, visibility, styles, products
// and properties, header properties, grouping of shared geometry, and the reader's notes.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth/math.hpp"
#include "orvalinth_step/model.hpp"
#include "placement.hpp"
#include "spatial.hpp"
#include "support.hpp"
#include "units.hpp"

namespace {

using ifc_test::by_id;
using ifc_test::ifc4;
using ifc_test::property;
using orvalinth::Value;
using orvalinth::math::Vec3;

// A project in millimetres and degrees with a site, a building, two storeys, and a wall with a
// property set and a colour in the first storey.
const char* const building = R"(#1=IFCPROJECT('0p',$,'Project',$,$,$,$,$,#2);
#2=IFCUNITASSIGNMENT((#3,#4,#6));
#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);
#4=IFCCONVERSIONBASEDUNIT(#5,.PLANEANGLEUNIT.,'degree',#7);
#5=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);
#6=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);
#7=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453293),#8);
#8=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);
#10=IFCSITE('0s',$,'Site',$,$,$,$,$,$,$,$,$,$,$);
#11=IFCBUILDING('0b',$,'  ',$,$,$,$,'Long building',$,$,$,$);
#12=IFCBUILDINGSTOREY('0st1',$,'Level 1',$,$,#30,$,$,$,1000.);
#13=IFCBUILDINGSTOREY('0st2',$,'Level 2',$,$,$,$,$,$,4000.);
#20=IFCRELAGGREGATES('r1',$,$,$,#1,(#10));
#21=IFCRELAGGREGATES('r2',$,$,$,#10,(#11));
#22=IFCRELAGGREGATES('r3',$,$,$,#11,(#12,#13));
#23=IFCRELCONTAINEDINSPATIALSTRUCTURE('r4',$,$,$,(#40),#12);
#30=IFCLOCALPLACEMENT($,#31);
#31=IFCAXIS2PLACEMENT3D(#32,$,$);
#32=IFCCARTESIANPOINT((0.,0.,1000.));
#33=IFCLOCALPLACEMENT(#30,#34);
#34=IFCAXIS2PLACEMENT3D(#35,#36,#37);
#35=IFCCARTESIANPOINT((100.,0.,0.));
#36=IFCDIRECTION((0.,0.,5.));
#37=IFCDIRECTION((1.,1.,0.));
#40=IFCWALL('0w',$,'Wall A',$,'NONE',#33,#41,$,$);
#41=IFCPRODUCTDEFINITIONSHAPE($,$,(#42));
#42=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#43));
#43=IFCEXTRUDEDAREASOLID(#44,$,#46,3000.);
#44=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1000.,200.);
#46=IFCDIRECTION((0.,0.,1.));
#50=IFCPROPERTYSET('ps',$,'Pset_WallCommon',$,(#51,#52,#53));
#51=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$);
#52=IFCPROPERTYSINGLEVALUE('Unknown',$,IFCLOGICAL(.U.),$);
#53=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER(''),$);
#54=IFCRELDEFINESBYPROPERTIES('r5',$,$,$,(#40),#50);
#55=IFCELEMENTQUANTITY('q',$,'Qto',$,$,(#56,#57));
#56=IFCQUANTITYLENGTH('Length',$,$,1000.,$);
#57=IFCPHYSICALCOMPLEXQUANTITY('Complex',$,$,$,$,$,$,$);
#58=IFCRELDEFINESBYPROPERTIES('r6',$,$,$,(#40),#55);
#60=IFCSTYLEDITEM(#43,(#61),$);
#61=IFCSURFACESTYLE($,.BOTH.,(#62,#63));
#62=IFCSURFACESTYLELIGHTING(#64,#64,#64,#64);
#63=IFCSURFACESTYLERENDERING(#64,1.5,$,$,$,$,$,$,.NOTDEFINED.);
#64=IFCCOLOURRGB($,0.25,0.5,$);)";

TEST(Document, HeaderUnitsAndSchemaRead) {
  auto doc = ifc_test::read(ifc4(building));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.001);
  auto text = [&](const char* name) -> std::string {
    const auto* p = property(doc->properties, name);
    return p ? p->value.display() : "<none>";
  };
  EXPECT_EQ(text("Name"), "test.ifc");
  EXPECT_EQ(text("Author"), "Ann");
  EXPECT_EQ(text("Originating system"), "sys");
  EXPECT_EQ(text("Description"), "ViewDefinition [CoordinationView]");
  EXPECT_EQ(text("Schema"), "IFC4");
  EXPECT_EQ(text("Schema read"), "IFC4");
  // front() is reached only when the check fails, and then the list has an entry: gtest evaluates
  // the streamed message on failure alone.
  EXPECT_TRUE(doc->diagnostics.empty()) << doc->diagnostics.front();
}

// Aggregations link project, site, building and storeys, while the wall hangs in its storey by the
// containment relation #23; both kinds must end up in one tree with one root.
TEST(Document, SpatialTreeTopNodeAndLabels) {
  auto doc = ifc_test::read(ifc4(building));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->roots.size(), 1u);
  const auto& project = doc->nodes[doc->roots[0]];
  EXPECT_EQ(project.kind, "IFCPROJECT");
  const auto* b = by_id(*doc, "#11");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "Long building");  // blank name: the long name
  // Children keep the order of the relation's list (#12,#13), so child 0 is Level 1.
  ASSERT_EQ(b->children.size(), 2u);
  EXPECT_EQ(doc->nodes[b->children[0]].name, "Level 1");
  const auto* storey = by_id(*doc, "#12");
  // Transforms stay in file units: 1000 is millimetres, not yet multiplied by metres_per_unit.
  EXPECT_NEAR(storey->transform.origin.z, 1000, 1e-9);
  const auto* wall = by_id(*doc, "#40");
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->parent, storey->index);
  // The wall's placement: (100, 0, 0) under the storey's, x along (1, 1, 0).
  EXPECT_NEAR(wall->transform.origin.x, 100, 1e-9);
  // The wall's own point has z = 0; the 1000 comes from the storey's placement #30, which #33 is
  // relative to. Node transforms are therefore absolute, not relative to the parent node.
  EXPECT_NEAR(wall->transform.origin.z, 1000, 1e-9);
  // Directions are normalised: (1, 1, 0) becomes (0.707, 0.707, 0), and y = z cross x = (-0.707,
  // 0.707, 0). The axis (0, 0, 5) likewise counts only as a direction.
  EXPECT_NEAR(wall->transform.x.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(wall->transform.y.x, -std::sqrt(0.5), 1e-12);
}

// Properties from sets and quantities are named by set and property, joined with a dot. A logical
// of unknown value (.U.) and a complex quantity give no property at all, rather than an empty one.
TEST(Document, PropertiesOfEntitiesAndSets) {
  auto doc = ifc_test::read(ifc4(building));
  ASSERT_TRUE(doc);
  const auto& props = by_id(*doc, "#40")->properties;
  ASSERT_NE(property(props, "GlobalId"), nullptr);
  EXPECT_EQ(property(props, "ObjectType"), nullptr);  // NONE is left out
  const auto* external = property(props, "Pset_WallCommon.IsExternal");
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->value.display(), "true");
  EXPECT_EQ(property(props, "Pset_WallCommon.Unknown"), nullptr);
  ASSERT_NE(property(props, "Pset_WallCommon.Reference"), nullptr);  // sets keep empty texts
  EXPECT_EQ(property(props, "Pset_WallCommon.Reference")->value.display(), "");
  ASSERT_NE(property(props, "Qto.Length"), nullptr);
  EXPECT_EQ(property(props, "Qto.Complex"), nullptr);
  // The elevation is shown as the file's own number, in millimetres, not converted to metres.
  const auto* elevation = property(by_id(*doc, "#12")->properties, "Elevation");
  ASSERT_NE(elevation, nullptr);
  EXPECT_EQ(elevation->value.display(), "1000");
}

// The styled item #60 is attached to the solid #43, yet its colour is expected on the wall that
// uses the solid. The fourth component is opacity, 1 minus the transparency.
TEST(Document, StyleColourAndGeometryNode) {
  auto doc = ifc_test::read(ifc4(building));
  ASSERT_TRUE(doc);
  const auto* wall = by_id(*doc, "#40");
  ASSERT_EQ(wall->colours.size(), 1u);
  EXPECT_FLOAT_EQ(wall->colours[0][0], 0.25f);
  EXPECT_FLOAT_EQ(wall->colours[0][1], 0.5f);
  EXPECT_FLOAT_EQ(wall->colours[0][2], 0.0f);  // no Blue
  EXPECT_FLOAT_EQ(wall->colours[0][3], 0.0f);  // transparency 1.5 clamps to 1
  // The wall's solid is a child node of its own, named after the item #43. Its select_as holds the
  // wall's index, which ties the geometry back to the product, and its transform equals the wall's
  // because both are absolute.
  ASSERT_EQ(wall->children.size(), 1u);
  const auto& g = doc->nodes[wall->children[0]];
  EXPECT_EQ(g.id, "#43");
  EXPECT_EQ(g.kind, "IFCEXTRUDEDAREASOLID");
  EXPECT_TRUE(g.has_geometry);
  EXPECT_EQ(g.select_as, wall->index);
  EXPECT_EQ(g.transform, wall->transform);
}

// The project's units attribute is $. Reading must still succeed, with a factor of 1 and exactly
// one note that says metres were assumed.
TEST(Document, NoUnitsGivesMetresAndNote) {
  auto doc = ifc_test::read(ifc4("#1=IFCPROJECT('0p',$,'P',$,$,$,$,$,$);"));
  ASSERT_TRUE(doc);
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 1.0);
  ASSERT_EQ(doc->diagnostics.size(), 1u);
  EXPECT_EQ(doc->diagnostics[0], "no length unit stated in the file's IfcUnitAssignment; assumed metres");
}

// A conversion-based unit is its factor times the unit it refers to: 0.3048 * 1 m for the foot. A
// factor of zero would collapse the model and a negative one would mirror it. An unknown prefix
// (.BOGUS.) is read as none, so the unit counts as a stated metre.
TEST(Units, FactorsAndUnusableFactors) {
  // A foot as a conversion-based unit; a zero and a negative factor are passed over with a note.
  const struct {
    const char* length_unit;
    double metres;
    // False when no usable length unit is left, which must bring the "assumed metres" note.
    bool stated;
    // How many "has no usable factor" notes are expected.
    std::size_t notes;
  } cases[] = {
      {"#3=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'foot',#9);#9=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#10);"
       "#10=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
       0.3048, true, 0},
      {"#3=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'zero',#9);#9=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.),#10);"
       "#10=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
       1.0, false, 1},
      {"#3=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'neg',#9);#9=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(-2.),#10);"
       "#10=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
       1.0, false, 1},
      {"#3=IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);", 0.01, true, 0},
      {"#3=IFCSIUNIT(*,.LENGTHUNIT.,.BOGUS.,.METRE.);", 1.0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length_unit);
    // The frame names #3 as the only unit, so each row must define it. The exponents #5 serve the
    // conversion-based rows; the SI rows leave them unused.
    std::string data = "#1=IFCPROJECT('0p',$,'P',$,$,$,$,$,#2);#2=IFCUNITASSIGNMENT((#3));"
                       "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);";
    data += c.length_unit;
    auto doc = ifc_test::read(ifc4(data));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_DOUBLE_EQ(doc->metres_per_unit, c.metres);
    // Notes are counted by a phrase of their text, so other diagnostics in the same document do
    // not disturb the count.
    std::size_t unit_notes = 0;
    for (const auto& d : doc->diagnostics)
      if (d.find("has no usable factor") != std::string::npos) ++unit_notes;
    EXPECT_EQ(unit_notes, c.notes);
    bool assumed = false;
    for (const auto& d : doc->diagnostics)
      if (d.find("assumed metres") != std::string::npos) assumed = true;
    // A rejected factor brings both notes, one for the unit and one for the fallback to metres; a
    // usable unit brings neither.
    EXPECT_EQ(assumed, !c.stated);
  }
}

// In the first file #4 lists both the parent #1 and #2 itself. Neither link may survive: A stays
// the only root and B its only child. If the cycle were kept, neither node would be without a
// parent and the tree would have no root.
TEST(Document, SpatialRelationCyclesAndLongChains) {
  // A aggregates B and B aggregates A: the second link is dropped.
  auto doc = ifc_test::read(ifc4("#1=IFCBUILDING('a',$,'A',$,$,$,$,$,$,$,$,$);#2=IFCBUILDINGSTOREY('b',$,'B',$,$,$,$,$,$,$);"
                                 "#3=IFCRELAGGREGATES('r',$,$,$,#1,(#2));#4=IFCRELAGGREGATES('s',$,$,$,#2,(#1,#2));"));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->roots.size(), 1u);
  EXPECT_EQ(doc->nodes[doc->roots[0]].id, "#1");
  EXPECT_EQ(doc->nodes[doc->roots[0]].children.size(), 1u);

  // A chain of 100,000 aggregations and a link from its end back to its start: linear work, and
  // the closing link is dropped.
  std::string data;
  const int n = 100000;
  // Storeys take ids 1 to n. The relation n + i puts storey i + 1 under storey i, so the chain is
  // n levels deep, enough to overflow the stack of a walk that recurses once per level.
  for (int i = 1; i <= n; ++i) data += "#" + std::to_string(i) + "=IFCBUILDINGSTOREY('g',$,'s',$,$,$,$,$,$,$);\n";
  for (int i = 1; i < n; ++i)
    data += "#" + std::to_string(n + i) + "=IFCRELAGGREGATES($,$,$,$,#" + std::to_string(i) + ",(#" +
            std::to_string(i + 1) + "));\n";
  // The closing relation has id 2n + 1, clear of the chain's n + 1 to 2n - 1.
  data += "#" + std::to_string(2 * n + 1) + "=IFCRELAGGREGATES($,$,$,$,#" + std::to_string(n) + ",(#1));\n";
  auto model = orvalinth_step::StepModel::parse(ifc4(data));
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->bind(ifc_test::registry()));
  // Builds the tree straight from the bound model, without reading a whole document.
  auto tree = orvalinth_ifc::spatial::SpatialTree::build(*model);
  ASSERT_EQ(tree.roots.size(), 1u);
  EXPECT_EQ(tree.nodes[tree.roots[0]].id, 1u);
  // Each storey appears once, so neither the depth nor the closing link lost or doubled a node.
  EXPECT_EQ(tree.nodes.size(), static_cast<std::size_t>(n));
  // The index maps an entity id to its node's position. An empty child list at the chain's end
  // shows that the closing link was the one dropped, not a link inside the chain.
  EXPECT_TRUE(tree.nodes[tree.index.at(n)].children.empty());
}

// The layer holds the representation #42, not the wall or the solid, so the flag has to pass down
// to the items of that representation. The first logical after the identifier is LayerOn: .F.
// hides the geometry, while .U. (unknown) leaves it visible.
TEST(Document, HiddenLayerMakesGeometryInvisible) {
  std::string data = building;
  data += "#70=IFCPRESENTATIONLAYERWITHSTYLE('L',$,(#42),$,.F.,.F.,.F.,());";
  auto doc = ifc_test::read(ifc4(data));
  ASSERT_TRUE(doc);
  const auto* wall = by_id(*doc, "#40");
  EXPECT_FALSE(doc->nodes[wall->children[0]].visible);

  std::string shown = building;
  shown += "#70=IFCPRESENTATIONLAYERWITHSTYLE('L',$,(#42),$,.U.,.F.,.F.,());";
  auto doc2 = ifc_test::read(ifc4(shown));
  ASSERT_TRUE(doc2);
  EXPECT_TRUE(doc2->nodes[by_id(*doc2, "#40")->children[0]].visible);
}

TEST(Document, InvalidFileFailsWithTheSyntaxError) {
  auto doc = ifc_test::read(ifc_test::corpus("invalid.ifc"));
  ASSERT_FALSE(doc);
  // rfind with position 0 can match only at the start, so this checks a prefix and lets the
  // message go on after it.
  EXPECT_EQ(doc.error().message().rfind("parsing error: STEP syntax error at byte 4: expected ISO-10303-21 header", 0), 0u)
      << doc.error().message();
}

// "Schema read" need not repeat the file's exact edition: the IFC4 Add2 sample is expected as
// IFC4, while the IFC4X3 files give IFC4X3_ADD2. The factor 0.3048 belongs to a file in feet.
TEST(Document, CorpusUnitsAndSchemas) {
  const struct {
    const char* file;
    double metres;
    const char* schema;
  } cases[] = {
      {"411--walls--segfault--accept-errors.ifc", 0.3048, "IFC2X3"},
      {"acad2010_walls.ifc", 0.001, "IFC2X3"},
      {"WallInstance_IFC4Add2.ifc", 0.001, "IFC4"},
      {"slab-openings.ifc", 0.001, "IFC4X3_ADD2"},
      {"beam-revolved-solid.ifc", 1.0, "IFC4X3_ADD2"},
      {"advanced_brep.ifc", 1.0, "IFC4"},
      {"basic_shape_SweptSolid.ifc", 0.001, "IFC4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = ifc_test::read(ifc_test::corpus(c.file));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_NEAR(doc->metres_per_unit, c.metres, 1e-12);
    const auto* schema = property(doc->properties, "Schema read");
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->value.display(), c.schema);
  }
}

// For #1, Axis3 x Axis1 is (0, 1, 0) but the given Axis2 is (0, -1, 0). With scale 2 the y column
// is (0, -2, 0) and the determinant 2 * -2 * 2 = -8. Deriving y from the other two axes would lose
// the mirror and give +8.
TEST(Placement, OperatorKeepsItsMirror) {
  // Axis2 against Axis3 x Axis1: the operator mirrors y.
  std::string data = "#1=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#2,#3,#4,2.,#5);#2=IFCDIRECTION((1.,0.,0.));"
                     "#3=IFCDIRECTION((0.,-1.,0.));#4=IFCCARTESIANPOINT((0.,0.,0.));#5=IFCDIRECTION((0.,0.,1.));"
                     "#6=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#2,$,#4,$,$);";
  auto parsed = orvalinth_step::StepModel::parse(ifc4(data));
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->bind(ifc_test::registry()));
  auto t = orvalinth_ifc::placement::transformation_operator(*parsed, 1);
  EXPECT_NEAR(t.y.y, -2, 1e-12);
  EXPECT_LT(t.determinant(), 0);
  // Axis2, the scale and Axis3 are left out here: y falls back to (0, 1, 0) and the scale to 1.
  auto plain = orvalinth_ifc::placement::transformation_operator(*parsed, 6);
  EXPECT_NEAR(plain.y.y, 1, 1e-12);
}

}  // namespace

namespace {

// The colour is reached from wall or type through the material association, layer set usage, layer
// set and layer to the material, then from the material's definition representation through a
// styled item to the surface style. #50 names its material directly, without layers.
TEST(Document, MaterialColoursThroughLayersAndTypes) {
  // #20 has its own layer set usage; #30 takes its colour from its type #40; #50 has both a type
  // and its own material, and its own wins.
  std::string data =
      "#20=IFCWALL('a',$,'A',$,$,#9,$,$,$);#30=IFCWALL('b',$,'B',$,$,#9,$,$,$);#50=IFCWALL('c',$,'C',$,$,#9,$,$,$);"
      "#40=IFCWALLTYPE('t',$,'T',$,$,$,$,$,$,.STANDARD.);"
      "#60=IFCMATERIAL('Brick',$,$);#61=IFCMATERIAL('Glass',$,$);"
      "#62=IFCMATERIALLAYER(#60,100.,$,$,$,$,$);#63=IFCMATERIALLAYERSET((#62),'Set',$);"
      "#64=IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIVE.,0.,$);"
      "#70=IFCRELASSOCIATESMATERIAL('m1',$,$,$,(#20,#40),#64);#71=IFCRELASSOCIATESMATERIAL('m2',$,$,$,(#50),#61);"
      "#72=IFCRELDEFINESBYTYPE('d',$,$,$,(#30,#50),#40);"
      "#80=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#81),#60);"
      "#81=IFCSTYLEDREPRESENTATION(#90,$,$,(#82));#82=IFCSTYLEDITEM($,(#83),$);"
      "#83=IFCSURFACESTYLE($,.BOTH.,(#84));#84=IFCSURFACESTYLESHADING(#85,0.25);#85=IFCCOLOURRGB($,0.5,0.25,0.125);"
      "#86=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#87),#61);"
      "#87=IFCSTYLEDREPRESENTATION(#90,$,$,(#88));#88=IFCSTYLEDITEM($,(#89),$);"
      "#89=IFCSURFACESTYLE($,.BOTH.,(#91));#91=IFCSURFACESTYLESHADING(#92,$);#92=IFCCOLOURRGB($,0.,0.,1.);"
      "#90=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,$,#8,$);";
  // The walls need a representation to carry a colour: one shared box.
  data += ifc_test::box_item;
  data += "#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));#22=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#100));";
  // The walls above are written with $ as their representation. For each one the first ",$,$,$);"
  // after its start is its own ending, 8 characters long; the replacement puts the shared shape
  // #21 in the first of the three places.
  for (const char* w : {"#20", "#30", "#50"}) {
    std::string from = std::string(w) + "=IFCWALL(";
    auto at = data.find(from);
    auto end = data.find(",$,$,$);", at);
    data.replace(end, 8, ",#21,$,$);");
  }
  auto doc = ifc_test::read(ifc_test::project_with("#20,#30,#50", data));
  ASSERT_TRUE(doc) << doc.error().message();
  // Opacity is 1 - 0.25 = 0.75 for brick and 1 for glass, whose shading gives no transparency.
  // These values are exact in a float, so the colours can be compared with ==.
  const orvalinth::Rgba brick{0.5f, 0.25f, 0.125f, 0.75f};
  const orvalinth::Rgba glass{0, 0, 1, 1};
  ASSERT_EQ(by_id(*doc, "#20")->colours.size(), 1u);
  EXPECT_EQ(by_id(*doc, "#20")->colours[0], brick);
  ASSERT_EQ(by_id(*doc, "#30")->colours.size(), 1u);
  EXPECT_EQ(by_id(*doc, "#30")->colours[0], brick);
  ASSERT_EQ(by_id(*doc, "#50")->colours.size(), 1u);
  EXPECT_EQ(by_id(*doc, "#50")->colours[0], glass);
}

}  // namespace

namespace {

// The placed meshes of one node, as a host draws them: volume in cubic metres, and how many.
struct ProxyDrawn {
  double volume = 0;
  std::size_t meshes = 0;
};

// Sums over the placements that select the product, so geometry held by a child node counts for
// it. Missing and empty meshes are skipped and do not count as drawn.
ProxyDrawn proxy_drawn(const orvalinth::CadDocument& doc, std::string_view id) {
  ProxyDrawn out;
  for (const auto& p : orvalinth::placement::placements(doc)) {
    if (doc.nodes[p.select].id != id) continue;
    const auto* mesh = doc.get_mesh(p.geometry);
    if (!mesh || mesh->indices.empty()) continue;
    // The transform changes the mesh in place, so it works on a copy: the document is const, and
    // the same mesh may be placed more than once.
    orvalinth::mesh::Mesh m = *mesh;
    m.transform(p.transform);
    // A volume scales with the cube of the unit: at 0.001 m per unit, 1e9 cubic millimetres make 1
    // cubic metre. The volume is signed, so a mesh turned inside out would lower the sum.
    out.volume += m.signed_volume() * std::pow(doc.metres_per_unit, 3);
    ++out.meshes;
  }
  return out;
}

// A proxy (an object the writing tool had no class for) is no IfcElement, yet it is drawn as an
// element is: a 1 x 2 x 3 m block placed under the site.
TEST(Document, ProxiesAreDrawnAsElementsAre) {
  const std::string text = ifc4(
      "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCAXIS2PLACEMENT3D(#1,$,$);"
      "#3=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-5,#2,$);"
      "#4=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);#5=IFCUNITASSIGNMENT((#4));"
      "#6=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,(#3),#5);"
      "#7=IFCSITE('1YvctVUKr0kugbFTf53O9L',$,'S',$,$,#8,$,$,.ELEMENT.,$,$,$,$,$);#8=IFCLOCALPLACEMENT($,#2);"
      "#9=IFCRELAGGREGATES('2YvctVUKr0kugbFTf53O9L',$,$,$,#6,(#7));"
      "#10=IFCCARTESIANPOINT((0.,0.));#11=IFCAXIS2PLACEMENT2D(#10,$);"
      "#12=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,1.,2.);#13=IFCDIRECTION((0.,0.,1.));"
      "#14=IFCEXTRUDEDAREASOLID(#12,#2,#13,3.);#15=IFCSHAPEREPRESENTATION(#3,'Body','SweptSolid',(#14));"
      "#16=IFCPRODUCTDEFINITIONSHAPE($,$,(#15));#17=IFCLOCALPLACEMENT(#8,#2);"
      "#18=IFCPROXY('3YvctVUKr0kugbFTf53O9L',$,'Block',$,$,#17,#16,.PRODUCT.,$);"
      "#19=IFCRELCONTAINEDINSPATIALSTRUCTURE('4YvctVUKr0kugbFTf53O9L',$,$,$,(#18),#7);");
  auto doc = ifc_test::read(text);
  ASSERT_TRUE(doc) << doc.error().message();
  const auto* proxy = by_id(*doc, "#18");
  ASSERT_NE(proxy, nullptr);
  const ProxyDrawn drawn = proxy_drawn(*doc, "#18");
  // One mesh, so the block is neither missed nor drawn twice; its volume is 1 * 2 * 3 = 6 in a
  // file already in metres.
  EXPECT_EQ(drawn.meshes, 1u);
  EXPECT_NEAR(drawn.volume, 6, 1e-9);
}

// The corpus proxies: a disk swept along a circle is drawn (round the whole circle: the note
// says its StartParam and EndParam are not applied), a ring of radius 38.1 mm and a tube of radii
// 16.7 and 12.15 mm, 98725 mm^3 by Pappus; the sphere, a circle turned about a diameter, keeps
// the revolution's note (web-ifc 0.0.81 draws neither arc nor sphere: 1.17e-5 and 7.4e-9 m^3).
TEST(CorpusIfc, ProxiesAreDrawn) {
  auto curve = ifc_test::read(ifc_test::corpus("1032-curve.ifc"));
  ASSERT_TRUE(curve) << curve.error().message();
  const ProxyDrawn tube = proxy_drawn(*curve, "#26");
  EXPECT_EQ(tube.meshes, 1u);
  // Pappus: the ring's area times the length of the circle its centre travels, 2 * pi * 38.1 mm.
  // The factor 1e-9 turns cubic millimetres into cubic metres.
  const double pappus = std::numbers::pi * (16.7 * 16.7 - 12.15 * 12.15) * 2 * std::numbers::pi * 38.1 * 1e-9;
  // The 3 % allows for flat facets: both the tube's section and its path are circles drawn as
  // polygons.
  EXPECT_NEAR(tube.volume, pappus, 0.03 * pappus);
  auto sphere = ifc_test::read(ifc_test::corpus("1030-sphere.ifc"));
  ASSERT_TRUE(sphere) << sphere.error().message();
  ASSERT_NE(by_id(*sphere, "#27"), nullptr);
  bool noted = false;
  // The note starts with the product's id and then names the item, so it can be found among other
  // diagnostics without fixing the rest of its text.
  for (const auto& d : sphere->diagnostics) noted = noted || d.starts_with("#27: IFCREVOLVEDAREASOLID #24");
  EXPECT_TRUE(noted);
}

}  // namespace
