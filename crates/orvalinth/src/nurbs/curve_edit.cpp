/*
 * Cuts, samples, flips and compares NURBS curves, and turns surfaces of revolution into NURBS
 * surfaces. Splitting goes through homogeneous points and back through rebuild, which drops a
 * result whose array sizes disagree. The same size test, is_consistent, guards the other code that
 * indexes knots by degree. The revolution conversion takes its profile from Curve::as_nurbs, flips
 * it with reversed when its range descends, then sweeps each control point around the axis. Input
 * that can't be handled gives an empty optional, not an exception.
 */
#include "orvalinth/nurbs/curve_edit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "orvalinth/numeric.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth::nurbs {

namespace {

using math::Vec3;

using orvalinth::overloaded;

// The point of a homogeneous control point; weights too close to zero give the origin.
Vec3 dehomogenise(const Homogeneous& h) {
  // Written as a negated comparison so that a NaN weight also lands on the origin.
  if (!(std::fabs(h.w) > 0x1p-52)) return {0, 0, 0};
  return {h.x / h.w, h.y / h.w, h.z / h.w};
}

std::optional<NurbsCurve> rebuild(std::size_t degree, std::span<const Homogeneous> points, std::vector<double> knots) {
  std::vector<Vec3> p;
  std::vector<double> w;
  for (const Homogeneous& h : points) {
    p.push_back(dehomogenise(h));
    w.push_back(h.w);
  }
  NurbsCurve c = NurbsCurve::make(degree, std::move(p), std::move(w), std::move(knots));
  if (!is_consistent(c)) return std::nullopt;
  return c;
}

}  // namespace

// Checks sizes only, not knot order or finite values. A cubic with 4 points, for instance, needs 4
// weights and 3 + 4 + 1 = 8 knots.
bool is_consistent(const NurbsCurve& c) noexcept {
  return c.degree >= 1 && c.points.size() >= c.degree + 1 && c.weights.size() == c.points.size() &&
         c.knots.size() == c.degree + c.points.size() + 1;
}

// Raises the multiplicity of t to the degree by knot insertion, after which the curve passes
// through a control point at t and the net can be cut there. Gives nothing when t is not strictly
// inside the domain.
std::optional<std::pair<NurbsCurve, NurbsCurve>> split(const NurbsCurve& curve, double t) {
  if (!is_consistent(curve)) return std::nullopt;
  NurbsCurve c = curve.clamped_ends().value_or(curve);
  if (!is_consistent(c)) return std::nullopt;
  std::size_t p = c.degree;
  double a = c.knots[p], b = c.knots[c.points.size()];
  double tau = (b - a) * 1e-12;
  // The margin is relative to the domain length. A NaN t or an empty domain fails this test too.
  if (!(t > a + tau && t < b - tau)) return std::nullopt;
  std::vector<Homogeneous> h;
  // Knot insertion is an affine combination of points, which keeps a rational curve's shape only
  // when done on weighted homogeneous points.
  for (std::size_t i = 0; i < c.points.size(); ++i) h.push_back(Homogeneous::weighted(c.points[i], c.weights[i]));
  std::vector<double> knots = c.knots;
  auto near_t = [&](double k) { return std::fabs(k - t) <= tau; };
  // Counts afresh each round, since knots within tau of t already count towards the p that are
  // needed. The bound on rounds stops the loop if insertion fails to raise the count.
  for (std::size_t inserted = 0; inserted <= p; ++inserted) {
    std::size_t m = 0;
    for (double k : knots) m += near_t(k) ? 1 : 0;
    if (m >= p) break;
    if (!curve::insert_knot(p, knots, h, t)) return std::nullopt;
  }
  std::size_t k = 0, m = 0;
  bool found = false;
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!near_t(knots[i])) continue;
    if (!found) k = i;
    found = true;
    ++m;
  }
  // The sums are unsigned, so k + m < p + 1 must be ruled out before p + 1 is subtracted. The
  // other tests keep the slices below inside their arrays.
  if (!found || k > h.size() || k + m < p + 1 || k + m - p - 1 > h.size() || k + m > knots.size())
    return std::nullopt;
  std::vector<double> left_knots(knots.begin(), knots.begin() + static_cast<std::ptrdiff_t>(k));
  // The m knots near t are replaced by p + 1 exact copies, which clamps both halves at precisely
  // t.
  left_knots.insert(left_knots.end(), p + 1, t);
  std::vector<double> right_knots(p + 1, t);
  right_knots.insert(right_knots.end(), knots.begin() + static_cast<std::ptrdiff_t>(k + m), knots.end());
  auto left = rebuild(p, std::span(h).first(k), std::move(left_knots));
  // With m = p both halves share control point k - 1. Cutting a cubic on {0,0,0,0,1,1,1,1} at 0.5
  // gives 7 points, k = 4 and m = 3, so left takes points 0 to 3 and right starts at 4 + 3 - 3 - 1
  // = 3.
  auto right = rebuild(p, std::span(h).subspan(k + m - p - 1), std::move(right_knots));
  if (!left || !right) return std::nullopt;
  return std::pair{std::move(*left), std::move(*right)};
}

