// The kernel's STEP writer: golden instance texts, kernel primitives read back by our own reader,
// names and colours, assemblies, sheets, and the refusals of malformed bodies.

#include "orvalinth_step_ap/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "orvalinth_brep/space_edges.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "support.hpp"

namespace {

using orvalinth_step_ap::write::AssemblyDef;
using orvalinth_step_ap::write::ColouredBody;
using orvalinth_step_ap::write::Colours;
using orvalinth_step_ap::write::NamedPart;
using orvalinth_step_ap::write::Writer;
using std::numbers::pi;

// The name must be one the registry holds, since the result is dereferenced at once. The tests
// below pass names in lower, upper and mixed case.
const orvalinth_express::model::Model& write_test_schema(std::string_view name) {
  return *step_ap_test::registry().get(name);
}
const orvalinth_express::model::Model& write_test_ap203() { return write_test_schema("config_control_design"); }
const orvalinth_express::model::Model& write_test_ap242() {
  return write_test_schema("ap242_managed_model_based_3d_engineering_mim_lf");
}

// The box has a volume of 24 and six faces, numbers that later tests count on. Each call returns
// its own body, which the caller may alter freely.
orvalinth_brep::TrimmedBrep write_test_cuboid() { return std::move(*orvalinth_dravelmont::primitive::cuboid(2, 3, 4)); }

// Names and colours are gathered from the nodes in document order, including nodes without
// geometry, while volume and bodies come from nodes that have a mesh.
struct WriteTestRead {
  std::vector<std::string> names;
  std::vector<orvalinth::Rgba> colours;
  double volume = 0;
  std::size_t bodies = 0;
};

// Our reader's view of a written text: node names, node colours, the total mesh volume.
WriteTestRead write_test_read_back(const std::string& text) {
  WriteTestRead out;
  auto doc = step_ap_test::open(text);
  // ASSERT_TRUE needs a function returning void, so the failure is recorded here and an empty
  // result goes back to the caller, whose own checks then fail as well.
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return out;
  for (const auto& n : doc->nodes) {
    out.names.push_back(n.name);
    for (const auto& c : n.colours) out.colours.push_back(c);
    if (!n.has_geometry) continue;
    const auto* mesh = doc->geometry->get_mesh(n.index);
    if (mesh == nullptr) continue;
    // Counts nodes that have a mesh, not distinct shapes: a part placed twice adds two.
    ++out.bodies;
    // The triple product of the placement's axes is its volume factor: 1 for unit axes at right
    // angles, 8 when all three are doubled. Taking the absolute value per node keeps a mirrored
    // placement from cancelling another body's volume.
    out.volume += std::fabs(mesh->signed_volume() * n.transform.x.cross(n.transform.y).dot(n.transform.z));
  }
  return out;
}

// Instance numbers are handed out in the order of writing, so the calls must stay in this
// sequence: units take #1 to #4, the context #5, the header #6 to #9 and the product #10 to #14.
// One more instance anywhere shifts the numbers after it.
TEST(StepWrite, UnitsContextAndProductInMetres) {
  Writer w(write_test_ap203(), "CONFIG_CONTROL_DESIGN");
  auto units = w.units(0);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->uncertainty.n, 4u);
  ASSERT_TRUE(w.context(*units, "ID1"));
  auto contexts = w.product_header();
  ASSERT_TRUE(contexts);
  // The pair holds the two contexts that product needs: #8 is referred to by PRODUCT and #9 by
  // PRODUCT_DEFINITION.
  EXPECT_EQ(contexts->first.n, 8u);
  EXPECT_EQ(contexts->second.n, 9u);
  auto product = w.product(contexts->first, contexts->second, "1", "body", "part");
  ASSERT_TRUE(product);
  // The first id is the product definition, the second the shape that hangs on it.
  EXPECT_EQ(product->first.n, 13u);
  EXPECT_EQ(product->second.n, 14u);
  EXPECT_EQ(w.emitter().data(),
            "#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.));\n"
            "#2=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n"
            "#3=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n"
            "#4=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-6),#1,'distance_accuracy_value','Maximum model space "
            "distance between geometric entities at asserted connectivities');\n"
            "#5=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#4))GLOBAL_UNIT_ASSIGNED_"
            "CONTEXT((#1,#2,#3))REPRESENTATION_CONTEXT('ID1','3D'));\n"
            "#6=APPLICATION_CONTEXT('configuration controlled 3d designs of mechanical parts and assemblies');\n"
            "#7=APPLICATION_PROTOCOL_DEFINITION('international standard','config_control_design',1994,#6);\n"
            "#8=MECHANICAL_CONTEXT('',#6,'mechanical');\n"
            "#9=DESIGN_CONTEXT('part definition',#6,'design');\n"
            "#10=PRODUCT('1','body','',(#8));\n"
            "#11=PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(#10));\n"
            "#12=PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE('1','',#10,.NOT_KNOWN.);\n"
            "#13=PRODUCT_DEFINITION('design','',#12,#9);\n"
            "#14=PRODUCT_DEFINITION_SHAPE('','',#13);\n");
}

TEST(StepWrite, UnitsInInches) {
  Writer w(write_test_ap203(), "CONFIG_CONTROL_DESIGN");
  // Inches are not an SI unit, so the length is built in four steps: the millimetre, the exponents
  // of a length, the measure 25.4 and the conversion unit that ties them together. That makes the
  // length unit #4, and the uncertainty refers to it, not to the millimetre at #1.
  auto units = w.units(2);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->length.n, 4u);
  EXPECT_EQ(w.emitter().data(),
            "#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
            "#2=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
            "#3=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#1);\n"
            "#4=(CONVERSION_BASED_UNIT('INCH',#3)LENGTH_UNIT()NAMED_UNIT(#2));\n"
            "#5=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n"
            "#6=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n"
            "#7=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-6),#4,'distance_accuracy_value','Maximum model space "
            "distance between geometric entities at asserted connectivities');\n");
}

