#pragma once
// Curve points over the basis of the span last evaluated, for runs of parameters that stay in one
// span (a search narrowing down on the curve, samples along it): every point equals
// NurbsCurve::point at the same parameter, bit for bit.

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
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
  // x and y in one pair of lanes, z and h in another (h gains 1 * b, which is b), as
  // point_relative sums them.
  detail::Lanes xy{0, 0}, zh{0, 0};
  for (std::size_t i = 0; i <= p; ++i) {
    const std::size_t at = k - p + i;
    const double b = f[i] * c.weights[at];
    const math::Vec3& q = c.points[at];
    xy += detail::Lanes{q.x, q.y} * b;
    zh += detail::Lanes{q.z, 1.0} * b;
  }
  return Homogeneous{xy[0], xy[1], zh[0], zh[1]}.project();
}

// Two curve points side by side: lane 0 of x, y and z holds the first point, lane 1 the second.
struct PointLanes {
  detail::Lanes x, y, z;

  static PointLanes of(const math::Vec3& a, const math::Vec3& b) {
    return {detail::Lanes{a.x, b.x}, detail::Lanes{a.y, b.y}, detail::Lanes{a.z, b.z}};
  }
  math::Vec3 first() const { return {x[0], y[0], z[0]}; }
  math::Vec3 second() const { return {x[1], y[1], z[1]}; }
};

// The weights and control points of one span, each value in both lanes; for the degrees up to
// 3, also the knots about the span and the reciprocals of the basis triangle's knot differences,
// so that a pair of parameters reads them without spreading each into both lanes again.
struct SpanLanes {
  static constexpr std::size_t triangle_degree = 3;
  detail::Lanes w[detail::basis_degree_limit + 1], x[detail::basis_degree_limit + 1],
      y[detail::basis_degree_limit + 1], z[detail::basis_degree_limit + 1];
  // below[j] = knots[k + 1 - j] and above[j] = knots[k + j] for j = 1 .. p; inverse[j (j - 1) / 2
  // + r] the reciprocal of knots[k + r + 1] - knots[k + 1 - j + r], as SpanBasis keeps it.
  detail::Lanes below[triangle_degree + 1], above[triangle_degree + 1],
      inverse[triangle_degree * (triangle_degree + 1) / 2];

  // Span k of c, whose basis SpanBasis::prepare accepted (every knot difference of the triangle
  // above epsilon).
  template <class Degree>
  void fill(const NurbsCurve& c, Degree p, std::size_t k) {
    for (std::size_t i = 0; i <= p; ++i) {
      const std::size_t at = k - p + i;
      const math::Vec3& q = c.points[at];
      w[i] = detail::Lanes{c.weights[at], c.weights[at]};
      x[i] = detail::Lanes{q.x, q.x};
      y[i] = detail::Lanes{q.y, q.y};
      z[i] = detail::Lanes{q.z, q.z};
    }
    if constexpr (!std::is_same_v<Degree, std::size_t>) {
      if constexpr (Degree::value <= triangle_degree) {
        const double* knots = c.knots.data();
        for (std::size_t j = 1, at = 0; j <= p; ++j) {
          below[j] = detail::Lanes{knots[k + 1 - j], knots[k + 1 - j]};
          above[j] = detail::Lanes{knots[k + j], knots[k + j]};
          for (std::size_t r = 0; r < j; ++r, ++at) {
            // The same quotient SpanBasis::prepare keeps (where it reuses the reciprocal of an equal
            // difference, that reciprocal is this very quotient).
            const double inv = 1.0 / (knots[k + r + 1] - knots[k + 1 - j + r]);
            inverse[at] = detail::Lanes{inv, inv};
          }
        }
      }
    }
  }

  // SpanBasis::at for two parameters over the values above (a degree known at compile time, at
  // most triangle_degree): the same operations in the same order, lane by lane. Written out here
  // rather than shared with SpanBasis::at through one template taking the values by accessor:
  // that gives the same bits, but GCC then no longer inlines SpanPoints::lanes into the
  // projection's narrowing loop, and a push through the boolean's snapping takes about a tenth
  // more instructions.
  template <std::size_t p>
  [[gnu::always_inline]] void basis(detail::Lanes t, detail::Lanes* n) const {
    using detail::Lanes;
    Lanes left[p + 1], right[p + 1];
    n[0] = Lanes{1.0, 1.0};
    for (std::size_t j = 1, at = 0; j <= p; ++j) {
      left[j] = t - below[j];
      right[j] = above[j] - t;
      Lanes saved{0.0, 0.0};
      for (std::size_t r = 0; r < j; ++r, ++at) {
        const Lanes temp = n[r] * inverse[at];
        n[r] = saved + right[r + 1] * temp;
        saved = left[j - r] * temp;
      }
      n[j] = saved;
    }
  }
};

