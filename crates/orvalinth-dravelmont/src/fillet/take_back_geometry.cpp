// Closed-form tests and constructions of the take-back: points on surfaces and curves, lines
// piercing quadrics, crossing lines, and the plane-surface meeting curve walked by halving.

#include <cmath>

#include "orvalinth_dravelmont/refillet.hpp"

namespace orvalinth_dravelmont::refillet {

namespace geo = orvalinth::nurbs::geometry;

// The part of w along the axis is taken away and the rest measured, which holds only for an axis
// of unit length.
double axis_distance(const Vec3& origin, const Vec3& axis, const Vec3& point) {
  const Vec3 w = point - origin;
  return (w - axis * w.dot(axis)).length();
}

bool on_surface(const Surface& surface, const Vec3& p, double tolerance) {
  if (const auto* c = std::get_if<geo::Cylinder>(&surface))
    return std::fabs(axis_distance(c->frame.origin, c->frame.z, p) - c->radius) <= tolerance;
  if (const auto* k = std::get_if<geo::Cone>(&surface)) {
    const double v = (p - k->frame.origin).dot(k->frame.z);
    const double radial = axis_distance(k->frame.origin, k->frame.z, p);
    // The radial gap times the cosine of the half angle is the distance square to the slanted
    // wall. At 45 degrees with radius 1 and v = 2 the wall stands at 3, so a point 4 from the axis
    // is off by about 0.71, not 1. Past the apex the expected radius is negative, so the mirrored
    // half of the cone doesn't match.
    return std::cos(k->half_angle) * std::fabs(radial - (k->radius + v * std::tan(k->half_angle))) <= tolerance;
  }
  if (const auto* s = std::get_if<geo::Sphere>(&surface))
    return std::fabs(p.distance(s->frame.origin) - s->radius) <= tolerance;
  return false;
}

// Lines count as endless and circles and ellipses as closed: neither the ends of a line nor an
// angle range is checked, so a caller that needs the stretch must test it separately.
bool on_curve(const Curve& curve, const Vec3& p, double tolerance) {
  if (const auto* l = std::get_if<geo::Line>(&curve)) {
    const Vec3 span = l->end - l->start;
    const double length = span.length();
    const Vec3 d = length > 1e-30 ? span / length : Vec3{0, 0, 1};
    const Vec3 w = p - l->start;
    return (w - d * w.dot(d)).length() <= tolerance;
  }
  if (const auto* c = std::get_if<geo::Circle>(&curve)) {
    const Vec3 w = p - c->frame.origin;
    const double h = w.dot(c->frame.z);
    return std::fabs(h) <= tolerance && std::fabs((w - c->frame.z * h).length() - c->radius) <= tolerance;
  }
  if (const auto* e = std::get_if<geo::Ellipse>(&curve)) {
    const Vec3 q = p - e->frame.origin;
    if (!(std::fabs(q.dot(e->frame.z)) <= tolerance)) return false;
    const double a = e->semi_x, b = e->semi_y;
    const double x = q.dot(e->frame.x) / a, y = q.dot(e->frame.y) / b;
    // The smaller radius; when the comparison is undecided (a NaN) the first.
    const double smaller = b < a ? b : a;
    // This is a scaled measure, not the true distance: with half axes 4 and 2, a point at x = 5 on
    // the long axis gives 2 * 0.25 = 0.5.
    return smaller * std::fabs(std::sqrt(x * x + y * y) - 1) <= tolerance;
  }
  return false;
}

// Each quadric is reduced to A t² + B t + C = 0 along p + d t. For a sphere of radius 1 at the
// origin, p = (-3, 0, 0) and d = (1, 0, 0) give roots 2 and 4.
std::optional<Vec3> pierce(const Surface& surface, const Vec3& p, const Vec3& d, const Vec3& hint) {
  double A = 0, B = 0, C = 0;
  const geo::Cone* cone = std::get_if<geo::Cone>(&surface);
  if (const auto* s = std::get_if<geo::Sphere>(&surface)) {
    const Vec3 w = p - s->frame.origin;
    A = d.dot(d);
    B = 2 * d.dot(w);
    C = w.dot(w) - s->radius * s->radius;
  } else if (const auto* c = std::get_if<geo::Cylinder>(&surface)) {
    const Vec3 a = c->frame.z, w = p - c->frame.origin;
    const Vec3 dp = d - a * d.dot(a), wp = w - a * w.dot(a);
    A = dp.dot(dp);
    B = 2 * dp.dot(wp);
    C = wp.dot(wp) - c->radius * c->radius;
  } else if (cone) {
    const Vec3 a = cone->frame.z, w = p - cone->frame.origin;
    const Vec3 dp = d - a * d.dot(a), wp = w - a * w.dot(a);
    const double k = std::tan(cone->half_angle);
    const double F = cone->radius + k * w.dot(a), D = k * d.dot(a);
    A = dp.dot(dp) - D * D;
    B = 2 * (dp.dot(wp) - F * D);
    C = wp.dot(wp) - F * F;
  } else {
    return std::nullopt;
  }
  // A vanishes for a line parallel to a cylinder's axis or a cone's wall. The negated comparison
  // also turns a NaN away.
  if (!(std::fabs(A) >= 1e-12)) return std::nullopt;
  const double disc = B * B - 4 * A * C;
  if (!(disc >= 0)) return std::nullopt;
  const double root = std::sqrt(disc);
  const double t0 = (-B - root) / (2 * A), t1 = (-B + root) / (2 * A);
  // The hint's parameter is a plain projection, so d should be of unit length. The nearer root
  // wins, and t0 on a tie.
  const double th = (hint - p).dot(d);
  const double t = std::fabs(t1 - th) < std::fabs(t0 - th) ? t1 : t0;
  const Vec3 x = p + d * t;
  // Squaring the cone's equation lets in its mirrored half, where the radius is negative. Such a
  // root is refused without trying the other one.
  if (cone && cone->radius + (x - cone->frame.origin).dot(cone->frame.z) * std::tan(cone->half_angle) < 0)
    return std::nullopt;
  return x;
}

std::optional<Vec3> crossing(const Vec3& pa, const Vec3& da, const Vec3& pb, const Vec3& db) {
  const Vec3 c = da.cross(db);
  const double cc = c.dot(c);
  if (!(cc >= 1e-18)) return std::nullopt;
  // The closest points: (pb - pa) = ta da - tb db + s c, solved through cross products.
  const Vec3 w = pb - pa;
  const double ta = w.cross(db).dot(c) / cc;
  const double tb = w.cross(da).dot(c) / cc;
  const Vec3 xa = pa + da * ta, xb = pb + db * tb;
  // The allowed gap grows with the distance from the origin: lengths summing to 50 allow 5e-5, and
  // it never drops below 1e-6.
  const double tolerance = 1e-6 * std::fmax(1.0, pa.length() + pb.length());
  if (!(xa.distance(xb) <= tolerance)) return std::nullopt;
  return (xa + xb) / 2;
}

// Points are added in order from first to second, without these two themselves, because each half
// is walked on its own side of the push.
void walk_meeting(const Surface& surface, const Vec3& normal, const Vec3& first, const Vec3& second, Index depth,
                  std::vector<Vec3>& out, double step) {
  const Vec3 m = (first + second) / 2;
  const Vec3 across = normal.cross(second - first);
  const double length = across.length();
  const Vec3 u = length > 1e-30 ? across / length : Vec3{0, 0, 1};
  const auto q = pierce(surface, m, u, m);
  if (!q) return;
  if (depth > 9) return;
  // A bulge within step ends the halving and its point is not added. On a unit circle with step
  // 0.1, a quarter arc bulges 0.29 and gets one point; its halves bulge 0.08 and get none.
  if (q->distance(m) <= step) return;
  walk_meeting(surface, normal, first, *q, depth + 1, out, step);
  out.push_back(*q);
  walk_meeting(surface, normal, *q, second, depth + 1, out, step);
}

}  // namespace orvalinth_dravelmont::refillet
