// The document model: values, computed accessors, the mesh geometry's once-filled caches and
// the shared body handle.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "document_support.hpp"
#include "orvalinth/body_handle.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth/mesh_geometry.hpp"

namespace orvalinth {
namespace {

using doc_testing::box_mesh;
using doc_testing::FixedGeometry;
using math::Vec3;

TEST(ValueDisplay, Kinds) {
  // Text is shown raw, without added quotes or escapes, also inside lists. Reals are written out
  // in full digits, so 1e20 and 1e-6 show no exponent, a whole real such as 2.0 loses its decimal
  // point, and negative zero keeps its sign.
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value::text("a \"b\""), "a \"b\""},
      {Value::integer(-42), "-42"},
      {Value::real(2.0), "2"},
      {Value::real(0.25), "0.25"},
      {Value::real(1e20), "100000000000000000000"},
      {Value::real(1e-6), "0.000001"},
      {Value::real(-0.0), "-0"},
      {Value::real(std::nan("")), "NaN"},
      {Value::real(-INFINITY), "-inf"},
      {Value::boolean(true), "true"},
      {Value::list({}), "[]"},
      {Value::list({Value::text("a"), Value::integer(1)}), "[a, 1]"},
      {Value::list({Value::list({Value::boolean(false)}), Value::reference("#12")}), "[[false], #12]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.display(), c.text);
  }
  // These two indices pin the order of the alternatives in the variant. Putting a new kind before
  // one of them would shift its index and fail here.
  EXPECT_EQ(Value::text("x").kind.index(), 0u);
  EXPECT_EQ(Value::reference("x").kind.index(), 5u);
  const Property p = Property::text("Name", "Wall");
  EXPECT_EQ(p.name, "Name");
  EXPECT_EQ(p.value.display(), "Wall");
}

TEST(BeziersFromPolylines, StraightThirds) {
  // Only the middle polyline has segments. A single point and an empty list yield no piece, so its
  // two segments make up the whole result.
  auto pieces = beziers_from_polylines({{{0, 0, 0}}, {{0, 0, 0}, {3, 0, 0}, {3, 6, 0}}, {}});
  ASSERT_EQ(pieces.size(), 2u);
  // The inner control points sit at one and two thirds of the segment: from x = 0 to 3 they are 1
  // and 2. With equal weights the cubic is then straight and moves at constant speed.
  EXPECT_EQ(pieces[0].points[1], (Vec3{1, 0, 0}));
  EXPECT_EQ(pieces[0].points[2], (Vec3{2, 0, 0}));
  EXPECT_EQ(pieces[1].points[0], (Vec3{3, 0, 0}));
  EXPECT_EQ(pieces[1].points[3], (Vec3{3, 6, 0}));
  for (const auto& p : pieces) EXPECT_EQ(p.weights, (std::array<double, 4>{1, 1, 1, 1}));
}

TEST(DocumentAccessors, OutOfRangeNodesGiveEmptyAnswers) {
  CadDocument doc = doc_testing::document_of(2, [](std::uint64_t) { return box_mesh(); });
  // The first index past the end is 2. The loop also tries the one after it and the largest value,
  // which would wrap to 0 if a bounds check added one to it.
  const NodeIndex n = doc.nodes.size();
  EXPECT_EQ(doc.node(1), &doc.nodes[1]);
  EXPECT_EQ(doc.node(n), nullptr);
  for (NodeIndex node : {n, n + 1, std::numeric_limits<NodeIndex>::max()}) {
    EXPECT_EQ(doc.get_mesh(node), nullptr);
    EXPECT_EQ(doc.get_edges_as_beziers(node), nullptr);
    EXPECT_EQ(doc.get_isocurves_as_beziers(node), nullptr);
    EXPECT_EQ(doc.get_bounds(node), nullptr);
    EXPECT_EQ(doc.get_surfaces(node), nullptr);
    EXPECT_FALSE(doc.get_brep(node));
    EXPECT_FALSE(doc.is_meshed(node));
    EXPECT_FALSE(doc.estimate_triangles(node));
    EXPECT_FALSE(doc.get_surface_proxy_mesh(node, 4));
    EXPECT_TRUE(doc.get_curves_as_polylines(node).empty());
    EXPECT_TRUE(doc.edge_colours(node).empty());
    EXPECT_TRUE(doc.edges_with_colours(node).first.empty());
    EXPECT_TRUE(doc.surface_edges_with_colours(node).first.empty());
    EXPECT_TRUE(doc.get_isocurves_from_surfaces(node).empty());
    // Forgetting goes straight to the geometry, without the document in between, so the geometry
    // itself must tolerate an index it has no node for.
    doc.geometry->forget_mesh(node);
  }
  // With no nodes and no geometry assigned, even index 0 is out of range and must give an empty
  // answer.
  CadDocument empty;
  EXPECT_EQ(empty.get_mesh(0), nullptr);
  EXPECT_TRUE(empty.edges_with_colours(0).first.empty());
}

// Answers every node index with the same edges, ids and colours, so a test can make the lists
// disagree in length. The getters return pointers to the members, which stay valid only as long as
// this object lives.
class ColouredEdges final : public CadGeometry {
 public:
  std::vector<RationalBezier> edges;
  std::vector<std::optional<std::uint64_t>> ids;
  EdgeColours colours;
  const Mesh* get_mesh(NodeIndex) const override { return nullptr; }
  const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex) const override { return nullptr; }
  const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex) const override { return &edges; }
  const std::vector<Polyline>* get_edges_as_polylines(NodeIndex) const override { return nullptr; }
  const std::vector<std::optional<std::uint64_t>>* get_edge_ids(NodeIndex) const override { return &ids; }
  const EdgeColours* get_edge_colours(NodeIndex) const override { return &colours; }
  const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex) const override { return nullptr; }
  const std::vector<Vec3>* get_points(NodeIndex) const override { return nullptr; }
  bool is_meshed(NodeIndex) const override { return false; }
  void forget_mesh(NodeIndex) override {}
  std::optional<std::uint64_t> estimate_triangles(NodeIndex) const override { return std::nullopt; }
  const std::vector<gpu_surface::GpuSurface>* get_surfaces(NodeIndex) const override { return nullptr; }
  BodyHandle get_brep(NodeIndex) const override { return {}; }
  const math::Aabb* get_bounds(NodeIndex) const override { return nullptr; }
  std::string_view get_generator(NodeIndex) const override { return ""; }
};

