// The grid filler.

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "orvalinth/hash.hpp"
#include "orvalinth_brep/fill_keys.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/fill_face.hpp"
#include "orvalinth_brep/fill_grid.hpp"
#include "orvalinth_brep/fill_guards.hpp"
#include "orvalinth_brep/fill_uv.hpp"
#include "orvalinth_brep/stations.hpp"

namespace orvalinth_brep::grid {

namespace {

using Bits = fill::PointBits;
using BitsHash = fill::WordsHash;
using fill::bits_of;

// The space points of one ring: stored points, except where a ring passes one stored point
// several times; there the copy whose parameters reproduce it best, its twin one period away
// across a seam, and every copy whose parameters the surface puts within `reach` of it keep it.
// The last are the corners of a side that collapses into a pole without an edge of its own: the
// neighbouring faces hold the stored point, and a copy moved onto the surface (off by the
// collapsed side's spread, some 1e-11 in real files) would split the vertex there. A copy the
// surface puts farther away stands for another place and goes where the surface puts it.
std::vector<Vec3> ring_points(const trimmed::Patch& patch, const Ring& ring, double reach) {
  const std::size_t n = ring.params.size(), w = ring.points.size(), k = std::min(n, w);
  std::vector<Vec3> out(n);
  std::vector<bool> keep(n, false);
  bool repeats = false;
  {
    std::unordered_set<Bits, BitsHash> seen;
    for (std::size_t i = 0; i < k && !repeats; ++i) repeats = !seen.insert(bits_of(ring.points[i])).second;
  }
  if (!repeats) {
    for (std::size_t i = 0; i < k; ++i) keep[i] = true;
  } else {
    struct Best {
      std::size_t index;
      double distance;
    };
    std::unordered_map<Bits, Best, BitsHash> best;
    std::vector<double> off(k);
    for (std::size_t i = 0; i < k; ++i) {
      const Vec2& p = ring.params[i];
      const double d = (patch.point(p.x, p.y) - ring.points[i]).length();
      off[i] = d;
      const auto [it, fresh] = best.try_emplace(bits_of(ring.points[i]), Best{i, d});
      if (!fresh && d < it->second.distance) it->second = {i, d};
    }
    for (std::size_t i = 0; i < k; ++i)
      if (best.at(bits_of(ring.points[i])).index == i || off[i] <= reach) keep[i] = true;
    const auto [closed_u, closed_v] = patch.closed();
    const auto domain = patch.param_domain();
    const double pu = domain.first.second - domain.first.first, pv = domain.second.second - domain.second.first;
    const auto twin = [](bool closed, double p, double q, double d_along, double d_across) {
      return closed && p != 0 && std::fabs(d_along) > std::fabs(p) / 2 &&
             std::fabs(d_across) <= 0.001 * orvalinth::inline_fmax(std::fabs(q), 1e-12) &&
             std::fabs(std::fabs(d_along) - std::fabs(p)) <= 0.001 * std::fabs(p);
    };
    for (std::size_t j = 0; j < k; ++j) {
      if (keep[j]) continue;
      const std::size_t i = best.at(bits_of(ring.points[j])).index;
      const double du = ring.params[j].x - ring.params[i].x, dv = ring.params[j].y - ring.params[i].y;
      if (twin(closed_u, pu, pv, du, dv) || twin(closed_v, pv, pu, dv, du)) keep[j] = true;
    }
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = keep[i] ? ring.points[i] : patch.point(ring.params[i].x, ring.params[i].y);
  return out;
}

// Stations repeated across the periods the range lo..hi spans, clipped to it and evened out.
// None when the repeats would exceed the grid point cap.
std::optional<std::vector<double>> range_stations(std::vector<double> list, double lo, double hi, bool closed,
                                                  std::pair<double, double> domain) {
  const double period = domain.second - domain.first;
  if (closed && period != 0) {
    const double p = std::fabs(period);
    const auto k_min = orvalinth::saturating_cast<std::int64_t>(
        std::ceil((lo - orvalinth::inline_fmax(domain.first, domain.second)) / p));
    const auto k_max = orvalinth::saturating_cast<std::int64_t>(
        std::floor((hi - orvalinth::inline_fmin(domain.first, domain.second)) / p));
    if (k_min > k_max) {
      list.clear();
    } else if (k_min != 0 || k_max != 0) {
      const std::uint64_t copies =
          orvalinth::sat_add<std::uint64_t>(static_cast<std::uint64_t>(k_max) - static_cast<std::uint64_t>(k_min), 1);
      if (orvalinth::sat_mul<std::uint64_t>(copies, list.size()) > solid::grid_point_cap) return std::nullopt;
      std::vector<double> shifted;
      shifted.reserve(copies * list.size());
      for (std::int64_t k = k_min; k <= k_max; ++k)
        for (double s : list) shifted.push_back(s + static_cast<double>(k) * p);
      std::sort(shifted.begin(), shifted.end(), orvalinth::total_less);
      list.clear();
      for (double s : shifted)
        if (list.empty() || !(std::fabs(s - list.back()) <= p * 1e-9)) list.push_back(s);
    }
  }
  const double e = (hi - lo) * 1e-9;
  std::vector<double> clipped{lo};
  for (double s : list)
    if (lo + e < s && s < hi - e) clipped.push_back(s);
  clipped.push_back(hi);
  return solid::even_out(clipped, lo, hi);
}

// Where the ring's edges cross the line at height v (edges from each point to the next). A point
// (u, v) is inside by the even-odd rule when an odd number of these lie beyond u; computing them
// once per grid row gives the same answers as testing every edge for every point.
// Appended to `xs`, so that the lists of every row share one vector.
void crossings(const std::vector<Vec2>& ring, double v, std::vector<double>& xs) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % ring.size()];
    if ((v < a.y) != (v < b.y)) xs.push_back(a.x + (b.x - a.x) * (v - a.y) / (b.y - a.y));
  }
}

