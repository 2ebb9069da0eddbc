#include "orvalinth_brep/fill_pole.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using namespace orvalinth_brep::pole;

// A cone's apex fan: `count` triangles around a shared apex vertex 0, rim vertices with their
// own outward, upward-tilted normals.
Mesh apex_fan(int count, double tilt) {
  Mesh m;
  m.push_vertex({0, 0, 1}, {0, 0, 1}, 0.5, 1);
  for (int i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * i / count;
    const Vec3 out{std::cos(a), std::sin(a), 0};
    m.push_vertex(out, (out * std::cos(tilt) + Vec3{0, 0, std::sin(tilt)}), double(i) / count, 0);
  }
  for (int i = 0; i < count; ++i)
    m.push_triangle(0, 1 + i, 1 + (i + 1) % count);
  return m;
}

TEST(PoleSplit, ConeApexGetsOneVertexPerTriangle) {
  Mesh m = apex_fan(24, 0.3);
  EXPECT_EQ(split_poles(m), 1u);
  EXPECT_EQ(m.positions.size(), 25u + 23u);
  std::vector<std::uint32_t> apexes;
  for (std::size_t t = 0; t < 24; ++t) apexes.push_back(m.indices[3 * t]);
  EXPECT_EQ(apexes.front(), 0u);
  for (std::size_t t = 1; t < 24; ++t) EXPECT_EQ(apexes[t], 24u + t);
  for (std::uint32_t a : apexes) {
    EXPECT_EQ(m.positions[a], (Vec3{0, 0, 1}));
    EXPECT_EQ(m.uvs[a], (orvalinth::mesh::Uv{0.5, 1}));
  }
  // Each copy's normal is the mean of its triangle's two rim normals.
  const Vec3 mean = (m.normals[1] + m.normals[2]) / (m.normals[1] + m.normals[2]).length();
  EXPECT_NEAR((m.normals[0] - mean).length(), 0, 1e-15);
}

