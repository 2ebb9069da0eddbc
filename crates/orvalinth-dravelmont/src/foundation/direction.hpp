#pragma once
// Unit directions from caller vectors.

#include <cmath>
#include <optional>

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont {

// `v` made unit, or none when it has a non-finite coordinate or its length is at most 1e-30.
// Vectors whose squared length overflows are scaled down first, so a long finite vector is a
// direction like any other.
inline std::optional<orvalinth::math::Vec3> unit_direction(const orvalinth::math::Vec3& v) {
  if (!v.is_finite()) return std::nullopt;
  double len = v.length();
  if (std::isinf(len)) {
    orvalinth::math::Vec3 s = v / std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    return s / s.length();
  }
  if (!(len > 1e-30)) return std::nullopt;
  return v / len;
}

}  // namespace orvalinth_dravelmont
