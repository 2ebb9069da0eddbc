// Quadric simplification: exact collapse order on small meshes, locked vertices, level chains on
// a 100k-triangle mesh measured by their Hausdorff distance, and the distance measure itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include "orvalinth_lod/lod.hpp"
#include "orvalinth_peers/scenes.hpp"

namespace {

using orvalinth::mesh::Mesh;
using orvalinth::math::Vec3;
using namespace orvalinth_lod;

// An n x n grid of unit quads in the plane z = height, two triangles each, counter-clockwise.
Mesh grid(std::uint32_t n, double height = 0) {
  Mesh m;
  for (std::uint32_t y = 0; y <= n; ++y) {
    for (std::uint32_t x = 0; x <= n; ++x) m.positions.push_back({double(x), double(y), height});
  }
  auto at = [n](std::uint32_t x, std::uint32_t y) { return y * (n + 1) + x; };
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      m.push_triangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
      m.push_triangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
    }
  }
  return m;
}

Mesh unit_square() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

TEST(Simplify, UnitSquareMergesVertexZeroIntoOne) {
  const auto lv = levels(unit_square(), 1);
  ASSERT_EQ(lv.size(), 1u);
  EXPECT_EQ(lv[0].indices, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_NEAR(lv[0].error, std::sqrt(500.0 / 2001.5), 1e-12);
  EXPECT_NEAR(lv[0].error, 0.49981, 1e-5);
}

TEST(Simplify, CandidateOrderIsTotal) {
  const Candidate a{1.0, 0.1, 0, 0, 5, 7};
  struct Case {
    const char* name;
    Candidate b;
    bool a_first;
  };
  const Case cases[] = {
      {"smaller error first", {2.0, 0.0, 0, 0, 0, 0}, true},
      {"larger error last", {0.5, 0.9, 9, 9, 9, 9}, false},
      {"tie: smaller removed first", {1.0, 0.1, 0, 0, 6, 0}, true},
      {"tie: then smaller kept", {1.0, 0.1, 0, 0, 5, 6}, false},
      {"negative zero before zero", {-0.0, 0, 0, 0, 0, 0}, false},
      {"NaN after everything", {std::nan(""), 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later(c.b, a), c.a_first);
    EXPECT_EQ(later(a, c.b), !c.a_first);
  }
  EXPECT_FALSE(later(a, a));
}

TEST(Simplify, LevelTargets) {
  struct Case {
    std::uint32_t n;  // grid side: 2 n^2 triangles
    std::vector<std::uint64_t> at_most;
  };
  // 2 x 7 x 7 = 98 triangles: targets 24, 6, 1. A grid of 2 triangles: targets 1, 1, 1 (as for
  // every mesh of fewer than eight).
  const Case cases[] = {{7, {24, 6, 1}}, {1, {1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto lv = levels(grid(c.n), 3);
    ASSERT_EQ(lv.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(lv[i].indices.size() / 3, c.at_most[i]) << i;
  }
}

TEST(Simplify, LockedVerticesStay) {
  {
    SCOPED_TRACE("everything locked: the input's usable triangles, error 0");
    Mesh m = grid(3);
    m.indices.insert(m.indices.end(), {0, 0, 1, 0, 1, 99});  // repeated and out-of-range: left out
    const auto [indices, error] = simplify_locked_measured(m, 1, std::vector<bool>(m.positions.size(), true));
    EXPECT_EQ(indices, std::vector<std::uint32_t>(m.indices.begin(), m.indices.end() - 6));
    EXPECT_EQ(error, 0.0);
  }
  {
    SCOPED_TRACE("border locked: every border vertex survives");
    const std::uint32_t n = 10;
    const Mesh m = grid(n);
    std::vector<bool> locked(m.positions.size(), false);
    for (std::uint32_t i = 0; i < m.positions.size(); ++i) {
      const auto& p = m.positions[i];
      locked[i] = p.x == 0 || p.y == 0 || p.x == n || p.y == n;
    }
    const auto [indices, error] = simplify_locked_measured(m, 2, locked);
    EXPECT_LT(indices.size(), m.indices.size());
    const std::set<std::uint32_t> used(indices.begin(), indices.end());
    for (std::uint32_t i = 0; i < locked.size(); ++i) {
      if (locked[i]) {
        EXPECT_TRUE(used.count(i)) << i;
      }
    }
    EXPECT_GE(error, 0.0);
  }
  {
    SCOPED_TRACE("a short locked list leaves the rest free");
    const auto [indices, error] = simplify_locked_measured(unit_square(), 1, {false});
    EXPECT_EQ(indices.size(), 3u);
    (void)error;
  }
}

TEST(Simplify, EmptyAndUnreferenced) {
  Mesh m = unit_square();
  m.positions.insert(m.positions.begin(), Vec3{5, 5, 5});  // vertex 0 used by nothing
  for (auto& i : m.indices) ++i;
  const auto lv = levels(m, 2);
  for (const auto& l : lv) {
    EXPECT_EQ(std::count(l.indices.begin(), l.indices.end(), 0u), 0);
    for (const auto i : l.indices) EXPECT_LT(i, 5u);
  }
  Mesh nothing;
  nothing.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  nothing.indices = {0, 1, 2};  // zero area
  for (const auto& l : levels(nothing, 3)) {
    EXPECT_TRUE(l.indices.empty());
    EXPECT_EQ(l.error, 0.0);
  }
}

TEST(Simplify, NoTriangleTurnsOver) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 1.0, 40, 60);
  for (const auto& l : levels(m, 3)) {
    for (std::size_t t = 0; t < l.indices.size(); t += 3) {
      const Vec3 a = m.positions[l.indices[t]], b = m.positions[l.indices[t + 1]], c = m.positions[l.indices[t + 2]];
      EXPECT_GT((b - a).cross(c - a).dot(a + b + c), 0.0) << t;
    }
  }
}

TEST(Simplify, HundredThousandTriangleChain) {
  // 2 x 250 x 200 = 100000 triangles of a bumpy closed sphere.
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 10.0, 201, 250, 12);
  const std::uint64_t f = m.indices.size() / 3;
  ASSERT_EQ(f, 100000u);
  const auto lv = levels(m, 3);
  ASSERT_EQ(lv.size(), 3u);
  std::uint64_t target = f;
  double previous = 0;
  for (std::size_t i = 0; i < lv.size(); ++i) {
    target /= 4;
    const std::uint64_t count = lv[i].indices.size() / 3;
    EXPECT_LE(count, target) << "level " << i + 1;
    EXPECT_GE(lv[i].error, previous);
    previous = lv[i].error;
    const double distance = hausdorff(m.positions, m.indices, m.positions, lv[i].indices);
    std::cout << "level " << i + 1 << ": " << count << " triangles (target " << target << "), error "
              << lv[i].error << ", Hausdorff " << distance << "\n";
    EXPECT_LT(distance, 1.5);  // the relief is 0.5 high on a radius of 10
  }
}

TEST(Hausdorff, KnownDistances) {
  const Mesh a = grid(6);
  const Mesh lifted = grid(6, 0.5);
  EXPECT_NEAR(hausdorff(a.positions, a.indices, a.positions, a.indices), 0.0, 1e-12);
  EXPECT_NEAR(hausdorff(a.positions, a.indices, lifted.positions, lifted.indices), 0.5, 1e-12);
  // A smaller patch: its far corner is sqrt(2) x 3 from the smaller one's nearest point.
  const Mesh small = grid(3);
  EXPECT_NEAR(hausdorff(a.positions, a.indices, small.positions, small.indices), std::sqrt(18.0), 1e-12);
  EXPECT_TRUE(std::isinf(hausdorff(a.positions, a.indices, a.positions, {})));
  EXPECT_EQ(hausdorff({}, {}, {}, {}), 0.0);
}

TEST(Simplify, TwoRunsGiveIdenticalLevels) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 1.0, 30, 40, 5);
  const auto first = levels(m, 3);
  const auto second = levels(m, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i].indices, second[i].indices);
    EXPECT_EQ(first[i].error, second[i].error);
  }
}

}  // namespace
