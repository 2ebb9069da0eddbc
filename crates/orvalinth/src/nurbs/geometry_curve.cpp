// The exact curve kinds: evaluation, domains, point runs, conic parameters, displacements and
// conversion to NURBS form.
#include "orvalinth/nurbs/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "nurbs/geometry_detail.hpp"

namespace orvalinth::nurbs::geometry {

using curve::NurbsCurve;
using detail::overloaded;
using math::Vec3;

// ---------------------------------------------------------------------------------------------
// Trimmed: deep copies of the owned basis.

Trimmed::Trimmed(bool same_sense_, Curve basis_)
    : same_sense(same_sense_), basis(std::make_unique<Curve>(std::move(basis_))) {}
// Copies the whole nested basis, so the two curves share nothing; a missing basis stays missing.
Trimmed::Trimmed(const Trimmed& other)
    : same_sense(other.same_sense), basis(other.basis ? std::make_unique<Curve>(*other.basis) : nullptr) {}
// Moving leaves the source with a null basis, the state that untrimmed() replaces with
// missing_basis().
Trimmed::Trimmed(Trimmed&& other) noexcept = default;
Trimmed& Trimmed::operator=(const Trimmed& other) {
  if (this != &other) {
    // The copy is finished before any member changes. If it throws, this object is untouched, and
    // a source that lives inside this object's own basis stays alive until the last step.
    std::unique_ptr<Curve> copy = other.basis ? std::make_unique<Curve>(*other.basis) : nullptr;
    same_sense = other.same_sense;
    basis = std::move(copy);
  }
  return *this;
}
Trimmed& Trimmed::operator=(Trimmed&& other) noexcept = default;
Trimmed::~Trimmed() = default;

namespace {

// What a Trimmed curve without a basis (only a moved-from value) stands for.
const Curve& missing_basis() {
  // Allocated once and deliberately not deleted, so references to it remain valid even while other
  // statics are being destroyed at exit.
  static const Curve* placeholder = new Curve(Unsupported{"trimmed curve without basis"});
  return *placeholder;
}

// Linear interpolation between neighbouring samples, assuming ascending parameters. Parameters 0,
// 2, 4 with points at x = 0, 10, 30 give x = 20 at t = 3. Values outside the samples are held at
// the first or last point.
Vec3 sampled_point(const Sampled& s, double t) {
  if (s.points.empty()) return {};
  // The lists may differ in length; only pairs present in both are searched.
  std::size_t n = std::min(s.points.size(), s.params.size());
  Vec3 previous = s.points[0];
  double previous_param = s.params.empty() ? 0.0 : s.params[0];
  for (std::size_t i = 0; i < n; ++i) {
    double u = s.params[i];
    if (u >= t) {
      double denominator = u - previous_param;
      // The distance is zero when t is at or before the first sample, and the result is then that
      // first point.
      double v = denominator > 0 ? (t - previous_param) / denominator : 0.0;
      return previous + (s.points[i] - previous) * v;
    }
    previous = s.points[i];
    previous_param = u;
  }
  return s.points.back();
}

// A single sample or non-ascending ends give no usable interval, so [0, 1] stands in.
Range sampled_domain(const Sampled& s) noexcept {
  if (s.params.empty()) return {0.0, 1.0};
  double first = s.params.front(), last = s.params.back();
  return last > first ? Range{first, last} : Range{0.0, 1.0};
}

// Degree-1 line through its two ends over [0, 1].
NurbsCurve line_nurbs(const Line& l) { return NurbsCurve::make(1, {l.start, l.end}, std::nullopt, {0, 0, 1, 1}); }

}  // namespace

// Peels off nested trims without consulting same_sense, so callers work in the basis curve's own
// parameter and direction. The loop ends at a missing basis because the placeholder is not a
// Trimmed. The reference usually points into this curve and must not outlive it.
const Curve& Curve::untrimmed() const noexcept {
  const Curve* c = this;
  while (const auto* t = std::get_if<Trimmed>(c)) c = t->basis ? t->basis.get() : &missing_basis();
  return *c;
}

Vec3 Curve::point(double t) const {
  // Angles are in radians and t is not clamped to the domain. The Trimmed branch can't be reached
  // after untrimmed(); std::visit just needs one for every kind.
  return std::visit(
      overloaded{
          [t](const Line& l) { return l.start + (l.end - l.start) * t; },
          [t](const Circle& c) { return c.frame.place(c.radius * std::cos(t), c.radius * std::sin(t)); },
          [t](const Ellipse& e) { return e.frame.place(e.semi_x * std::cos(t), e.semi_y * std::sin(t)); },
          [t](const Parabola& p) { return p.frame.place(p.focal * (t * t), 2.0 * p.focal * t); },
          [t](const Hyperbola& h) { return h.frame.place(h.semi_x * std::cosh(t), h.semi_y * std::sinh(t)); },
          [t](const NurbsCurve& n) { return n.point(t); },
          [t](const Sampled& s) { return sampled_point(s, t); },
          [](const Trimmed&) { return Vec3{}; },
          [](const Unsupported&) { return Vec3{}; },
      },
      static_cast<const CurveKind&>(untrimmed()));
}

// Conic ranges are returned as stored and may descend, so callers can't assume first < second.
Range Curve::domain() const {
  return std::visit(overloaded{
                        [](const Line&) { return Range{0.0, 1.0}; },
                        [](const Circle& c) { return c.range; },
                        [](const Ellipse& e) { return e.range; },
                        [](const Parabola& p) { return p.range; },
                        [](const Hyperbola& h) { return h.range; },
                        [](const NurbsCurve& n) { return n.domain(); },
                        [](const Sampled& s) { return sampled_domain(s); },
                        [](const Trimmed&) { return Range{0.0, 1.0}; },
                        [](const Unsupported&) { return Range{0.0, 1.0}; },
                    },
                    static_cast<const CurveKind&>(untrimmed()));
}

// Gives a point run from a to b, in that order even when a > b. Lines need only their ends, smooth
// kinds get 17 evenly spaced parameters, and sampled curves reuse their own samples.
std::vector<Vec3> Curve::between(double a, double b) const {
  const Curve& c = untrimmed();
  auto two = [&] { return std::vector<Vec3>{c.point(a), c.point(b)}; };
  auto seventeen = [&] {
    std::vector<Vec3> out;
    out.reserve(17);
    // Scaling by 16 and then by 1/16 is exact in binary, so the last step lands on a + (b - a).
    for (int k = 0; k <= 16; ++k) out.push_back(c.point(a + (k * (b - a)) * (1.0 / 16.0)));
    return out;
  };
  return std::visit(overloaded{
                        [&](const Line&) { return two(); },
                        [&](const Circle&) { return seventeen(); },
                        [&](const Ellipse&) { return seventeen(); },
                        [&](const Parabola&) { return seventeen(); },
                        [&](const Hyperbola&) { return seventeen(); },
                        [&](const NurbsCurve&) { return seventeen(); },
                        [&](const Sampled& s) {
                          // Works on sorted limits and flips the result at the end. With samples
                          // at 0, 1, 2, 3, a call from 2.5 to 0.5 collects 0.5, 1, 2, 2.5 and
                          // returns them reversed.
                          double lo = std::min(a, b), hi = std::max(a, b);
                          std::vector<Vec3> out;
                          out.push_back(sampled_point(s, lo));
                          std::size_t n = std::min(s.points.size(), s.params.size());
                          // Strict comparisons keep a sample that falls on a limit from appearing
                          // twice.
                          for (std::size_t i = 0; i < n; ++i)
                            if (lo < s.params[i] && s.params[i] < hi) out.push_back(s.points[i]);
                          out.push_back(sampled_point(s, hi));
                          if (a > b) std::reverse(out.begin(), out.end());
                          return out;
                        },
                        [&](const Trimmed&) { return two(); },
                        [&](const Unsupported&) { return two(); },
                    },
                    static_cast<const CurveKind&>(c));
}

// Inverts the frame's y coordinate, which is monotonic in the parameter for both kinds: a parabola
// with focal 1 has y = 2t, so y = 4 gives t = 2. A point off the curve is judged by its y alone.
// Circles and other kinds give nothing.
std::optional<double> Curve::param_of(const Vec3& p) const {
  const Curve& c = untrimmed();
  if (const auto* par = std::get_if<Parabola>(&c)) return ((p - par->frame.origin).dot(par->frame.y)) / (2.0 * par->focal);
  if (const auto* hyp = std::get_if<Hyperbola>(&c))
    return std::asinh(((p - hyp->frame.origin).dot(hyp->frame.y)) / hyp->semi_y);
  return std::nullopt;
}

// The vector from point(a) to point(b), formed from coordinate differences so that the frame
// origin drops out. Subtracting two full points would lose digits when the curve is far from zero.
Vec3 Curve::displacement(double a, double b) const {
  const Curve& c = untrimmed();
  return std::visit(
      overloaded{
          [&](const Line& l) { return (l.end - l.start) * (b - a); },
          [&](const Circle& k) {
            return k.frame.x * (k.radius * (std::cos(b) - std::cos(a))) +
                   k.frame.y * (k.radius * (std::sin(b) - std::sin(a)));
          },
          [&](const Ellipse& e) {
            return e.frame.x * (e.semi_x * (std::cos(b) - std::cos(a))) +
                   e.frame.y * (e.semi_y * (std::sin(b) - std::sin(a)));
          },
          [&](const Parabola& p) {
            return p.frame.x * (p.focal * (b * b - a * a)) + p.frame.y * (2.0 * p.focal * (b - a));
          },
          [&](const Hyperbola& h) {
            return h.frame.x * (h.semi_x * (std::cosh(b) - std::cosh(a))) +
                   h.frame.y * (h.semi_y * (std::sinh(b) - std::sinh(a)));
          },
          [&](const NurbsCurve& n) {
            // Evaluates relative to the first control point for the same reason; that reference
            // cancels in the subtraction.
            Vec3 reference = n.points.empty() ? Vec3{} : n.points.front();
            return n.point_relative(reference, b) - n.point_relative(reference, a);
          },
          [&](const Sampled&) { return c.point(b) - c.point(a); },
          [&](const Trimmed&) { return Vec3{}; },
          [&](const Unsupported&) { return Vec3{}; },
      },
      static_cast<const CurveKind&>(c));
}

// Converts the untrimmed curve. The result's parameter is generally not the original one: arcs run
// from 0 to their number of pieces, parabolas and hyperbolas from 0 to 1. Sampled and unsupported
// curves have no conversion.
std::optional<NurbsCurve> Curve::as_nurbs() const {
  const Curve& c = untrimmed();
  return std::visit(overloaded{
                        [](const Line& l) -> std::optional<NurbsCurve> { return line_nurbs(l); },
                        [](const Circle& k) -> std::optional<NurbsCurve> {
                          return arc_nurbs(k.frame, k.radius, k.radius, k.range.first, k.range.second);
                        },
                        [](const Ellipse& e) -> std::optional<NurbsCurve> {
                          return arc_nurbs(e.frame, e.semi_x, e.semi_y, e.range.first, e.range.second);
                        },
                        [&](const Parabola& p) { return conic_nurbs_over(c, p.range.first, p.range.second, 0, 1); },
                        [&](const Hyperbola& h) { return conic_nurbs_over(c, h.range.first, h.range.second, 0, 1); },
                        [](const NurbsCurve& n) -> std::optional<NurbsCurve> { return n; },
                        [](const Sampled&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [](const Trimmed&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [](const Unsupported&) -> std::optional<NurbsCurve> { return std::nullopt; },
                    },
                    static_cast<const CurveKind&>(c));
}

// Only accepts curves that are polynomial, meaning their weights are all equal. It visits this
// curve directly, so unlike as_nurbs it gives nothing for a trimmed one.
std::optional<NurbsCurve> Curve::as_bspline() const {
  return std::visit(overloaded{
                        [](const Line& l) -> std::optional<NurbsCurve> { return line_nurbs(l); },
                        [](const Circle&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [](const Ellipse&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [&](const Parabola& p) {
                          // The ends are sorted because they also serve as knots, which must
                          // ascend. With them as knots the result keeps the parabola's own
                          // parameter, though a descending range loses its direction.
                          double lo = std::fmin(p.range.first, p.range.second);
                          double hi = std::fmax(p.range.first, p.range.second);
                          return conic_nurbs_over(*this, lo, hi, lo, hi);
                        },
                        [](const Hyperbola&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [](const NurbsCurve& n) -> std::optional<NurbsCurve> {
                          if (n.weights.empty()) return n;
                          double w0 = n.weights.front();
                          double limit = std::fmax(std::fabs(w0), 1.0) * 1e-12;
                          for (double w : n.weights)
                            if (!(std::fabs(w - w0) <= limit)) return std::nullopt;
                          return n;
                        },
                        [](const Sampled&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [](const Trimmed&) -> std::optional<NurbsCurve> { return std::nullopt; },
                        [](const Unsupported&) -> std::optional<NurbsCurve> { return std::nullopt; },
                    },
                    static_cast<const CurveKind&>(*this));
}

// Parameters strictly inside the domain where a curve may bend abruptly: inner knots or sample
// positions. Other kinds have none.
std::vector<double> Curve::interior_params() const {
  const Curve& c = untrimmed();
  if (const auto* n = std::get_if<NurbsCurve>(&c)) return n->interior_knots();
  if (const auto* s = std::get_if<Sampled>(&c)) {
    auto [d0, d1] = sampled_domain(*s);
    // Drops samples that coincide with an end up to rounding; a domain of [0, 10] gives a margin
    // of 1e-8.
    double margin = std::fabs(d1 - d0) * 1e-9;
    std::vector<double> out;
    for (double p : s->params)
      if (d0 + margin < p && p < d1 - margin) out.push_back(p);
    return out;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

NurbsCurve arc_nurbs(const Frame& frame, double rx, double ry, double t0, double t1) {
  // Splits the arc into pieces of up to a quarter turn, each one a rational quadratic. A sweep of
  // 200 degrees takes 3 pieces, 7 points and 10 knots. A zero sweep still yields one piece, with
  // its points coinciding, and a negative sweep runs backwards.
  double sweep = t1 - t0;
  double pieces = std::ceil(std::fabs(sweep) / (detail::pi / 2));
  // A NaN or non-positive count gives one piece; a huge sweep is capped so the lists stay bounded.
  std::size_t n = pieces >= 1.0 ? static_cast<std::size_t>(std::fmin(pieces, 1e6)) : 1;
  double delta = sweep / static_cast<double>(n);
  auto on_arc = [&](double a) { return frame.origin + frame.x * (rx * std::cos(a)) + frame.y * (ry * std::sin(a)); };

  std::vector<Vec3> points;
  std::vector<double> weights;
  points.reserve(2 * n + 1);
  weights.reserve(2 * n + 1);
  points.push_back(on_arc(t0));
  weights.push_back(1.0);
  double middle_weight = std::cos(delta / 2);
  // Dividing the summed cosines and sines by 1 + cos(delta) gives the point where the end tangents
  // meet. For a piece from 0 to 90 degrees both quotients are 1, so the corner is (rx, ry) with
  // weight 0.707.
  double denominator = 1.0 + std::cos(delta);
  for (std::size_t j = 0; j < n; ++j) {
    // Computed from t0 each time so that rounding does not build up over many pieces.
    double a = t0 + static_cast<double>(j) * delta;
    double b = a + delta;
    points.push_back(frame.origin + frame.x * (rx * ((std::cos(a) + std::cos(b)) / denominator)) +
                     frame.y * (ry * ((std::sin(a) + std::sin(b)) / denominator)));
    weights.push_back(middle_weight);
    points.push_back(on_arc(b));
    weights.push_back(1.0);
  }
  std::vector<double> knots;
  knots.reserve(2 * n + 4);
  knots.insert(knots.end(), {0.0, 0.0, 0.0});
  // Double inner knots mark the joints, where the curve passes through a control point. The
  // parameter advances by 1 per piece and is not the angle.
  for (std::size_t j = 1; j < n; ++j) knots.insert(knots.end(), 2, static_cast<double>(j));
  knots.insert(knots.end(), 3, static_cast<double>(n));
  return NurbsCurve::make(2, std::move(points), std::move(weights), std::move(knots));
}

// Finds the middle control point, where the tangents at t0 and t1 meet, and its weight when the
// end weights are 1. Kinds other than parabola and hyperbola give nothing.
std::optional<std::pair<Vec3, double>> conic_control_and_weight(const Curve& curve, double t0, double t1) {
  const Curve& c = curve.untrimmed();
  if (const auto* p = std::get_if<Parabola>(&c)) {
    Vec3 tangent = p->frame.x * (2.0 * p->focal * t0) + p->frame.y * (2.0 * p->focal);
    // Following the tangent at t0 for half the parameter step reaches the meeting point. With
    // focal 1 and t from 0 to 2 it is (0, 2), between the ends (0, 0) and (4, 4).
    return std::pair{c.point(t0) + tangent * ((t1 - t0) / 2), 1.0};
  }
  if (const auto* h = std::get_if<Hyperbola>(&c)) {
    double m = (t0 + t1) / 2, half = (t1 - t0) / 2;
    double ch = std::cosh(half);
    // The weight cosh(half) is at least 1 and grows with the width of the range.
    return std::pair{h->frame.place(h->semi_x * std::cosh(m) / ch, h->semi_y * std::sinh(m) / ch), ch};
  }
  return std::nullopt;
}

// Builds a single quadratic piece over the knot range [k0, k1], which should ascend. A parabola
// has weight 1, so its own parameter maps linearly onto that range.
std::optional<NurbsCurve> conic_nurbs_over(const Curve& curve, double t0, double t1, double k0, double k1) {
  auto control = conic_control_and_weight(curve, t0, t1);
  if (!control) return std::nullopt;
  return NurbsCurve::make(2, {curve.point(t0), control->first, curve.point(t1)},
                          std::vector<double>{1.0, control->second, 1.0}, {k0, k0, k0, k1, k1, k1});
}

// Shifts value by whole periods to the copy nearest reference: with period 360 and reference 0,
// 350 becomes -10. A missing, non-positive or non-finite period leaves it unchanged.
double branch_by(std::optional<double> period, double value, double reference) noexcept {
  if (!period || !(*period > 0) || !std::isfinite(*period) || !std::isfinite(reference)) return value;
  double per = *period;
  double d = value - reference;
  // Beyond a million periods the value is returned as it is.
  if (std::fabs(d) > 1e6 * per) return value;
  // Removes most of the distance in one step, leaving little for the loops: 730 against 0 with
  // period 360 drops two periods to 10.
  double v = std::fabs(d) > 2 * per ? value - std::trunc(d / per) * per : value;
  // |v - reference| is within a period or two here; the caps only guard against a step that
  // rounding absorbs (a period below the spacing of doubles near the value).
  for (int i = 0; i < 64 && v - reference > per / 2; ++i) v -= per;
  for (int i = 0; i < 64 && v - reference < -per / 2; ++i) v += per;
  return v;
}

}  // namespace orvalinth::nurbs::geometry
