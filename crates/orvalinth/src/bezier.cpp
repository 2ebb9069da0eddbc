#include "orvalinth/bezier.hpp"

#include <algorithm>
#include <cmath>

namespace orvalinth::bezier {

using math::Vec3;

namespace {

struct H {
  double x, y, z, w;
};

H lerp(const H& a, const H& b, double t) noexcept {
  double s = 1.0 - t;
  return {s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z, s * a.w + t * b.w};
}

std::array<H, 4> homogeneous(const RationalBezier& b) noexcept {
  std::array<H, 4> h{};
  for (int i = 0; i < 4; ++i) {
    const Vec3& p = b.points[static_cast<std::size_t>(i)];
    double w = b.weights[static_cast<std::size_t>(i)];
    h[static_cast<std::size_t>(i)] = {p.x * w, p.y * w, p.z * w, w};
  }
  return h;
}

// De Casteljau split at t: the left part (covering [0, t]) and the right part ([t, 1]).
void split(const std::array<H, 4>& q, double t, std::array<H, 4>& left, std::array<H, 4>& right) noexcept {
  H a01 = lerp(q[0], q[1], t), a12 = lerp(q[1], q[2], t), a23 = lerp(q[2], q[3], t);
  H b0 = lerp(a01, a12, t), b1 = lerp(a12, a23, t);
  H c = lerp(b0, b1, t);
  left = {q[0], a01, b0, c};
  right = {c, b1, a23, q[3]};
}

}  // namespace

RationalBezier RationalBezier::line(const Vec3& a, const Vec3& b) noexcept {
  Vec3 d = b - a;
  return {{a, a + d / 3.0, a + 2.0 * (d / 3.0), b}, {1.0, 1.0, 1.0, 1.0}};
}

Vec3 RationalBezier::point(double t) const noexcept {
  std::array<H, 4> q = homogeneous(*this);
  for (int level = 3; level > 0; --level)
    for (int i = 0; i < level; ++i)
      q[static_cast<std::size_t>(i)] = lerp(q[static_cast<std::size_t>(i)], q[static_cast<std::size_t>(i) + 1], t);
  return {q[0].x / q[0].w, q[0].y / q[0].w, q[0].z / q[0].w};
}

RationalBezier RationalBezier::subsegment(double t0, double t1) const noexcept {
  std::array<H, 4> left, right, unused;
  split(homogeneous(*this), t1, left, unused);
  double s = std::fabs(t1) > 1e-12 ? t0 / t1 : 0.0;
  split(left, s, unused, right);
  RationalBezier out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const H& h = right[i];
    out.weights[i] = h.w;
    out.points[i] = std::fabs(h.w) > 1e-12 ? Vec3{h.x / h.w, h.y / h.w, h.z / h.w} : Vec3{0, 0, 0};
  }
  return out;
}

std::vector<Vec3> RationalBezier::flatten(double tolerance) const {
  std::vector<Vec3> out{point(0.0)};
  flatten_into(0, out, 0.0, 1.0, std::fmax(tolerance, 1e-12));
  return out;
}

void RationalBezier::flatten_into(unsigned depth, std::vector<Vec3>& out, double t0, double t1,
                                  double tolerance) const {
  // Recurses into the left half and loops over the right half, so the stack depth stays at 20.
  for (;;) {
    Vec3 pa = point(t0), pb = point(t1);
    double tm = (t0 + t1) / 2.0;
    Vec3 pm = point(tm);
    // A deviation that is not a finite number (coordinates past about 1e154 square to infinity)
    // cannot be brought under the tolerance by halving: the piece is taken as it is rather than
    // cut to the depth limit, which would give a million points for every such piece.
    const double deviation = (pm - (pa + pb) * 0.5).length();
    bool accept = depth > 19 || deviation <= tolerance || !std::isfinite(deviation);
    if (accept) {
      out.push_back(pb);
      return;
    }
    ++depth;
    flatten_into(depth, out, t0, tm, tolerance);
    t0 = tm;
  }
}

std::vector<RationalBezier> arc_to_beziers(const Vec3& centre, const Vec3& axis_u, const Vec3& axis_v,
                                           double radius_u, double radius_v, double start, double end) {
  constexpr double half_pi = 1.5707963267948966;
  double sweep = end - start;
  double pieces = std::ceil(std::fabs(sweep) / half_pi);
  // NaN and zero sweeps give one piece; an infinite sweep is capped rather than allocating without
  // bound (it traces nothing meaningful either way).
  std::size_t n = 1;
  if (pieces >= 1.0) n = pieces < 1e6 ? static_cast<std::size_t>(pieces) : 1000000;
  double step = sweep / static_cast<double>(n);
  auto ellipse = [&](double c, double s) { return centre + axis_u * (radius_u * c) + axis_v * (radius_v * s); };
  std::vector<RationalBezier> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double a0 = start + static_cast<double>(i) * step;
    double a1 = a0 + step;
    double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    Vec3 p0 = ellipse(c0, s0), p3 = ellipse(c1, s1);
    double denom = 1.0 + std::cos(step);
    Vec3 m = ellipse((c0 + c1) / denom, (s0 + s1) / denom);
    double c = std::fabs(std::cos(step / 2.0));
    Vec3 p1 = (p0 + m * (2.0 * c)) / (1.0 + 2.0 * c);
    Vec3 p2 = (m * (2.0 * c) + p3) / (1.0 + 2.0 * c);
    double wm = (1.0 + 2.0 * c) / 3.0;
    out.push_back({{p0, p1, p2, p3}, {1.0, wm, wm, 1.0}});
  }
  return out;
}

}  // namespace orvalinth::bezier
