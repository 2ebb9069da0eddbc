// The small readers: placements, units, visibility, names, colours.

#include <gtest/gtest.h>

#include <cmath>

#include "assembly.hpp"
#include "primitives.hpp"
#include "styling.hpp"
#include "support.hpp"
#include "units.hpp"
#include "visibility.hpp"

namespace {

using namespace step_ap_test;
using orvalinth::math::Vec3;
using orvalinth_step_ap::primitives::Axis2Placement;

// Each component is compared on its own to within 1e-12, which absorbs the rounding of normalised
// axes. The checks are non-fatal, so one bad vector reports each of its wrong components.
void expect_vec(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}

// The expected frames have z as the axis scaled to length 1, x as the reference with its part
// along z removed, and y as z cross x. For axis (0, 0, 1) and reference (1, 0, 1), taking away one
// z leaves x = (1, 0, 0) and y = (0, 1, 0). A null axis reads as z and a null reference gives the
// default x. With the axis along x and no reference, the default x is (0, 1, 0).
TEST(Placement, FramesFromAxisAndReference) {
  struct Case {
    const char* axis;
    const char* ref;
    Vec3 x, y, z;
  } cases[] = {
      {"(0.,0.,2.)", "(3.,0.,0.)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"(1.,0.,0.)", nullptr, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {"(0.,0.,1.)", "(0.,0.,0.)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"(0.,0.,1.)", "(1.,0.,1.)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"(0.,0.,0.)", nullptr, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    std::string data = "#1=CARTESIAN_POINT('',(1,2,3));\n#2=DIRECTION('',";
    data += c.axis;
    data += ");\n";
    // A null `ref` writes `$`, an omitted reference, which is a different input from the
    // zero-length direction (0, 0, 0) in the third case.
    if (c.ref) {
      data += "#3=DIRECTION('',";
      data += c.ref;
      data += ");\n#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);\n";
    } else {
      data += "#4=AXIS2_PLACEMENT_3D('',#1,#2,$);\n";
    }
    auto model = bound(data);
    auto p = Axis2Placement::read(*model.entity(4));
    // Guards the dereferences below; a failure here returns from the whole test, so the remaining
    // cases do not run.
    ASSERT_TRUE(p);
    expect_vec(p->origin, {1, 2, 3});
    expect_vec(p->x, c.x);
    expect_vec(p->y, c.y);
    expect_vec(p->z, c.z);
  }
}

// Coordinates that are left out read as 0, so (5.) becomes (5, 0, 0), but an empty list is no
// point at all. A placement therefore fails both with `$` for its location and with a location
// that has no coordinates. A 2D placement still gets a z axis.
TEST(Placement, PointsAndMissingLocations) {
  auto model = bound(R"(#1=CARTESIAN_POINT('',(5.));
#2=CARTESIAN_POINT('',());
#3=AXIS2_PLACEMENT_3D('',#2,$,$);
#4=AXIS2_PLACEMENT_3D('',$,$,$);
#5=AXIS2_PLACEMENT_2D('',#1,$);
)");
  expect_vec(*orvalinth_step_ap::primitives::coords3(*model.entity(1), "coordinates"), {5, 0, 0});
  EXPECT_FALSE(orvalinth_step_ap::primitives::coords3(*model.entity(2), "coordinates"));
  EXPECT_FALSE(Axis2Placement::read(*model.entity(3)));
  EXPECT_FALSE(Axis2Placement::read(*model.entity(4)));
  auto p2 = Axis2Placement::read(*model.entity(5));
  ASSERT_TRUE(p2);
  expect_vec(p2->z, {0, 0, 1});
}

// Lengths are expected as metres per unit and angles as radians per unit, both 1.0 when the model
// gives none. The kilogram case shows that a mass is not taken for a length. In the inch case the
// context lists the degree first, so the length has to be picked by kind and not by position.
TEST(Units, LengthAndAngleFactors) {
  struct Case {
    const char* data;
    bool found;
    double metres;
    double radians;
  } cases[] = {
      {"#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
       "#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#1))REPRESENTATION_CONTEXT('',''));\n",
       true, 0.001, 1.0},
      {"#1=SI_UNIT(*,.CENTI.,.METRE.);\n#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#1))"
       "REPRESENTATION_CONTEXT('',''));\n",
       true, 0.01, 1.0},
      {"#1=SI_UNIT(*,.kilo.,.GRAM.);\n#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#1))"
       "REPRESENTATION_CONTEXT('',''));\n",
       false, 1.0, 1.0},
      // An inch over the millimetre, with an integer value: 25 x 0.001.
      {"#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n#2=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25),#1);\n"
       "#3=(CONVERSION_BASED_UNIT('INCH',#2)LENGTH_UNIT()NAMED_UNIT(*));\n"
       "#5=(PLANE_ANGLE_UNIT()NAMED_UNIT(*)SI_UNIT($,.RADIAN.));\n"
       "#6=PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.01745329252),#5);\n"
       "#7=(CONVERSION_BASED_UNIT('DEGREE',#6)NAMED_UNIT(*)PLANE_ANGLE_UNIT());\n"
       "#4=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#7,#3))REPRESENTATION_CONTEXT('',''));\n",
       true, 0.025, 0.01745329252},
      // No context: the first LENGTH_UNIT instance.
      {"#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.DECI.,.METRE.));\n", true, 0.1, 1.0},
      {"#1=CARTESIAN_POINT('',(0.,0.,0.));\n", false, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto model = bound(c.data);
    auto r = orvalinth_step_ap::units::metres_per_unit_resolved(model);
    // `found` is what tells the fallback factor 1.0 from a file that is really in metres.
    EXPECT_EQ(r.found, c.found);
    EXPECT_DOUBLE_EQ(r.factor, c.metres);
    EXPECT_DOUBLE_EQ(orvalinth_step_ap::units::radians_per_unit(model), c.radians);
  }
}

// Each level defines a unit as 2 of the one before, so seven levels over the metre give 2^7 = 128,
// while an eighth gives no factor.
TEST(Units, ConversionChainsResolveUpToSevenLevels) {
  for (int levels : {7, 8}) {
    SCOPED_TRACE(levels);
    std::string data = "#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.));\n";
    int prev = 1;
    for (int k = 0; k < levels; ++k) {
      // Ids go up in pairs: level 0 uses #10 and #11 over #1, level 1 uses #12 and #13 over #11.
      // After seven levels `prev` is 23, the outermost unit.
      int measure = 10 + 2 * k, unit = 11 + 2 * k;
      auto m = std::to_string(measure), u = std::to_string(unit), p = std::to_string(prev);
      data += cat({"#", m, "=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(2.),#", p, ");\n"});
      data += cat({"#", u, "=(CONVERSION_BASED_UNIT('X',#", m, ")LENGTH_UNIT()NAMED_UNIT(*));\n"});
      prev = unit;
    }
    auto model = bound(data);
    auto f = orvalinth_step_ap::units::length_factor(model, *model.entity(prev), 0);
    if (levels == 7) {
      ASSERT_TRUE(f);
      EXPECT_DOUBLE_EQ(*f, 128.0);
    } else {
      EXPECT_FALSE(f);
    }
  }
  // Prefixes match in lower case too, and an unknown one scales by 1 and is not an error.
  EXPECT_DOUBLE_EQ(orvalinth_step_ap::units::si_prefix("micro"), 1e-6);
  EXPECT_DOUBLE_EQ(orvalinth_step_ap::units::si_prefix("BOGUS"), 1.0);
}

// #40 hides #10 directly and the rest through layer #30. There #20 stands for the solid it styles,
// #11, and #12 is hidden although it is defined after the layer. The layer's reference to itself
// must not loop, #99 names no instance, and neither the layer nor the styled item appears in the
// result.
TEST(Visibility, HiddenItemsThroughStylesAndLayers) {
  auto model = bound(R"(#10=MANIFOLD_SOLID_BREP('',$);
#11=MANIFOLD_SOLID_BREP('',$);
#20=STYLED_ITEM('',(),#11);
#30=PRESENTATION_LAYER_ASSIGNMENT('layer','',(#20,#30,#12,#99));
#12=MANIFOLD_SOLID_BREP('',$);
#40=INVISIBILITY((#10,#30));
)");
  auto hidden = orvalinth_step_ap::visibility::invisible_items(model);
  EXPECT_EQ(hidden, (orvalinth_step_ap::visibility::IdSet{10, 11, 12}));
}

TEST(Visibility, NestingDepthLimit) {
  for (int lists : {8, 9}) {
    SCOPED_TRACE(lists);
    std::string nested = "#10";
    // The loop starts at 1 because the INVISIBILITY below adds the outermost list itself: 8 lists
    // are 7 pairs of brackets here plus that one.
    for (int k = 1; k < lists; ++k) nested = cat({"(", nested, ")"});
    auto model = bound(cat({"#10=MANIFOLD_SOLID_BREP('',$);\n#40=INVISIBILITY((", nested, "));\n"}));
    EXPECT_EQ(orvalinth_step_ap::visibility::invisible_items(model).contains(10), lists == 8);
  }
}

// A product's name comes first unless it is empty, then the representation's own name unless it is
// blank or 'none', then the first item with a name, then the id. So #7 passes over blank #2 to
// reach 'body', and #8 has nothing left but its id. ' none' with its leading space is not the
// placeholder and is kept unchanged.
TEST(Names, RepresentationNames) {
  auto model = bound(R"(#1=MANIFOLD_SOLID_BREP('body',$);
#2=MANIFOLD_SOLID_BREP('   ',$);
#7=SHAPE_REPRESENTATION('none',(#2,#1),$);
#8=SHAPE_REPRESENTATION('   ',(#2),$);
#9=SHAPE_REPRESENTATION(' none',(#1),$);
#10=SHAPE_REPRESENTATION('  Bracket ',(#1),$);
)");
  orvalinth_step_ap::assembly::ProductTable products;
  products[10] = {"Product", {}};
  products[9] = {"", {}};
  struct Case {
    std::uint64_t id;
    const char* name;
  } cases[] = {{7, "body"}, {8, "#8"}, {9, " none"}, {10, "Product"}, {42, "#42"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(orvalinth_step_ap::assembly::representation_name(products, model, c.id), c.name);
  }
}

TEST(Names, UnicodeWhiteSpaceCountsAsBlank) {
  // U+3000 IDEOGRAPHIC SPACE, written with the \X2\ escape.
  auto model = bound(R"(#1=MANIFOLD_SOLID_BREP('inner',$);
#7=SHAPE_REPRESENTATION('\X2\3000\X0\',(#1),$);
)");
  EXPECT_EQ(orvalinth_step_ap::assembly::representation_name({}, model, 7), "inner");
}

// Two styles compete for #20: #10 leads to an RGB colour and #30 to yellow. #30 stands first in
// the text, so letting the last style in file order win would give the wrong colour. The padded,
// upper-case ' YELLOW ' must still be recognised.
TEST(Colours, StylesResolveToColours) {
  auto model = bound(R"(#1=COLOUR_RGB('',0.5,0.1,0.2,0.3);
#2=FILL_AREA_STYLE_COLOUR('',#1);
#3=FILL_AREA_STYLE('',(#2));
#4=SURFACE_STYLE_FILL_AREA(#3);
#5=SURFACE_STYLE_TRANSPARENT(0.25);
#6=SURFACE_STYLE_RENDERING_WITH_PROPERTIES(.NORMAL_SHADING.,#1,(#5));
#7=SURFACE_SIDE_STYLE('',(#4,#6));
#8=SURFACE_STYLE_USAGE(.BOTH.,#7);
#9=PRESENTATION_STYLE_ASSIGNMENT((#8));
#20=ADVANCED_FACE('',(),$,.T.);
#21=ADVANCED_FACE('',(),$,.T.);
#22=ADVANCED_FACE('',(),$,.T.);
#30=OVER_RIDING_STYLED_ITEM('',(#12),#20,#10);
#10=STYLED_ITEM('',(#9),#20);
#11=DRAUGHTING_PRE_DEFINED_COLOUR(' YELLOW ');
#12=PRESENTATION_STYLE_ASSIGNMENT((#13));
#13=SURFACE_STYLE_USAGE(.BOTH.,#14);
#14=SURFACE_SIDE_STYLE('',(#15));
#15=SURFACE_STYLE_FILL_AREA(#16);
#16=FILL_AREA_STYLE('',(#17));
#17=FILL_AREA_STYLE_COLOUR('',#11);
#31=STYLED_ITEM('',(#12),#21);
#32=COLOUR_RGB('',0.1,0.2);
#33=STYLED_ITEM('',(#32),#22);
)");
  auto colours = orvalinth_step_ap::styling::item_colors(model);
  // Checked before indexing, because `[]` on a map would insert a default colour for a missing
  // key.
  ASSERT_TRUE(colours.contains(20));
  EXPECT_EQ(colours[20], (orvalinth::Rgba{1, 1, 0, 1}));  // the over-riding style wins
  ASSERT_TRUE(colours.contains(21));
  EXPECT_EQ(colours[21], (orvalinth::Rgba{1, 1, 0, 1}));
  EXPECT_FALSE(colours.contains(22));  // two numbers are no colour
  // Both walks start at #10 and cross the same styles, so each has its own `Visited`.
  orvalinth_step_ap::styling::Visited v1, v2;
  auto c = orvalinth_step_ap::styling::resolve_color(model, *model.entity(10), 0, v1);
  ASSERT_TRUE(c);
  // #1 holds four numbers and the last three are the colour. Alpha stays 1, as the transparency is
  // resolved separately through #6 and #5.
  EXPECT_EQ(*c, (orvalinth::Rgba{0.1f, 0.2f, 0.3f, 1}));
  auto t = orvalinth_step_ap::styling::resolve_transparency(model, *model.entity(10), 0, v2);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(*t, 0.25f);
}

// The solid #11 reaches its four faces through the shell #10, and each face counts once. In the
// fourth case only face 1 is blue; the other three count as the solid's green, which wins 3 to 1.
// A colour on #99, which is not part of the solid, gives no result.
TEST(Colours, ItemColourIsTheMostFrequentFaceColour) {
  auto model = bound(R"(#1=ADVANCED_FACE('',(),$,.T.);
#2=ADVANCED_FACE('',(),$,.T.);
#3=ADVANCED_FACE('',(),$,.T.);
#4=ADVANCED_FACE('',(),$,.T.);
#10=CLOSED_SHELL('',(#1,#2,#3,#4));
#11=MANIFOLD_SOLID_BREP('',#10);
)");
  using orvalinth::Rgba;
  Rgba red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
  struct Case {
    orvalinth_step_ap::styling::ColourMap map;
    std::optional<Rgba> expected;
  } cases[] = {
      {{{1, red}, {2, red}, {3, blue}, {4, blue}}, blue},  // a tie goes to the colour met later
      {{{1, red}, {2, red}, {3, red}, {4, blue}}, red},
      {{{11, green}}, green},                              // the solid's own colour fills in
      {{{11, green}, {1, blue}}, green},
      {{{99, green}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvalinth_step_ap::styling::item_color(model, c.map, 11), c.expected);
  }
}

}  // namespace
