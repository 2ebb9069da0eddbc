// The weld's point tree: every point within the reach of a segment or a point is visited, and
// points that cannot be near anything (NaN, infinite) are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "orvalinth/threads.hpp"
#include "orvalinth_brep/point_tree.hpp"
#include "orvalinth_brep/stations.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth_brep::solid::PointTree;

using orvalinth_brep::solid::distance_to_segment;

TEST(PointTree, SegmentQueriesFindEveryPointWithinReach) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-10, 10);
  std::vector<Vec3> points;
  for (int i = 0; i < 3000; ++i) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
  // Points on a plane and on a line: boxes of no thickness.
  for (int i = 0; i < 500; ++i) points.push_back({coordinate(random), coordinate(random), 2.0});
  for (int i = 0; i < 500; ++i) points.push_back({1.0, coordinate(random), -3.0});
  const PointTree tree(points);
  ASSERT_EQ(tree.size(), points.size());
  for (int q = 0; q < 200; ++q) {
    SCOPED_TRACE(q);
    const Vec3 a{coordinate(random), coordinate(random), coordinate(random)};
    // Some segments are short, some run along an axis (a zero direction component).
    Vec3 b = q % 3 == 0 ? a + Vec3{0.3, -0.2, 0.1} : Vec3{coordinate(random), coordinate(random), coordinate(random)};
    if (q % 5 == 0) b = {b.x, a.y, a.z};
    const double r = q % 2 == 0 ? 0.5 : 0.05;
    std::vector<int> seen(points.size(), 0);
    std::size_t visited = 0;
    tree.near_segment(a, b, r, [&](const Vec3& p) {
      ++visited;
      for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i] == p) seen[i] = 1;
    });
    std::size_t near = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (distance_to_segment(points[i], a, b) <= r) {
        ++near;
        EXPECT_TRUE(seen[i]) << "point " << i << " lies within reach but was not visited";
      }
    EXPECT_GE(visited, near);
    EXPECT_LT(visited, points.size() / 2) << "the query should not visit most of the points";
  }
}

// A large tree grown on a shared run's workers visits the same points in the same order as one
// grown on one thread.
TEST(PointTree, GrownOnWorkersAnswersAsOneThread) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> coordinate(-10, 10);
  std::vector<Vec3> points;
  for (int i = 0; i < 50000; ++i) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
  for (int i = 0; i < 5000; ++i) points.push_back({coordinate(random), 4.0, coordinate(random)});
  const auto answers = [&](const PointTree& tree) {
    std::vector<Vec3> out;
    std::mt19937_64 queries(3);
    for (int q = 0; q < 100; ++q) {
      const Vec3 a{coordinate(queries), coordinate(queries), coordinate(queries)};
      const Vec3 b = a + Vec3{coordinate(queries), coordinate(queries), 0.0} * 0.1;
      tree.near_segment(a, b, 0.3, [&](const Vec3& p) { out.push_back(p); });
      tree.near_point(b, 0.3, [&](const Vec3& p) { out.push_back(p); });
    }
    return out;
  };
  const std::vector<Vec3> alone = answers(PointTree(points));
  std::vector<Vec3> shared;
  orvalinth::run_shared(4, [&] { shared = answers(PointTree(points)); });
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(shared, alone);
}

// Asking for every point at once, leaf by leaf, visits for each point (named by its place in the
// list the tree was made from) exactly what asking for that point alone visits; points the tree
// leaves out are never named.
TEST(PointTree, EveryPointAtOnceVisitsWhatEachPointAloneDoes) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> coordinate(-1, 1);
  std::vector<Vec3> points;
  for (int i = 0; i < 4000; ++i) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
  for (int i = 0; i < 500; ++i) points.push_back({coordinate(random), 0.25, coordinate(random)});
  for (int i = 0; i < 300; ++i) points.push_back(points[static_cast<std::size_t>(i) * 7]);
  points.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0});
  points.push_back({0.5, std::numeric_limits<double>::infinity(), 0});
  const PointTree tree(points);
  for (const double r : {0.0, 0.01, 0.1}) {
    SCOPED_TRACE(r);
    std::vector<std::vector<Vec3>> at_once(points.size());
    for (std::size_t node = 0; node < tree.node_count(); ++node)
      tree.near_points_of(node, r, [&](std::size_t i, const Vec3& q) {
        ASSERT_LT(i, points.size());
        at_once[i].push_back(q);
      });
    const auto order = [](std::vector<Vec3>& list) {
      std::sort(list.begin(), list.end(), [](const Vec3& a, const Vec3& b) {
        return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
      });
    };
    // The same through one list of reached leaves kept from node to node, as the weld walks
    // them: what one leaf reached must not carry over into the next.
    std::vector<std::vector<Vec3>> kept_list(points.size());
    std::vector<std::uint32_t> reached{0, 1, 2};
    for (std::size_t node = 0; node < tree.node_count(); ++node)
      tree.near_points_of(node, r, reached, [&](std::size_t i, const Vec3& q) {
        ASSERT_LT(i, points.size());
        kept_list[i].push_back(q);
      });
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::vector<Vec3> alone;
      tree.near_point(points[i], r, [&](const Vec3& q) { alone.push_back(q); });
      order(alone);
      order(at_once[i]);
      ASSERT_EQ(at_once[i], alone) << "point " << i;
      order(kept_list[i]);
      ASSERT_EQ(kept_list[i], alone) << "point " << i << ", one list of leaves";
    }
  }
}

TEST(PointTree, PointQueriesAndUnusableCoordinates) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<Vec3> points{{0, 0, 0}, {1e-9, 0, 0}, {nan, 0, 0}, {inf, 1, 1}, {5, 5, 5}, {0, 0, 0}};
  const PointTree tree(points);
  EXPECT_EQ(tree.size(), 4u);
  std::vector<Vec3> found;
  tree.near_point({0, 0, 0}, 1e-6, [&](const Vec3& p) { found.push_back(p); });
  EXPECT_EQ(std::count(found.begin(), found.end(), Vec3{0, 0, 0}), 2);
  EXPECT_EQ(std::count(found.begin(), found.end(), Vec3{1e-9, 0, 0}), 1);
  std::size_t calls = 0;
  tree.near_point({nan, 0, 0}, 1, [&](const Vec3&) { ++calls; });
  tree.near_segment({0, 0, 0}, {inf, 0, 0}, 1, [&](const Vec3&) { ++calls; });
  EXPECT_EQ(calls, 0u);
  const PointTree empty(std::vector<Vec3>{});
  empty.near_segment({0, 0, 0}, {1, 1, 1}, 1, [&](const Vec3&) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

}  // namespace
