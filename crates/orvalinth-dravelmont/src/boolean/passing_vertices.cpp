#include "orvalinth_dravelmont/passing_vertices.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "orvalinth/fault.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_dravelmont/bounds.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

using Ring = std::vector<std::uint64_t>;
// Grid cells saturate (floor_cell): far-off or non-finite coordinates land in the border cells, never
// overflow.
using GridCell = std::array<std::int64_t, 3>;

bool holds(const Ring& ring, std::uint64_t v) { return std::find(ring.begin(), ring.end(), v) != ring.end(); }

struct Hit {
  std::size_t edge = 0;  // position in the ring
  double t = 0;
  std::uint64_t vertex = 0;
  double distance = 0;
};

}  // namespace

void split_at_passing_vertices(std::vector<Ring>& rings, std::span<const Vec3> points, double eps) {
  for (const Ring& r : rings)
    for (std::uint64_t v : r)
      if (v >= points.size()) orvalinth::fault("split at passing vertices: a ring entry lies past the points");

  const EdgeRings edge_rings = edge_rings_of(rings);

  // Cell size: the median edge length, at least 4 eps, so a cell holds a few vertices and an
  // edge's box a few cells.
  std::vector<double> lengths;
  for (const Ring& r : rings)
    for (std::size_t i = 0; i < r.size(); ++i) lengths.push_back(points[r[i]].distance(points[r[(i + 1) % r.size()]]));
  if (lengths.empty()) return;
  const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
  std::nth_element(lengths.begin(), middle, lengths.end(), orvalinth::total_less);
  const double cell = std::fmax(*middle, 4 * eps);

  // Each vertex is filed with its position, so that the scans below read the cell's list in
  // order instead of reaching into the points for every vertex. The lists sit end to end in
  // ascending cell order (`occupied`, each cell once; `starts` where each list begins), each in
  // the order the rings first reach its vertices.
  struct Filed {
    Vec3 at;
    std::uint64_t v = 0;
  };
  std::vector<GridCell> occupied;
  std::vector<std::size_t> starts;
  std::vector<Filed> filed_list;
  {
    std::vector<std::pair<GridCell, Filed>> entries;
    std::vector<char> filed(points.size(), 0);
    for (const Ring& r : rings)
      for (std::uint64_t v : r) {
        if (filed[v]) continue;
        filed[v] = 1;
        const Vec3& p = points[v];
        entries.push_back({{floor_cell(p.x, cell), floor_cell(p.y, cell), floor_cell(p.z, cell)}, {p, v}});
      }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    filed_list.reserve(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (e == 0 || entries[e].first != entries[e - 1].first) {
        occupied.push_back(entries[e].first);
        starts.push_back(e);
      }
      filed_list.push_back(entries[e].second);
    }
    starts.push_back(entries.size());
  }

  const std::vector<Ring> copy = rings;
  const double eps2 = eps * eps;

  // Hits: for each ring, the vertices passing along its edges, each kept at its nearest edge.
  std::vector<std::vector<Hit>> hits(copy.size());
  std::vector<std::size_t> candidates;  // places in `occupied`
  // Each edge's near vertices, end to end in `near`, under the place of its first walk in
  // `edge_rings` (every walk of a ring is there, so every edge has one); `unfound` until found.
  constexpr std::size_t unfound = static_cast<std::size_t>(-1);
  std::vector<Filed> near;
  std::vector<std::size_t> near_from(edge_rings.pairs.size(), unfound), near_to(edge_rings.pairs.size(), 0);
  for (std::size_t j = 0; j < copy.size(); ++j) {
    const Ring& r = copy[j];
    const std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t a = r[i], b = r[(i + 1) % n];
      const Vec3 pa = points[a], pb = points[b];
      const Vec3 ab = pb - pa;
      const double len2 = ab.length_squared();
      if (len2 <= eps2) continue;
      // The vertices near the edge that no ring walking it holds, away from both ends: the same
      // for every walk of the edge, either way round, so found at its first walk only.
      const auto shared = edge_rings.rings_of(ring_edge(a, b));
      const auto group = static_cast<std::size_t>(shared.data() - edge_rings.pairs.data());
      if (near_from[group] == unfound) {
        near_from[group] = near.size();
        GridCell lo{}, hi{};
        double box_cells = 1;
        for (int axis = 0; axis < 3; ++axis) {
          lo[axis] = floor_cell(orvalinth::inline_fmin(pa[axis], pb[axis]) - eps, cell);
          hi[axis] = floor_cell(orvalinth::inline_fmax(pa[axis], pb[axis]) + eps, cell);
          box_cells *=
              orvalinth::inline_fmax(static_cast<double>(hi[axis]) - static_cast<double>(lo[axis]) + 1, 0.0);
        }
        // Walk whichever is cheaper, the box's cells (one table look-up each) or the list of
        // occupied cells (a comparison each); both in ascending (x, y, z) order. Counting first
        // keeps a saturated box from being walked.
        candidates.clear();
        if (box_cells * 16 > static_cast<double>(occupied.size())) {
          // Only the cells from the box's lowest x to its highest can lie in it, and those sit
          // together in `occupied`.
          constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
          const auto first = std::lower_bound(occupied.begin(), occupied.end(), GridCell{lo[0], least, least});
          for (auto at = first; at != occupied.end() && (*at)[0] <= hi[0]; ++at) {
            const GridCell& c = *at;
            if (c[1] >= lo[1] && c[1] <= hi[1] && c[2] >= lo[2] && c[2] <= hi[2])
              candidates.push_back(static_cast<std::size_t>(at - occupied.begin()));
          }
        } else {
          // Row by row: the occupied cells of one (x, y) row of the box sit together in
          // `occupied`.
          const auto span = [&](int axis) { return static_cast<std::uint64_t>(hi[axis] - lo[axis]) + 1; };
          for (std::uint64_t x = 0; x < span(0); ++x)
            for (std::uint64_t y = 0; y < span(1); ++y) {
              const std::int64_t cx = lo[0] + static_cast<std::int64_t>(x), cy = lo[1] + static_cast<std::int64_t>(y);
              auto at = std::lower_bound(occupied.begin(), occupied.end(), GridCell{cx, cy, lo[2]});
              for (; at != occupied.end() && (*at)[0] == cx && (*at)[1] == cy && (*at)[2] <= hi[2]; ++at)
                candidates.push_back(static_cast<std::size_t>(at - occupied.begin()));
            }
        }
        // A vertex within eps of the edge lies within eps of its box on every axis; the box is
        // grown by twice that, and by the rounding of large coordinates, so this only skips
        // vertices the distance test below would refuse.
        double box_lo[3], box_hi[3];
        for (int axis = 0; axis < 3; ++axis) {
          const double low = orvalinth::inline_fmin(pa[axis], pb[axis]);
          const double high = orvalinth::inline_fmax(pa[axis], pb[axis]);
          const double slack = 2 * eps + 1e-12 * orvalinth::inline_fmax(std::fabs(low), std::fabs(high));
          box_lo[axis] = low - slack;
          box_hi[axis] = high + slack;
        }
        for (const std::size_t c : candidates)
          for (std::size_t f = starts[c]; f < starts[c + 1]; ++f) {
            const Filed& filed = filed_list[f];
            const Vec3& pv = filed.at;
            const std::uint64_t v = filed.v;
            if (!(pv.x >= box_lo[0] && pv.x <= box_hi[0] && pv.y >= box_lo[1] && pv.y <= box_hi[1] &&
                  pv.z >= box_lo[2] && pv.z <= box_hi[2]))
              continue;
            // Ring j walks the edge, so it is among the rings tested here.
            if (std::any_of(shared.begin(), shared.end(), [&](const auto& k) { return holds(copy[k.second], v); }))
              continue;
            if (!(pv.distance(pa) > eps) || !(pv.distance(pb) > eps)) continue;
            near.push_back(filed);
          }
        near_to[group] = near.size();
      }
      for (std::size_t f = near_from[group]; f < near_to[group]; ++f) {
        const Vec3& pv = near[f].at;
        const std::uint64_t v = near[f].v;
        const double t = (pv - pa).dot(ab) / len2;
        if (!(t > 0 && t < 1)) continue;
        const double d = pv.distance(pa + ab * t);
        if (!(d <= eps)) continue;
        hits[j].push_back({i, t, v, d});
      }
    }
    auto& h = hits[j];
    std::stable_sort(h.begin(), h.end(), [](const Hit& x, const Hit& y) { return x.distance < y.distance; });
    std::unordered_set<std::uint64_t, orvalinth::IdHash> seen;
    std::erase_if(h, [&](const Hit& x) { return !seen.insert(x.vertex).second; });
  }

  // (ring, vertex) -> the edge of that ring the vertex goes into.
  std::unordered_map<RingEdge, RingEdge, orvalinth::WordsHash> hit_edges;
  for (std::size_t j = 0; j < copy.size(); ++j)
    for (const Hit& h : hits[j])
      hit_edges[{j, h.vertex}] = ring_edge(copy[j][h.edge], copy[j][(h.edge + 1) % copy[j].size()]);

  std::vector<std::unordered_set<std::uint64_t, orvalinth::IdHash>> inserted(copy.size());
  for (std::size_t j = 0; j < copy.size(); ++j) {
    const Ring& r = copy[j];
    auto& h = hits[j];
    // A vertex goes into a shared edge only when no neighbour across it puts it elsewhere.
    std::erase_if(h, [&](const Hit& x) {
      const RingEdge edge = ring_edge(r[x.edge], r[(x.edge + 1) % r.size()]);
      const auto across = edge_rings.rings_of(edge);
      return std::any_of(across.begin(), across.end(), [&](const auto& entry) {
        const std::size_t k = entry.second;
        if (k == j) return false;
        const auto other = hit_edges.find({k, x.vertex});
        return other != hit_edges.end() && other->second != edge;
      });
    });
    std::stable_sort(h.begin(), h.end(),
                     [](const Hit& x, const Hit& y) { return x.edge != y.edge ? x.edge < y.edge : x.t < y.t; });
    Ring next;
    next.reserve(r.size() + h.size());
    std::size_t k = 0;
    for (std::size_t p = 0; p < r.size(); ++p) {
      next.push_back(r[p]);
      for (; k < h.size() && h[k].edge == p; ++k) next.push_back(h[k].vertex);
    }
    next.erase(std::unique(next.begin(), next.end()), next.end());
    while (next.size() > 1 && next.back() == next.front()) next.pop_back();
    for (const Hit& x : h) inserted[j].insert(x.vertex);
    rings[j] = std::move(next);
  }

  // Take back a run of inserted vertices where a neighbour still walks the straight edge across
  // it: the two rings would disagree there. Each change removes vertices from an inserted set
  // and none are added, so the passes end.
  const bool any_inserted =
      std::any_of(inserted.begin(), inserted.end(), [](const auto& set) { return !set.empty(); });
  for (bool changed = any_inserted; changed;) {
    changed = false;
    const EdgeRings table = edge_rings_of(rings);
    for (std::size_t r = 0; r < rings.size(); ++r) {
      Ring& ring = rings[r];
      const std::size_t n = ring.size();
      if (n < 4 || inserted[r].empty()) continue;
      bool taken = false;
      for (std::size_t s = 0; s < n && !taken; ++s) {
        const std::uint64_t x = ring[s];
        for (std::size_t k = 1; k + 3 <= n; ++k) {
          const std::uint64_t w = ring[(s + k) % n];
          if (!inserted[r].contains(w)) break;
          const std::uint64_t u = ring[(s + k + 1) % n];
          if (u == x) continue;
          const auto straight = table.rings_of(ring_edge(x, u));
          if (std::none_of(straight.begin(), straight.end(), [&](const auto& o) { return o.second != r; })) continue;
          std::vector<char> drop(n, 0);
          for (std::size_t m = 1; m <= k; ++m) {
            drop[(s + m) % n] = 1;
            inserted[r].erase(ring[(s + m) % n]);
          }
          Ring kept;
          kept.reserve(n - k);
          for (std::size_t m = 0; m < n; ++m)
            if (!drop[m]) kept.push_back(ring[m]);
          ring = std::move(kept);
          changed = taken = true;
          break;
        }
      }
    }
  }
}

