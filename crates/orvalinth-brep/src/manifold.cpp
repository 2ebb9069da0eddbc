/*
 * Works out how the faces of a trimmed body join: which trims share an edge, which trim ends are
 * one vertex, and where the body is open, crowded or pinched. analyse() turns the trims its face
 * loops reach into uses with start, end and middle points, and takes a tolerance from their box.
 * It then merges the ends of uses in a union-find, first along loops, then across shared edges,
 * then by position; the classes left are the vertices. The steps must keep their order, as each
 * reads what earlier ones produced.
 */
#include "orvalinth_brep/manifold.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "body_access.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/trims.hpp"
#include "orvalinth_brep/weld.hpp"

namespace orvalinth_brep::manifold {

Sets::Sets(std::uint64_t n) : parent(n) {
  for (std::uint64_t i = 0; i < n; ++i) parent[i] = i;
}

// Halves the path while climbing: with parents 3 to 2 to 1 to 0, find(3) hangs 3 under 1 and goes
// on from 1, so later searches are shorter.
std::uint64_t Sets::find(std::uint64_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

// The smaller root wins, so a class's root is its smallest member whatever the order of unions;
// step 8 numbers the vertices by it.
void Sets::unite(std::uint64_t a, std::uint64_t b) {
  std::uint64_t ra = find(a), rb = find(b);
  if (ra == rb) return;
  if (ra < rb) {
    parent[rb] = ra;
  } else {
    parent[ra] = rb;
  }
}

namespace {

using trimmed_brep::TrimmedBrep;
using weld::Cell;

// One joint of a loop, where the walk leaves from_use and enters to_use. entry_slot is the end by
// which to_use is entered and leads to the vertex.
struct Corner {
  std::uint64_t entry_slot;
  std::uint64_t from_use;
  std::uint64_t to_use;
};

Cell cell_of(const Vec3& p, double size) {
  // floor keeps cells equally wide below zero: with size 1, -0.5 goes to cell -1, where truncation
  // would put it in cell 0 beside 0.5.
  return {orvalinth::saturating_cast<std::int64_t>(std::floor(p.x / size)),
          orvalinth::saturating_cast<std::int64_t>(std::floor(p.y / size)),
          orvalinth::saturating_cast<std::int64_t>(std::floor(p.z / size))};
}

std::int64_t shifted(std::int64_t k, int d) {
  // A step past the end of the range would be signed overflow, which is undefined, so k stays put.
  if (d < 0) return k == INT64_MIN ? k : k - 1;
  if (d > 0) return k == INT64_MAX ? k : k + 1;
  return k;
}

}  // namespace

}  // namespace orvalinth_brep::manifold

namespace orvalinth_brep::trimmed_brep {

manifold::Analysis TrimmedBrep::analyse() const {
  using manifold::Corner;
  using manifold::Use;
  manifold::Analysis out;
  out.face_count = faces.size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> loop_ranges;  // [first, last) use of a loop
  out.uses.reserve(trims.size());

  // 1. Uses.
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const TrimmedFace& face = faces[f];
    const Surface* s = surface_at(*this, face.surface);
    if (face.loops.empty()) {
      if (!s) continue;
      auto [cu, cv] = s->closed();
      Poles poles = poles_of(*s);
      // A face without loops is bounded by the sides of its surface. A side is open unless the
      // surface closes in that direction or the side collapses: closed in u only, with nothing
      // collapsed, leaves two open sides, counted both as edges and as boundary edges.
      std::array<bool, 4> open{!cu && !poles.collapsed[0], !cu && !poles.collapsed[1], !cv && !poles.collapsed[2],
                               !cv && !poles.collapsed[3]};
      std::uint64_t n = std::count(open.begin(), open.end(), true);
      out.edge_count += n;
      out.boundary_edge_count += n;
      if (n != 0) out.open_sides.emplace_back(*face.surface, open);
      continue;
    }
    for (Index l : face.loops) {
      if (l >= loops.size()) continue;
      std::uint64_t first = out.uses.size();
      for (Index t : loops[l].trims) {
        if (t >= trims.size()) continue;
        const LoopTrim& trim = trims[t];
        Use use;
        use.surface = face.surface;
        use.edge = trim.edge;
        use.trim = t;
        use.face = f;
        // Stored points take precedence over the pcurve. An empty point list leaves the use
        // without geometry, and the pcurve is not consulted.
        if (const auto* pts = points_at(*this, trim.points)) {
          if (!pts->empty()) {
            use.has_geometry = true;
            use.start = pts->front();
            use.end = pts->back();
            use.mid = (*pts)[pts->size() / 2];
          }
        } else if (const Curve* pc = pcurve_at(*this, trim.pcurve); pc && s) {
          auto on_surface = [&](double t) {
            Vec3 uv = pc->point(t);
            return s->point(uv.x, uv.y);
          };
          use.has_geometry = true;
          use.mid = on_surface((trim.t0 + trim.t1) * 0.5);
          // Ends recorded in trim_ends replace evaluated ones; the middle is evaluated either way.
          if (auto ends = trim_ends.find(t); ends != trim_ends.end()) {
            use.start = ends->second[0];
            use.end = ends->second[1];
          } else {
            use.start = on_surface(trim.t0);
            use.end = on_surface(trim.t1);
          }
        }
        out.uses.push_back(use);
      }
      if (out.uses.size() > first) loop_ranges.emplace_back(first, out.uses.size());
    }
  }

