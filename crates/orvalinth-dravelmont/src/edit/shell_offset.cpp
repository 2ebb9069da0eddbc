// Face and curve offsets of shell and thicken.

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/shell_fit.hpp"

namespace orvalinth_dravelmont::shell {

namespace {

using orvalinth::unexpected;
using orvalinth::nurbs::curve::NurbsCurve;
namespace geo = orvalinth::nurbs::geometry;

// The kind is the same for each text passed in; try_offset later tells a collapse from other
// failures by whether the text begins with "too thick", so the wording given here decides the
// outcome.
BuildError too_thick(StaticText text) { return BuildError::fixed(BuildError::Kind::shell, text); }

BuildError unsupported_curve(const Curve& curve) {
  if (const auto* u = std::get_if<geo::Unsupported>(&curve))
    return BuildError::fixed_owned(BuildError::Kind::unsupported_curve, u->what);
  return BuildError::fixed_owned(BuildError::Kind::unsupported_curve, std::string(geo::curve_kind_names[curve.index()]));
}

// v rotated about the unit axis k by angle a (Rodrigues).
Vec3 rotated(const Vec3& v, const Vec3& k, double a) {
  const double c = std::cos(a), s = std::sin(a);
  return v * c + k.cross(v) * s + k * (k.dot(v) * (1 - c));
}

}  // namespace

// Takes the normal from the cross product of two finite-difference tangents and uses
// surface.normal only for its sign, or as the answer when the tangents are parallel or vanish.
Vec3 end_true_normal(const Surface& surface, double u, double v) {
  const auto [ur, vr] = surface.domain();
  // The step is a ten-thousandth of the parameter range. The floor keeps it at 1e-13 or more, so a
  // range of zero width does not divide by zero.
  const double hu = std::max(std::fabs(ur.second - ur.first), 1e-9) * 1e-4;
  const double hv = std::max(std::fabs(vr.second - vr.first), 1e-9) * 1e-4;
  const auto tangent = [](const auto& p, double t, double lo, double hi, double h) {
    // Within one step of an end a central difference would sample outside the domain, so a
    // three-point one-sided formula is used instead. It gives the derivative at the end itself,
    // not at t, and is still exact for quadratics: for p = t * t at lo = 0 it yields (4hh - 4hh) /
    // 2h = 0.
    if (t - lo < h) return (p(lo) * -3.0 + p(lo + h) * 4.0 - p(lo + 2 * h)) / (2 * h);
    if (hi - t < h) return (p(hi) * 3.0 - p(hi - h) * 4.0 + p(hi - 2 * h)) / (2 * h);
    return (p(t + h) - p(t - h)) / (2 * h);
  };
  const Vec3 tu = tangent([&](double t) { return surface.point(t, v); }, u, std::min(ur.first, ur.second),
                          std::max(ur.first, ur.second), hu);
  const Vec3 tv = tangent([&](double t) { return surface.point(u, t); }, v, std::min(vr.first, vr.second),
                          std::max(vr.first, vr.second), hv);
  const Vec3 n = tu.cross(tv);
  const double len = n.length();
  if (!(len > 1e-30)) return surface.normal(u, v);
  const Vec3 unit = n / len;
  return unit.dot(surface.normal(u, v)) < 0 ? unit * -1.0 : unit;
}

// Moves the curve by d along normal, which is called with the curve's own parameter. Lines and
// circles keep their kind, a NURBS curve is sampled and refitted, and other kinds are refused.
orvalinth::Result<Curve, BuildError> offset_curve(const Curve& curve, const std::function<Vec3(double)>& normal,
                                                  double d, double tolerance) {
  const auto [t0, t1] = curve.domain();
  if (const auto* line = std::get_if<geo::Line>(&curve))
    return Curve(geo::Line{line->start + normal(t0) * d, line->end + normal(t1) * d});
  if (const auto* circle = std::get_if<geo::Circle>(&curve)) {
    // The circle keeps its centre and plane, so only the part of the normal that points along the
    // radius counts. With radius 5 and d = 2, an inward normal gives 3, and a normal along the
    // axis leaves 5.
    const double tm = (t0 + t1) / 2;
    const Vec3 radial = curve.point(tm) - circle->frame.origin;
    const double len = radial.length();
    const Vec3 u = len > 1e-30 ? radial / len : Vec3{0, 0, 1};
    const double r = circle->radius + d * normal(tm).dot(u);
    if (!(r > tolerance)) return unexpected(too_thick("too thick: a wall's arc is gone"));
    geo::Circle moved = *circle;
    moved.radius = r;
    return Curve(moved);
  }
  if (const auto* nurbs = std::get_if<NurbsCurve>(&curve)) {
    // Eight spans per control point, but at least 24: 3 points give 24 spans and 25 samples, 10
    // points give 80 spans and 81 samples.
    const std::size_t m = std::max<std::size_t>(24, 8 * nurbs->points.size());
    // The samples grow with the control points; a curve with more than this many would ask for a
    // fit larger than any edge needs.
    if (m > 200000)
      return unexpected(too_thick("a free-form wall's offset cannot be fitted"));
    std::vector<Vec3> points;
    std::vector<double> params;
    const auto exact = [&](double t) { return curve.point(t) + normal(t) * d; };
    for (std::size_t j = 0; j <= m; ++j) {
      points.push_back(exact(t0 + double(j) * (t1 - t0) / double(m)));
      // The fit is parametrised over 0 to 1 whatever t0 and t1 were, so a caller that stores a
      // parameter range beside the curve has to take the new domain.
      params.push_back(double(j) / double(m));
    }
    auto fit = fit_cubic(points, params);
    if (!fit) return unexpected(too_thick("a free-form wall's offset cannot be fitted"));
    double worst = 0;
    // The samples themselves say little about the error between them, so the fit is compared with
    // the exact offset halfway along each span; for m = 24 the first check is at 1/48.
    for (std::size_t j = 0; j < m; ++j) {
      const double a = t0 + double(j) * (t1 - t0) / double(m), b = t0 + double(j + 1) * (t1 - t0) / double(m);
      const Vec3 q = fit->point((double(j) / double(m) + double(j + 1) / double(m)) / 2);
      worst = std::max(worst, q.distance(exact((a + b) / 2)));
    }
    if (!(worst <= tolerance))
      return unexpected(too_thick("a free-form wall's offset cannot be matched within the tolerance"));
    return Curve(std::move(*fit));
  }
  return unexpected(unsupported_curve(curve));
}

// A positive d moves along the surface's normal, which for the round kinds means a larger radius.
// The radius tests are written as a negated greater-than so that NaN fails as well as a radius
// within tolerance of zero.
orvalinth::Result<Surface, BuildError> offset_kind(const Surface& surface, double d, double tolerance) {
  return std::visit(
      [&](const auto& s) -> orvalinth::Result<Surface, BuildError> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, geo::Plane>) {
          geo::Plane moved = s;
          moved.frame.origin = s.frame.origin + s.frame.z * d;
          return Surface(moved);
        } else if constexpr (std::is_same_v<T, geo::Cylinder>) {
          geo::Cylinder moved = s;
          moved.radius = s.radius + d;
          if (!(moved.radius > tolerance)) return unexpected(too_thick("too thick: a cylinder's radius is gone"));
          return Surface(moved);
        } else if constexpr (std::is_same_v<T, geo::Cone>) {
          // The wall moves d at right angles to itself, which measured across the axis is d / cos
          // of the half angle: at 60 degrees, d = 1 adds 2 to the radius. Near a right angle that
          // quotient blows up, so the cone is refused.
          const double c = std::cos(s.half_angle);
          if (!(std::fabs(c) >= 1e-9)) return unexpected(BuildError::fixed(BuildError::Kind::unsupported_surface, "Cone"));
          geo::Cone moved = s;
          moved.radius = s.radius + d / c;
          if (!(moved.radius > tolerance)) return unexpected(too_thick("too thick: a cone's radius is gone"));
          return Surface(moved);
        } else if constexpr (std::is_same_v<T, geo::Sphere>) {
          geo::Sphere moved = s;
          moved.radius = s.radius + d;
          if (!(moved.radius > tolerance)) return unexpected(too_thick("too thick: a sphere's radius is gone"));
          return Surface(moved);
        } else if constexpr (std::is_same_v<T, geo::Torus>) {
          geo::Torus moved = s;
          moved.minor_radius = s.minor_radius + d;
          if (!(moved.minor_radius > tolerance)) return unexpected(too_thick("too thick: a torus tube's radius is gone"));
          return Surface(moved);
        } else if constexpr (std::is_same_v<T, geo::Extrusion>) {
          // The normal does not change along the extrusion direction, so reading it at v = 0 is
          // enough and the direction is kept.
          auto profile = offset_curve(
              s.profile, [&](double t) { return end_true_normal(surface, t, 0); }, d, tolerance);
          if (!profile) return unexpected(profile.error());
          return Surface(geo::Extrusion{std::move(*profile), s.direction});
        } else if constexpr (std::is_same_v<T, geo::Revolution>) {
          // Plain names, not a structured binding: the lambda below captures them.
          const auto domain = s.profile.domain();
          const double p0 = domain.first, p1 = domain.second;
          const double len = s.axis_direction.length();
          const Vec3 axis = len > 1e-30 ? s.axis_direction / len : Vec3{0, 0, 1};
          // Maps a profile parameter to the surface's own: with domain 0 to 2 and profile_range 10
          // to 20, x = 0.5 gives v = 12.5. The normal is read where the spin starts and then
          // turned back by the start angle, because the stored profile has not been turned by it.
          const auto normal = [&](double x) {
            const double f = p1 == p0 ? 0 : (x - p0) / (p1 - p0);
            const double v = s.profile_range.first + f * (s.profile_range.second - s.profile_range.first);
            const double u = s.spin_range.first;
            const Vec3 n = s.transposed ? end_true_normal(surface, v, u) : end_true_normal(surface, u, v);
            return rotated(n, axis, -s.angle_range.first);
          };
          auto profile = offset_curve(s.profile, normal, d, tolerance);
          if (!profile) return unexpected(profile.error());
          geo::Revolution moved = s;
          // A refitted profile has a new domain, so the range must follow it, and it has to be
          // read before the profile is moved from.
          moved.profile_range = profile->domain();
          moved.profile = std::move(*profile);
          return Surface(std::move(moved));
        } else if constexpr (std::is_same_v<T, orvalinth::nurbs::surface::NurbsSurface>) {
          auto moved = offset_nurbs(s, d, tolerance);
          if (!moved) return unexpected(moved.error());
          return Surface(std::move(*moved));
        } else {
          // Makes a surface kind added to the variant fail to compile here until it gets a branch
          // of its own.
          static_assert(std::is_same_v<T, geo::Sum>);
          return unexpected(BuildError::fixed(BuildError::Kind::unsupported_surface, "Sum"));
        }
      },
      static_cast<const geo::SurfaceKind&>(surface));
}

Offset try_offset(Surface surface, double d, double tolerance) {
  auto moved = offset_kind(surface, d, tolerance);
  if (moved) return std::move(*moved);
  const BuildError& e = moved.error();
  // Only these texts become a Collapse, which callers can treat apart from an error; a shell error
  // about a failed fit has the same kind but another wording and stays an error.
  if (e.kind() == BuildError::Kind::shell && e.text().starts_with("too thick")) return Collapse{std::string(e.text())};
  return e;
}

}  // namespace orvalinth_dravelmont::shell
