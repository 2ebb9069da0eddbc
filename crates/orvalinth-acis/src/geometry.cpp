// SAT curve and surface records.
#include <cmath>

#include "orvalinth_acis/entity.hpp"
#include "orvalinth_acis/geometry.hpp"

namespace orvalinth_acis::geometry {

namespace {

using orvalinth::unexpected;
using scan::Fields;
using scan::Read;

Vec3 vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

// Reads points and numbers in order into `out`, stopping at the first failure.
struct Reader {
  // Held by reference, so reads through Reader and direct calls such as skip_interval advance the
  // same cursor.
  Fields& f;
  std::optional<std::string> error;

  // After a failure, this and number return zeros without touching the cursor. Callers can
  // therefore read a run of fields and check once, and the first message survives; the zeros must
  // not be used before that check.
  Vec3 point(std::string_view label) {
    if (error) return {};
    auto p = f.point(label);
    if (!p) {
      error = p.error();
      return {};
    }
    return vec(*p);
  }
  double number(std::string_view label) {
    if (error) return 0;
    auto v = f.number(label);
    if (!v) {
      error = v.error();
      return 0;
    }
    return *v;
  }
};

Read<std::optional<Geometry>> some(Geometry g) { return std::optional<Geometry>(std::move(g)); }

}  // namespace

// Matches the full record name, so an unlisted one returns empty before any field is read. Simple
// shapes go through Reader and done; the two spline kinds read their sense and then ask blobs for
// the shape.
Read<std::optional<Geometry>> decode(const scan::Record& record, std::uint32_t version, const Blobs& blobs) {
  const std::string_view name = record.name;
  static constexpr std::string_view known[] = {"plane-surface",  "cone-surface",   "sphere-surface",
                                               "torus-surface",  "spline-surface", "straight-curve",
                                               "ellipse-curve",  "intcurve-curve"};
  bool is_known = false;
  for (std::string_view k : known) is_known = is_known || k == name;
  if (!is_known) return std::optional<Geometry>();
  Fields f = Fields::of(record);
  auto head = entity::header(f, version, entity::Style::plain);
  if (!head) return unexpected(head.error());
  Reader r{f, std::nullopt};
  auto done = [&](Geometry g) -> Read<std::optional<Geometry>> {
    // The check that makes the unchecked reads sound: a shape built from placeholder zeros is
    // dropped here in favour of the stored error.
    if (r.error) return unexpected(*r.error);
    return some(std::move(g));
  };
  if (name == "plane-surface") {
    Plane p;
    p.origin = r.point("its origin");
    p.normal = r.point("its normal");
    p.u_direction = r.point("its u direction");
    return done(p);
  }
  if (name == "cone-surface") {
    const Vec3 origin = r.point("its origin");
    const Vec3 axis = r.point("its axis");
    const Vec3 major = r.point("its major axis");
    const double ratio = r.number("its radius ratio");
    // The interval skips below work on the cursor directly and know nothing of the stored error,
    // so it has to be reported before they run.
    if (r.error) return unexpected(*r.error);
    skip_interval(f);
    skip_interval(f);
    const double s = r.number("the sine of its half angle");
    const double c = r.number("the cosine of its half angle");
    if (r.error) return unexpected(*r.error);
    const bool inward = c < 0;
    // The sine's sign is flipped along with a negative cosine, which keeps the angle between -90
    // and 90 degrees and leaves the side to the inward flag. For s = 0.5 and c = -0.866 the angle
    // is -30 degrees with inward set.
    const double s_signed = c >= 0 ? s : -s;
    const double angle = std::fabs(s) < 1e-12 ? 0.0 : std::atan2(s_signed, std::fabs(c));
    // Tested before the cylinder case, so an elliptic section with a zero angle also becomes an
    // EllipticCone. A ratio within 1e-9 of 1 counts as circular.
    if (std::fabs(ratio - 1) > 1e-9) return done(EllipticCone{origin, axis, major, ratio, angle, inward});
    // The record holds no separate radius; the length of the major axis gives it.
    const double radius = major.length();
    if (std::fabs(s) < 1e-12) return done(Cylinder{origin, axis, major, radius, inward});
    return done(Cone{origin, axis, major, radius, angle, inward});
  }
  if (name == "sphere-surface") {
    Sphere s;
    s.centre = r.point("its centre");
    s.radius = r.number("its radius");
    s.u_direction = r.point("its u direction");
    s.pole = r.point("its pole axis");
    return done(s);
  }
  if (name == "torus-surface") {
    Torus t;
    t.centre = r.point("its centre");
    t.axis = r.point("its axis");
    t.major_radius = r.number("its major radius");
    t.minor_radius = r.number("its minor radius");
    t.u_direction = r.point("its u direction");
    return done(t);
  }
  if (name == "straight-curve") {
    Straight s;
    s.origin = r.point("its origin");
    s.direction = r.point("its direction");
    return done(Curve{s});
  }
  if (name == "ellipse-curve") {
    Ellipse e;
    e.centre = r.point("its centre");
    e.normal = r.point("its axis");
    e.major_axis = r.point("its major axis");
    e.ratio = r.number("its ratio");
    return done(Curve{e});
  }
  // Only "spline-surface" and "intcurve-curve" get this far, and both carry a sense right after
  // the prefix.
  auto reversed = entity::sense(f);
  if (!reversed) return unexpected(reversed.error());
  if (name == "spline-surface") {
    auto s = blobs.surface_of(record);
    if (!s) return unexpected(s.error());
    // No surface for this record is not a failure: the result is empty, as for an unlisted name.
    // The curve below is treated the same way.
    if (!*s) return std::optional<Geometry>();
    return some(SplineSurface{**s, *reversed});
  }
  auto c = blobs.curve_of(record);
  if (!c) return unexpected(c.error());
  if (!*c) return std::optional<Geometry>();
  return some(Curve{SplineCurve{**c, *reversed}});
}

// Builds an elliptic cone or cylinder between heights v0 and v1 along the axis as a rational
// surface, quadratic around the section and linear along the axis.
NurbsSurface elliptic(const Vec3& origin, const Vec3& axis, const Vec3& major, double ratio, double half_angle,
                      double v0, double v1) {
  const Vec3 n = axis.normalized_or({0, 0, 1});
  const Vec3 minor = n.cross(major) * ratio;
  // Growth of the section per unit of height, relative to its size at the origin. With a major
  // axis of length 2 and a half angle of 45 degrees, k is 0.5; at v = 2 the factor is 2 and the
  // half axis is 4, which is 2 + 2 * tan 45.
  const double k = std::tan(half_angle) / major.length();
  const double h = std::sqrt(2.0) / 2;
  // Four quarter arcs: points on the ellipse have weight 1, the corners between them weight cos
  // 45. The first point is repeated last to close the section.
  const double xs[9][3] = {{1, 0, 1}, {1, 1, h}, {0, 1, 1}, {-1, 1, h}, {-1, 0, 1},
                           {-1, -1, h}, {0, -1, 1}, {1, -1, h}, {1, 0, 1}};
  std::vector<Vec3> net;
  std::vector<double> weights;
  for (const auto& q : xs) {
    // Height is the inner loop, so point i of the section at height j lands at index 2 * i + j;
    // weights must be pushed in the same order.
    for (double v : {v0, v1}) {
      net.push_back(origin + n * v + (major * q[0] + minor * q[1]) * (1 + k * v));
      weights.push_back(q[2]);
    }
  }
  // Nine points of degree 2 need twelve knots; the doubled inner knots separate the quarters, so u
  // runs from 0 to 4, one unit per quarter. The other knots are the heights themselves, so v is
  // the distance along the axis.
  return NurbsSurface::make(2, 1, 9, 2, std::move(net), std::move(weights), {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4},
                            {v0, v0, v1, v1});
}

}  // namespace orvalinth_acis::geometry
