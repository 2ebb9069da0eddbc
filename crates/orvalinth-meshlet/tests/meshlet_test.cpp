// Meshlets within their limits, the median split, and the level-of-detail graph's links and
// errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>

#include "orvalinth_meshlet/dag.hpp"
#include "orvalinth_meshlet/meshlet.hpp"
#include "orvalinth_peers/scenes.hpp"

namespace {

using orvalinth::mesh::Mesh;
using orvalinth::math::Vec3;
using namespace orvalinth_meshlet;

// A strip of `count` triangles along x, each over its own three vertices.
Mesh strip(std::uint32_t count) {
  // No vertices are shared, so a meshlet needs three per triangle, and the centroids ascend along
  // x with the triangle number.
  Mesh m;
  for (std::uint32_t i = 0; i < count; ++i) {
    const double x = i;
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {Vec3{x, 0, 0}, Vec3{x + 1, 0, 0}, Vec3{x, 1, 0}});
    m.push_triangle(base, base + 1, base + 2);
  }
  return m;
}

// Every meshlet within its limits; returns the number of triangles over all of them.
std::uint64_t check_limits(const std::vector<Meshlet>& list, std::size_t first, std::size_t end, std::uint32_t max_t,
                           std::uint32_t max_v) {
  std::uint64_t triangles = 0;
  // Takes a span of the list, so a caller can check a single meshlet by passing i and i + 1.
  for (std::size_t i = first; i < end; ++i) {
    const auto& m = list[i].mesh;
    EXPECT_GT(m.indices.size(), 0u) << i;
    EXPECT_LE(m.indices.size() / 3, max_t) << i;
    EXPECT_LE(m.positions.size(), max_v) << i;
    for (const auto v : m.indices) EXPECT_LT(v, m.positions.size()) << i;
    triangles += m.indices.size() / 3;
  }
  return triangles;
}

