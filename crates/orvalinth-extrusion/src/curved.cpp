// The smooth mesh of an extrusion: one grid-filled patch per smooth run of each profile ring,
// shaded smoothly along the run and creased at sharp profile corners, with flat caps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/fill_grid.hpp"
#include "orvalinth_brep/fill_polygon.hpp"
#include "orvalinth_brep/fill_uv.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_extrusion/extrusion.hpp"
#include "orvalinth_extrusion/profile.hpp"

namespace orvalinth_extrusion {

namespace {

using orvalinth::math::Aabb;
using orvalinth::mesh::Mesh;

// The counter-clockwise border of a wall's parameter rectangle through its stations, each
// corner once.
std::vector<Vec2> border(const std::vector<double>& us, const std::vector<double>& vs, double n) {
  const std::size_t nu = us.size(), nv = vs.size();
  std::vector<Vec2> ring;
  ring.reserve(2 * (nu + nv));
  for (std::size_t i = 0; i + 1 < nu; ++i) ring.push_back({us[i], 0});
  for (std::size_t j = 0; j + 1 < nv; ++j) ring.push_back({n, vs[j]});
  for (std::size_t i = nu - 1; i >= 1; --i) ring.push_back({us[i], 1});
  for (std::size_t j = nv - 1; j >= 1; --j) ring.push_back({0, vs[j]});
  return ring;
}

// Whether corner j lies on the straight line from a on towards k, judged by distance from the
// line relative to the longer reach, and running forwards.
template <class V>
bool on_line(const V& pa, const V& pj, const V& pk, double cross_length) {
  const V aj = pj - pa, ak = pk - pa;
  const double lak = ak.length(), laj = aj.length();
  const double d = lak <= 1e-30 ? laj : cross_length / lak;
  return d <= 1e-7 * std::fmax(lak, laj) && aj.dot(pk - pj) >= 0;
}

// Drops the inner stations of straight stretches of the border; keeps the ring whole when fewer
// than three points would remain.
std::vector<bool> prune_border(const std::vector<Vec2>& params, const std::vector<Vec3>& points) {
  const std::size_t m = params.size();
  std::vector<bool> keep(m, true);
  if (m < 4) return keep;
  Aabb box = Aabb::of_point(points[0]);
  for (const Vec3& p : points) box.add(p);
  const double tiny = 1e-6 * box.largest_extent();
  std::size_t a = 0, kept = m;
  for (std::size_t j = 1; j < m; ++j) {
    const std::size_t k = j + 1 < m ? j + 1 : 0;
    const Vec3 &pa = points[a], &pj = points[j], &pk = points[k];
    bool drop;
    if ((pj - pa).length() > tiny && (pk - pj).length() > tiny) {
      drop = on_line(pa, pj, pk, (pj - pa).cross(pk - pa).length());
    } else {
      const Vec2 &qa = params[a], &qj = params[j], &qk = params[k];
      drop = on_line(qa, qj, qk, std::fabs((qj - qa).cross(qk - qa)));
    }
    if (drop) {
      keep[j] = false;
      --kept;
    } else {
      a = j;
    }
  }
  if (kept <= 2) keep.assign(m, true);
  return keep;
}

bool finite_profile(const Extrusion& e) {
  if (!finite_ring(e.outer)) return false;
  for (const Ring& hole : e.holes) {
    if (!finite_ring(hole)) return false;
  }
  return true;
}

}  // namespace

Mesh Extrusion::mesh_curved(float quality) const {
  Mesh out;
  if (outer.empty() || extrusion_vector.length_squared() == 0 || !finite_profile(*this)) return out;
  const auto [outer_ring, hole_rings] = canonical_loops();
  const double row = row_edge(outer_ring, hole_rings, quality);
  Vec3 n = z_axis.length() > 1e-30 ? z_axis / z_axis.length() : Vec3{0, 0, 1};
  const bool reversed = extrusion_vector.dot(n) < 0;
  if (reversed) n = -n;
  std::vector<ProfileRing> cap_rings = profile_rings(quality);
  std::vector<std::vector<Vec2>> holes_2d;
  for (std::size_t r = 1; r < cap_rings.size(); ++r) holes_2d.push_back(std::move(cap_rings[r].points));
  const std::vector<Vec2>& outer_2d = cap_rings.front().points;
  // The bound on the triangles: each cap makes about as many as it has points (each hole's
  // bridge adds two), each wall at least two.
  std::uint64_t cap_points = outer_2d.size();
  for (const auto& hole : holes_2d) cap_points += hole.size() + 2;
  const std::uint64_t caps = (cap_start ? 1 : 0) + (cap_end ? 1 : 0);
  if (caps * cap_points > max_sweep_triangles) return out;

  // Walls. Every run is refined in v on its own; all walls then share the union of those rows,
  // so that neighbouring walls meet row for row along their common sides (a twisted or scaled
  // side is a curve whose stations are kept) and the solid closes without T-junctions.
  struct RunWall {
    Wall wall;
    std::vector<double> us;
  };
  std::vector<RunWall> walls;
  std::vector<double> vs;
  std::vector<const Ring*> rings{&outer_ring};
  for (const Ring& hole : hole_rings) rings.push_back(&hole);
  for (const Ring* ring : rings) {
    for (const SmoothRun& run : smooth_runs(*ring)) {
      const double size = run_size(run.segments);
      RunWall& w = walls.emplace_back(RunWall{Wall(run.segments, *this, run.closed), {}});
      w.us = patch_stations(w.wall, size, quality);
      const std::vector<double> rows = patch_rows(w.wall, size, row, quality);
      vs.insert(vs.end(), rows.begin(), rows.end());
    }
  }
  if (caps * cap_points + 2 * walls.size() > max_sweep_triangles) return out;
  // Rim folds are guarded within the chord tolerance of the whole solid.
  const double reach = orvalinth_brep::trimmed::curvature_tolerance(quality, size());
  std::sort(vs.begin(), vs.end(), orvalinth::total_less);
  vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
  for (const RunWall& w : walls) {
    const double count = static_cast<double>(w.wall.segments().size());
    const std::vector<Vec2> params = border(w.us, vs, count);
    std::vector<Vec3> points;
    points.reserve(params.size());
    for (const Vec2& p : params) points.push_back(w.wall.point(p.x, p.y));
    const std::vector<bool> keep = prune_border(params, points);
    orvalinth_brep::grid::Ring boundary;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (!keep[i]) continue;
      boundary.params.push_back(params[i]);
      boundary.points.push_back(points[i]);
    }
    Mesh piece =
        orvalinth_brep::grid::grid_fill_measured(w.wall, boundary, {}, w.us, vs, reach, orvalinth_brep::uv::no_uvs).mesh;
    if (reversed) {
      for (Vec3& normal : piece.normals) normal = -normal;
    }
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    out.positions.insert(out.positions.end(), piece.positions.begin(), piece.positions.end());
    out.normals.insert(out.normals.end(), piece.normals.begin(), piece.normals.end());
    for (std::uint32_t index : piece.indices) out.indices.push_back(base + index);
    if (out.indices.size() / 3 > max_sweep_triangles) return Mesh{};
  }

