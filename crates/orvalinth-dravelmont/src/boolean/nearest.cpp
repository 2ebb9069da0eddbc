#include "orvalinth_dravelmont/nearest.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "orvalinth/numeric.hpp"
#include "orvalinth/triangle_foot.hpp"

namespace orvalinth_dravelmont::boolean {

TriangleNearest closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  using Kind = TriangleFeature::Kind;
  using Region = orvalinth::math::TriangleFoot::Region;
  const auto foot = orvalinth::math::closest_on_triangle(p, a, b, c);
  const Kind kind = foot.region == Region::corner ? Kind::corner : foot.region == Region::edge ? Kind::edge : Kind::interior;
  return TriangleNearest{(p - foot.point).length(), TriangleFeature{kind, foot.index}};
}

namespace {

using orvalinth::nurbs::geometry::Cone;
using orvalinth::nurbs::geometry::cos_sin;
using orvalinth::nurbs::geometry::CosSin;
using orvalinth::nurbs::geometry::Cylinder;
using orvalinth::nurbs::geometry::Extrusion;
using orvalinth::nurbs::geometry::ProfileMemo;
using orvalinth::nurbs::geometry::radial;
using orvalinth::nurbs::geometry::Revolution;
using orvalinth::nurbs::geometry::RevolutionPart;
using orvalinth::nurbs::geometry::Sphere;
using orvalinth::nurbs::geometry::Sum;
using orvalinth::nurbs::geometry::Torus;
using orvalinth::nurbs::surface::NurbsSurface;

// The points a polishing run asks for: where it starts, the four neighbours of a difference
// quotient about the point reached, and the point a step leads to. Each is Surface::point's
// answer bit for bit.
struct PointsOnly {
  const Surface& s;
  Vec3 at(double u, double v) { return s.point(u, v); }
  std::array<Vec3, 4> cross(double u, double v, double u_lo, double u_hi, double v_lo, double v_hi) {
    return {s.point(u_lo, v), s.point(u_hi, v), s.point(u, v_lo), s.point(u, v_hi)};
  }
};

// A NURBS surface's neighbours share their basis functions and row sums.
struct NurbsPoints {
  const NurbsSurface& s;
  Vec3 at(double u, double v) { return s.point(u, v); }
  std::array<Vec3, 4> cross(double u, double v, double u_lo, double u_hi, double v_lo, double v_hi) {
    return s.cross(u, v, u_lo, u_hi, v_lo, v_hi);
  }
};

// A surface whose point is node(a(u), b(v), v): the part of each parameter alone (the quadrics'
// sines and cosines, a profile's point) is worked out once per parameter, and the parts at the
// point last reached serve its neighbours, which share its u or its v. `node` combines them with
// the very operations Surface::point applies to the same values.
template <class PerU, class PerV, class Node>
struct SeparablePoints {
  PerU per_u;
  PerV per_v;
  Node node;
  decltype(per_u(0.0)) a{};
  decltype(per_v(0.0)) b{};

  Vec3 at(double u, double v) {
    a = per_u(u);
    b = per_v(v);
    return node(a, b, v);
  }
  // (u, v) is the point last reached through at().
  std::array<Vec3, 4> cross(double, double v, double u_lo, double u_hi, double v_lo, double v_hi) {
    return {node(per_u(u_lo), b, v), node(per_u(u_hi), b, v), node(a, per_v(v_lo), v_lo), node(a, per_v(v_hi), v_hi)};
  }
};
template <class PerU, class PerV, class Node>
SeparablePoints(PerU, PerV, Node) -> SeparablePoints<PerU, PerV, Node>;

// SeparablePoints whose parts at the start (u, v) are in hand already: the first point is made
// from them, the rest as SeparablePoints makes them.
template <class Points>
struct StartKnown {
  Points& points;
  bool started = false;