TEST(EdgeColours, OneColourPerEdgeOrNone) {
  const Rgba red{1, 0, 0, 1};
  const RationalBezier line = RationalBezier::line({0, 0, 0}, {1, 0, 0});
  // Edge i takes the colour mapped to id i. In "mixed" only id 7 is in the map, so the edge
  // without an id and the one with id 9 get no_colour. If no id matches, or one id faces two edges
  // and cannot be paired, the whole list is empty instead of being filled with no_colour.
  const struct {
    const char* name;
    std::vector<std::optional<std::uint64_t>> ids;
    std::size_t edges;
    EdgeColours map;
    std::vector<Rgba> expected;
  } cases[] = {
      {"mixed", {7, std::nullopt, 9}, 3, {{7, red}}, {red, no_colour, no_colour}},
      {"no entry for any id", {1, 2}, 2, {{7, red}}, {}},
      {"counts differ", {7}, 2, {{7, red}}, {}},
      {"all present", {7, 7}, 2, {{7, red}}, {red, red}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto geometry = std::make_unique<ColouredEdges>();
    geometry->edges.assign(c.edges, line);
    geometry->ids = c.ids;
    geometry->colours = c.map;
    CadDocument doc;
    doc.geometry = std::move(geometry);
    EXPECT_EQ(doc.edge_colours(0), c.expected);
    // The edges come back in full even when there are no colours, so a caller has to check for an
    // empty colour list before indexing it by edge.
    auto [lines, colours] = doc.edges_with_colours(0);
    EXPECT_EQ(lines.size(), c.edges);
    EXPECT_EQ(colours, c.expected);
  }
}

TEST(FlattenCurves, ToleranceFromBoxOrFromEachCurve) {
  // A quarter circle of radius 10: the number of flattened points grows as the tolerance shrinks.
  auto arc = bezier::arc_to_beziers({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 10, 10, 0, M_PI / 2);
  ASSERT_EQ(arc.size(), 1u);
  auto geometry = std::make_unique<FixedGeometry>();
  geometry->curves = arc;
  // Ownership moves to the document below. This raw pointer lets the test go on changing the
  // answers and stays valid while doc holds the geometry.
  FixedGeometry* g = geometry.get();
  CadDocument doc;
  doc.geometry = std::move(geometry);

  const auto per_curve = doc.get_curves_as_polylines(0);  // no box: 0.001 x chord
  ASSERT_EQ(per_curve.size(), 1u);
  // The chord runs from (10, 0, 0) to (0, 10, 0), so its length is sqrt(200), about 14.14, and the
  // tolerance about 0.014.
  EXPECT_EQ(per_curve[0], arc[0].flatten(std::sqrt(200.0) * 0.001));

  g->bounds = math::Aabb{{0, 0, 0}, {0, 0, 0}};  // a point: still per curve
  EXPECT_EQ(doc.get_curves_as_polylines(0), per_curve);

  g->bounds = math::Aabb{{0, 0, 0}, {1000, 0, 0}};  // diagonal 1000: tolerance 1
  const auto coarse = doc.get_curves_as_polylines(0);
  EXPECT_EQ(coarse[0], arc[0].flatten(1.0));
  EXPECT_LT(coarse[0].size(), per_curve[0].size());

  // A closed piece whose end points coincide gets 1e-6 x 0.001.
  RationalBezier loop{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 0, 0}}, {1, 1, 1, 1}};
  // Without this reset the box of diagonal 1000 would still set the tolerance to 1, and the rule
  // for a zero chord would not be reached.
  g->bounds.reset();
  // Storing the loop replaces the arc in the geometry, and emplace returns a reference to the
  // stored list, whose address is passed on. The earlier results are copies and are not affected.
  EXPECT_EQ(doc.flatten_curves(&g->curves.emplace(std::vector{loop}), 0)[0], loop.flatten(1e-9));
  EXPECT_TRUE(doc.flatten_curves(nullptr, 0).empty());
}

