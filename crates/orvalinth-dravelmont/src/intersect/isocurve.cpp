// The exact curve a surface traces with one parameter held.

#include <cmath>

#include "orvalinth_dravelmont/intersect.hpp"

namespace orvalinth_dravelmont::intersect {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::surface::NurbsSurface;

namespace {

Vec3 ring(const Frame& f, double c) { return f.x * std::cos(c) + f.y * std::sin(c); }

std::optional<Curve> circle_arc(double radius, const Vec3& origin, const Vec3& x, const Vec3& y, double lo, double hi) {
  if (!(radius > 0)) return std::nullopt;
  return geo::Circle{radius, {lo, hi}, Frame{origin, x, y, x.cross(y)}};
}

// The curve moved by a vector: a Line stays a Line, any other curve goes piece by piece.
std::optional<Curve> moved(const Curve& curve, const Vec3& by) {
  return mapped(curve, [by](const Vec3& p) { return p + by; });
}

// The linear map of x from (x0, x1) onto (y0, y1), 0 of the ratio when x0 = x1.
double rescale(double x, double x0, double x1, double y0, double y1) {
  const double ratio = x1 == x0 ? 0.0 : (x - x0) / (x1 - x0);
  return y0 + (y1 - y0) * ratio;
}

std::optional<Curve> revolution(const geo::Revolution& rev, bool u_held, double c, double lo, double hi) {
  const double len = rev.axis_direction.length();
  if (!(len > 1e-30)) return std::nullopt;
  const Vec3 axis = rev.axis_direction / len;
  const Vec3& origin = rev.axis_origin;
  const auto [p0, p1] = rev.spin_range;
  const auto [a0, a1] = rev.angle_range;
  if (u_held != rev.transposed) {
    const double theta = rescale(c, p0, p1, a0, a1);
    const double cs = std::cos(theta), sn = std::sin(theta);
    return mapped(rev.profile, [origin, axis, cs, sn](const Vec3& p) {
      const Vec3 w = p - origin;
      const double h = w.dot(axis);
      return origin + axis * h + (w - axis * h) * cs + axis.cross(w) * sn;
    });
  }
  const auto [q0, q1] = rev.profile_range;
  const auto [t0, t1] = rev.profile.domain();
  const Vec3 q = rev.profile.point(rescale(c, q0, q1, t0, t1));
  const Vec3 foot = origin + axis * (q - origin).dot(axis);
  const double rho = (q - foot).length();
  if (!(rho > 1e-30)) return std::nullopt;
  const double tlo = rescale(lo, p0, p1, a0, a1), thi = rescale(hi, p0, p1, a0, a1);
  const Vec3 x = (q - foot) / rho;
  return geo::Circle{rho, {std::fmin(tlo, thi), std::fmax(tlo, thi)}, Frame{foot, x, axis.cross(x), axis}};
}

}  // namespace

std::optional<Curve> isocurve(const Surface& surface, bool v_held, double value, double bound0, double bound1) {
  const double lo = bound0 < bound1 ? bound0 : bound1;
  const double hi = bound0 < bound1 ? bound1 : bound0;
  const bool u_held = !v_held;
  double c = value;
  {
    const auto [ur, vr] = surface.domain();
    const auto& range = u_held ? ur : vr;
    const double dlo = std::fmin(range.first, range.second), dhi = std::fmax(range.first, range.second);
    if (dhi > dlo && (c < dlo || c > dhi)) {
      const auto [closed_u, closed_v] = surface.closed();
      if (u_held ? closed_u : closed_v) {
        double w = std::fmod(c - dlo, dhi - dlo);
        if (w < 0) w += std::fabs(dhi - dlo);
        c = dlo + w;
      }
    }
  }
  auto at = [&](double p, double q) { return surface.point(p, q); };
  if (std::holds_alternative<geo::Plane>(surface)) return std::nullopt;
  if (const auto* s = std::get_if<geo::Cylinder>(&surface)) {
    const Frame& f = s->frame;
    if (u_held) return geo::Line{at(c, lo), at(c, hi)};
    return circle_arc(s->radius, f.origin + f.z * c, f.x, f.y, lo, hi);
  }
  if (const auto* s = std::get_if<geo::Cone>(&surface)) {
    const Frame& f = s->frame;
    if (u_held) return geo::Line{at(c, lo), at(c, hi)};
    return circle_arc(s->radius + c * std::tan(s->half_angle), f.origin + f.z * c, f.x, f.y, lo, hi);
  }
  if (const auto* s = std::get_if<geo::Sphere>(&surface)) {
    const Frame& f = s->frame;
    if (u_held) return circle_arc(s->radius, f.origin, ring(f, c), f.z, lo, hi);
    return circle_arc(s->radius * std::cos(c), f.origin + f.z * (s->radius * std::sin(c)), f.x, f.y, lo, hi);
  }
  if (const auto* s = std::get_if<geo::Torus>(&surface)) {
    const Frame& f = s->frame;
    if (u_held) return circle_arc(s->minor_radius, f.origin + ring(f, c) * s->major_radius, ring(f, c), f.z, lo, hi);
    return circle_arc(s->major_radius + s->minor_radius * std::cos(c), f.origin + f.z * (s->minor_radius * std::sin(c)),
                  f.x, f.y, lo, hi);
  }
  if (const auto* s = std::get_if<NurbsSurface>(&surface)) {
    auto curve = u_held ? s->isocurve(c, std::nullopt) : s->isocurve(std::nullopt, c);
    if (!curve) return std::nullopt;
    return Curve{std::move(*curve)};
  }
  if (const auto* s = std::get_if<geo::Revolution>(&surface)) return revolution(*s, u_held, c, lo, hi);
  if (const auto* s = std::get_if<geo::Extrusion>(&surface)) {
    if (u_held) return geo::Line{at(c, lo), at(c, hi)};
    return moved(s->profile, s->direction * c);
  }
  if (const auto* s = std::get_if<geo::Sum>(&surface)) {
    if (u_held) return moved(s->curve_v, s->offset + s->curve_u.point(c));
    return moved(s->curve_u, s->offset + s->curve_v.point(c));
  }
  return std::nullopt;
}

}  // namespace orvalinth_dravelmont::intersect
