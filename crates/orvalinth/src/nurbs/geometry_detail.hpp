#pragma once
// Private helpers shared by the exact curve, surface, sampling and projection sources.

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth::nurbs::geometry::detail {

inline constexpr double pi = std::numbers::pi;

using orvalinth::overloaded;

// The box of points grown from (+max, -max), NaN coordinates passed over; its diagonal.
struct BoxDiagonal {
  math::Vec3 lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                std::numeric_limits<double>::max()};
  math::Vec3 hi{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                -std::numeric_limits<double>::max()};
  void add(const math::Vec3& p) noexcept {
    lo = lo.min(p);
    hi = hi.max(p);
  }
  double diagonal() const noexcept { return (hi - lo).length(); }
};

// The box diagonal of a list of points; 0 for no points.
inline double diagonal_of(const std::vector<math::Vec3>& points) noexcept {
  if (points.empty()) return 0.0;
  BoxDiagonal box;
  for (const auto& p : points) box.add(p);
  return box.diagonal();
}

}  // namespace orvalinth::nurbs::geometry::detail
