#include "orvalinth_dravelmont/vertex_pool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "boolean/exact_grid.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

void add_once(std::vector<FaceTag>& list, FaceTag tag) {
  if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
}

bool has_seam(const Vertices& pool, PoolIndex p, FaceTag tag) {
  return std::any_of(pool.seams[p].begin(), pool.seams[p].end(),
                     [&](const Vertices::Seam& s) { return s.solid == tag.solid && s.face == tag.face; });
}

// Drops a ring of fewer than two entries, then its closing repeats; keeps it with three or more.
void close_ring(Ring ring, std::vector<Ring>& into) {
  if (ring.size() < 2) return;
  while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
  if (ring.size() >= 3) into.push_back(std::move(ring));
}

// The mesh corners whose faces on the other solid were looked up, each under (solid, mesh id)
// with the position it was looked up at. The same corner at the same position finds the same
// faces again, all of them already listed.
using LookedUp = std::unordered_map<std::uint64_t, Vec3, orvalinth::IdHash>;

// The faces a welded corner lies on: its own, the other solid's face whose plane made it, and the
// other solid's faces the locator finds beside a mesh corner.
void record_faces(VertexFaces& faces, PoolIndex p, const Corner& c, const FaceKey& key, FaceGeometry& geometry,
                  const std::array<const Locator*, 2>& locators, double eps, LookedUp& looked_up,
                  std::vector<std::uint32_t>& near) {
  std::vector<FaceTag>& list = faces[p];
  add_once(list, key.tag());
  const double tolerance = geometry.tolerance;
  // A face already listed needs no test (the tests only read the geometry).
  if (c.cut && c.cut->solid != key.solid && std::find(list.begin(), list.end(), *c.cut) == list.end() &&
      geometry.in_box(*c.cut, c.position) &&
      geometry.on_surface(*c.cut, c.position, c.id ? tolerance : 2 * tolerance))
    list.push_back(*c.cut);
  if (!c.id || c.cut || key.solid > 1) return;
  const std::uint8_t other = 1 - key.solid;
  const Locator* locator = locators[other];
  if (!locator) return;
  const auto [seen, fresh] =
      looked_up.try_emplace((static_cast<std::uint64_t>(key.solid) << 32) | *c.id, c.position);
  if (!fresh) {
    if (same_bits(seen->second, c.position)) return;
    seen->second = c.position;
  }
  near.clear();
  // Only the corner's own cell: a mesh corner on the other solid's surface lies in the cell of the
  // triangles there, which the locator files grown by the tolerance. A triangle whose three
  // corners all lie more than `reach` beyond the corner on one axis has no point within the
  // tolerance of it; the margin keeps the rounding of the exact distance out of that answer.
  const Vec3& q = c.position;
  const double reach =
      tolerance + 1e-9 * (std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z))) + tolerance);
  const double lo_x = q.x - reach, hi_x = q.x + reach, lo_y = q.y - reach, hi_y = q.y + reach, lo_z = q.z - reach,
               hi_z = q.z + reach;
  locator->any_at(q, [&](std::uint32_t k) {
    const Triangle& t = locator->triangles[k];
    if ((t[0].x < lo_x && t[1].x < lo_x && t[2].x < lo_x) || (t[0].x > hi_x && t[1].x > hi_x && t[2].x > hi_x) ||
        (t[0].y < lo_y && t[1].y < lo_y && t[2].y < lo_y) || (t[0].y > hi_y && t[1].y > hi_y && t[2].y > hi_y) ||
        (t[0].z < lo_z && t[1].z < lo_z && t[2].z < lo_z) || (t[0].z > hi_z && t[1].z > hi_z && t[2].z > hi_z))
      return false;
    if (boolean::closest_on_triangle(q, t[0], t[1], t[2]).distance <= tolerance) near.push_back(locator->faces[k]);
    return false;
  });
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  for (std::uint32_t g : near) {
    const FaceTag tag{other, g};
    if (std::find(list.begin(), list.end(), tag) != list.end()) continue;
    if (geometry.on_surface(tag, c.position, eps)) list.push_back(tag);
  }
}

