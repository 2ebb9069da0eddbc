#include "orvalinth_dravelmont/bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <span>
#include <cmath>

#include "orvalinth_dravelmont/tri_tri.hpp"

namespace {

using namespace orvalinth_dravelmont;
using bvh::Bvh;
using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using Triangle = std::array<Vec3, 3>;

// Small triangles in a row along x, one unit apart.
std::vector<Triangle> row(int n) {
  std::vector<Triangle> out;
  for (int i = 0; i < n; ++i) {
    const double x = i;
    out.push_back({Vec3{x, 0, 0}, Vec3{x + 0.5, 0, 0}, Vec3{x, 0.5, 0}});
  }
  return out;
}

TEST(Bvh, LeavesOfAtMostEightSplitAtTheMedian) {
  const Bvh eight = Bvh::build(row(8));
  ASSERT_EQ(eight.nodes.size(), 1u);
  EXPECT_EQ(eight.nodes[0].count, 8u);
  EXPECT_EQ(eight.nodes[0].right, 0u);

  const Bvh nine = Bvh::build(row(9));
  ASSERT_EQ(nine.nodes.size(), 3u);
  EXPECT_EQ(nine.nodes[0].right, 2u);
  EXPECT_EQ(nine.nodes[1].count, 4u);
  EXPECT_EQ(nine.nodes[2].count, 5u);
  EXPECT_EQ(nine.nodes[2].first, 4u);
  std::vector<std::uint32_t> left(nine.order.begin(), nine.order.begin() + 4);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// The node list is made with room for exactly the nodes of a build whose runs all split at their
// median, so it never moves while it grows: for distinct centroids the list ends full, and a
// build whose centroids cannot all be told apart stays within that room.
TEST(Bvh, NodeListIsSizedForTheWholeBuild) {
  for (int n : {9, 17, 100, 1000, 4097, 20000}) {
    SCOPED_TRACE(n);
    const Bvh tree = Bvh::build(row(n));
    EXPECT_EQ(tree.nodes.size(), tree.nodes.capacity());
    std::vector<Triangle> doubled = row(n / 2);
    const std::vector<Triangle> again = row(n - n / 2);
    doubled.insert(doubled.end(), again.begin(), again.end());
    const Bvh coinciding = Bvh::build(doubled);
    EXPECT_EQ(coinciding.nodes.capacity(), tree.nodes.capacity());
  }
}

TEST(Bvh, EqualCentroidsSplitByIndexOrStayTogether) {
  // Twenty triangles at one point: one leaf however many.
  std::vector<Triangle> same(20, Triangle{Vec3{1, 1, 1}, Vec3{1, 1, 1}, Vec3{1, 1, 1}});
  const Bvh one = Bvh::build(same);
  ASSERT_EQ(one.nodes.size(), 1u);
  EXPECT_EQ(one.nodes[0].count, 20u);

  // Equal coordinates on the split axis: the lower indices go left.
  std::vector<Triangle> tied;
  for (int i = 0; i < 9; ++i) {
    const double x = i < 5 ? 0.0 : 1.0;
    tied.push_back({Vec3{x, 0, 0}, Vec3{x, 0.1, 0}, Vec3{x, 0, 0.1}});
  }
  const Bvh split = Bvh::build(tied);
  std::vector<std::uint32_t> left(split.order.begin(), split.order.begin() + 4);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(Bvh, QueriesTouchingBoxesRightSubtreeFirst) {
  const Bvh tree = Bvh::build(row(20));
  // Touching the first triangle's box at x = 0.5 (its right face) reports it.
  EXPECT_EQ(tree.overlapping(Aabb{{0.5, 0, 0}, {0.7, 0.1, 0}}), (std::vector<std::uint32_t>{0}));
  const auto all = tree.overlapping(Aabb{{-1, -1, -1}, {100, 1, 1}});
  ASSERT_EQ(all.size(), 20u);
  // Right subtrees come first: the higher x before the lower.
  EXPECT_GE(all.front(), 10u);
  EXPECT_LT(all.back(), 10u);
  EXPECT_TRUE(tree.overlapping(Aabb{{NAN, 0, 0}, {1, 1, 1}}).empty());
  const Bvh none = Bvh::build({});
  EXPECT_EQ(none.nodes.size(), 1u);
  EXPECT_TRUE(none.overlapping(Aabb{{-1, -1, -1}, {1, 1, 1}}).empty());
}

TEST(Bvh, NanCentroidsStillPartitionSafely) {
  std::vector<Triangle> mixed = row(40);
  for (int i = 0; i < 40; i += 3) mixed[i][0].x = NAN;
  const Bvh tree = Bvh::build(mixed);
  std::vector<std::uint32_t> order = tree.order;
  std::sort(order.begin(), order.end());
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(tree.overlapping(Aabb{{-1, -1, -1}, {100, 1, 1}}).empty());
}

TEST(Bvh, CentroidsSplitInTheOrderOfTheirNumbers) {
  // Along x: eight centroids at +0 (items 0 to 7), eight at -0 (8 to 15), one at -3, one at 10 and
  // one NaN. The nine smallest go left: -3 first, then the zeros, which compare equal whatever
  // their sign and so go by index; the NaN after every number, on the right.
  std::vector<Triangle> items;
  const auto at = [&](double x) { items.push_back({Vec3{x, 0, 0}, Vec3{x, 0.1, 0}, Vec3{x, 0, 0.1}}); };
  for (int i = 0; i < 8; ++i) at(0.0);
  for (int i = 0; i < 8; ++i) at(-0.0);
  at(-3);
  at(10);
  at(NAN);
  const Bvh tree = Bvh::build(items);
  ASSERT_GE(tree.nodes.size(), 3u);
  EXPECT_EQ(tree.nodes[1].count, 9u);
  std::vector<std::uint32_t> left(tree.order.begin(), tree.order.begin() + 9);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 16}));
  // The root's box spans the numbers, the NaN corner skipped.
  EXPECT_EQ(tree.nodes[0].bounds.min.x, -3);
  EXPECT_EQ(tree.nodes[0].bounds.max.x, 10);
}

