// The scene's node tree, node data, meshes, curves, boxes, meshing run and queries, through the
// exports, over documents built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "documents.hpp"
#include "orvalinth.h"
#include "scene.hpp"
#include "scene_handle.hpp"

namespace {

using capi_test::document_of;

using SceneDeleter = capi_test::SceneCloser;
using ScenePtr = std::unique_ptr<OrvalinthScene, SceneDeleter>;

// The returned pointer owns the scene and closes it through orvalinth_close when the test ends,
// also when an ASSERT leaves the test early. The document is moved in, so a test has to finish its
// changes to nodes and properties before this call.
ScenePtr scene_with(orvalinth::CadDocument document,
                    orvalinth::Convention convention = *orvalinth::Convention::preset(0)) {
  return ScenePtr(orvalinth_capi::scene_of(std::move(document), convention, std::nullopt));
}

TEST(SceneTree, TextsAreCutAtNulKeptAndNeverNullForEmpty) {
  auto document = document_of({true, false});
  // The explicit length of 11 (4 + 1 + 6) keeps the NUL and the text behind it in the string.
  // Built from the literal alone, the name would already end at "bolt" and the cut would go
  // untested.
  document.nodes[0].name = std::string("bolt\0hidden", 11);
  document.nodes[1].name = "";
  document.nodes[1].kind = "PRODUCT";
  auto scene = scene_with(std::move(document));
  const char* name = orvalinth_node_name(scene.get(), 0);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "bolt");
  // Comparing addresses, not text: a second call has to hand out the same stored string, so a
  // caller may hold on to the first pointer while asking again.
  EXPECT_EQ(name, orvalinth_node_name(scene.get(), 0));
  EXPECT_STREQ(orvalinth_node_name(scene.get(), 1), "");
  EXPECT_STREQ(orvalinth_node_kind(scene.get(), 1), "PRODUCT");
  // Index 2 is one past the last of the two nodes. Null is kept for a refused index, while an
  // existing node with an empty name gives "".
  EXPECT_EQ(orvalinth_node_name(scene.get(), 2), nullptr);
  EXPECT_STREQ(orvalinth_schema(scene.get()), "");
  EXPECT_EQ(orvalinth_schema(scene.get()), orvalinth_schema(scene.get()));
}

TEST(SceneTree, SourceNamesDiagnosticsAndSchemas) {
  auto document = document_of({true});
  document.diagnostics = {"first note", std::string("cut\0here", 8)};
  // The value is a list, so it is read back in list form with brackets, "[AP214]". It answers
  // orvalinth_schema_read alone; orvalinth_schema stays empty.
  document.properties.push_back({"Schema read", orvalinth::Value::list({orvalinth::Value::text("AP214")})});
  OrvalinthScene* named = orvalinth_capi::scene_of(std::move(document), *orvalinth::Convention::preset(0), "a/b.step");
  EXPECT_STREQ(orvalinth_source_name(named), "a/b.step");
  EXPECT_EQ(orvalinth_diagnostic_count(named), 2u);
  EXPECT_STREQ(orvalinth_diagnostic(named, 1), "cut");
  EXPECT_EQ(orvalinth_diagnostic(named, 2), nullptr);
  EXPECT_STREQ(orvalinth_schema_read(named), "[AP214]");
  EXPECT_STREQ(orvalinth_schema(named), "");
  EXPECT_EQ(orvalinth_geometry_diagnostic(named, 0), nullptr);  // nothing collected yet
  EXPECT_EQ(orvalinth_geometry_diagnostic_count(named), 0u);
  EXPECT_EQ(orvalinth_geometry_diagnostic(named, 0), nullptr);
  // This scene is a raw pointer and has to be closed by hand. The checks above are EXPECTs, which
  // carry on after a failure, so the close is still reached.
  orvalinth_close(named);
  // A source name holding a NUL is refused as a whole and reads as null, unlike node names and
  // diagnostics, which are cut at the NUL.
  OrvalinthScene* nul = orvalinth_capi::scene_of(document_of({}), *orvalinth::Convention::preset(0),
                                                 std::string("a\0b.step", 8));
  EXPECT_EQ(orvalinth_source_name(nul), nullptr);
  EXPECT_EQ(orvalinth_node_name(nul, 0), nullptr);  // no nodes: every index refused
  EXPECT_EQ(orvalinth_node_mesh(nul, 0).positions, nullptr);
  orvalinth_close(nul);
}

