// Intersection curves that follow from a formula: a plane with a cylinder, cone, sphere or
// extrusion, the lines of a plane parallel to a cylinder's axis, and the twin planes of two equal
// cylinders whose axes cross.

#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "orvalinth_dravelmont/intersect.hpp"

namespace orvalinth_dravelmont::intersect {

namespace geo = orvalinth::nurbs::geometry;

namespace {

Curve full_circle(double radius, const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z) {
  return geo::Circle{radius, {0, two_pi}, Frame{origin, x, y, z}};
}

// Projection along d onto the plane n . p = dp.
PointMap projection(const Vec3& d, const Vec3& n, double dp) {
  return [d, n, dp](const Vec3& p) { return p + d * ((dp - n.dot(p)) / n.dot(d)); };
}

std::optional<Curve> plane_cylinder(const Frame& plane, const geo::Cylinder& cyl) {
  const Vec3& n = plane.z;
  const Vec3& a = cyl.frame.z;
  const double k = n.dot(a);
  if (std::fabs(k) < 1e-6) return std::nullopt;
  if (std::fabs(k) > 0.999999999) {
    const double t = (n.dot(plane.origin) - n.dot(cyl.frame.origin)) / k;
    return full_circle(cyl.radius, cyl.frame.origin + a * t, cyl.frame.x, cyl.frame.y, a);
  }
  const Curve own = full_circle(cyl.radius, cyl.frame.origin, cyl.frame.x, cyl.frame.y, a);
  return mapped(own, projection(a, n, n.dot(plane.origin)));
}

std::optional<Curve> plane_cone(const Frame& plane, const geo::Cone& cone) {
  const double tau = std::tan(cone.half_angle);
  if (!(std::fabs(tau) >= 1e-12)) return std::nullopt;
  const Vec3& n = plane.z;
  const Vec3& q = plane.origin;
  const Vec3& o = cone.frame.origin;
  const Vec3& a = cone.frame.z;
  const double scale = std::fmax(std::fabs(cone.radius), 1.0);
  const double k = n.dot(a);
  if (std::fabs(k) > 0.999999999) {
    const double t = n.dot(q - o) / k;
    const double rho = cone.radius + tau * t;
    if (!(std::fabs(rho) >= 1e-9 * scale)) return std::nullopt;
    return full_circle(std::fabs(rho), o + a * t, cone.frame.x, cone.frame.y, a);
  }
  const double sigma = std::sin(std::fabs(cone.half_angle));
  const double g = k * k - sigma * sigma;
  if (!(g > 1e-9)) return std::nullopt;  // parabola, hyperbola or a pair of lines
  const Vec3 apex = o - a * (cone.radius / tau);
  const double dist = (q - apex).dot(n);
  if (!(std::fabs(dist) >= 1e-9 * scale)) return std::nullopt;
  const Vec3 major = (a - n * k).normalized_or(Vec3{0, 0, 1});
  const Vec3 minor = n.cross(major);
  const double e = a.dot(major) * k * dist / g;
  const double r1 = std::fabs(dist) * sigma * std::cos(cone.half_angle) / g;
  const double r2 = std::fabs(dist) * sigma / std::sqrt(g);
  return geo::Ellipse{r1, r2, {0, two_pi}, Frame{apex + n * dist + major * e, major, minor, n}};
}

std::optional<Curve> plane_sphere(const Frame& plane, const geo::Sphere& sphere) {
  const Vec3& n = plane.z;
  const double delta = n.dot(plane.origin) - n.dot(sphere.frame.origin);
  if (!(std::fabs(delta) < sphere.radius)) return std::nullopt;
  const double r = std::sqrt(sphere.radius * sphere.radius - delta * delta);
  return full_circle(r, sphere.frame.origin + n * delta, plane.x, plane.y, n);
}

std::optional<Curve> plane_extrusion(const Frame& plane, const geo::Extrusion& ext) {
  const Vec3& d = ext.direction;
  const Vec3& n = plane.z;
  const double len = d.length();
  if (!(len >= 1e-12) || !(std::fabs(d.dot(n)) >= 1e-6 * len)) return std::nullopt;
  return mapped(ext.profile, projection(d, n, n.dot(plane.origin)));
}

}  // namespace

std::vector<Curve> parallel_axis_lines(const Frame& plane, const Surface& surface, double reach) {
  const auto* cyl = std::get_if<geo::Cylinder>(&surface);
  if (!cyl) return {};
  const Vec3& n = plane.z;
  const Vec3& o = cyl->frame.origin;
  const Vec3& a = cyl->frame.z;
  const double r = cyl->radius;
  const double d = (o - plane.origin).dot(n);
  if (!(std::fabs(d) <= 1.000000001 * r)) return {};
  const Vec3 w = n.cross(a);
  const double wl = w.length();
  if (!(wl > 1e-30)) return {};
  const double h = std::sqrt(std::fmax(r * r - d * d, 0.0));
  std::vector<double> offsets;
  if (h > 1e-9 * r)
    offsets = {-1.0, 1.0};
  else
    offsets = {0.0};
  std::vector<Curve> lines;
  for (double s : offsets) {
    Vec3 c = o - n * d + w * (s * h / wl);
    c = c - a * c.dot(a);
    lines.push_back(geo::Line{c - a * reach, c + a * reach});
  }
  return lines;
}

std::optional<Curve> plane_and(const Frame& plane, const Surface& surface) {
  if (const auto* s = std::get_if<geo::Cylinder>(&surface)) return plane_cylinder(plane, *s);
  if (const auto* s = std::get_if<geo::Cone>(&surface)) return plane_cone(plane, *s);
  if (const auto* s = std::get_if<geo::Sphere>(&surface)) return plane_sphere(plane, *s);
  if (const auto* s = std::get_if<geo::Extrusion>(&surface)) return plane_extrusion(plane, *s);
  return std::nullopt;
}

std::optional<Curve> mapped(const Curve& curve, const PointMap& map) {
  if (const auto* line = std::get_if<geo::Line>(&curve)) return geo::Line{map(line->start), map(line->end)};
  std::vector<RationalBezier> pieces = curve.beziers_whole();
  for (RationalBezier& piece : pieces)
    for (Vec3& p : piece.points) p = map(p);
  return chain(pieces);
}

std::optional<std::pair<Frame, Frame>> twin_planes(double ra, double rb, const Frame& fa, const Frame& fb) {
  if (!(std::fabs(ra - rb) <= 1e-9 * std::fmax(ra, rb))) return std::nullopt;
  const Vec3& za = fa.z;
  const Vec3& zb = fb.z;
  const Vec3 w = za.cross(zb);
  const double wl = w.length();
  if (!(wl >= 1e-6)) return std::nullopt;
  const Vec3 u = fb.origin - fa.origin;
  if (!(std::fabs(u.dot(w)) / wl <= 1e-9 * std::fmax(ra, 1.0))) return std::nullopt;
  const double t = u.cross(zb).dot(w) / (wl * wl);
  const Vec3 crossing = fa.origin + za * t;
  const Vec3 d = za - zb, s = za + zb;
  if (!(d.length() > 1e-30) || !(s.length() > 1e-30)) return std::nullopt;
  const Vec3 dn = d / d.length(), sn = s / s.length();
  const Vec3 m = dn.cross(za);
  if (!(m.length() > 1e-30)) return std::nullopt;
  const Vec3 x1 = m / m.length();
  const Frame first{crossing, x1, dn.cross(x1), dn};
  const Vec3 e = sn.cross(za);
  if (!(e.length() > 1e-30)) return std::nullopt;
  const Vec3 x2 = e / e.length();
  const Frame second{crossing, x2, sn.cross(x2), sn};
  return std::pair{first, second};
}

}  // namespace orvalinth_dravelmont::intersect
