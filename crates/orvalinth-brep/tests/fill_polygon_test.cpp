/*
 * Tests polygon triangulation by ear clipping, from hand-checked triples up to generated rings.
 * Points are numbered with the outer ring first and the holes after it; eliminate_holes bridges
 * the holes into one ring of such numbers, clip_ears cuts that ring into triples, and triangulate
 * takes the raw rings through to the triples. Results are checked by triangle count, by covered
 * area, and against reference_clip, a slow clipper kept here whose output must match in order as
 * well as content. Generators use fixed seeds, so a failing round can be repeated.
 */
#include "orvalinth_brep/fill_polygon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using orvalinth_brep::polygon::area_at;
using orvalinth_brep::polygon::clip_ears;
using orvalinth_brep::polygon::eliminate_holes;
using orvalinth_brep::polygon::Triple;
using orvalinth_brep::polygon::triangulate;
using orvalinth_brep::polygon::Vec2;

using Ring = std::vector<Vec2>;

// The plain ear search: every cut restarts a full scan with a full blocker test per corner.
// The production clipper must give exactly the same triples.
std::vector<Triple> reference_clip(const std::vector<Vec2>& pts, std::vector<std::uint32_t> ring) {
  // Twice the signed area of a, b, c: positive when they turn counter-clockwise.
  const auto orient = [](const Vec2& a, const Vec2& b, const Vec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  std::vector<Triple> out;
  if (ring.size() < 3) return out;
  // A pass removes exactly one ring entry, by an ear or by a forced cut, so the loop ends at three
  // entries even on broken input.
  while (ring.size() > 3) {
    const std::size_t n = ring.size();
    bool clipped = false;
    // The scan restarts at position 0 after a cut and takes the first ear it finds, which fixes
    // the order of the triples. The unit square gives {3, 0, 1} first, then {1, 2, 3}.
    for (std::size_t p = 0; p < n && !clipped; ++p) {
      const std::uint32_t a = ring[(p + n - 1) % n], b = ring[p], c = ring[(p + 1) % n];
      // Written as a negated comparison so that NaN is rejected along with flat and reflex
      // corners.
      if (!(orient(pts[a], pts[b], pts[c]) > 0)) continue;
      bool blocked = false;
      for (std::uint32_t e : ring) {
        // Corners are skipped by index, not by position. A bridge end that occurs twice in the
        // ring does not block its own ear, while a different index at the same place does.
        if (e == a || e == b || e == c) continue;
        const double d1 = orient(pts[a], pts[b], pts[e]), d2 = orient(pts[b], pts[c], pts[e]),
                     d3 = orient(pts[c], pts[a], pts[e]);
        // A point is clear of the triangle only if the signs are mixed. One on an edge or corner
        // has no mixed signs and blocks, and so does one whose three values are all NaN.
        if (!((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0))) {
          blocked = true;
          break;
        }
      }
      if (blocked) continue;
      out.push_back({a, b, c});
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(p));
      clipped = true;
    }
    if (clipped) continue;
    // With no ear left, the corner with the largest area is cut anyway. The >= lets the last of
    // equals win: four collinear points all score 0, so position 3 goes first as {2, 3, 0}. If the
    // areas are NaN, no comparison holds and position 0 is cut.
    std::size_t cut = 0;
    double best = -INFINITY;
    for (std::size_t p = 0; p < n; ++p)
      if (area_at(pts, ring, p) >= best) best = area_at(pts, ring, p), cut = p;
    const std::uint32_t a = ring[(cut + n - 1) % n], b = ring[cut], c = ring[(cut + 1) % n];
    // A forced cut may meet a repeated index. Such a triple is not emitted, but the entry is still
    // erased so that the ring keeps shrinking.
    if (a != b && b != c && a != c) out.push_back({a, b, c});
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  // The last three entries go out without an area or index test, which is why collinear input
  // still ends with {0, 1, 2}.
  out.push_back({ring[0], ring[1], ring[2]});
  return out;
}

// Shoelace sum, positive for counter-clockwise rings and 0 for an empty one. Callers take the
// absolute value where the direction may vary.
double ring_area(const Ring& r) {
  double s = 0;
  for (std::size_t i = 0; i < r.size(); ++i) s += r[i].cross(r[(i + 1) % r.size()]);
  return 0.5 * s;
}

// Rebuilds the numbering that triangulate's triples refer to. Holes of fewer than three points
// must be left out here too, or later indices would point at the wrong corners.
std::vector<Vec2> all_points(const Ring& outer, const std::vector<Ring>& holes) {
  std::vector<Vec2> pts(outer);
  for (const Ring& h : holes)
    if (h.size() >= 3) pts.insert(pts.end(), h.begin(), h.end());
  return pts;
}

// The areas are signed, so a triangle wound the wrong way lowers the sum instead of passing
// unnoticed.
double covered_area(const std::vector<Vec2>& pts, const std::vector<Triple>& tris) {
  double s = 0;
  for (const Triple& t : tris) s += 0.5 * (pts[t[1]] - pts[t[0]]).cross(pts[t[2]] - pts[t[0]]);
  return s;
}

// Gives n points on the circle, starting at angle phase; clockwise only negates the angle step.
Ring circle(Vec2 c, double r, int n, bool clockwise, double phase = 0) {
  Ring out;
  for (int i = 0; i < n; ++i) {
    const double a = phase + (clockwise ? -1 : 1) * 2 * M_PI * i / n;
    out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return out;
}

// A star-shaped ring with random radii in [0.6, 1] around the origin.
Ring star(std::mt19937& rng, int n) {
  Ring out;
  for (int i = 0; i < n; ++i) {
    // The generator yields 32-bit values, so dividing by 2^32 gives [0, 1). The angle rises
    // steadily, which keeps the ring counter-clockwise and free of self-crossings.
    const double r = 0.6 + 0.4 * (rng() / 4294967296.0);
    const double a = 2 * M_PI * i / n;
    out.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return out;
}

// A comb: `teeth` thin teeth standing on a bar, counter-clockwise.
Ring comb(int teeth) {
  // The bar is 2 * teeth wide and 1 high, and the teeth rise from y = 1 to 10 with width 1.
  // Walking them from right to left keeps the ring counter-clockwise. It has 4 * teeth + 3 points
  // and an area of 11 * teeth.
  Ring out{{0, 0}, {2.0 * teeth, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    out.push_back({2.0 * i + 1.5, 1});
    out.push_back({2.0 * i + 1.5, 10});
    out.push_back({2.0 * i + 0.5, 10});
    out.push_back({2.0 * i + 0.5, 1});
  }
  out.push_back({0, 1});
  return out;
}

// The triples are compared literally, so starting corner and order count too. With the repeated
// last corner, {0, 1, 2} is a true ear; after it the doubled points 3 and 4 block the remaining
// ears, and the forced cut takes {0, 2, 3}.
TEST(EarClipping, SmallPolygonsGiveTheirTriplesExactly) {
  const struct {
    const char* name;
    Ring outer;
    std::vector<Ring> holes;
    std::vector<Triple> expected;
  } cases[] = {
      {"two points", {{0, 0}, {1, 0}}, {}, {}},
      {"two points with a hole", {{0, 0}, {1, 0}}, {{{0.1, 0.1}, {0.2, 0.1}, {0.1, 0.2}}}, {}},
      {"clockwise triangle is reversed", {{0, 0}, {0, 1}, {1, 0}}, {}, {{2, 1, 0}}},
      {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {{3, 0, 1}, {1, 2, 3}}},
      {"collinear points: forced cut, then the last three", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}, {{2, 3, 0}, {0, 1, 2}}},
      {"repeated last corner", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}}, {}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
      {"hole of two points takes no numbers",
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{{0.5, 0.5}, {0.6, 0.5}}},
       {{3, 0, 1}, {1, 2, 3}}},
      {"hole right of the outer ring is dropped",
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
       {{{5, 0.2}, {5, 0.8}, {5.5, 0.5}}},
       {{3, 0, 1}, {1, 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triangulate(c.outer, c.holes), c.expected);
  }
}

TEST(EarClipping, SquareWithSquareHole) {
  const Ring outer{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const Ring hole{{1, 1}, {3, 1}, {3, 3}, {1, 3}};  // counter-clockwise: reversed as a hole
  const auto pts = all_points(outer, {hole});
  // eliminate_holes is given the hole already turned clockwise, as 7, 6, 5, 4. The bridge repeats
  // both its ends, so 4 + 4 + 2 = 10 entries, and clipping those leaves 8 triangles.
  const auto merged = eliminate_holes(pts, {0, 1, 2, 3}, {{7, 6, 5, 4}});
  EXPECT_EQ(merged.size(), 10u);
  const auto tris = triangulate(outer, {hole});
  ASSERT_EQ(tris.size(), 8u);
  EXPECT_NEAR(covered_area(pts, tris), 12.0, 1e-12);
  // No triangle covers the hole's centre.
  for (const Triple& t : tris) {
    const Vec2 a = pts[t[0]], b = pts[t[1]], c = pts[t[2]], p{2, 2};
    const double d1 = (b - a).cross(p - a), d2 = (c - b).cross(p - b), d3 = (a - c).cross(p - c);
    // Strict signs on all three sides mean the centre is truly inside; an edge merely touching it
    // would not fail.
    EXPECT_FALSE(d1 > 0 && d2 > 0 && d3 > 0);
    EXPECT_GE((b - a).cross(c - a), 0.0);
  }
}

TEST(EarClipping, LaterHoleNumberedAfterTheOuterRingWhenAShortHoleIsSkipped) {
  const Ring outer{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const auto tris = triangulate(outer, {{{1, 1}, {2, 1}}, {{1, 1}, {1, 2}, {2, 1}}});
  std::uint32_t top = 0;
  for (const Triple& t : tris)
    for (std::uint32_t i : t) top = std::max(top, i);
  // The two-point hole uses up no numbers, so the second hole gets 4 to 6. Had it been counted,
  // the highest index would be 8.
  EXPECT_EQ(top, 6u);
  EXPECT_EQ(tris.size(), 4u + 3u + 2u - 2u);
}

TEST(EarClipping, HolesWithEqualLargestXAreBridgedInInputOrder) {
  const Ring outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The second hole's ray meets the first hole's bridge, so the order shows in the merged ring.
  const Ring first{{2, 2}, {5, 2}, {5, 4}};
  const Ring second{{3, 5}, {5, 5}, {4, 6}};
  const auto pts = all_points(outer, {first, second});
  // Both holes are counter-clockwise as written, so their indices are reversed before being handed
  // over.
  std::vector<std::uint32_t> a{4, 5, 6}, b{7, 8, 9};
  std::reverse(a.begin(), a.end());
  std::reverse(b.begin(), b.end());
  const auto merged = eliminate_holes(pts, {0, 1, 2, 3}, {a, b});
  ASSERT_EQ(merged.size(), 4u + 5u + 5u);
  // Merging one hole per call forces a known order to compare with. The two orders must differ, or
  // the equality below would prove nothing about which hole went first.
  const auto first_then_second = eliminate_holes(pts, eliminate_holes(pts, {0, 1, 2, 3}, {a}), {b});
  const auto second_then_first = eliminate_holes(pts, eliminate_holes(pts, {0, 1, 2, 3}, {b}), {a});
  ASSERT_NE(first_then_second, second_then_first);
  EXPECT_EQ(merged, first_then_second);
  const auto tris = triangulate(outer, {first, second});
  EXPECT_NEAR(covered_area(pts, tris), 100.0 - 3.0 - 1.0, 1e-9);
}

TEST(EarClipping, RayThroughAnOuterVertexCountsOneEdge) {
  // The hole's bridge start (3, 2) lies level with the outer corner (4, 2): only one of the two
  // edges at that corner is crossed, and the polygon is still fully covered.
  const Ring outer{{0, 0}, {4, 0}, {5, 1}, {4, 2}, {5, 3}, {4, 4}, {0, 4}};
  const Ring hole{{1, 1}, {3, 2}, {1, 3}};
  const auto pts = all_points(outer, {hole});
  const auto tris = triangulate(outer, {hole});
  // Counting both edges at (4, 2), or neither, would spoil the bridge. The right result has 10
  // triangles and covers 18 - 2 = 16.
  EXPECT_EQ(tris.size(), 7u + 3u + 2u - 2u);
  EXPECT_NEAR(covered_area(pts, tris), std::fabs(ring_area(outer)) - std::fabs(ring_area(hole)), 1e-12);
}

// Outer rings and holes come in both directions, so triangulate has to orient them itself. The
// hole centres are just over 0.2 apart with radius 0.07 and stay near the origin, so holes touch
// neither one another nor the outer ring.
TEST(EarClipping, ConservesAreaAndCountOnGeneratedRings) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int n = 5 + round * 3;
    Ring outer = star(rng, n);
    if (round % 2) std::reverse(outer.begin(), outer.end());
    std::vector<Ring> holes;
    const int h = round % 4;
    for (int k = 0; k < h; ++k)
      holes.push_back(circle({-0.3 + 0.2 * k, 0.05 * k}, 0.07, 3 + (round + k) % 9, k % 2 == 0, 0.1 * k));
    const auto pts = all_points(outer, holes);
    const auto tris = triangulate(outer, holes);
    // A hole adds its own corners plus two for its bridge. In round 3 the outer ring has 14 points
    // and the holes 6, 7 and 8, so 35 + 6 - 2 = 39 triangles.
    EXPECT_EQ(tris.size(), pts.size() + 2 * holes.size() - 2);
    double expected = std::fabs(ring_area(outer));
    for (const Ring& r : holes) expected -= std::fabs(ring_area(r));
    EXPECT_NEAR(covered_area(pts, tris), expected, 1e-9 * expected);
    for (const Triple& t : tris) EXPECT_GE((pts[t[1]] - pts[t[0]]).cross(pts[t[2]] - pts[t[0]]), 0.0);
  }
}

TEST(EarClipping, SameTriplesAsTheFullRescan) {
  // Awkward input included: repeated points, collinear runs, spikes, tiny and huge coordinates.
  std::mt19937 rng(11);
  std::vector<std::pair<std::vector<Vec2>, std::vector<std::uint32_t>>> rings;
  for (int round = 0; round < 80; ++round) {
    const int n = 4 + static_cast<int>(rng() % 60);
    std::vector<Vec2> pts;
    // Grid rounds draw from only 25 places, which makes coinciding and collinear points common.
    // The other rounds spread x over 1000 and y over 0.001, giving extremely flat corners.
    const bool grid = round % 3 == 0;
    for (int i = 0; i < n; ++i) {
      if (grid)
        pts.push_back({static_cast<double>(rng() % 5), static_cast<double>(rng() % 5)});
      else
        pts.push_back({(rng() / 4294967296.0 - 0.5) * 1e3, (rng() / 4294967296.0 - 0.5) * 1e-3});
    }
    std::vector<std::uint32_t> ring;
    // Indices are drawn with replacement, so a ring may name a point twice, even side by side, and
    // leave others out.
    for (int i = 0; i < n; ++i) ring.push_back(static_cast<std::uint32_t>(rng() % (i + 1 < n ? n : n)));
    rings.push_back({pts, ring});
  }
  {
    const Ring c = comb(40);
    std::vector<std::uint32_t> ring(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) ring[i] = static_cast<std::uint32_t>(i);
    rings.push_back({c, ring});
  }
  {
    std::mt19937 r2(3);
    const Ring outer = star(r2, 50);
    const std::vector<Ring> holes{circle({0.1, 0}, 0.1, 7, true), circle({-0.2, 0.1}, 0.1, 5, true),
                                  circle({0, -0.3}, 0.05, 4, true)};
    const auto pts = all_points(outer, holes);
    std::vector<std::uint32_t> o(outer.size());
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint32_t>(i);
    std::vector<std::vector<std::uint32_t>> hr;
    // Hole numbers carry on after the outer ring, in the order all_points appends the points. The
    // circles are already clockwise, so no reversal is needed.
    std::uint32_t next = static_cast<std::uint32_t>(outer.size());
    for (const Ring& h : holes) {
      hr.emplace_back();
      for (std::size_t i = 0; i < h.size(); ++i) hr.back().push_back(next++);
    }
    // The merged ring repeats the bridge ends, so this case covers shared indices as real holes
    // produce them.
    rings.push_back({pts, eliminate_holes(pts, o, hr)});
  }
  for (std::size_t i = 0; i < rings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clip_ears(rings[i].first, rings[i].second), reference_clip(rings[i].first, rings[i].second));
  }
}

// A long ring with many reflex corners: 2003 points must give 2001 triangles covering 5500.
TEST(EarClipping, CombTriangulatesCompletely) {
  const Ring c = comb(500);
  const auto tris = triangulate(c, {});
  EXPECT_EQ(tris.size(), c.size() - 2);
  EXPECT_NEAR(covered_area(c, tris), ring_area(c), 1e-9 * ring_area(c));
}

TEST(EarClipping, NonFiniteInputStaysWellFormed) {
  const Ring outer{{0, 0}, {NAN, 0}, {1, 1}, {INFINITY, 2}, {0, 1}};
  const auto tris = triangulate(outer, {{{NAN, NAN}, {NAN, 0}, {0, NAN}}});
  // With NaN and infinity the exact triples are left open and only bounds are checked: at most 3
  // triples, with indices below 5, so no point of the NaN hole may appear.
  EXPECT_LE(tris.size(), outer.size() - 2);
  for (const Triple& t : tris)
    for (std::uint32_t i : t) EXPECT_LT(i, outer.size());
}

}  // namespace
