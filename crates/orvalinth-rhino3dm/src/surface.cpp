// Surface records. Reads go through the archive's checked reads; nested profile curves go
// through the curve decoder, whose nesting is capped.
#include "surface.hpp"

#include <cmath>
#include <numbers>

#include "curve.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::surface {

using detail::cat;
using detail::parse_error;
using orvalinth::unexpected;
using orvalinth::math::Vec3;
namespace g = orvalinth::nurbs::geometry;
using orvalinth::nurbs::surface::NurbsSurface;

namespace {

// The tail nurbs_class and plane_class have in common; the other ids below spell out their own
// eight bytes. An id has to match in full, so a wrong byte here would turn both of those classes
// into "not a surface".
constexpr std::array<std::uint8_t, 8> bfe = {0xBF, 0xE5, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0};
constexpr Uuid nurbs_class{0x4ED7D4DE, 0xE947, 0x11D3, bfe};
constexpr Uuid nurbs_class_2{0x4760C817, 0x0BE3, 0x11D4, {0xBF, 0xFE, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0}};
constexpr Uuid plane_class{0x4ED7D4DF, 0xE947, 0x11D3, bfe};
constexpr Uuid revolution_class{0xA16220D3, 0x163B, 0x11D4, {0x80, 0x00, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0}};
constexpr Uuid revolution_class_2{0x0A8401B6, 0x4D34, 0x4B99, {0x86, 0x15, 0x1B, 0x4E, 0x72, 0x3D, 0xC4, 0xE5}};
constexpr Uuid sum_class{0xC4CD5359, 0x446D, 0x4690, {0x9F, 0xF5, 0x29, 0x05, 0x97, 0x32, 0x47, 0x2B}};
constexpr Uuid sum_class_2{0x665F6331, 0x2A66, 0x4CCE, {0x81, 0xD0, 0xB5, 0xEE, 0xBD, 0x9B, 0x54, 0x17}};

// The major version is the high four bits of the first byte: 0x10 gives 1 and 0x23 gives 2. The
// low four bits are dropped, so any minor version passes. It consumes that byte, so each decoder
// calls it before reading anything else.
Read<int> major(Archive& a, std::string_view kind, int lowest, int highest) {
  RHINO_TRY(version, a.byte());
  const int m = version >> 4;
  if (m < lowest || m > highest) return unexpected(parse_error(cat({kind, " written as version ", std::to_string(m)})));
  return m;
}

// Reads the fields strictly in stored order, then builds the surface and checks it twice: the raw
// pieces before make and the finished surface after. Either refusal gives the same error.
Read<g::Surface> nurbs(Archive a) {
  RHINO_CHECK(major(a, "a nurbs surface", 1, 1));
  RHINO_TRY(dim, a.count("a surface's dimension"));
  RHINO_TRY(rational_flag, a.i32());
  RHINO_TRY(order_u, a.count("an order"));
  RHINO_TRY(order_v, a.count("an order"));
  RHINO_TRY(nu, a.count("a pole count"));
  RHINO_TRY(nv, a.count("a pole count"));
  // These bytes are not used, but they must be stepped over for the knot reads to start in the
  // right place.
  RHINO_CHECK(a.skip(8 + 48));
  RHINO_TRY(knots_u, curve::knots(a, order_u, nu));
  RHINO_TRY(knots_v, curve::knots(a, order_v, nv));
  // This count is read only to move past it; the number of poles comes from nu and nv.
  RHINO_CHECK(a.count("a pole count"));
  const bool rational = rational_flag != 0;
  // The product is formed in 64 bits, so two large counts do not wrap to a small one before the
  // poles are read.
  RHINO_TRY(read, curve::poles(a, dim, rational, std::uint64_t{nu} * nv));
  const auto fail = [] { return unexpected(parse_error("a nurbs surface that does not hold together")); };
  // The degree passed to make is the order less one, so an order of 4 gives degree 3 and an order
  // below 2 would leave no usable degree. Knots out of order and poles that are not finite are
  // refused here too, before their storage is moved away.
  if (order_u < 2 || order_v < 2 || !curve::ordered_knots(knots_u) || !curve::ordered_knots(knots_v) || !read.finite())
    return fail();
  std::vector<Vec3> points = std::move(read.points);
  std::vector<double> weights = std::move(read.weights);
  // Weights are handed on only when the record's flag is nonzero; otherwise the surface is built
  // without them.
  NurbsSurface s = NurbsSurface::make(order_u - 1, order_v - 1, nu, nv, std::move(points),
                                      rational ? std::optional(std::move(weights)) : std::nullopt, std::move(knots_u),
                                      std::move(knots_v));
  if (!s.is_valid()) return fail();
  return g::Surface(std::move(s));
}

// The origin and the three axes go into the frame as stored; nothing here normalises them or
// checks that they are perpendicular.
Read<g::Surface> plane(Archive a) {
  RHINO_CHECK(major(a, "a plane surface", 1, 1));
  g::Plane p;
  RHINO_TRY(origin, a.point3());
  RHINO_TRY(x, a.point3());
  RHINO_TRY(y, a.point3());
  RHINO_TRY(z, a.point3());
  p.frame.origin = origin;
  p.frame.x = x;
  p.frame.y = y;
  p.frame.z = z;
  // The value is not used, but a record too short to hold these 32 bytes still fails.
  RHINO_CHECK(a.skip(32));
  return g::Surface(p);
}

// The profile curve of a revolution with its parameter range: an arc keeps its exact circle.
std::pair<g::Curve, g::Range> generatrix(curve::Sampled s) {
  // The circle is kept only when the curve carries no NURBS form beside it; otherwise
  // curve::profile decides the shape. The range runs from the first to the last parameter, so
  // parameters 0, 1.5 and 3 give 0 to 3. With no parameters, or a first not below the last, it
  // stays 0 to 1.
  if (s.exact && std::holds_alternative<g::Circle>(*s.exact) && !s.nurbs) {
    g::Range range{0, 1};
    if (!s.params.empty() && s.params.front() < s.params.back()) range = {s.params.front(), s.params.back()};
    return {*s.exact, range};
  }
  g::Curve c = curve::profile(std::move(s));
  // The domain has to be taken before the curve is moved into the result.
  const g::Range range = c.domain();
  return {std::move(c), range};
}

// Angles and parameters are kept apart: a0 and a1 say how far the profile turns, spin is the
// parameter range laid over that turn.
Read<g::Surface> revolution(Archive a) {
  RHINO_TRY(m, major(a, "a surface of revolution", 1, 2));
  RHINO_TRY(start, a.point3());
  RHINO_TRY(end, a.point3());
  RHINO_TRY(a0, a.f64());
  RHINO_TRY(a1, a.f64());
  g::Range spin{a0, a1};
  // A version 1 record has no parameter pair, so spin stays equal to the angles. In version 2 the
  // pair comes right after the angles and must be read there, or the later fields would shift by
  // 16 bytes.
  if (m == 2) {
    RHINO_TRY(t0, a.f64());
    RHINO_TRY(t1, a.f64());
    spin = {t0, t1};
  }
  RHINO_CHECK(a.skip(48));
  RHINO_TRY(transposed, a.i32());
  RHINO_TRY(follows, a.byte());
  if (follows == 0) return unexpected(parse_error("a surface of revolution with no curve"));
  RHINO_TRY(profile, curve::nested_curve(a, 1));
  // One Bezier piece per quarter turn downstream: an angle range that is not finite or wider
  // than a turn is not a surface of revolution.
  if (!std::isfinite(a0) || !std::isfinite(a1) || !(std::fabs(a1 - a0) <= 2 * std::numbers::pi + 1e-9))
    return unexpected(parse_error("a surface of revolution whose angles are not a turn"));
  const Vec3 direction = end - start;
  const double length = direction.length();
  // Written as a negated comparison so that a NaN length is refused along with a zero one. It must
  // come before the division that makes the axis direction a unit vector.
  if (!(length > 1e-30)) return unexpected(parse_error("a surface of revolution about nothing"));
  auto [curve, range] = generatrix(std::move(profile));
  g::Revolution r{std::move(curve), start, direction / length, range, spin, {a0, a1}, transposed != 0};
  return g::Surface(std::move(r));
}

// The two curves follow each other in the record, and each nested read moves the archive on, so
// the first must be read before the second. Both become profiles, and the base point is passed on
// unchanged.
Read<g::Surface> sum(Archive a) {
  RHINO_CHECK(major(a, "a sum surface", 1, 1));
  RHINO_TRY(base, a.point3());
  RHINO_CHECK(a.skip(48));
  RHINO_TRY(first, curve::nested_curve(a, 1));
  RHINO_TRY(second, curve::nested_curve(a, 1));
  return g::Surface(g::Sum{curve::profile(std::move(first)), curve::profile(std::move(second)), base});
}

}  // namespace

// The result starts out as an error, so a class that matches no branch ends the same way as a
// record that fails to decode.
std::optional<g::Surface> surface(const Uuid& cls, Archive data) {
  Read<g::Surface> decoded = unexpected(parse_error("not a surface"));
  if (cls == nurbs_class || cls == nurbs_class_2)
    decoded = nurbs(data);
  else if (cls == plane_class)
    decoded = plane(data);
  else if (cls == revolution_class || cls == revolution_class_2)
    decoded = revolution(data);
  else if (cls == sum_class || cls == sum_class_2)
    decoded = sum(data);
  // The error text is dropped here; a caller learns only that there is no surface.
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace orvalinth_rhino3dm::surface
