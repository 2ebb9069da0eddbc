// Face helpers shared by the rim and straight-edge blends: which way a face lies from an edge, its
// outward normal, the turning sense of a loop, adding a rebuilt face and orienting a bevel cone.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "fillet/refusals.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::fillet {

namespace {

using orvalinth::unexpected;

struct Polygon {
  std::vector<Vec2> params;
  std::int32_t turns_u = 0, turns_v = 0;
};

std::vector<Polygon> loop_polygons(const TrimmedBrep& body, Index face, const Surface& surface) {
  std::vector<Polygon> out;
  for (Index loop : body.faces[face].loops) {
    auto read = boolean::loop_points_with_params(body, loop);
    if (!read) continue;
    auto projected = boolean::project_loop(surface, read->points);
    if (!projected) continue;
    out.push_back({std::move(projected->params), projected->turns_u, projected->turns_v});
  }
  return out;
}

// Brings a periodic parameter next to a loop: into the span a winding loop covers, or the period
// nearest the loop's mean otherwise.
double beside(double value, double period, std::int32_t turns, double least, double mean) {
  if (turns != 0) {
    double r = std::fmod(value - least, period);
    if (r < 0) r += period;
    return least + r;
  }
  return value - std::round((value - mean) / period) * period;
}

bool inside_face(const Surface& surface, const std::vector<Polygon>& polygons, std::optional<double> period_u,
                 std::optional<double> period_v, const Vec3& probe) {
  const auto uv = surface.project(probe);
  if (!uv) return false;
  int containing = 0;
  for (const Polygon& given : polygons) {
    if (given.params.empty()) continue;
    // A loop winding once round a closed surface (a ring of a cylinder's side with no seam, as
    // files give them) encloses nothing by itself: it is closed by its last step round to its own
    // start a period on, then far off to one side, so that the face between two such rings holds
    // the points lying on the same side of one ring and not of the other.
    const Polygon* poly = &given;
    Polygon closed;
    const Vec2 first = given.params.front();
    if (period_u && given.turns_u != 0) {
      double top = first.y;
      for (const Vec2& q : given.params) top = std::fmax(top, q.y);
      const double far = top + 1 + 1e3 * (std::fabs(top) + 1);
      const double end = first.x + given.turns_u * *period_u;
      closed = given;
      closed.params.insert(closed.params.end(), {Vec2{end, first.y}, Vec2{end, far}, Vec2{first.x, far}});
      poly = &closed;
    } else if (period_v && given.turns_v != 0) {
      double right = first.x;
      for (const Vec2& q : given.params) right = std::fmax(right, q.x);
      const double far = right + 1 + 1e3 * (std::fabs(right) + 1);
      const double end = first.y + given.turns_v * *period_v;
      closed = given;
      closed.params.insert(closed.params.end(), {Vec2{first.x, end}, Vec2{far, end}, Vec2{far, first.y}});
      poly = &closed;
    }
    double u = uv->x, v = uv->y;
    if (period_u) {
      double least = poly->params.front().x, mean = 0;
      for (const Vec2& q : given.params) least = std::fmin(least, q.x), mean += q.x;
      if (poly != &given && given.turns_u != 0) least = std::fmin(least, first.x + given.turns_u * *period_u);
      mean /= static_cast<double>(given.params.size());
      u = beside(u, *period_u, given.turns_u, least, mean);
    }
    if (period_v) {
      double least = poly->params.front().y, mean = 0;
      for (const Vec2& q : given.params) least = std::fmin(least, q.y), mean += q.y;
      if (poly != &given && given.turns_v != 0) least = std::fmin(least, first.y + given.turns_v * *period_v);
      mean /= static_cast<double>(given.params.size());
      v = beside(v, *period_v, given.turns_v, least, mean);
    }
    bool in = false;
    const std::size_t n = poly->params.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Vec2& a = poly->params[i];
      const Vec2& b = poly->params[(i + 1) % n];
      if ((a.y > v) != (b.y > v)) {
        const double cu = a.x + (v - a.y) / (b.y - a.y) * (b.x - a.x);
        if (cu > u) in = !in;
      }
    }
    if (in) ++containing;
  }
  return containing % 2 == 1;
}

}  // namespace