TEST(SceneTree, ParentsDepthsAndCycles) {
  auto document = document_of({false, false, false, false});
  document.roots = {0};
  document.nodes[0].children = {1};
  document.nodes[1].parent = 0;
  document.nodes[1].children = {2};
  document.nodes[2].parent = 1;
  document.nodes[3].parent = 3;  // a node that is its own parent
  // Selecting node 2 is redirected to node 0. The other nodes leave this unset and answer with
  // their own index.
  document.nodes[2].select_as = 0;
  auto scene = scene_with(std::move(document));
  // Depth counts the steps up the parents: node 2 goes to 1, then to 0, which gives 2. Node 3
  // never reaches a root, so its walk has to be bounded; with four nodes it ends at 5 instead of
  // looping. Node 9 does not exist and gives ORVALINTH_NONE for parent and selection, but 0 for
  // depth.
  const struct {
    std::uint32_t node, parent, depth, select;
  } cases[] = {{0, ORVALINTH_NONE, 0, 0}, {1, 0, 1, 1}, {2, 1, 2, 0}, {3, 3, 5, 3}, {9, ORVALINTH_NONE, 0, ORVALINTH_NONE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(orvalinth_node_parent(scene.get(), c.node), c.parent);
    EXPECT_EQ(orvalinth_node_depth(scene.get(), c.node), c.depth);
    EXPECT_EQ(orvalinth_node_select_as(scene.get(), c.node), c.select);
  }
  EXPECT_EQ(orvalinth_root_count(scene.get()), 1u);
  EXPECT_EQ(orvalinth_node_child(scene.get(), 0, 0), 1u);
  // Node 0 has one child, so child index 1 is already past the end and gives ORVALINTH_NONE.
  EXPECT_EQ(orvalinth_node_child(scene.get(), 0, 1), ORVALINTH_NONE);
}

TEST(SceneTree, ColoursFallBackToTheInstancedBodyOnly) {
  auto document = document_of({true, false, true});
  document.nodes[0].colours = {{1, 0, 0, 1}};
  document.nodes[1].instance_of = 0;  // no geometry, instances a coloured body
  auto scene = scene_with(std::move(document));
  float rgba[4] = {};
  ASSERT_TRUE(orvalinth_node_color(scene.get(), 1, rgba));
  EXPECT_EQ(rgba[0], 1.0f);
  // The output array is optional: with null the call only tells whether the node has a colour.
  EXPECT_TRUE(orvalinth_node_color(scene.get(), 1, nullptr));
  // The sevens are a marker. They must survive the call that returns false, which shows that the
  // output is written only when a colour is found.
  float untouched[4] = {7, 7, 7, 7};
  EXPECT_FALSE(orvalinth_node_color(scene.get(), 2, untouched));  // geometry, no colour: no fallback
  EXPECT_EQ(untouched[0], 7.0f);
}

TEST(SceneTree, AttributesByKind) {
  auto document = document_of({false});
  // This reference points into the document, so every property has to be added before the document
  // is moved into the scene.
  auto& props = document.nodes[0].properties;
  props.push_back(orvalinth::Property::text("Material", "Steel"));
  props.push_back({"Count", orvalinth::Value::integer(-4)});
  props.push_back({"Mass", orvalinth::Value::real(2.5)});
  props.push_back({"Load bearing", orvalinth::Value::boolean(true)});
  props.push_back({"Pair", orvalinth::Value::list({orvalinth::Value::integer(1), orvalinth::Value::integer(2)})});
  props.push_back({"Owner", orvalinth::Value::reference("#42")});
  auto scene = scene_with(std::move(document));
  ASSERT_EQ(orvalinth_node_attribute_count(scene.get(), 0), 6u);
  // A null text marks the kinds whose value is read from a typed field (integer, real, boolean).
  // Text, list and reference values are handed out as strings, the list in its printed form "[1,
  // 2]".
  const struct {
    const char* name;
    std::uint32_t kind;
    const char* text;
  } expected[] = {{"Material", ORVALINTH_ATTRIBUTE_TEXT, "Steel"}, {"Count", ORVALINTH_ATTRIBUTE_INTEGER, nullptr},
                  {"Mass", ORVALINTH_ATTRIBUTE_REAL, nullptr},     {"Load bearing", ORVALINTH_ATTRIBUTE_BOOLEAN, nullptr},
                  {"Pair", ORVALINTH_ATTRIBUTE_LIST, "[1, 2]"},    {"Owner", ORVALINTH_ATTRIBUTE_REFERENCE, "#42"}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].name);
    const auto a = orvalinth_node_attribute(scene.get(), 0, i);
    EXPECT_STREQ(a.name, expected[i].name);
    EXPECT_EQ(a.kind, expected[i].kind);
    if (expected[i].text) {
      EXPECT_STREQ(a.text, expected[i].text);
    } else {
      EXPECT_EQ(a.text, nullptr);
    }
  }
  EXPECT_EQ(orvalinth_node_attribute(scene.get(), 0, 1).integer, -4);
  EXPECT_EQ(orvalinth_node_attribute(scene.get(), 0, 2).real, 2.5);
  EXPECT_EQ(orvalinth_node_attribute(scene.get(), 0, 3).boolean, 1);
  // Six attributes have the indices 0 to 5, so index 6 is the first one past the end and gives an
  // emptied record: no name and kind 0.
  const auto past = orvalinth_node_attribute(scene.get(), 0, 6);
  EXPECT_EQ(past.name, nullptr);
  EXPECT_EQ(past.kind, 0u);
}