// Returns n + 1 points evenly spaced in parameter, not in arc length; n = 0 is treated as 1,
// giving both ends.
std::vector<Vec3> sample(const NurbsCurve& curve, std::size_t n) {
  std::size_t c = n == 0 ? 1 : n;
  auto [a, b] = curve.domain();
  std::vector<Vec3> out;
  out.reserve(c + 1);
  for (std::size_t i = 0; i < c; ++i) out.push_back(curve.point(a + static_cast<double>(i) * (b - a) / static_cast<double>(c)));
  // The factor is exactly 1 here, so the last parameter is a + (b - a) without the rounding of a
  // multiply and divide by c.
  out.push_back(curve.point(a + (static_cast<double>(c) / static_cast<double>(c)) * (b - a)));
  return out;
}

// Mirrors the knots about the middle of the domain, so the domain stays put and the result at t is
// the input at a + b - t. Knots {0,0,0,1,3,3,3} of a quadratic become {0,0,0,2,3,3,3}.
NurbsCurve reversed(const NurbsCurve& curve) {
  NurbsCurve out = curve;
  std::reverse(out.points.begin(), out.points.end());
  std::reverse(out.weights.begin(), out.weights.end());
  auto [a, b] = curve.domain();
  std::size_t last = curve.knots.size();
  for (std::size_t i = 0; i < last; ++i) out.knots[i] = (a + b) - curve.knots[last - 1 - i];
  return out;
}

// Falls back to an unchanged copy when clamping yields nothing, so the result isn't guaranteed to
// be clamped.
NurbsCurve clamped(const NurbsCurve& curve) { return curve.clamped_ends().value_or(curve); }

bool has_uniform_weights(const NurbsCurve& curve) noexcept {
  if (curve.weights.empty()) return true;
  double first = curve.weights[0];
  // Absolute below a first weight of 1 and relative above it: 0.5 allows 1e-12, 1000 allows 1e-9.
  // A NaN weight fails the comparison and counts as non-uniform.
  double bound = 1e-12 * std::fmax(std::fabs(first), 1.0);
  for (double w : curve.weights)
    if (!(std::fabs(w - first) <= bound)) return false;
  return true;
}

// Gives distinct values and their multiplicities as parallel lists: {0,0,0,1,2,2,2} becomes
// {0,1,2} and {3,1,3}. Only exactly equal neighbours are merged, so the input should be sorted.
std::pair<std::vector<double>, std::vector<std::size_t>> knot_runs(std::span<const double> knots) {
  std::pair<std::vector<double>, std::vector<std::size_t>> out;
  for (double k : knots) {
    if (!out.first.empty() && k == out.first.back()) {
      ++out.second.back();
    } else {
      out.first.push_back(k);
      out.second.push_back(1);
    }
  }
  return out;
}

}  // namespace orvalinth::nurbs