// Merges the pool vertices paired while welding: a pinned vertex (one a mesh vertex was welded
// into) absorbs an unpinned one, two unpinned ones go to the smaller index, two pinned ones stay
// apart. Rings, face lists and mesh vertex sets are rewritten under the survivors.
void merge(Welded& w) {
  const std::size_t n = w.pool.positions.size();
  if (n == 0) return;
  std::vector<PoolIndex> parent(n);
  std::iota(parent.begin(), parent.end(), PoolIndex{0});
  std::vector<bool> pinned(n, false);
  for (const auto& [id, p] : w.pool.ids) pinned[p] = true;
  auto find = [&](PoolIndex x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (const auto& [a, b] : w.pool.merges) {
    const PoolIndex ra = find(a), rb = find(b);
    if (ra == rb || (pinned[ra] && pinned[rb])) continue;
    PoolIndex keep = std::min(ra, rb);
    if (pinned[ra]) keep = ra;
    if (pinned[rb]) keep = rb;
    const PoolIndex gone = keep == ra ? rb : ra;
    parent[gone] = keep;
    pinned[keep] = pinned[keep] || pinned[gone];
  }
  std::vector<PoolIndex> rep(n);
  bool moved = false;
  for (PoolIndex i = 0; i < n; ++i) {
    rep[i] = find(i);
    moved = moved || rep[i] != i;
  }
  if (!moved) return;

  for (auto& [key, rings] : w.rings) {
    std::vector<Ring> rewritten;
    for (const Ring& ring : rings) {
      Ring r;
      for (PoolIndex v : ring)
        if (r.empty() || r.back() != rep[v]) r.push_back(rep[v]);
      close_ring(std::move(r), rewritten);
    }
    rings = std::move(rewritten);
  }
  // The merged lists are gathered by ascending old index, so the order of faces in them never
  // depends on the hash order of the old map.
  std::vector<PoolIndex> old;
  old.reserve(w.faces.size());
  for (const auto& entry : w.faces) old.push_back(entry.first);
  std::sort(old.begin(), old.end());
  VertexFaces merged;
  for (PoolIndex v : old) {
    std::vector<FaceTag>& list = merged[rep[v]];
    for (const FaceTag& f : w.faces[v]) add_once(list, f);
  }
  w.faces = std::move(merged);
  for (IndexSet& set : w.mesh_vertices) {
    IndexSet replaced;
    for (PoolIndex v : set) replaced.insert(rep[v]);
    set = std::move(replaced);
  }
}

}  // namespace

