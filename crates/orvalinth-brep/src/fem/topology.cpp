// The topology stage of FEM meshing: which B-rep vertex, edge or face each node sits on, and
// every B-rep edge as chains of nodes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/fem.hpp"
#include "orvalinth_brep/ring_weld.hpp"

namespace orvalinth_brep::fem {

namespace {

using solid::PointKey;
using solid::PointKeyHash;

// One B-rep edge as the later steps need it. faces holds one entry per use, in use order and with
// repeats, so an edge used twice by face 4 has faces {4, 4}. end stays empty when the edge starts
// and ends on the same vertex.
struct TopoEdge {
  std::vector<std::uint32_t> faces;
  std::size_t edge = 0;
  std::uint32_t start = 0;
  std::optional<std::uint32_t> end;
  bool seam = false;
};

// Saturates instead of wrapping, so an id above 32 bits cannot turn into some other small,
// valid-looking number.
std::uint32_t narrow(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

// Must give the same key as the weld that made the nodes: adding 0.0 turns -0.0 into 0.0, and
// without it a node could miss its own raw position.
PointKey weld_key(const Vec3& p) { return solid::point_key(Vec3{p.x + 0.0, p.y + 0.0, p.z + 0.0}); }

// Steps 1-2: the body's edges, ascending by id, without the ids made up for trims without an edge.
std::vector<TopoEdge> topo_edges(const manifold::Analysis& a) {
  std::vector<TopoEdge> out;
  for (const auto& [id, uses] : a.edge_uses) {
    // Skipping edges without uses also keeps faces non-empty, which attach_topology relies on when
    // it reads faces.front().
    if (id >= a.first_new_id || uses.empty()) continue;
    TopoEdge e;
    e.edge = static_cast<std::size_t>(id);
    for (std::uint64_t u : uses) {
      const std::uint32_t f = narrow(a.uses[u].face);
      if (std::find(e.faces.begin(), e.faces.end(), f) != e.faces.end()) e.seam = true;
      e.faces.push_back(f);
    }
    const std::uint64_t u1 = uses.front();
    // Each use owns two consecutive vertex slots, so use 5 reads slots 10 and 11. The first use
    // alone settles which vertex is the start.
    e.start = a.slot_vertices[2 * u1];
    const std::uint32_t t = a.slot_vertices[2 * u1 + 1];
    if (t != e.start) e.end = t;
    out.push_back(std::move(e));
  }
  return out;
}

// Step 9: one edge's segments walked into runs.
void walk_chains(FemEdge& edge, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& segments,
                 const std::vector<NodeOn>& node_on) {
  if (segments.empty()) return;
  // The edge's nodes ascending, and each node's neighbours as positions in that list (ascending
  // positions are ascending nodes).
  std::vector<std::uint32_t> nodes;
  nodes.reserve(2 * segments.size());
  for (const auto& [a, b] : segments) {
    nodes.push_back(a);
    nodes.push_back(b);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  // The search cannot miss, because nodes was filled from these same segments.
  const auto at = [&](std::uint32_t node) {
    return static_cast<std::size_t>(std::lower_bound(nodes.begin(), nodes.end(), node) - nodes.begin());
  };
  std::vector<std::vector<std::size_t>> neighbours(nodes.size());
  for (const auto& [a, b] : segments) {
    const std::size_t ia = at(a), ib = at(b);
    neighbours[ia].push_back(ib);
    neighbours[ib].push_back(ia);
  }
  for (auto& list : neighbours) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  std::vector<bool> visited(nodes.size(), false);
  std::size_t visited_count = 0;
  // The three start rules scan ascending; what they skip stays skipped, so each keeps a cursor.
  std::size_t open_end = 0, on_vertex = 0, any = 0;
  // Loose ends come first so that an open chain is walked from end to end rather than from its
  // middle. Loops then start on a B-rep vertex if they have one, otherwise at their lowest node.
  const auto pick_start = [&]() -> std::size_t {
    for (; open_end < nodes.size(); ++open_end)
      if (!visited[open_end] && neighbours[open_end].size() == 1) return open_end;
    for (; on_vertex < nodes.size(); ++on_vertex)
      if (!visited[on_vertex] && node_on[nodes[on_vertex]].kind == NodeOnKind::vertex) return on_vertex;
    for (; any < nodes.size(); ++any)
      if (!visited[any]) return any;
    return nodes.size();
  };
  while (visited_count < nodes.size()) {
    std::size_t current = pick_start();
    // A run is stored as its offset into edge.nodes. Segments (2,5) and (5,9) give nodes 2, 5, 9
    // and runs {0}. Each node is listed once per edge: for a centre 0 joined to 1, 2 and 3 the
    // walk gives 1, 0, 2 and then 3 alone, so runs is {0, 3}.
    edge.runs.push_back(static_cast<std::uint32_t>(edge.nodes.size()));
    visited[current] = true;
    ++visited_count;
    edge.nodes.push_back(nodes[current]);
    for (;;) {
      const auto& list = neighbours[current];
      const auto next = std::find_if(list.begin(), list.end(), [&](std::size_t i) { return !visited[i]; });
      if (next == list.end()) break;
      current = *next;
      visited[current] = true;
      ++visited_count;
      edge.nodes.push_back(nodes[current]);
    }
  }
  // One run in which every node has two neighbours is a single loop; its first node is not
  // repeated at the end. Two separate loops make two runs and do not count as closed.
  edge.closed = edge.runs.size() == 1 && nodes.size() > 2 &&
                std::all_of(neighbours.begin(), neighbours.end(), [](const auto& list) { return list.size() == 2; });
}

}  // namespace

// Returns the first edge in a's list that b's list also holds. With the ascending lists built by
// attach_topology that is the lowest edge position, whichever way round the side is given.
std::optional<std::uint32_t> shared_edge(const std::vector<std::vector<std::uint32_t>>& node_edges, std::uint32_t a,
                                         std::uint32_t b) {
  const auto& lb = node_edges[b];
  for (std::uint32_t e : node_edges[a])
    if (std::find(lb.begin(), lb.end(), e) != lb.end()) return e;
  return std::nullopt;
}

// Works on nodes that have not been placed yet: they are matched to the raw positions by exact
// bits and to the body's vertices by distance, and a placement would break both. Edge numbers in
// the result are positions in the list from topo_edges, not body ids; the id is kept in
// FemEdge::edge.
Topology attach_topology(const TrimmedBrep& body, double tolerance, std::span<const Vec3> raw_positions,
                         const solid::PointEdges& point_edges, const WeldedMesh& welded) {
  Topology out;
  const std::size_t node_count = welded.nodes.size();

  // 1-2. Analysis and edge list.
  const manifold::Analysis analysis = body.analyse();
  // fem_mesh_with takes the edge census only when this holds.
  out.proper_solid = analysis.face_count != 0 && analysis.boundary_edge_count == 0 &&
                     analysis.crowded_edge_count == 0 && analysis.pinch_count == 0;
  const std::vector<TopoEdge> topo = topo_edges(analysis);
  std::unordered_map<std::uint64_t, std::uint32_t, orvalinth::IdHash> edge_position;
  for (std::size_t i = 0; i < topo.size(); ++i) edge_position.emplace(topo[i].edge, static_cast<std::uint32_t>(i));

  // 3. Node lookup by exact position.
  std::unordered_map<PointKey, std::uint32_t, PointKeyHash> node_of;
  node_of.reserve(node_count);
  for (std::size_t n = 0; n < node_count; ++n) node_of.emplace(weld_key(welded.nodes[n]), static_cast<std::uint32_t>(n));

  // 4. The edges of each node, from the provenance of the raw positions.
  out.node_edges.assign(node_count, {});
  for (const Vec3& p : raw_positions) {
    const auto node = node_of.find(weld_key(p));
    // Raw positions used only by triangles the weld dropped have no node.
    if (node == node_of.end()) continue;
    // Looked up under the unchanged bits, unlike the node above. Two raw positions differing only
    // in the sign of a zero share a node, and each adds the edges listed under its own key.
    const auto listed = point_edges.find(solid::point_key(p));
    if (listed == point_edges.end()) continue;
    for (EdgeId id : listed->second)
      if (const auto e = edge_position.find(id); e != edge_position.end()) out.node_edges[node->second].push_back(e->second);
  }
  // Several raw positions can weld into one node and repeat its edges. The ascending order also
  // makes list[0] below the lowest edge.
  for (auto& list : out.node_edges) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  // 5. Vertex grid.
  constexpr double inf = std::numeric_limits<double>::infinity();
  orvalinth::math::Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};  // NaN coordinates are passed over
  for (const Vec3& p : welded.nodes) box.add(p);
  // With no nodes the box stays inverted and reach is 0. Otherwise it is a billionth of the
  // diagonal: 2000 gives 2e-6.
  double reach = box.min.x > box.max.x ? 0.0 : 1e-9 * box.diagonal();
  // An infinite coordinate would make one cell of everything and the probe quadratic.
  if (!std::isfinite(reach)) reach = 0;
  // The cell may not be smaller than reach, or the probe of neighbouring cells in step 6 would
  // miss vertices. At reach 0 only exact matches count and any positive cell will do.
  const double cell = reach > 0 ? reach : 1.0;
  out.vertices.reserve(analysis.vertices.size());
  // Vertices without a known position keep an empty slot, so the numbering stays that of
  // analysis.vertices.
  for (const auto& [known, position] : analysis.vertices)
    out.vertices.push_back(known ? std::optional<Vec3>(position) : std::nullopt);
  std::unordered_map<solid::CellKey, std::vector<std::uint32_t>, orvalinth::WordsHash> grid;
  for (std::size_t v = 0; v < out.vertices.size(); ++v)
    if (out.vertices[v]) grid[solid::cell_key(*out.vertices[v], cell)].push_back(static_cast<std::uint32_t>(v));

  // 6. Tags.
  out.vertex_nodes.assign(out.vertices.size(), no_node);
  out.node_on.resize(node_count);
  // Matches made only by tolerance wait here until all nodes are tagged, so that a node within
  // reach of the vertex wins even with a higher number. If node 3 claims vertex 0 and node 7 lies
  // on it, vertex_nodes[0] is 7, while node 3 keeps its vertex tag.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> claims;
  for (std::uint32_t n = 0; n < node_count; ++n) {
    const Vec3& p = welded.nodes[n];
    const solid::CellKey k = solid::cell_key(p, cell);
    std::optional<std::uint32_t> taken;
    double best = 0;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto found = grid.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (found == grid.end()) continue;
          for (std::uint32_t v : found->second) {
            const double d = p.distance(*out.vertices[v]);
            if (d <= reach && (!taken || d < best)) {
              taken = v;
              best = d;
            }
          }
        }
    if (taken) {
      out.node_on[n] = {NodeOnKind::vertex, *taken};
      // Several nodes may be tagged with one vertex; the lowest-numbered one represents it.
      if (out.vertex_nodes[*taken] == no_node) out.vertex_nodes[*taken] = n;
      continue;
    }
    const auto& list = out.node_edges[n];
    if (list.size() == 1) {
      out.node_on[n] = {NodeOnKind::edge, list[0]};
    } else if (list.empty()) {
      out.node_on[n] = {NodeOnKind::face, welded.node_faces[n]};
    } else {
      // A node on several edges should be near a vertex where they meet, so the much wider meshing
      // tolerance applies here. If no vertex is that close, the node goes to its lowest edge.
      std::optional<std::uint32_t> nearest;
      double nearest_sq = 0;
      for (std::size_t v = 0; v < out.vertices.size(); ++v) {
        if (!out.vertices[v]) continue;
        const Vec3 d = p - *out.vertices[v];
        const double sq = d.dot(d);
        if (!nearest || orvalinth::total_less(sq, nearest_sq)) {
          nearest = static_cast<std::uint32_t>(v);
          nearest_sq = sq;
        }
      }
      if (nearest && nearest_sq <= tolerance * tolerance) {
        out.node_on[n] = {NodeOnKind::vertex, *nearest};
        claims.emplace_back(*nearest, n);
      } else {
        out.node_on[n] = {NodeOnKind::edge, list[0]};
      }
    }
  }
  for (const auto& [v, n] : claims)
    if (out.vertex_nodes[v] == no_node) out.vertex_nodes[v] = n;

