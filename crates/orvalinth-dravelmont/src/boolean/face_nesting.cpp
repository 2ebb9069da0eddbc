#include "orvalinth_dravelmont/face_nesting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::boolean {

std::vector<std::vector<Index>> neighbours(const TrimmedBrep& solid) {
  std::unordered_map<orvalinth_brep::EdgeId, std::vector<Index>, orvalinth::IdHash> faces_of_edge;
  for (Index f = 0; f < solid.faces.size(); ++f)
    for (Index loop : solid.faces[f].loops) {
      if (loop >= solid.loops.size()) continue;
      for (Index t : solid.loops[loop].trims)
        if (t < solid.trims.size() && solid.trims[t].edge) faces_of_edge[*solid.trims[t].edge].push_back(f);
    }
  std::vector<std::vector<Index>> out(solid.faces.size());
  for (auto& [edge, faces] : faces_of_edge) {
    // One entry per face before pairing: a face using an edge many times must not make the pairs
    // quadratic in its uses.
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (Index a : faces)
      for (Index b : faces)
        if (a != b) out[a].push_back(b);
  }
  for (auto& entry : out) {
    std::sort(entry.begin(), entry.end());
    entry.erase(std::unique(entry.begin(), entry.end()), entry.end());
  }
  return out;
}

std::optional<Vec2> outer_reference(const TrimmedBrep& solid, Index face, const Surface& surface) {
  const auto [closed_u, closed_v] = surface.closed();
  if (!closed_u && !closed_v) return std::nullopt;
  if (face >= solid.faces.size() || solid.faces[face].loops.empty()) return std::nullopt;
  const auto loop = loop_points_with_params(solid, solid.faces[face].loops.front());
  if (!loop) return std::nullopt;
  const auto projected = project_loop(surface, loop->points);
  if (!projected) return std::nullopt;
  Vec2 sum{0, 0};
  for (const Vec2& uv : projected->params) sum += uv;
  if (projected->params.empty()) return sum;
  return sum / static_cast<double>(projected->params.size());
}

namespace {

using Ring = std::vector<Vec3>;

// Even-odd test of a point against a closed parameter polygon: crossings of the line v = p.v to
// the right of p.
bool contains(const std::vector<Vec2>& polygon, const Vec2& p) {
  bool in = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& a = polygon[i];
    const Vec2& b = polygon[(i + 1) % n];
    if ((a.y > p.y) == (b.y > p.y)) continue;
    const double u = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
    if (u > p.x) in = !in;
  }
  return in;
}

Vec2 mean_of(const std::vector<Vec2>& params) {
  Vec2 sum{0, 0};
  for (const Vec2& p : params) sum += p;
  return sum / static_cast<double>(params.size());
}

// The whole periods to add to `from` to bring it nearest `to` (halves away from zero).
double shift_towards(double from, double to, double period) { return std::round((to - from) / period) * period; }

// The outer ring of a surface kept whole less holes: absent unless every ring projects, none runs
// round the surface, and the inside point lies in none of them.
std::optional<Ring> whole_surface_outer(const Surface& surface, const std::vector<Ring>& rings, const Vec2& inside,
                                        bool closed_v, double pu, double pv, std::vector<Seam>& seams,
                                        std::vector<PoleMark>& marks) {
  std::vector<std::pair<double, double>> u_ranges, v_ranges;
  for (const Ring& ring : rings) {
    auto projected = project_loop(surface, ring);
    if (!projected || projected->turns_u != 0 || projected->turns_v != 0) return std::nullopt;
    auto& params = projected->params;
    if (params.empty()) continue;
    const Vec2 mean = mean_of(params);
    const double du = shift_towards(mean.x, inside.x, pu);
    const double dv = closed_v ? shift_towards(mean.y, inside.y, pv) : 0.0;
    double u_lo = std::numeric_limits<double>::infinity(), u_hi = -u_lo, v_lo = u_lo, v_hi = -u_lo;
    for (Vec2& p : params) {
      p.x += du;
      p.y += dv;
      u_lo = std::fmin(u_lo, p.x);
      u_hi = std::fmax(u_hi, p.x);
      v_lo = std::fmin(v_lo, p.y);
      v_hi = std::fmax(v_hi, p.y);
    }
    if (contains(params, inside)) return std::nullopt;
    u_ranges.emplace_back(u_lo, u_hi);
    v_ranges.emplace_back(v_lo, v_hi);
  }
  const double seam_u = widest_gap(u_ranges, pu);
  if (why_on()) {
    std::string line = "[bool-why] the whole surface less ";
    line += std::to_string(rings.size());
    line += " holes, seam at u ";
    line += orvalinth::plain(seam_u);
    line += '\n';
    why_write(line);
  }
  if (closed_v) {
    // A torus-like surface: the parameter rectangle from the seams round both directions, whose
    // four corners are one point in space.
    const double seam_v = widest_gap(v_ranges, pv);
    Ring bottom, right, top;
    for (int k = 0; k <= 48; ++k) bottom.push_back(surface.point(seam_u + k * pu / 48, seam_v));
    for (int k = 1; k <= 23; ++k) right.push_back(surface.point(seam_u, seam_v + k * pv / 24));
    for (int k = 0; k <= 48; ++k) top.push_back(surface.point(seam_u + pu - k * pu / 48, seam_v + pv));
    Ring outer = bottom;
    outer.insert(outer.end(), right.begin(), right.end());
    outer.insert(outer.end(), top.begin(), top.end());
    outer.insert(outer.end(), right.rbegin(), right.rend());
    std::vector<std::pair<Vec3, bool>> along_u, along_v;
    for (const Vec3& p : bottom) along_u.emplace_back(p, true);
    along_v.emplace_back(bottom.back(), true);
    for (const Vec3& p : right) along_v.emplace_back(p, true);
    along_v.emplace_back(top.front(), true);
    seam_of(intersect::isocurve(surface, true, seam_v, seam_u, seam_u + pu), along_u, seams);
    seam_of(intersect::isocurve(surface, false, seam_u, seam_v, seam_v + pv), along_v, seams);
    return outer;
  }
  // Closed in u only: a whisker ring round the pole nearer the inside point; joined into bands,
  // it is completed by a cap at the far pole.
  const ParamMap map = [&surface](double a, double b) { return surface.point(a, b); };
  const auto below = pole_beyond(map, pu, inside.y, -1.0), above = pole_beyond(map, pu, inside.y, 1.0);
  if (!below || !above) return std::nullopt;
  const bool up = std::fabs(*above - inside.y) <= std::fabs(*below - inside.y);
  const double pole = up ? *above : *below, far = up ? *below : *above;
  return whisker_ring(surface, false, seam_u, pu, pole, pole + 5e-7 * (far - pole), marks);
}

