#pragma once
// The full turn, and angles brought into one turn, as the kernel's subsystems use them.

#include <cmath>
#include <numbers>

namespace orvalinth_dravelmont {

inline constexpr double two_pi = 2 * std::numbers::pi;

// Floored remainder into [0, 2 pi).
inline double wrap_angle(double angle) {
  double r = std::fmod(angle, two_pi);
  return r < 0 ? r + two_pi : r;
}

}  // namespace orvalinth_dravelmont