  Vec3 at(double u, double v) {
    if (started) return points.at(u, v);
    started = true;
    return points.node(points.a, points.b, v);
  }
  std::array<Vec3, 4> cross(double u, double v, double u_lo, double u_hi, double v_lo, double v_hi) {
    return points.cross(u, v, u_lo, u_hi, v_lo, v_hi);
  }
};

// An extrusion's points, q(u) + direction * v, for a profile that also gives two points at once:
// the neighbours across u are worked out as one pair, the profile point last reached serves the
// neighbours across v. Each point is the one SeparablePoints gives, bit for bit.
template <class Profile>
struct ExtrusionPoints {
  const Extrusion& s;
  Profile& profile;
  Vec3 a{};

  Vec3 at(double u, double v) {
    a = profile(s, u);
    return a + s.direction * v;
  }
  // (u, v) is the point last reached through at().
  std::array<Vec3, 4> cross(double, double v, double u_lo, double u_hi, double v_lo, double v_hi) {
    const std::array<Vec3, 2> across = profile.pair(s, u_lo, u_hi);
    return {across[0] + s.direction * v, across[1] + s.direction * v, a + s.direction * v_lo, a + s.direction * v_hi};
  }
};

// The profile points of the extrusions a ProfileMemo serves, one or two at a time.
struct MemoProfile {
  ProfileMemo& memo;
  Vec3 operator()(const Extrusion& e, double t) const { return memo.profile_point(e, t); }
  std::array<Vec3, 2> pair(const Extrusion& e, double t1, double t2) const { return memo.profile_points(e, t1, t2); }
};

template <class Points>
Polished polish(const Surface& surface, Points& points, const Vec3& p, double u, double v) {
  const auto [ur, vr] = surface.domain();
  const double su = ur.second - ur.first, sv = vr.second - vr.first;
  const double hu = std::fmax(std::fabs(su), 1e-9) * 1e-6;
  const double hv = std::fmax(std::fabs(sv), 1e-9) * 1e-6;
  Vec3 s = points.at(u, v);
  for (int round = 0; round < 12; ++round) {
    const auto [u_lo, u_hi, v_lo, v_hi] = points.cross(u, v, u - hu, u + hu, v - hv, v + hv);
    const Vec3 tu = (u_hi - u_lo) / (2 * hu);
    const Vec3 tv = (v_hi - v_lo) / (2 * hv);
    const double e = tu.dot(tu), f = tu.dot(tv), g = tv.dot(tv);
    const double det = e * g - f * f;
    if (std::fabs(det) <= 1e-30) break;
    const Vec3 r = p - s;
    const double bu = tu.dot(r), bv = tv.dot(r);
    double du = (g * bu - f * bv) / det;
    double dv = (e * bv - f * bu) / det;
    if (!std::isfinite(du) || !std::isfinite(dv)) break;
    if (std::fabs(du) > std::fabs(su) || std::fabs(dv) > std::fabs(sv)) {
      // A step longer than a period only goes round a closed direction; an open one keeps it.
      const auto [closed_u, closed_v] = surface.closed();
      if (closed_u) du = std::fmin(std::fmax(du, -std::fabs(su)), std::fabs(su));
      if (closed_v) dv = std::fmin(std::fmax(dv, -std::fabs(sv)), std::fabs(sv));
    }
    // The parts kept for the next round's neighbours are this point's: a step not taken ends the
    // run, and a step taken moves (u, v) to the very parameters evaluated here.
    const Vec3 n = points.at(u + du, v + dv);
    if ((p - n).length() > (p - s).length()) break;
    u += du;
    v += dv;
    s = n;
    if (std::fabs(du) <= 0.001 * hu && std::fabs(dv) <= 0.001 * hv) break;
  }
  return {s, u, v};
}

// polish() from (u, v) with the points of the surface's kind; `profile_point(e, t)` gives the
// profile point e.profile.point(t) of an extrusion e.
template <class ProfilePoint>
Polished polish_on(const Surface& surface, const Vec3& p, double u, double v, ProfilePoint&& profile_point) {
  const auto same = [](double x) { return x; };
  if (const auto* s = std::get_if<Sphere>(&surface)) {
    SeparablePoints points{[s](double x) { return radial(s->frame, x); }, [](double y) { return cos_sin(y); },
                           [s](const Vec3& e, const CosSin& at, double) {
                             return s->frame.origin + (e * at.cos + s->frame.z * at.sin) * s->radius;
                           }};
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<Torus>(&surface)) {
    SeparablePoints points{[s](double x) { return radial(s->frame, x); }, [](double y) { return cos_sin(y); },
                           [s](const Vec3& e, const CosSin& at, double) {
                             return s->frame.origin + e * (s->major_radius + s->minor_radius * at.cos) +
                                    s->frame.z * (s->minor_radius * at.sin);
                           }};
    if constexpr (requires { profile_point.memo.torus_parts(*s, u, v, points.a, points.b); }) {
      // The projection that found (u, v) may have worked out the parts of its point already.
      if (profile_point.memo.torus_parts(*s, u, v, points.a, points.b)) {
        StartKnown<decltype(points)> known{points};
        return polish(surface, known, p, u, v);
      }
    }
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<Cylinder>(&surface)) {
    SeparablePoints points{[s](double x) { return radial(s->frame, x); }, same, [s](const Vec3& e, double, double y) {
                             return s->frame.origin + e * s->radius + s->frame.z * y;
                           }};
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<Cone>(&surface)) {
    const double slope = std::tan(s->half_angle);
    SeparablePoints points{[s](double x) { return radial(s->frame, x); }, same,
                           [s, slope](const Vec3& e, double, double y) {
                             const double rho = s->radius + y * slope;
                             return s->frame.origin + e * rho + s->frame.z * y;
                           }};
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<NurbsSurface>(&surface)) {
    NurbsPoints points{*s};
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<Extrusion>(&surface)) {
    if constexpr (requires { profile_point.pair(*s, 0.0, 0.0); }) {
      ExtrusionPoints<std::remove_reference_t<ProfilePoint>> points{*s, profile_point};
      return polish(surface, points, p, u, v);
    }
    SeparablePoints points{[s, &profile_point](double x) { return profile_point(*s, x); }, same,
                           [s](const Vec3& q, double, double y) { return q + s->direction * y; }};
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<Revolution>(&surface)) {
    // u turns and v runs along the profile, or the other way round when transposed.
    const auto node = [](const RevolutionPart& at, const CosSin& turn) {
      return orvalinth::nurbs::geometry::revolution_node(at, turn);
    };
    if (s->transposed) {
      SeparablePoints points{[s](double x) { return orvalinth::nurbs::geometry::revolution_profile(*s, x); },
                             [s](double y) { return orvalinth::nurbs::geometry::revolution_turn(*s, y); },
                             [node](const RevolutionPart& at, const CosSin& turn, double) { return node(at, turn); }};
      return polish(surface, points, p, u, v);
    }
    SeparablePoints points{[s](double x) { return orvalinth::nurbs::geometry::revolution_turn(*s, x); },
                           [s](double y) { return orvalinth::nurbs::geometry::revolution_profile(*s, y); },
                           [node](const CosSin& turn, const RevolutionPart& at, double) { return node(at, turn); }};
    return polish(surface, points, p, u, v);
  }
  if (const auto* s = std::get_if<Sum>(&surface)) {
    SeparablePoints points{[s](double x) { return s->curve_u.point(x); }, [s](double y) { return s->curve_v.point(y); },
                           [s](const Vec3& a, const Vec3& b, double) { return s->offset + a + b; }};
    return polish(surface, points, p, u, v);
  }
  PointsOnly points{surface};
  return polish(surface, points, p, u, v);
}

}  // namespace