  // 2. Tolerance from the uses' box.
  std::optional<Aabb> box;
  for (const Use& u : out.uses) {
    if (!u.has_geometry) continue;
    if (!box) box = Aabb::of_point(u.start);
    box->add(u.start);
    box->add(u.end);
    box->add(u.mid);
  }
  double d = box ? box->diagonal() : 0.0;
  // A diagonal of 10 gives 1e-6. A zero, subnormal, infinite or NaN diagonal, or no geometry,
  // falls back to 1e-12.
  double tol = (std::isnormal(d) && d > 0) ? d * 1e-7 : 1e-12;

  // 3. Edge ids: degenerate uses lose theirs, uses without one get a fresh one.
  std::optional<EdgeId> largest;
  // This runs before ids are dropped, so fresh ids start above those of degenerate uses as well.
  for (const Use& u : out.uses)
    if (u.edge && (!largest || *u.edge > *largest)) largest = u.edge;
  out.first_new_id = largest ? orvalinth::sat_add<std::uint64_t>(*largest, 1) : 0;
  std::uint64_t next_id = out.first_new_id;
  for (Use& u : out.uses) {
    // The middle is checked too, or a closed edge such as a full circle, whose ends coincide,
    // would count as degenerate.
    bool collapsed = u.has_geometry && u.start.distance(u.end) <= tol && u.start.distance(u.mid) <= tol;
    if (!u.has_geometry || collapsed) {
      u.edge.reset();
    } else if (!u.edge) {
      // An id of its own makes this the only use of its edge, so step 4 counts it as a boundary
      // edge.
      u.edge = next_id++;
    }
  }

  // 4. Edges: group the uses by id (sorted pairs, so the map fills in order).
  {
    std::vector<std::pair<EdgeId, std::uint64_t>> by_id;
    by_id.reserve(out.uses.size());
    for (std::uint64_t i = 0; i < out.uses.size(); ++i)
      if (out.uses[i].edge) by_id.emplace_back(*out.uses[i].edge, i);
    std::sort(by_id.begin(), by_id.end());
    for (std::size_t i = 0; i < by_id.size();) {
      std::size_t j = i;
      while (j < by_id.size() && by_id[j].first == by_id[i].first) ++j;
      std::vector<std::uint64_t> list;
      list.reserve(j - i);
      for (std::size_t k = i; k < j; ++k) list.push_back(by_id[k].second);
      out.edge_uses.emplace_hint(out.edge_uses.end(), by_id[i].first, std::move(list));
      i = j;
    }
  }
  out.edge_count += out.edge_uses.size();
  for (const auto& [id, list] : out.edge_uses) {
    if (list.size() == 1) ++out.boundary_edge_count;
    if (list.size() >= 3) ++out.crowded_edge_count;
  }

