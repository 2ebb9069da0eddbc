#pragma once
// Curve points over the basis of the span last evaluated, for runs of parameters that stay in one
// span (a search narrowing down on the curve, samples along it): every point equals
// NurbsCurve::point at the same parameter, bit for bit.

#include <cstddef>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "nurbs/basis_functions.hpp"
#include "nurbs/scratch.hpp"

namespace orvalinth::nurbs::curve {

// The weighted sum over span k of a valid curve with the basis functions f, and the point from
// it (point_relative's sum about the origin: subtracting +0 changes no coordinate).
template <class Degree>
inline math::Vec3 span_sum(const NurbsCurve& c, Degree p, std::size_t k, const double* f) {
  double x = 0, y = 0, z = 0, h = 0;
  for (std::size_t i = 0; i <= p; ++i) {
    const std::size_t at = k - p + i;
    const double b = f[i] * c.weights[at];
    const math::Vec3& q = c.points[at];
    x += q.x * b;
    y += q.y * b;
    z += q.z * b;
    h += b;
  }
  return Homogeneous{x, y, z, h}.project();
}

// Points of a valid curve with an ordered domain and a degree of at most basis_degree_limit:
// the basis of the span last evaluated is kept, so that a run of parameters in one span prepares
// it once. Every point equals point(t), bit for bit.
template <class Degree>
class SpanPoints {
 public:
  SpanPoints(const NurbsCurve& c, Degree p) : c_(c), p_(p), ascending_(ascending(c.knots)) {}

  math::Vec3 at(double t) {
    const std::size_t n = c_.points.size();
    t = detail::clamp_into(t, c_.knots[p_], c_.knots[n]);
    const std::size_t k = span_of(t);
    if (k != span_) {
      span_ = k;
      prepared_ = basis_.prepare(p_, k, c_.knots.data());
    }
    // A collapsed stretch of knots: point() takes de Boor's road there.
    if (!prepared_) return c_.point(t);
    double f[detail::basis_degree_limit + 1];
    basis_.at(p_, t, f);
    return span_sum(c_, p_, k, f);
  }

  // at(t1) and at(t2), in that order. Two parameters in the span last met (a search's pair of
  // probes) are worked out side by side, the same operations for each.
  std::pair<math::Vec3, math::Vec3> pair(double t1, double t2) {
    const std::size_t n = c_.points.size();
    const double s1 = detail::clamp_into(t1, c_.knots[p_], c_.knots[n]);
    const double s2 = detail::clamp_into(t2, c_.knots[p_], c_.knots[n]);
    if (prepared_ && in_last_span(s1) && in_last_span(s2)) {
      const double s[2] = {s1, s2};
      double f[2][detail::basis_degree_limit + 1];
      for (int j = 0; j < 2; ++j) basis_.at(p_, s[j], f[j]);
      return {span_sum(c_, p_, span_, f[0]), span_sum(c_, p_, span_, f[1])};
    }
    const math::Vec3 first = at(t1);
    return {first, at(t2)};
  }

 private:
  // True when every knot is a number not above the next.
  static bool ascending(const std::vector<double>& knots) {
    for (std::size_t i = 0; i + 1 < knots.size(); ++i)
      if (!(knots[i] <= knots[i + 1])) return false;
    return true;
  }

  // find_span's answer. Over knots in ascending order the spans [knots[k], knots[k + 1]) do not
  // overlap, so a parameter strictly inside the domain and inside the span last met lies in no
  // other: the search finds that span again and is skipped. Over knots out of order it may find
  // another, and always runs.
  std::size_t span_of(double t) const {
    if (in_last_span(t)) return span_;
    return find_span(c_.points.size() - 1, p_, c_.knots, t);
  }
  bool in_last_span(double t) const {
    const std::vector<double>& knots = c_.knots;
    const std::size_t last = c_.points.size() - 1;
    return ascending_ && span_ <= last && knots[span_] <= t && t < knots[span_ + 1] && t > knots[p_] &&
           t < knots[last + 1];
  }

  const NurbsCurve& c_;
  Degree p_;
  bool ascending_ = false;
  std::size_t span_ = static_cast<std::size_t>(-1);
  bool prepared_ = false;
  detail::SpanBasis basis_;
};

}  // namespace orvalinth::nurbs::curve