// --- MeshGeometry -----------------------------------------------------------------------------

TEST(MeshGeometry, EmptyMeshIsNoMesh) {
  std::vector<std::optional<std::vector<RationalBezier>>> curves(1);
  curves[0] = std::vector{RationalBezier::line({0, 0, 0}, {2, 3, 4})};
  auto g = MeshGeometry::with_curves({[] { return Mesh{}; }}, std::move(curves), "gen");
  // A mesher that returns no triangles counts as having no mesh: callers get null, not a pointer
  // to an empty mesh. Edges and isocurves are null as well, since the free curves are not taken
  // for edges.
  EXPECT_EQ(g.get_mesh(0), nullptr);
  EXPECT_FALSE(g.is_meshed(0));
  EXPECT_EQ(g.get_edges_as_beziers(0), nullptr);
  EXPECT_EQ(g.get_isocurves_as_beziers(0), nullptr);
  ASSERT_NE(g.get_bounds(0), nullptr);  // falls through to the free curves' control points
  EXPECT_EQ(*g.get_bounds(0), (math::Aabb{{0, 0, 0}, {2, 3, 4}}));
  // A node that has only free curves reports "curve", not the name the geometry was made with.
  EXPECT_EQ(g.get_generator(0), "curve");
}

// The first node's builder supplies polylines only, the second's supplies curve pieces and ids.
// Both kinds must be served from the single result a builder returns.
TEST(MeshGeometry, BuiltPathFillsEdgesOnce) {
  std::atomic<int> calls{0};
  auto g = MeshGeometry::from_built(
      {[&] {
         ++calls;
         Built b;
         b.mesh = box_mesh();
         b.edge_polylines = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}};
         return b;
       },
       [&] {
         Built b;
         b.mesh = box_mesh();
         b.edge_beziers = {RationalBezier::line({0, 0, 0}, {0, 0, 5})};
         b.edge_ids = {std::optional<std::uint64_t>{3}};
         return b;
       }},
      "built");
  // The edges are asked for before the mesh, so this call is what runs the builder. The polylines
  // and ids read afterwards must come from the same run, which the count of 1 confirms.
  const auto* edges = g.get_edges_as_beziers(0);
  ASSERT_NE(edges, nullptr);
  EXPECT_EQ(edges->size(), 2u);  // the three-point polyline as two straight pieces
  EXPECT_EQ(g.get_edge_ids(0), nullptr);  // empty id list is absent
  ASSERT_NE(g.get_edges_as_polylines(0), nullptr);
  EXPECT_EQ(g.get_edges_as_polylines(0)->at(0).size(), 3u);
  EXPECT_EQ(calls.load(), 1);
  ASSERT_NE(g.get_edge_ids(1), nullptr);
  EXPECT_EQ(*g.get_edge_ids(1), (std::vector<std::optional<std::uint64_t>>{3}));
  EXPECT_EQ(g.get_edges_as_beziers(1)->size(), 1u);
  EXPECT_EQ(g.get_generator(1), "built");
}

