/*
 * Replaces a rational cubic by polynomial cubics. fit_into builds one candidate, keeps it if fits
 * accepts its sampled distances, and otherwise recurses, first half first, so the pieces come out
 * in curve order.
 */
#include "orvalinth_svg/fit.hpp"

#include <cmath>

namespace orvalinth_svg::fit {

namespace {

Vec2 flat(const orvalinth::math::Vec3& p) { return {p.x, p.y}; }

Vec2 rational_point(const RationalBezier& s, double t) {
  const double u = 1 - t;
  const double b[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
  Vec2 sum{0, 0};
  double w = 0;
  for (int i = 0; i < 4; ++i) {
    sum = sum + flat(s.points[i]) * (b[i] * s.weights[i]);
    w += b[i] * s.weights[i];
  }
  return sum / w;
}

}  // namespace

bool fits(const Candidate& c, const RationalBezier& segment, double tolerance) {
  for (int i = 1; i <= 7; ++i) {
    const double t = i / 8.0, u = 1 - t;
    const Vec2 on = c[0] * (u * u * u) + c[1] * (3 * u * u * t) + c[2] * (3 * u * t * t) + c[3] * (t * t * t);
    const double distance = on.distance(rational_point(segment, t));
    if (!(distance <= tolerance)) return false;
  }
  return true;
}

void fit_into(const RationalBezier& segment, unsigned depth, std::vector<Segment>& out, double tolerance) {
  const auto& p = segment.points;
  const auto& w = segment.weights;
  const Vec2 p0 = flat(p[0]), p3 = flat(p[3]);
  // The end derivative of a rational cubic is 3 (w1 / w0) (P1 - P0), so scaling the handle by the
  // weight ratio reproduces it. A ratio of 2 doubles the handle's length.
  const Candidate c{p0, p0 + (flat(p[1]) - p0) * (w[1] / w[0]), p3 - (p3 - flat(p[2])) * (w[2] / w[3]), p3};
  if (depth > 11 || fits(c, segment, tolerance)) {
    out.push_back(Cubic{c[1], c[2], c[3]});
    return;
  }
  fit_into(segment.subsegment(0, 0.5), depth + 1, out, tolerance);
  fit_into(segment.subsegment(0.5, 1), depth + 1, out, tolerance);
}

}  // namespace orvalinth_svg::fit