Welded weld_rings(const Groups& groups, std::span<const FaceKey> keys, FaceGeometry& geometry,
                  const std::array<const Locator*, 2>& locators, double eps) {
  Welded w{Vertices(eps), {}, {}, {}};
  Vertices& pool = w.pool;
  LookedUp looked_up;
  // Scratch lists kept over all corners: the pool vertices within the tolerance of one, and the
  // other solid's faces found beside it.
  std::vector<std::pair<PoolIndex, double>> candidates;
  std::vector<std::uint32_t> near_faces;
  for (const FaceKey& key : keys) {
    const auto group = groups.find(key);
    if (group == groups.end()) continue;
    const FaceTag tag = key.tag();
    const Surface* surface = geometry.surface(tag);
    const bool seam_mode = surface && surface->closed().first;
    const double half = seam_mode ? std::fabs(surface->domain().first.second - surface->domain().first.first) * 0.5 : 0;
    for (const Polygon& fragment : group->second) {
      Ring ring;
      for (const Corner& c : fragment.corners) {
        // The first parameter of a mesh corner on a surface closed in u, projected only when asked.
        std::optional<double> seam_u;
        bool projected = false;
        auto seam_param = [&]() -> std::optional<double> {
          if (!seam_mode || !c.id) return std::nullopt;
          if (!projected) {
            projected = true;
            if (const auto uv = surface->project(c.position)) seam_u = uv->x;
          }
          return seam_u;
        };
        auto note_seam = [&](PoolIndex p) {
          if (!seam_mode || !c.id || has_seam(pool, p, tag)) return;
          if (const auto u = seam_param()) pool.seams[p].push_back({tag.solid, tag.face, *u});
        };

        PoolIndex p = 0;
        const auto known = c.id ? pool.ids.find({key.solid, *c.id}) : pool.ids.end();
        if (known != pool.ids.end()) {
          p = known->second;
          note_seam(p);
        } else {
          candidates.clear();
          const GridCell cell = cell_of(c.position, 2 * pool.tolerance);
          // A vertex within the tolerance lies in a cell that the tolerance's box round the corner
          // reaches: on each axis one or two of the three neighbouring cells (a cell is twice the
          // tolerance wide). The box is grown a little past the tolerance, and by the rounding of
          // large coordinates, so only cells holding nothing near are skipped.
          const Vec3 reach_of = {std::fabs(c.position.x), std::fabs(c.position.y), std::fabs(c.position.z)};
          const Vec3 reach = Vec3{1, 1, 1} * (1.01 * pool.tolerance) + reach_of * 1e-15;
          const GridCell low = cell_of(c.position - reach, 2 * pool.tolerance);
          const GridCell high = cell_of(c.position + reach, 2 * pool.tolerance);
          const auto reaches = [&](int axis, int d) {
            const std::int64_t at = step_cell(cell[axis], d);
            return at == cell[axis] || (d < 0 ? at >= low[axis] : at <= high[axis]);
          };
          for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dz = -1; dz <= 1; ++dz) {
                if (!reaches(0, dx) || !reaches(1, dy) || !reaches(2, dz)) continue;
                const auto* filed =
                    pool.grid.find({step_cell(cell[0], dx), step_cell(cell[1], dy), step_cell(cell[2], dz)});
                if (!filed) continue;
                for (const auto& [at, q] : *filed) {
                  const double d = at.distance(c.position);
                  if (!(d <= pool.tolerance)) continue;
                  auto seen = std::find_if(candidates.begin(), candidates.end(),
                                           [q = q](const auto& e) { return e.first == q; });
                  if (seen == candidates.end())
                    candidates.emplace_back(q, d);
                  else
                    seen->second = orvalinth::inline_fmin(seen->second, d);
                }
              }
          if (const auto u = seam_param())
            std::erase_if(candidates, [&](const auto& e) {
              return std::any_of(pool.seams[e.first].begin(), pool.seams[e.first].end(), [&](const Vertices::Seam& s) {
                return s.solid == tag.solid && s.face == tag.face && std::fabs(*u - s.u) >= half;
              });
            });
          if (!candidates.empty()) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < candidates.size(); ++k)
              if (candidates[k].second < candidates[best].second) best = k;
            p = candidates[best].first;
            for (std::size_t k = 0; k < candidates.size(); ++k)
              if (k != best) pool.merges.emplace_back(p, candidates[k].first);
            pool.took(c.position, p);
          } else {
            p = pool.add(c.position);
          }
          if (c.id) pool.ids[{key.solid, *c.id}] = p;
          note_seam(p);
        }
        if (c.id && key.solid <= 1) w.mesh_vertices[key.solid].insert(p);
        record_faces(w.faces, p, c, key, geometry, locators, eps, looked_up, near_faces);
        if (ring.empty() || ring.back() != p) ring.push_back(p);
      }
      std::vector<Ring>& rings = w.rings[key];
      close_ring(std::move(ring), rings);
    }
  }
  // Keys whose fragments all collapsed keep no entry.
  std::erase_if(w.rings, [](const auto& entry) { return entry.second.empty(); });
  merge(w);
  return w;
}