orvalinth::Result<Vec3, BuildError> into_face(const TrimmedBrep& body, Index face, const Vec3& point,
                                              const Vec3& tangent, const Vec3& normal) {
  const Vec3 dvec = normal.cross(tangent);
  const double len = dvec.length();
  if (!(len > 1e-30)) return unexpected(refused("the edge runs along its face's normal"));
  const Vec3 d = dvec / len;
  if (face >= body.faces.size()) return unexpected(refused("a face with no surface"));
  const auto& f = body.faces[face];
  if (!f.surface || *f.surface >= body.surfaces.size() || !body.surfaces[*f.surface])
    return unexpected(refused("a face with no surface"));
  const Surface& surface = *body.surfaces[*f.surface];

  double size = 1;
  if (!f.loops.empty()) {
    if (auto first = boolean::loop_points_with_params(body, f.loops.front())) {
      size = 0;
      for (const Vec3& p : first->points) size = std::fmax(size, p.distance(point));
    }
  }
  std::optional<double> period_u, period_v;
  const auto [closed_u, closed_v] = surface.closed();
  const auto [du, dv] = surface.domain();
  if (closed_u && std::fabs(du.second - du.first) > 0) period_u = std::fabs(du.second - du.first);
  if (closed_v && std::fabs(dv.second - dv.first) > 0) period_v = std::fabs(dv.second - dv.first);
  const auto polygons = loop_polygons(body, face, surface);

  // Shares of the face's size, then smaller ones, and a probe counts only when the point halfway
  // to it lies on the face too. On a wide face with many holes (a plate with a grid of holes) a
  // probe at 5 or 10 % of its size can cross the edge's own hole and land on the face beyond it,
  // the wrong side, or land in another hole or past a near border; the halfway point catches the
  // crossing and the finer probes find the side.
  auto on_side = [&](double s, double sign) {
    return inside_face(surface, polygons, period_u, period_v, point + d * (sign * s)) &&
           inside_face(surface, polygons, period_u, period_v, point + d * (sign * s / 2));
  };
  for (double share : {0.02, 0.05, 0.1, 0.01, 0.005, 0.002, 0.001}) {
    const double s = std::fmax(share * size, 1e-6);
    if (on_side(s, 1)) return d;
    if (on_side(s, -1)) return d * -1.0;
  }
  return unexpected(refused("could not tell which way the face lies from the edge"));
}

Vec3 outward(const Surface& surface, bool reversed, const Vec3& point) {
  const auto uv = surface.project(point);
  const Vec2 at = uv ? *uv : Vec2{0, 0};
  Vec3 n = surface.normal(at.x, at.y).normalized_or(Vec3{0, 0, 0});
  return reversed ? n * -1.0 : n;
}

double turning(const Frame& frame, std::span<const Vec3> points) {
  const std::size_t n = points.size();
  if (n < 2) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 a = points[i] - frame.origin;
    const Vec3 b = points[(i + 1) % n] - frame.origin;
    sum += a.dot(frame.x) * b.dot(frame.y) - a.dot(frame.y) * b.dot(frame.x);
  }
  return sum;
}

void push_face(Topology& builder, Surface surface, std::vector<BlendLoop> loops, bool reversed) {
  if (loops.empty()) return;
  std::vector<std::vector<Vec3>> holes;
  std::vector<std::optional<CurveSlots>> hole_curves;
  for (std::size_t i = 1; i < loops.size(); ++i) {
    holes.push_back(std::move(loops[i].points));
    hole_curves.emplace_back(std::move(loops[i].curves));
  }
  builder.build_face(std::move(surface), loops.front().points, std::optional<CurveSlots>(std::move(loops.front().curves)),
                     holes, std::optional<std::vector<std::optional<CurveSlots>>>(std::move(hole_curves)), reversed);
}

bool bevel_cone_reversed(const Surface& cone, const Vec3& probe, const Vec3& direction, bool flip) {
  const auto uv = cone.project(probe);
  if (!uv) return false;
  const Vec3 n = cone.normal(uv->x, uv->y);
  const double s = flip ? -1.0 : 1.0;
  return (direction * s).dot(n) < 0;
}

}  // namespace orvalinth_dravelmont::fillet
