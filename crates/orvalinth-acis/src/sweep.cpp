/*
 * Builds spline curves from laws and spline surfaces from sweeping a straight segment along a
 * path. Both builders sample at even parameters, fit a cubic, measure the error midway between
 * samples and double the count until the error is small enough or max_samples is reached. For a
 * sweep, carry moves the segment's two ends along the path with the frame, and fit::ruled joins
 * the two resulting rails. The caller's budget is handed to the law evaluations throughout, so the
 * rounds share it.
 */
#include "orvalinth_acis/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "orvalinth/nurbs/fit.hpp"

namespace orvalinth_acis {

using orvalinth::unexpected;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

namespace fit {

// The rails must agree exactly in degree, knots and number of points, because one v knot list
// serves both. The net holds a's points, then b's, so u = 0 lies on a and u = 1 on b. No weights
// are passed on.
orvalinth::Result<NurbsSurface, std::string> ruled(const NurbsCurve& a, const NurbsCurve& b) {
  bool same = a.degree == b.degree && a.knots.size() == b.knots.size() && a.points.size() == b.points.size();
  for (std::size_t i = 0; same && i < a.knots.size(); ++i) same = a.knots[i] == b.knots[i];
  if (!same) return unexpected(std::string("the rails of a ruled surface differ in knots or degree"));
  std::vector<orvalinth::math::Vec3> net = a.points;
  net.insert(net.end(), b.points.begin(), b.points.end());
  return NurbsSurface::make(1, a.degree, 2, a.points.size(), std::move(net), std::nullopt, {0, 0, 1, 1}, a.knots);
}

}  // namespace fit

namespace sweep {

namespace {

std::size_t initial_samples(double t0, double t1) {
  const double n = std::ceil(16 * (t1 - t0)) + 4;
  // Compared as a double before the cast, which would be undefined for a huge or infinite value. A
  // span of 1 asks for 16 + 4 = 20 samples.
  return n >= static_cast<double>(max_samples) ? max_samples : static_cast<std::size_t>(n);
}

std::vector<double> parameters(double t0, double t1, std::size_t n) {
  std::vector<double> params(n);
  // n must be at least 2, as the spacing divides by n - 1. From 0 to 2 with n = 5 this gives 0,
  // 0.5, 1, 1.5, 2.
  for (std::size_t i = 0; i < n; ++i) params[i] = t0 + (static_cast<double>(i) * (t1 - t0)) / static_cast<double>(n - 1);
  return params;
}

double larger(double current, double candidate) { return candidate > current ? candidate : current; }

}  // namespace

law::Eval<SweepFrame> Sweep::frame(double v, law::Budget* budget) const {
  auto tangent = path.derivative(1, v, budget);
  if (!tangent) return unexpected(tangent.error());
  auto rail_value = law::eval(rail.expr(), path, rail.text(), v, budget);
  if (!rail_value) return unexpected(rail_value.error());
  const Vec3* r = std::get_if<Vec3>(&*rail_value);
  if (!r) return unexpected("law `" + rail.text().substr(0, 64) + "` is a scalar, not a rail direction");
  // The floor on the length avoids dividing by zero: a zero tangent stays a zero vector instead of
  // turning into NaN.
  const Vec3 t = *tangent / std::fmax(tangent->length(), 1e-300);
  const double d = (t.x * r->x + t.y * r->y) + t.z * r->z;
  // Takes out the part of the rail along the path, leaving r at right angles to t; w is then t
  // cross r. With t = (0, 0, 1) and rail (1, 0, 1), d is 1, r is (1, 0, 0) and w is (0, 1, 0).
  const Vec3 q = *r - t * d;
  const Vec3 rr = q / std::fmax(q.length(), 1e-300);
  return SweepFrame{rr, t, {t.y * rr.z - t.z * rr.y, t.z * rr.x - t.x * rr.z, t.x * rr.y - t.y * rr.x}};
}

law::Eval<Vec3> Sweep::carry(const Vec3& p, const SweepStart& start, double v, law::Budget* budget) const {
  auto f = frame(v, budget);
  if (!f) return unexpected(f.error());
  auto at = path.point(v, budget);
  if (!at) return at;
  const Vec3 e = p - start.origin;
  // The point's offset is measured along the start frame's axes and rebuilt on the frame at v, so
  // it turns with the path.
  const double a = start.frame.r.dot(e), b = start.frame.t.dot(e), c = start.frame.w.dot(e);
  return *at + f->r * a + f->t * b + f->w * c;
}

std::optional<NurbsCurve> law_curve(const law::Law& law, double t0, double t1, law::Budget* budget) {
  if (!std::isfinite(t0) || !std::isfinite(t1) || !(t0 < t1)) return std::nullopt;
  std::size_t n = initial_samples(t0, t1);
  // A failed evaluation counts as the origin, for the size estimate only.
  auto end_point = [&](double t) {
    auto p = law.point(t, budget);
    return p ? *p : Vec3{};
  };
  double chord = (end_point(t1) - end_point(t0)).length();
  // The floor keeps the tolerance above zero when the ends meet, as on a closed curve. The negated
  // test catches a NaN chord too.
  if (!(chord > 1e-9)) chord = 1e-9;
  const double tol = 1e-6 * chord;
  // Each round doubles n up to the cap, so the loop ends.
  while (true) {
    const std::vector<double> params = parameters(t0, t1, n);
    std::vector<Vec3> points;
    points.reserve(n);
    for (double t : params) {
      auto p = law.point(t, budget);
      if (!p) return std::nullopt;
      points.push_back(*p);
    }
    auto curve = orvalinth::nurbs::fit::interpolate_cubic(points, params);
    if (!curve) return std::nullopt;
    double deviation = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // The cubic passes through the samples, so its error is measured halfway between them.
      const double m = (params[i] + params[i + 1]) * 0.5;
      auto p = law.point(m, budget);
      if (budget && budget->spent) return std::nullopt;
      deviation = larger(deviation, (curve->point(m) - (p ? *p : Vec3{})).length());
    }
    // At the cap the curve is returned even if the deviation is still above the tolerance.
    if (deviation > tol && n < max_samples) {
      n = std::min(2 * n, max_samples);
      continue;
    }
    return std::move(*curve);
  }
}

orvalinth::Result<NurbsSurface, std::string> build_sweep(const Sweep& sweep, const Vec3& root, const Vec3& dir,
                                                         double u0, double u1, double v0, double v1,
                                                         law::Budget* budget) {
  if (!std::isfinite(v0) || !std::isfinite(v1) || !(v0 < v1))
    return unexpected(std::string("the sweep's path range is empty or not finite"));
  auto ps = sweep.path.point(v0, budget);
  if (!ps) return unexpected(ps.error());
  auto f0 = sweep.frame(v0, budget);
  if (!f0) return unexpected(f0.error());
  const SweepStart start{*ps, *f0};
  // Carrying two ends is enough: carry is affine in the point, so a straight segment stays
  // straight at each v.
  const Vec3 ends[2] = {root + dir * u0, root + dir * u1};
  auto pe = sweep.path.point(v1, budget);
  if (!pe) return unexpected(pe.error());
  // The larger of segment length and path chord sets the scale, so a closed path still gets a
  // sensible tolerance from its segment.
  double size = (ends[1] - ends[0]).length();
  const double path_chord = (*pe - *ps).length();
  if (path_chord > size) size = path_chord;
  if (!(size > 1e-9)) size = 1e-9;
  const double tol = 1e-6 * size;
  std::size_t n = initial_samples(v0, v1);
  while (true) {
    const std::vector<double> params = parameters(v0, v1, n);
    std::optional<NurbsCurve> rails[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<Vec3> points;
      points.reserve(n);
      for (double v : params) {
        auto p = sweep.carry(ends[k], start, v, budget);
        if (!p) return unexpected(p.error());
        points.push_back(*p);
      }
      auto c = orvalinth::nurbs::fit::interpolate_cubic(points, params);
      if (!c) return unexpected(c.error());
      rails[k] = std::move(*c);
    }
    double deviation = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const double m = (params[i] + params[i + 1]) * 0.5;
      for (int k = 0; k < 2; ++k) {
        auto p = sweep.carry(ends[k], start, m, budget);
        if (budget && budget->spent) return unexpected(std::string(law::budget_spent));
        // A midpoint that fails without spending the budget is left out of the measure, whereas a
        // failed sample above ends the build.
        if (p) deviation = larger(deviation, (rails[k]->point(m) - *p).length());
      }
    }
    if (deviation > tol && n < max_samples) {
      n = std::min(2 * n, max_samples);
      continue;
    }
    // Both rails were fitted over the same parameters, which fits the requirement of ruled for
    // equal knots.
    return fit::ruled(*rails[0], *rails[1]);
  }
}

