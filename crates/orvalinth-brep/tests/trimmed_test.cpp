#include "orvalinth_brep/delaunay/trimmed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "delaunay_checks.hpp"
#include "orvalinth_brep/delaunay/cdt.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth_brep::delaunay {
namespace {

using testing_support::exact_orient;
using testing_support::unit;
using Triple = std::array<std::uint32_t, 3>;
using Rings = std::vector<std::vector<std::uint32_t>>;

double area(const std::vector<Vec2>& pts, const std::vector<Triple>& tris) {
  double sum = 0;
  for (const auto& t : tris) sum += 0.5 * (pts[t[1]] - pts[t[0]]).cross(pts[t[2]] - pts[t[0]]);
  return sum;
}

// Each triangle rotated to start at its smallest index, the list sorted: comparable across runs.
std::vector<Triple> canonical(std::vector<Triple> tris) {
  for (auto& t : tris) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  std::sort(tris.begin(), tris.end());
  return tris;
}

void expect_counter_clockwise(const std::vector<Vec2>& pts, const std::vector<Triple>& tris) {
  for (const auto& t : tris) EXPECT_GT(exact_orient(pts[t[0]], pts[t[1]], pts[t[2]]), 0);
}

const std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST(TriangulateTrimmed, TooLittleInputGivesNothing) {
  EXPECT_TRUE(triangulate_trimmed({{0, 0}, {1, 0}}, {{0, 1}}).empty());
  EXPECT_TRUE(triangulate_trimmed(square, {}).empty());
  // All points collinear: no inner face at all.
  EXPECT_TRUE(triangulate_trimmed({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 1, 2, 3}}).empty());
}

TEST(TriangulateTrimmed, SquareWithInteriorPointGivesFourTriangles) {
  auto pts = square;
  pts.push_back({0.5, 0.5});
  for (const Rings& rings : {Rings{{0, 1, 2, 3}}, Rings{{3, 2, 1, 0}}}) {
    const auto tris = triangulate_trimmed(pts, rings);
    ASSERT_EQ(tris.size(), 4u);
    for (const auto& t : tris) EXPECT_NE(std::find(t.begin(), t.end(), 4u), t.end());
    EXPECT_DOUBLE_EQ(area(pts, tris), 1.0);
    expect_counter_clockwise(pts, tris);
  }
}

TEST(TriangulateTrimmed, SquareHoleIsLeftOpen) {
  auto pts = square;
  for (const Vec2& p : {Vec2{0.25, 0.25}, Vec2{0.75, 0.25}, Vec2{0.75, 0.75}, Vec2{0.25, 0.75}}) pts.push_back(p);
  const auto tris = triangulate_trimmed(pts, {{0, 1, 2, 3}, {4, 7, 6, 5}});
  EXPECT_EQ(tris.size(), 8u);
  EXPECT_DOUBLE_EQ(area(pts, tris), 0.75);
  for (const auto& t : tris) {
    const bool all_inner = t[0] >= 4 && t[1] >= 4 && t[2] >= 4;
    EXPECT_FALSE(all_inner) << "a triangle inside the hole was kept";
  }
  expect_counter_clockwise(pts, tris);
}

TEST(TriangulateTrimmed, RingsWithHolesCoverTheirArea) {
  std::mt19937_64 rng(21);
  std::vector<Vec2> pts;
  Rings rings(1);
  const int outer = 300;
  for (int i = 0; i < outer; ++i) {
    const double t = 6.283185307179586 * i / outer;
    const double r = 10 + std::sin(7 * t);
    rings[0].push_back(static_cast<std::uint32_t>(pts.size()));
    pts.push_back({r * std::cos(t), r * std::sin(t)});
  }
  double holes_area = 0;
  const Vec2 centres[] = {{-4, 0}, {4, 0}, {0, 4}, {0, -4}};
  for (int h = 0; h < 4; ++h) {
    rings.emplace_back();
    std::vector<Vec2> hole;
    for (int i = 0; i < 60; ++i) {
      const double t = 6.283185307179586 * i / 60 * (h % 2 ? -1 : 1);  // either orientation
      rings.back().push_back(static_cast<std::uint32_t>(pts.size()));
      pts.push_back(centres[h] + Vec2{1.5 * std::cos(t), 1.5 * std::sin(t)});
      hole.push_back(pts.back());
    }
    double signed_area = 0;
    for (std::size_t i = 0; i < hole.size(); ++i) signed_area += 0.5 * hole[i].cross(hole[(i + 1) % hole.size()]);
    holes_area += std::fabs(signed_area);
  }
  double outer_area = 0;
  for (int i = 0; i < outer; ++i) outer_area += 0.5 * pts[rings[0][i]].cross(pts[rings[0][(i + 1) % outer]]);
  // Interior stations, some inside holes and some outside the ring: those fall away.
  for (int i = 0; i < 800; ++i) pts.push_back({unit(rng) * 24 - 12, unit(rng) * 24 - 12});

  const auto tris = triangulate_trimmed(pts, rings);
  EXPECT_NEAR(area(pts, tris), outer_area - holes_area, 1e-9);
  expect_counter_clockwise(pts, tris);
  std::vector<Vec2> outer_ring;
  std::vector<std::vector<Vec2>> holes;
  for (auto i : rings[0]) outer_ring.push_back(pts[i]);
  for (std::size_t r = 1; r < rings.size(); ++r) {
    holes.emplace_back();
    for (auto i : rings[r]) holes.back().push_back(pts[i]);
  }
  for (const auto& t : tris) {
    const Vec2 g = (pts[t[0]] + pts[t[1]] + pts[t[2]]) * (1.0 / 3.0);
    EXPECT_TRUE(point_in_trim(outer_ring, holes, g.x, g.y));
  }

  // Scaling by a power of two and moving by an exactly representable offset keep every decision.
  std::vector<Vec2> moved = pts;
  for (auto& p : moved) p = p * 0x1p-20 + Vec2{0.5, -0.25};
  EXPECT_EQ(canonical(triangulate_trimmed(moved, rings)), canonical(tris));
  // The order of the holes does not change the covered region.
  Rings reordered{rings[0], rings[3], rings[1], rings[4], rings[2]};
  EXPECT_EQ(canonical(triangulate_trimmed(pts, reordered)), canonical(tris));
}

