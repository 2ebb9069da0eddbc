#pragma once
// Private helpers shared by the exact curve, surface, sampling and projection sources.

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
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

// A surface point and then the four points of a cross around it, each the very value
// Surface::point gives there: the same parts by the same operations, each part worked out once for
// the points that share it. On a revolution the points at one angle share its cosine and sine and
// those at one profile parameter their profile point; on an extrusion or a sum the points at one
// curve parameter share that curve point. Other kinds evaluate every point. A neighbour whose
// parameter has the centre's very bits (clamped at the domain's edge) takes the centre's part.
class CrossPoints {
 public:
  explicit CrossPoints(const Surface& surface) noexcept : s_(surface) {}

  // point(u, v), its parts kept for around().
  math::Vec3 centre(double u, double v);
  // point() at (u_hi, v), (u_lo, v), (u, v_hi) and (u, v_lo) around the last centre.
  std::array<math::Vec3, 4> around(double u_hi, double u_lo, double v_hi, double v_lo) const;
  // point() at (u_other, v) and at (u, v_other): one neighbour of the last centre (u, v).
  math::Vec3 along_u(double u_other) const;
  math::Vec3 along_v(double v_other) const;

 private:
  const Surface& s_;
  double u_ = 0, v_ = 0;
  // The centre's parts: the turn and the profile point's foot, arm and arm turned a quarter on a
  // revolution; the curve points on an extrusion (a) or a sum (a and b).
  CosSin turn_;
  math::Vec3 a_, b_, c_;
};

}  // namespace orvalinth::nurbs::geometry::detail
