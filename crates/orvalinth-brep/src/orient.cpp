// Face orientation of a meshed closed body: whole faces are flipped so that neighbouring faces
// traverse their shared mesh edges in opposite directions.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "orvalinth/fault.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/fem_quality.hpp"
#include "orvalinth_brep/fill_pole.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace {

struct Relation {
  std::uint64_t agree = 0;
  std::uint64_t disagree = 0;
};

struct Strong {
  std::uint64_t weight;
  std::size_t f, g;
  bool flip;
};

// Union-find over slots with the parity of each slot relative to its parent.
struct ParityForest {
  std::vector<std::size_t> parent;
  std::vector<std::uint8_t> parity;
  std::vector<std::uint64_t> size;

  explicit ParityForest(std::size_t n) : parent(n), parity(n, 0), size(n, 1) {
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  }
  // (root, parity of `a` relative to the root); compresses the path.
  std::pair<std::size_t, std::uint8_t> find(std::size_t a) {
    std::vector<std::size_t> path;
    std::size_t r = a;
    while (parent[r] != r) {
      path.push_back(r);
      r = parent[r];
    }
    // Walk back from the node nearest the root so each parity is relative to the root.
    for (std::size_t i = path.size(); i-- > 0;) {
      std::size_t node = path[i];
      std::size_t up = parent[node];
      if (up != r) parity[node] ^= parity[up];
      parent[node] = r;
    }
    return {r, a == r ? std::uint8_t{0} : parity[a]};
  }
};

}  // namespace

void TrimmedBrep::orient_faces_together(orvalinth::mesh::Mesh& mesh, std::span<const std::uint32_t> counts,
                                        std::span<const Index> face_ids) const {
  orient_faces_together(mesh, counts, face_ids, std::span<const std::uint32_t>{});
}

