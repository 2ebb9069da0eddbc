/*
 * Cuts a cubic rational Bezier curve down to the parameter range from s0 to s1 by lifting its
 * points to homogeneous form, splitting twice and dividing the weights out again.
 */
#include "orvalinth_brep/isocurve.hpp"

#include <array>
#include <cmath>

namespace orvalinth_brep::isocurve {

namespace {

struct H {
  double x, y, z, w;
  H lerp(const H& o, double t) const {
    return {x + (o.x - x) * t, y + (o.y - y) * t, z + (o.z - z) * t, w + (o.w - w) * t};
  }
};
using Control = std::array<H, 4>;

// De Casteljau split at t: (before, after).
std::pair<Control, Control> split(const Control& c, double t) {
  H a = c[0].lerp(c[1], t), b = c[1].lerp(c[2], t), d = c[2].lerp(c[3], t);
  H ab = a.lerp(b, t), bd = b.lerp(d, t);
  H m = ab.lerp(bd, t);
  return {Control{c[0], a, ab, m}, Control{m, bd, d, c[3]}};
}

}  // namespace

RationalBezier clip_bezier(const RationalBezier& bezier, double s0, double s1) {
  double a = std::fmin(std::fmax(s0, 0.0), 1.0);
  double b = std::fmin(std::fmax(s1, 0.0), 1.0);
  Control c;
  for (int i = 0; i < 4; ++i) {
    const auto& p = bezier.points[i];
    double w = bezier.weights[i];
    c[i] = {p.x * w, p.y * w, p.z * w, w};
  }
  if (a > 0) c = split(c, a).second;
  if (1 - a > 1e-12) {
    // After the first split the curve runs from a to 1, so b is rescaled: a = 0.25 and b = 0.75
    // give t = 2/3. With b below a, t is 0 and the curve shrinks to one point.
    double t = std::fmax((b - a) / (1 - a), 0.0);
    if (t < 1) c = split(c, t).first;
  }
  RationalBezier out;
  for (int i = 0; i < 4; ++i) {
    const H& h = c[i];
    // A near-zero weight cannot be divided out, so the weighted coordinates stay as they are.
    out.points[i] = std::abs(h.w) > 1e-12 ? orvalinth::math::Vec3{h.x / h.w, h.y / h.w, h.z / h.w}
                                          : orvalinth::math::Vec3{h.x, h.y, h.z};
    out.weights[i] = h.w;
  }
  return out;
}

}  // namespace orvalinth_brep::isocurve
