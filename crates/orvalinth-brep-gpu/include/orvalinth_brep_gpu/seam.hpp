#pragma once
// Seam unwrapping and pole closing of parameter-space trim rings on periodic surfaces, so that a
// GPU inside test sees closed polygons without period jumps. Plain functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_brep_gpu {

using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Surface;

// A direction takes part only when it is periodic and its period is positive and finite.
struct SeamPeriods {
  bool u_periodic = false;
  double u_period = 0;
  bool v_periodic = false;
  double v_period = 0;
};

// Moves every point after the first by whole periods so that it lies within half a period of the
// previous point. A point with a non-finite coordinate keeps that coordinate, and the next point
// is compared with the last finite one. Jumps of any size cost constant time.
void unwrap_across_seam(std::span<Vec2> ring, const SeamPeriods& periods);

// Moves a ring's remaining whole-period jump (last point to first) onto a segment whose image in
// space is one point: a gap between trims first (`on_trim` flags, possibly shorter than the
// ring), then any segment, then a pole the ring only touches, where a copy of the pole point is
// inserted. Returns the indices of inserted points, in order of insertion.
std::vector<std::uint64_t> close_across_a_pole(std::vector<Vec2>& ring, const SeamPeriods& periods,
                                               const Surface& surface, const std::vector<bool>& on_trim,
                                               double tolerance);

}  // namespace orvalinth_brep_gpu