TEST(StepWrite, ColourChainIsWrittenOncePerColour) {
  Writer w(write_test_ap242(), "X");
  // Id 100 is not in this text: styled_item takes the id as given, which lets the chain be tested
  // without a body.
  auto first = w.styled_item({0.5, 0.25, 1}, orvalinth_step::emit::Id{100});
  ASSERT_TRUE(first);
  // The same three numbers lead back to the style at #7, so the second call adds just #9.
  auto second = w.styled_item({0.5, 0.25, 1}, orvalinth_step::emit::Id{101});
  ASSERT_TRUE(second);
  EXPECT_EQ(w.emitter().data(),
            "#1=COLOUR_RGB('',0.5,0.25,1.);\n"
            "#2=FILL_AREA_STYLE_COLOUR('',#1);\n"
            "#3=FILL_AREA_STYLE('',(#2));\n"
            "#4=SURFACE_STYLE_FILL_AREA(#3);\n"
            "#5=SURFACE_SIDE_STYLE('',(#4));\n"
            "#6=SURFACE_STYLE_USAGE(.BOTH.,#5);\n"
            "#7=PRESENTATION_STYLE_ASSIGNMENT((#6));\n"
            "#8=STYLED_ITEM('color',(#7),#100);\n"
            "#9=STYLED_ITEM('color',(#7),#101);\n");
}

TEST(StepWrite, SharedPointsAndDirectionsAreBitForBit) {
  Writer w(write_test_ap203(), "X");
  auto a = w.point({0, 0, 0});
  auto b = w.point({0, 0, 0});
  // Minus zero equals zero in a comparison but has its sign bit set. Sharing goes by the bits, so
  // it gets a point of its own and the sign survives in the text.
  auto c = w.point({-0.0, 0, 0});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->n, b->n);
  EXPECT_NE(a->n, c->n);
  // A zero vector has no direction to normalise. The writer puts +z in its place and keeps the
  // length 0. The two distinct points above took #1 and #2, hence #3 and #4 here.
  auto v = w.vector({0, 0, 0});
  ASSERT_TRUE(v);
  EXPECT_NE(w.emitter().data().find("#3=DIRECTION('',(0.,0.,1.));\n#4=VECTOR('',#3,0.);"), std::string::npos);
}

TEST(StepWrite, PrimitivesReadBackWithTheirVolumes) {
  namespace prim = orvalinth_dravelmont::primitive;
  struct Case {
    const char* name;
    orvalinth_dravelmont::primitive::Built body;
    double volume;
  };
  // Expected volumes come from the textbook formulas: the cylinder is pi * 1 * 2, the cone a third
  // of that, and the torus 2 * pi^2 * 3 * 1^2 for radii 3 and 1.
  Case cases[] = {{"cuboid", prim::cuboid(2, 3, 4), 24},
                  {"cylinder", prim::cylinder(1, 2), 2 * pi},
                  {"cone", prim::cone(1, 2), 2 * pi / 3},
                  {"sphere", prim::sphere(1), 4 * pi / 3},
                  {"torus", prim::torus(3, 1), 2 * pi * pi * 3},
                  {"wedge", prim::wedge(4, 2, 3, 2), 18}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.body);
    // The colours are left empty because this schema has no entities for them; ColourRefusals
    // shows what a coloured body gives here.
    const ColouredBody bodies[] = {{&*c.body, {}}};
    auto text = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("FILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));"), std::string::npos);
    EXPECT_NE(text->find("CLOSED_SHELL"), std::string::npos);
    const auto read = write_test_read_back(*text);
    EXPECT_EQ(read.bodies, 1u);
    // The mesh replaces curved faces with flat triangles, so its volume differs a little from the
    // exact one. One percent leaves room for that.
    EXPECT_NEAR(read.volume, c.volume, c.volume * 0.01);
  }
}

// Counts places where the text occurs. Callers put '=' before the entity name so that the start of
// an instance is matched and not a longer name that merely ends the same way.
std::size_t write_test_count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StepWrite, ShapesAreSharedWithinABodyAndPointsAcrossBodies) {
  const auto body = write_test_cuboid();
  const orvalinth_brep::TrimmedBrep empty;
  // The body without faces in the middle adds nothing and is no error as long as another body has
  // faces. The counts below are those of two boxes.
  const ColouredBody bodies[] = {{&body, {}}, {&empty, {}}, {&body, {}}};
  auto text = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1);
  ASSERT_TRUE(text) << text.error().message();
  // Per body: 8 vertices, 12 edges used twice each, 6 faces; the corner points once in the file.
  EXPECT_EQ(write_test_count(*text, "=VERTEX_POINT("), 16u);
  // Both entries point at the same body, yet edges are not shared between them: 2 * 12 edge
  // curves, and 2 * 24 uses of them.
  EXPECT_EQ(write_test_count(*text, "=EDGE_CURVE("), 24u);
  EXPECT_EQ(write_test_count(*text, "=ORIENTED_EDGE("), 48u);
  EXPECT_EQ(write_test_count(*text, "=ADVANCED_FACE("), 12u);
  EXPECT_EQ(write_test_count(*text, "=MANIFOLD_SOLID_BREP("), 2u);
  // Both solids are items of one representation, so there is a single one for the file.
  EXPECT_EQ(write_test_count(*text, "=ADVANCED_BREP_SHAPE_REPRESENTATION("), 1u);
  // Without colours no presentation entities may appear, as AP203's first edition does not have
  // them.
  EXPECT_EQ(write_test_count(*text, "=PRESENTATION"), 0u);
  EXPECT_EQ(write_test_count(*text, "=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION("), 0u);
  // Each edge is used once along its curve and once against it.
  std::map<std::string, std::string> senses;  // EDGE_CURVE -> the orientations of its uses
  // Group 1 is the edge curve's id and group 2 the sense, T or F. The two stars are the start and
  // end vertices, which an oriented edge derives from its curve.
  const std::regex use(R"(ORIENTED_EDGE\('',\*,\*,(#\d+),\.([TF])\.\))");
  for (std::sregex_iterator it(text->begin(), text->end(), use), end; it != end; ++it) senses[(*it)[1]] += (*it)[2];
  EXPECT_EQ(senses.size(), 24u);
  // A string of exactly two different letters proves two things at once: two faces share the edge,
  // and they run along it in opposite directions, as the faces of a closed, consistently oriented
  // shell must.
  for (const auto& [edge, both] : senses) EXPECT_TRUE(both == "TF" || both == "FT") << edge << " " << both;
}

