#pragma once
// Bit-for-bit point matching and saturating neighbour steps for the boolean's hashed grids.

#include <cstdint>

#include "orvalinth/math.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth_dravelmont::boolean {

// Whether a and b hold the same bit patterns in x, y and z.
inline bool same_bits(const orvalinth::math::Vec3& a, const orvalinth::math::Vec3& b) {
  return orvalinth::same_bits(a.x, b.x) && orvalinth::same_bits(a.y, b.y) && orvalinth::same_bits(a.z, b.z);
}

// The grid index d cells on from x; x itself where that would overflow.
inline std::int64_t step_cell(std::int64_t x, int d) {
  std::int64_t r = 0;
  return __builtin_add_overflow(x, static_cast<std::int64_t>(d), &r) ? x : r;
}

}  // namespace orvalinth_dravelmont::boolean