void TrimmedBrep::orient_faces_together(orvalinth::mesh::Mesh& mesh, std::span<const std::uint32_t> counts,
                                        std::span<const Index> face_ids,
                                        std::span<const std::uint32_t> same_bits) const {
  std::size_t slots = counts.size();
  if (face_ids.size() > slots) {
    for (std::size_t s = slots; s < face_ids.size(); ++s) {
      Index f = face_ids[s];
      if (f >= faces.size()) continue;
      for (Index l : faces[f].loops) {
        if (l >= loops.size()) continue;
        for (Index t : loops[l].trims)
          if (t < trims.size() && trims[t].edge) orvalinth::fault("orient_faces_together: more face ids than counts");
      }
    }
  }
  if (slots < 2 || face_ids.size() < slots) return;
  if (!encloses_a_solid(trims)) return;
  std::uint64_t triangles = 0;
  for (std::uint32_t c : counts) triangles += c;
  if (triangles * 3 != mesh.indices.size()) return;
  for (std::uint32_t i : mesh.indices)
    if (i >= mesh.positions.size()) orvalinth::fault("orient_faces_together: a triangle index is out of range");

  // 2. Directed mesh edges and the slots that run along them. Positions are told apart by the
  // bits of their coordinates: equal bits share one number, the first index holding them (what
  // is counted below does not depend on which number a position gets, only on equal bits
  // sharing one).
  std::vector<std::size_t> first_triangle(slots + 1, 0);
  for (std::size_t s = 0; s < slots; ++s) first_triangle[s + 1] = first_triangle[s] + counts[s];
  if (mesh.positions.size() > std::numeric_limits<std::uint32_t>::max()) return;
  std::vector<std::uint32_t> own;
  if (same_bits.size() != mesh.positions.size()) {
    own = pole::first_at_same_bits(mesh.positions);
    same_bits = own;
  }
  const std::span<const std::uint32_t> number = same_bits;
  const std::size_t distinct = mesh.positions.size();
  // One use of an undirected edge: the edge (the two numbers, the smaller high), whether it
  // runs from the larger number to the smaller, and the slot.
  struct Use {
    std::uint64_t edge;
    std::uint32_t backwards;
    std::uint32_t slot;
    auto operator<=>(const Use&) const = default;
  };
  // Sorted in two steps that give the one order: placed by the smaller number (a counting sort),
  // then each such run (a vertex's few edges) sorted on its own. On a shared run's workers a
  // large body's uses are written slot by slot side by side and sorted there instead (uses that
  // compare equal are equal, so any sort gives the one order). (Written in full below, so left
  // uninitialised here.)
  std::unique_ptr<Use[]> use_store;
  std::span<Use> uses;
  // Only an edge whose two ends both lie on more than one slot can be run by two slots: the
  // others (the inside of every face, most of the mesh) count nothing and are left out whole,
  // every use of an edge kept or none.
  std::vector<std::uint8_t> shared_end(distinct, 0);
  {
    constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> first_slot(distinct, unseen);
    for (std::size_t s = 0; s < slots; ++s)
      for (std::size_t c = 3 * first_triangle[s]; c < 3 * first_triangle[s + 1]; ++c) {
        const std::uint32_t v = number[mesh.indices[c]];
        if (first_slot[v] == unseen)
          first_slot[v] = static_cast<std::uint32_t>(s);
        else if (first_slot[v] != s)
          shared_end[v] = 1;
      }
  }
  // A triangle's corners are numbered and looked up once for its three sides; one with fewer
  // than two shared ends has no side to give.
  const auto slot_uses = [&](std::size_t s, auto&& visit) {
    for (std::size_t t = first_triangle[s]; t < first_triangle[s + 1]; ++t) {
      const std::uint32_t v[3] = {number[mesh.indices[3 * t]], number[mesh.indices[3 * t + 1]],
                                  number[mesh.indices[3 * t + 2]]};
      const std::uint8_t shared[3] = {shared_end[v[0]], shared_end[v[1]], shared_end[v[2]]};
      if (shared[0] + shared[1] + shared[2] < 2) continue;
      for (int k = 0; k < 3; ++k) {
        const int l = k == 2 ? 0 : k + 1;
        if (v[k] != v[l] && shared[k] && shared[l]) visit(v[k], v[l]);
      }
    }
  };
  if (orvalinth::SharedWork::current() != nullptr && mesh.indices.size() >= std::size_t{3} << 13) {
    std::vector<std::size_t> start(slots + 1, 0);
    orvalinth::parallel_for(slots, [&](std::size_t s) {
      std::size_t count = 0;
      slot_uses(s, [&](std::uint32_t, std::uint32_t) { ++count; });
      start[s + 1] = count;
    });
    for (std::size_t s = 0; s < slots; ++s) start[s + 1] += start[s];
    use_store = std::make_unique_for_overwrite<Use[]>(start[slots]);
    uses = std::span<Use>(use_store.get(), start[slots]);
    orvalinth::parallel_for(slots, [&](std::size_t s) {
      std::size_t at = start[s];
      slot_uses(s, [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
        uses[at++] = {lo << 32 | hi, a > b ? 1U : 0U, static_cast<std::uint32_t>(s)};
      });
    });
    orvalinth::parallel_sort(uses.begin(), uses.end(), std::less<>{});
  } else {
    std::vector<std::size_t> start(distinct + 1, 0);
    const auto each_use = [&](auto&& visit) {
      for (std::size_t s = 0; s < slots; ++s)
        slot_uses(s, [&](std::uint32_t a, std::uint32_t b) { visit(a, b, static_cast<std::uint32_t>(s)); });
    };
    each_use([&](std::uint32_t a, std::uint32_t b, std::uint32_t) { ++start[std::min(a, b) + 1]; });
    for (std::size_t v = 0; v < distinct; ++v) start[v + 1] += start[v];
    use_store = std::make_unique_for_overwrite<Use[]>(start[distinct]);
    uses = std::span<Use>(use_store.get(), start[distinct]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    each_use([&](std::uint32_t a, std::uint32_t b, std::uint32_t s) {
      const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
      uses[fill[lo]++] = {lo << 32 | hi, a > b ? 1U : 0U, s};
    });
    // A vertex's few uses are put in order by insertion, two words to a comparison (the direction
    // and the slot make one); a long run gets the full sort.
    const auto rest_of = [](const Use& u) { return std::uint64_t{u.backwards} << 32 | u.slot; };
    const auto less = [&](const Use& a, const Use& b) {
      return a.edge < b.edge || (a.edge == b.edge && rest_of(a) < rest_of(b));
    };
    for (std::size_t v = 0; v < distinct; ++v) fem::sort_short(uses.data() + start[v], uses.data() + start[v + 1], less);
  }

  // 3. Edge ids per slot (sorted) for the adjacency test.
  std::vector<std::vector<EdgeId>> ids(slots);
  for (std::size_t s = 0; s < slots; ++s) {
    Index f = face_ids[s];
    if (f >= faces.size()) continue;
    for (Index l : faces[f].loops) {
      if (l >= loops.size()) continue;
      for (Index t : loops[l].trims)
        if (t < trims.size() && trims[t].edge) ids[s].push_back(*trims[t].edge);
    }
    std::sort(ids[s].begin(), ids[s].end());
    ids[s].erase(std::unique(ids[s].begin(), ids[s].end()), ids[s].end());
  }
  auto adjacent = [&](std::size_t f, std::size_t g) {
    const auto& a = ids[f];
    const auto& b = ids[g];
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      if (a[i] == b[j]) return true;
      if (a[i] < b[j]) {
        ++i;
      } else {
        ++j;
      }
    }
    return false;
  };

  // 4. Relation counts. Each use of a directed edge by slot f, unless f also runs the edge the
  // other way, counts once against every use of the opposite direction by a higher slot g
  // (they agree) and once against every use of the same direction by a higher slot (they
  // disagree); only adjacent slots count.
  const auto each_count = [&](auto&& count) {
    for (std::size_t i = 0; i < uses.size();) {
      std::size_t j = i;
      while (j < uses.size() && uses[j].edge == uses[i].edge) ++j;
      std::size_t m = i;
      while (m < j && uses[m].backwards == 0) ++m;
      const std::span<const Use> direction[2] = {std::span<const Use>(uses.data() + i, m - i),
                                                  std::span<const Use>(uses.data() + m, j - m)};
      for (int d = 0; d < 2; ++d) {
        const std::span<const Use> list = direction[d], back = direction[1 - d];
        for (const Use& f : list) {
          if (std::any_of(back.begin(), back.end(), [&](const Use& g) { return g.slot == f.slot; })) continue;
          for (const Use& g : back)
            if (f.slot < g.slot) count(f.slot, g.slot, true);
          for (const Use& g : list)
            if (f.slot < g.slot) count(f.slot, g.slot, false);
        }
      }
      i = j;
    }
  };
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, Relation>> relations;  // sorted by the pair
  if (slots < (std::size_t{1} << 31)) {
    // A count is one word, the pair above whether they agree: sorted as words, each pair's counts
    // come together and the pairs in order.
    std::vector<std::uint64_t> counted;
    each_count([&](std::uint32_t f, std::uint32_t g, bool agree) {
      counted.push_back(std::uint64_t{f} << 32 | std::uint64_t{g} << 1 | (agree ? 1U : 0U));
    });
    std::sort(counted.begin(), counted.end());
    for (std::size_t i = 0; i < counted.size();) {
      std::size_t j = i;
      Relation r;
      while (j < counted.size() && (counted[j] >> 1) == (counted[i] >> 1)) {
        ++((counted[j] & 1) != 0 ? r.agree : r.disagree);
        ++j;
      }
      const std::size_t f = counted[i] >> 32, g = (counted[i] & 0xFFFFFFFFU) >> 1;
      if (adjacent(f, g)) relations.push_back({{f, g}, r});
      i = j;
    }
  } else {
    struct Count {
      std::size_t f, g;
      bool agree;
    };
    std::vector<Count> counted;
    each_count([&](std::uint32_t f, std::uint32_t g, bool agree) { counted.push_back({f, g, agree}); });
    std::sort(counted.begin(), counted.end(),
              [](const Count& x, const Count& y) { return x.f != y.f ? x.f < y.f : x.g < y.g; });
    for (std::size_t i = 0; i < counted.size();) {
      std::size_t j = i;
      Relation r;
      while (j < counted.size() && counted[j].f == counted[i].f && counted[j].g == counted[i].g) {
        ++(counted[j].agree ? r.agree : r.disagree);
        ++j;
      }
      if (adjacent(counted[i].f, counted[i].g)) relations.push_back({{counted[i].f, counted[i].g}, r});
      i = j;
    }
  }

  // 5. Strong relations, strongest first.
  std::vector<Strong> strong;
  for (const auto& [pair, r] : relations) {
    std::uint64_t hi = std::max(r.agree, r.disagree), lo = std::min(r.agree, r.disagree);
    if (hi >= 3 && hi >= 10 * lo) strong.push_back({hi - lo, pair.first, pair.second, r.agree < r.disagree});
  }
  std::sort(strong.begin(), strong.end(), [](const Strong& a, const Strong& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.f != b.f) return a.f < b.f;
    return a.g < b.g;
  });

  // 6. Spanning forest with parity.
  ParityForest forest(slots);
  for (const Strong& r : strong) {
    auto [rf, pf] = forest.find(r.f);
    auto [rg, pg] = forest.find(r.g);
    if (rf == rg) continue;
    std::size_t keep = rf, attach = rg;
    if (forest.size[rf] < forest.size[rg]) std::swap(keep, attach);
    forest.parent[attach] = keep;
    forest.parity[attach] = static_cast<std::uint8_t>(pf ^ pg ^ (r.flip ? 1 : 0));
    forest.size[keep] += forest.size[attach];
  }

  // 7. The orientation class with more triangles keeps its orientation.
  std::vector<std::array<std::uint64_t, 2>> totals(slots, {0, 0});
  std::vector<std::pair<std::size_t, std::uint8_t>> roots(slots);
  for (std::size_t s = 0; s < slots; ++s) {
    roots[s] = forest.find(s);
    totals[roots[s].first][roots[s].second] += counts[s];
  }
  std::vector<char> flip(slots, 0);
  for (std::size_t s = 0; s < slots; ++s) {
    auto [r, p] = roots[s];
    flip[s] = static_cast<char>((totals[r][0] < totals[r][1]) != (p != 0));
  }

  // 8, 9. Veto flips that the neighbours do not support.
  std::vector<std::vector<std::pair<std::size_t, Relation>>> neighbours(slots);
  for (const auto& [pair, r] : relations) {
    neighbours[pair.first].push_back({pair.second, r});
    neighbours[pair.second].push_back({pair.first, r});
  }
  bool changed = true;
  for (std::size_t pass = 0; changed && pass < slots; ++pass) {
    changed = false;
    for (std::size_t s = 0; s < slots; ++s) {
      if (!flip[s]) continue;
      std::uint64_t consistent = 0, inconsistent = 0;
      for (const auto& [n, r] : neighbours[s]) {
        consistent += flip[n] ? r.agree : r.disagree;
        inconsistent += flip[n] ? r.disagree : r.agree;
      }
      if (!(consistent >= 3 && consistent >= 3 * inconsistent)) {
        flip[s] = 0;
        changed = true;
      }
    }
  }

  // 10. Rewind the flipped faces.
  bool per_vertex_normals = mesh.normals.size() == mesh.positions.size();
  std::vector<std::uint32_t> used;
  for (std::size_t s = 0; s < slots; ++s) {
    if (!flip[s]) continue;
    used.clear();
    for (std::size_t t = first_triangle[s]; t < first_triangle[s + 1]; ++t) {
      std::swap(mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
      if (per_vertex_normals)
        for (int k = 0; k < 3; ++k) used.push_back(mesh.indices[3 * t + k]);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (std::uint32_t v : used) mesh.normals[v] = -mesh.normals[v];
  }
}

}  // namespace orvalinth_brep::trimmed_brep