TEST(StepWrite, SurfacesByKind) {
  using namespace orvalinth::nurbs::geometry;
  struct Case {
    const char* name;
    Surface surface;
    std::string expected;  // a text of the written surface, or the refusal
  };
  Cone cone;
  cone.radius = 1;
  // The radius along the axis is 1 + z * tan(-0.3), which equals 1 + (-z) * tan(0.3). Turning the
  // axis round therefore allows a positive angle for the same cone.
  cone.half_angle = -0.3;
  Revolution spin;
  spin.profile = Line{{1, 0, 0}, {1, 0, 1}};
  spin.spin_range = {0, 1};
  // The angle falls from 0 to -pi, so the profile is swept backwards and the face is refused. The
  // case below with 0 to pi and the same profile is written.
  spin.angle_range = {0, -pi};
  Revolution transposed = spin;
  transposed.angle_range = {0, pi};
  // The angles run forwards here, so the swapped parameters alone cause the refusal.
  transposed.transposed = true;
  Revolution turned = spin;
  turned.angle_range = {0, pi};
  Sum sum{Line{{0, 0, 0}, {1, 0, 0}}, Line{{0, 0, 0}, {0, 1, 0}}, {0, 0, 0}};
  const std::vector<Case> cases = {
      {"cone", cone, "CONICAL_SURFACE('',#4,1.,0.3)"},
      {"spin", spin, "face 0 is a Surface::Revolution with a reversed spin, which AP203 cannot be written from here"},
      {"transposed", transposed, "face 0 is a Surface::Revolution, transposed, which AP203 cannot be written from here"},
      {"turned", turned, "SURFACE_OF_REVOLUTION('',#"},
      {"sum", sum, "face 0 is a Surface::Sum, which AP203 cannot be written from here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = write_test_cuboid();
    // Just face 0's surface is replaced and the box's edges stay where they were. The cone is
    // still written, so solid does not test whether edges lie on their surface.
    body.surfaces[*body.faces[0].surface] = c.surface;
    Writer w(write_test_ap203(), "X");
    auto solid = w.solid(body);
    // One expected text serves both outcomes without a flag: a surface that should be written
    // fails the comparison with the refusal, and a refusal is not found in the written data.
    if (solid) {
      EXPECT_NE(w.emitter().data().find(c.expected), std::string::npos) << w.emitter().data().substr(0, 300);
    } else {
      EXPECT_EQ(solid.error().message(), c.expected);
    }
  }
  // The cone's axis is written reversed, each ratio negated: (-0, -0, -1).
  auto body = write_test_cuboid();
  body.surfaces[*body.faces[0].surface] = Surface(cone);
  Writer w(write_test_ap203(), "X");
  ASSERT_TRUE(w.solid(body));
  // The first face's surface is written first, so its axis is #2 and the cone in the table refers
  // to its placement as #4. Negating 0.0 gives -0.0, which the writer prints with its sign.
  EXPECT_NE(w.emitter().data().find("#2=DIRECTION('',(-0.,-0.,-1.));"), std::string::npos);
}

TEST(StepWrite, AReversedFaceIsWrittenAgainstItsSurface) {
  auto body = write_test_cuboid();
  // Flipping the flag means the check does not depend on which sense the primitive gave face 0.
  body.faces[0].reversed = !body.faces[0].reversed;
  Writer w(write_test_ap203(), "X");
  ASSERT_TRUE(w.solid(body));
  const std::string& data = w.emitter().data();
  const auto first_face = data.find("=ADVANCED_FACE(");
  ASSERT_NE(first_face, std::string::npos);
  const auto line_end = data.find('\n', first_face);
  // The face's sense is the last argument, so the five characters before the line break are
  // ".F.);" or ".T.);". The first ADVANCED_FACE in the text stands for faces[0], as faces are
  // written in order.
  EXPECT_EQ(data.substr(line_end - 5, 5), body.faces[0].reversed ? ".F.);" : ".T.);");
}

TEST(StepWrite, TwentyWritesGiveOneText) {
  const auto body = write_test_cuboid();
  const ColouredBody bodies[] = {{&body, {}}};
  // The last argument is the time in the header, 0 being 1970-01-01T00:00:00. It is fixed so that
  // the clock cannot make two texts differ.
  const auto first = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1, 0);
  ASSERT_TRUE(first);
  for (int i = 0; i < 19; ++i)
    EXPECT_EQ(*orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1, 0), *first);
  // The body has no name of its own in this call, so the file name and the product both fall back
  // to 'body'.
  EXPECT_NE(first->find("'body.stp','1970-01-01T00:00:00'"), std::string::npos);
  EXPECT_NE(first->find("PRODUCT('1','body','',"), std::string::npos);
}