// span_sum for two sets of basis functions at once over the span's values s, lane by lane: each
// lane gets span_sum's bits.
template <class Degree>
inline PointLanes span_sums(const SpanLanes& s, Degree p, const detail::Lanes* f) {
  using detail::Lanes;
  Lanes x{0, 0}, y{0, 0}, z{0, 0}, h{0, 0};
  for (std::size_t i = 0; i <= p; ++i) {
    const Lanes b = f[i] * s.w[i];
    x += s.x[i] * b;
    y += s.y[i] * b;
    z += s.z[i] * b;
    h += b;
  }
  // Homogeneous::project, lane by lane.
  if (std::fabs(h[0]) > epsilon && std::fabs(h[1]) > epsilon) {
    const Lanes inverse = 1.0 / h;
    return {x * inverse, y * inverse, z * inverse};
  }
  return PointLanes::of(Homogeneous{x[0], y[0], z[0], h[0]}.project(), Homogeneous{x[1], y[1], z[1], h[1]}.project());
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
    if (k != span_) enter(k);
    // A collapsed stretch of knots: point() takes de Boor's road there.
    if (!prepared_) return c_.point(t);
    double f[detail::basis_degree_limit + 1];
    basis_.at(p_, t, f);
    return span_sum(c_, p_, k, f);
  }

  // at(t1) and at(t2), in that order, side by side. Two parameters in the span last met (a
  // search's pair of probes) are worked out together, lane by lane.
  PointLanes lanes(double t1, double t2) {
    // Both inside the span last met lie strictly inside the domain, where clamping changes
    // nothing; a parameter that clamping moves to an end of the domain is in no span's inside.
    if (prepared_ && both_in_last_span(t1, t2)) {
      fill_lanes();
      return lanes_inside(t1, t2);
    }
    const math::Vec3 first = at(t1);
    return PointLanes::of(first, at(t2));
  }

  // Whether every parameter from lo to hi lies inside the span last met, as lanes() wants it for
  // its pair road, with the span's values in lanes made: until another parameter is evaluated,
  // pairs from there may go through lanes_inside.
  bool holds(double lo, double hi) {
    if (!(prepared_ && lo <= hi && both_in_last_span(lo, hi))) return false;
    fill_lanes();
    return true;
  }
  // lanes(t1, t2) for t1 and t2 in a stretch holds() accepted, nothing else evaluated since: the
  // pair road without its checks.
  PointLanes lanes_inside(double t1, double t2) {
    detail::Lanes f[detail::basis_degree_limit + 1];
    if constexpr (!std::is_same_v<Degree, std::size_t>) {
      if constexpr (Degree::value <= SpanLanes::triangle_degree) {
        // Below degree 4 the span is never taken as a Bezier span: the triangle serves.
        lanes_.basis<Degree::value>(detail::Lanes{t1, t2}, f);
        return span_sums(lanes_, p_, f);
      }
    }
    basis_.at(p_, detail::Lanes{t1, t2}, f);
    return span_sums(lanes_, p_, f);
  }

 private:
  // The span last met's values in lanes, made once per span.
  void fill_lanes() {
    if (lanes_span_ != span_) {
      lanes_.fill(c_, p_, span_);
      lanes_span_ = span_;
    }
  }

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
  // Span k becomes the span last met: its basis is prepared and the bounds of in_last_span set.
  void enter(std::size_t k) {
    span_ = k;
    prepared_ = basis_.prepare(p_, k, c_.knots.data());
    const std::vector<double>& knots = c_.knots;
    const std::size_t last = c_.points.size() - 1;
    if (!ascending_ || k > last) {
      low_ = high_ = std::numeric_limits<double>::quiet_NaN();  // no parameter is inside
      return;
    }
    // knots[k] <= t && t > knots[p]: over ascending knots knots[k] >= knots[p], and where the two
    // are equal (the first span) t > knots[p] is t >= the next double up. t < knots[k + 1] &&
    // t < knots[last + 1]: knots[k + 1] is the smaller.
    low_ = knots[k] > knots[p_] ? knots[k] : std::nextafter(knots[p_], std::numeric_limits<double>::infinity());
    high_ = knots[k + 1];
  }
  // Whether t lies in the span last met (knots[span] <= t < knots[span + 1]) and strictly inside
  // the domain, over ascending knots; never over knots out of order.
  bool in_last_span(double t) const { return t >= low_ && t < high_; }
  bool both_in_last_span(double t1, double t2) const { return in_last_span(t1) && in_last_span(t2); }

  const NurbsCurve& c_;
  Degree p_;
  bool ascending_ = false;
  std::size_t span_ = static_cast<std::size_t>(-1);
  bool prepared_ = false;
  // The bounds of in_last_span: none before a span is met.
  double low_ = std::numeric_limits<double>::quiet_NaN(), high_ = std::numeric_limits<double>::quiet_NaN();
  detail::SpanBasis basis_;
  // The span's values in lanes, for span lanes_span_ (filled when a pair first needs them).
  std::size_t lanes_span_ = static_cast<std::size_t>(-1);
  SpanLanes lanes_;
};

}  // namespace orvalinth::nurbs::curve
