/*
 * Decides whether two surfaces or two curves describe the same geometry even when their frames
 * differ. Surfaces must be of one kind and are compared by size, axis and position within the
 * caller's tolerance, with tight fixed limits on angles; curves use fixed limits throughout.
 * same_surface knows cylinders, cones, spheres and tori and answers false for other kinds, planes
 * included. same_curve knows circles and lines.
 */
#include "orvalinth_dravelmont/same_surface.hpp"

#include <cmath>
#include <variant>

namespace orvalinth_dravelmont::boolean {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;

// A measured distance passes when the tolerance is at least it; NaN fails.
bool passes(double measured, double tolerance) { return tolerance >= measured; }

Vec3 unit_or_self(const Vec3& v) { return v.normalized_or(v); }

// The cross product vanishes for opposite directions too, so the sense of an axis does not matter.
bool parallel_axes(const Vec3& a, const Vec3& b) { return unit_or_self(a).cross(unit_or_self(b)).length() <= 1e-9; }

bool same(const geo::Cylinder& a, const geo::Cylinder& b, double tol) {
  const Vec3 axis = unit_or_self(a.frame.z);
  const Vec3 d = b.frame.origin - a.frame.origin;
  // Only the part of the offset across the axis counts: origins 5 apart along the axis still give
  // the same cylinder.
  const double off_axis = (d - axis * d.dot(axis)).length();
  return passes(std::fabs(a.radius - b.radius), tol) && parallel_axes(a.frame.z, b.frame.z) && passes(off_axis, tol);
}

bool same(const geo::Cone& a, const geo::Cone& b, double tol) {
  const double ta = std::tan(a.half_angle), tb = std::tan(b.half_angle);
  // With almost no slope the apex runs off towards infinity, and the divisions below would be
  // useless.
  if (!(std::fabs(ta) > 1e-12) || !(std::fabs(tb) > 1e-12)) return false;
  if (!(std::fabs(std::fabs(ta) - std::fabs(tb)) <= std::fmax(std::fabs(ta), 1.0) * 1e-9)) return false;
  const Vec3 za = unit_or_self(a.frame.z), zb = unit_or_self(b.frame.z);
  // Cones are compared by apex because the radius depends on where the frame sits. A radius of 2
  // at 45 degrees puts the apex 2 behind the origin.
  const Vec3 apex_a = a.frame.origin - za * (a.radius / ta);
  const Vec3 apex_b = b.frame.origin - zb * (b.radius / tb);
  if (!passes(apex_a.distance(apex_b), tol)) return false;
  // A negative slope widens against the axis, so the axis is turned to point to the open side. Two
  // cones sharing an apex but opening opposite ways are thereby told apart.
  const Vec3 open_a = ta > 0 ? za : -za;
  const Vec3 open_b = tb > 0 ? zb : -zb;
  return open_a.dot(open_b) > 0.999999999;
}

bool same(const geo::Sphere& a, const geo::Sphere& b, double tol) {
  return passes(std::fabs(a.radius - b.radius), tol) && passes(a.frame.origin.distance(b.frame.origin), tol);
}

bool same(const geo::Torus& a, const geo::Torus& b, double tol) {
  return passes(std::fabs(a.major_radius - b.major_radius), tol) &&
         passes(std::fabs(a.minor_radius - b.minor_radius), tol) && parallel_axes(a.frame.z, b.frame.z) &&
         passes(a.frame.origin.distance(b.frame.origin), tol);
}

template <class T>
bool same_kind(const geo::Surface& a, const geo::Surface& b, double tol) {
  const T* x = std::get_if<T>(&a);
  const T* y = std::get_if<T>(&b);
  // Both pointers must be set, so a pair of mixed kinds is false before any field is read.
  return x && y && same(*x, *y, tol);
}

bool same(const geo::Circle& a, const geo::Circle& b) {
  return a.frame.origin.distance(b.frame.origin) < 1e-9 && std::fabs(a.radius - b.radius) < 1e-9 &&
         unit_or_self(a.frame.z).cross(unit_or_self(b.frame.z)).length() < 1e-9;
}

bool same(const geo::Line& a, const geo::Line& b) {
  const Vec3 d = a.end - a.start;
  const double l2 = d.length_squared();
  if (!(l2 > 0)) return false;
  // The cross product is the distance from the line times the length of d, so this allows a
  // distance under 1e-9.
  auto on_line = [&](const Vec3& p) { return (p - a.start).cross(d).length() < 1e-9 * d.length(); };
  if (!on_line(b.start) || !on_line(b.end)) return false;
  // Segments on one line must also touch or overlap, in units of a's length. With a from 0 to 2, b
  // from 2 to 5 gives 1 and 2.5 and passes, while b from 3 to 5 starts at 1.5 and fails.
  const double t0 = (b.start - a.start).dot(d) / l2, t1 = (b.end - a.start).dot(d) / l2;
  return std::fmax(t0, t1) >= -1e-9 && std::fmin(t0, t1) <= 1.000000001;
}

}  // namespace

bool same_curve(const geo::Curve& a, const geo::Curve& b) {
  if (const auto* x = std::get_if<geo::Circle>(&a))
    if (const auto* y = std::get_if<geo::Circle>(&b)) return same(*x, *y);
  if (const auto* x = std::get_if<geo::Line>(&a))
    if (const auto* y = std::get_if<geo::Line>(&b)) return same(*x, *y);
  return false;
}

bool same_surface(const geo::Surface& a, const geo::Surface& b, double tolerance) {
  return same_kind<geo::Cylinder>(a, b, tolerance) || same_kind<geo::Cone>(a, b, tolerance) ||
         same_kind<geo::Sphere>(a, b, tolerance) || same_kind<geo::Torus>(a, b, tolerance);
}

}  // namespace orvalinth_dravelmont::boolean
