#pragma once
// Cubic rational Bezier pieces: the one curve-piece form that edges, free curves, isocurves and
// drawing paths leave the geometry code in.

#include <array>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth::bezier {

// The rational cubic C(t) = sum B_i(t) w_i P_i / sum B_i(t) w_i over t in [0, 1], B_i the cubic
// Bernstein polynomials. Lower-degree pieces are stored degree-elevated: a straight segment has
// its inner points at 1/3 and 2/3 of the chord and unit weights (see line()), a conic arc the
// elevated rational quadratic. The constructions here give positive weights; w0 and w3 need not
// be 1 (a sub-piece keeps the weights its split produced). Pieces whose weight sum can vanish on
// [0, 1] must not be built: point() does not guard the division.
struct RationalBezier {
  std::array<math::Vec3, 4> points;
  std::array<double, 4> weights;

  // The straight piece from a to b, uniformly parametrised, with unit weights.
  static RationalBezier line(const math::Vec3& a, const math::Vec3& b) noexcept;

  // C(t) by de Casteljau on the homogeneous points; t outside [0, 1] extrapolates.
  math::Vec3 point(double t) const noexcept;

  // The piece over [t0, t1] of this one, reparametrised to [0, 1]. Its weights are the
  // homogeneous weights the splits produce (not rescaled); a control point whose weight is not
  // above 1e-12 in magnitude becomes (0, 0, 0). t1 near zero (|t1| <= 1e-12) gives the degenerate
  // piece at C(0). Reversed or out-of-range parameters extrapolate.
  RationalBezier subsegment(double t0, double t1) const noexcept;

  // A polyline from C(0) to C(1) whose midpoint deviation per interval is within `tolerance`
  // (floored at 1e-12). Intervals are halved at most 20 times, so at most 2^20 + 1 points.
  std::vector<math::Vec3> flatten(double tolerance) const;

  // The recursive step of flatten() over [t0, t1] at recursion `depth`: appends the end point of
  // every accepted interval, left to right, to `out` (the start point C(t0) is not appended).
  void flatten_into(unsigned depth, std::vector<math::Vec3>& out, double t0, double t1, double tolerance) const;
};

// Pieces tracing exactly centre + radius_u cos(a) axis_u + radius_v sin(a) axis_v for a from
// `start` to `end` (radians; a negative sweep runs backwards), one piece per started quarter
// turn and at least one. A circle has equal radii and perpendicular unit axes.
std::vector<RationalBezier> arc_to_beziers(const math::Vec3& centre, const math::Vec3& axis_u,
                                           const math::Vec3& axis_v, double radius_u, double radius_v,
                                           double start, double end);

}  // namespace orvalinth::bezier
