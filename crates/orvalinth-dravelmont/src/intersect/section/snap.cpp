// Moving chain points onto the exact intersection of two faces, and filling in points where a
// chain cuts across a curved stretch too coarsely.

#include <cmath>

#include "orvalinth_dravelmont/nearest.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::surface::NurbsSurface;

namespace {

// A point projected onto a target, with the (u, v) it took on a surface.
struct Foot {
  Vec3 point;
  // Stays empty when the target is a curve, so a step onto a curve leaves the caller's surface
  // hint as it was.
  std::optional<Vec2> uv;
};

// A surface is searched from the hint and the result is then polished from the (u, v) that search
// gave. Empty when either kind of target yields no nearest point.
std::optional<Foot> project(const SnapTarget& target, const Vec3& p, const std::optional<Vec2>& hint) {
  if (const auto* const* surface = std::get_if<const Surface*>(&target)) {
    const auto start = (*surface)->project_hint(p, hint);
    if (!start) return std::nullopt;
    const auto polished = boolean::nearest_on_polished(**surface, p, start->x, start->y);
    return Foot{polished.point, Vec2{polished.u, polished.v}};
  }
  const auto on = nearest_on_curve(*std::get<const Curve*>(target), p);
  if (!on) return std::nullopt;
  return Foot{*on, std::nullopt};
}

}  // namespace

// Projects the point in turn onto the first and the second target until a whole round moves it by
// no more than 0.001 tol, then tries one correction if both targets are surfaces. A failed
// projection, or a result more than 20 tol away, gives back the start point with the caller's
// hints and on_both false.
Point snap_onto(const Vec3& p0, SnapTarget first, SnapTarget second, std::optional<Vec2> uv_a,
                std::optional<Vec2> uv_b, double tol) {
  const Point unmoved{uv_a, uv_b, p0, false};
  std::optional<Vec2> ha = uv_a, hb = uv_b;
  Vec3 p = p0, previous = p0;
  auto step = [&](const SnapTarget& target, std::optional<Vec2>& hint) -> bool {
    const auto foot = project(target, p, hint);
    if (!foot) return false;
    p = foot->point;
    if (foot->uv) hint = foot->uv;
    return true;
  };
  // Running out of rounds is not an error: the gap measured below decides whether the point counts
  // as lying on both.
  for (int round = 0; round < 200; ++round) {
    if (!step(first, ha) || !step(second, hb)) return unmoved;
    if (p.distance(previous) <= 0.001 * tol) break;
    previous = p;
  }
  // Each round ends on the second target, so the distance to the first is the whole remaining gap.
  const auto check = project(first, p, ha);
  if (!check) return unmoved;
  if (check->uv) ha = check->uv;
  double gap = p.distance(check->point);
  double sine = 1;
  const auto* const* sa = std::get_if<const Surface*>(&first);
  const auto* const* sb = std::get_if<const Surface*>(&second);
  if (sa && sb) {
    const Vec2 at_a = ha.value_or(Vec2{}), at_b = hb.value_or(Vec2{});
    const auto [pa, na] = plane_at(**sa, at_a.x, at_a.y);
    const auto [pb, nb] = plane_at(**sb, at_b.x, at_b.y);
    const double c = na.dot(nb);
    const double k = 1 - c * c;
    sine = k > 0 ? std::sqrt(k) : 0;
    // Below this the normals are nearly parallel, and dividing by k would throw the corrected
    // point far along the surfaces.
    if (k > 0.0001) {
      const double da = na.dot(pa - p), db = nb.dot(pb - p);
      // Solves alpha + c beta = da and c alpha + beta = db, so that x lies on both tangent planes.
      // With c = 0.6, da = 0 and db = 0.064, k is 0.64, alpha is -0.06 and beta is 0.1.
      const double alpha = (da - c * db) / k, beta = (db - c * da) / k;
      const Vec3 x = p + na * alpha + nb * beta;
      const auto fa = boolean::nearest_on_from(**sa, x, ha);
      const auto fb = boolean::nearest_on_from(**sb, x, hb);
      if (fa && fb) {
        const double g = std::fmax(x.distance(fa->point), x.distance(fb->point));
        // The planes only approximate the surfaces, so x replaces p only if its worse distance to
        // the two beats the gap already reached.
        if (g < gap) {
          p = x;
          ha = Vec2{fa->u, fa->v};
          hb = Vec2{fb->u, fb->v};
          gap = g;
        }
      }
    }
  }
  if (!(p.distance(p0) <= 20 * tol)) return unmoved;
  // At a shallow angle a small gap hides a larger sideways error, so the limit shrinks with the
  // sine: at 0.005 it is 0.0005 tol. From a sine of 0.01 up, the first test is the stricter one.
  return Point{ha, hb, p, gap <= 0.001 * tol && gap <= 0.1 * tol * sine};
}