TEST(SceneTree, TransformsAreWrittenColumnMajorAsStored) {
  auto document = document_of({true});
  document.nodes[0].transform = orvalinth::math::Transform::translation({1, 2, 3});
  auto scene = scene_with(std::move(document));
  double m[16];
  orvalinth_node_transform(scene.get(), 0, m);
  // Column-major storage puts the translation in the fourth column, elements 12 to 14. Element 3
  // is the bottom of the first column; it would hold the 1 if rows and columns were swapped.
  EXPECT_EQ(m[12], 1);
  EXPECT_EQ(m[13], 2);
  EXPECT_EQ(m[14], 3);
  EXPECT_EQ(m[15], 1);
  EXPECT_EQ(m[3], 0);
  // The array still holds the translation from the first call, so the 0 now expected in m[12]
  // proves that the identity was written and the array not merely left alone.
  orvalinth_node_transform(scene.get(), 5, m);  // invalid: the identity
  EXPECT_EQ(m[12], 0);
  EXPECT_EQ(m[0], 1);
}

TEST(SceneMeshes, InstancesShareTheirBodysCopyAndNarrowToNearestFloat) {
  auto document = document_of({true, false});
  document.nodes[1].instance_of = 0;
  auto scene = scene_with(std::move(document));
  const auto body = orvalinth_node_mesh(scene.get(), 0);
  const auto instance = orvalinth_node_mesh(scene.get(), 1);
  ASSERT_NE(body.positions, nullptr);
  // The same address for both nodes: the body is narrowed to floats once, and its instances share
  // that copy instead of each making their own.
  EXPECT_EQ(body.positions, instance.positions);
  EXPECT_EQ(body.vertex_count, 4u);
  EXPECT_EQ(body.index_count, 12u);
  EXPECT_EQ(body.normals, nullptr);
  EXPECT_EQ(body.uvs, nullptr);
  EXPECT_EQ(body.colors, nullptr);
  // Being instanced takes the body itself out of the nodes to mesh, although orvalinth_node_mesh
  // still answers for it above. The instance stands in for it.
  EXPECT_FALSE(orvalinth_node_can_mesh(scene.get(), 0));  // instanced by node 1
  EXPECT_TRUE(orvalinth_node_can_mesh(scene.get(), 1));
  EXPECT_STREQ(orvalinth_node_generator(scene.get(), 1), "test mesher");
  EXPECT_EQ(orvalinth_node_generator(scene.get(), 1), orvalinth_node_generator(scene.get(), 0));
}

// A mesh joined from pieces with and without uvs, normals or colours carries fewer of them than
// positions. A host reads vertex_count entries of every list it is handed, so such a list is not
// handed out at all; lists with one entry per position are.
TEST(SceneMeshes, AttributeListsShorterThanThePositionsAreNotHandedOut) {
  orvalinth::CadDocument document;
  orvalinth::Node node;
  node.has_geometry = true;
  document.nodes.push_back(node);
  document.roots.push_back(0);
  std::vector<orvalinth::MeshGeometry::Mesher> meshers;
  // Against four positions there are four normals, three uvs and one colour, so only the normals
  // are complete. The uvs miss by a single entry, which a test for a merely non-empty list would
  // let through.
  meshers.push_back([] {
    orvalinth::Mesh mesh = capi_test::tetrahedron();
    mesh.normals.assign(4, {0, 0, 1});
    mesh.uvs.assign(3, {0.5, 0.5});
    mesh.colours.assign(1, {1, 0, 0, 1});
    return mesh;
  });
  document.geometry = std::make_unique<orvalinth::MeshGeometry>(orvalinth::MeshGeometry::make(std::move(meshers), "test"));
  auto scene = scene_with(std::move(document));
  const auto wide = orvalinth_node_mesh64(scene.get(), 0);
  const auto narrow = orvalinth_node_mesh(scene.get(), 0);
  ASSERT_EQ(wide.vertex_count, 4u);
  ASSERT_EQ(narrow.vertex_count, 4u);
  ASSERT_NE(wide.normals, nullptr);
  ASSERT_NE(narrow.normals, nullptr);
  // Element 11 is the z of the fourth normal (3 * 3 + 2), the last number a host would read for
  // four vertices.
  EXPECT_EQ(wide.normals[11], 1.0);
  EXPECT_EQ(narrow.normals[11], 1.0f);
  EXPECT_EQ(wide.uvs, nullptr);
  EXPECT_EQ(narrow.uvs, nullptr);
  EXPECT_EQ(wide.colors, nullptr);
  EXPECT_EQ(narrow.colors, nullptr);
}

