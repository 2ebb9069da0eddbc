/*
 * Finds the parameters of an edge's two end points on its exact curve, checks that the curve
 * really passes through both, picks the arc that the chord's midpoint indicates and lets the curve
 * sample it. Edges whose stored points lie on the curve are handled one pair at a time by
 * recursion. The parameter helpers look through a trimmed curve to its basis, so direction is
 * worked out in basis parameters and adjusted for the trim's sense just before sampling.
 */
#include "orvalinth_brep_gpu/exact_edge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth/overloaded.hpp"

namespace orvalinth_brep_gpu {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::curve::NurbsCurve;

namespace {

// Compares counts only: a cubic with 4 points needs 4 weights and 8 knots. It must hold before
// period_of indexes the knots at degree and at the point count.
bool well_formed(const NurbsCurve& c) {
  const std::size_t n = c.points.size(), p = c.degree;
  return p >= 1 && n >= p + 1 && c.weights.size() == n && c.knots.size() == n + p + 1;
}

// Dividing by the semi-axes gives the ellipse's own parameter, not the geometric angle. With
// semi-axes 3 and 2, the point 2 along y gives atan2(1, 0), which is pi/2. Any offset out of the
// plane is ignored, and the floor keeps a zero radius from dividing by zero.
double angle_of(const Vec3& p, const geo::Frame& f, double a, double b) {
  const Vec3 d = p - f.origin;
  return std::atan2(d.dot(f.y) / std::max(b, 1e-12), d.dot(f.x) / std::max(a, 1e-12));
}

// x mod P with the dividend's sign, then moved into [0, P).
double wrap(double x, double period) {
  double r = std::fmod(x, period);
  if (r < 0) r += period;
  return r;
}

}  // namespace

std::optional<double> parameter_near(const Curve& curve, const Vec3& point) {
  return std::visit(
      orvalinth::overloaded{
          [&](const geo::Line& l) -> std::optional<double> {
            const Vec3 d = l.end - l.start;
            const double q = d.dot(d);
            // Written as a negation so that NaN is rejected along with a zero-length line.
            if (!(q > 0)) return std::nullopt;
            // A fraction of the segment, not a length, and not clamped: on a line from (0, 0, 0)
            // to (4, 0, 0), the point (1, 5, 0) gives 4 / 16 = 0.25.
            return (point - l.start).dot(d) / q;
          },
          [&](const geo::Circle& c) -> std::optional<double> {
            return angle_of(point, c.frame, c.radius, c.radius);
          },
          [&](const geo::Ellipse& e) -> std::optional<double> { return angle_of(point, e.frame, e.semi_x, e.semi_y); },
          [&](const geo::Parabola&) { return curve.param_of(point); },
          [&](const geo::Hyperbola&) { return curve.param_of(point); },
          [&](const NurbsCurve& n) -> std::optional<double> {
            if (!well_formed(n)) return std::nullopt;
            return n.nearest_parameter(point);
          },
          [&](const geo::Trimmed& t) -> std::optional<double> {
            if (!t.basis) return std::nullopt;
            return parameter_near(*t.basis, point);
          },
          [](const auto&) -> std::optional<double> { return std::nullopt; },
      },
      static_cast<const geo::CurveKind&>(curve));
}

std::optional<double> period_of(const Curve& curve) {
  return std::visit(
      orvalinth::overloaded{
          [](const geo::Circle&) -> std::optional<double> { return 2 * std::numbers::pi; },
          [](const geo::Ellipse&) -> std::optional<double> { return 2 * std::numbers::pi; },
          [](const NurbsCurve& n) -> std::optional<double> {
            if (!well_formed(n)) return std::nullopt;
            // The curve is defined between these two knots; the ones outside only support the end
            // spans.
            const double t0 = n.knots[n.degree], t1 = n.knots[n.points.size()];
            // The box starts inside out, so the first sample sets both corners.
            Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
            Vec3 hi = -lo;
            for (int k = 0; k <= 8; ++k) {
              const Vec3 p = n.point(t0 + k * (t1 - t0) / 8);
              lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
              hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
            }
            // The box diagonal sets the scale for the closure test: at a diagonal of 100 the ends
            // may be 1e-7 apart. The floor keeps the scale positive for a curve shrunk to a point
            // and also replaces NaN.
            double d = (hi - lo).length();
            if (!(d >= 1e-9)) d = 1e-9;
            if (n.point(t1).distance(n.point(t0)) <= 1e-9 * d) return t1 - t0;
            return std::nullopt;
          },
          [](const geo::Trimmed& t) -> std::optional<double> {
            if (!t.basis) return std::nullopt;
            // An arc of a circle still reports 2 pi, since its parameters are those of the full
            // basis curve.
            return period_of(*t.basis);
          },
          [](const auto&) -> std::optional<double> { return std::nullopt; },
      },
      static_cast<const geo::CurveKind&>(curve));
}

std::optional<bool> runs_with_parameter(const Curve& curve, const Vec3& m, double t0, double t1) {
  if (const auto period = period_of(curve)) {
    const double P = *period;
    const auto tm = parameter_near(curve, m);
    if (!tm) return std::nullopt;
    // Both distances are measured forward from t0, so the edge runs forward if m comes before t1.
    // On a circle with t0 = 0 and t1 = 3 pi/2, a chord midpoint at -pi/4 wraps to 7 pi/4, beyond
    // t1, so the edge runs backward.
    const double a = wrap(*tm - t0, P);
    double b = wrap(t1 - t0, P);
    // When m falls on an end parameter, neither direction can be told from the other.
    if (a == 0 || a == b) return std::nullopt;
    // Both ends share one parameter, a full turn; forward then means that m lies in the first half
    // of the period.
    if (b == 0) b = P / 2;
    return b > a;
  }
  // On an open curve the order of the ends settles the direction, and m matters only when they
  // coincide.
  if (t0 != t1) return t1 > t0;
  const auto tm = parameter_near(curve, m);
  if (!tm || *tm == t0) return std::nullopt;
  return *tm > t0;
}

std::optional<std::vector<Vec3>> exact_edge_points(const orvalinth_brep::trimmed_brep::TrimmedBrep& body,
                                                   const orvalinth_brep::trimmed_brep::LoopTrim& trim, std::span<const Vec3> points,
                                                   double tolerance) {
  // Requiring more than two points ends the recursion, because each piece passed down has exactly
  // two.
  if (trim.edge && !body.on_curve_edges.empty() && body.on_curve_edges.contains(*trim.edge) && points.size() > 2) {
    std::vector<Vec3> out{points[0]};
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const auto piece = exact_edge_points(body, trim, points.subspan(i, 2), tolerance);
      if (piece) {
        // The piece's first point is skipped because the previous piece already ended there.
        out.insert(out.end(), piece->begin() + 1, piece->end());
      } else {
        // A pair without an exact arc keeps its straight step, so one failure does not discard the
        // rest.
        out.push_back(points[i + 1]);
      }
    }
    return out;
  }
  if (!trim.curve || *trim.curve >= body.edge_curves.size()) return std::nullopt;
  const Curve& curve = body.edge_curves[*trim.curve];
  const bool usable = std::visit(orvalinth::overloaded{
                                     [](const geo::Circle&) { return true; },
                                     [](const geo::Ellipse&) { return true; },
                                     [](const geo::Parabola&) { return true; },
                                     [](const geo::Hyperbola&) { return true; },
                                     [](const NurbsCurve& n) { return well_formed(n); },
                                     [](const auto&) { return false; },
                                 },
                                 static_cast<const geo::CurveKind&>(curve.untrimmed()));
  // Straight lines count as unusable, as extra points would add no shape. Longer point lists that
  // were not split above also stop here.
  if (!usable || points.size() != 2) return std::nullopt;
  const Vec3 p0 = points[0], p1 = points[1];
  if ((p1 - p0).length_squared() == 0) return std::nullopt;
  // The allowance grows with the chord: with a tolerance of 1e-4 and ends 1000 apart it is 0.001.
  const double near = std::max(tolerance, 1e-6 * p0.distance(p1));
  const auto t0 = parameter_near(curve, p0), t1 = parameter_near(curve, p1);
  if (!t0 || !t1) return std::nullopt;
  // A nearest parameter exists even for a point far off the curve, so each is evaluated and
  // compared with its end point. The negated comparisons also reject NaN.
  if (!(curve.point(*t0).distance(p0) <= near) || !(curve.point(*t1).distance(p1) <= near)) return std::nullopt;
  // The chord's midpoint lies on the side of the shorter arc of a circle, so that arc is chosen.
  auto direction = runs_with_parameter(curve, (p0 + p1) / 2.0, *t0, *t1);
  if (!direction) return std::nullopt;
  // The direction so far refers to the basis; a trim with same_sense false flips it.
  if (const auto* t = std::get_if<geo::Trimmed>(&curve)) direction = (*direction == t->same_sense);
  std::vector<Vec3> samples = curve.sample_between(p0, p1, *direction);
  if (samples.size() < 2) return std::nullopt;
  return samples;
}

}  // namespace orvalinth_brep_gpu
