// Hostile input the reader must survive: self-referencing shells and solids, product trees
// that double at every level, knot multiplicities that ask for billions of knots, and unit
// factors that are not finite positive numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "curve.hpp"
#include "geometry.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "support.hpp"
#include "units.hpp"

namespace {

using namespace step_ap_test;

// "#<id>=OPEN_SHELL('',(#a,...));" for the nesting tests.
std::string shell_line(int id, std::initializer_list<int> faces) {
  std::string out;
  out += '#';
  out += std::to_string(id);
  out += "=OPEN_SHELL('',(";
  bool first = true;
  for (int f : faces) {
    if (!first) out += ',';
    first = false;
    out += '#';
    out += std::to_string(f);
  }
  out += "));\n";
  return out;
}
namespace g = orvalinth::nurbs::geometry;
using orvalinth::math::Transform;

TEST(Mends, SelfReferencingShellsAndSolidsEndWithoutOverflow) {
  auto model = bound(R"(#10=CLOSED_SHELL('',(#10,#11));
#11=OPEN_SHELL('',(#10,#11,#20));
#12=MANIFOLD_SOLID_BREP('looping',#10);
#13=BREP_WITH_VOIDS('own void',#11,(#13));
#20=ADVANCED_FACE('',(),#21,.T.);
#21=PLANE('',$);
)");
  for (std::uint64_t item : {10u, 11u, 12u, 13u}) {
    SCOPED_TRACE(item);
    std::vector<orvalinth_step_ap::geometry::PlacedFace> faces;
    orvalinth_step_ap::geometry::walk_faces(model, item, Transform::identity(), 0, faces);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].first, 20u);
  }
}

TEST(Mends, SelfReferencingShellFixtureOpens) {
  auto doc = open(fixture("self_referencing_shell.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // Neither solid has a face, so the representation is a part without geometry.
  ASSERT_EQ(doc->nodes.size(), 1u);
  EXPECT_FALSE(doc->nodes[0].has_geometry);
}

TEST(Mends, SharedSubShellsAreWalkedOncePerWalk) {
  // Each level lists the next one twice: without the visited set this is 2^60 visits.
  std::string data = "#1=ADVANCED_FACE('',(),#2,.T.);\n#2=PLANE('',$);\n";
  for (int k = 0; k < 60; ++k) {
    int self = 100 + k, next = k == 0 ? 1 : 99 + k;
    data += shell_line(self, {next, next});
  }
  auto model = bound(data);
  auto faces = orvalinth_step_ap::geometry::collect_faces_here(model, 159);
  EXPECT_EQ(faces, std::vector<std::uint64_t>{1});
}

TEST(Mends, DeepNestingStopsAtTheCap) {
  // 200 shells nested one in the next: the walk refuses to go deeper than its cap.
  std::string data = "#1=ADVANCED_FACE('',(),#2,.T.);\n#2=PLANE('',$);\n#100=OPEN_SHELL('',(#1));\n";
  for (int k = 1; k < 200; ++k)
    data += shell_line(100 + k, {99 + k});
  auto model = bound(data);
  EXPECT_EQ(orvalinth_step_ap::geometry::collect_faces_here(model, 130).size(), 1u);
  EXPECT_TRUE(orvalinth_step_ap::geometry::collect_faces_here(model, 299).empty());
}

TEST(Mends, MappedItemsPlacedTwiceGiveTwoPlacements) {
  auto model = bound(R"(#1=CARTESIAN_POINT('',(0.,0.,0.));
#2=AXIS2_PLACEMENT_3D('',#1,$,$);
#3=CARTESIAN_POINT('',(5.,0.,0.));
#4=AXIS2_PLACEMENT_3D('',#3,$,$);
#10=ADVANCED_FACE('',(),#11,.T.);
#11=PLANE('',#2);
#12=OPEN_SHELL('',(#10));
#13=SHELL_BASED_SURFACE_MODEL('',(#12));
#14=SHAPE_REPRESENTATION('',(#13),$);
#15=REPRESENTATION_MAP(#2,#14);
#16=MAPPED_ITEM('',#15,#2);
#17=MAPPED_ITEM('',#15,#4);
#18=GEOMETRIC_SET('',(#16,#17));
#19=SHAPE_REPRESENTATION('',(#16,#17),$);
)");
  for (std::uint64_t start : {16u, 17u}) {
    std::vector<orvalinth_step_ap::geometry::PlacedFace> faces;
    orvalinth_step_ap::geometry::walk_faces(model, start, Transform::identity(), 0, faces);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].second.origin.x, start == 16 ? 0.0 : 5.0);
  }
  auto bodies = orvalinth_step_ap::geometry::bodies(model, 19);
  ASSERT_EQ(bodies.size(), 2u);
}

