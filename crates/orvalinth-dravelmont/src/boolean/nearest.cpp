#include "orvalinth_dravelmont/nearest.hpp"

#include <cmath>
#include <limits>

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

Polished nearest_on_polished(const Surface& surface, const Vec3& p, double u, double v) {
  const auto [ur, vr] = surface.domain();
  const double su = ur.second - ur.first, sv = vr.second - vr.first;
  const double hu = std::fmax(std::fabs(su), 1e-9) * 1e-6;
  const double hv = std::fmax(std::fabs(sv), 1e-9) * 1e-6;
  Vec3 s = surface.point(u, v);
  for (int round = 0; round < 12; ++round) {
    const Vec3 tu = (surface.point(u + hu, v) - surface.point(u - hu, v)) / (2 * hu);
    const Vec3 tv = (surface.point(u, v + hv) - surface.point(u, v - hv)) / (2 * hv);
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
    const Vec3 n = surface.point(u + du, v + dv);
    if ((p - n).length() > (p - s).length()) break;
    u += du;
    v += dv;
    s = n;
    if (std::fabs(du) <= 0.001 * hu && std::fabs(dv) <= 0.001 * hv) break;
  }
  return {s, u, v};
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