TEST(StepWrite, NamesAndColoursReadBack) {
  const auto body = write_test_cuboid();
  Colours colours;
  colours.body = {1, 0, 0};
  // The list may be shorter than the six faces. Face 0 has no colour of its own, face 1 is green,
  // and faces 2 to 5 have no entry.
  colours.faces = {std::nullopt, orvalinth_step_ap::write::Rgb{0, 1, 0}};
  // Edge colours are indexed by trim, that is by one face's use of an edge, so the list is as long
  // as body.trims.
  colours.edges.assign(body.trims.size(), std::nullopt);
  colours.edges[0] = {0, 0, 1};
  const ColouredBody bodies[] = {{&body, colours}};
  // The bytes C3 AE are the UTF-8 form of U+00EE. In the file that character becomes \X2\00EE\X0\,
  // while the apostrophe and the backslash are doubled. The letter t after \xAE ends the hex
  // escape; a hex digit in its place would be read as part of it.
  const std::string name = "Bo\xC3\xAEte 'A' \\ x";
  struct Case {
    const char* schema;
    const char* file_schema;
  };
  // The first column is what the registry is asked for, in differing case; the second is the
  // upper-case name that must stand in the header.
  for (const Case c : {Case{"ap242_managed_model_based_3d_engineering_mim_lf", "AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF"},
                       Case{"AUTOMOTIVE_DESIGN", "AUTOMOTIVE_DESIGN"},
                       Case{"Ap203_configuration_controlled_3d_design_of_mechanical_parts_and_assemblies_mim_lf",
                            "AP203_CONFIGURATION_CONTROLLED_3D_DESIGN_OF_MECHANICAL_PARTS_AND_ASSEMBLIES_MIM_LF"}}) {
    SCOPED_TRACE(c.schema);
    auto text = orvalinth_step_ap::write::write_breps_named(bodies, name, write_test_schema(c.schema), 1);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find(std::string("FILE_SCHEMA(('") + c.file_schema + "'))"), std::string::npos);
    EXPECT_NE(text->find("PRODUCT('1','Bo\\X2\\00EE\\X0\\te ''A'' \\\\ x'"), std::string::npos);
    const auto read = write_test_read_back(*text);
    // The name read back must equal the one given byte for byte, which shows that the reader
    // undoes each of the writer's escapes.
    EXPECT_NE(std::find(read.names.begin(), read.names.end(), name), read.names.end());
    EXPECT_NEAR(read.volume, 24, 0.24);
    // Colours are given as three numbers and read back with an opacity of 1. The check covers the
    // body's red; the face and edge colours just have to be written without a refusal.
    EXPECT_NE(std::find(read.colours.begin(), read.colours.end(), orvalinth::Rgba{1, 0, 0, 1}), read.colours.end());
  }
}

TEST(StepWrite, Ap214WritesThePlainProductContexts) {
  const auto body = write_test_cuboid();
  const ColouredBody bodies[] = {{&body, {}}};
  auto text = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_schema("automotive_design"), 1);
  ASSERT_TRUE(text) << text.error().message();
  // This schema lacks MECHANICAL_CONTEXT and DESIGN_CONTEXT, so the writer takes their supertypes,
  // PRODUCT_CONTEXT and PRODUCT_DEFINITION_CONTEXT.
  EXPECT_NE(text->find("=PRODUCT_CONTEXT('',#"), std::string::npos);
  EXPECT_NE(text->find("=PRODUCT_DEFINITION_CONTEXT('part definition',#"), std::string::npos);
  // AP203 keeps its own subtypes.
  auto ap203 = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1);
  ASSERT_TRUE(ap203);
  EXPECT_NE(ap203->find("=MECHANICAL_CONTEXT('',#"), std::string::npos);
  // A schema with neither the subtype nor its supertype stops at the emitter.
  Writer w(write_test_schema("IFC4"), "IFC4");
  auto header = w.product_header();
  ASSERT_FALSE(header);
  // The application context is the first instance of the header, so the error names that entity
  // and not one of the product contexts that would follow.
  EXPECT_EQ(header.error().message(), "the schema has no entity application_context");
}

TEST(StepWrite, EdgeColoursCarryAWidthWhereTheSchemaRequiresOne) {
  const auto body = write_test_cuboid();
  Colours colours;
  colours.edges.assign(body.trims.size(), std::nullopt);
  colours.edges[0] = {0, 0, 1};
  const ColouredBody bodies[] = {{&body, colours}};
  auto ap214 = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_schema("automotive_design"), 1);
  ASSERT_TRUE(ap214) << ap214.error().message();
  // AP214's curve style must have a width, so 0.1 is filled in although the caller gave just a
  // colour.
  EXPECT_NE(ap214->find("POSITIVE_LENGTH_MEASURE(0.1),#"), std::string::npos);
  auto ap242 = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap242(), 1);
  ASSERT_TRUE(ap242) << ap242.error().message();
  // AP242 lets the width be left out, and no made-up value may then reach the file. The curve
  // style itself is still there.
  EXPECT_EQ(ap242->find("POSITIVE_LENGTH_MEASURE"), std::string::npos);
  EXPECT_NE(ap242->find("CURVE_STYLE('',#"), std::string::npos);
}

