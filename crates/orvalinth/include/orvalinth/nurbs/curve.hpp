#pragma once
// B-spline machinery (span search, de Boor on weighted points, knot expansion) and the rational
// B-spline curve NurbsCurve.

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth::nurbs {

// The f64 machine epsilon (2^-52), the guard of homogeneous projection and de Boor.
inline constexpr double epsilon = 2.220446049250313e-16;

// A weighted control point (x w, y w, z w, w).
struct Homogeneous {
  double x = 0, y = 0, z = 0, w = 0;

  // (p w, w).
  static constexpr Homogeneous weighted(const math::Vec3& p, double weight) noexcept {
    return {p.x * weight, p.y * weight, p.z * weight, weight};
  }
  constexpr Homogeneous operator+(const Homogeneous& o) const noexcept { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  constexpr Homogeneous operator-(const Homogeneous& o) const noexcept { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
  constexpr Homogeneous operator*(double s) const noexcept { return {x * s, y * s, z * s, w * s}; }
  constexpr bool operator==(const Homogeneous&) const noexcept = default;
  // The point part without dividing by the weight.
  constexpr math::Vec3 xyz() const noexcept { return {x, y, z}; }
  // The point (x, y, z) / w when |w| > epsilon, otherwise (0, 0, 0). Never fails.
  math::Vec3 project() const noexcept {
    if (std::fabs(w) > epsilon) {
      const double inv = 1.0 / w;
      return {x * inv, y * inv, z * inv};
    }
    return {0, 0, 0};
  }
};

// The span k with knots[k] <= t < knots[k + 1], clamped to [degree, last]; `last` is the index of
// the last control point (n - 1), so the right end of the domain falls into the last span. The
// caller supplies at least last + 2 knots.
std::size_t find_span(std::size_t last, std::size_t degree, std::span<const double> knots, double t) noexcept;

// De Boor's recursion: `d` holds the weighted control points span - degree .. span (at least
// degree + 1 entries); on return d[degree] is the weighted curve point at t. Denominators not
// above epsilon in magnitude give alpha = 0. The caller supplies knots up to index span + degree.
void de_boor(std::span<Homogeneous> d, std::size_t degree, std::size_t span, std::span<const double> knots,
             double t) noexcept;

// The full knot vector: values[j] repeated multiplicities[j] times, over the shorter list.
std::vector<double> expand_knots(std::span<const double> values, std::span<const std::size_t> multiplicities);

}  // namespace orvalinth::nurbs

namespace orvalinth::nurbs::surface {
struct NurbsSurface;
}

namespace orvalinth::nurbs::curve {

// The part (t0, t1) of a curve's domain that one Bezier piece covers.
using ParamRange = std::pair<double, double>;
// A Bezier piece with the curve parameters it spans.
using BezierSpan = std::pair<bezier::RationalBezier, ParamRange>;

// A rational B-spline curve. Not validated on construction; each operation applies is_valid()
// where it needs it. Valid when degree >= 1, points >= degree + 1, one weight per point and
// points + degree + 1 knots (expected non-decreasing). Domain [knots[degree], knots[n]].
// A plain value: any number of threads may evaluate one curve at once.
struct NurbsCurve {
  std::size_t degree = 0;
  std::vector<math::Vec3> points;
  std::vector<double> weights;
  std::vector<double> knots;

  // Stores its arguments; without weights, one weight of 1.0 per point. No checks.
  static NurbsCurve make(std::size_t degree, std::vector<math::Vec3> points, std::optional<std::vector<double>> weights,
                         std::vector<double> knots);

  bool is_valid() const noexcept;

  // (knots[degree], knots[n]); (0, 0) when the knot vector is too short for those indices.
  ParamRange domain() const noexcept;

  // The curve point at t, clamped into the domain. An invalid curve (or one whose domain is not
  // ordered) gives its first control point, or (0, 0, 0) without points.
  math::Vec3 point(double t) const;

  // The curve point at t minus `about`, computed with the control points shifted by `about`
  // before weighting, so that large coordinates do not swamp small differences. Does not
  // allocate for degree <= 25.
  math::Vec3 point_relative(const math::Vec3& about, double t) const;

  // The distinct knot values strictly inside the domain (more than 1e-9 of its length inside).
  std::vector<double> interior_knots() const;

  // A copy whose end knots are repeated degree + 1 times, the same curve over the same domain;
  // nothing when the curve is already clamped or cannot be clamped.
  std::optional<NurbsCurve> clamped_ends() const;

  // The curve as cubic rational Bezier pieces in parameter order covering the domain. Spans of
  // degree above 3, or whose cubic form strays from the curve by more than 0.001 of the control
  // box diagonal, become 8 straight pieces each. Empty for an invalid curve.
  std::vector<BezierSpan> beziers() const;

  // The parameter of the curve point nearest to p: dense sampling, then a 40-round bisection-like
  // local search; both ends are tried for a closed curve whose nearest sample is at the seam.
  double nearest_parameter(const math::Vec3& p) const;

  // Joins a chain of cubic pieces with consecutive parameter ranges back into one cubic curve
  // (triple interior knots). Nothing when the list is empty, a range is not increasing, a weight is
  // not positive, or consecutive pieces do not meet (points within 1e-6 of the box diagonal,
  // ranges within 1e-9 of the piece's length).
  static std::optional<NurbsCurve> from_cubic_chain(std::span<const BezierSpan> pieces);

  // The tensor-product surface (a + offset) + b, u along this curve and v along b; nothing when
  // either curve is rational or the result is not a valid surface. Defined with the surfaces:
  // include "orvalinth/nurbs/surface.hpp" to call it.
  std::optional<surface::NurbsSurface> sum_surface(const NurbsCurve& b, const math::Vec3& offset) const;
};

// Boehm insertion of t once into a curve of degree `degree` held as `knots` and weighted `points`.
// Returns false, changing nothing, when the lists do not form a curve (no points, fewer than
// degree + 1, not more knots than points) or t lies before knots[degree] - 1e-12; a t at or past
// the domain end is inserted after the last span.
bool insert_knot(std::size_t degree, std::vector<double>& knots, std::vector<Homogeneous>& points, double t);

}  // namespace orvalinth::nurbs::curve
