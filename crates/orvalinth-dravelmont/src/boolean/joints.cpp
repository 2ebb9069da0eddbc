#include "orvalinth_dravelmont/joints.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "boolean/exact_grid.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

// Up to this many edge ends are measured from every pool vertex rather than filed in cells.
constexpr std::size_t few_ends = 16;

using CellLists = std::unordered_map<GridCell, std::vector<PoolIndex>, orvalinth::WordsHash>;

// Calls f for every entry filed in the 27 cells round `cell` (x slowest, z fastest) until f
// returns true; returns whether it did.
template <class T, class F>
bool any_round(const std::unordered_map<GridCell, std::vector<T>, orvalinth::WordsHash>& grid, const GridCell& cell,
               F&& f) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        const auto it = grid.find({step_cell(cell[0], dx), step_cell(cell[1], dy), step_cell(cell[2], dz)});
        if (it == grid.end()) continue;
        for (const T& entry : it->second)
          if (f(entry)) return true;
      }
  return false;
}

// The number of cells from lo to hi inclusive, saturating.
std::uint64_t cells_from(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) return 0;
  return orvalinth::sat_add<std::uint64_t>(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo), 1);
}

// The largest distance between two of the points (0 for fewer than two; NaN never counts).
double diameter(const Ring& ring, std::span<const Vec3> pool) {
  double d = 0;
  for (std::size_t a = 0; a < ring.size(); ++a)
    for (std::size_t b = a + 1; b < ring.size(); ++b)
      d = orvalinth::inline_fmax(d, pool[ring[a]].distance(pool[ring[b]]));
  return d;
}

}  // namespace

IndexSet corners_of(const TrimmedBrep& first, const TrimmedBrep& second, std::span<const Vec3> pool, double eps) {
  const double cell = 2 * std::fmax(eps, 1e-300);
  std::unordered_map<GridCell, std::vector<Vec3>, orvalinth::WordsHash> ends;
  std::size_t end_count = 0;
  for (const TrimmedBrep* solid : {&first, &second})
    for (const auto& trim : solid->trims) {
      if (!trim.points || *trim.points >= solid->edge_points.size()) continue;
      const std::vector<Vec3>& points = solid->edge_points[*trim.points];
      if (points.empty()) continue;
      ends[cell_of(points.front(), cell)].push_back(points.front());
      ends[cell_of(points.back(), cell)].push_back(points.back());
      end_count += 2;
    }
  IndexSet corners;
  if (ends.empty()) return corners;
  // A few ends (a sphere's poles, a cylinder's seam) are cheaper to measure than to look up, and
  // give the same vertices: the cells only pass over ends farther than eps.
  if (end_count <= few_ends) {
    std::vector<Vec3> few;
    for (const auto& entry : ends) few.insert(few.end(), entry.second.begin(), entry.second.end());
    for (PoolIndex v = 0; v < pool.size(); ++v)
      if (std::any_of(few.begin(), few.end(), [&](const Vec3& q) { return q.distance(pool[v]) <= eps; }))
        corners.insert(v);
    return corners;
  }
  for (PoolIndex v = 0; v < pool.size(); ++v) {
    const Vec3& p = pool[v];
    const GridCell at = cell_of(p, cell);
    // An end within eps lies in a cell that the eps box round p reaches: on each axis one or two
    // of the three neighbouring cells (a cell is twice eps wide). The box is grown a little past
    // eps, and by the rounding of large coordinates, so only cells holding nothing near are
    // skipped.
    const Vec3 reach = Vec3{1, 1, 1} * (1.01 * eps) + Vec3{std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)} * 1e-15;
    const GridCell low = cell_of(p - reach, cell), high = cell_of(p + reach, cell);
    const auto reaches = [&](int axis, int d) {
      const std::int64_t to = step_cell(at[axis], d);
      return to == at[axis] || (d < 0 ? to >= low[axis] : to <= high[axis]);
    };
    bool near = false;
    for (int dx = -1; dx <= 1 && !near; ++dx)
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dz = -1; dz <= 1 && !near; ++dz) {
          if (!reaches(0, dx) || !reaches(1, dy) || !reaches(2, dz)) continue;
          const auto it = ends.find({step_cell(at[0], dx), step_cell(at[1], dy), step_cell(at[2], dz)});
          if (it == ends.end()) continue;
          near = std::any_of(it->second.begin(), it->second.end(), [&](const Vec3& q) { return q.distance(p) <= eps; });
        }
    if (near) corners.insert(v);
  }
  return corners;
}