TEST(StepWrite, ColourRefusals) {
  const auto body = write_test_cuboid();
  const auto trims = body.trims.size();
  struct Case {
    Colours colours;
    const orvalinth_express::model::Model* model;
    std::string message;
  };
  const orvalinth_step_ap::write::Rgb red{1, 0, 0};
  Colours too_many_faces;
  // Eight entries for six faces, where the colour in entry 6 has no face to belong to. The refusal
  // names that entry.
  too_many_faces.faces.assign(8, std::nullopt);
  too_many_faces.faces[6] = red;
  Colours bad_body;
  // The range is checked without any slack: a value one ten-millionth above 1 is refused, not
  // clamped.
  bad_body.body = orvalinth_step_ap::write::Rgb{1.0000001, 0, 0};
  Colours nan_edge;
  nan_edge.edges.assign(trims, std::nullopt);
  // Any ordered comparison with NaN is false, so a test for "below 0 or above 1" would let it
  // through. The check has to ask whether the value lies inside the range.
  nan_edge.edges[3] = orvalinth_step_ap::write::Rgb{std::numeric_limits<double>::quiet_NaN(), 0, 0};
  Colours coloured;
  coloured.body = red;
  const std::vector<Case> cases = {
      {too_many_faces, &write_test_ap242(), "face 6's colour is not three numbers in 0..1 on a face the brep has"},
      {bad_body, &write_test_ap242(), "the solid's colour is not three numbers in 0..1"},
      {nan_edge, &write_test_ap242(), "trim 3's edge colour is not three numbers in 0..1 on a trim the brep has"},
      {coloured, &write_test_ap203(),
       "the solid is coloured and the schema has no STYLED_ITEM or COLOUR_RGB to say so (AP203's first edition has "
       "none; AP242 does)"},
  };
  for (const Case& c : cases) {
    // The bad colours sit on the second body, behind a plain one, so each body's colours have to
    // be checked. The face and trim numbers in the messages count within that body.
    const ColouredBody bodies[] = {{&body, {}}, {&body, c.colours}};
    auto text = orvalinth_step_ap::write::write_breps_coloured(bodies, *c.model, 1);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.message);
  }
  const ColouredBody none[] = {{&body, {}}};
  // An empty list of bodies gets the same refusal as one in which no body has a face.
  EXPECT_EQ(orvalinth_step_ap::write::write_breps_coloured(std::span(none).first(0), write_test_ap203(), 1).error().message(),
            "the brep has no face to write");
}

TEST(StepWrite, SheetsAreOpenShellsInASurfaceModel) {
  // A box without its top: every rim edge lies on one face only.
  auto body = write_test_cuboid();
  // Of the twelve edges, eight still have two uses and the four at the rim have one: 5 faces * 4
  // edges = 20 uses. Nothing else in the body is changed, so the writer has to find out from the
  // faces and edges that it is open.
  body.faces.pop_back();
  const ColouredBody bodies[] = {{&body, {}}};
  auto text = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->find("CLOSED_SHELL"), std::string::npos);
  EXPECT_EQ(text->find("MANIFOLD_SOLID_BREP"), std::string::npos);
  EXPECT_NE(text->find("OPEN_SHELL"), std::string::npos);
  EXPECT_NE(text->find("SHELL_BASED_SURFACE_MODEL"), std::string::npos);
  EXPECT_NE(text->find("MANIFOLD_SURFACE_SHAPE_REPRESENTATION"), std::string::npos);
  // The kind of representation must follow the kind of shell, so the solid's representation may
  // not appear around a surface model.
  EXPECT_EQ(text->find("ADVANCED_BREP_SHAPE_REPRESENTATION"), std::string::npos);
}

TEST(StepWrite, ASheetPartOfAnAssemblyIsASurfaceModel) {
  auto sheet = write_test_cuboid();
  sheet.faces.pop_back();
  const auto box = write_test_cuboid();
  const NamedPart parts[] = {{"sheet", &sheet, {}}, {"box", &box, {}}};
  // Each pair is an index into parts and the frame where that part is placed. Both frames are left
  // at their default.
  const std::pair<std::uint64_t, orvalinth::nurbs::geometry::Frame> placements[] = {{0, {}}, {1, {}}};
  auto text = orvalinth_step_ap::write::write_assembly_coloured(parts, placements, write_test_ap203(), 1);
  ASSERT_TRUE(text) << text.error().message();
  // The choice between solid and sheet is made per part: the box in the same file keeps its solid
  // representation.
  EXPECT_NE(text->find("=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('sheet',"), std::string::npos);
  EXPECT_NE(text->find("=ADVANCED_BREP_SHAPE_REPRESENTATION('box',"), std::string::npos);
  EXPECT_EQ(text->find("=ADVANCED_BREP_SHAPE_REPRESENTATION('sheet',"), std::string::npos);
}

TEST(StepWrite, ImportedFaceIsOneOpenShell) {
  const std::string bytes = step_ap_test::corpus("brep/face1.brep");
  auto doc = orvalinth_brep_file::BrepReader().parse_document(step_ap_test::bytes_of(bytes));
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<ColouredBody> bodies;
  // ColouredBody holds a bare pointer. These counted references keep the bodies alive until the
  // text is written.
  std::vector<orvalinth::Counted<const orvalinth_brep::TrimmedBrep>> keep;
  for (const auto& n : doc->nodes)
    if (auto b = orvalinth_brep::brep_of(*doc, n.index)) {
      keep.push_back(b);
      bodies.push_back({b.get(), {}});
    }
  ASSERT_EQ(bodies.size(), 1u);
  auto text = orvalinth_step_ap::write::write_breps_coloured(bodies, write_test_ap203(), 1);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("OPEN_SHELL"), std::string::npos);
  EXPECT_EQ(text->find("CLOSED_SHELL"), std::string::npos);
  // An open shell encloses no volume to compare, so it is enough that our reader accepts the text.
  auto read = step_ap_test::open(*text);
  ASSERT_TRUE(read) << read.error().message();
}