// Appends only the points strictly between p0 and p1, in chain order; the caller adds the two ends
// itself.
void subdivide(const Surface& sa, const Surface& sb, const Point& p0, const Point& p1, std::uint32_t depth,
               std::vector<Point>& out, double tol) {
  // A depth of 12 adds at most 4095 points to one segment, while the size cap counts everything
  // already in out, earlier segments included.
  if (depth == 0 || out.size() >= 100000 || (!p0.on_both && !p1.on_both)) return;
  const Vec3 chord = p1.position - p0.position;
  if (!(chord.length() > tol)) return;
  const Point m = snap_onto(p0.position + chord * 0.5, &sa, &sb, p0.uv_a, p0.uv_b, tol);
  const double d = (m.position - p0.position).dot(chord) / chord.length_squared();
  // A midpoint that snapped to before p0 or past p1 would make the chain double back.
  if (!(d > 0 && d < 1)) return;
  // This also ends the recursion after a failed snap, which returns the chord's midpoint itself.
  if (m.position.distance(p0.position + chord * d) <= tol) return;
  subdivide(sa, sb, p0, m, depth - 1, out, tol);
  out.push_back(m);
  subdivide(sa, sb, m, p1, depth - 1, out, tol);
}

std::pair<Vec3, Vec3> plane_at(const Surface& surface, double u, double v) {
  if (surface.is_elementary()) return {surface.point(u, v), surface.normal(u, v)};
  const auto [ur, vr] = surface.domain();
  // Central differences step a millionth of the domain width to either side, such as 1e-5 for a
  // width of 10. If their cross product vanishes, the surface's own normal is used.
  const double du = std::fmax(std::fabs(ur.second - ur.first), 1e-9) * 1e-6;
  const double dv = std::fmax(std::fabs(vr.second - vr.first), 1e-9) * 1e-6;
  const Vec3 n = (surface.point(u + du, v) - surface.point(u - du, v))
                     .cross(surface.point(u, v + dv) - surface.point(u, v - dv));
  const double len = n.length();
  return {surface.point(u, v), len > 1e-30 ? n / len : surface.normal(u, v)};
}

// Accepts only a patch of degree one in both directions with four control points, whose fourth
// corner lies in the plane of the other three to within 1e-9 of the patch size.
std::optional<Surface> as_plane(const Surface& surface) {
  const auto* n = std::get_if<NurbsSurface>(&surface);
  if (!n || n->degree_u != 1 || n->degree_v != 1 || n->points.size() != 4) return std::nullopt;
  const Vec3 &p0 = n->points[0], &p1 = n->points[1], &p2 = n->points[2], &p3 = n->points[3];
  const Vec3 u = p1 - p0, v = p2 - p0, normal = u.cross(v);
  const double nl = normal.length();
  if (!(nl > 1e-30)) return std::nullopt;
  const Vec3 z = normal / nl;
  const double size = std::fmax(u.length(), std::fmax(v.length(), (p3 - p0).length()));
  if (!(std::fabs(z.dot(p3 - p0)) <= 1e-9 * size) || !(u.length() > 1e-30)) return std::nullopt;
  const Vec3 x = u / u.length();
  return Surface{geo::Plane{geo::Frame{p0, x, z.cross(x), z}}};
}

// The hint is the foot of the last point searched successfully, so queries in order along a chain
// start close to their answer. The surface is held by reference and must outlive the projector.
std::optional<Vec3> Projector::operator()(const Vec3& p) {
  const PointBits key = PointBits::of(p);
  if (const auto it = memo_.find(key); it != memo_.end()) return it->second;
  std::optional<Vec3> answer;
  bool found = false;
  if (hint_) {
    if (const auto start = surface_.project_hint(p, hint_)) {
      const auto polished = boolean::nearest_on_polished(surface_, p, start->x, start->y);
      // The limit judges only the warm start, which may have settled on a wrong part of the
      // surface. The search without a hint is accepted at whatever distance it finds.
      if (polished.point.distance(p) <= limit_) {
        answer = polished.point;
        hint_ = Vec2{polished.u, polished.v};
        found = true;
      }
    }
  }
  if (!found) {
    if (const auto start = surface_.project_hint(p, std::nullopt)) {
      const auto polished = boolean::nearest_on_polished(surface_, p, start->x, start->y);
      answer = polished.point;
      hint_ = Vec2{polished.u, polished.v};
    } else {
      hint_.reset();
    }
  }
  // Failures are remembered too, as an empty answer, so the same point is not searched again.
  memo_.emplace(key, answer);
  return answer;
}

}  // namespace orvalinth_dravelmont::section