// The build over a mesh without NaN moves its items exactly as the selection over the centroids'
// order keys does (-0 and +0 one key, ties by index), down to the order inside the leaves, which
// decides the order in which the sectioning meets triangle pairs. A reference build over keys,
// written out here, must give the same nodes and the same item order; the second mesh has
// coordinates of +infinity and -infinity, which the build takes along the keyed path.
std::uint64_t order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x + 0.0);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
struct KeyedItem {
  std::array<std::uint64_t, 3> key;
  std::array<double, 3> centre;
  std::uint32_t index;
};
void reference_build(std::vector<bvh::Node>& nodes, std::span<KeyedItem> run, std::uint32_t first) {
  nodes.push_back(bvh::Node{Aabb{}, first, static_cast<std::uint32_t>(run.size()), 0});
  if (run.size() <= 8) return;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = INFINITY;
    hi[k] = -INFINITY;
    for (const KeyedItem& item : run) {
      lo[k] = std::fmin(lo[k], item.centre[k] + 0.0);
      hi[k] = std::fmax(hi[k], item.centre[k] + 0.0);
    }
  }
  const double e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  int axis = 2;
  if (std::fabs(e[1]) <= std::fabs(e[0]) && std::fabs(e[2]) <= std::fabs(e[0]))
    axis = 0;
  else if (std::fabs(e[1]) >= std::fabs(e[2]))
    axis = 1;
  if (!(e[axis] > 0)) return;
  const std::size_t index = nodes.size() - 1, mid = run.size() / 2;
  std::nth_element(run.begin(), run.begin() + mid, run.end(), [axis](const KeyedItem& a, const KeyedItem& b) {
    return a.key[axis] < b.key[axis] || (a.key[axis] == b.key[axis] && a.index < b.index);
  });
  reference_build(nodes, run.first(mid), first);
  nodes[index].right = static_cast<std::uint32_t>(nodes.size());
  reference_build(nodes, run.subspan(mid), first + static_cast<std::uint32_t>(mid));
}