Polished nearest_on_polished(const Surface& surface, const Vec3& p, double u, double v) {
  return polish_on(surface, p, u, v, [](const Extrusion& e, double t) { return e.profile.point(t); });
}

Polished nearest_on_polished(const Surface& surface, const Vec3& p, double u, double v, ProfileMemo& memo) {
  MemoProfile profile{memo};
  return polish_on(surface, p, u, v, profile);
}

std::optional<Vec3> nearest_on(const Surface& surface, const Vec3& p) {
  const auto uv = surface.project_hint(p, std::nullopt);
  if (!uv) return std::nullopt;
  return nearest_on_polished(surface, p, uv->x, uv->y).point;
}

std::optional<Polished> nearest_on_from(const Surface& surface, const Vec3& p, std::optional<Vec2> hint) {
  const auto uv = surface.project_hint(p, hint);
  if (!uv) return std::nullopt;
  return nearest_on_polished(surface, p, uv->x, uv->y);
}

Standoff standoff_of(const Surface& surface, std::span<const Vec3> points) {
  Standoff out;
  for (const Vec3& p : points) {
    const auto uv = surface.project_hint(p, std::nullopt);
    if (!uv) continue;
    const Polished on = nearest_on_polished(surface, p, uv->x, uv->y);
    const double h = (p - on.point).dot(surface.normal(on.u, on.v));
    out.front = std::fmax(out.front, h);
    out.back = std::fmax(out.back, -h);
  }
  return out;
}