void drop_overlapping_crumbs(std::vector<Ring>& rings, std::span<const Vec3> pool, double eps) {
  using Edge = std::pair<PoolIndex, PoolIndex>;
  const double lim = 100 * eps;
  // Every walk of a directed edge, numbered ring by ring (`first[k]` is ring k's first), sorted by
  // edge and then by number: the walks of one edge sit together, in ring order. Each edge has one
  // count of walks, lowered as rings are removed.
  struct Walk {
    Edge edge;
    std::size_t ring;
    std::size_t at;
  };
  std::vector<std::size_t> first(rings.size() + 1, 0);
  for (std::size_t k = 0; k < rings.size(); ++k) first[k + 1] = first[k] + rings[k].size();
  std::vector<Walk> walks;
  walks.reserve(first.back());
  for (std::size_t k = 0; k < rings.size(); ++k)
    for (std::size_t i = 0; i < rings[k].size(); ++i)
      walks.push_back({Edge{rings[k][i], rings[k][(i + 1) % rings[k].size()]}, k, first[k] + i});
  std::sort(walks.begin(), walks.end(),
            [](const Walk& x, const Walk& y) { return x.edge != y.edge ? x.edge < y.edge : x.at < y.at; });
  std::vector<std::size_t> group(walks.size()), starts;
  std::vector<std::uint64_t> counts;
  for (std::size_t s = 0; s < walks.size(); ++s) {
    if (s == 0 || walks[s].edge != walks[s - 1].edge) {
      starts.push_back(s);
      counts.push_back(0);
    }
    group[walks[s].at] = starts.size() - 1;
    ++counts.back();
  }
  starts.push_back(walks.size());
  const auto group_of = [&](std::size_t k, std::size_t i) { return group[first[k] + i]; };

  // Only rings holding a repeated edge can be removed or be compared with, so only theirs are
  // measured (a ring's diameter costs the square of its length).
  std::vector<double> diam(rings.size(), 0);
  for (std::size_t k = 0; k < rings.size(); ++k)
    for (std::size_t i = 0; i < rings[k].size(); ++i)
      if (counts[group_of(k, i)] > 1) {
        diam[k] = diameter(rings[k], pool);
        break;
      }

  std::vector<bool> removed(rings.size(), false);
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    bool shared = false;
    bool outranked = false;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const std::size_t g = group_of(k, i);
      if (counts[g] <= 1) continue;
      shared = true;
      for (std::size_t s = starts[g]; s < starts[g + 1]; ++s) {
        const std::size_t j = walks[s].ring;
        if (j != k && (diam[j] > diam[k] || (diam[j] == diam[k] && k < j))) outranked = true;
      }
    }
    if (!shared || (diam[k] > lim && !outranked)) continue;
    removed[k] = true;
    for (std::size_t i = 0; i < ring.size(); ++i) --counts[group_of(k, i)];
  }
  std::size_t k = 0;
  std::erase_if(rings, [&](const Ring&) { return removed[k++]; });
}

void drop_snapped_over(std::span<OutlinedFace> outlined, std::span<const Vec3> snapped, std::span<const Vec3> pool,
                       const VertexFaces& faces, const IndexSet& corners) {
  auto marked = [&](PoolIndex v) {
    if (corners.contains(v)) return true;
    const auto it = faces.find(v);
    return it != faces.end() && on_both_solids(it->second);
  };
  for (OutlinedFace& entry : outlined)
    for (Ring& loop : entry.loops) {
      std::size_t l = 0;
      while (loop.size() >= 4 && l < loop.size()) {
        const std::size_t n = loop.size();
        const PoolIndex v = loop[l], t = loop[(l + n - 1) % n], u = loop[(l + 1) % n];
        const bool folds = (snapped[v] - snapped[t]).dot(snapped[u] - snapped[v]) < 0;
        const bool folded = (pool[v] - pool[t]).dot(pool[u] - pool[v]) < 0;
        if (marked(v) || (!marked(t) && !marked(u)) || !folds || folded) {
          ++l;
          continue;
        }
        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(l));
        // The previous vertex has a new neighbour: look at it again.
        if (l > 0) --l;
      }
    }
}