// The writer lifts uses of edges with exact curves coarsely: imported bodies (B-spline, conic,
// planar and swept faces) keep the refined lifts' curves, welded ends and second points.
TEST(StepWrite, CoarseLiftsOfImportedBodiesKeepCurvesEndsAndSenses) {
  using orvalinth_brep::space_edges::for_writing;
  using orvalinth_brep::space_edges::Lifts;
  for (const char* name : {"bottle", "wing", "solid", "face2"}) {
    SCOPED_TRACE(name);
    const std::string bytes = step_ap_test::corpus(std::string("brep/") + name + ".brep");
    auto doc = orvalinth_brep_file::BrepReader().parse_document(step_ap_test::bytes_of(bytes));
    ASSERT_TRUE(doc) << doc.error().message();
    for (const auto& n : doc->nodes) {
      const auto body = orvalinth_brep::brep_of(*doc, n.index);
      if (!body) continue;
      // The same body is lifted in both ways, and the refined result is the yardstick for the
      // coarse one.
      const auto refined = for_writing(*body, Lifts::refined);
      const auto coarse = for_writing(*body, Lifts::coarse_where_exact);
      // ASSERT, because the loop indexes both lists with the same t and unequal lengths would run
      // past the shorter one.
      ASSERT_EQ(coarse->trims.size(), refined->trims.size());
      ASSERT_EQ(coarse->edge_curves.size(), refined->edge_curves.size());
      for (std::size_t t = 0; t < refined->trims.size(); ++t) {
        const auto& rt = refined->trims[t];
        const auto& ct = coarse->trims[t];
        // Trims refer to curves by index, so equal indexes and equally long curve lists mean that
        // an edge found its curve in the same place in both results.
        ASSERT_EQ(ct.curve, rt.curve) << t;
        ASSERT_EQ(ct.points.has_value(), rt.points.has_value()) << t;
        if (!rt.points) continue;
        const auto& rp = refined->edge_points[*rt.points];
        const auto& cp = coarse->edge_points[*ct.points];
        // The coarse list may drop points in the middle but must keep two, or as many as there are
        // if the refined list is shorter: 40 points allow 2, a single point requires 1. This also
        // makes front, back and cp[1] below valid to read.
        ASSERT_GE(cp.size(), std::min<std::size_t>(rp.size(), 2)) << t;
        if (rp.empty()) continue;
        // Ends are compared exactly because they are welded: a coarse end that moved even slightly
        // could miss the vertex it shares with the neighbouring edges.
        EXPECT_EQ(cp.front(), rp.front()) << t;
        EXPECT_EQ(cp.back(), rp.back()) << t;
        if (rp.size() >= 2) {
          // On a closed edge the first and last points coincide, so it is the second point that
          // tells which way the edge runs.
          EXPECT_EQ(cp[1], rp[1]) << t;
        }
      }
    }
  }
}

TEST(StepWrite, MalformedNurbsAreRefused) {
  using orvalinth::nurbs::curve::NurbsCurve;
  // A straight line of degree 1: two points need 2 + 1 + 1 = 4 knots. The copies below are spoilt
  // by assigning to the fields after make has returned, so the writer meets values that were not
  // passed to make.
  const auto good = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1, 1});
  struct Case {
    const char* name;
    NurbsCurve curve;
  };
  NurbsCurve short_weights = good;
  short_weights.weights = {1.0};
  NurbsCurve long_weights = good;
  long_weights.weights = {1.0, 0.5, 2.0};
  NurbsCurve decreasing = good;
  // Knots may repeat but not fall; here the last drops from 1 to 0.5.
  decreasing.knots = {0, 0, 1, 0.5};
  NurbsCurve zero_weight = good;
  // A rational curve divides by the weighted sum, which at this end of the curve is the weight
  // itself, so a zero there has no defined point.
  zero_weight.weights = {1.0, 0.0};
  NurbsCurve nan_knot = good;
  nan_knot.knots[2] = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"weights one short", short_weights}, Case{"weights one long", long_weights},
                        Case{"decreasing knot", decreasing}, Case{"zero weight", zero_weight},
                        Case{"NaN knot", nan_knot}}) {
    SCOPED_TRACE(c.name);
    Writer w(write_test_ap203(), "X");
    // The 7 is the trim number, which serves to name the culprit in the message.
    auto id = w.curve_entity(orvalinth::nurbs::geometry::Curve(c.curve), 7);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "trim 7 lies on a Curve::Nurbs, which AP203 cannot be written from here");
    // Nothing may be emitted before the curve has been checked, or the refused curve would leave
    // control points behind in the text.
    EXPECT_EQ(w.emitter().data(), "");
  }
  Writer w(write_test_ap203(), "X");
  NurbsCurve rational = good;
  // Two positive weights make the curve rational, which needs the compound form with its part
  // types in alphabetical order. The knots {0, 0, 1, 1} are written as the values (0, 1) with
  // multiplicities (2, 2).
  rational.weights = {1.0, 0.5};
  ASSERT_TRUE(w.curve_entity(orvalinth::nurbs::geometry::Curve(rational), 0));
  EXPECT_NE(w.emitter().data().find("=(BOUNDED_CURVE()B_SPLINE_CURVE(1,(#1,#2),.UNSPECIFIED.,.U.,.F.)B_SPLINE_CURVE_WITH_"
                                    "KNOTS((2,2),(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_"
                                    "SPLINE_CURVE((1.,0.5))REPRESENTATION_ITEM(''));"),
            std::string::npos);
}

