/*
 * Turns faces given as rings of point indices into the closed loops around their joined area. The
 * rings are first cleaned up in place, then a table records which rings use each edge. An edge
 * used by one ring lies on the border, and an edge used by two is crossed from one ring to the
 * other, so chaining the border edges gives the loops. Each loop is finally thinned of nearly
 * straight vertices. Rings and loops hold indices into the same span of points, and a set of
 * walked edges is shared by all the chases.
 */
#include "orvalinth_dravelmont/outline.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/joints.hpp"
#include "orvalinth_dravelmont/passing_vertices.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

using Edge = std::pair<PoolIndex, PoolIndex>;

struct EdgeHash {
  orvalinth::IdHash mix;
  // The second index is altered before the xor, since a symmetric mix would make every edge
  // collide with its reverse, and both directions are separate keys here.
  std::size_t operator()(const Edge& e) const noexcept { return mix(e.first) ^ (mix(e.second ^ 0x9e3779b97f4a7c15ULL) * 31); }
};

// Replaces `gone` by `survivor` everywhere, drops repeats and rings left with fewer than three
// entries.
void collapse_into(std::vector<Ring>& rings, PoolIndex gone, PoolIndex survivor) {
  for (Ring& ring : rings) {
    for (PoolIndex& v : ring)
      if (v == gone) v = survivor;
    // Only adjacent repeats go, and the loop below handles the pair across the ring's end. With 7
    // replaced by 5, [5, 7, 9] becomes [5, 5, 9], then [5, 9], and is erased below.
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
  }
  // Erasing shifts the indices of later rings, so this must be over before any table of ring
  // indices is built.
  std::erase_if(rings, [](const Ring& r) { return r.size() < 3; });
}

// Merges the ends of an edge walked more than once in the same direction, if it is no longer than
// 100 eps and `keep` does not hold both ends. Each merge removes one index from every ring, so the
// passes come to an end.
void collapse_short_repeats(std::vector<Ring>& rings, std::span<const Vec3> points, const KeepTest& keep, double eps) {
  const double limit = 100 * eps;
  for (;;) {
    // The directed edges walked more than once, in ascending order.
    std::vector<Edge> walked;
    for (const Ring& ring : rings)
      for (std::size_t i = 0; i < ring.size(); ++i) walked.push_back({ring[i], ring[(i + 1) % ring.size()]});
    std::sort(walked.begin(), walked.end());
    std::vector<Edge> candidates;
    // Sorting put equal edges side by side; comparing with the last candidate lists an edge walked
    // three times just once.
    for (std::size_t i = 1; i < walked.size(); ++i)
      if (walked[i] == walked[i - 1] && (candidates.empty() || candidates.back() != walked[i]))
        candidates.push_back(walked[i]);
    bool collapsed = false;
    for (const auto& [a, b] : candidates) {
      if (!((points[a] - points[b]).length() <= limit)) continue;
      const bool keep_a = keep(a), keep_b = keep(b);
      if (keep_a && keep_b) continue;
      // `a` survives unless `b` alone must be kept.
      const PoolIndex survivor = keep_a || !keep_b ? a : b;
      const PoolIndex gone = survivor == a ? b : a;
      if (gone == survivor) continue;
      collapse_into(rings, gone, survivor);
      collapsed = true;
      // The remaining candidates describe the rings before the merge, so they are gathered afresh.
      break;
    }
    if (!collapsed) return;
  }
}