// Whether the apex splits turns on its neighbours' normals alone, whatever the apex's own normal:
// rim normals 55 degrees off the axis have opposite ones turning away from each other, rim
// normals 30 degrees off it do not.
TEST(PoleSplit, TheApexOwnNormalDoesNotDecide) {
  const struct {
    const char* name;
    double tilt;  // of the rim normals above the rim's plane
    Vec3 apex;    // the apex's own normal
    std::uint64_t split;
  } cases[] = {
      {"rim normals 55 degrees off the axis, apex normal along it", 35 * std::numbers::pi / 180, {0, 0, 1}, 1},
      {"rim normals 30 degrees off the axis, apex normal along it", 60 * std::numbers::pi / 180, {0, 0, 1}, 0},
      {"rim normals 55 degrees off the axis, apex normal across it", 35 * std::numbers::pi / 180, {1, 0, 0}, 1},
      {"rim normals 30 degrees off the axis, apex normal across it", 60 * std::numbers::pi / 180, {1, 0, 0}, 0},
      {"rim normals 30 degrees off the axis, apex normal not a number", 60 * std::numbers::pi / 180, {NAN, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = apex_fan(24, c.tilt);
    m.normals[0] = c.apex;
    EXPECT_EQ(split_poles(m), c.split);
    EXPECT_EQ(m.positions.size(), c.split ? 25u + 23u : 25u);
  }
}

// The apex stands first in every triangle of apex_fan; turned to the second or third corner (in
// some triangles or all), the same neighbours decide: a fan whose rim normals all lean one way
// keeps its apex, one with a rim normal turned down splits it, and a split gives every triangle
// its own apex normal from the same two rim normals. In a fan left open (its last triangle taken
// away) the first and the last rim vertex lie in one triangle each, so the apex's test must look
// at both other corners of every triangle wherever the apex stands.
TEST(PoleSplit, TheApexDecidesAlikeWhereverItStandsInItsTriangles) {
  const auto turned = [](Mesh m, int how) {
    for (std::size_t t = 0; 3 * t < m.indices.size(); ++t) {
      const std::size_t by = how < 3 ? static_cast<std::size_t>(how) : t % 3;
      std::rotate(m.indices.begin() + 3 * t, m.indices.begin() + 3 * t + by, m.indices.begin() + 3 * t + 3);
    }
    return m;
  };
  const double up_60 = 60 * std::numbers::pi / 180;
  const struct {
    const char* name;
    double tilt;
    bool open;
    int down;  // the rim vertex whose normal points down, or -1
    std::uint64_t split;
  } cases[] = {
      {"rim normals 30 degrees off the axis", up_60, false, -1, 0},
      {"one rim normal turned down", up_60, false, 7, 1},
      {"open fan, the first rim normal turned down", up_60, true, 1, 1},
      {"open fan, the last rim normal turned down", up_60, true, 24, 1},
      {"open fan, rim normals 30 degrees off the axis", up_60, true, -1, 0},
      {"rim normals 55 degrees off the axis", 35 * std::numbers::pi / 180, false, -1, 1},
  };
  const char* where[] = {"", "apex third", "apex second", "apex at each corner in turn"};
  for (const auto& c : cases) {
    Mesh fan = apex_fan(24, c.tilt);
    if (c.open) fan.indices.resize(fan.indices.size() - 3);
    if (c.down >= 0) fan.normals[static_cast<std::size_t>(c.down)] = {0, 0, -1};
    Mesh first = fan;
    ASSERT_EQ(split_poles(first), c.split) << c.name;
    for (int how = 1; how <= 3; ++how) {
      SCOPED_TRACE(std::string(c.name) + ", " + where[how]);
      Mesh m = turned(fan, how);
      EXPECT_EQ(split_poles(m), c.split);
      EXPECT_EQ(m.positions.size(), first.positions.size());
      EXPECT_EQ(m.normals, first.normals);
      EXPECT_EQ(m.indices, turned(first, how).indices);
    }
  }
}

TEST(PoleSplit, LeavesOrdinaryVerticesAlone) {
  const struct {
    const char* name;
    Mesh mesh;
  } cases[] = {
      {"two triangles", apex_fan(2, 0.0)},
      {"neighbours within 90 degrees", apex_fan(3, 1.2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = c.mesh;
    EXPECT_EQ(split_poles(m), 0u);
    EXPECT_EQ(m, c.mesh);
  }
  Mesh no_normals = apex_fan(24, 0.3);
  no_normals.normals.clear();
  EXPECT_EQ(split_poles(no_normals), 0u);
}

// Two triangles meeting along the edge (0,0,0)-(0,1,0), unwelded, with the given normals on
// either side, and the same two triangles welded.
std::pair<Mesh, Mesh> crease(const Vec3& left, const Vec3& right) {
  Mesh u;
  u.push_vertex({0, 0, 0}, left, 0, 0);
  u.push_vertex({0, 1, 0}, left, 0, 1);
  u.push_vertex({-1, 0, 0}, left, 1, 0);
  u.push_vertex({0, 0, 0}, right, 0, 0);
  u.push_vertex({1, 0, 0}, right, 1, 1);
  u.push_vertex({0, 1, 0}, right, 0, 1);
  u.indices = {0, 2, 1, 3, 5, 4};
  Mesh w = u;
  w.weld_positions(1e-9);
  return {w, u};
}

TEST(CreaseSplit, SplitsOnlyRealCreases) {
  {
    auto [w, u] = crease({0, 0, 1}, {1, 0, 0});
    const std::size_t before = w.positions.size();
    ASSERT_EQ(before, 4u);
    EXPECT_EQ(split_creases(w, u), 2u);
    EXPECT_EQ(w.positions.size(), before + 2);
    remove_collapsed_triangles(w, before);
    EXPECT_EQ(w.indices.size(), 6u);
  }
  {
    const Vec3 tilted = Vec3{0.1, 0, 1} / Vec3{0.1, 0, 1}.length();
    auto [w, u] = crease({0, 0, 1}, tilted);
    const Mesh copy = w;
    EXPECT_EQ(split_creases(w, u), 0u);
    EXPECT_EQ(w, copy);
  }
  {
    auto [w, u] = crease({0, 0, 1}, {1, 0, 0});
    u.indices.pop_back();  // the triangles no longer match
    EXPECT_EQ(split_creases(w, u), 0u);
  }
}

TEST(CollapsedTriangles, SameVertexOrSplitCopies) {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
  m.indices = {0, 1, 1,  // one vertex twice: dropped
               0, 1, 2,  // kept
               3, 1, 2,  // old vertices 0 and 3 coincide, both old: kept
               4, 0, 2,  // 4 is new and coincides with 0: dropped
               0, 1};    // incomplete: dropped
  remove_collapsed_triangles(m, 4);
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 2}));
}

// A closed tetrahedron split into two faces, unwelded positions shared by bits.
Mesh tetra() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  return m;
}

