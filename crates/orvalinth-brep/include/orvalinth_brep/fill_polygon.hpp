#pragma once
// Triangulation of one plane polygon with holes by ear clipping.
//
// Used where a polygon is small and its exact triangle list matters more than triangle shape:
// faces of planar polygon bodies, profile caps of extrusions and 2-D regions. Orientation tests
// are plain double arithmetic, so nearly collinear corners may yield zero-area triangles; callers
// tolerate them.

#include <array>
#include <cstdint>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_brep::polygon {

using orvalinth::math::Vec2;

using Triple = std::array<std::uint32_t, 3>;

// Triangulates the polygon bounded by `outer` with the given holes (each ring closed
// implicitly, any orientation). The result names points by index: the outer ring's points are
// 0 .. n - 1, then each hole with at least three points in hole order, numbered consecutively
// (holes with fewer points take no numbers). Every hole is bridged into the outer ring by a
// ray to the right; a hole that no ray reaches is dropped. Then ears are cut off the merged ring,
// and where no ear exists the corner of largest signed area is cut. For a simple outer ring with
// holes inside it every triple runs counter-clockwise and the triangles cover the polygon.
// Fewer than three outer points give an empty list.
std::vector<Triple> triangulate(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes);

// The stages of triangulate(), for callers that hold their points in one list already.
//
// Every index ring is a list of indices into `points`; the outer ring runs counter-clockwise
// and the holes clockwise. Bridges each hole into the outer ring, largest x first (stable among
// equals), and returns the merged ring, in which both ends of each bridge appear twice. Holes
// that no ray to the right reaches are left out.
std::vector<std::uint32_t> eliminate_holes(const std::vector<Vec2>& points, std::vector<std::uint32_t> outer,
                                           const std::vector<std::vector<std::uint32_t>>& holes);

// Cuts ears off one ring of point indices until three corners remain (at most ring size - 2
// triples; a forced cut whose corners repeat an index emits nothing). Every index must be below
// points.size().
std::vector<Triple> clip_ears(const std::vector<Vec2>& points, std::vector<std::uint32_t> ring);

// Twice the signed area of the corner at ring position i: cross(cur - prev, next - prev) with
// prev and next the ring's neighbours of position i (cyclically). `ring` must not be empty.
double area_at(const std::vector<Vec2>& points, const std::vector<std::uint32_t>& ring, std::size_t i);

}  // namespace orvalinth_brep::polygon