// Vertices weld within a billionth of the body's largest extent: a corner of a 1000-long block
// takes a point 4e-7 away as itself and makes a new vertex 2e-6 away; a unit cube's at 1e-9.
TEST(StepWrite, VerticesWeldAtABillionthOfTheBodysSize) {
  struct Case {
    double length, near_offset, far_offset;
  };
  // The offsets shrink with the length: 1000 welds within 1e-6 and 1 within 1e-9. The far point is
  // also further than that from the near one (1.6e-6 and 1.6e-9), so it could not weld to that
  // either.
  for (const Case c : {Case{1000, 4e-7, 2e-6}, Case{1, 4e-10, 2e-9}}) {
    SCOPED_TRACE(c.length);
    Writer w(write_test_ap203(), "X");
    // The body has to be written first, because the weld distance comes from its extent.
    ASSERT_TRUE(w.solid(std::move(*orvalinth_dravelmont::primitive::cuboid(c.length, 1, 1))));
    // The cuboid is centred on the origin, so a corner lies at half of each side: (500, 0.5, 0.5)
    // for the long block.
    const orvalinth::math::Vec3 corner{c.length / 2, 0.5, 0.5};
    auto at_corner = w.vertex(corner);
    auto near = w.vertex({corner.x + c.near_offset, corner.y, corner.z});
    auto far = w.vertex({corner.x + c.far_offset, corner.y, corner.z});
    ASSERT_TRUE(at_corner && near && far);
    EXPECT_EQ(*near, *at_corner);
    EXPECT_NE(*far, *at_corner);
  }
}

TEST(StepWrite, ATrimOfNaNPointsIsNotSingular) {
  auto body = write_test_cuboid();
  // Trim 0 loses its curve and gets points with a NaN: not a point of a pole.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Without an exact curve a trim is accepted just when it is singular, with its points all in one
  // place as at a pole. Such a trim has no edge to write.
  body.trims[0].curve.reset();
  // The first and last points are equal and the NaN sits between them. A largest distance found
  // with plain comparisons would skip the NaN and come out as 0, making the trim look like a pole.
  body.edge_points[*body.trims[0].points] = {{0, 0, 0}, {nan, 0, 0}, {0, 0, 0}};
  Writer w(write_test_ap203(), "X");
  auto solid = w.solid(body);
  ASSERT_FALSE(solid);
  EXPECT_EQ(solid.error().message(), "trim 0 has no exact curve and is not singular (its points reach NaN from their start)");
}

TEST(StepWrite, RefusalTexts) {
  using namespace orvalinth_step_ap::write;
  EXPECT_EQ(WriteError(refusal::NoExactCurve{2, 1.0}).message(),
            "trim 2 has no exact curve and is not singular (its points reach 1 from their start)");
  // Small distances are printed as full decimals, not as 1e-7, and a whole number such as 1.0
  // loses its fraction.
  EXPECT_EQ(WriteError(refusal::NoExactCurve{2, 1e-7}).message(),
            "trim 2 has no exact curve and is not singular (its points reach 0.0000001 from their start)");
  EXPECT_EQ(WriteError(refusal::EmptyLoop{4, 1}).message(),
            "loop 1 of face 4 has no edge to write:                  every one of its trims is singular");
  // The reason is given by whoever raises the refusal and follows the placement's number, so this
  // one type serves for missing parts and for bad frames.
  EXPECT_EQ(WriteError(refusal::BadPlacement{2, "names no part"}).message(), "placement 2 names no part");
}

TEST(StepWrite, PostOrderIsIterativeAndFindsCycles) {
  // Deep enough that a walk calling itself once per level would be likely to exhaust the stack.
  constexpr std::size_t depth = 100000;
  std::vector<AssemblyDef> chain(depth);
  // The loop stops one short of the end: assembly i places assembly i + 1, and the last one places
  // a part instead.
  for (std::size_t i = 0; i + 1 < depth; ++i) {
    chain[i].name = "a" + std::to_string(i);
    chain[i].placements.push_back({orvalinth_step_ap::write::PlacedAssembly{i + 1}, "p", {}});
  }
  chain.back().placements.push_back({orvalinth_step_ap::write::PlacedPart{0}, "part", {}});
  auto order = orvalinth_step_ap::write::post_order(chain);
  ASSERT_TRUE(order);
  ASSERT_EQ(order->size(), depth);
  // An assembly comes after those it places, so its children are already written when it refers to
  // them. The deepest, 99999, is first and the root, 0, last.
  EXPECT_EQ(order->front(), depth - 1);
  EXPECT_EQ(order->back(), 0u);

  std::vector<AssemblyDef> cycle(2);
  cycle[0].name = "top";
  cycle[1].name = "sub";
  // Assembly 0 places 1, and 1 places 0 again. The message names 'top', where the cycle closes,
  // though it places itself by way of 'sub'.
  cycle[0].placements.push_back({orvalinth_step_ap::write::PlacedAssembly{1}, "s", {}});
  cycle[1].placements.push_back({orvalinth_step_ap::write::PlacedAssembly{0}, "t", {}});
  auto refused = orvalinth_step_ap::write::post_order(cycle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "assembly 'top' places itself");
}