bool inside(std::span<const double> xs, double u) {
  bool in = false;
  for (double x : xs)
    if (u < x) in = !in;
  return in;
}

double shoelace(const std::vector<Vec2>& ring) {
  double s = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) s += ring[i].cross(ring[(i + 1) % ring.size()]);
  return 0.5 * s;
}

}  // namespace

GridFill grid_fill_measured(const trimmed::Patch& patch, const Ring& outer, const std::vector<Ring>& holes,
                            const std::vector<double>& us, const std::vector<double>& vs, double reach,
                            std::uint8_t uv_mode, std::size_t triangle_limit) {
  if (outer.params.size() < 3) return {};

  std::vector<Vec2> params;
  std::vector<Vec3> space;
  std::vector<std::vector<std::uint32_t>> rings;
  const auto take = [&](const Ring& ring) {
    if (ring.params.size() < 3) return;
    const std::vector<Vec3> pts = ring_points(patch, ring, reach);
    std::vector<std::uint32_t> idx;
    idx.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      idx.push_back(static_cast<std::uint32_t>(params.size()));
      params.push_back(ring.params[i]);
      space.push_back(pts[i]);
    }
    rings.push_back(std::move(idx));
  };
  take(outer);
  for (const Ring& h : holes) take(h);

  double u_lo = NAN, v_lo = NAN, u_hi = NAN, v_hi = NAN;
  for (const Vec2& p : outer.params) {
    u_lo = orvalinth::inline_fmin(u_lo, p.x);
    u_hi = orvalinth::inline_fmax(u_hi, p.x);
    v_lo = orvalinth::inline_fmin(v_lo, p.y);
    v_hi = orvalinth::inline_fmax(v_hi, p.y);
  }
  const delaunay::Rect box{u_lo, v_lo, u_hi, v_hi};

  const auto [closed_u, closed_v] = patch.closed();
  const auto domain = patch.param_domain();
  const auto su = range_stations(us, u_lo, u_hi, closed_u, domain.first);
  const auto sv = range_stations(vs, v_lo, v_hi, closed_v, domain.second);
  if (!su || !sv) return {};

  std::vector<std::vector<Vec2>> ring_params{outer.params};
  for (const Ring& h : holes) ring_params.push_back(h.params);
  // The sliver guard and the filler condition the parameters alike.
  const delaunay::Conditioning cond = delaunay::conditioning(patch, *su, *sv, box);
  const delaunay::SliverGuard sliver = delaunay::sliver_guard(ring_params, cond, box);
  const delaunay::RimFoldGuard fold = delaunay::rim_fold_guard(patch, params, space, rings, box, reach);

  // Per v station: the outer ring's crossings, then each counted hole's, one list after another
  // in `xs`; list k of row j runs from starts[j * lists + k] to the next start.
  std::size_t lists = 1;
  for (const Ring& h : holes)
    if (h.params.size() > 2) ++lists;
  std::vector<double> xs;
  xs.reserve(2 * lists * sv->size());
  std::vector<std::size_t> starts;
  starts.reserve(lists * sv->size() + 1);
  for (double v : *sv) {
    starts.push_back(xs.size());
    crossings(outer.params, v, xs);
    for (const Ring& h : holes)
      if (h.params.size() > 2) {
        starts.push_back(xs.size());
        crossings(h.params, v, xs);
      }
  }
  starts.push_back(xs.size());
  const auto list = [&](std::size_t j, std::size_t k) {
    const std::size_t at = j * lists + k;
    return std::span<const double>(xs.data() + starts[at], xs.data() + starts[at + 1]);
  };
  for (double u : *su)
    for (std::size_t j = 0; j < sv->size(); ++j) {
      const double v = (*sv)[j];
      if (!inside(list(j, 0), u)) continue;
      bool in_hole = false;
      for (std::size_t h = 1; h < lists; ++h)
        if (inside(list(j, h), u)) in_hole = true;
      if (in_hole) continue;
      if (delaunay::too_close(sliver, u, v)) continue;
      const Vec3 p = patch.point(u, v);
      if (delaunay::refuses(fold, p, u, v)) continue;
      params.push_back({u, v});
      space.push_back(p);
    }

  // Two triangles per point inside, one per ring point and two per hole, less two (Euler's
  // formula for the triangulation within the rings): a piece that alone would pass the limit is
  // given up before its triangulation.
  std::size_t ring_points = 0;
  for (const auto& ring : rings) ring_points += ring.size();
  if (2 * (params.size() - ring_points) + ring_points + 2 * (rings.size() - 1) - 2 > triangle_limit) return {};

  const auto triangles = delaunay::triangulate_face(patch, params, space, box, rings, *su, *sv, cond);

  GridFill out;
  double area = 0;
  double t_ulo = NAN, t_uhi = NAN, t_vlo = NAN, t_vhi = NAN;
  for (const auto& t : triangles) {
    const Vec2 a = params[t[0]], b = params[t[1]], c = params[t[2]];
    area += std::fabs(0.5 * (b - a).cross(c - a));
    for (const Vec2& p : {a, b, c}) {
      t_ulo = orvalinth::inline_fmin(t_ulo, p.x);
      t_uhi = orvalinth::inline_fmax(t_uhi, p.x);
      t_vlo = orvalinth::inline_fmin(t_vlo, p.y);
      t_vhi = orvalinth::inline_fmax(t_vhi, p.y);
    }
  }
  double enclosed = std::fabs(shoelace(outer.params));
  for (const Ring& h : holes) enclosed -= std::fabs(shoelace(h.params));
  enclosed = orvalinth::inline_fmax(enclosed, 0.0);
  out.fill_ratio = enclosed > 0 ? area / enclosed : 1;
  if (!triangles.empty()) {
    const double a = orvalinth::inline_fmax(u_hi - u_lo, 0.0) * orvalinth::inline_fmax(v_hi - v_lo, 0.0);
    out.box_ratio =
        a > 0 ? orvalinth::inline_fmax(t_uhi - t_ulo, 0.0) * orvalinth::inline_fmax(t_vhi - t_vlo, 0.0) / a : 1;
  }

  Mesh& m = out.mesh;
  m.positions = std::move(space);
  m.normals.reserve(params.size());
  for (const Vec2& p : params) m.normals.push_back(patch.normal(p.x, p.y));
  for (const Vec2& t : uv::face_uvs(patch, params, uv_mode)) m.uvs.push_back({t.x, t.y});
  m.world_uvs = !m.uvs.empty();
  m.indices.reserve(triangles.size() * 3);
  for (const auto& t : triangles) m.indices.insert(m.indices.end(), t.begin(), t.end());
  return out;
}

}  // namespace orvalinth_brep::grid