  // 5. Loop corners.
  std::uint64_t slot_count = out.uses.size() * 2;
  manifold::Sets sets(slot_count);
  std::vector<Corner> corners;
  const auto& uses = out.uses;
  std::vector<std::uint64_t> chain;
  std::vector<char> reversed;
  for (auto [first, last] : loop_ranges) {
    chain.clear();
    // Uses without geometry are passed over, so the uses on either side of one become neighbours
    // in the chain.
    for (std::uint64_t u = first; u < last; ++u)
      if (uses[u].has_geometry) chain.push_back(u);
    std::size_t n = chain.size();
    if (n == 0) continue;
    reversed.assign(n, 0);
    if (n > 1) {
      const Use& a = uses[chain[0]];
      const Use& b = uses[chain[1]];
      auto nearer = [&](const Vec3& p) { return std::fmin(p.distance(b.start), p.distance(b.end)); };
      // Trims may be stored against the walk. The first is reversed when its start lies nearer the
      // second: (1,0) to (0,0) followed by (1,0) to (1,1) gives distances 0 and 1, so it is
      // reversed. A tie leaves it forward.
      reversed[0] = nearer(a.start) < nearer(a.end);
      for (std::size_t i = 1; i < n; ++i) {
        const Use& prev = uses[chain[i - 1]];
        Vec3 exit = reversed[i - 1] ? prev.start : prev.end;
        const Use& cur = uses[chain[i]];
        reversed[i] = cur.end.distance(exit) < cur.start.distance(exit);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The wrap closes the loop; a lone trim joins its own end to its start. Distance is not
      // checked, so gaps are joined too.
      std::size_t j = (i + 1) % n;
      std::uint64_t exit_slot = 2 * chain[i] + (reversed[i] ? 0 : 1);
      std::uint64_t entry_slot = 2 * chain[j] + (reversed[j] ? 1 : 0);
      sets.unite(exit_slot, entry_slot);
      corners.push_back({entry_slot, chain[i], chain[j]});
    }
  }

  // 6. Ends of one edge.
  for (const auto& [id, list] : out.edge_uses) {
    if (list.size() < 2) continue;
    const Use& r = uses[list[0]];
    for (std::size_t k = 1; k < list.size(); ++k) {
      const Use& o = uses[list[k]];
      // Uses of one edge may run opposite ways, so the pairing with the smaller total distance
      // wins: A to B against B to A costs twice the length uncrossed and 0 crossed, so starts join
      // ends.
      bool same = r.start.distance(o.start) + r.end.distance(o.end) <= r.start.distance(o.end) + r.end.distance(o.start);
      if (same) {
        sets.unite(2 * list[0], 2 * list[k]);
        sets.unite(2 * list[0] + 1, 2 * list[k] + 1);
      } else {
        sets.unite(2 * list[0], 2 * list[k] + 1);
        sets.unite(2 * list[0] + 1, 2 * list[k]);
      }
    }
  }

  // 7. Weld ends of shared edges by position.
  auto slot_point = [&](std::uint64_t slot) -> const Vec3& {
    const Use& u = uses[slot / 2];
    return slot % 2 == 0 ? u.start : u.end;
  };
  {
    // Only classes touching an edge with two or more uses are welded; other ends stay apart even
    // at the same position. The marks sit on roots, so the marked list must be complete before the
    // next unite changes them.
    std::vector<char> marked_root(slot_count, 0);
    for (const auto& [id, list] : out.edge_uses) {
      if (list.size() < 2) continue;
      for (std::uint64_t u : list) {
        marked_root[sets.find(2 * u)] = 1;
        marked_root[sets.find(2 * u + 1)] = 1;
      }
    }
    std::vector<std::uint64_t> marked;
    for (std::uint64_t s = 0; s < slot_count; ++s)
      if (marked_root[sets.find(s)]) marked.push_back(s);
    // Joining every pair of marked slots within tol that lie in the same or neighbouring cells
    // (cells tol wide) gives the same classes as filing the slots one by one and probing the 27
    // cells around each; grouping by cell first lets each pair of cells be compared once.
    std::unordered_map<weld::Cell, std::size_t, weld::CellHash> group_of;
    group_of.reserve(marked.size());
    std::vector<weld::Cell> group_cell;
    std::vector<std::size_t> group_index(marked.size());
    for (std::size_t i = 0; i < marked.size(); ++i) {
      weld::Cell c = manifold::cell_of(slot_point(marked[i]), tol);
      auto [it, fresh] = group_of.try_emplace(c, group_cell.size());
      if (fresh) group_cell.push_back(c);
      group_index[i] = it->second;
    }
    // The slots of each cell, ascending (a counting sort by cell).
    std::vector<std::size_t> group_start(group_cell.size() + 1, 0);
    // Counts go one place up so that the running sum turns them into starts: slots in cells 0, 1,
    // 0 give 0, 2, 3, and filed then holds the first, third and second slot.
    for (std::size_t g : group_index) ++group_start[g + 1];
    for (std::size_t g = 0; g < group_cell.size(); ++g) group_start[g + 1] += group_start[g];
    std::vector<std::pair<weld::Cell, std::uint64_t>> filed(marked.size());
    {
      std::vector<std::size_t> next(group_start.begin(), group_start.end() - 1);
      for (std::size_t i = 0; i < marked.size(); ++i) filed[next[group_index[i]]++] = {group_cell[group_index[i]], marked[i]};
    }
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, last) in filed
    groups.reserve(group_cell.size());
    for (std::size_t g = 0; g < group_cell.size(); ++g) groups.emplace_back(group_start[g], group_start[g + 1]);
    // Welding is transitive: three slots in a row, each 0.8 tol from the next, end in one class
    // though the outer two are 1.6 tol apart.
    auto join_close = [&](std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, bool same) {
      for (std::size_t i = a0; i < a1; ++i) {
        const Vec3& p = slot_point(filed[i].second);
        for (std::size_t j = same ? i + 1 : b0; j < b1; ++j)
          if (slot_point(filed[j].second).distance(p) <= tol) sets.unite(filed[i].second, filed[j].second);
      }
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
      auto [a0, a1] = groups[g];
      const weld::Cell& c = filed[a0].first;
      join_close(a0, a1, a0, a1, true);
      // Points within tol of each other differ by at most one cell per axis, so no cell further
      // off needs a look.
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) {
            // Each unordered pair of neighbouring cells once: the forward half of the 26.
            if (!(dx > 0 || (dx == 0 && (dy > 0 || (dy == 0 && dz > 0))))) continue;
            weld::Cell n{manifold::shifted(c[0], dx), manifold::shifted(c[1], dy), manifold::shifted(c[2], dz)};
            if (n == c) continue;  // saturated at the end of the cell range
            auto found = group_of.find(n);
            if (found == group_of.end()) continue;
            auto [b0, b1] = groups[found->second];
            join_close(a0, a1, b0, b1, false);
          }
    }
  }

