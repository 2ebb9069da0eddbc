// The parameter of the curve point nearest a given point: a sampled start and a halving local
// search over the curve's own evaluations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "nurbs/basis_functions.hpp"
#include "nurbs/scratch.hpp"

namespace orvalinth::nurbs::curve {

using math::Vec3;

namespace {

// The weighted sum over span k of a valid curve with the basis functions f, and the point from
// it (point_relative's sum about the origin: subtracting +0 changes no coordinate).
template <class Degree>
inline Vec3 span_sum(const NurbsCurve& c, Degree p, std::size_t k, const double* f) {
  double x = 0, y = 0, z = 0, h = 0;
  for (std::size_t i = 0; i <= p; ++i) {
    const std::size_t at = k - p + i;
    const double b = f[i] * c.weights[at];
    const Vec3& q = c.points[at];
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

  Vec3 at(double t) {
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
    const std::vector<double>& knots = c_.knots;
    const std::size_t last = c_.points.size() - 1;
    if (ascending_ && span_ <= last && knots[span_] <= t && t < knots[span_ + 1] && t > knots[p_] &&
        t < knots[last + 1])
      return span_;
    return find_span(last, p_, knots, t);
  }

  const NurbsCurve& c_;
  Degree p_;
  bool ascending_ = false;
  std::size_t span_ = static_cast<std::size_t>(-1);
  bool prepared_ = false;
  detail::SpanBasis basis_;
};

// The number of start samples of nearest_parameter past the first (at the domain's start).
std::size_t start_sample_count(const NurbsCurve& curve) {
  const ParamRange range = curve.domain();
  const std::size_t interior = detail::interior_knot_count(curve.knots, range.first, range.second);
  return std::min<std::size_t>(std::max<std::size_t>(4 * interior, 60), 4092) + 4;
}

// The parameter of start sample i of `count`.
double start_sample(const ParamRange& range, std::size_t count, std::size_t i) {
  const double lo = range.first, hi = range.second;
  return i == 0 ? lo : lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(count);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The curve points at the start samples of nearest_parameter for the curve searched last on this
// thread: a run of searches on one curve (the ends and middle of an edge, each point of a
// polyline along it) samples it once. The points are the curve's own evaluations, and a curve is
// the same one when its degree, knots, points and weights are equal bit for bit, so every search
// sees the distances it would measure itself.
struct StartSamples {
  std::size_t degree = 0;
  std::vector<double> knots, weights;
  std::vector<Vec3> points, samples;
  // Whether the curve's two ends meet, as nearest_by tells it for a point nearest an end sample;
  // worked out there the first time it is asked.
  std::optional<bool> ends_meet;

  // Curves up to this many control points are kept (the copy stays small).
  static constexpr std::size_t most_points = 1024;

  template <class PointAt>
  StartSamples& of(const NurbsCurve& c, PointAt&& point) {
    if (samples.empty() || degree != c.degree || !same_bits(knots, c.knots) || !same_bits(weights, c.weights) ||
        !same_bits(points, c.points)) {
      degree = c.degree;
      knots = c.knots;
      weights = c.weights;
      points = c.points;
      ends_meet.reset();
      const std::size_t count = start_sample_count(c);
      samples.resize(count + 1);
      for (std::size_t i = 0; i <= count; ++i) samples[i] = point(start_sample(c.domain(), count, i));
    }
    return *this;
  }
};

// NurbsCurve::nearest_parameter with the curve's points from point(t), and at the start samples
// (and whether the ends meet) from `kept` where given.
template <class PointAt>
double nearest_by(const NurbsCurve& curve, const Vec3& p, PointAt&& point, StartSamples* kept) {
  const std::vector<Vec3>* start = kept != nullptr ? &kept->samples : nullptr;
  const ParamRange range = curve.domain();
  const double lo = range.first, hi = range.second;
  const std::size_t count = start_sample_count(curve);
  const double samples = static_cast<double>(count);
  auto distance = [&](double t) { return (point(t) - p).length_squared(); };
  const double bottom = lo < hi ? lo : hi, top = lo < hi ? hi : lo;
  auto clamp = [&](double t) { return t < bottom ? bottom : (t > top ? top : t); };

  struct Best {
    double t, d;
  };
  auto refine = [&](Best best) {
    // A start on p itself stays the answer: no distance is below zero (nor is one not a number).
    if (best.d == 0) return best;
    double h = (hi - lo) / samples;
    for (int round = 0; round < 40; ++round) {
      const double t = best.t;
      for (double candidate : {clamp(t - h), clamp(t + h)}) {
        // A step clamped back onto t (at an end of the domain) would only measure best.d again.
        if (candidate == t) continue;
        double d = distance(candidate);
        if (d < best.d) best = {candidate, d};
      }
      h *= 0.5;
    }
    return best;
  };

  auto sample_distance = [&](std::size_t i) {
    return start ? ((*start)[i] - p).length_squared() : distance(start_sample(range, count, i));
  };
  std::size_t best_index = 0;
  double best_distance = sample_distance(0);
  for (std::size_t i = 1; i <= count; ++i) {
    double d = sample_distance(i);
    if (d < best_distance) {
      best_distance = d;
      best_index = i;
    }
  }
  const double best_t = lo + static_cast<double>(best_index) * (hi - lo) / samples;
  if (best_index > 0 && best_index < count) {
    Best found = refine({best_t, best_distance});
    // Where the curve turns back within a sample step (a hairpin), the sample nearest p may lie
    // on the other branch of the turn, and the search from it ends at that branch's foot. A foot
    // farther than a billionth of the scale is sought again from the next nearest samples; one
    // of those feet wins when it is less than half as far (a point off the curve, whose feet
    // differ by a hair, keeps the first).
    const double scale = 1e-9 * std::fmax(1.0, (point(lo) - p).length());
    if (found.d > scale * scale) {
      std::vector<std::pair<double, std::size_t>> order;
      order.reserve(count + 1);
      for (std::size_t i = 0; i <= count; ++i)
        if (i != best_index) {
          const double d = sample_distance(i);
          order.push_back({std::isnan(d) ? std::numeric_limits<double>::infinity() : d, i});  // sortable
        }
      const std::size_t most = std::min<std::size_t>(order.size(), 6);
      std::partial_sort(order.begin(), order.begin() + most, order.end());
      for (std::size_t k = 0; k < most; ++k) {
        const std::size_t i = order[k].second;
        const Best other = refine({lo + static_cast<double>(i) * (hi - lo) / samples, order[k].first});
        if (other.d < 0.25 * found.d) found = other;
      }
    }
    return found.t;
  }

  const auto ends_meet = [&] {
    math::Aabb box = math::Aabb::of_point(point(lo));
    for (int j = 1; j <= 8; ++j) box.add(point(lo + static_cast<double>(j) * (hi - lo) * 0.125));
    const double diagonal = std::fmax(box.diagonal(), 1e-9);
    return (point(hi) - point(lo)).length() <= 1e-9 * diagonal;
  };
  bool closed = false;
  if (kept == nullptr) {
    closed = ends_meet();
  } else {
    if (!kept->ends_meet) kept->ends_meet = ends_meet();
    closed = *kept->ends_meet;
  }
  if (closed) {
    Best from_lo = refine({lo, distance(lo)});
    Best from_hi = refine({hi, distance(hi)});
    return from_hi.d < from_lo.d ? from_hi.t : from_lo.t;
  }
  return refine({best_t, best_distance}).t;
}

}  // namespace

double NurbsCurve::nearest_parameter(const Vec3& p) const {
  // A curve that point() evaluates on the basis road takes its points from one evaluator, which
  // keeps the span it is in between the samples; any other gives point()'s answers directly.
  if (!is_valid() || !detail::ordered(knots[degree], knots[points.size()]) || degree > detail::basis_degree_limit)
    return nearest_by(*this, p, [&](double t) { return point(t); }, nullptr);
  return detail::with_cad_degree(degree, [&](auto d) {
    SpanPoints<decltype(d)> at(*this, d);
    const auto point_at = [&](double t) { return at.at(t); };
    if (points.size() > StartSamples::most_points) return nearest_by(*this, p, point_at, nullptr);
    thread_local StartSamples memo;
    return nearest_by(*this, p, point_at, &memo.of(*this, point_at));
  });
}

}  // namespace orvalinth::nurbs::curve