TEST(SceneMeshes, NarrowingRoundsToNearest) {
  orvalinth::Mesh mesh;
  // The largest float is about 3.40282347e38. The fifth number lies just above it and rounds down
  // to it anyway; the sixth lies beyond the halfway point to the next step, where plain rounding
  // would give infinity, so it needs the clamp just as 1e300 does.
  mesh.positions = {{0.1, -0.1, 1e300}, {-1e300, 3.4028235e38, 3.4028236e38}};
  mesh.indices = {0, 1, 0};
  const auto narrowed = orvalinth_capi::Narrowed::of(mesh);
  EXPECT_EQ(narrowed.positions[0], 0.1f);
  // The nearest float to 0.1 lies slightly above it. Narrowing by truncation would give the float
  // below, so this exact value tells the two apart.
  EXPECT_EQ(static_cast<double>(narrowed.positions[0]), 0.100000001490116119384765625);
  EXPECT_EQ(narrowed.positions[1], -0.1f);
  // Finite doubles past the float range give the nearest finite float, never an infinity.
  const float largest = std::numeric_limits<float>::max();
  EXPECT_EQ(narrowed.positions[2], largest);
  EXPECT_EQ(narrowed.positions[3], -largest);
  EXPECT_EQ(narrowed.positions[4], largest);
  EXPECT_EQ(narrowed.positions[5], largest);
}

TEST(SceneMeshes, F64ViewPointsIntoTheDocumentAndForgetResetsTheCounter) {
  // Counts how often the mesher runs. It is declared before the scene and so outlives it, which
  // matters because the document is given its address.
  std::atomic<int> builds{0};
  auto scene = scene_with(document_of({true, false}, &builds));
  EXPECT_FALSE(orvalinth_node_is_meshed(scene.get(), 0));
  const auto view = orvalinth_node_mesh64(scene.get(), 0);
  ASSERT_NE(view.positions, nullptr);
  EXPECT_EQ(view.positions[3], 1.0);
  EXPECT_TRUE(orvalinth_node_is_meshed(scene.get(), 0));
  EXPECT_EQ(orvalinth_node_triangle_estimate(scene.get(), 0), 4);
  // A node without geometry has no estimate, and -1 says so; 0 would read as an empty mesh.
  EXPECT_EQ(orvalinth_node_triangle_estimate(scene.get(), 1), -1);
  EXPECT_EQ(orvalinth_node_mesh64(scene.get(), 1).positions, nullptr);
  const auto copy = orvalinth_node_mesh(scene.get(), 0);
  // The result counts nodes that have a mesh, here one, while the total read further down counts
  // both nodes visited.
  EXPECT_EQ(orvalinth_realize_all(scene.get()), 1u);
  // Forgetting clears the progress count and the meshed state but keeps the total of 2. The float
  // copy belongs to the scene and survives, so asking for the mesh again returns the same address
  // and the mesher still has run only once.
  orvalinth_forget_meshes(scene.get());
  EXPECT_EQ(orvalinth_realized(scene.get()), 0u);
  EXPECT_EQ(orvalinth_realize_total(scene.get()), 2u);
  EXPECT_FALSE(orvalinth_node_is_meshed(scene.get(), 0));
  EXPECT_EQ(orvalinth_node_mesh(scene.get(), 0).positions, copy.positions);  // the scene's copy stays
  EXPECT_EQ(builds.load(), 1);
}

TEST(SceneMeshes, HugeEstimatesSaturate) {
  auto document = document_of({true});
  // with_estimators works on a geometry given up by its owner, so the document lets go of it
  // first. The cast relies on document_of having built a MeshGeometry.
  auto* geometry = static_cast<orvalinth::MeshGeometry*>(document.geometry.release());
  // The estimate is 2^64 - 1, more than a signed 64-bit result can hold. A plain conversion would
  // turn it into -1, the answer for no estimate at all, so it has to stop at the largest signed
  // value.
  std::vector<orvalinth::MeshGeometry::Estimator> estimators{[] { return std::optional<std::uint64_t>(~0ull); }};
  document.geometry = std::make_unique<orvalinth::MeshGeometry>(std::move(*geometry).with_estimators(std::move(estimators)));
  // The contents have moved to the new geometry, but release() left the old object without an
  // owner, so it still has to be deleted.
  delete geometry;
  auto scene = scene_with(std::move(document));
  EXPECT_EQ(orvalinth_node_triangle_estimate(scene.get(), 0), std::numeric_limits<std::int64_t>::max());
}

