// The read pipeline: nodes, names, visibility, shared bodies, properties, notes, progress,
// kinematics and the geometry object's answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "support.hpp"

namespace {

using namespace step_ap_test;

// An assembly #100 placing the part representation #200 twice; #200 holds the solid #220 (one
// plane face) and is also hidden item by item through a layer in some tests.
constexpr const char* assembly = R"(#1=CARTESIAN_POINT('',(0.,0.,0.));
#2=DIRECTION('',(0.,0.,1.));
#3=DIRECTION('',(1.,0.,0.));
#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);
#5=CARTESIAN_POINT('',(10.,0.,0.));
#6=AXIS2_PLACEMENT_3D('',#5,#2,#3);
#7=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));
#8=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#7))REPRESENTATION_CONTEXT('',''));
#100=SHAPE_REPRESENTATION('asm',(#4,#6),#8);
#200=ADVANCED_BREP_SHAPE_REPRESENTATION('part',(#4,#220),#8);
#210=PLANE('',#4);
#211=ADVANCED_FACE('',(),#210,.T.);
#212=CLOSED_SHELL('',(#211));
#220=MANIFOLD_SOLID_BREP('solid',#212);
#300=ITEM_DEFINED_TRANSFORMATION('','',#4,#4);
#301=(REPRESENTATION_RELATIONSHIP('','',#200,#100)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#300)SHAPE_REPRESENTATION_RELATIONSHIP());
#303=ITEM_DEFINED_TRANSFORMATION('','',#4,#6);
#302=(REPRESENTATION_RELATIONSHIP('','',#200,#100)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#303)SHAPE_REPRESENTATION_RELATIONSHIP());
)";

// Returns the nth node of the given kind in document order, counting from 0, or nullptr when there
// are fewer. The countdown sits behind the &&, so only nodes of that kind use it up: with nth = 1
// the first match lowers it to 0 and the second is returned. The pointer aims into d.nodes and is
// good only while that vector lives unchanged.
const orvalinth::Node* find(const orvalinth::CadDocument& d, const std::string& kind, std::size_t nth = 0) {
  for (const auto& n : d.nodes)
    if (n.kind == kind && nth-- == 0) return &n;
  return nullptr;
}

TEST(Reader, AssemblyPlacesOneBodyTwice) {
  orvalinth::ProgressCounters counters;
  // Starts at a non-zero value so that the zero expected after the read can only come from the
  // read resetting the counter.
  counters.realized = 7;
  auto progress = counters.progress();
  auto doc = open(step_file(assembly), false, false, &progress);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // An ASSERT, because the lines below index nodes 0 to 2. The assembly comes first and its two
  // placements follow, an order that other tests rely on when they ask for node 1 or 2 directly.
  ASSERT_EQ(doc->nodes.size(), 3u);
  const auto& top = doc->nodes[0];
  EXPECT_EQ(top.kind, "assembly");
  EXPECT_EQ(top.id, "#100");
  EXPECT_EQ(top.name, "asm");
  EXPECT_EQ(top.children, (std::vector<orvalinth::NodeIndex>{1, 2}));
  EXPECT_EQ(doc->roots, (std::vector<orvalinth::NodeIndex>{0}));
  auto* first = &doc->nodes[1];
  auto* second = &doc->nodes[2];
  for (const auto* n : {first, second}) {
    EXPECT_EQ(n->kind, "part");
    EXPECT_EQ(n->id, "#220");
    EXPECT_EQ(n->name, "part");  // one body: named after the representation
    EXPECT_TRUE(n->has_geometry);
    EXPECT_TRUE(n->visible);
    EXPECT_EQ(n->parent, std::optional<orvalinth::NodeIndex>(0));
  }
  // The sum does not depend on which placement comes first: #301 maps #4 to #4 and leaves x at 0,
  // #302 maps #4 to #6 and gives x = 10, so either order adds up to 10.
  EXPECT_EQ(first->transform.origin.x + second->transform.origin.x, 10.0);
  // One distinct body item: one B-rep shared by both placements.
  auto a = doc->get_brep(1), b = doc->get_brep(2);
  ASSERT_TRUE(a);
  // Compares the raw pointers, so two equal but separate bodies would fail here.
  EXPECT_EQ(a.raw(), b.raw());
  // The total counts the distinct body, not its two placements. The realized count is still 0
  // although get_brep has already been called for both nodes.
  EXPECT_EQ(counters.total.load(), 1u);
  EXPECT_EQ(counters.realized.load(), 0u);
  // The unit #7 is the metre with the MILLI prefix, so one file unit is 0.001 m.
  EXPECT_DOUBLE_EQ(doc->metres_per_unit, 0.001);
  EXPECT_TRUE(doc->diagnostics.empty());
  EXPECT_TRUE(doc->geometry->diagnostics().empty());
  EXPECT_EQ(doc->geometry->get_generator(1), "brep");
  EXPECT_EQ(doc->geometry->get_points(1), nullptr);
  EXPECT_FALSE(doc->geometry->has_unmeshed_edge_beziers(1));
  EXPECT_EQ(doc->geometry->get_edge_colours(1), nullptr);
}

