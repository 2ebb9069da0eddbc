/*
 * Tests polygon BSP booleans from the bottom up: the plane a polygon gets from its corners, how a
 * plane splits it, how a tree is built, clipped and inverted, and then whole unions, intersections
 * and differences. The small helpers turn results into plain values such as a name, an area or a
 * volume, so that expectations stay short. Solids enter as meshes through from_mesh, pass through
 * combine, and go back through to_mesh to be measured and checked for closedness. The
 * bsp_reference part builds the same tree by a slow, direct rule, and the last test compares the
 * two node by node.
 */
#include "orvalinth_csg/bsp.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

#include "orvalinth/overloaded.hpp"
#include "orvalinth_csg/primitive.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using namespace orvalinth_csg::bsp;
namespace primitive = orvalinth_csg::primitive;

// A refused ring fails the running test but does not stop it: the caller then goes on with an
// empty polygon, so later failures in the same test may only be echoes of this one.
Polygon make(std::vector<Vec3> v) {
  auto p = Polygon::new_(std::move(v));
  EXPECT_TRUE(p.has_value());
  return p.value_or(Polygon{});
}

// corner is the lowest corner and the cube grows along +x, +y and +z. Each side is two triangles,
// so the list holds 12 polygons, a count that some tests below rely on.
std::vector<Polygon> cube(Vec3 corner, double size) {
  return from_mesh(primitive::block({corner, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, size, size, size));
}

// The visitor has no catch-all, so a new alternative in SplitResult stops this from compiling
// until it is named here.
const char* kind(const SplitResult& r) {
  return std::visit(orvalinth::overloaded{
                        [](const CoplanarFront&) { return "coplanar front"; },
                        [](const CoplanarBack&) { return "coplanar back"; },
                        [](const Front&) { return "front"; },
                        [](const Back&) { return "back"; },
                        [](const Spanning&) { return "spanning"; },
                    },
                    r);
}

// Sums the cross products of neighbouring corners and projects the sum on the normal. The ring
// closes, so the choice of origin cancels out. For the unit square in z = 0 the four products give
// 0 + 1 + 1 + 0 along z, half of which is 1. The result is positive when the ring runs
// counter-clockwise about its normal.
double area(const Polygon& p) {
  Vec3 sum;
  for (std::size_t i = 0; i < p.vertices.size(); ++i) sum += p.vertices[i].cross(p.vertices[(i + 1) % p.vertices.size()]);
  return 0.5 * sum.dot(p.normal);
}

double volume(const std::vector<Polygon>& polygons) { return to_mesh(polygons).signed_volume(); }

// Closed after a weld at 1e-9 x the extent: every edge is matched by one running the other way,
// so no vertex of one polygon sits inside an edge of its neighbour.
void expect_closed(Mesh mesh) {
  // at() throws on a mesh without positions, so an empty result cannot pass as closed. The mesh is
  // taken by value, which keeps the weld below away from the caller's copy.
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(mesh.positions.at(0));
  for (const Vec3& p : mesh.positions) box.add(p);
  mesh.weld_positions(1e-9 * box.largest_extent());
  EXPECT_EQ(mesh.unpaired_edge_count(), 0u);
}

TEST(PolygonNew, RefusesDegenerateRings) {
  struct Case {
    const char* name;
    std::vector<Vec3> vertices;
  };
  using orvalinth_test::nan;
  // The sliver has base 10 and height 5e-6, an area of 2.5e-5. The split test below accepts a
  // triangle of area 1e-5 with shorter sides, so the floor cannot be one fixed area.
  const Case cases[] = {
      {"two corners", {{0, 0, 0}, {1, 0, 0}}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"sliver below the area floor", {{0, 0, 0}, {10, 0, 0}, {5, 5e-6, 0}}},
      {"all equal", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
      {"NaN corner", {{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Polygon::new_(c.vertices).has_value());
  }
}

// w is the normal dotted with a corner, so it carries a sign. Edges +x then +y give normal +z and
// w = 2; the same corners in the other order flip the normal, and w becomes -2 with it.
TEST(PolygonNew, PlaneFollowsTheRightHandRule) {
  Polygon p = make({{0, 0, 2}, {1, 0, 2}, {0, 1, 2}});
  EXPECT_EQ(p.normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(p.w, 2.0);
  Polygon q = make({{0, 0, 2}, {0, 1, 2}, {1, 0, 2}});
  EXPECT_EQ(q.normal, (Vec3{0, 0, -1}));
  EXPECT_EQ(q.w, -2.0);
}

// Corners within the band count for neither side, which is why a triangle with one corner at -1e-6
// and two at 1 is still in front. If no corner leaves the band, the facing decides. The
// perpendicular triangle has normal -y, whose dot product with +z is 0, and it lands in back:
// coplanar front needs a dot product above zero.
TEST(Split, ClassifiesByTheCornersBand) {
  struct Case {
    const char* name;
    std::vector<Vec3> vertices;
    const char* expected;
  };
  // Against the plane z = 0 facing +z.
  const Case cases[] = {
      {"in the band, facing the same way", {{0, 0, 0}, {1, 0, 1e-6}, {0, 1, -1e-6}}, "coplanar front"},
      {"in the band, facing away", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, "coplanar back"},
      {"perpendicular inside the band", {{0, 0, -1e-5}, {1, 0, -1e-5}, {1, 0, 1e-5}}, "coplanar back"},
      {"one corner just behind", {{0, 0, -1e-6}, {1, 0, 1}, {0, 1, 1}}, "front"},
      {"below", {{0, 0, -1}, {1, 0, -1}, {0, 1, -2}}, "back"},
      {"crossing", {{0, 0, -1}, {1, 0, 1}, {0, 1, 1}}, "spanning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Polygon::new_(c.vertices);
    // Stops the whole test, not just this case, since the next line dereferences the optional.
    ASSERT_TRUE(p.has_value());
    EXPECT_STREQ(kind(split({0, 0, 1}, *p, 0)), c.expected);
  }
}

TEST(Split, DiagonalCutThroughCornersMakesNoNewPoints) {
  Polygon square = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  // The plane x = y, normal (1, -1, 0) / sqrt 2.
  const Vec3 n = Vec3{1, -1, 0} / std::sqrt(2.0);
  // Corners (0,0) and (1,1) lie on the plane and go to both parts. Corner (1,0) is about 0.707 in
  // front and (0,1) as far behind, so each part is a triangle of three original corners.
  SplitResult r = split(n, square, 0);
  auto* s = std::get_if<Spanning>(&r);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->front && s->back);
  for (const Polygon* part : {&*s->front, &*s->back}) {
    EXPECT_EQ(part->vertices.size(), 3u);
    EXPECT_GT(part->normal.z, 0.999);
    for (const Vec3& v : part->vertices) {
      // Exact comparison is intended: a corner within the band must be copied, not computed again
      // by interpolation.
      EXPECT_TRUE(std::find(square.vertices.begin(), square.vertices.end(), v) != square.vertices.end());
    }
  }
  EXPECT_NEAR(area(*s->front) + area(*s->back), 1.0, 1e-15);
}

TEST(Split, FragmentsKeepTheParentsFacing) {
  // Two edges cross z = 0 halfway, at (1,0,0) and (0,1,0), which leaves a triangle behind and a
  // quad in front. Both must lie in the parent's plane with the same winding.
  Polygon tri = make({{0, 0, -1}, {2, 0, 1}, {0, 2, 1}});
  SplitResult r = split({0, 0, 1}, tri, 0);
  auto& s = std::get<Spanning>(r);
  ASSERT_TRUE(s.front && s.back);
  EXPECT_GT(s.front->normal.dot(tri.normal), 0.999);
  EXPECT_GT(s.back->normal.dot(tri.normal), 0.999);
  // The cut points are interpolated, so they may miss z = 0 by rounding; 1e-12 allows for that.
  for (const Vec3& v : s.front->vertices) EXPECT_GE(v.z, -1e-12);
  for (const Vec3& v : s.back->vertices) EXPECT_LE(v.z, 1e-12);
}

TEST(Bsp, SingleNodeClipsToItsFrontHalf) {
  Bsp tree;
  tree.insert({make({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}})});
  ASSERT_TRUE(tree.plane().has_value());
  EXPECT_EQ(tree.plane()->normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(tree.on_plane().size(), 1u);
  EXPECT_EQ(tree.front(), nullptr);
  EXPECT_EQ(tree.back(), nullptr);

  std::vector<Polygon> kept = tree.clip_polygons({
      make({{0, 0, -1}, {1, 0, 1}, {0, 1, 1}}),   // crossing: front part survives
      make({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}),    // in front
      make({{0, 0, -1}, {1, 0, -1}, {0, 1, -1}}), // behind
      make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),    // coplanar, same facing
      make({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}),    // coplanar, facing away
  });
  // With no back child, whatever ends up behind the plane is dropped. That removes the polygon at
  // z = -1, the back part of the crossing one and the coplanar one facing away, which leaves three
  // of the five.
  ASSERT_EQ(kept.size(), 3u);
  for (const Polygon& p : kept) {
    for (const Vec3& v : p.vertices) EXPECT_GE(v.z, -1e-12);
  }
  // The survivors keep the order of the input, so the last is the coplanar one. Its normal shows
  // that the copy facing the plane's way was kept.
  EXPECT_EQ(kept[2].normal, (Vec3{0, 0, 1}));
}

TEST(Bsp, EmptyTreePassesEverything) {
  Bsp tree;
  // Inserting nothing must leave the root without a plane. Clipping against such a tree returns
  // the list unchanged and in the same order.
  tree.insert({});
  EXPECT_FALSE(tree.plane().has_value());
  std::vector<Polygon> list = cube({0, 0, 0}, 1);
  EXPECT_EQ(tree.clip_polygons(list), list);
}

TEST(Bsp, InvertTwiceRestoresTheTree) {
  Bsp tree;
  tree.insert(from_mesh(primitive::sphere({0, 0, 0}, 12, 1)));
  std::vector<Polygon> before = tree.polygons();
  tree.invert();
  std::vector<Polygon> inverted = tree.polygons();
  ASSERT_EQ(inverted.size(), before.size());
  // Without this check an invert that did nothing would pass the test. The equality after the
  // second call is exact, so corner order, planes and the order of the polygons must all come
  // back.
  EXPECT_NE(inverted, before);
  tree.invert();
  EXPECT_EQ(tree.polygons(), before);
}

// A convex operand makes a chain one node per polygon. Building, walking, inverting and
// freeing it run on a thread with a 32 KiB stack, which a recursion over the chain overflows.
struct ChainRun {
  // Filled in on the small-stack thread and read after pthread_join, which orders the accesses, so
  // no lock is needed.
  std::size_t depth = 0;
  std::size_t polygons = 0;
};

void* run_chain(void* out) {
  auto* run = static_cast<ChainRun*>(out);
  // The tree lives on the heap and is released by the reset below, so its destructor also runs on
  // the small stack.
  auto tree = std::make_unique<Bsp>();
  tree->insert(from_mesh(primitive::sphere({0, 0, 0}, 48, 1)));
  // Polygons of a convex solid that face outwards have the rest of the solid behind them, so the
  // chain runs through the back children. The front child is the fallback where no back child
  // exists.
  for (const Bsp* node = tree.get(); node; node = node->back() ? node->back() : node->front()) ++run->depth;
  tree->invert();
  run->polygons = tree->polygons().size();
  tree.reset();
  return nullptr;
}

TEST(Bsp, DeepChainsNeedNoCallStack) {
  ChainRun run;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The system refuses sizes below its own minimum. The assertion then ends the test rather than
  // letting it run with a default stack, which would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 32 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_chain, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_GT(run.depth, 1000u);
  // 48 segments by 24 rings of two triangles make 2304, less one triangle per segment at each
  // pole, 96 in all, which gives 2208. Splitting any polygon would raise the count. Depth may be
  // lower, because triangles in one plane share a node.
  EXPECT_EQ(run.polygons, 48u * 24 * 2 - 2 * 48);
}

// Expected lists are compared exactly and in order: these results must be the input polygons
// themselves, uncut. For a union of separate solids that means the first operand's polygons
// followed by the second's.
TEST(Combine, ShortCutsForEmptyAndSeparateOperands) {
  const std::vector<Polygon> a = cube({0, 0, 0}, 1), far = cube({2, 0, 0}, 1);
  struct Case {
    const char* name;
    std::vector<Polygon> a, b;
    BooleanOp op;
    std::vector<Polygon> expected;
  };
  std::vector<Polygon> both = a;
  both.insert(both.end(), far.begin(), far.end());
  const Case cases[] = {
      {"union with nothing", a, {}, BooleanOp::union_, a},
      {"nothing with union", {}, a, BooleanOp::union_, a},
      {"intersection with nothing", a, {}, BooleanOp::intersection, {}},
      {"difference of nothing", a, {}, BooleanOp::difference, a},
      {"union apart", a, far, BooleanOp::union_, both},
      {"intersection apart", a, far, BooleanOp::intersection, {}},
      {"difference apart", a, far, BooleanOp::difference, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(combine(c.a, c.b, c.op), c.expected);
  }
}

TEST(Combine, CubesOneMicronApartGoThroughTheTrees) {
  std::vector<Polygon> u = combine(cube({0, 0, 0}, 1), cube({1 + 1e-6, 0, 0}, 1), BooleanOp::union_);
  // The facing walls lie within the plane band of each other, so the gap closes.
  EXPECT_NEAR(volume(u), 2.0, 1e-6);
  // 24 is what the shortcut for separate operands would return, 12 polygons from each cube. A gap
  // of 1e-6 must therefore not count as apart.
  EXPECT_NE(u.size(), 24u);
}

TEST(Combine, UnionDropsTheSharedFace) {
  std::vector<Polygon> u = combine(cube({0, 0, 0}, 1), cube({1, 0, 0}, 1), BooleanOp::union_);
  for (const Polygon& p : u) {
    bool in_shared = true;
    // Side walls touch x = 1 with some of their corners, so a polygon counts as part of the shared
    // face only if each corner lies there.
    for (const Vec3& v : p.vertices) in_shared = in_shared && std::fabs(v.x - 1) < 1e-12;
    EXPECT_FALSE(in_shared);
  }
  EXPECT_NEAR(volume(u), 2.0, 1e-12);
  expect_closed(to_mesh(u));
}

TEST(Combine, OverlappingCubesHaveExactVolumes) {
  struct Case {
    BooleanOp op;
    double volume;
  };
  // Cubes of edge 2 overlapping in a 1 x 1 x 1 corner.
  for (const Case& c : {Case{BooleanOp::union_, 15}, Case{BooleanOp::intersection, 1}, Case{BooleanOp::difference, 7}}) {
    SCOPED_TRACE(static_cast<int>(c.op));
    std::vector<Polygon> r = combine(cube({0, 0, 0}, 2), cube({1, 1, 1}, 2), c.op);
    EXPECT_NEAR(volume(r), c.volume, 1e-12);
    expect_closed(to_mesh(r));
  }
}

// The drilled cube: its exact volume on this tessellation is the cube less the 128-gon prism.
TEST(Combine, DrilledCubeIsExactAndClosed) {
  primitive::Frame frame;
  std::vector<Polygon> box = from_mesh(primitive::block({{-10, -10, -10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 20, 20, 20));
  // The drill runs from z = -15 to 15 and so sticks out 5 beyond the box at both ends, which keeps
  // its caps off the box's faces.
  std::vector<Polygon> drill = from_mesh(primitive::cylinder({{0, 0, -15}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 128, 30, 5));
  std::vector<Polygon> r = combine(std::move(box), std::move(drill), BooleanOp::difference);
  // A regular n-gon of radius r has area n/2 x r^2 x sin(2 pi / n), here 64 x 25 x sin(2 pi /
  // 128), about 78.51. Over the 20 units inside the box that removes about 1570.17. A true circle
  // would remove slightly more, so pi r^2 is not the right reference.
  const double expected = 8000 - 20 * 64 * 25 * std::sin(2 * std::numbers::pi / 128);
  EXPECT_NEAR(expected, 6429.834422, 1e-6);
  Mesh mesh = to_mesh(r);
  EXPECT_NEAR(mesh.signed_volume() / expected, 1.0, 1e-6);
  expect_closed(mesh);
}

TEST(Combine, SpheresDifferenceIsClosed) {
  // The second sphere spans x from 2 to 14 and the first ends at 10, so their surfaces cross and
  // many triangles are cut at odd angles. That makes the closedness check the demanding part here.
  std::vector<Polygon> r = combine(from_mesh(primitive::sphere({0, 0, 0}, 24, 10)),
                                   from_mesh(primitive::sphere({8, 0, 0}, 24, 6)), BooleanOp::difference);
  Mesh mesh = to_mesh(r);
  EXPECT_GT(mesh.signed_volume(), 0);
  EXPECT_LT(mesh.signed_volume(), from_mesh(primitive::sphere({0, 0, 0}, 24, 10)).size() * 1000.0);
  expect_closed(mesh);
}

TEST(StitchTJunctions, InsertsVerticesOnUnsharedEdgesOnly) {
  // A big triangle whose bottom edge carries the corner of two small ones; one small triangle's
  // edge is shared with a third, so only unshared edges get new vertices.
  std::vector<Polygon> list = {
      make({{0, 0, 0}, {2, 0, 0}, {1, 2, 0}}),
      make({{0, 0, 0}, {1, -1, 0}, {1, 0, 0}}),
      make({{1, 0, 0}, {1, -1, 0}, {2, 0, 0}}),
  };
  // (1,0,0) lies inside the bottom edge from (0,0,0) to (2,0,0) and must be inserted between its
  // ends, at index 1. The edge between (1,0,0) and (1,-1,0) already runs both ways in the two
  // small triangles, so those stay as they are.
  stitch_t_junctions(list);
  ASSERT_EQ(list[0].vertices.size(), 4u);
  EXPECT_EQ(list[0].vertices[1], (Vec3{1, 0, 0}));
  EXPECT_EQ(list[0].normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(list[1].vertices.size(), 3u);
  EXPECT_EQ(list[2].vertices.size(), 3u);
}

TEST(ToMesh, CutsEarsInTheStatedOrder) {
  Mesh tri = to_mesh({make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})});
  EXPECT_EQ(tri.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  Mesh square = to_mesh({make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})});
  // Each ear is written as previous, tip, next. Tip 0 goes first as 3, 0, 1, and the remaining
  // ring 1, 2, 3 is written as it stands.
  EXPECT_EQ(square.indices, (std::vector<std::uint32_t>{3, 0, 1, 1, 2, 3}));
  EXPECT_EQ(square.normals, std::vector<Vec3>(4, Vec3{0, 0, 1}));
  // A mid-edge vertex (number 1) never becomes an ear tip while a real ear exists.
  Mesh split_edge = to_mesh({make({{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})});
  ASSERT_EQ(split_edge.indices.size(), 9u);
  // indices[1] is the tip of the first ear. Tip 1 would give the triangle 0, 1, 2, whose corners
  // lie on one line and enclose no area.
  EXPECT_NE(split_edge.indices[1], 1u);
  EXPECT_NEAR(split_edge.signed_volume(), 0, 1e-15);
}

TEST(FromMesh, DropsIncompleteDegenerateAndOutOfRangeTriangles) {
  Mesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Three faults in one list: 0, 1, 2 is good, 0, 0, 1 repeats a corner, and the last 2 starts a
  // triangle that never ends.
  mesh.indices = {0, 1, 2, 0, 0, 1, 2};
  EXPECT_EQ(from_mesh(mesh).size(), 1u);
  // Index 7 is past the three positions, so that triangle must be skipped before anything is read
  // through it.
  mesh.indices = {0, 1, 2, 0, 1, 7};
  EXPECT_EQ(from_mesh(mesh).size(), 1u);
}

}  // namespace

// The tree `Bsp::insert` builds, node for node, against the plain rule it must keep: every
// side taken from the corners, 16 sampled candidates scored |front - back| + 8 x spanning,
// the first on a tie. The shortcuts (balls around polygons and runs) may only make it faster.
namespace bsp_reference {

// Ors the sides of the corners together: 1 is front, 2 is back, 3 has corners on both sides, and 0
// means that no corner left the band. A polygon without corners also gives 0.
std::uint8_t corner_side(const Vec3& n, double w, const Polygon& p) {
  std::uint8_t side = 0;
  for (const Vec3& v : p.vertices) side |= static_cast<std::uint8_t>(side_of(n, w, v));
  return side;
}

// A node has no plane until the first polygons reach it, and a child exists only once something
// falls on its side. same() relies on that when it compares null children.
struct Node {
  std::optional<Plane> plane;
  std::vector<Polygon> on_plane;
  std::unique_ptr<Node> front, back;
};

// Works from an explicit stack, so long chains cost heap rather than call stack. Nodes are held by
// unique_ptr and do not move, so the raw pointers in the work list stay valid as it grows. A
// single call hands each node its complete list at once, so the order of the work does not affect
// the tree.
void insert(Node& root, std::vector<Polygon> polygons) {
  std::vector<std::pair<Node*, std::vector<Polygon>>> work;
  work.emplace_back(&root, std::move(polygons));
  while (!work.empty()) {
    // Moved out by value, because pop_back destroys the entry and a reference to it would dangle.
    auto [node, list] = std::move(work.back());
    work.pop_back();
    if (list.empty()) continue;
    if (!node->plane) {
      // With 100 polygons the step is 6 and the samples are 0, 6, up to 90; the cap of 16 stops
      // before 96. With 5 polygons the step is 1 and each one is tried.
      std::size_t n = list.size(), step = std::max<std::size_t>(n / 16, 1), best = 0, sampled = 0;
      std::uint64_t best_score = 0;
      for (std::size_t i = 0; i < n && sampled < 16; i += step, ++sampled) {
        std::uint64_t f = 0, b = 0, s = 0;
        for (const Polygon& p : list) {
          std::uint8_t side = corner_side(list[i].normal, list[i].w, p);
          f += side == 1, b += side == 2, s += side == 3;
        }
        // The counts are unsigned, so the smaller is taken from the larger to avoid wrapping. Ten
        // in front, four behind and two spanning score 6 + 16 = 22, and lose to twenty in front
        // with nothing spanning, which scores 20.
        std::uint64_t score = (f > b ? f - b : b - f) + 8 * s;
        // Strictly less keeps the earliest candidate on a tie. Using <= would choose other planes
        // and so build another tree.
        if (sampled == 0 || score < best_score) best = i, best_score = score;
      }
      node->plane = Plane{list[best].normal, list[best].w};
    }
    std::vector<Polygon> front, back;
    for (Polygon& p : list) {
      // A polygon whose corners lie within the band of its own plane stays in on_plane, so the
      // list that supplied the plane shrinks at each node and the loop ends.
      SplitResult result = split(node->plane->normal, p, node->plane->w);
      std::visit(orvalinth::overloaded{
                     [&](CoplanarFront& r) { node->on_plane.push_back(std::move(r.polygon)); },
                     [&](CoplanarBack& r) { node->on_plane.push_back(std::move(r.polygon)); },
                     [&](Front& r) { front.push_back(std::move(r.polygon)); },
                     [&](Back& r) { back.push_back(std::move(r.polygon)); },
                     [&](Spanning& r) {
                       // Either part may be absent, and then nothing is passed down on that side.
                       if (r.front) front.push_back(std::move(*r.front));
                       if (r.back) back.push_back(std::move(*r.back));
                     },
                 },
                 result);
    }
    if (!back.empty()) {
      if (!node->back) node->back = std::make_unique<Node>();
      work.emplace_back(node->back.get(), std::move(back));
    }
    if (!front.empty()) {
      if (!node->front) node->front = std::make_unique<Node>();
      work.emplace_back(node->front.get(), std::move(front));
    }
  }
}

// Bit for bit, so that NaN corners compare equal to themselves.
bool identical(const std::vector<Polygon>& a, const std::vector<Polygon>& b) {
  // Comparing bits also tells 0.0 from -0.0, which is stricter than ==. The tree builder must
  // therefore hand polygons on untouched and cut them with the same arithmetic.
  auto bits = [](const Vec3& v) {
    return std::array<std::uint64_t, 3>{std::bit_cast<std::uint64_t>(v.x), std::bit_cast<std::uint64_t>(v.y),
                                        std::bit_cast<std::uint64_t>(v.z)};
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].vertices.size() != b[i].vertices.size() || bits(a[i].normal) != bits(b[i].normal) ||
        std::bit_cast<std::uint64_t>(a[i].w) != std::bit_cast<std::uint64_t>(b[i].w)) {
      return false;
    }
    for (std::size_t k = 0; k < a[i].vertices.size(); ++k) {
      if (bits(a[i].vertices[k]) != bits(b[i].vertices[k])) return false;
    }
  }
  return true;
}

// Walks both trees together; false at the first node that differs.
bool same(const Bsp& tree, const Node& reference) {
  std::vector<std::pair<const Bsp*, const Node*>> stack{{&tree, &reference}};
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (!a || !b) {
      // Two nulls end this branch; one null means that a child exists in just one of the trees.
      if (a || b) return false;
      continue;
    }
    if (a->plane() != b->plane || !identical(a->on_plane(), b->on_plane)) return false;
    stack.emplace_back(a->front(), b->front.get());
    stack.emplace_back(a->back(), b->back.get());
  }
  return true;
}

}  // namespace bsp_reference

TEST(Bsp, InsertBuildsTheTreeOfTheCornerRule) {
  // Polygons a hair (well inside the balls' margins) either side of the epsilon band of each
  // other's planes, besides fine convex solids, far-off and huge coordinates and a NaN corner.
  std::vector<std::pair<const char*, std::vector<Polygon>>> cases;
  cases.emplace_back("fine sphere", from_mesh(primitive::sphere({0, 0, 0}, 24, 10)));
  cases.emplace_back("sphere far off", from_mesh(primitive::sphere({1e6, -2e6, 3e5}, 24, 0.5)));
  cases.emplace_back("huge frustum", from_mesh(primitive::frustum({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 40,
                                                                  1e9, 3e8, 1e8)));
  std::vector<Polygon> band;
  // The offsets sit just inside and just outside 1e-5 on both sides of zero, so a shortcut that
  // rounds differently from the corner test would put some polygon on the wrong side.
  for (double off : {0.0, 0.999e-5, 1.001e-5, -0.999e-5, -1.001e-5, 2e-5, -3e-5}) {
    band.push_back(make({{0, 0, off}, {1, 0, off}, {0, 1, off}}));
    // A vertical triangle standing on each level, so its corners fall in the band of some planes
    // and well beyond others.
    band.push_back(make({{0.5, 0.5, off}, {0.5, 0.5, off + 1}, {1.5, 0.5, off}}));
    band.push_back(make({{2, 0, off}, {3, 0, off + 1e-9}, {2, 1, off}}));
  }
  // This cube reaches from z = -0.5 to 0.5, so its upright walls cross the levels and have to be
  // split.
  for (const Polygon& p : cube({0, 0, -0.5}, 1)) band.push_back(p);
  cases.emplace_back("epsilon band", band);
  std::vector<Polygon> odd = cube({0, 0, 0}, 2);
  // Built field by field, since Polygon::new_ refuses a NaN corner. The plane is given by hand and
  // stays finite.
  odd.push_back(Polygon{{{0, 0, 1}, {std::nan(""), 0, 1}, {0, 1, 1}}, {0, 0, 1}, 1});
  odd.push_back(Polygon{{{0, 0, 1}, {1e308, 0, 1}, {0, 1e308, 1}}, {0, 0, 1}, 1});
  // No corners at all: the corner rule finds it on neither side of any plane, so it stays at the
  // first node it reaches.
  odd.push_back(Polygon{{}, {0, 0, 1}, 5});
  // The y values lie 2e308 apart, more than a double can hold, so an extent or radius taken from
  // these corners becomes infinite.
  odd.push_back(Polygon{{{0, 0, 0.5}, {1e308, 1e308, 0.5}, {1e308, -1e308, 0.5}}, {0, 0, 1}, 0.5});
  // Infinity times a zero in a normal is NaN, so this corner has no usable distance to many
  // planes.
  odd.push_back(Polygon{{{0, 0, 0.5}, {INFINITY, 0, 0.5}, {0, 1, 0.5}}, {0, 0, 1}, 0.5});
  for (const Polygon& p : cube({5, 5, 5}, 1)) odd.push_back(p);
  cases.emplace_back("not finite", odd);
  for (auto& [name, polygons] : cases) {
    Bsp tree;
    tree.insert(polygons);
    bsp_reference::Node reference;
    bsp_reference::insert(reference, polygons);
    EXPECT_TRUE(bsp_reference::same(tree, reference)) << name;
  }
}