NurbsCurve reversed_curve(const NurbsCurve& curve) {
  NurbsCurve out = curve;
  std::reverse(out.points.begin(), out.points.end());
  std::reverse(out.weights.begin(), out.weights.end());
  const std::size_t n = curve.knots.size();
  if (n > 0) {
    // Mirrors the knots within their own range: 0, 0, 1, 3, 3 has sum 3 and becomes 0, 0, 2, 3, 3.
    // The guard above keeps front and back off an empty list.
    const double sum = curve.knots.front() + curve.knots.back();
    for (std::size_t i = 0; i < n; ++i) out.knots[i] = sum - curve.knots[n - 1 - i];
  }
  return out;
}

// Passes up to two bounds: `F 0 I` takes three tokens. Another token ends the interval without
// error, but an `F` with no value after it fails.
scan::Read<orvalinth::Unit> skip_interval(scan::Fields& fields) {
  for (int bound = 0; bound < 2; ++bound) {
    const scan::Token* t = fields.peek();
    const auto* w = t ? scan::word_of(*t) : nullptr;
    if (!w) break;
    if (*w == "I") {
      ++fields.pos;
    } else if (*w == "F") {
      ++fields.pos;
      auto value = fields.skip("its value");
      if (!value) return value;
    } else {
      break;
    }
  }
  return orvalinth::Unit{};
}

}  // namespace sweep
}  // namespace orvalinth_acis
