#pragma once
// Box growing and grid flooring for the boolean's hot loops: the same results as `Aabb::add`,
// `std::fmin` / `std::fmax` (NaN passed over, the second operand on a tie, so signed zeros come
// out alike) and a saturated `std::floor`, inline instead of a library call per coordinate.

#include <cmath>
#include <cstdint>

#include "orvalinth/math.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth_dravelmont::boolean {

inline void grow(orvalinth::math::Aabb& box, const orvalinth::math::Vec3& p) noexcept {
  box.min = {orvalinth::inline_fmin(box.min.x, p.x), orvalinth::inline_fmin(box.min.y, p.y),
             orvalinth::inline_fmin(box.min.z, p.z)};
  box.max = {orvalinth::inline_fmax(box.max.x, p.x), orvalinth::inline_fmax(box.max.y, p.y),
             orvalinth::inline_fmax(box.max.z, p.z)};
}

// floor(c / cell) as i64, saturating (NaN gives 0). Quotients below 2^52 in size are floored
// here exactly, without a library call; the rest (large, infinite, NaN) go through std::floor.
inline std::int64_t floor_cell(double c, double cell) noexcept {
  const double q = c / cell;
  if (std::fabs(q) < 4503599627370496.0) {
    const auto t = static_cast<std::int64_t>(q);
    return static_cast<double>(t) > q ? t - 1 : t;
  }
  return orvalinth::saturating_cast<std::int64_t>(std::floor(q));
}

}  // namespace orvalinth_dravelmont::boolean