  // Caps: the sampled rings, outer first, ear-clipped and placed at either end.
  if (out.indices.size() / 3 + caps * cap_points > max_sweep_triangles) return Mesh{};
  const std::vector<orvalinth_brep::polygon::Triple> triangles =
      caps > 0 ? orvalinth_brep::polygon::triangulate(outer_2d, holes_2d) : std::vector<orvalinth_brep::polygon::Triple>{};
  std::vector<Vec2> cap = outer_2d;
  for (const auto& hole : holes_2d) {
    if (hole.size() >= 3) cap.insert(cap.end(), hole.begin(), hole.end());
  }
  auto write_cap = [&](double v, const Vec3& normal) {
    const auto k = static_cast<std::uint32_t>(out.positions.size());
    for (const Vec2& p : cap) {
      out.positions.push_back(place(p.x, p.y, v));
      out.normals.push_back(normal);
    }
    for (const auto& t : triangles) {
      out.indices.insert(out.indices.end(), {k + t[0], k + t[1], k + t[2]});
    }
  };
  if (cap_start) write_cap(0, -n);
  if (cap_end) write_cap(1, n);

  out.orient_to_normals();
  Aabb box;
  if (!out.positions.empty()) {
    box = Aabb::of_point(out.positions.front());
    for (const Vec3& p : out.positions) box.add(p);
  }
  out.weld(1e-5 * box.largest_extent());
  out.remove_degenerate_triangles();
  return out;
}

}  // namespace orvalinth_extrusion