  // 8. Vertices.
  std::vector<std::uint32_t> vertex_of_root(slot_count, UINT32_MAX);
  out.slot_vertices.assign(slot_count, 0);
  // Roots are numbered first, because the second pass looks up the number of each slot's root.
  // Slots of a use without geometry were never united, so each becomes a vertex of its own,
  // flagged false.
  for (std::uint64_t s = 0; s < slot_count; ++s) {
    if (sets.find(s) != s) continue;
    vertex_of_root[s] = static_cast<std::uint32_t>(out.vertices.size());
    out.vertices.emplace_back(false, Vec3{});
  }
  for (std::uint64_t s = 0; s < slot_count; ++s) {
    std::uint32_t v = vertex_of_root[sets.find(s)];
    if (v == UINT32_MAX) orvalinth::fault("a slot's root is not a vertex");
    out.slot_vertices[s] = v;
    auto& vertex = out.vertices[v];
    // The lowest slot with geometry gives the vertex its position; later ones do not move it.
    if (!vertex.first && uses[s / 2].has_geometry) vertex = {true, slot_point(s)};
  }
  out.vertex_count = out.vertices.size();

  // 9. Pinches: the edges meeting at a vertex must form one fan.
  // Corners grouped by vertex in recording order (a counting sort).
  std::vector<std::uint32_t> corner_start(out.vertices.size() + 1, 0);
  for (const Corner& c : corners) ++corner_start[out.slot_vertices[c.entry_slot] + 1];
  for (std::size_t v = 0; v < out.vertices.size(); ++v) corner_start[v + 1] += corner_start[v];
  std::vector<std::uint32_t> by_vertex(corners.size());
  {
    std::vector<std::uint32_t> next(corner_start.begin(), corner_start.end() - 1);
    for (std::uint32_t c = 0; c < corners.size(); ++c) by_vertex[next[out.slot_vertices[corners[c].entry_slot]]++] = c;
  }
  // Collapsed uses have no id but still take part in corners; u + next_id gives each a number
  // apart from the ids handed out.
  auto edge_of = [&](std::uint64_t u) -> EdgeId { return uses[u].edge ? *uses[u].edge : u + next_id; };
  std::vector<EdgeId> seen;  // the vertex's distinct edges, numbered in first-seen order
  std::unordered_map<EdgeId, std::uint64_t, orvalinth::IdHash> numbers;  // used for vertices with many edges
  std::vector<std::pair<std::uint64_t, std::uint64_t>> joins;
  for (std::size_t v = 0; v < out.vertices.size(); ++v) {
    std::span<const std::uint32_t> list(by_vertex.data() + corner_start[v], corner_start[v + 1] - corner_start[v]);
    if (list.empty()) continue;
    seen.clear();
    numbers.clear();
    bool many = list.size() > 16;
    auto number = [&](EdgeId e) -> std::uint64_t {
      // emplace keeps the number of a known edge, and a new one gets the current size, so numbers
      // run from 0 without gaps, as fan needs.
      if (many) return numbers.emplace(e, numbers.size()).first->second;
      for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i] == e) return i;
      seen.push_back(e);
      return seen.size() - 1;
    };
    joins.clear();
    for (std::uint32_t c : list) {
      std::uint64_t a = number(edge_of(corners[c].from_use));
      std::uint64_t b = number(edge_of(corners[c].to_use));
      joins.emplace_back(a, b);
    }
    std::uint64_t distinct = many ? numbers.size() : seen.size();
    // Edges are the nodes, and each corner links the two edges it lies between. Links 0-1 and 2-3
    // leave two components, so separate fans touch at this vertex: a pinch, counted once however
    // many fans meet.
    manifold::Sets fan(distinct);
    for (auto [a, b] : joins) fan.unite(a, b);
    std::uint64_t components = 0;
    for (std::uint64_t e = 0; e < distinct; ++e)
      if (fan.find(e) == e) ++components;
    if (components > 1) {
      ++out.pinch_count;
      out.pinch_points.push_back(slot_point(corners[list.front()].entry_slot));
    }
  }

  // 10.
  std::sort(out.pinch_points.begin(), out.pinch_points.end(), [](const Vec3& a, const Vec3& b) {
    if (int c = orvalinth::total_cmp(a.x, b.x)) return c < 0;
    if (int c = orvalinth::total_cmp(a.y, b.y)) return c < 0;
    return orvalinth::total_cmp(a.z, b.z) < 0;
  });
  return out;
}

manifold::Counts TrimmedBrep::manifold() const {
  manifold::Analysis a = analyse();
  return {a.face_count, a.edge_count, a.vertex_count, a.boundary_edge_count, a.crowded_edge_count, a.pinch_count};
}

}  // namespace orvalinth_brep::trimmed_brep