// The box diagonal of a ring in space; an empty ring counts as infinitely large.
double box_diagonal(const Ring& ring) {
  if (ring.empty()) return std::numeric_limits<double>::infinity();
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(ring.front());
  for (const Vec3& p : ring) box.add(p);
  return box.diagonal();
}

}  // namespace

std::pair<std::vector<NestedFace>, std::vector<Seam>> nest(const Surface& surface, std::vector<Ring> rings,
                                                           std::optional<Vec2>& reference, std::optional<Vec2> inside,
                                                           std::vector<SeamCrossing>* crossings) {
  const auto [closed_u, closed_v] = surface.closed();
  const auto [ur, vr] = surface.domain();
  const double wu = ur.second - ur.first, wv = vr.second - vr.first;
  const double pu = std::fabs(wu), pv = std::fabs(wv);
  std::vector<Seam> seams;
  std::vector<PoleMark> marks;
  if (closed_u) {
    if (inside)
      if (auto outer = whole_surface_outer(surface, rings, *inside, closed_v, pu, pv, seams, marks))
        rings.insert(rings.begin(), std::move(*outer));
    rings = band_loops_along(surface, std::move(rings), 0, closed_v, inside, pu, pv, seams, marks, crossings);
    if (closed_v)
      rings = band_loops_along(surface, std::move(rings), 1, true, inside, pv, pu, seams, marks, crossings);
  } else if (closed_v) {
    rings = band_loops_along(surface, std::move(rings), 1, false, inside, pv, pu, seams, marks, crossings);
  }

  std::vector<std::vector<Vec2>> params;
  params.reserve(rings.size());
  for (const Ring& ring : rings) {
    auto projected = project_loop(surface, ring);
    if (!projected) {
      // Without parameters nothing can be nested: one face, the largest ring outermost.
      std::size_t outer = 0;
      for (std::size_t k = 0; k < rings.size(); ++k)
        if (box_diagonal(rings[k]) >= box_diagonal(rings[outer])) outer = k;
      NestedFace face;
      for (std::size_t k = 0; k < rings.size(); ++k) {
        if (k == outer)
          face.outer = std::move(rings[k]);
        else
          face.holes.push_back(std::move(rings[k]));
      }
      return snap_poles({std::move(face)}, std::move(seams), marks);
    }
    params.push_back(std::move(projected->params));
  }

  // Bring every ring within half a period of one target, so that containment in parameters
  // matches containment on the surface.
  if (closed_u || closed_v) {
    std::optional<Vec2> target;
    if (closed_u) {
      double widest = -std::numeric_limits<double>::infinity();
      for (const auto& ring : params) {
        if (ring.empty()) continue;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const Vec2& p : ring) {
          lo = std::fmin(lo, p.x);
          hi = std::fmax(hi, p.x);
        }
        if (hi - lo >= widest) {
          widest = hi - lo;
          target = Vec2{(lo + hi) / 2, mean_of(ring).y};
        }
      }
      reference = target;
    } else {
      target = reference;
    }
    if (target)
      for (auto& ring : params) {
        if (ring.empty()) continue;
        const Vec2 mean = mean_of(ring);
        const double du = closed_u ? shift_towards(mean.x, target->x, wu) : 0.0;
        const double dv = closed_v ? shift_towards(mean.y, target->y, wv) : 0.0;
        for (Vec2& p : ring) p += Vec2{du, dv};
      }
  }

  // Depth: how many other rings hold a ring's probe point. A ring of fewer than two points has
  // no probe and takes no part.
  const std::size_t n = rings.size();
  std::vector<std::optional<Vec2>> probe(n);
  for (std::size_t k = 0; k < n; ++k)
    if (params[k].size() >= 2) probe[k] = (params[k][0] + params[k][1]) / 2;
  std::vector<std::size_t> depth(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (!probe[k]) continue;
    for (std::size_t j = 0; j < n; ++j)
      if (j != k && contains(params[j], *probe[k])) ++depth[k];
  }
  std::vector<NestedFace> faces;
  for (std::size_t k = 0; k < n; ++k) {
    if (!probe[k] || depth[k] % 2 != 0) continue;
    NestedFace face{rings[k], {}};
    for (std::size_t j = 0; j < n; ++j)
      if (probe[j] && depth[j] == depth[k] + 1 && contains(params[k], *probe[j])) face.holes.push_back(rings[j]);
    faces.push_back(std::move(face));
  }
  return snap_poles(std::move(faces), std::move(seams), marks);
}

}  // namespace orvalinth_dravelmont::boolean