std::string list_text(const std::vector<std::size_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

void why_chase(PoolIndex start, const Ring& partial, std::span<const Vec3> points, const EdgeRings& table) {
  if (!why_on()) return;
  const PoolIndex at = partial.back();
  std::string edges = "[";
  bool first = true;
  for (std::size_t s = 0; s < table.pairs.size();) {
    const RingEdge edge = table.pairs[s].first;
    std::vector<std::size_t> on;
    for (; s < table.pairs.size() && table.pairs[s].first == edge; ++s) on.push_back(table.pairs[s].second);
    // Tested after the inner loop has passed the whole group, so skipping an edge cannot stall the
    // scan.
    if (edge[0] != at && edge[1] != at) continue;
    edges += (first ? "" : ", ") + ("((" + std::to_string(edge[0]) + ", " + std::to_string(edge[1]) + "), ") +
             list_text(on) + ")";
    first = false;
  }
  edges += "]";
  why_write("[bool-why] chase from " + std::to_string(start) + " broke after " + std::to_string(partial.size()) +
            " at " + std::to_string(at) + " " + orvalinth::math::debug(points[at]) + "; edges there (by rings) " +
            edges + "\n");
}

void why_edge(PoolIndex cur, PoolIndex t, std::span<const std::pair<RingEdge, std::size_t>> walks,
              std::span<const Vec3> points, const std::vector<Ring>& rings) {
  if (!why_on()) return;
  std::vector<std::size_t> on;
  for (const auto& walk : walks) on.push_back(walk.second);
  why_write("[bool-why] edge (" + std::to_string(cur) + ", " + std::to_string(t) + ") is on " +
            std::to_string(on.size()) + " rings: " + orvalinth::math::debug(points[cur]) + " - " +
            orvalinth::math::debug(points[t]) + "\n");
  for (std::size_t r : on) {
    std::string line = "[bool-why]   ring " + std::to_string(r) + ": [";
    for (std::size_t i = 0; i < rings[r].size(); ++i) {
      const Vec3& p = points[rings[r][i]];
      line += (i ? ", \"v" : "\"v") + std::to_string(rings[r][i]) + "(" + orvalinth::fixed(p.x, 5) + "," +
              orvalinth::fixed(p.y, 5) + "," + orvalinth::fixed(p.z, 5) + ")\"";
    }
    why_write(line + "]\n");
  }
}

// Removes, in passes, the loop vertices lying within eps of the chord of their neighbours.
void straighten(Ring& loop, std::span<const Vec3> points, const IndexSet& corners, double eps) {
  while (loop.size() >= 4) {
    const std::size_t n = loop.size();
    std::vector<char> removable(n, 0);
    std::vector<double> deviation(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (corners.contains(loop[i])) continue;
      const Vec3& prev = points[loop[(i + n - 1) % n]];
      const Vec3& next = points[loop[(i + 1) % n]];
      const Vec3& p = points[loop[i]];
      const Vec3 chord = next - prev;
      const double d2 = chord.dot(chord);
      // Neighbours this close give no chord to divide by. The vertex between them counts as
      // removable with deviation 0, ahead of any larger deviation.
      if (eps * eps >= d2) {
        removable[i] = 1;
        continue;
      }
      const double s = (p - prev).dot(chord) / d2;
      // A vertex whose foot falls beyond either end of the chord stays, even when it is close to
      // the chord's line.
      if (!(s >= 0 && s <= 1)) continue;
      deviation[i] = (p - (prev + s * chord)).length();
      removable[i] = eps >= deviation[i];
    }
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < n; ++i) {
      if (!removable[i]) continue;
      bool wins = true;
      for (std::size_t j : {(i + n - 1) % n, (i + 1) % n}) {
        if (!removable[j]) continue;
        // Of two adjacent removable vertices at most one wins: the smaller deviation, or the lower
        // index on a tie. A removed vertex thus keeps both neighbours in this pass, and the chord
        // it was measured against is really the one that replaces it.
        if (!(deviation[j] > deviation[i] || (deviation[j] == deviation[i] && i < j))) wins = false;
      }
      if (wins) selected.push_back(i);
    }
    if (selected.empty()) return;
    // At least three vertices remain: with n = 4, vertices 0 and 2 can both win, but only 0 goes.
    selected.resize(std::min(selected.size(), n - 3));
    std::vector<char> drop(n, 0);
    for (std::size_t i : selected) drop[i] = 1;
    Ring kept;
    kept.reserve(n - selected.size());
    for (std::size_t i = 0; i < n; ++i)
      if (!drop[i]) kept.push_back(loop[i]);
    loop = std::move(kept);
  }
}

}  // namespace

