#pragma once
// Box growing for the boolean's hot loops: the same results as `Aabb::add` and `std::fmin` /
// `std::fmax` (NaN passed over, the second operand on a tie, so signed zeros come out alike),
// inline instead of a library call per coordinate.

#include "orvalinth/math.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth_dravelmont::boolean {

inline void grow(orvalinth::math::Aabb& box, const orvalinth::math::Vec3& p) noexcept {
  box.min = {orvalinth::inline_fmin(box.min.x, p.x), orvalinth::inline_fmin(box.min.y, p.y),
             orvalinth::inline_fmin(box.min.z, p.z)};
  box.max = {orvalinth::inline_fmax(box.max.x, p.x), orvalinth::inline_fmax(box.max.y, p.y),
             orvalinth::inline_fmax(box.max.z, p.z)};
}

}  // namespace orvalinth_dravelmont::boolean