TEST(StepWrite, BracketAssemblyReadsBackAsThreeInstancesOfTwoParts) {
  namespace prim = orvalinth_dravelmont::primitive;
  // The plate's volume is 60 * 40 * 10 = 24000, the post's pi * 25 * 30 = 750 * pi, and two posts
  // make the 1500 * pi expected below.
  auto plate = prim::cuboid(60, 40, 10);
  auto post = prim::cylinder(5, 30);
  ASSERT_TRUE(plate && post);
  // The cuboid is centred on the origin, the cylinder stands on its base centre.
  Colours grey, red;
  grey.body = {0.8, 0.8, 0.8};
  red.body = {1, 0, 0};
  const NamedPart parts[] = {{"plate", &*plate, grey}, {"post", &*post, red}};
  orvalinth::nurbs::geometry::Frame plate_at;
  orvalinth::nurbs::geometry::Frame left, right;
  // The centred plate reaches from z = -5 to 5, so the posts stand on its top face without
  // overlapping it.
  left.origin = {-20, 0, 5};
  right.origin = {20, 0, 5};
  const std::pair<std::uint64_t, orvalinth::nurbs::geometry::Frame> placements[] = {{0, plate_at}, {1, left}, {1, right}};
  auto text = orvalinth_step_ap::write::write_assembly_coloured(parts, placements, write_test_ap242(), 1);
  ASSERT_TRUE(text) << text.error().message();
  std::size_t occurrences = 0;
  for (auto at = text->find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"); at != std::string::npos;
       at = text->find("NEXT_ASSEMBLY_USAGE_OCCURRENCE", at + 1))
    ++occurrences;
  // One occurrence per placement, although just two parts are defined: the post is written once
  // and used twice.
  EXPECT_EQ(occurrences, 3u);
  const auto read = write_test_read_back(*text);
  EXPECT_EQ(read.bodies, 3u);
  EXPECT_NEAR(read.volume, 24000 + 1500 * pi, (24000 + 1500 * pi) * 0.01);
  EXPECT_NE(std::find(read.names.begin(), read.names.end(), "plate"), read.names.end());
}

TEST(StepWrite, AssemblyRefusals) {
  const auto body = write_test_cuboid();
  const NamedPart parts[] = {{"box", &body, {}}};
  orvalinth::nurbs::geometry::Frame stretched;
  // An axis that is too long by one part in a hundred thousand already has to be refused.
  stretched.y = {0, 1.00001, 0};
  orvalinth::nurbs::geometry::Frame left_handed;
  // The axes are still of unit length and at right angles, but x cross y is +z and not this z, so
  // a check of lengths and angles alone would miss it.
  left_handed.z = {0, 0, -1};
  struct Case {
    std::vector<AssemblyDef> defs;
    const orvalinth_express::model::Model* model;
    std::string message;
  };
  AssemblyDef empty_sub;
  empty_sub.name = "sub";
  AssemblyDef root_twice;
  root_twice.name = "root";
  // Placing the same assembly twice is allowed, so what gets this tree refused is that 'sub' is
  // empty.
  root_twice.placements = {{orvalinth_step_ap::write::PlacedAssembly{1}, "a", {}},
                           {orvalinth_step_ap::write::PlacedAssembly{1}, "b", {}}};
  AssemblyDef frame;
  frame.name = "frame";
  // Three placements of the one part. The cases below are copies of this assembly with a single
  // thing broken, so each refusal has one possible cause.
  for (int i = 0; i < 3; ++i)
    frame.placements.push_back({orvalinth_step_ap::write::PlacedPart{0}, "p" + std::to_string(i), {}});
  AssemblyDef past = frame;
  // Links name placements by index. With three placements the last valid index is 2.
  past.links = {{"arm", {5}}};
  AssemblyDef joined_twice = frame;
  joined_twice.links = {{"arm", {0}}, {"base", {1}}};
  // A joint names two links by index. j2 and j3 join the pair that j1 already joins, j2 in the
  // opposite direction; the message names the two links and not the joints.
  joined_twice.joints = {{"j1", 0, 1}, {"j2", 1, 0}, {"j3", 0, 1}};
  AssemblyDef with_joint = frame;
  with_joint.links = {{"arm", {0}}, {"base", {1}}};
  with_joint.joints = {{"j1", 0, 1}};
  AssemblyDef bad_frame = frame;
  bad_frame.placements[0].frame = stretched;
  AssemblyDef mirrored = frame;
  mirrored.placements[1].frame = left_handed;
  AssemblyDef no_part = frame;
  no_part.placements[2].placed = orvalinth_step_ap::write::PlacedPart{4};
  // The broken links are tried with AP242, which has kinematic entities, so the schema cannot be
  // the reason for their refusal. The valid mechanism is tried with AP203, where the schema is the
  // reason.
  const std::vector<Case> cases = {
      {{root_twice, empty_sub}, &write_test_ap203(), "assembly 'sub' places nothing"},
      {{past}, &write_test_ap242(), "assembly 'frame': link 'arm' names placement 5, past the last"},
      {{joined_twice}, &write_test_ap242(), "assembly 'frame': links 'arm' and 'base' joined twice"},
      {{with_joint}, &write_test_ap203(),
       "the schema has no kinematic entities, which this assembly's mechanism needs (AP242 has them)"},
      {{bad_frame}, &write_test_ap203(), "placement 0 is not a right-handed orthonormal frame"},
      {{mirrored}, &write_test_ap203(), "placement 1 is not a right-handed orthonormal frame"},
      {{no_part}, &write_test_ap203(), "placement 2 names no part"},
  };
  for (const Case& c : cases) {
    // The first definition is the root, and PlacedAssembly counts in this same list, so 1 is 'sub'
    // in the first case.
    auto text = orvalinth_step_ap::write::write_assembly_tree(parts, c.defs, *c.model, 1);
    ASSERT_FALSE(text) << c.message;
    EXPECT_EQ(text.error().message(), c.message);
  }
  // A mechanism the schema can carry is written with its links and joint.
  auto text = orvalinth_step_ap::write::write_assembly_tree(parts, std::vector{with_joint}, write_test_ap242(), 1);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("KINEMATIC_JOINT('j1',"), std::string::npos);
  EXPECT_NE(text->find("KINEMATIC_TOPOLOGY_STRUCTURE('frame',"), std::string::npos);
  // Occurrence numbers start at 1 while the placement names here start at p0, so the third is '3'
  // and 'p2'. It belongs to no link and is still written.
  EXPECT_NE(text->find("NEXT_ASSEMBLY_USAGE_OCCURRENCE('3','p2','',"), std::string::npos);
}

}  // namespace