TEST(Fins, BackToBackPairs) {
  {
    // A fin hanging from the interior edge 1-2 (a copy of its corners): 2 + 2 uses, removed.
    Mesh m = tetra();
    m.positions.push_back({1, 0, 0});
    m.positions.push_back({0, 1, 0});
    m.positions.push_back({1, 1, 1});
    m.indices.insert(m.indices.end(), {4, 5, 6, 4, 6, 5});
    std::vector<std::uint32_t> counts{3, 2, 1};
    remove_fins(m, counts);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{3, 1, 0}));
    EXPECT_EQ(m.indices, tetra().indices);
  }
  {
    // Along an open boundary edge of a single triangle: 1 + 2 uses, the pair stays.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    m.indices = {0, 1, 2, 1, 3, 2, 1, 2, 3};
    std::vector<std::uint32_t> counts{3};
    const Mesh copy = m;
    remove_fins(m, counts);
    EXPECT_EQ(m, copy);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{3}));
  }
  {
    // A free-floating pair goes; a mesh without fins is left alone.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.indices = {0, 1, 2, 0, 2, 1};
    std::vector<std::uint32_t> counts{1, 1};
    remove_fins(m, counts);
    EXPECT_TRUE(m.indices.empty());
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 0}));
    Mesh t = tetra();
    std::vector<std::uint32_t> tc{4};
    remove_fins(t, tc);
    EXPECT_EQ(t, tetra());
  }
}

// Triangles are matched among those sharing their lowest corner: a hub of many (a cone's apex)
// and a corner of few (a tetrahedron's) find the same pairs. Only a key met exactly twice, wound
// both ways, goes.
TEST(Fins, FoundAtAHubOfManyTrianglesAsAtAFewOnes) {
  // A closed double cone: apex 0 over a rim 1..20, apex 21 under it; 0 is the lowest corner of
  // its 20 triangles and of every candidate below.
  Mesh cone;
  cone.positions.push_back({0, 0, 1});
  for (int i = 0; i < 20; ++i)
    cone.positions.push_back({std::cos(0.1 * std::numbers::pi * i), std::sin(0.1 * std::numbers::pi * i), 0});
  cone.positions.push_back({0, 0, -1});
  for (std::uint32_t i = 1; i <= 20; ++i) {
    const std::uint32_t j = i % 20 + 1;
    cone.indices.insert(cone.indices.end(), {0, i, j, 21, j, i});
  }
  cone.positions.insert(cone.positions.end(), {{2, 0, 1}, {2, 1, 1}, {2, 2, 1}, {0, 0, 1}});
  struct Case {
    const char* what;
    std::vector<std::uint32_t> extra;
    std::size_t removed;
  };
  const std::vector<Case> cases{
      {"a fin off the rim edge 0-1", {0, 1, 22, 0, 22, 1}, 6},
      {"the fin on a copy of the apex (same bits)", {25, 1, 22, 0, 22, 1}, 6},
      {"a pair wound the same way", {0, 3, 23, 0, 3, 23}, 0},
      {"three triangles on one key", {0, 5, 24, 0, 24, 5, 0, 5, 24}, 0},
      {"a fin and a pair wound alike", {0, 1, 22, 0, 22, 1, 0, 3, 23, 0, 3, 23}, 6},
  };
  for (const Case& c : cases) {
    for (const bool small : {false, true}) {
      // `small` keeps the candidates alone, so that apex 0 is the lowest corner of few triangles.
      Mesh m = cone;
      if (small) m.indices.clear();
      m.indices.insert(m.indices.end(), c.extra.begin(), c.extra.end());
      const Mesh before = m;
      std::vector<std::uint32_t> counts{static_cast<std::uint32_t>(m.indices.size() / 3)};
      remove_fins(m, counts);
      SCOPED_TRACE(std::string(c.what) + (small ? ", alone" : ", on the cone"));
      const std::size_t removed = c.removed;
      EXPECT_EQ(before.indices.size() - m.indices.size(), removed);
      EXPECT_EQ(counts[0] * 3, m.indices.size());
      if (removed > 0) {
        // What stays is the mesh as it was less the fin, in order.
        const std::vector<std::uint32_t> kept(before.indices.begin(),
                                              before.indices.end() - static_cast<std::ptrdiff_t>(c.extra.size()));
        EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + static_cast<std::ptrdiff_t>(kept.size())),
                  kept);
      }
    }
  }
}

