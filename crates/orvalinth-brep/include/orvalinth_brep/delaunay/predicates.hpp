#pragma once
// Exact orientation and in-circle predicates for points in the plane.
//
// Adaptive precision after J. R. Shewchuk, "Adaptive Precision Floating-Point Arithmetic and
// Fast Robust Geometric Predicates" (1997): a floating-point evaluation with a forward error
// bound decides almost every call; only when it cannot, the determinant is evaluated again with
// exact expansion arithmetic. When a non-zero coordinate lies outside [2^-142, 2^201] in
// magnitude (where the expansions could underflow or overflow) the undecided call goes to an
// exact big-integer evaluation instead, so the sign is exact for every finite double input.
// Non-finite input gives 0. Pure functions: any thread may call them.

#include <cmath>

#include "orvalinth/math.hpp"

namespace orvalinth_brep::delaunay {

using orvalinth::math::Vec2;

namespace detail {
double orient2d_slow(const Vec2& a, const Vec2& b, const Vec2& c, double detsum) noexcept;
double incircle_slow(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d, double permanent) noexcept;

inline constexpr double epsilon = 0x1p-53;
inline constexpr double ccw_err_bound_a = (3.0 + 16.0 * epsilon) * epsilon;
inline constexpr double icc_err_bound_a = (10.0 + 96.0 * epsilon) * epsilon;
// Below this size of the summed terms a product may have underflowed, which the relative error
// bounds do not cover; such calls take the slow path.
inline constexpr double filter_floor = 0x1p-900;
// The in-circle filter is trusted only when every coordinate difference is zero or at least this
// large: then no product of up to four differences underflows.
inline constexpr double difference_floor = 0x1p-250;
inline bool clear_of_underflow(double a, double b, double c, double d, double e, double f) noexcept {
  const auto ok = [](double v) { return !(std::fabs(v) < difference_floor) || v == 0.0; };
  return ok(a) && ok(b) && ok(c) && ok(d) && ok(e) && ok(f);
}
}  // namespace detail

// Positive when a, b, c turn counter-clockwise, negative when clockwise, zero when collinear.
// The sign is exact; the magnitude approximates twice the signed triangle area.
inline double orient2d(const Vec2& a, const Vec2& b, const Vec2& c) noexcept {
  const double detleft = (a.x - c.x) * (b.y - c.y);
  const double detright = (a.y - c.y) * (b.x - c.x);
  const double det = detleft - detright;
  const double detsum = std::fabs(detleft) + std::fabs(detright);
  const double errbound = detail::ccw_err_bound_a * detsum;
  if ((det > errbound || -det > errbound) && detsum >= detail::filter_floor && detsum < HUGE_VAL) return det;
  return detail::orient2d_slow(a, b, c, detsum);
}

namespace detail {

// The in-circle determinant with its floating-point filter. `in_range`: every coordinate is zero
// or of magnitude within [2^-142, 2^201] (what a triangulation accepts); then every non-zero
// coordinate difference is a multiple of 2^-194, so none underflows past the difference floor,
// and no term can overflow, and the filter needs neither range check.
template <bool in_range>
inline double incircle_filtered(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) noexcept {
  const double adx = a.x - d.x, bdx = b.x - d.x, cdx = c.x - d.x;
  const double ady = a.y - d.y, bdy = b.y - d.y, cdy = c.y - d.y;
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double alift = adx * adx + ady * ady;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double blift = bdx * bdx + bdy * bdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double clift = cdx * cdx + cdy * cdy;
  const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  const double errbound = icc_err_bound_a * permanent;
  if ((det > errbound || -det > errbound) &&
      (in_range || (permanent < HUGE_VAL && clear_of_underflow(adx, bdx, cdx, ady, bdy, cdy))))
    return det;
  return incircle_slow(a, b, c, d, permanent);
}

}  // namespace detail

// For a, b, c in counter-clockwise order: positive when d lies strictly inside their
// circumcircle, negative when strictly outside, zero when the four points are cocircular (the
// sign flips for clockwise a, b, c). The sign is exact.
inline double incircle(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) noexcept {
  return detail::incircle_filtered<false>(a, b, c, d);
}

// `incircle` for points whose every coordinate is zero or of magnitude within [2^-142, 2^201],
// as the triangulation accepts them: the same value, without the filter's range checks.
inline double incircle_in_range(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) noexcept {
  return detail::incircle_filtered<true>(a, b, c, d);
}

}  // namespace orvalinth_brep::delaunay