TEST(MeshingRun, CountsMeshedNodesAndHonoursCancel) {
  auto scene = scene_with(document_of({true, false, true, false, false}));
  // Two of the five nodes have geometry. The return value counts those two, while the progress
  // counter runs over all five, so that it ends equal to the total.
  EXPECT_EQ(orvalinth_realize_all(scene.get()), 2u);
  EXPECT_EQ(orvalinth_realized(scene.get()), 5u);
  EXPECT_EQ(orvalinth_realize_total(scene.get()), 5u);
  EXPECT_EQ(orvalinth_realize_meshes(scene.get(), 1), 2u);  // no node has GPU surfaces
  // Cancelling takes effect even with no run in progress: the next run stops before its first
  // node. It returns 0 although both meshes exist already, and the progress goes back to 0 while
  // the total stays at 5.
  orvalinth_cancel(scene.get());
  EXPECT_EQ(orvalinth_realize_all(scene.get()), 0u);
  EXPECT_EQ(orvalinth_realized(scene.get()), 0u);
  EXPECT_EQ(orvalinth_realize_total(scene.get()), 5u);

  auto empty = scene_with(document_of({}));
  EXPECT_EQ(orvalinth_realize_all(empty.get()), 0u);
  EXPECT_EQ(orvalinth_realize_total(empty.get()), 0u);
}