TEST(Meshlets, SmallMeshIsOneMeshletInFirstUseOrder) {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Two triangles fit one range, so their order stays. Vertices 2, 3 and 0 are met first and
  // become 0, 1 and 2; vertex 1 becomes 3, which turns the second triangle into 2, 3, 0.
  m.indices = {2, 3, 0, 0, 1, 2};
  const auto list = meshlets(m, 64, 64);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mesh.positions, (std::vector<Vec3>{{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(list[0].mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0}));
  EXPECT_EQ(list[0].bounds.min, (Vec3{0, 0, 0}));
  EXPECT_EQ(list[0].bounds.max, (Vec3{1, 1, 0}));
  EXPECT_TRUE(list[0].mesh.normals.empty());
  EXPECT_EQ(list[0].group, 0u);
  EXPECT_EQ(list[0].level, 0u);
  EXPECT_EQ(list[0].error, 0.0);
  EXPECT_TRUE(list[0].children.empty());
}

TEST(Meshlets, LimitsAndSkippedTriangles) {
  struct Case {
    const char* name;
    std::uint32_t max_t, max_v;
    std::size_t expected;  // meshlets
  };
  // The strip has 390 vertices, so index 390 below is the first one past the end.
  Mesh m = strip(130);
  // Degenerate and out-of-range triangles first: absent from every meshlet.
  m.indices.insert(m.indices.begin(), {0, 0, 1, 0, 1, 390});
  // In the third case 64 triangles need 192 vertices, under 255, so only the triangle limit cuts.
  // In the last one a second triangle would bring the vertices to 6, over the limit of 3, so each
  // triangle stands alone.
  const Case cases[] = {
      {"no triangles allowed", 0, 64, 0},
      {"fewer than three vertices", 64, 2, 0},
      {"ranges of 64, 64 and 2", 64, 255, 3},
      {"one triangle per meshlet", 64, 3, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = meshlets(m, c.max_t, c.max_v);
    EXPECT_EQ(list.size(), c.expected);
    if (!list.empty()) {
      // The total of 130 shows that the two inserted triangles were dropped and no strip triangle
      // was lost or repeated.
      EXPECT_EQ(check_limits(list, 0, list.size(), c.max_t, c.max_v), 130u);
    }
    for (std::size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].group, k);
  }
}

TEST(Meshlets, SplitRanges) {
  std::vector<Vec3> centroids;
  // 37 and 300 have no common factor, so the 300 values are all different and come in scattered
  // order, which makes the split do real reordering.
  for (int i = 0; i < 300; ++i) centroids.push_back({double((i * 37) % 300), 0, 0});
  struct Case {
    std::size_t count;
    std::vector<std::size_t> sizes;
  };
  // For 300, full is 5 and the first cut falls at 128. The left part gives 64 and 64, the right
  // 172 gives 64 and 108, and the 108 gives 64 and 44.
  const Case cases[] = {{130, {64, 64, 2}}, {300, {64, 64, 64, 64, 44}}, {64, {64}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::uint32_t> ids(c.count);
    for (std::uint32_t i = 0; i < c.count; ++i) ids[i] = i;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    meshlet::split(ids, centroids, 0, ids.size(), 64, ranges);
    std::vector<std::size_t> sizes;
    for (const auto& [s, e] : ranges) sizes.push_back(e - s);
    EXPECT_EQ(sizes, c.sizes);
    // Ranges are ordered along x: every id of a range lies left of every id of the next.
    for (std::size_t r = 1; r < ranges.size(); ++r) {
      // Both starting values lie outside the coordinates 0 to 299, so the first id of each range
      // replaces them.
      double left = -1, right = 1e9;
      for (std::size_t k = ranges[r - 1].first; k < ranges[r - 1].second; ++k) left = std::max(left, centroids[ids[k]].x);
      for (std::size_t k = ranges[r].first; k < ranges[r].second; ++k) right = std::min(right, centroids[ids[k]].x);
      EXPECT_LE(left, right);
    }
  }
}

TEST(Meshlets, NanCentroidsAndNormals) {
  Mesh m = strip(200);
  // Vertex 4 belongs to triangle 1 and vertex 31 to triangle 10. Validity depends on indices
  // alone, so both triangles stay and the count below is still 200.
  m.positions[4].x = std::nan("");
  m.positions[31].y = std::nan("");
  m.normals.assign(m.positions.size() - 1, {0, 0, 1});  // not one per vertex: ignored
  // Here the vertex limit bites first: ten triangles use 30 vertices and an eleventh would need
  // 33.
  auto list = meshlets(m, 16, 32);
  EXPECT_EQ(check_limits(list, 0, list.size(), 16, 32), 200u);
  for (const auto& l : list) EXPECT_TRUE(l.mesh.normals.empty());
  // One more normal makes the counts equal, and from then on normals are copied along with
  // positions.
  m.normals.push_back({0, 0, 1});
  list = meshlets(m, 16, 32);
  for (const auto& l : list) EXPECT_EQ(l.mesh.normals.size(), l.mesh.positions.size());
}

TEST(MeshletGraph, GroupSplit) {
  struct Case {
    std::uint32_t n;
    std::vector<std::size_t> sizes;
  };
  // 17 gives full 2 and a cut at 16, leaving a group of one; 5 is below the group size and is not
  // cut at all.
  const Case cases[] = {{17, {16, 1}}, {40, {16, 16, 8}}, {64, {16, 16, 16, 16}}, {5, {5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<Vec3> centres;
    std::vector<std::uint32_t> positions;
    for (std::uint32_t i = 0; i < c.n; ++i) {
      // The z extent of NaN values must not win, so the split runs along y, where the coordinates
      // fall as the position rises.
      centres.push_back({0, double(c.n - i), std::nan("")});
      positions.push_back(i);
    }
    std::vector<std::vector<std::uint32_t>> groups;
    dag::split(positions, centres, groups);
    std::vector<std::size_t> sizes;
    for (const auto& g : groups) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(MeshletGraph, OneMeshletStaysAlone) {
  // Ten triangles with 30 vertices fit one meshlet, so build_dag returns before any grouping.
  const auto list = build_dag(strip(10), 64, 64);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].level, 0u);
  EXPECT_TRUE(list[0].children.empty());
}

TEST(MeshletGraph, TwoMeshletsGetCommonParents) {
  // A 4 x 8 grid of quads: 64 triangles, cut into two meshlets of 32.
  Mesh m;
  // Rows hold 9 vertices, so a + 9 is the vertex above a and a + 10 the one diagonally across. All
  // 45 together stay under the vertex limit of 64, which leaves the triangle limit alone to make
  // the cut.
  for (int y = 0; y <= 4; ++y) {
    for (int x = 0; x <= 8; ++x) m.positions.push_back({double(x), double(y), 0});
  }
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t a = y * 9 + x;
      m.push_triangle(a, a + 1, a + 10);
      m.push_triangle(a, a + 10, a + 9);
    }
  }
  const auto list = build_dag(m, 32, 64);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].level, 0u);
  EXPECT_EQ(list[1].level, 0u);
  for (std::size_t i = 2; i < list.size(); ++i) {
    EXPECT_EQ(list[i].level, 1u);
    EXPECT_EQ(list[i].group, 0u);
    // Both meshlets fall into one group, so no position is shared with another group and every
    // parent lists the same two children.
    EXPECT_EQ(list[i].children, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_GE(list[i].error, 0.0);
    // The grid has no normals; the ones found here were filled in while welding.
    EXPECT_EQ(list[i].mesh.normals.size(), list[i].mesh.positions.size());
  }
}

TEST(MeshletGraph, LevelsShrinkAndErrorsNeverFall) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 5.0, 60, 80, 6);
  const std::uint32_t max_t = 124, max_v = 64;
  const auto list = build_dag(m, max_t, max_v);
  std::map<std::uint32_t, std::pair<std::size_t, std::uint64_t>> per_level;  // meshlets, triangles
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& l = list[i];
    per_level[l.level].first += 1;
    per_level[l.level].second += l.mesh.indices.size() / 3;
    check_limits(list, i, i + 1, max_t, max_v);
    if (i > 0) {
      EXPECT_GE(l.level, list[i - 1].level);
    }
    for (const std::uint32_t c : l.children) {
      // Children come earlier in the list than their parents, so one forward walk can rely on
      // finished entries.
      ASSERT_LT(c, i);
      EXPECT_EQ(list[c].level + 1, l.level);
      EXPECT_GE(l.error, list[c].error) << i << " over " << c;
    }
  }
  EXPECT_EQ(per_level[0].second, m.indices.size() / 3);
  ASSERT_GE(per_level.size(), 3u);
  // Starts at the largest value so that level 0 passes; the map then yields levels in ascending
  // order.
  std::uint64_t previous = ~std::uint64_t{0};
  for (const auto& [level, counts] : per_level) {
    std::cout << "level " << level << ": " << counts.first << " meshlets, " << counts.second << " triangles\n";
    EXPECT_LT(counts.second, previous);
    previous = counts.second;
  }
  // The last level is where the stop rule bit: a single meshlet, or a pass that simplified nothing.
  const auto second = build_dag(m, max_t, max_v);
  // A repeated build must match exactly. The hash maps in build_dag are only looked up and never
  // iterated, so their order cannot reach the result.
  ASSERT_EQ(second.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(second[i].mesh, list[i].mesh);
    EXPECT_EQ(second[i].error, list[i].error);
  }
}

}  // namespace