namespace {

// The loop's view of a surface's periods: which directions wrap, and by how much.
struct Periods {
  bool wrap_u = false, wrap_v = false;
  double pu = 0, pv = 0;
};

// x minus the whole periods that bring it nearest `to` (halves round away from zero).
double unwrap(double x, double to, double period) { return x - std::round((x - to) / period) * period; }

// A turn count as i32: clamped, NaN giving 0.
std::int32_t turns_of(double x) { return orvalinth::saturating_cast<std::int32_t>(std::round(x)); }

}  // namespace

std::optional<ProjectedLoop> project_loop(const Surface& surface, std::span<const Vec3> points) {
  ProjectedLoop out;
  if (points.empty()) return out;
  const auto [closed_u, closed_v] = surface.closed();
  const auto [ur, vr] = surface.domain();
  const double su = ur.second - ur.first, sv = vr.second - vr.first;
  const Periods per{closed_u && su != 0, closed_v && sv != 0, std::fabs(su), std::fabs(sv)};
  // At an axis or a pole the point half a period round in u is the same point: u is arbitrary.
  auto at_pole = [&](const Vec2& uv, const Vec3& q) {
    return surface.point(uv.x + per.pu / 2, uv.y).distance(q) <= 1e-12 * std::fmax(q.length(), 1.0);
  };
  auto unwrap_against = [&](Vec2 uv, const Vec2& prev) {
    if (per.wrap_u) uv.x = unwrap(uv.x, prev.x, per.pu);
    if (per.wrap_v) uv.y = unwrap(uv.y, prev.y, per.pv);
    return uv;
  };
  out.params.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3& q = points[i];
    const std::optional<Vec2> hint = out.params.empty() ? std::nullopt : std::optional<Vec2>(out.params.back());
    auto uv = surface.project_hint(q, hint);
    if (!uv) return std::nullopt;
    if (hint) *uv = unwrap_against(*uv, *hint);
    if (per.wrap_u && at_pole(*uv, q)) {
      if (hint) {
        uv->x = hint->x;
      } else if (points.size() > 1) {
        if (const auto next = surface.project_hint(points[1], std::nullopt)) uv->x = next->x;
      }
    }
    out.params.push_back(*uv);
  }
  if (points.size() > 1 && (closed_u || closed_v)) {
    const Vec2 last = out.params.back(), first = out.params.front();
    auto again = surface.project_hint(points.front(), last);
    if (!again) return std::nullopt;
    Vec2 c = unwrap_against(*again, last);
    if (per.wrap_u) {
      if (at_pole(c, points.front()))
        c.x = last.x + (first.x - last.x) - std::round((first.x - last.x) / per.pu) * per.pu;
      out.turns_u = turns_of((c.x - first.x) / per.pu);
    }
    if (per.wrap_v) out.turns_v = turns_of((c.y - first.y) / per.pv);
  }
  return out;
}

}  // namespace orvalinth_dravelmont::boolean