TEST(MeshGeometry, PlainMeshFallbacks) {
  auto g = MeshGeometry::make({[] { return box_mesh(); }}, "plain");
  EXPECT_EQ(g.get_edge_ids(0), nullptr);
  EXPECT_EQ(g.get_edges_as_polylines(0), nullptr);
  ASSERT_NE(g.get_edges_as_beziers(0), nullptr);
  // Twelve triangles share 12 * 3 / 2 = 18 edges. Six of them are diagonals between two coplanar
  // triangles and are no features, which leaves 12.
  EXPECT_EQ(g.get_edges_as_beziers(0)->size(), 12u);  // a box's feature edges
  ASSERT_NE(g.get_isocurves_as_beziers(0), nullptr);  // axis sections: its 12 edges, no sections
  EXPECT_EQ(g.get_isocurves_as_beziers(0)->size(), 12u);
  // Asked again because the edges have now been derived from the mesh: deriving them must not
  // invent ids.
  EXPECT_EQ(g.get_edge_ids(0), nullptr);
}

TEST(MeshGeometry, EstimatesBoundsAndForget) {
  std::atomic<int> meshed{0}, estimated{0};
  auto g = MeshGeometry::make({[&] {
                                 ++meshed;
                                 return box_mesh({0, 0, 0}, {2, 2, 2});
                               }},
                              "g")
               .with_estimators({[&]() -> std::optional<std::uint64_t> {
                 ++estimated;
                 return 99;
               }});
  // Before there is a mesh the estimator answers with 99 and nothing is meshed. Once the mesh
  // exists its true count of 12 takes over and the estimator is not called again.
  EXPECT_EQ(g.estimate_triangles(0), 99u);
  EXPECT_EQ(estimated.load(), 1);
  EXPECT_EQ(meshed.load(), 0);
  ASSERT_NE(g.get_mesh(0), nullptr);
  EXPECT_EQ(g.estimate_triangles(0), 12u);
  EXPECT_EQ(estimated.load(), 1);
  const math::Aabb* box = g.get_bounds(0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(*box, (math::Aabb{{0, 0, 0}, {2, 2, 2}}));

  g.forget_mesh(0);
  EXPECT_FALSE(g.is_meshed(0));
  // The same address is expected, not just an equal box: a caller may keep the bounds pointer
  // while the mesh is dropped to save memory.
  EXPECT_EQ(g.get_bounds(0), box);  // bounds survive without meshing again
  EXPECT_EQ(meshed.load(), 1);
  ASSERT_NE(g.get_mesh(0), nullptr);
  // Forgetting drops the result but keeps the mesher, so the next request runs it a second time. A
  // mesher must therefore be callable more than once.
  EXPECT_EQ(meshed.load(), 2);
  g.forget_meshes();
  EXPECT_FALSE(g.is_meshed(0));
  EXPECT_NE(g.get_bounds(0), nullptr);
}

TEST(MeshGeometry, GeneratorsAndOtherDefaults) {
  auto g = MeshGeometry::make({[] { return Mesh{}; }, [] { return Mesh{}; }}, "default")
               .with_generators({"", "own"});
  EXPECT_EQ(g.get_generator(0), "default");
  EXPECT_EQ(g.get_generator(1), "own");
  // Index 5 lies beyond both nodes and still gets the default name instead of failing.
  EXPECT_EQ(g.get_generator(5), "default");
  EXPECT_FALSE(g.has_unmeshed_edge_beziers(0));
  EXPECT_EQ(g.get_edge_colours(0), nullptr);
  EXPECT_EQ(g.get_points(0), nullptr);
  EXPECT_TRUE(g.diagnostics().empty());
  EXPECT_FALSE(g.get_surface_proxy_mesh(0, 4));  // no surfaces
}

TEST(MeshGeometry, WithEdgesRefusesBothEdgeSources) {
  std::vector<std::optional<std::vector<RationalBezier>>> edges(3);
  // The list is present but has no elements. Presence alone makes the conflict with a builder that
  // yields its own edges, so even this must be refused.
  edges[1] = std::vector<RationalBezier>{};
  try {
    (void)MeshGeometry::from_built({[] { return Built{}; }, [] { return Built{}; }}, "x").with_edges(edges);
    FAIL() << "expected a fault";
  } catch (const InternalFault& f) {
    EXPECT_STREQ(f.what(),
                 "node 1 has both a reader-supplied edge set and a builder that yields its own edges -- pick one");
  }
  // An edge list beyond the end of the built builders is accepted.
  edges[1].reset();
  edges[2] = std::vector{RationalBezier::line({0, 0, 0}, {1, 1, 1})};
  auto g = MeshGeometry::from_built({[] { return Built{}; }, [] { return Built{}; }}, "x").with_edges(edges);
  EXPECT_EQ(g.get_edges_as_beziers(2)->size(), 1u);
}

// Three nodes placing one body and a fourth with a body of its own: the three hand out one mesh
// and one set of edges, each node asks its builder once, and forgetting one node's mesh leaves
// the others theirs. Edge pieces made from polylines are the node's own.
TEST(MeshGeometry, SharedBuiltGivesOneMeshToEveryNodeItAnswers) {
  auto body = std::make_shared<Built>();
  body->mesh = box_mesh();
  body->edge_polylines = {{{0, 0, 0}, {1, 0, 0}}};
  body->edge_ids = {std::optional<std::uint64_t>{7}};
  // Atomics can be neither copied nor moved, so the vector gets its full size here and cannot grow
  // later.
  std::vector<std::atomic<int>> calls(4);
  std::vector<MeshGeometry::SharedBuiltBuilder> builders;
  for (int i = 0; i < 3; ++i)
    builders.push_back([&, i]() -> std::shared_ptr<const Built> {
      ++calls[i];
      return body;
    });
  builders.push_back([&]() -> std::shared_ptr<const Built> {
    ++calls[3];
    auto own = std::make_shared<Built>();
    own->mesh = box_mesh({5, 0, 0});
    own->edge_beziers = {RationalBezier::line({0, 0, 0}, {0, 0, 1})};
    return own;
  });
  // The fifth builder returns null: node 4 has no body and must answer like a node without a mesh.
  builders.push_back([]() -> std::shared_ptr<const Built> { return nullptr; });
  auto g = MeshGeometry::from_shared_built(std::move(builders), "shared");
  const Mesh* mesh = g.get_mesh(0);
  // Comparing addresses shows that the mesh is handed out from inside the shared body and not
  // copied for each node.
  ASSERT_EQ(mesh, &body->mesh);
  for (NodeIndex node : {1, 2}) {
    EXPECT_EQ(g.get_mesh(node), mesh);
    EXPECT_EQ(g.get_edges_as_polylines(node), &body->edge_polylines);
    EXPECT_EQ(g.get_edge_ids(node), &body->edge_ids);
    ASSERT_NE(g.get_edges_as_beziers(node), nullptr);
    EXPECT_EQ(g.get_edges_as_beziers(node)->size(), 1u);
    EXPECT_EQ(g.estimate_triangles(node), 12u);
  }
  ASSERT_NE(g.get_mesh(3), nullptr);
  EXPECT_NE(g.get_mesh(3), mesh);
  // This body brings its own curve pieces, so the pointer leads into the body itself. Nodes 0 to 2
  // have only polylines and need converted pieces.
  EXPECT_EQ(g.get_edges_as_beziers(3), &(*g.built(3)).edge_beziers);  // its own pieces, shared
  EXPECT_EQ(g.get_edge_ids(3), nullptr);
  EXPECT_EQ(g.get_mesh(4), nullptr);
  EXPECT_EQ(g.get_edges_as_polylines(4), nullptr);
  EXPECT_FALSE(g.is_meshed(4));
  g.forget_mesh(1);
  EXPECT_FALSE(g.is_meshed(1));
  EXPECT_TRUE(g.is_meshed(0) && g.is_meshed(2));
  EXPECT_EQ(g.get_mesh(2), mesh);
  // Node 1 asks its builder again and receives the same body, so the mesh address is unchanged.
  // That makes two calls for node 1 and one each for nodes 0, 2 and 3.
  EXPECT_EQ(g.get_mesh(1), mesh);
  EXPECT_EQ(calls[0].load() + calls[2].load() + calls[3].load(), 3);
  EXPECT_EQ(calls[1].load(), 2);
}

TEST(MeshGeometry, ManyThreadsBuildEachAnswerOnce) {
  constexpr int nodes = 8;
  constexpr int threads = 8;
  std::vector<std::atomic<int>> mesh_calls(nodes), iso_calls(nodes);
  std::vector<MeshGeometry::Mesher> meshers;
  std::vector<MeshGeometry::CurveBuilder> iso;
  for (int i = 0; i < nodes; ++i) {
    meshers.push_back([&, i] {
      ++mesh_calls[i];
      // Yielding in the middle of the build gives other threads a chance to ask for the same node
      // while its answer is still unfinished.
      std::this_thread::yield();
      return box_mesh({double(i), 0, 0});
    });
    iso.push_back([&, i] {
      ++iso_calls[i];
      return std::vector{RationalBezier::line({0, 0, 0}, {double(i), 0, 0})};
    });
  }
  auto g = MeshGeometry::make(std::move(meshers), "t").with_isocurve_builders(std::move(iso));
  // Holds the threads back until all have been created, so that they start asking at about the
  // same time.
  std::atomic<bool> go{false};
  // Each thread appends only to its own inner list, and the outer one is sized beforehand, so the
  // recording needs no lock.
  std::vector<std::vector<const void*>> seen(threads);
  {
    // The threads are joined when this block ends, so the checks below read the counts and lists
    // without a race. The flag has to be set before that point, or the join would wait for threads
    // that are still spinning.
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < 3; ++round) {
          for (int i = 0; i < nodes; ++i) {
            // Thread t begins at node t and wraps round: thread 3 visits 3 to 7, then 0 to 2. The
            // nodes are thus requested in a different order by each thread.
            const int n = (i + t) % nodes;
            seen[t].push_back(g.get_mesh(n));
            seen[t].push_back(g.get_bounds(n));
            seen[t].push_back(g.get_edges_as_beziers(n));
            seen[t].push_back(g.get_isocurves_as_beziers(n));
          }
        }
      });
    }
    go = true;
  }
  for (int i = 0; i < nodes; ++i) {
    // Each node's mesh is requested 8 * 3 = 24 times, and bounds and edges need it too, yet its
    // mesher may run only once.
    EXPECT_EQ(mesh_calls[i].load(), 1) << i;
    EXPECT_EQ(iso_calls[i].load(), 1) << i;
  }
  for (int t = 0; t < threads; ++t) {
    for (const void* p : seen[t]) EXPECT_NE(p, nullptr);
  }
}

}  // namespace

