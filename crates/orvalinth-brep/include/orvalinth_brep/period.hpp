#pragma once
// Periodic parameters of closed surfaces: wrapping into the domain, keeping polylines on one
// branch, and placing a seam in the widest free gap. Whole periods round half away from zero;
// an unusable period switches the rule off. Plain functions, any thread.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_brep::period {

using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Surface;

// `p` with each flagged coordinate outside its domain range moved into it (the upper end stays).
// Planes, cylinders, cones, spheres and tori are returned unchanged.
Vec2 into_domain(const Surface& surface, bool wrap_u, bool wrap_v, Vec2 p);

// Moves points by whole periods so that each stays on its predecessor's branch, the first on the
// anchor's when given. An axis takes part when flagged and its period is > 0. When the last
// point moved, `tail` (if given) moves by the same periods.
void thread_onto_branch(std::vector<Vec2>& points, std::optional<Vec2> anchor, bool periodic_u, bool periodic_v,
                        std::optional<Vec2>& tail, double period_u, double period_v);

// thread_onto_branch along one axis (0 = u, else v) without an anchor.
void rethread(std::vector<Vec2>& points, int axis, double period);

// The middle, in [0, period), of the widest gap that none of the (start, end) intervals covers
// on the circle of circumference `period`; absent when they cover it or the period is unusable.
std::optional<double> seam_between(std::span<const std::pair<double, double>> intervals, double period);

}  // namespace orvalinth_brep::period