TEST(SceneCurves, DegenerateLinesDropWithTheirColours) {
  using orvalinth::Polyline;
  const Polyline one{{0, 0, 0}}, two{{0, 0, 0}, {1, 0, 0}}, three{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const orvalinth::Rgba red{1, 0, 0, 1}, unset = orvalinth::no_colour, nan_alpha{0, 0, 1, NAN};
  // Lines of fewer than two points are dropped, and a kept colour takes four floats. In the second
  // case the red of the dropped line goes with it; unset and red remain, giving 8. In the third
  // the only set colour belongs to the dropped line, so no colours are left to hand out. A colour
  // list whose length differs from that of the lines is ignored entirely, since its entries cannot
  // be matched to lines.
  const struct {
    const char* name;
    std::vector<Polyline> lines;
    std::vector<orvalinth::Rgba> colours;
    std::vector<std::uint32_t> counts;
    std::size_t colour_floats;
  } cases[] = {
      {"short line dropped", {one, two, three}, {}, {2, 3}, 0},
      {"colour of a dropped line dropped too", {one, two, three}, {red, unset, red}, {2, 3}, 8},
      {"every kept colour unset", {one, two}, {red, unset}, {2}, 0},
      {"mismatched colour count", {two, three}, {red}, {2, 3}, 0},
      {"one set one unset kept whole", {two, three}, {red, unset}, {2, 3}, 8},
      {"NaN alpha counts as set", {two}, {nan_alpha}, {2}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = orvalinth_capi::Lines::of_coloured(c.lines, c.colours);
    EXPECT_EQ(lines.point_counts, c.counts);
    EXPECT_EQ(lines.colors.size(), c.colour_floats);
  }
}

TEST(SceneCurves, MeshEdgesAndBeziersOfTheSameNodeAgree) {
  auto document = document_of({true, false});
  document.nodes[1].instance_of = 0;
  auto scene = scene_with(std::move(document));
  const auto beziers = orvalinth_node_edge_beziers(scene.get(), 0);
  const auto beziers64 = orvalinth_node_edge_beziers64(scene.get(), 1);
  EXPECT_EQ(beziers.segment_count, beziers64.segment_count);
  // Each segment holds twelve coordinates. The floats come from the body and the doubles from its
  // instance, so the loop checks both the narrowing and that the two nodes describe the same
  // curves.
  for (std::uint32_t i = 0; i < 12 * beziers.segment_count; ++i) {
    ASSERT_EQ(beziers.points[i], static_cast<float>(beziers64.points[i]));
  }
  const auto edges = orvalinth_node_edges(scene.get(), 1);
  EXPECT_EQ(edges.points, orvalinth_node_edges(scene.get(), 0).points);
  EXPECT_EQ(orvalinth_node_edge_colors(scene.get(), 0).rgba, nullptr);  // no colour map
  EXPECT_EQ(orvalinth_node_surface_edge_beziers(scene.get(), 0).segment_count, 0u);  // needs meshing
  EXPECT_EQ(orvalinth_node_curves(scene.get(), 0).polyline_count, 0u);
}

TEST(SceneBounds, NodeBoxAndSceneBoxOverPlacements) {
  // Two instances of one body, one of them moved by 10 along x.
  auto document = document_of({true, false, false});
  document.nodes[1].instance_of = 0;
  document.nodes[2].instance_of = 0;
  document.nodes[1].transform = orvalinth::math::Transform::translation({10, 0, 0});
  auto scene = scene_with(std::move(document));
  // This box is in the body's own coordinates, so the move of node 1 does not show in it.
  const auto node = orvalinth_node_bounds64(scene.get(), 0);
  EXPECT_EQ(node.min_x, 0);
  EXPECT_EQ(node.max_x, 1);
  const auto whole = orvalinth_bounds64(scene.get());
  EXPECT_EQ(whole.min_x, 0);
  // The body reaches x = 1 and the moved instance adds 10, hence 11. The minimum stays 0 because
  // the other instance was not moved.
  EXPECT_EQ(whole.max_x, 11);
  EXPECT_EQ(whole.max_z, 1);
  // Read before anything here starts a meshing run, so a total above 0 could only come from the
  // box call.
  EXPECT_EQ(orvalinth_realize_total(scene.get()), 0u);  // the scene box counts nothing
  const auto placed = orvalinth_node_bounds_placed(scene.get(), 0, nullptr);
  EXPECT_EQ(placed.max_x, 0.0f);  // a mesh has no exact surfaces
}

TEST(SceneBounds, NoPlacementsGiveZero) {
  auto document = document_of({false, false});
  auto scene = scene_with(std::move(document));
  const auto box = orvalinth_bounds(scene.get());
  EXPECT_EQ(box.min_x, 0.0f);
  EXPECT_EQ(box.max_x, 0.0f);
}

TEST(SceneSurfaces, MatrixOfTheConvention) {
  auto document = document_of({true});
  document.metres_per_unit = 0.001;
  // One unit is 0.001 metres. Preset 0 leaves coordinates as they are, preset 2 scales to metres,
  // and preset 1 scales to 0.1, a hundred to the metre, with y negated. In preset 2 elements 6 and
  // 9 take the place of 5, which sends y to z and z to y.
  const struct {
    std::uint32_t preset;
    float m0, m5, m6, m9;
  } cases[] = {{0, 1, 1, 0, 0}, {2, 0.001f, 0, 0.001f, 0.001f}, {1, 0.1f, -0.1f, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    auto scene = scene_with(document_of({true}), *orvalinth::Convention::preset(c.preset));
    // The unit is set on the document the scene already owns, so the matrix has to be worked out
    // from it when asked for.
    scene->document.metres_per_unit = 0.001;
    float m[16];
    orvalinth_surface_matrix(scene.get(), m);
    EXPECT_FLOAT_EQ(m[0], c.m0);
    EXPECT_FLOAT_EQ(m[5], c.m5);
    EXPECT_FLOAT_EQ(m[6], c.m6);
    EXPECT_FLOAT_EQ(m[9], c.m9);
    EXPECT_EQ(m[15], 1.0f);
  }
}

TEST(SceneQuery, CountThenCopy) {
  auto scene = scene_with(document_of({true, true, true, true, true}));
  // There is room for two of the five matches. The return value is the full count, so a caller can
  // ask with null first, allocate, and ask again; only as many indices as fit are written.
  std::uint32_t out[2] = {99, 99};
  EXPECT_EQ(orvalinth_query(scene.get(), "name ~= node", out, 2), 5u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 1u);
  EXPECT_EQ(orvalinth_query(scene.get(), "name ~= node", nullptr, 10), 5u);
  EXPECT_EQ(orvalinth_last_error(), nullptr);
  // A broken filter also returns 0, the same as a filter that matches nothing. The last error is
  // what tells them apart: it is null after the successful queries above and set here.
  EXPECT_EQ(orvalinth_query(scene.get(), "name ~=", out, 2), 0u);
  ASSERT_NE(orvalinth_last_error(), nullptr);
  // The byte 0xff cannot occur in UTF-8, so the text is refused for its encoding before its syntax
  // matters.
  EXPECT_EQ(orvalinth_query(scene.get(), "name ~= \xff", out, 2), 0u);
  EXPECT_STREQ(orvalinth_last_error(), "the filter is not valid UTF-8");
  EXPECT_EQ(orvalinth_query(scene.get(), nullptr, out, 2), 0u);
  EXPECT_STREQ(orvalinth_last_error(), "no filter given");
}

TEST(SceneSave, RefusalsNameTheProblem) {
  auto document = document_of({true, false});
  auto scene = scene_with(std::move(document));
  // scene_call chooses the export, and rows that save the whole scene ignore their node. Writer
  // names are matched with their case, so "STL" is unknown where "stl" is not. A node without a
  // mesh and a node that does not exist get the same wording.
  const struct {
    const char* name;
    bool scene_call;
    std::uint32_t node;
    const char* path;
    const char* format;
    const char* message;
  } cases[] = {
      {"upper-case writer name", false, 0, "/tmp/x.stl", "STL", "no mesh writer is registered as \"STL\""},
      {"node without mesh", false, 1, "/tmp/x.stl", "stl", "node 1 has no mesh to write"},
      {"node out of range", false, 7, "/tmp/x.stl", "stl", "node 7 has no mesh to write"},
      {"unknown scene format", true, 0, "/tmp/x.fbx", "fbx",
       "no scene writer is registered as \"fbx\" (glb, gltf, obj, brep)"},
      {"obj onto its own material library", true, 0, "/tmp/scene.mtl", "obj",
       "obj: /tmp/scene.mtl ends in .mtl, so the material library would overwrite the OBJ file itself; save the OBJ "
       "under another extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ok = c.scene_call ? orvalinth_scene_save(scene.get(), c.path, c.format)
                                 : orvalinth_node_save_mesh(scene.get(), c.node, c.path, c.format);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(orvalinth_last_error(), c.message);
  }
}

TEST(SceneSave, RewoundCopySwapsCompleteTrianglesOnly) {
  orvalinth::Mesh mesh;
  // Eight indices make two triangles and two left over. Swapping the last two corners turns 0, 1,
  // 2 into 0, 2, 1 and reverses the winding; the incomplete tail 6, 7 is copied unchanged.
  mesh.indices = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(orvalinth_capi::wound_counter_clockwise(mesh).indices, (std::vector<std::uint32_t>{0, 2, 1, 3, 5, 4, 6, 7}));
}

TEST(SceneBrep, MeshNodesHaveNoBrep) {
  auto scene = scene_with(document_of({true}));
  EXPECT_EQ(orvalinth_node_brep(scene.get(), 0), nullptr);
  EXPECT_STREQ(orvalinth_last_error(),
               "node 0 has no brep: only a B-rep body has one (STEP, ACIS, Rhino, OCCT .brep, IGES, IFC), not a mesh, a "
               "curve or a CSG body");
  EXPECT_EQ(orvalinth_node_brep(scene.get(), 3), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "no node 3: the scene has 1");
}

TEST(SceneFem, ChecksComeBeforeTheMesher) {
  auto scene = scene_with(document_of({true, false}));
  OrvalinthFemOptions options{};
  // Node 0 does have a mesh, so the refusal can only come from the size check, which has to run
  // before the other fields are relied on.
  options.size = 7;
  EXPECT_EQ(orvalinth_node_fem_mesh(scene.get(), 0, nullptr, &options), nullptr);
  EXPECT_STREQ(orvalinth_last_error(),
               "OrvalinthFemOptions.size is 7, which is shorter than the struct has ever been; call "
               "orvalinth_fem_options_init, or set it to sizeof(OrvalinthFemOptions), or pass NULL for defaults");
  // Null options mean the defaults and pass, which leaves the node itself as the reason for this
  // refusal.
  EXPECT_EQ(orvalinth_node_fem_mesh(scene.get(), 1, nullptr, nullptr), nullptr);
  EXPECT_STREQ(orvalinth_last_error(),
               "node 1 has neither a brep nor a mesh to mesh for a solver: only a body with geometry has one, not an "
               "assembly, a layer, an empty definition or a curve");
  EXPECT_EQ(orvalinth_node_fem_mesh(scene.get(), 2, nullptr, nullptr), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "no node 2: the scene has 2");
}

TEST(SceneSvg, OptionChecksInOrder) {
  auto scene = scene_with(document_of({true}));
  OrvalinthSvgOptions base;
  orvalinth_svg_options_init(&base);
  // Each row starts from valid options, and the message shows which check comes first. The row
  // with every field zero but a size of 88 passes size, azimuth, width and fov, and fails only at
  // the flags. The row with both up and flags wrong reports the flags, so up is checked after
  // them. The two fov rows lie half a degree outside the range at either end.
  const struct {
    const char* name;
    void (*change)(OrvalinthSvgOptions&);
    const char* message;
  } cases[] = {
      {"size 96", [](OrvalinthSvgOptions& o) { o.size = 96; },
       "svg: size is 96, not sizeof(OrvalinthSvgOptions) -- call orvalinth_svg_options_init first"},
      {"azimuth NaN", [](OrvalinthSvgOptions& o) { o.azimuth = NAN; }, "svg: azimuth must be a number"},
      {"width -1", [](OrvalinthSvgOptions& o) { o.width = -1; }, "svg: width must be a number of 0 or more"},
      {"fov 0.5", [](OrvalinthSvgOptions& o) { o.fov = 0.5; },
       "svg: fov must be 0 (orthographic) or between 1 and 179 degrees"},
      {"fov 179.5", [](OrvalinthSvgOptions& o) { o.fov = 179.5; },
       "svg: fov must be 0 (orthographic) or between 1 and 179 degrees"},
      {"flags 8", [](OrvalinthSvgOptions& o) { o.flags = 8; },
       "svg: flags name no line set -- ORVALINTH_SVG_EDGES, CURVES or ISOCURVES"},
      {"all zero but size", [](OrvalinthSvgOptions& o) { std::memset(&o, 0, sizeof o), o.size = 88; },
       "svg: flags name no line set -- ORVALINTH_SVG_EDGES, CURVES or ISOCURVES"},
      {"up 2 with flags 8", [](OrvalinthSvgOptions& o) { o.up = 2, o.flags = 8; },
       "svg: flags name no line set -- ORVALINTH_SVG_EDGES, CURVES or ISOCURVES"},
      {"up 2", [](OrvalinthSvgOptions& o) { o.up = 2; }, "svg: up must be 0 (Z) or 1 (Y)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that one row's bad value cannot cause the next row's message.
    OrvalinthSvgOptions options = base;
    c.change(options);
    EXPECT_EQ(orvalinth_node_svg_text(scene.get(), 0, &options), nullptr);
    EXPECT_STREQ(orvalinth_last_error(), c.message);
  }
  EXPECT_EQ(orvalinth_node_svg_text(scene.get(), 4, &base), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "svg: no node 4");
}

}  // namespace

namespace {

TEST(ScenePlacements, ACutAtTheCapIsNotedAndAListThatFitsIsNot) {
  // Each level holds two instances of the level below: 2^depth copies of one tetrahedron.
  const auto doubling = [](int depth) {
    auto document = capi_test::document_of({true});
    // The tetrahedron, node 0, must not be a root itself, or it would add a placement of its own
    // to the 2^depth expected.
    document.roots.clear();
    const auto add = [&](std::optional<orvalinth::NodeIndex> instance_of) {
      orvalinth::Node n;
      // The index is the size before the push, which is the position the node is about to take.
      n.index = document.nodes.size();
      n.instance_of = instance_of;
      document.nodes.push_back(n);
      return n.index;
    };
    orvalinth::NodeIndex previous = 0;
    for (int level = 0; level < depth; ++level) {
      const auto holder = add(std::nullopt);
      for (int k = 0; k < 2; ++k) {
        // Adding a node can move the whole node list in memory, so the copy is added first and the
        // holder is looked up by index afterwards, not kept as a reference.
        const auto copy = add(previous);
        document.nodes[holder].children.push_back(copy);
        document.nodes[copy].parent = holder;
      }
      previous = holder;
    }
    // The root is one instance of the topmost holder. At depth 2 it opens into two instances of
    // the lower holder, each with two of the tetrahedron: 4 copies from 8 nodes.
    document.roots = {add(previous)};
    return document;
  };
  const std::string note = "the instances stand for more than 64 placed copies; only the first 64 are drawn";
  // The cap is 64 copies. Depth 5 gives 32 and depth 6 exactly 64, which still fits and gets no
  // note; depth 7 gives 128 and is cut. Depth 30 has only 92 nodes but stands for over a billion
  // copies, so the expansion has to stop at the cap and cannot trim a finished list.
  const struct {
    int depth;
    bool cut;
  } cases[] = {{5, false}, {6, false}, {7, true}, {30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    ScenePtr scene(orvalinth_capi::scene_of(doubling(c.depth), *orvalinth::Convention::preset(0), std::nullopt, 64));
    EXPECT_EQ(scene->placements.size(), std::min<std::size_t>(std::size_t{1} << c.depth, 64));
    const std::uint32_t count = orvalinth_diagnostic_count(scene.get());
    EXPECT_EQ(count, c.cut ? 1u : 0u);
    if (c.cut) {
      EXPECT_EQ(orvalinth_diagnostic(scene.get(), 0), note);
    }
  }
}

}  // namespace
