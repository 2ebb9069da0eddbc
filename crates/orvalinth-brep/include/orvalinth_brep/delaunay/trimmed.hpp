#pragma once
// Triangulation of one trimmed face piece in its parameter plane.

#include <array>
#include <cstdint>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_brep::delaunay {

using orvalinth::math::Vec2;

// Triangulates the region bounded by `rings` (ring 0 the outer boundary, the others holes; each a
// closed list of indices into `points`, any orientation). Builds the constrained Delaunay
// triangulation of all points with every ring segment as a constraint and keeps the triangles
// inside the region: by constraint-crossing parity when every segment became a constraint edge,
// otherwise by the even-odd test of each triangle's centroid and three side points (none at all
// when those tests would read more than 2^26 ring edges: a ring that crosses itself over and over,
// such as a parameter curve wound round a closed surface thousands of times). Returns index
// triples into `points`, counter-clockwise; points sharing a position are named by their lowest
// index, and refused points (non-finite, or outside the triangulator's coordinate range) appear in
// no triangle. Fewer than three points or no rings give an empty list. Every ring index must be
// below points.size(); a larger one is a fault.
std::vector<std::array<std::uint32_t, 3>> triangulate_trimmed(const std::vector<Vec2>& points,
                                                              const std::vector<std::vector<std::uint32_t>>& rings);

// True when (u, v) lies inside the closed polygon `ring` by the even-odd crossing rule: an edge
// counts when exactly one end lies above v and it crosses v to the right of u. Strict
// comparisons, no tolerance; an empty ring contains nothing.
bool point_in_ring(const std::vector<Vec2>& ring, double u, double v);

// True when (u, v) lies inside `outer` and inside none of `holes`, each judged by the even-odd
// crossing rule with strict comparisons (no tolerance). An empty outer polygon gives false; empty
// holes are skipped.
bool point_in_trim(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes, double u, double v);

}  // namespace orvalinth_brep::delaunay
