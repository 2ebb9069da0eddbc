/*
 * Revolves a profile about an axis drawn in the profile's own plane. The axis arrives as two
 * points; after the checks, the profile is rewritten so that its first coordinate is the signed
 * distance from the axis and its second the position along it. That rewritten profile goes to a
 * builder together with the axis placed in space. The builder picks its own starting direction
 * around the axis, so the finished body is then turned until it starts where the profile was
 * drawn. The closed and open entry points share this path and differ only in the builder they
 * pass.
 */
#include "orvalinth_dravelmont/in_plane.hpp"

#include <cmath>

#include "orvalinth/basis.hpp"
#include "orvalinth_dravelmont/along.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace orvalinth_dravelmont::in_plane {

namespace {

using orvalinth::unexpected;
using orvalinth::math::Vec3;
using Kind = BuildError::Kind;

constexpr std::size_t side_steps = 128;

BuildError sweep_error(StaticText text) { return BuildError::fixed(Kind::degenerate_sweep, text); }

}  // namespace

Profile mapped(const Profile& profile, const std::function<Vec2(const Vec2&)>& map) {
  return along::map_profile(profile, map, false);
}

revolve::Revolved in_plane(const Profile& profile, const Frame& frame, const PlaneAxis& axis, const Builder& builder,
                           double angle) {
  // A left-handed frame would swing the body to the side opposite to the one the host drew.
  if (!(frame.x.cross(frame.y).dot(frame.z) > 0)) return unexpected(sweep_error("revolve: the frame is not right-handed"));
  for (double n : axis)
    if (!std::isfinite(n)) return unexpected(sweep_error("revolve: the axis is not finite"));
  const Vec2 p0{axis[0], axis[1]}, p1{axis[2], axis[3]};
  const Vec2 d = p1 - p0;
  const double length = d.length();
  // The negated comparison also refuses a NaN, and a separation so small that its square
  // underflows to zero.
  if (!(d.dot(d) > 0) || !std::isfinite(length))
    return unexpected(sweep_error("revolve: the axis's two points are the same"));
  const Vec2 a = d / length;
  // This is the axis direction turned a quarter turn clockwise, so n and a form a right-handed
  // pair. An axis from (0,0) to (0,2) gives a = (0,1) and n = (1,0), and a point (3,5) keeps its
  // coordinates.
  const Vec2 n{a.y, -a.x};

  // Side test: the profile may touch the axis but not lie on both sides of it.
  std::vector<Vec2> samples = profile.points(side_steps);
  for (const Profile& hole : profile.holes) {
    const std::vector<Vec2> more = hole.points(side_steps);
    samples.insert(samples.end(), more.begin(), more.end());
  }
  // Infinite samples would read as lying on both sides of the axis.
  for (const Vec2& p : samples)
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      return unexpected(sweep_error("revolve: the profile has a point that is not finite"));
  double scale = 0;
  for (const Vec2& p : samples) {
    const double r = (p - p0).length();
    if (!std::isnan(r)) scale = std::fmax(scale, r);
  }
  // The tolerance follows the sample farthest from p0: a profile reaching 50 units away may stray
  // 5e-8 across the axis. The floor keeps it above zero when the samples all sit on p0.
  const double tolerance = std::fmax(scale, 2.2250738585072014e-308) * 1e-9;
  bool right = false, left = false;
  for (const Vec2& p : samples) {
    const double s = (p - p0).dot(n);
    right = right || s > tolerance;
    left = left || s < -tolerance;
  }
  if (right && left) return unexpected(sweep_error("revolve: the profile crosses the axis"));

  const Profile against = mapped(profile, [&](const Vec2& p) { return Vec2{(p - p0).dot(n), (p - p0).dot(a)}; });
  const Vec3 origin = frame.origin + frame.x * p0.x + frame.y * p0.y;
  Vec3 direction = frame.x * a.x + frame.y * a.y;
  const double dl = direction.length();
  direction = dl > 1e-30 ? direction / dl : Vec3{0, 0, 1};
  auto body = builder(against, {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z}, angle);
  if (!body) return body;

  // The builder lays the first coordinate along the first vector of the axis's basis; turn it
  // onto the image of n.
  const Vec3 lay = orvalinth::math::orthonormal_basis(direction).first;
  const Vec3 wanted = frame.x * a.y - frame.y * a.x;
  // This is the signed angle from lay to wanted about the axis. atan2 needs the two products only
  // up to a common positive factor, so wanted need not be of unit length.
  const double phi = std::atan2(lay.cross(wanted).dot(direction), lay.dot(wanted));
  if (!(std::fabs(phi) > 1e-12)) return body;
  auto rotation = transform::rotation_transform(origin, direction, phi);
  if (!rotation) return unexpected(rotation.error());
  auto turned = body->transformed(*rotation);
  if (!turned) return unexpected(BuildError::fixed_owned(Kind::unsupported_curve, turned.error()));
  return std::move(*turned);
}

revolve::Revolved revolve_in_plane(const Profile& profile, const Frame& frame, const PlaneAxis& axis, double angle) {
  return in_plane(profile, frame, axis, revolve::revolve, angle);
}

revolve::Revolved revolve_open_in_plane(const Profile& profile, const Frame& frame, const PlaneAxis& axis,
                                        double angle) {
  return in_plane(profile, frame, axis, revolve::revolve_open, angle);
}

}  // namespace orvalinth_dravelmont::in_plane