namespace orvalinth::nurbs::geometry {

namespace {

using math::Vec3;

// The (eccentric) angle of p about an elliptic frame.
double angle_of(const Frame& frame, double rx, double ry, const Vec3& p) {
  Vec3 d = p - frame.origin;
  // Dividing by the radii maps the ellipse onto a unit circle before the angle is taken.
  return std::atan2(d.dot(frame.y) / ry, d.dot(frame.x) / rx);
}

bool turns_forward(const Frame& frame, double rx, double ry, const Vec3& p0, const Vec3& p1) {
  double delta = angle_of(frame, rx, ry, p1) - angle_of(frame, rx, ry, p0);
  // Sine and cosine wrap the difference to half a turn either way: going from 170 to -170 degrees
  // is -340, which wraps to +20 and counts as forward. The answer therefore holds only for points
  // less than half a turn apart.
  return std::atan2(std::sin(delta), std::cos(delta)) >= 0;
}

}  // namespace

// Tells whether the points follow the curve's increasing parameter. A line compares its direction
// with the whole run, the other directional kinds look only at the first two points, and ties
// count as forward.
bool runs_with(const Curve& curve, std::span<const Vec3> points) {
  if (points.size() < 2) return true;
  const Vec3& p0 = points[0];
  const Vec3& p1 = points[1];
  return std::visit(
      overloaded{
          [&](const Line& l) { return (l.end - l.start).dot(points.back() - p0) >= 0; },
          [&](const Circle& c) { return turns_forward(c.frame, c.radius, c.radius, p0, p1); },
          [&](const Ellipse& e) { return turns_forward(e.frame, e.semi_x, e.semi_y, p0, p1); },
          [&](const Parabola&) { return curve.param_of(p1).value_or(0) >= curve.param_of(p0).value_or(0); },
          [&](const Hyperbola&) { return curve.param_of(p1).value_or(0) >= curve.param_of(p0).value_or(0); },
          [&](const curve::NurbsCurve& n) {
            if (!is_consistent(n)) return true;
            auto [a, b] = n.domain();
            // The tangent is estimated by a central difference near the middle of the first
            // segment. Clamping to the domain makes it one-sided at an end.
            double t = n.nearest_parameter((p0 + p1) * 0.5);
            double delta = (b - a) * 1e-6;
            Vec3 ahead = n.point(std::fmin(t + delta, b));
            Vec3 behind = n.point(std::fmax(t - delta, a));
            return (p1 - p0).dot(ahead - behind) >= 0;
          },
          [](const Sampled&) { return true; },
          [&](const Trimmed& t) { return t.basis ? runs_with(*t.basis, points) : true; },
          [](const Unsupported&) { return true; },
      },
      static_cast<const CurveKind&>(curve));
}

std::optional<Surface> revolution_as_nurbs(const Surface& surface) {
  const auto* rev = std::get_if<Revolution>(&surface);
  if (!rev) return std::nullopt;
  double len = rev->axis_direction.length();
  // Also refuses a NaN length, and keeps the division below from blowing up.
  if (!(len > 1e-30)) return std::nullopt;
  Vec3 d = rev->axis_direction / len;
  auto profile = rev->profile.as_nurbs();
  if (!profile || !is_consistent(*profile)) return std::nullopt;
  // A descending profile range means the profile is traversed backwards.
  if (rev->profile_range.first > rev->profile_range.second) *profile = reversed(*profile);
  double start, sweep;
  // A descending spin range swaps the ends of the angle range, so the sweep changes sign.
  if (rev->spin_range.first > rev->spin_range.second) {
    start = rev->angle_range.second;
    sweep = rev->angle_range.first - rev->angle_range.second;
  } else {
    start = rev->angle_range.first;
    sweep = rev->angle_range.second - rev->angle_range.first;
  }
  if (sweep == 0 || !std::isfinite(sweep) || !std::isfinite(start)) return std::nullopt;
  // Each piece spans at most a quarter turn, so cos(step / 2) stays near 0.707 or above and can be
  // divided by. A sweep of 200 degrees takes 3 pieces and 7 angle points.
  double quarters = std::ceil(std::fabs(sweep) / (std::numbers::pi / 2));
  if (quarters > 1e6) return std::nullopt;
  std::size_t n = std::max<std::size_t>(saturating_cast<std::size_t>(quarters), 1);
  double step = sweep / static_cast<double>(n);
  double half = std::cos(step / 2);
  std::size_t around = 2 * n + 1;
  std::size_t along = profile->points.size();
  // net[i][j]: profile point i, angle point j.
  std::vector<Vec3> net(along * around);
  std::vector<double> weights(along * around);
  const Vec3& a = rev->axis_origin;
  for (std::size_t i = 0; i < along; ++i) {
    const Vec3& p = profile->points[i];
    double w = profile->weights[i];
    // Splits p into its foot c on the axis and the radius vector r. As d is a unit vector
    // perpendicular to r, s has the same length as r, and the two span the circle's plane.
    Vec3 c = a + d * (p - a).dot(d);
    Vec3 r = p - c;
    Vec3 s = d.cross(r);
    for (std::size_t k = 0; k <= n; ++k) {
      double theta = start + static_cast<double>(k) * step;
      net[i * around + 2 * k] = c + r * std::cos(theta) + s * std::sin(theta);
      weights[i * around + 2 * k] = w;
      if (k == n) break;
      double mid = theta + step / 2;
      // Odd columns hold the corner where the tangents of neighbouring arc points meet, at
      // distance |r| / half. Their weight is the profile weight times half, which makes each piece
      // an exact circular arc.
      net[i * around + 2 * k + 1] = c + (r * std::cos(mid) + s * std::sin(mid)) / half;
      weights[i * around + 2 * k + 1] = w * half;
    }
  }
  std::vector<double> angle_knots{0, 0, 0};
  // Double inner knots join the quadratic pieces. Two pieces give {0,0,0,1,1,2,2,2}, so the angle
  // parameter counts pieces, not radians.
  for (std::size_t k = 1; k < n; ++k) angle_knots.insert(angle_knots.end(), 2, static_cast<double>(k));
  angle_knots.insert(angle_knots.end(), 3, static_cast<double>(n));
  if (rev->transposed)
    return Surface(surface::NurbsSurface::make(profile->degree, 2, along, around, std::move(net), std::move(weights),
                                               profile->knots, std::move(angle_knots)));
  // u is the angle: lay the net out angle-major.
  std::vector<Vec3> points(along * around);
  std::vector<double> w(along * around);
  for (std::size_t i = 0; i < along; ++i)
    for (std::size_t j = 0; j < around; ++j) {
      points[j * along + i] = net[i * around + j];
      w[j * along + i] = weights[i * around + j];
    }
  return Surface(surface::NurbsSurface::make(2, profile->degree, around, along, std::move(points), std::move(w),
                                             std::move(angle_knots), profile->knots));
}

}  // namespace orvalinth::nurbs::geometry
