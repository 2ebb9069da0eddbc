#pragma once
// Whether the sampled loops of a profile cross or touch: a ring (a closed point loop) against
// itself or two rings against each other, swept over their sides sorted by x. Profile::crossing
// is the one producer of Crossing values; require_simple turns one into an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::crossing {

using orvalinth::math::Vec2;

using Crossing = profile::Crossing;

// "the profile crosses itself", "hole {} crosses itself", "hole {} crosses the boundary",
// "holes {} and {} cross".
std::string message(const Crossing& crossing);

// One side of a ring in the x sweep: which ring, which side, its x extent.
struct SideEntry {
  std::uint32_t ring = 0;
  std::uint64_t side = 0;
  double least_x = 0, greatest_x = 0;
};

// A closed ring of distinct vertices: a point within the tolerance of the last kept one is
// dropped, then trailing points within the tolerance of the first while more than one remains.
std::vector<Vec2> ring(std::vector<Vec2> points, double tolerance);
// Whether two sides of the ring that are not neighbours cross or touch; false below 4 points.
bool ring_meets_itself(const std::vector<Vec2>& ring, double tolerance);
// Whether a side of `a` crosses or touches a side of `b`; false when either has under 2 points.
bool rings_meet(const std::vector<Vec2>& a, const std::vector<Vec2>& b, double tolerance);
// The sides of one or two rings, stably sorted by least x in the IEEE total order.
std::vector<SideEntry> sides_by_x(const std::vector<Vec2>& first, const std::vector<Vec2>* second);
// Whether the sides p0-p1 and q0-q1 cross or touch within the tolerance.
bool sides_meet(const Vec2& p0, const Vec2& p1, const Vec2& q0, const Vec2& q1, double tolerance) noexcept;

// Success, or a Crossing-kind error "{name}: {crossing}" when the profile crosses itself.
orvalinth::Result<orvalinth::Unit, BuildError> require_simple(const profile::Profile& profile, std::string_view name);

}  // namespace orvalinth_dravelmont::crossing