TEST(TriangulateTrimmed, EqualPositionsUseTheLowestIndex) {
  auto pts = square;
  pts.push_back({1, 1});  // index 4 repeats index 2
  const auto tris = triangulate_trimmed(pts, {{0, 1, 4, 2, 3}});
  ASSERT_EQ(tris.size(), 2u);
  for (const auto& t : tris) EXPECT_EQ(std::find(t.begin(), t.end(), 4u), t.end());
  EXPECT_DOUBLE_EQ(area(pts, tris), 1.0);
  // The same with the repeated position at index 0 and again at index 3: index 0 names it.
  std::vector<Vec2> first{{1, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const auto again = triangulate_trimmed(first, {{1, 2, 3, 4}});
  ASSERT_EQ(again.size(), 2u);
  for (const auto& t : again) EXPECT_EQ(std::find(t.begin(), t.end(), 3u), t.end());
}

TEST(TriangulateTrimmed, RefusedPointsAppearInNoTriangle) {
  using orvalinth_test::nan;
  std::vector<Vec2> pts = square;
  pts.push_back({nan, 0.5});
  pts.push_back({0.5, std::numeric_limits<double>::infinity()});
  pts.push_back({0.5, 1e-300});  // below the coordinate range
  pts.push_back({0.5, 0.5});
  const auto tris = triangulate_trimmed(pts, {{0, 1, 2, 3}});
  EXPECT_EQ(tris.size(), 4u);
  for (const auto& t : tris) {
    for (auto i : t) EXPECT_TRUE(i < 4 || i == 7);
  }
  // A ring through the refused point skips its two segments; the square still closes
  // geometrically through the remaining constraints.
  const auto through = triangulate_trimmed(pts, {{0, 1, 2, 3, 4}});
  for (const auto& t : through) {
    for (auto i : t) EXPECT_NE(i, 4u);
  }
}

TEST(TriangulateTrimmed, SelfCrossingRingFallsBackToTheEvenOddTest) {
  // Bow-tie: 0-2 and 1-3 cross at the centre, so one of them cannot become a constraint.
  const std::vector<Vec2> pts{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0.2}, {1, 1.8}, {0.2, 1}, {1.8, 1}};
  const Rings rings{{0, 2, 1, 3}};
  const auto tris = triangulate_trimmed(pts, rings);
  ASSERT_FALSE(tris.empty());
  std::vector<Vec2> outer;
  for (auto i : rings[0]) outer.push_back(pts[i]);
  for (const auto& t : tris) {
    const Vec2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
    const Vec2 g = (a + b + c) * 0.3333333333333333;
    EXPECT_TRUE(point_in_trim(outer, {}, g.x, g.y));
    // By the even-odd rule the bow-tie covers only the left and right wedges.
    EXPECT_TRUE(g.x < 1 ? std::fabs(g.y - 1) < g.x : std::fabs(g.y - 1) < 2 - g.x);
  }
  expect_counter_clockwise(pts, tris);
}

// What the geometric pass keeps of the constrained triangulation of `pts` with every ring segment
// it can honour: the faces whose centroid and three side points lie inside the outer ring and
// outside the holes by point_in_trim. Counts the faces whose centroid is inside while a side point
// is not.
std::vector<Triple> geometric_pass(const std::vector<Vec2>& pts, const Rings& rings, int* centroid_in_side_out) {
  Cdt cdt;
  const auto vertex = cdt.insert_all(pts);
  std::vector<std::uint32_t> point_of(cdt.vertex_count(), no_vertex);
  for (std::uint32_t i = 0; i < pts.size(); ++i) {
    if (point_of[*vertex[i]] == no_vertex) point_of[*vertex[i]] = i;
  }
  for (const auto& ring : rings) {
    for (std::size_t k = 0; k < ring.size(); ++k) cdt.add_constraint(*vertex[ring[k]], *vertex[ring[(k + 1) % ring.size()]]);
  }
  const auto positions = [&](const std::vector<std::uint32_t>& ring) {
    std::vector<Vec2> out;
    for (auto i : ring) out.push_back(pts[i]);
    return out;
  };
  const std::vector<Vec2> outer = positions(rings[0]);
  std::vector<std::vector<Vec2>> holes;
  for (std::size_t r = 1; r < rings.size(); ++r) holes.push_back(positions(rings[r]));
  std::vector<Triple> expected;
  const auto faces = cdt.faces();
  for (std::size_t f = 1; f < faces.size(); ++f) {
    const Triple t{point_of[faces[f].corner[0]], point_of[faces[f].corner[1]], point_of[faces[f].corner[2]]};
    const Vec2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
    const Vec2 g = (a + b + c) * 0.3333333333333333;
    bool sides_in = true;
    for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
      const Vec2 m = (p + q) * 0.5;
      const Vec2 probe = m + (g - m) * 0.05;
      sides_in = sides_in && point_in_trim(outer, holes, probe.x, probe.y);
    }
    const bool centre_in = point_in_trim(outer, holes, g.x, g.y);
    if (centre_in && sides_in) expected.push_back(t);
    if (centre_in && !sides_in && centroid_in_side_out != nullptr) ++*centroid_in_side_out;
  }
  return expected;
}