bool has_note(const std::vector<std::string>& notes, std::string_view part) {
  return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

TEST(Mends, DoublingProductTreeIsCutWithANote) {
  auto doc = open(fixture("doubling_product_tree.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // The expansion is counted before the tree is walked: nothing of the 2^40 copies is built.
  EXPECT_LE(doc->nodes.size(), 64u);
  EXPECT_TRUE(has_note(doc->diagnostics, "product tree"));
}

// A square face on a plane in a solid's representation #500, placed twice into level 1, which
// level 2 places twice, and so on up to `levels`; `#600` places #500 once more on its own.
std::string doubling_assembly(int levels) {
  std::string data = R"(#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));
#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#1))REPRESENTATION_CONTEXT('',''));
#3=CARTESIAN_POINT('',(0.,0.,0.));
#4=AXIS2_PLACEMENT_3D('',#3,$,$);
#5=CARTESIAN_POINT('',(1.,0.,0.));
#6=CARTESIAN_POINT('',(1.,1.,0.));
#7=CARTESIAN_POINT('',(0.,1.,0.));
#8=AXIS2_PLACEMENT_3D('',#5,$,$);
#10=POLY_LOOP('',(#3,#5,#6,#7));
#11=FACE_OUTER_BOUND('',#10,.T.);
#12=PLANE('',#4);
#13=ADVANCED_FACE('',(#11),#12,.T.);
#14=OPEN_SHELL('',(#13));
#15=SHELL_BASED_SURFACE_MODEL('',(#14));
#20=ITEM_DEFINED_TRANSFORMATION('','',#4,#4);
#21=ITEM_DEFINED_TRANSFORMATION('','',#4,#8);
#500=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('leaf',(#4,#15),#2);
#600=SHAPE_REPRESENTATION('small',(#4),#2);
#601=(REPRESENTATION_RELATIONSHIP('','',#500,#600)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#20)SHAPE_REPRESENTATION_RELATIONSHIP());
)";
  auto rep = [](int level) { return "#" + std::to_string(level == 0 ? 500 : 1000 + level); };
  for (int level = 1; level <= levels; ++level) {
    data += rep(level) + "=SHAPE_REPRESENTATION('level " + std::to_string(level) + "',(#4,#8),#2);\n";
    for (int copy = 0; copy < 2; ++copy)
      data += "#" + std::to_string(2000 + 2 * level + copy) + "=(REPRESENTATION_RELATIONSHIP('',''," + rep(level - 1) +
              "," + rep(level) + ")REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" + (copy ? "#21" : "#20") +
              ")SHAPE_REPRESENTATION_RELATIONSHIP());\n";
  }
  return step_file(data);
}

// Forty levels that each place the next twice stand for 2^40 copies of one face. The count is
// known before the walk, so the doubling branch is left out whole with the note and the branch
// beside it stays; a tree that fits is read in full.
TEST(Mends, ProductTreeExpansionIsCountedBeforeItIsBuilt) {
  const struct {
    int levels;
    std::size_t parts;  // nodes of kind "part"
    bool cut;
  } cases[] = {{3, 8 + 1, false}, {40, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    auto doc = open(doubling_assembly(c.levels));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::size_t parts = 0;
    for (const auto& n : doc->nodes) parts += n.kind == "part";
    EXPECT_EQ(parts, c.parts);
    EXPECT_LE(doc->nodes.size(), c.cut ? 2u : 64u);
    EXPECT_EQ(has_note(doc->diagnostics, "product tree"), c.cut);
  }
}

// Six levels of maps under one more, each mapping the level below 13 times, would place 13^6
// (4.8 million) copies of one face: the item is no body, with a note naming it, and no face is
// placed. Twice per level is read in full.
TEST(Mends, MappedItemExpansionIsCountedBeforeItIsPlaced) {
  const struct {
    int copies;
    bool body;
  } cases[] = {{2, true}, {13, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copies);
    std::string data = R"(#1=CARTESIAN_POINT('',(0.,0.,0.));
#2=AXIS2_PLACEMENT_3D('',#1,$,$);
#10=ADVANCED_FACE('',(),#11,.T.);
#11=PLANE('',#2);
#12=OPEN_SHELL('',(#10));
#13=SHELL_BASED_SURFACE_MODEL('',(#12));
#100=SHAPE_REPRESENTATION('',(#13),$);
)";
    // Level k (1..6) is the representation #(100 + k) of `copies` mapped items of level k - 1;
    // the item #900 maps level 6 into the representation #999.
    for (int level = 1; level <= 6; ++level) {
      const std::string below = "#" + std::to_string(100 + level - 1);
      const std::string map = "#" + std::to_string(200 + level);
      data += map + "=REPRESENTATION_MAP(#2," + below + ");\n";
      std::string items;
      for (int k = 0; k < c.copies; ++k) {
        const std::string id = "#" + std::to_string(1000 * level + k);
        data += id + "=MAPPED_ITEM(''," + map + ",#2);\n";
        items += (k ? "," : "") + id;
      }
      data += "#" + std::to_string(100 + level) + "=SHAPE_REPRESENTATION('',(" + items + "),$);\n";
    }
    data += "#208=REPRESENTATION_MAP(#2,#106);\n#900=MAPPED_ITEM('',#208,#2);\n#999=SHAPE_REPRESENTATION('',(#900),$);\n";
    auto model = bound(data);
    const auto expected = static_cast<std::uint64_t>(std::pow(c.copies, 6));
    EXPECT_EQ(orvalinth_step_ap::geometry::placed_face_count(model, 900, 0), expected);
    std::vector<orvalinth_step_ap::geometry::PlacedFace> faces;
    orvalinth_step_ap::geometry::walk_faces(model, 900, Transform::identity(), 0, faces);
    EXPECT_EQ(faces.size(), c.body ? expected : 0u);
    std::vector<std::string> notes;
    EXPECT_EQ(orvalinth_step_ap::geometry::bodies(model, 999, &notes).size(), c.body ? 1u : 0u);
    EXPECT_EQ(notes.size(), c.body ? 0u : 1u);
    if (!c.body) {
      EXPECT_EQ(notes[0], "#900: its mapped items place more than 4194304 faces; the item was left out");
    }
  }
}

TEST(Mends, HugeKnotMultiplicitiesAreUnsupported) {
  auto model = bound(R"(#20=CARTESIAN_POINT('',(0.,0.,0.));
#21=CARTESIAN_POINT('',(1.,0.,0.));
#22=CARTESIAN_POINT('',(0.,1.,0.));
#23=CARTESIAN_POINT('',(1.,1.,0.));
#24=B_SPLINE_CURVE_WITH_KNOTS('',1,(#20,#21),.UNSPECIFIED.,.F.,.F.,(4000000000,2),(0.,1.),.UNSPECIFIED.);
#25=B_SPLINE_CURVE_WITH_KNOTS('',4000000000,(#20,#21),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.);
#26=B_SPLINE_CURVE_WITH_KNOTS('',0,(#20,#21),.UNSPECIFIED.,.F.,.F.,(1,1),(0.,1.),.UNSPECIFIED.);
#27=BEZIER_CURVE('',4000000000,(#20,#21),.UNSPECIFIED.,.F.,.F.);
#28=B_SPLINE_CURVE_WITH_KNOTS('',1,(#20,#21),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.);
)");
  for (std::uint64_t id : {24u, 25u, 26u, 27u}) {
    SCOPED_TRACE(id);
    auto c = orvalinth_step_ap::curve::read(model, *model.entity(id));
    ASSERT_TRUE(c.has_value());
    auto* u = std::get_if<g::Unsupported>(&*c);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->what, "spline knots");
  }
  auto fine = orvalinth_step_ap::curve::read(model, *model.entity(28));
  ASSERT_TRUE(fine.has_value());
  EXPECT_TRUE(std::holds_alternative<orvalinth::nurbs::curve::NurbsCurve>(*fine));
}

TEST(Mends, HugeMultiplicityFixtureOpensAndBuilds) {
  auto doc = open(fixture("huge_multiplicity.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 1u);
  // The surface fails its knot check: the body keeps its one face, without a surface.
  auto body = orvalinth_brep::brep_of(*doc, 0);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->faces.size(), 1u);
  EXPECT_FALSE(body->faces[0].surface);
}

TEST(Mends, UnitFactorsThatAreNotFinitePositiveAreIgnoredWithANote) {
  for (const char* name : {"unit_factor_zero.stp", "unit_factor_negative.stp", "unit_factor_overflow.stp"}) {
    SCOPED_TRACE(name);
    auto model = orvalinth_step::StepModel::parse(fixture(name));
    ASSERT_TRUE(model.has_value());
    ASSERT_TRUE(model->bind(registry()).has_value());
    std::vector<std::string> notes;
    auto r = orvalinth_step_ap::units::metres_per_unit_resolved(*model, &notes);
    EXPECT_TRUE(r.found);
    EXPECT_DOUBLE_EQ(r.factor, 0.01);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("#7"), std::string::npos);
    auto doc = open(fixture(name));
    ASSERT_TRUE(doc.has_value());
    EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.01);
    EXPECT_EQ(std::count(doc->diagnostics.begin(), doc->diagnostics.end(), notes[0]), 1);
  }
}

}  // namespace
