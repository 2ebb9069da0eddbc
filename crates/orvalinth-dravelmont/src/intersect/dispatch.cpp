// The entry of the exact intersection: which construction serves a pair of surface kinds.

#include <cmath>

#include "orvalinth_dravelmont/intersect.hpp"

namespace orvalinth_dravelmont::intersect {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// Plane and cylinder with the axis parallel to the plane: only lines, never a trace.
bool axis_along_plane(const geo::Plane& plane, const geo::Cylinder& cyl) {
  return std::fabs(plane.frame.z.dot(cyl.frame.z)) < 1e-6;
}

std::vector<Curve> listed(std::optional<Curve> curve) {
  std::vector<Curve> out;
  if (curve) out.push_back(std::move(*curve));
  return out;
}

std::vector<Curve> twin_cylinders(const geo::Cylinder& a, const geo::Cylinder& b, const Surface& sa,
                                  const Surface& sb, const AxialWindows& windows, double reach, double tolerance) {
  if (const auto planes = twin_planes(a.radius, b.radius, a.frame, b.frame)) {
    auto first = plane_and(planes->first, sa);
    auto second = plane_and(planes->second, sa);
    if (first && second) {
      std::vector<Curve> out;
      out.push_back(std::move(*first));
      out.push_back(std::move(*second));
      return out;
    }
  }
  return quadric_pair(sa, sb, windows, reach, tolerance);
}

}  // namespace

std::optional<Curve> intersection(double reach, const Surface& a, const Surface& b) {
  const auto* pa = std::get_if<geo::Plane>(&a);
  const auto* pb = std::get_if<geo::Plane>(&b);
  if (pa && pb) {
    const Vec3 &na = pa->frame.z, &nb = pb->frame.z;
    const Vec3 w = na.cross(nb);
    const double wl = w.length();
    if (!(wl >= 1e-9)) return std::nullopt;  // parallel or coincident
    const double c = na.dot(nb);
    const double da = na.dot(pa->frame.origin), db = nb.dot(pb->frame.origin);
    const Vec3 p = (na * (da - c * db) + nb * (db - c * da)) / (1 - c * c);
    const Vec3 dir = w / wl;
    return geo::Line{p - dir * reach, p + dir * reach};
  }
  if (pa) return plane_and(pa->frame, b);
  if (pb) return plane_and(pb->frame, a);
  return std::nullopt;
}

std::vector<Curve> intersections_within(const Surface& a, const Surface& b, const AxialWindows& windows, double reach,
                                        double tolerance) {
  const auto* pa = std::get_if<geo::Plane>(&a);
  const auto* pb = std::get_if<geo::Plane>(&b);
  const auto* ca = std::get_if<geo::Cylinder>(&a);
  const auto* cb = std::get_if<geo::Cylinder>(&b);
  if (pa && cb && axis_along_plane(*pa, *cb)) return parallel_axis_lines(pa->frame, b, reach);
  if (ca && pb && axis_along_plane(*pb, *ca)) return parallel_axis_lines(pb->frame, a, reach);
  if (pa) {
    if (const auto* t = std::get_if<geo::Torus>(&b))
      return plane_torus(t->major_radius, t->minor_radius, tolerance, pa->frame, t->frame);
    return listed(intersection(reach, a, b));
  }
  if (pb) {
    if (const auto* t = std::get_if<geo::Torus>(&a))
      return plane_torus(t->major_radius, t->minor_radius, tolerance, pb->frame, t->frame);
    return listed(intersection(reach, a, b));
  }
  if (ca && cb) return twin_cylinders(*ca, *cb, a, b, windows, reach, tolerance);
  if (implicit(a) || implicit(b)) return quadric_pair(a, b, windows, reach, tolerance);
  return listed(intersection(reach, a, b));
}

}  // namespace orvalinth_dravelmont::intersect