  // 7. Uses of each mesh side: (pair, triangle order) sorted, so the first face comes first.
  struct Side {
    // Smaller node in the high half, so both directions of a side compare equal: 7 to 3 and 3 to 7
    // both become 3 << 32 | 7.
    std::uint64_t pair;
    std::uint32_t face;
  };
  std::vector<Side> sides;
  sides.reserve(welded.triangles.size() * 3);
  for (std::size_t i = 0; i < welded.triangles.size(); ++i) {
    const Triangle& t = welded.triangles[i];
    for (int s = 0; s < 3; ++s) {
      const std::uint32_t a = std::min(t[s], t[(s + 1) % 3]), b = std::max(t[s], t[(s + 1) % 3]);
      sides.push_back({(std::uint64_t{a} << 32) | b, welded.triangle_faces[i]});
    }
  }
  std::stable_sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) { return x.pair < y.pair; });

  // 8. Segments of each FEM edge.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> segments(topo.size());
  static const std::vector<std::uint32_t> none;
  // Nodes tagged as vertices keep their edges here, which lets a chain reach its end vertices. The
  // empty list is static because a reference to it is returned.
  const auto on_edges = [&](std::uint32_t node) -> const std::vector<std::uint32_t>& {
    const NodeOnKind kind = out.node_on[node].kind;
    return kind == NodeOnKind::vertex || kind == NodeOnKind::edge ? out.node_edges[node] : none;
  };
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i;
    bool mixed = false;
    while (j < sides.size() && sides[j].pair == sides[i].pair) {
      mixed = mixed || sides[j].face != sides[i].face;
      ++j;
    }
    const std::size_t count = j - i;
    const auto a = static_cast<std::uint32_t>(sides[i].pair >> 32), b = static_cast<std::uint32_t>(sides[i].pair);
    i = j;
    // A side between two triangles of the same face is normally interior, even if both its nodes
    // lie on one edge, as with a chord across a corner. It counts only for a seam, where the same
    // face lies on both sides.
    const bool feature = mixed || count != 2;
    const auto& la = on_edges(a);
    if (la.empty()) continue;
    const auto& lb = on_edges(b);
    for (std::uint32_t e : la)
      if ((feature || topo[e].seam) && std::find(lb.begin(), lb.end(), e) != lb.end()) segments[e].emplace_back(a, b);
  }

  // 9. Chains.
  out.edges.resize(topo.size());
  // Edges without segments still get an entry, with no runs, so that the positions in node_edges
  // and node_on stay valid indices into out.edges.
  for (std::size_t e = 0; e < topo.size(); ++e) {
    FemEdge& edge = out.edges[e];
    walk_chains(edge, segments[e], out.node_on);
    edge.edge = topo[e].edge;
    edge.face = topo[e].faces.front();
    // For a seam used twice by one face, other_face equals face.
    if (topo[e].faces.size() >= 2) edge.other_face = topo[e].faces[1];
    edge.start = topo[e].start;
    edge.end = topo[e].end;
    edge.seam = topo[e].seam;
  }
  return out;
}

}  // namespace orvalinth_brep::fem