// --- BodyHandle ------------------------------------------------------------------------------

namespace body_testing {
// Counts every destruction, temporaries included, in a total shared by all tests. A test therefore
// has to compare against the value it read at its start.
struct SampleBody {
  int value = 0;
  static inline std::atomic<int> destroyed{0};
  ~SampleBody() { ++destroyed; }
};
struct OtherBody {
  double x = 0;
};
}  // namespace body_testing

// An explicit specialisation has to stand in a namespace that encloses its template, and before
// the first use that would instantiate it. This is why the unnamed namespace is closed above and
// reopened below.
template <>
void counted_destroy<body_testing::SampleBody>(void* block) noexcept {
  counted_destroy_default<body_testing::SampleBody>(block);
}
template <>
void counted_destroy<body_testing::OtherBody>(void* block) noexcept {
  counted_destroy_default<body_testing::OtherBody>(block);
}

namespace {

using body_testing::OtherBody;
using body_testing::SampleBody;

TEST(BodyHandle, GivesBackTheSameBlock) {
  const int before = SampleBody::destroyed.load();
  auto body = Counted<const SampleBody>::make(SampleBody{5});
  const SampleBody* raw = body.get();
  {
    BodyHandle handle(body);
    // One reference is held by body and one by the handle. The typed pointer and the copied handle
    // below raise the count to 3 and then 4.
    EXPECT_EQ(body.strong_count(), 2u);
    EXPECT_TRUE(handle.is<SampleBody>());
    EXPECT_FALSE(handle.is<OtherBody>());
    EXPECT_EQ(handle.raw(), raw);
    auto back = handle.as<SampleBody>();
    EXPECT_EQ(back.get(), raw);  // no copy
    EXPECT_EQ(body.strong_count(), 3u);
    // Asking for the wrong type gives an empty result and takes no reference: the next copy brings
    // the count to 4, not 5.
    EXPECT_FALSE(handle.as<OtherBody>());
    BodyHandle copy = handle;
    EXPECT_EQ(body.strong_count(), 4u);
    // Taking moves the copy's reference into the typed pointer instead of adding one, so the count
    // stays at 4.
    auto taken = std::move(copy).take<SampleBody>();
    EXPECT_EQ(taken.get(), raw);
    EXPECT_EQ(body.strong_count(), 4u);
    // This copy briefly makes five references. The failed take releases it and leaves the handle
    // empty, which returns the count to 4.
    BodyHandle wrong = handle;
    EXPECT_FALSE(wrong.take<OtherBody>());  // drops its reference
    EXPECT_FALSE(wrong);
    EXPECT_EQ(body.strong_count(), 4u);
  }
  EXPECT_EQ(body.strong_count(), 1u);
  EXPECT_EQ(SampleBody::destroyed.load(), before + 1);  // only the temporary so far
  // Drops the last reference, so the shared block is destroyed here: one destruction for the
  // temporary and one for the block.
  body = {};
  EXPECT_EQ(SampleBody::destroyed.load(), before + 2);
}

TEST(BodyHandle, MeshGeometryHandsOutProvidedBodies) {
  auto body = Counted<const SampleBody>::make(SampleBody{7});
  auto g = MeshGeometry::make({[] { return Mesh{}; }, [] { return Mesh{}; }}, "b")
               .with_breps({[body] { return BodyHandle(body); }, {}});
  // The provider captures body by value and so keeps it alive. Node 1 has an empty provider and
  // node 2 does not exist, and both give an empty handle.
  EXPECT_EQ(g.get_brep(0).as<SampleBody>().get(), body.get());
  EXPECT_FALSE(g.get_brep(1));
  EXPECT_FALSE(g.get_brep(2));
}

}  // namespace
}  // namespace orvalinth