// remove_fins with the list of first indices at the same bits handed in gives what it gives
// working the list out itself; a list of another length is not read.
TEST(Fins, AGivenSameBitsListActsAsTheOneWorkedOut) {
  Mesh m = tetra();
  m.positions.insert(m.positions.end(), {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 2}, {3, 2, 2}, {2, 3, 2}, {2, 2, 2},
                                          {3, 2, 2}, {2, 3, 2}});
  // A fin off the edge 1-2 over copies of its corners, and a lone pair whose second triangle
  // stands on copies of the first one's corners: both go only when copies are told the same.
  m.indices.insert(m.indices.end(), {4, 5, 6, 4, 6, 5, 7, 8, 9, 10, 12, 11});
  const std::vector<std::uint32_t> counts{2, 2, 3, 1};
  const std::vector<std::uint32_t> same_bits = first_at_same_bits(m.positions);
  Mesh plain = m, given = m, stale = m;
  std::vector<std::uint32_t> plain_counts = counts, given_counts = counts, stale_counts = counts;
  remove_fins(plain, plain_counts);
  remove_fins(given, given_counts, same_bits);
  // Made for one more position, and telling every position apart: read, it would keep the pair.
  std::vector<std::uint32_t> other(same_bits.size() + 1);
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint32_t>(i);
  remove_fins(stale, stale_counts, other);
  EXPECT_NE(plain.indices, m.indices);
  EXPECT_EQ(given, plain);
  EXPECT_EQ(given_counts, plain_counts);
  EXPECT_EQ(stale, plain);
  EXPECT_EQ(stale_counts, plain_counts);
}

TEST(SameBits, EachPositionNamesTheFirstIndexWithItsBits) {
  // Told apart by bits, not by value: -0 is not +0, a NaN matches only its own bits. Buckets of
  // one, of a few, and of hundreds (one position copied 300 times, which must all land in one
  // bucket and go through its sort) against a plain sort of the whole list.
  const double nan = std::nan(""), other_nan = std::nan("7");
  std::vector<Vec3> points = {{0, 0, 0}, {-0.0, 0, 0}, {nan, 1, 2}, {other_nan, 1, 2}, {nan, 1, 2}, {1, 2, 3}};
  std::uint32_t state = 99;
  const auto next = [&](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  for (int k = 0; k < 2000; ++k) {
    if (k % 7 == 3 && !points.empty()) {
      points.push_back(points[next(static_cast<std::uint32_t>(points.size()))]);
      continue;
    }
    points.push_back({double(next(30)), double(next(30)) * 0.5, -double(next(3))});
  }
  for (int k = 0; k < 300; ++k) points.push_back({1e300, -1e-300, 42});
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{6}, points.size()}) {
    SCOPED_TRACE(size);
    const std::span<const Vec3> some(points.data(), size);
    std::vector<std::pair<std::array<std::uint64_t, 3>, std::uint32_t>> sorted;
    for (std::uint32_t i = 0; i < size; ++i)
      sorted.push_back({{std::bit_cast<std::uint64_t>(some[i].x), std::bit_cast<std::uint64_t>(some[i].y),
                         std::bit_cast<std::uint64_t>(some[i].z)},
                        i});
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> expected(size);
    for (std::size_t i = 0; i < size; ++i)
      expected[sorted[i].second] =
          i > 0 && sorted[i].first == sorted[i - 1].first ? expected[sorted[i - 1].second] : sorted[i].second;
    EXPECT_EQ(first_at_same_bits(some), expected);
  }
  const std::vector<std::uint32_t> first = first_at_same_bits(points);
  EXPECT_EQ(first[1], 1U);
  EXPECT_EQ(first[4], 2U);
  EXPECT_EQ(first[3], 3U);
  EXPECT_EQ(first.back(), static_cast<std::uint32_t>(points.size() - 300));
}

}  // namespace
