#pragma once
// Questions every mesh and display product of an extrusion asks of its profile rings: open or
// closed, which way round, where the straight stretches and the sharp corners are, and how
// finely each smooth stretch must be sampled.

#include <utility>
#include <vector>

#include "orvalinth_extrusion/extrusion.hpp"

namespace orvalinth_extrusion {

using Ring = std::vector<RationalBezier>;

// The flattening tolerance a profile sets itself: 0.001 x the spread of all x and y values of
// the outer ring's control points taken together, at least 1e-9.
double flatten_tolerance(const Ring& outer);

// The x and y extents of a ring's control points (each taken alone).
std::pair<double, double> extents(const Ring& ring);
// The larger of those two extents, at least 1e-9: the size a smooth run is sampled at.
double run_size(const Ring& segments);
// Whether every control point's x and y and every weight are finite.
bool finite_ring(const Ring& ring);

// A ring's segments placed at height fraction v (exact: the placement is affine).
Ring placed_ring(const Extrusion& extrusion, const Ring& ring, double v);

// Whether the ring's last end misses its first start by more than 1e-6 x its extent.
bool loop_is_open(const Ring& ring);
// Whether the segment's inner control points lie on its chord within `tolerance`.
bool is_straight(const RationalBezier& segment, double tolerance);
// Whether straight `b` continues straight `a` forwards along a's line.
bool carries_on(const RationalBezier& a, const RationalBezier& b, double tolerance);
// The ring with collinear straight pieces joined.
Ring merge_straight_runs(const Ring& ring, double tolerance);

// A ring's 2-D polyline with a corner flag per point.
struct FlatLoop {
  std::vector<Vec2> points;
  std::vector<bool> corners;
};
FlatLoop flatten_loop(const Ring& ring, double tolerance);

// A run of consecutive segments between tangent breaks; `closed` only for a whole ring without
// any break.
struct SmoothRun {
  Ring segments;
  bool closed = false;
};
std::vector<SmoothRun> smooth_runs(const Ring& ring);

// Ascending u stations along a wall: 0, the joints, bulge extremes and chord crossings, and
// what midpoint refinement adds at the given size and quality, up to n.
std::vector<double> patch_stations(const Wall& wall, double size, float quality);

// Ascending v stations of a wall from 0 to 1: spans are halved while a row is longer than
// `row_edge` (no ceiling when it is not positive) or bends off its chord by more than the
// tolerance of (quality, size), probed at u = 0, n/4, n/2, 3n/4 and n.
std::vector<double> patch_rows(const Wall& wall, double size, double row_edge, float quality);

}  // namespace orvalinth_extrusion