// With a hole that crosses itself the geometric pass runs; its rule is checked face by face
// against the triangulation itself, and the scenarios include faces whose centroid is inside
// while a side point lies in the hole or outside the ring.
TEST(TriangulateTrimmed, GeometricPassKeepsFacesWithAllFourProbesInside) {
  std::mt19937_64 rng(22);
  int centroid_in_side_out = 0;
  for (int scenario = 0; scenario < 20; ++scenario) {
    SCOPED_TRACE(scenario);
    std::vector<Vec2> pts{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {3, 3}, {3, 1}, {1, 3}};
    for (int i = 0; i < 12; ++i) pts.push_back({unit(rng) * 4, unit(rng) * 4});
    const Rings rings{{0, 1, 2, 3}, {4, 5, 6, 7}};
    EXPECT_EQ(triangulate_trimmed(pts, rings), geometric_pass(pts, rings, &centroid_in_side_out));
  }
  EXPECT_GT(centroid_in_side_out, 0);
}

// A star polygon whose every chord crosses hundreds of others: the geometric pass reads only the
// edges near each probe's v, with the outcome of reading them all, and gives up (no triangles)
// on a star tangled enough that the probes would read a hundred million edges.
TEST(TriangulateTrimmed, GeometricPassOverAStarOfCrossingChords) {
  const auto star = [](std::uint32_t n, std::uint32_t step, std::vector<Vec2>& pts, Rings& rings) {
    pts.clear();
    rings.assign(1, {});
    for (std::uint32_t i = 0; i < n; ++i) {
      const double a = 2 * 3.141592653589793 * static_cast<double>(i * step % n) / n;
      pts.push_back({std::cos(a), std::sin(a)});
      rings[0].push_back(i);
    }
    // A small hole in the middle.
    pts.insert(pts.end(), {{0, 0.05}, {0.1, 0.05}, {0.05, 0.12}});
    rings.push_back({n, n + 1, n + 2});
  };
  std::vector<Vec2> pts;
  Rings rings;
  star(301, 100, pts, rings);
  const auto tris = triangulate_trimmed(pts, rings);
  EXPECT_FALSE(tris.empty());
  EXPECT_EQ(tris, geometric_pass(pts, rings, nullptr));
  star(8001, 2000, pts, rings);
  EXPECT_TRUE(triangulate_trimmed(pts, rings).empty());
}

TEST(PointInTrim, EvenOddWithStrictComparisons) {
  const std::vector<Vec2> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<Vec2> hole{{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  const struct {
    const char* name;
    std::vector<std::vector<Vec2>> holes;
    double u, v;
    bool inside;
  } cases[] = {
      {"inside", {}, 2, 2, true},
      {"outside", {}, 5, 2, false},
      {"in the hole", {hole}, 2, 2, false},
      {"between square and hole", {hole}, 0.5, 2, true},
      {"empty hole skipped", {{}}, 2, 2, true},
      // On a vertical side u equals the crossing abscissa, which counts no crossing (u < x is
      // false): on the right side no crossing is left, on the left side the right one remains.
      // A point on a horizontal side meets only the crossings of the vertical sides.
      {"on the right side", {}, 4, 2, false},
      {"on the left side", {}, 0, 2, true},
      {"on the bottom side", {}, 2, 0, true},
      {"on the top side", {}, 2, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(point_in_trim(square, c.holes, c.u, c.v), c.inside);
  }
  EXPECT_FALSE(point_in_trim({}, {}, 0, 0));
}

}  // namespace
}  // namespace orvalinth_brep::delaunay