void agree_along_joints(std::span<OutlinedFace> outlined, std::span<const Vec3> snapped, const JointTest& is_joint,
                        const InsertionTest& may_insert, double tolerance, const VertexFaces& faces) {
  const double cell = 8 * tolerance;
  std::vector<PoolIndex> joints;
  CellLists grid;
  auto gather = [&] {
    joints.clear();
    grid.clear();
    std::vector<bool> seen(snapped.size(), false);
    for (const OutlinedFace& entry : outlined)
      for (const Ring& loop : entry.loops)
        for (PoolIndex v : loop)
          if (!seen[v]) {
            seen[v] = true;
            if (!is_joint(v)) continue;
            joints.push_back(v);
            grid[cell_of(snapped[v], cell)].push_back(v);
          }
  };
  gather();
  if (joints.empty()) return;

  std::vector<PoolIndex> parent(snapped.size());
  std::iota(parent.begin(), parent.end(), PoolIndex{0});
  auto find = [&](PoolIndex x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto face_count = [&](PoolIndex v) -> std::size_t {
    const auto it = faces.find(v);
    return it == faces.end() ? 0 : it->second.size();
  };
  bool united = false;
  auto unite = [&](PoolIndex a, PoolIndex b) {
    const PoolIndex ra = find(a), rb = find(b);
    if (ra == rb) return;
    const std::size_t ca = face_count(ra), cb = face_count(rb);
    const PoolIndex keep = ca != cb ? (ca > cb ? ra : rb) : std::min(ra, rb);
    parent[keep == ra ? rb : ra] = keep;
    united = true;
  };

  // Loops that shrank below the tolerance collapse into their first vertex.
  for (const OutlinedFace& entry : outlined)
    for (const Ring& loop : entry.loops) {
      if (loop.size() < 2) continue;
      Aabb box = Aabb::of_point(snapped[loop[0]]);
      for (PoolIndex v : loop) box.add(snapped[v]);
      if (!(box.diagonal() <= tolerance)) continue;
      for (std::size_t k = 1; k < loop.size(); ++k) unite(loop[0], loop[k]);
    }
  // Joint vertices of different loops that snapped within half the tolerance become one.
  std::vector<PoolIndex> members;
  for (const OutlinedFace& entry : outlined)
    for (const Ring& loop : entry.loops) {
      members.assign(loop.begin(), loop.end());
      std::sort(members.begin(), members.end());
      for (PoolIndex e : loop) {
        if (!is_joint(e)) continue;
        any_round(grid, cell_of(snapped[e], cell), [&](PoolIndex h) {
          if (h != e && !std::binary_search(members.begin(), members.end(), h) &&
              snapped[h].distance(snapped[e]) <= 0.5 * tolerance)
            unite(e, h);
          return false;
        });
      }
    }
  if (united) {
    for (OutlinedFace& entry : outlined) {
      for (Ring& loop : entry.loops) {
        Ring r;
        for (PoolIndex v : loop)
          if (r.empty() || r.back() != find(v)) r.push_back(find(v));
        while (r.size() > 1 && r.back() == r.front()) r.pop_back();
        loop = std::move(r);
      }
      std::erase_if(entry.loops, [](const Ring& loop) { return loop.size() < 3; });
    }
    gather();
  }

  // Joint vertices lying along another loop's edge go into it, each into its nearest edge.
  struct Insertion {
    std::size_t edge;
    double t;
    PoolIndex vertex;
    double distance;
  };
  const double grow = 2 * tolerance;
  // The joints by rank (their place in `joints`, the order the grid lists them in), each one's
  // cell, and the ranks sorted by each coordinate (NaN coordinates left out: they meet no box).
  // An edge reads only the joints inside its box along the axis holding fewest of them, and
  // visits those in the order the whole list or the cell walk would have given.
  const std::size_t joint_count = joints.size();
  std::vector<GridCell> joint_cell(joint_count);
  std::array<std::vector<std::pair<double, std::uint32_t>>, 3> along;
  for (int axis = 0; axis < 3; ++axis) along[axis].reserve(joint_count);
  for (std::size_t k = 0; k < joint_count; ++k) {
    const Vec3& q = snapped[joints[k]];
    joint_cell[k] = cell_of(q, cell);
    for (int axis = 0; axis < 3; ++axis)
      if (!std::isnan(q[axis])) along[axis].emplace_back(q[axis], static_cast<std::uint32_t>(k));
  }
  for (auto& list : along)
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
  std::vector<std::uint32_t> ranks;
  for (OutlinedFace& entry : outlined)
    for (Ring& loop : entry.loops) {
      const std::size_t n = loop.size();
      members.assign(loop.begin(), loop.end());
      std::sort(members.begin(), members.end());
      std::vector<Insertion> found;
      for (std::size_t i = 0; i < n; ++i) {
        const PoolIndex r = loop[i], f = loop[(i + 1) % n];
        const Vec3 a = snapped[r], d = snapped[f] - a;
        const double d2 = d.dot(d);
        if (!(d2 > tolerance * tolerance)) continue;
        // A vertex within 2 tolerances of the edge lies within 2 tolerances of its box on every
        // axis; the box is grown a little more, and by the rounding of large coordinates, so the
        // box test only turns away vertices the distance test would.
        double near_lo[3], near_hi[3];
        bool open = true;
        for (int axis = 0; axis < 3; ++axis) {
          const double low = std::fmin(a[axis], snapped[f][axis]), high = std::fmax(a[axis], snapped[f][axis]);
          const double slack = 2.02 * tolerance + 1e-12 * std::fmax(std::fabs(low), std::fabs(high));
          near_lo[axis] = low - slack;
          near_hi[axis] = high + slack;
          open = open && !std::isnan(near_lo[axis]) && !std::isnan(near_hi[axis]);
        }
        if (!open) continue;
        const auto in_near_box = [&](const Vec3& q) {
          return q.x >= near_lo[0] && q.x <= near_hi[0] && q.y >= near_lo[1] && q.y <= near_hi[1] &&
                 q.z >= near_lo[2] && q.z <= near_hi[2];
        };
        auto consider = [&](PoolIndex h) {
          const Vec3& q = snapped[h];
          if (!in_near_box(q)) return;
          if (std::binary_search(members.begin(), members.end(), h)) return;
          const Vec3 p = snapped[h];
          const double t = (p - a).dot(d) / d2;
          if (!(t > 0 && t < 1)) return;
          const double dist = p.distance(a + d * t);
          if (!(dist <= 2 * tolerance)) return;
          if (!(p.distance(a) > 0.5 * tolerance && p.distance(snapped[f]) > 0.5 * tolerance)) return;
          if (may_insert(h, r, f, dist)) found.push_back({i, t, h, dist});
        };
        // The edge's box grown by 2 tolerances, so that a vertex 2 tolerances from the edge is met
        // even where the edge runs along a cell border.
        Aabb box = Aabb::of_point(a);
        box.add(snapped[f]);
        const GridCell lo = cell_of(box.min - Vec3{grow, grow, grow}, cell);
        const GridCell hi = cell_of(box.max + Vec3{grow, grow, grow}, cell);
        const std::uint64_t nx = cells_from(lo[0], hi[0]), ny = cells_from(lo[1], hi[1]), nz = cells_from(lo[2], hi[2]);
        const std::uint64_t count = orvalinth::sat_mul(orvalinth::sat_mul(nx, ny), nz);
        // A box of more cells than joints reads every joint in rank order; a smaller one the cells
        // of the box in (x, y, z) order, each cell's joints in rank order. Either way only the
        // joints in the near box do anything, so only those are gathered.
        const bool every_joint = count > joint_count || count == std::numeric_limits<std::uint64_t>::max();
        int thinnest = 0;
        std::array<std::pair<std::size_t, std::size_t>, 3> slab;
        for (int axis = 0; axis < 3; ++axis) {
          const auto& list = along[axis];
          const auto from = std::lower_bound(list.begin(), list.end(), near_lo[axis],
                                             [](const auto& e, double v) { return e.first < v; });
          const auto to =
              std::upper_bound(from, list.end(), near_hi[axis], [](double v, const auto& e) { return v < e.first; });
          slab[axis] = {static_cast<std::size_t>(from - list.begin()), static_cast<std::size_t>(to - list.begin())};
          if (slab[axis].second - slab[axis].first < slab[thinnest].second - slab[thinnest].first) thinnest = axis;
        }
        ranks.clear();
        for (std::size_t s = slab[thinnest].first; s < slab[thinnest].second; ++s) {
          const std::uint32_t k = along[thinnest][s].second;
          if (!in_near_box(snapped[joints[k]])) continue;
          if (!every_joint) {
            const GridCell& c = joint_cell[k];
            if (c[0] < lo[0] || c[0] > hi[0] || c[1] < lo[1] || c[1] > hi[1] || c[2] < lo[2] || c[2] > hi[2]) continue;
          }
          ranks.push_back(k);
        }
        if (every_joint)
          std::sort(ranks.begin(), ranks.end());
        else
          std::sort(ranks.begin(), ranks.end(), [&](std::uint32_t x, std::uint32_t y) {
            return joint_cell[x] != joint_cell[y] ? joint_cell[x] < joint_cell[y] : x < y;
          });
        for (std::uint32_t k : ranks) consider(joints[k]);
      }
      if (found.empty()) continue;
      std::stable_sort(found.begin(), found.end(),
                       [](const Insertion& x, const Insertion& y) { return x.distance < y.distance; });
      std::vector<Insertion> kept;
      std::vector<PoolIndex> placed;
      for (const Insertion& c : found) {
        if (std::find(placed.begin(), placed.end(), c.vertex) != placed.end()) continue;
        placed.push_back(c.vertex);
        kept.push_back(c);
      }
      std::stable_sort(kept.begin(), kept.end(), [](const Insertion& x, const Insertion& y) {
        return x.edge != y.edge ? x.edge < y.edge : x.t < y.t;
      });
      Ring rebuilt;
      rebuilt.reserve(n + kept.size());
      std::size_t next = 0;
      for (std::size_t j = 0; j < n; ++j) {
        rebuilt.push_back(loop[j]);
        for (; next < kept.size() && kept[next].edge == j; ++next)
          if (rebuilt.back() != kept[next].vertex) rebuilt.push_back(kept[next].vertex);
      }
      loop = std::move(rebuilt);
    }
}

}  // namespace orvalinth_dravelmont::boolean
