#include "orvalinth_dravelmont/bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