// Eight threads ask for the same body at once, by way of both nodes that place it, and must all
// receive one object.
TEST(Reader, ConcurrentCallersShareOneBody) {
  auto doc = open(step_file(assembly));
  ASSERT_TRUE(doc.has_value());
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates. No lock is needed, and the joins come before the slots are read.
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = doc->get_brep(1 + i % 2).raw(); });
  for (auto& t : threads) t.join();
  // Without this check, eight null results would count as equal and the test would pass.
  ASSERT_NE(seen[0], nullptr);
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
}

// A CSG solid is a body of its representation, without an exact B-rep; a tree whose operands
// are shared is read without evaluating it.
TEST(Reader, CsgItemsAreBodiesWithoutBreps) {
  auto doc = open(fixture("shared_operand_csg_tree.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->nodes.size(), 1u);
  EXPECT_EQ(doc->nodes[0].id, "#200");
  EXPECT_EQ(doc->nodes[0].name, "tree");
  EXPECT_TRUE(doc->nodes[0].has_geometry);
  // The node reports geometry while its B-rep handle is empty, so callers must not take
  // has_geometry as a promise that get_brep yields something.
  EXPECT_FALSE(doc->get_brep(0));
}

TEST(Reader, HiddenRepresentationsAndItems) {
  // The cases hide the whole representation #200, then its solid #220 through a layer, then the
  // placement #4. The last is an item of the representation too, but not a body, so hiding it
  // leaves the parts visible.
  struct Case {
    const char* hide;
    bool first_visible;
  } cases[] = {{"#900=INVISIBILITY((#200));\n", false},
               {"#900=INVISIBILITY((#901));\n#901=PRESENTATION_LAYER_ASSIGNMENT('l','',(#220));\n", false},
               {"#900=INVISIBILITY((#4));\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hide);
    auto doc = open(step_file(cat({assembly, c.hide})));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->nodes[1].visible, c.first_visible);
    EXPECT_EQ(doc->nodes[2].visible, c.first_visible);
    // Hiding the parts does not spread up to the assembly that places them.
    EXPECT_TRUE(doc->nodes[0].visible);
  }
}

TEST(Reader, TwoBodiesAreNamedByThemselves) {
  // No relationship ties #240 to the assembly, so its two solids become nodes without a parent,
  // which is how the loop below tells them from the placed parts.
  auto doc = open(step_file(cat({assembly, R"(#230=MANIFOLD_SOLID_BREP('',#212);
#240=ADVANCED_BREP_SHAPE_REPRESENTATION('two',(#220,#230),#8);
)"})));
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> names;
  for (const auto& n : doc->nodes)
    if (n.kind == "part" && n.parent == std::nullopt) names.push_back(n.name);
  // With two bodies in one representation its name 'two' is not used: #220 has its own name
  // 'solid', and #230, whose name is empty, falls back to its id.
  EXPECT_EQ(names, (std::vector<std::string>{"solid", "#230"}));
}

TEST(Reader, SchemaPropertiesAndNotes) {
  struct Case {
    // Pasted by step_file between the quotes of FILE_SCHEMA. The text A','B therefore closes one
    // string and opens another, which makes a list of two schemas.
    std::string schemas;
    std::string schema_property;
    bool schema_note;
  } cases[] = {
      {"AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }", "AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }", false},
      {"AUTOMOTIVE_DESIGN','CONFIG_CONTROL_DESIGN", "AUTOMOTIVE_DESIGN, CONFIG_CONTROL_DESIGN", false},
      {"NO_SUCH_SCHEMA", "NO_SUCH_SCHEMA", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schemas);
    auto doc = open(step_file("#1=CARTESIAN_POINT('',(0.,0.,0.));\n", c.schemas));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_TRUE(doc->nodes.empty());
    ASSERT_GE(doc->properties.size(), 2u);
    EXPECT_EQ(doc->properties[0].name, "Schema");
    EXPECT_EQ(doc->properties[0].value.display(), c.schema_property);
    EXPECT_EQ(doc->properties[1].name, "Schema read");
    ASSERT_FALSE(doc->diagnostics.empty());
    // The data hold a single point and no unit, so each case gets this note first and a schema
    // note can only be the second.
    EXPECT_EQ(doc->diagnostics[0], "no length unit resolved from GLOBAL_UNIT_ASSIGNED_CONTEXT or LENGTH_UNIT; assumed metres");
    // The size is tested first so that index 1 is not read when there is just one note. Only the
    // start of the text is matched, which leaves open the schema that was chosen instead.
    bool noted = doc->diagnostics.size() > 1 &&
                 doc->diagnostics[1].starts_with(cat({"no schema registered for ", c.schemas, "; read against "}));
    EXPECT_EQ(noted, c.schema_note);
  }
}

TEST(Reader, FailuresAreParsingErrors) {
  // The second text breaks off inside a record: the data lack a closing bracket and newline, so
  // the parser meets "#1=FOO(ENDSEC;".
  for (const std::string& text : {std::string("not a step file"), step_file("#1=FOO(", "AUTOMOTIVE_DESIGN")}) {
    auto doc = open(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind, orvalinth::CadError::Kind::parsing_error);
  }
}

TEST(Reader, StyledEdgesGiveEdgeColours) {
  auto doc = open(step_file(cat({assembly, R"(#500=COLOUR_RGB('',0.,1.,0.);
#501=STYLED_ITEM('',(#500),#502);
#502=EDGE_CURVE('',$,$,$,.T.);
#503=COLOUR_RGB('',1.,0.,0.);
#504=STYLED_ITEM('',(#503),#211);
)"})));
  ASSERT_TRUE(doc.has_value());
  // Face #211 has an empty bound list, so nothing links edge #502 to the solid, yet its colour is
  // expected in the map of node 1.
  const auto* colours = doc->geometry->get_edge_colours(1);
  ASSERT_NE(colours, nullptr);
  ASSERT_EQ(colours->size(), 1u);
  // The key is the edge's instance number without the '#'. COLOUR_RGB carries no alpha, and the
  // reader gives 1.
  EXPECT_EQ(colours->at(502), (orvalinth::Rgba{0, 1, 0, 1}));
  // The face's colour makes the body's colour.
  ASSERT_EQ(doc->nodes[1].colours.size(), 1u);
  EXPECT_EQ(doc->nodes[1].colours[0], (orvalinth::Rgba{1, 0, 0, 1}));
}

TEST(Reader, WireframeNodesAndNaming) {
  const char* wire = R"(#600=VECTOR('',#3,1.);
#601=LINE('',#1,#600);
#602=TRIMMED_CURVE('',#601,(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(2.)),.T.,.PARAMETER.);
#603=TRIMMED_CURVE('',#601,(PARAMETER_VALUE(1.)),(PARAMETER_VALUE(3.)),.T.,.PARAMETER.);
#604=POLYLINE('',());
#605=GEOMETRIC_CURVE_SET('',(#602,#603,#604));
#606=GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('wires',(#605),#8);
#607=GEOMETRIC_CURVE_SET('',(#602));
#608=GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('single',(#607),#8);
)";
  auto doc = open(step_file(cat({assembly, wire})));
  ASSERT_TRUE(doc.has_value());
  std::vector<std::pair<std::string, std::string>> curves;
  for (const auto& n : doc->nodes)
    if (n.kind == "curve") curves.emplace_back(n.id, n.name);
  // The two curves of 'wires' are named by kind and id, while the lone curve of 'single' takes its
  // representation's name. #602 is in both sets and gives a node for each. The polyline without
  // points gives none.
  EXPECT_EQ(curves, (std::vector<std::pair<std::string, std::string>>{
                        {"#602", "curve #602"}, {"#603", "curve #603"}, {"#602", "single"}}));
  const auto* node = find(*doc, "curve");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(doc->geometry->get_generator(node->index), "curve");
  ASSERT_NE(doc->geometry->get_curves_as_beziers(node->index), nullptr);
  const auto* box = doc->geometry->get_bounds(node->index);
  ASSERT_NE(box, nullptr);
  // The line starts at the origin and runs along x with a vector of length 1, so the parameters 0
  // to 2 end at x = 2. Bounds stay in file units and are not scaled to metres.
  EXPECT_DOUBLE_EQ(box->max.x, 2.0);
}

TEST(Reader, SimpleMeshSwitchIsReadAtEveryRead) {
  // Built once, before the variable changes, so the cases fail if the reader keeps the value it
  // saw at construction.
  orvalinth_step_ap::StepApReader reader(registry());
  struct Case {
    const char* value;  // nullptr: unset
    bool simple;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The environment belongs to the whole process, so the variable is removed again after the
    // loop to keep the last case out of the checks and tests that follow. An empty value is set
    // here, not unset, and must still mean off.
    if (c.value) ::setenv("ORVALINTH_SIMPLE_MESH", c.value, 1);
    else ::unsetenv("ORVALINTH_SIMPLE_MESH");
    // The value is judged as text, not as a number: "00" switches the mode on, although "0" does
    // not.
    EXPECT_EQ(reader.settings(false).simple, c.simple);
  }
  ::unsetenv("ORVALINTH_SIMPLE_MESH");
  EXPECT_EQ(reader.settings(true).uv_mode, 2);
  EXPECT_EQ(reader.settings(false).uv_mode, 3);
  EXPECT_FLOAT_EQ(reader.settings(false).edge_quality, 0.3f);
  EXPECT_FLOAT_EQ(orvalinth_step_ap::StepApReader::with_quality(registry(), 0.8f).settings(false).quality, 0.8f);
}

// Links #30 (placed in one occurrence), #10 (no shape), #20 (both placements), #50 (an
// occurrence under a parent that is not in the tree); joints #40 (#30 to #10) and #41 (to a
// link representation, not a link); a revolute pair that is not read.
constexpr const char* kinematics = R"(#30=KINEMATIC_LINK('thirty');
#10=KINEMATIC_LINK('');
#20=KINEMATIC_LINK('twenty');
#50=KINEMATIC_LINK('fifty');
#31=RIGID_LINK_REPRESENTATION('',(#4),#8,#30);
#21=RIGID_LINK_REPRESENTATION('',(#4),#8,#20);
#51=RIGID_LINK_REPRESENTATION('',(#4),#8,#50);
#32=KINEMATIC_LINK_REPRESENTATION_ASSOCIATION('','',#31,#200);
#22=KINEMATIC_LINK_REPRESENTATION_ASSOCIATION('','',#21,#200);
#52=KINEMATIC_LINK_REPRESENTATION_ASSOCIATION('','',#51,#200);
#33=CONTEXT_DEPENDENT_KINEMATIC_LINK_REPRESENTATION(#32,#34);
#34=PRODUCT_DEFINITION_RELATIONSHIP_KINEMATICS('','',#401);
#53=CONTEXT_DEPENDENT_KINEMATIC_LINK_REPRESENTATION(#52,#54);
#54=PRODUCT_DEFINITION_RELATIONSHIP_KINEMATICS('','',#403);
#401=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',$,$,$);
#403=NEXT_ASSEMBLY_USAGE_OCCURRENCE('3','','',#700,$,$);
#501=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#302,#502);
#502=PRODUCT_DEFINITION_SHAPE('','',#401);
#701=SHAPE_DEFINITION_REPRESENTATION(#702,#999);
#702=PRODUCT_DEFINITION_SHAPE('','',#700);
#40=KINEMATIC_JOINT('j',#30,#10);
#41=KINEMATIC_JOINT('bad',#30,#31);
#60=REVOLUTE_PAIR('','',$,#40,.T.,.T.,.T.,.T.,.T.,.T.);
)";

TEST(Kinematics, LinksJointsAndNotes) {
  auto doc = orvalinth_step_ap::StepApReader(registry()).read(
      bytes_of(step_file(cat({assembly, kinematics}), "AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF")), false, false,
      nullptr);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const auto& k = doc->kinematics;
  // Links are ordered by instance number, not by place in the file: #10, #20, #30, #50, although
  // #30 is written first.
  ASSERT_EQ(k.links.size(), 4u);
  EXPECT_EQ(k.links[0].name, "");
  EXPECT_TRUE(k.links[0].nodes.empty());
  EXPECT_EQ(k.links[1].name, "twenty");
  // Link #20 reaches #200 through #21 and #22 and names no occurrence, so it takes both nodes that
  // place that shape.
  EXPECT_EQ(k.links[1].nodes, (std::vector<orvalinth::NodeIndex>{1, 2}));
  EXPECT_EQ(k.links[2].name, "thirty");
  // Link #30 is narrowed to one node: #33 and #34 lead from its association to occurrence #401,
  // and #501 and #502 tie that occurrence to the relationship #302.
  ASSERT_EQ(k.links[2].nodes.size(), 1u);
  EXPECT_EQ(doc->nodes[k.links[2].nodes[0]].transform.origin.x, 10.0);  // placed by #302
  // Occurrence #403 has the parent #700, whose shape is given as #999, which the file does not
  // contain. No placement matches, so the link falls back to both nodes of #200 and a note is
  // left.
  EXPECT_EQ(k.links[3].nodes, (std::vector<orvalinth::NodeIndex>{1, 2}));
  ASSERT_EQ(k.joints.size(), 1u);
  EXPECT_EQ(k.joints[0].name, "j");
  // Start and end are positions in k.links, not instance numbers: #30 sits at 2 and #10 at 0.
  EXPECT_EQ(k.joints[0].start, 2u);
  EXPECT_EQ(k.joints[0].end, 0u);
  std::vector<std::string> expected{
      "kinematics: link '' names no geometry that is in the tree",
      "kinematics: link 'fifty' names a placement that is not in the tree; resolved by its shape alone",
      "kinematics: joint 'bad' connects something that is not a kinematic link",
      "kinematics: pairs, ranges, mechanism states and motion sequences are present but not read"};
  std::vector<std::string> notes;
  // Keeps only the kinematics notes, so notes from other stages of the read do not disturb the
  // comparison.
  for (const auto& n : doc->diagnostics)
    if (n.starts_with("kinematics: ")) notes.push_back(n);
  // Both lists are sorted because the order of the notes is not part of what is tested. The full
  // comparison still catches a missing, extra or repeated note.
  std::sort(notes.begin(), notes.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(notes, expected);
}

// The plain assembly must read without error and leave both lists empty.
TEST(Kinematics, FilesWithoutKinematicsGetNone) {
  auto doc = open(step_file(assembly));
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->kinematics.links.empty());
  EXPECT_TRUE(doc->kinematics.joints.empty());
}

}  // namespace