void split_at_loops(std::vector<Ring>& loops, std::uint64_t a, std::uint64_t b, std::uint64_t v) {
  for (Ring& loop : loops) {
    std::size_t j = 0;
    while (j < loop.size()) {
      const std::uint64_t x = loop[j], y = loop[(j + 1) % loop.size()];
      if ((x == a && y == b) || (x == b && y == a)) {
        loop.insert(loop.begin() + static_cast<std::ptrdiff_t>(j) + 1, v);
        j += 2;
      } else {
        j += 1;
      }
    }
  }
}

namespace {

// Sorts the table's pairs, given in ascending ring order, by edge with each edge's rings in that
// order: a stable sort by edge alone. The two ends are packed into one key of `shift` bits each
// and sorted by 16-bit digits, lowest first, passing over a digit every key shares.
void sort_by_packed_edge(std::vector<std::pair<RingEdge, std::size_t>>& pairs, unsigned shift) {
  const std::size_t n = pairs.size();
  struct Entry {
    std::uint64_t key;
    std::size_t ring;
  };
  std::vector<Entry> from(n), to(n);
  for (std::size_t i = 0; i < n; ++i)
    from[i] = {(pairs[i].first[0] << shift) | pairs[i].first[1], pairs[i].second};
  const unsigned digits = (2 * shift + 15) / 16;
  std::vector<std::size_t> counts(std::size_t{1} << 16);
  for (unsigned d = 0; d < digits; ++d) {
    const unsigned at = 16 * d;
    std::fill(counts.begin(), counts.end(), 0);
    for (const Entry& e : from) ++counts[(e.key >> at) & 0xffff];
    if (counts[(from[0].key >> at) & 0xffff] == n) continue;
    std::size_t sum = 0;
    for (std::size_t& c : counts) sum += std::exchange(c, sum);
    for (const Entry& e : from) to[counts[(e.key >> at) & 0xffff]++] = e;
    from.swap(to);
  }
  const std::uint64_t low = (std::uint64_t{1} << shift) - 1;
  for (std::size_t i = 0; i < n; ++i) pairs[i] = {RingEdge{from[i].key >> shift, from[i].key & low}, from[i].ring};
}

}  // namespace

EdgeRings edge_rings_of(const std::vector<std::vector<std::uint64_t>>& rings) {
  EdgeRings out;
  std::size_t total = 0;
  std::uint64_t largest = 0;
  for (const auto& r : rings) {
    total += r.size();
    for (std::uint64_t v : r) largest = std::max(largest, v);
  }
  out.pairs.reserve(total);
  for (std::size_t j = 0; j < rings.size(); ++j) {
    const auto& r = rings[j];
    for (std::size_t i = 0; i < r.size(); ++i) out.pairs.emplace_back(ring_edge(r[i], r[(i + 1) % r.size()]), j);
  }
  // Equal pairs are alike, so any sort gives the one order; long tables of indices that pack two
  // to a word take the digit sort.
  const auto shift = static_cast<unsigned>(std::bit_width(largest));
  if (out.pairs.size() >= edge_digit_sort_least && shift <= 32)
    sort_by_packed_edge(out.pairs, std::max(shift, 1u));
  else
    std::sort(out.pairs.begin(), out.pairs.end());
  return out;
}

}  // namespace orvalinth_dravelmont::boolean
