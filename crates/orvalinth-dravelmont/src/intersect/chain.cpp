// Joining cubic pieces into one curve, point-to-curve distances and axial windows.

#include <cmath>
#include <numbers>

#include "orvalinth_dravelmont/intersect.hpp"

namespace orvalinth_dravelmont::intersect {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::curve::NurbsCurve;

std::optional<Curve> chain(std::span<const RationalBezier> pieces) {
  if (pieces.empty()) return std::nullopt;
  std::vector<Vec3> points;
  std::vector<double> weights;
  std::vector<double> knots{0, 0, 0, 0};
  points.reserve(3 * pieces.size() + 1);
  weights.reserve(3 * pieces.size() + 1);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const RationalBezier& piece = pieces[k];
    for (double w : piece.weights)
      if (!(w > 0)) return std::nullopt;
    // Scaling a piece's weights keeps its shape; this makes the shared point carry one weight.
    const double scale = k == 0 ? 1.0 : weights.back() / piece.weights[0];
    for (std::size_t i = k == 0 ? 0 : 1; i < 4; ++i) {
      points.push_back(piece.points[i]);
      weights.push_back(piece.weights[i] * scale);
    }
    const double knot = static_cast<double>(k + 1);
    knots.insert(knots.end(), {knot, knot, knot});
  }
  knots.push_back(static_cast<double>(pieces.size()));
  NurbsCurve curve = NurbsCurve::make(3, std::move(points), std::move(weights), std::move(knots));
  if (!curve.is_valid()) return std::nullopt;
  return Curve{std::move(curve)};
}

namespace {

double nurbs_distance(const NurbsCurve& curve, const Vec3& point) {
  const double t = curve.nearest_parameter(point);
  return (point - curve.point(t)).length();
}

// theta raised by whole turns until it is not below `start` - 1e-9. The loop is the plain rule;
// a start far away (or not finite) takes the same number of turns in one step, so no range read
// from a file can keep it turning.
double raise_to(double theta, double start) {
  constexpr double turn = 2 * std::numbers::pi;
  const double floor = start - 1e-9;
  if (!(theta < floor)) return theta;
  const double turns = std::ceil((floor - theta) / turn);
  if (!std::isfinite(turns) || turns > 64) return theta + turns * turn;
  while (theta < floor) theta += turn;
  return theta;
}

}  // namespace

std::optional<double> distance_to(const Curve& curve, const Vec3& point) {
  if (const auto* line = std::get_if<geo::Line>(&curve)) {
    const Vec3 d = line->end - line->start;
    const double dd = d.length_squared();
    double t = dd > 0 ? (point - line->start).dot(d) / dd : 0.0;
    t = std::fmin(std::fmax(t, 0.0), 1.0);
    return (point - (line->start + d * t)).length();
  }
  if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
    const geo::Frame& f = circle->frame;
    const auto [s, e] = circle->range;
    const Vec3 v = point - f.origin;
    double theta = raise_to(std::atan2(v.dot(f.y), v.dot(f.x)), s);
    theta = theta > e ? e : theta;
    theta = theta < s ? s : theta;
    const Vec3 foot = f.origin + f.x * (circle->radius * std::cos(theta)) + f.y * (circle->radius * std::sin(theta));
    return std::fmax((point - foot).length(), std::fabs(v.dot(f.z)));
  }
  if (const auto* nurbs = std::get_if<NurbsCurve>(&curve)) return nurbs_distance(*nurbs, point);
  const std::vector<RationalBezier> pieces = curve.beziers_whole();
  const auto joined = chain(pieces);
  if (!joined) return std::nullopt;
  return nurbs_distance(std::get<NurbsCurve>(*joined), point);
}

std::optional<Window> axial_window(const Surface& surface, std::span<const Vec3> points, double tolerance) {
  const geo::Frame* frame = nullptr;
  if (const auto* c = std::get_if<geo::Cylinder>(&surface)) frame = &c->frame;
  if (const auto* c = std::get_if<geo::Cone>(&surface)) frame = &c->frame;
  if (!frame) return std::nullopt;
  double lo = INFINITY, hi = -INFINITY;
  for (const Vec3& p : points) {
    const double s = (p - frame->origin).dot(frame->z);
    lo = std::fmin(lo, s);
    hi = std::fmax(hi, s);
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  const double margin = std::fmax(0.1 * (hi - lo), 10 * tolerance);
  return Window{lo - margin, hi + margin};
}

}  // namespace orvalinth_dravelmont::intersect