void add_region_faces(VertexFaces& faces, const Vertices& pool, std::span<const Region> regions, double tolerance) {
  if (regions.empty()) return;
  std::vector<PoolIndex> order;
  for (const auto& entry : faces) order.push_back(entry.first);
  std::sort(order.begin(), order.end());
  for (PoolIndex v : order) {
    if (v >= pool.positions.size()) continue;
    std::vector<FaceTag>& list = faces[v];
    const Vec3& x = pool.positions[v];
    for (const Region& r : regions) {
      const bool lacks = std::any_of(r.faces.begin(), r.faces.end(), [&](const FaceTag& f) {
        return std::find(list.begin(), list.end(), f) == list.end();
      });
      if (!lacks) continue;
      const auto foot = r.foot(x);
      if (foot && foot->point.distance(x) <= 0.001 * tolerance + r.slack)
        for (const FaceTag& f : r.faces) add_once(list, f);
    }
  }
}

bool touches_itself(const Welded& welded, const FaceTagSet& whole_faces) {
  for (PoolIndex v : welded.mesh_vertices[0]) {
    if (!welded.mesh_vertices[1].contains(v)) continue;
    const auto it = welded.faces.find(v);
    if (it == welded.faces.end() ||
        std::all_of(it->second.begin(), it->second.end(), [&](const FaceTag& f) { return whole_faces.contains(f); }))
      return true;
  }
  return false;
}

bool on_both_solids(std::span<const FaceTag> faces) noexcept {
  const bool first = std::any_of(faces.begin(), faces.end(), [](const FaceTag& f) { return f.solid == 0; });
  const bool second = std::any_of(faces.begin(), faces.end(), [](const FaceTag& f) { return f.solid == 1; });
  return first && second;
}

VertexFaces widened_faces(const VertexFaces& faces, const Vertices& pool, FaceGeometry& geometry,
                          const std::array<std::vector<std::vector<Index>>, 2>& neighbours) {
  VertexFaces out;
  for (const auto& [v, list] : faces) {
    if (!on_both_solids(list) || v >= pool.positions.size()) continue;
    const Vec3& x = pool.positions[v];
    std::vector<FaceTag> wide = list;
    for (const FaceTag& f : list) {
      if (f.solid > 1 || f.face >= neighbours[f.solid].size()) continue;
      for (Index g : neighbours[f.solid][f.face]) {
        if (g > std::numeric_limits<std::uint32_t>::max()) continue;
        const FaceTag tag{f.solid, static_cast<std::uint32_t>(g)};
        if (std::find(wide.begin(), wide.end(), tag) != wide.end()) continue;
        if (geometry.in_box(tag, x) && geometry.on_surface(tag, x, geometry.tolerance)) wide.push_back(tag);
      }
    }
    out.emplace(v, std::move(wide));
  }
  return out;
}

std::unordered_map<PoolIndex, std::uint32_t, orvalinth::IdHash> count_vertex_uses(const FaceRings& rings) {
  std::unordered_map<PoolIndex, std::uint32_t, orvalinth::IdHash> uses;
  std::size_t entries = 0;
  PoolIndex top = 0;
  for (const auto& [key, list] : rings)
    for (const Ring& r : list) {
      entries += r.size();
      for (PoolIndex v : r) top = std::max(top, v);
    }
  if (entries == 0) return uses;
  if (top / 4 <= entries) {
    // Pool indices run from 0 with few gaps: counted in a table by index, each key marking the
    // vertices it has counted.
    std::vector<std::uint32_t> count(top + 1, 0), counted_by(top + 1, 0);
    std::uint32_t key_mark = 0;
    std::size_t distinct = 0;
    for (const auto& [key, list] : rings) {
      ++key_mark;
      for (const Ring& r : list)
        for (PoolIndex v : r)
          if (counted_by[v] != key_mark) {
            counted_by[v] = key_mark;
            distinct += count[v]++ == 0;
          }
    }
    uses.reserve(distinct);
    for (PoolIndex v = 0; v <= top; ++v)
      if (count[v]) uses.emplace(v, count[v]);
    return uses;
  }
  std::vector<PoolIndex> seen;
  for (const auto& [key, list] : rings) {
    seen.clear();
    for (const Ring& r : list) seen.insert(seen.end(), r.begin(), r.end());
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (PoolIndex v : seen) ++uses[v];
  }
  return uses;
}

}  // namespace orvalinth_dravelmont::boolean
