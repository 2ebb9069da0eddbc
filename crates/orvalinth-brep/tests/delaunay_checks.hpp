#pragma once
// Shared checks for the triangulation tests: exact rational predicates (GMP) and a validity check
// of a whole triangulation through its public face listing.

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth_brep/delaunay/cdt.hpp"

namespace orvalinth_brep::delaunay::testing_support {

inline int sign_of(const mpq_class& q) { return sgn(q); }

inline int exact_orient(const Vec2& a, const Vec2& b, const Vec2& c) {
  const mpq_class ax(a.x), ay(a.y), bx(b.x), by(b.y), cx(c.x), cy(c.y);
  return sign_of((ax - cx) * (by - cy) - (ay - cy) * (bx - cx));
}

inline int exact_incircle(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  const mpq_class adx = mpq_class(a.x) - d.x, ady = mpq_class(a.y) - d.y;
  const mpq_class bdx = mpq_class(b.x) - d.x, bdy = mpq_class(b.y) - d.y;
  const mpq_class cdx = mpq_class(c.x) - d.x, cdy = mpq_class(c.y) - d.y;
  const mpq_class det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                        (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                        (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
  return sign_of(det);
}

inline int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Uniform double in [0, 1) from the engine's raw bits.
inline double unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }
inline std::uint64_t below(std::mt19937_64& rng, std::uint64_t n) { return rng() % n; }

// Checks that the listing is a valid triangulation of all `vertex_count` vertices: every face
// counter-clockwise, neighbours mutual with equal constraint flags, the boundary a convex
// simple cycle, the Euler count matching, find_edge agreeing, and every non-constraint edge
// locally Delaunay by the exact in-circle test.
inline ::testing::AssertionResult valid_cdt(const Cdt& cdt) {
  const std::vector<Face> faces = cdt.faces();
  const std::size_t n = cdt.vertex_count();
  const auto pos = [&](VertexId v) { return cdt.position(v); };
  if (faces.size() == 1) {
    // No triangles: all vertices must be collinear.
    for (std::size_t i = 2; i < n; ++i) {
      if (exact_orient(pos(0), pos(1), pos(static_cast<VertexId>(i))) != 0)
        return ::testing::AssertionFailure() << "no faces although vertex " << i << " is off the line";
    }
    return ::testing::AssertionSuccess();
  }
  std::vector<bool> used(n, false);
  std::map<VertexId, VertexId> boundary;  // boundary edge from -> to
  for (std::uint32_t f = 1; f < faces.size(); ++f) {
    const Face& face = faces[f];
    for (int k = 0; k < 3; ++k) {
      if (face.corner[k] >= n) return ::testing::AssertionFailure() << "face " << f << " has a bad corner";
      used[face.corner[k]] = true;
    }
    if (exact_orient(pos(face.corner[0]), pos(face.corner[1]), pos(face.corner[2])) <= 0)
      return ::testing::AssertionFailure() << "face " << f << " is not counter-clockwise";
    for (int k = 0; k < 3; ++k) {
      const VertexId u = face.corner[k], w = face.corner[(k + 1) % 3];
      const auto edge = cdt.find_edge(u, w);
      if (!edge || edge->constraint != face.constraint[k])
        return ::testing::AssertionFailure() << "find_edge disagrees on " << u << "-" << w;
      const std::uint32_t g = face.opposite[k];
      if (g == 0) {
        if (boundary.count(u)) return ::testing::AssertionFailure() << "boundary not simple at " << u;
        boundary[u] = w;
        continue;
      }
      if (g >= faces.size()) return ::testing::AssertionFailure() << "bad neighbour of face " << f;
      const Face& other = faces[g];
      int back = -1;
      for (int j = 0; j < 3; ++j) {
        if (other.corner[j] == w && other.corner[(j + 1) % 3] == u) back = j;
      }
      if (back < 0 || other.opposite[back] != f || other.constraint[back] != face.constraint[k])
        return ::testing::AssertionFailure() << "faces " << f << " and " << g << " disagree";
      if (!face.constraint[k]) {
        const VertexId d = other.corner[(back + 2) % 3];
        if (exact_incircle(pos(face.corner[0]), pos(face.corner[1]), pos(face.corner[2]), pos(d)) > 0)
          return ::testing::AssertionFailure() << "edge " << u << "-" << w << " is not Delaunay";
      }
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    if (!used[v]) return ::testing::AssertionFailure() << "vertex " << v << " is in no face";
  }
  // The boundary is one cycle with every vertex on the inner side of every boundary edge.
  VertexId start = boundary.begin()->first, at = start;
  std::size_t steps = 0;
  do {
    at = boundary.at(at);
    ++steps;
  } while (at != start && steps <= boundary.size());
  if (steps != boundary.size()) return ::testing::AssertionFailure() << "boundary is not one cycle";
  for (const auto& [u, w] : boundary) {
    for (std::size_t x = 0; x < n; ++x) {
      if (exact_orient(pos(u), pos(w), pos(static_cast<VertexId>(x))) < 0)
        return ::testing::AssertionFailure() << "boundary edge " << u << "-" << w << " is not convex";
    }
  }
  const std::size_t expected = 2 * n - 2 - boundary.size();
  if (faces.size() - 1 != expected)
    return ::testing::AssertionFailure() << faces.size() - 1 << " faces, expected " << expected;
  return ::testing::AssertionSuccess();
}

}  // namespace orvalinth_brep::delaunay::testing_support