std::vector<Ring> outline(std::vector<Ring> rings, std::span<const Vec3> points, const IndexSet& corners,
                          const KeepTest& keep, double eps) {
  split_at_passing_vertices(rings, points, eps);
  drop_overlapping_crumbs(rings, points, eps);
  collapse_short_repeats(rings, points, keep, eps);

  // Built after the three steps above, which change the rings; from here on they must stay as they
  // are, because the table refers to them by index.
  const EdgeRings table = edge_rings_of(rings);
  // The distinct edges, and those walked by one ring only.
  std::size_t boundary = 0, edge_count = 0;
  for (std::size_t s = 0; s < table.pairs.size();) {
    std::size_t e = s + 1;
    while (e < table.pairs.size() && table.pairs[e].first == table.pairs[s].first) ++e;
    ++edge_count;
    boundary += e - s == 1;
    s = e;
  }

  std::vector<Ring> loops;
  // Holds directed edges, including those of broken chases, so no chase starts again from them.
  std::unordered_set<Edge, EdgeHash> visited;
  for (std::size_t scan = 0; scan < rings.size(); ++scan) {
    for (std::size_t i = 0; i < rings[scan].size(); ++i) {
      const PoolIndex a = rings[scan][i];
      const PoolIndex b = rings[scan][(i + 1) % rings[scan].size()];
      if (table.rings_of(ring_edge(a, b)).size() != 1 || visited.contains({a, b})) continue;
      Ring loop{a};
      visited.insert({a, b});
      PoolIndex current = b;
      std::size_t ring = scan;
      std::size_t steps = 0;
      bool broken = false;
      while (current != a && !broken) {
        loop.push_back(current);
        std::size_t hops = 0;
        std::size_t look = ring;
        for (;;) {
          ++hops;
          const Ring& in = rings[look];
          const auto pos = std::find(in.begin(), in.end(), current);
          if (pos == in.end()) {
            broken = true;
            break;
          }
          // Updated once `current` is found, so that `ring` names the ring that supplied the edge
          // to `t` when the other side is picked below.
          ring = look;
          const PoolIndex t = in[(static_cast<std::size_t>(pos - in.begin()) + 1) % in.size()];
          const auto on = table.rings_of(ring_edge(current, t));
          if (on.size() == 1) {
            // Meeting a walked edge again before returning to `a` means the chain has closed on
            // itself elsewhere; the step limit also bounds the walk.
            if (!visited.insert({current, t}).second || steps == edge_count) {
              broken = true;
              break;
            }
            ++steps;
            current = t;
            break;
          }
          if (on.size() == 2) {
            // After as many hops as there are rings, the search is only circling a vertex with no
            // border edge leading out.
            if (hops == rings.size()) {
              broken = true;
              break;
            }
            // For rings [0, 1, 2] and [0, 2, 3], the chase from 0 reaches 2, finds edge 2-0
            // shared, crosses to the second ring and goes on to 3, then 0. The loop is [0, 1, 2,
            // 3].
            look = on[0].second == ring ? on[1].second : on[0].second;
            continue;
          }
          // With more than two rings on the edge, there is no single ring to cross into.
          why_edge(current, t, on, points, rings);
          broken = true;
          break;
        }
      }
      if (broken) {
        why_chase(a, loop, points, table);
        continue;
      }
      if (loop.size() < 3) continue;
      if (loop.size() >= 4) straighten(loop, points, corners, eps);
      loops.push_back(std::move(loop));
    }
  }

  if (why_on()) {
    std::vector<std::size_t> sizes;
    for (const Ring& l : loops) sizes.push_back(l.size());
    why_write("[bool-why] " + std::to_string(rings.size()) + " rings, " + std::to_string(boundary) +
              " boundary edges, loops of " + list_text(sizes) + " points\n");
  }
  return loops;
}

}  // namespace orvalinth_dravelmont::boolean