TEST(Bvh, BuildMovesItemsAsTheOrderKeysDo) {
  // A scatter with repeated coordinates, zeros of both signs and coinciding centroids.
  std::vector<Triangle> scatter;
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 16) % 7) - 3.0;
  };
  for (int i = 0; i < 3000; ++i) {
    const Vec3 p{next() * (i % 5 == 0 ? -0.0 : 1.0), next(), next() * 0.5};
    scatter.push_back({p, p + Vec3{0.25, 0, 0}, p + Vec3{0, next() == 0 ? -0.0 : 0.25, 0}});
  }
  std::vector<Triangle> unbounded = scatter;
  unbounded[17] = {Vec3{INFINITY, 0, 0}, Vec3{INFINITY, 1, 0}, Vec3{INFINITY, 0, 1}};
  unbounded[40] = {Vec3{-INFINITY, 0, 0}, Vec3{-INFINITY, 1, 0}, Vec3{-INFINITY, 0, 1}};
  for (const auto* mesh : {&scatter, &unbounded}) {
    std::vector<KeyedItem> items;
    for (std::uint32_t i = 0; i < mesh->size(); ++i) {
      const auto& t = (*mesh)[i];
      const Vec3 c = (t[0] + t[1] + t[2]) / 3.0;
      items.push_back({{order_key(c.x), order_key(c.y), order_key(c.z)}, {c.x, c.y, c.z}, i});
    }
    std::vector<bvh::Node> expected;
    reference_build(expected, items, 0);
    const Bvh tree = Bvh::build(*mesh);
    ASSERT_EQ(tree.nodes.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
      EXPECT_EQ(tree.nodes[n].first, expected[n].first);
      EXPECT_EQ(tree.nodes[n].count, expected[n].count);
      EXPECT_EQ(tree.nodes[n].right, expected[n].right);
    }
    for (std::size_t k = 0; k < items.size(); ++k) ASSERT_EQ(tree.order[k], items[k].index) << k;
    // Every node's box is the union of its items' boxes.
    for (const auto& node : tree.nodes) {
      Aabb box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
      for (std::uint32_t k = node.first; k < node.first + node.count; ++k)
        for (const Vec3& p : (*mesh)[tree.order[k]]) box.add(p);
      EXPECT_EQ(node.bounds, box);
    }
  }
}

TEST(UnitNormal, ScaleFreeNeedleTest) {
  EXPECT_TRUE(tri_tri::unit_normal({0, 0, 0}, {1e-6, 0, 0}, {0, 1e-6, 0}));
  EXPECT_FALSE(tri_tri::unit_normal({0, 0, 0}, {1e6, 0, 0}, {0.5e6, 1e-8, 0}));
  EXPECT_FALSE(tri_tri::unit_normal({0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}));
  const auto n = tri_tri::unit_normal({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  EXPECT_EQ(*n, (Vec3{0, 0, 1}));
}

TEST(Interval, EndsOnEdgesSnappedToCorners) {
  const Vec3 c0{0, 0, 0}, c1{1, 0, 0}, c2{0, 1, 0};
  const Vec3 dir{1, 0, 0};
  using tri_tri::EdgeKey;
  const struct {
    const char* name;
    double d[3];
    bool some;
    EdgeKey first_key, second_key;
    double first_t, second_t;
  } cases[] = {
      {"corners 0 and 1 in the plane", {0, 0, 1}, true, {7, 2}, {7, 1}, 1, 0},
      {"corner 0 in the plane, the others apart", {0, 1, -1}, true, {7, 0}, {7, 1}, 0, 0.5},
      {"touching at corner 1 only", {1, 0, 1}, true, {7, 0}, {7, 1}, 1, 0},
      {"strictly one side", {1, 2, 3}, false, {}, {}, 0, 0},
      {"in the plane", {0, 0, 0}, false, {}, {}, 0, 0},
      {"NaN", {NAN, 1, -1}, false, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = tri_tri::interval(c0, c1, c2, c.d, dir, 7, 1e-9);
    ASSERT_EQ(got.has_value(), c.some);
    if (!got) continue;
    EXPECT_LE(got->first.along, got->second.along);
    const bool swapped = !(got->first.key == c.first_key);
    const auto& a = swapped ? got->second : got->first;
    const auto& b = swapped ? got->first : got->second;
    EXPECT_EQ(a.key, c.first_key);
    EXPECT_EQ(b.key, c.second_key);
    EXPECT_EQ(a.t, c.first_t);
    EXPECT_EQ(b.t, c.second_t);
  }
  // Within tolerance / edge length of a corner the end lands on it exactly.
  const double near[3] = {1e-7, -1, -1};
  const auto snapped = tri_tri::interval(c0, c1, c2, near, dir, 0, 1e-6);
  ASSERT_TRUE(snapped);
  EXPECT_EQ(snapped->first.point, c0);
  EXPECT_EQ(snapped->second.point, c0);
}

}  // namespace
