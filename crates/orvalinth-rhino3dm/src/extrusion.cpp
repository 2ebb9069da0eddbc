// Extrusion records: a planar profile of closed curves swept along a straight path.
#include "orvalinth_extrusion/extrusion.hpp"

#include <cmath>

#include "curve.hpp"
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::extrusion {

using detail::cat;
using detail::parse_error;
using orvalinth::unexpected;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

namespace {

// Only a profile of this class is split into separate rings; a profile of another class is sampled
// whole as one ring.
constexpr Uuid poly_class{0x4ED7D4E0, 0xE947, 0x11D3, {0xBF, 0xE5, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0}};

// The tolerance grows with the largest coordinate but never falls below 1e-9: coordinates up to 1
// must agree within 1e-9, coordinates around 1000 within 1e-6.
bool near(const Vec2& a, const Vec2& b) {
  const double scale = std::fmax(1.0, std::fmax(std::fmax(std::fabs(a.x), std::fabs(a.y)), std::fmax(std::fabs(b.x), std::fabs(b.y))));
  return (a - b).length() <= 1e-9 * scale;
}

// Flattens the ring to the profile plane by dropping z. A closing point that repeats the first is
// removed, so the edge back to the start is implied.
std::vector<Vec2> ring_2d(const curve::Sampled& ring) {
  std::vector<Vec2> out;
  for (const Vec3& p : ring.points) out.push_back({p.x, p.y});
  if (out.size() > 1 && near(out.back(), out.front())) out.pop_back();
  return out;
}

// Walks the poly curve's record directly instead of through curve::sampled, so that every segment
// stays a ring of its own. The caller decides whether the rings are an outline with holes or
// pieces of one outline.
Read<std::vector<curve::Sampled>> poly_curve_rings(Archive a) {
  RHINO_CHECK(a.byte());
  RHINO_TRY(segments, a.count("a poly curve"));
  RHINO_CHECK(a.skip(8 + 48));
  RHINO_TRY(m, a.count("a poly curve's parameters"));
  // Widened before multiplying: 2^29 parameters of 8 bytes each would wrap to 0 in 32 bits, and
  // the segments would be read from the wrong place.
  RHINO_CHECK(a.skip(8 * std::uint64_t{m}));
  std::vector<curve::Sampled> out;
  for (std::uint32_t i = 0; i < segments; ++i) {
    // Depth 1, because the poly curve around the segment already counts as one level towards
    // max_depth.
    RHINO_TRY(segment, curve::nested_curve(a, 1));
    out.push_back(std::move(segment));
  }
  return out;
}

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// Joins the rings end to end in the order given, without reordering or reversing them. Segments
// (0,0)-(1,0), (1,0)-(1,1) and (1,1)-(0,0) give (0,0), (1,0), (1,1): shared ends are kept once and
// the closing point is dropped.
std::vector<Vec2> merge_rings(const std::vector<std::vector<Vec2>>& rings) {
  std::vector<Vec2> out;
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (out.empty() || !near(p, out.back())) out.push_back(p);
  if (out.size() > 1 && near(out.back(), out.front())) out.pop_back();
  return out;
}

Read<orvalinth_extrusion::Extrusion> extrusion(Archive data) {
  RHINO_TRY(chunk, data.chunk());
  if (!chunk) return unexpected(parse_error("an extrusion ends before it begins"));
  Archive body = data.body(*chunk);
  RHINO_TRY(version, body.chunk_version());
  if (version.first != 1)
    return unexpected(parse_error(cat({"an extrusion written as version ", std::to_string(version.first),
                                       " is not one this reads"})));
  const int minor = version.second;
  // class_of searches a copy, so the cursor of body still stands before the profile chunk
  // afterwards.
  RHINO_TRY(profile, geometry::class_of(body));
  if (!profile) return unexpected(parse_error("an extrusion has no profile curve"));
  std::vector<curve::Sampled> rings;
  if (profile->first == poly_class) {
    RHINO_TRY(segments, poly_curve_rings(profile->second));
    rings = std::move(segments);
  } else {
    auto ring = curve::sampled(profile->first, profile->second, 1);
    if (!ring) return unexpected(parse_error("an extrusion on a profile this cannot read"));
    rings.push_back(std::move(*ring));
  }
  // Step the body past the profile's class chunk.
  for (;;) {
    RHINO_TRY(c, body.chunk());
    if (!c || c->typecode == typecode::class_chunk) break;
  }
  RHINO_TRY(p0, body.point3());
  RHINO_TRY(p1, body.point3());
  RHINO_TRY(t0, body.f64());
  RHINO_TRY(t1, body.f64());
  RHINO_TRY(up, body.point3());
  // These 67 bytes are not used, but they must be passed to reach the fields that depend on the
  // minor version.
  RHINO_CHECK(body.skip(2 + 48 + 16 + 1));
  // Stays 0 for minor version 0, which sends the rings down the merging branch below.
  std::int32_t profiles = 0;
  bool cap_start = false, cap_end = false;
  if (minor >= 1) {
    RHINO_TRY(n, body.i32());
    profiles = n;
  }
  if (minor >= 2) {
    RHINO_TRY(s, body.boolean());
    RHINO_TRY(e, body.boolean());
    cap_start = s;
    cap_end = e;
  }
  // Numbers that are not finite would only make a solid of NaNs downstream.
  if (!finite(p0) || !finite(p1) || !finite(up) || !std::isfinite(t0) || !std::isfinite(t1))
    return unexpected(parse_error("an extrusion whose path is not a number"));
  orvalinth_extrusion::Extrusion out;
  std::vector<Vec2> outer_2d;
  std::vector<std::vector<Vec2>> holes_2d;
  // With two or more profiles, the first ring is the outline and the others are holes. Otherwise
  // the rings are pieces of one outline: a rectangle stored as four lines with a profile count of
  // 1 becomes a single ring.
  if (minor >= 1 && profiles >= 2 && rings.size() >= 2) {
    outer_2d = ring_2d(rings[0]);
    out.outer = rings[0].beziers;
    for (std::size_t i = 1; i < rings.size(); ++i) {
      holes_2d.push_back(ring_2d(rings[i]));
      out.holes.push_back(rings[i].beziers);
    }
  } else {
    std::vector<std::vector<Vec2>> all;
    for (const auto& ring : rings) {
      all.push_back(ring_2d(ring));
      out.outer.insert(out.outer.end(), ring.beziers.begin(), ring.beziers.end());
    }
    outer_2d = merge_rings(all);
  }
  const Vec3 d = p1 - p0;
  if (!(d.length() > 1e-30)) return unexpected(parse_error("an extrusion with no length"));
  const Vec3 z = d / d.length();
  // up need not be perpendicular to the path, only not parallel to it. With up (0,1,0) and z
  // (0,0,1), x is (1,0,0) and z cross x gives y as (0,1,0), a right-handed frame.
  const Vec3 x = up.cross(z);
  if (!(x.length() > 1e-30)) return unexpected(parse_error("an extrusion whose up is along its path"));
  out.z_axis = z;
  out.x_axis = x / x.length();
  out.y_axis = z.cross(out.x_axis);
  // t0 and t1 are fractions of the path from p0 to p1. For a path 10 long with 0.25 and 0.75, the
  // origin lies 2.5 along it and the extrusion vector is 5 long.
  out.origin = p0 + d * t0;
  out.extrusion_vector = d * (t1 - t0);
  out.end_scale = {1, 1};
  out.twist = 0;
  out.slices = 1;
  out.cap_start = cap_start;
  out.cap_end = cap_end;
  // Without Bezier pieces for the outline, the sampled points stand in as polygons. The holes are
  // rebuilt from their points too, so outline and holes come from the same source.
  if (out.outer.empty()) {
    out.outer = orvalinth_extrusion::polygon(outer_2d);
    out.holes.clear();
    for (const auto& hole : holes_2d) out.holes.push_back(orvalinth_extrusion::polygon(hole));
  }
  return out;
}

}  // namespace orvalinth_rhino3dm::extrusion
