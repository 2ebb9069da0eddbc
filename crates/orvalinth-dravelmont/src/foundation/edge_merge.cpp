#include "orvalinth_dravelmont/edge_merge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "orvalinth/fault.hpp"

namespace orvalinth_dravelmont::edge_merge {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth_brep::trimmed_brep::LoopTrim;
using Vertex = std::uint64_t;

// Edges and vertices are worked on by dense index: the position of their id in the sorted list of
// ids, so ascending indices are ascending ids.
// An edge's trims and faces are kept apart, in lists packed edge after edge (see Packed).
struct EdgeInfo {
  std::optional<Index> curve;  // of the edge's lowest-numbered trim
  std::uint64_t uses = 0;
  std::pair<std::size_t, std::size_t> chord;  // vertex indices of the lowest-numbered trim, in its direction
  bool has_pcurve = false;
};

// Lists of indices for items 0 .. n - 1 packed into one array: item i's list is
// values[start[i] .. start[i + 1]). One allocation in place of one per item.
struct Packed {
  std::vector<std::size_t> start{0};
  std::vector<std::size_t> values;

  std::span<const std::size_t> operator[](std::size_t i) const {
    return std::span(values).subspan(start[i], start[i + 1] - start[i]);
  }
  std::size_t size() const { return start.size() - 1; }
  // Appends the next item's list.
  void close_item() { start.push_back(values.size()); }
};

struct Place {
  Index loop;
  std::size_t position;
};

const geo::Line* line_of(const TrimmedBrep& body, const LoopTrim& trim) {
  if (!trim.pcurve || *trim.pcurve >= body.pcurves.size() || !body.pcurves[*trim.pcurve]) return nullptr;
  return std::get_if<geo::Line>(&*body.pcurves[*trim.pcurve]);
}

Vec2 line_at(const geo::Line& line, double t) {
  return {line.start.x + t * (line.end.x - line.start.x), line.start.y + t * (line.end.y - line.start.y)};
}

// Whether the parameter line of trim `a` (arriving) continues straight into that of `b` (leaving).
bool lines_continue(const TrimmedBrep& body, const LoopTrim& a, const LoopTrim& b) {
  if (!a.pcurve && !b.pcurve) return true;
  const geo::Line* la = line_of(body, a);
  const geo::Line* lb = line_of(body, b);
  if (!la || !lb) return false;
  Vec2 a0 = line_at(*la, a.t0), a1 = line_at(*la, a.t1);
  Vec2 b0 = line_at(*lb, b.t0), b1 = line_at(*lb, b.t1);
  double scale = std::fmax(1.0, std::fmax(a0.length(), std::fmax(a1.length(), b1.length())));
  if (!(a1.distance(b0) <= scale * 1e-9)) return false;
  Vec2 da = a1 - a0, db = b1 - b0;
  if (!(std::fabs(da.cross(db)) <= da.length() * db.length() * 1e-9)) return false;
  return da.dot(db) > 0;
}

std::size_t index_in(const std::vector<std::uint64_t>& sorted, std::uint64_t id) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
}

// Ids sorted and made distinct, with each id's place among them. A builder's vertex and edge ids
// run densely from 0, so an array indexed by id finds the places (and yields the sorted list)
// without a sort; ids spread too far for that fall back to sorting and binary search.
struct DenseIds {
  std::vector<std::uint64_t> sorted;
  std::vector<std::size_t> place;  // by id, when the ids are dense enough

  explicit DenseIds(std::vector<std::uint64_t> ids) {
    std::uint64_t largest = 0;
    for (std::uint64_t id : ids) largest = std::max(largest, id);
    if (!ids.empty() && largest < 4 * std::uint64_t(ids.size()) + 64) {
      constexpr std::size_t absent = ~std::size_t{0};
      place.assign(std::size_t(largest) + 1, absent);
      for (std::uint64_t id : ids) place[std::size_t(id)] = 0;
      for (std::size_t id = 0; id < place.size(); ++id)
        if (place[id] != absent) {
          place[id] = sorted.size();
          sorted.push_back(id);
        }
    } else {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      sorted = std::move(ids);
    }
  }
  std::size_t operator()(std::uint64_t id) const { return place.empty() ? index_in(sorted, id) : place[std::size_t(id)]; }
};

// Frees a list's storage, not just its contents.
template <typename T>
void release(std::vector<T>& list) {
  std::vector<T>().swap(list);
}

std::size_t dense_root(std::vector<std::size_t>& parent, std::size_t e) {
  std::size_t r = e;
  while (parent[r] != r) r = parent[r];
  while (parent[e] != r) {
    std::size_t next = parent[e];
    parent[e] = r;
    e = next;
  }
  return r;
}

class Merger {
 public:
  Merger(TrimmedBrep& body, std::span<const Chord> chords) : body_(body), chords_(chords) {}

  TrimmedBrep run();

 private:
  bool dissolvable(std::size_t v) const;
  bool params_continue(Vertex v, std::size_t l) const;
  std::size_t other_end(std::size_t edge, std::size_t from) const;
  std::size_t other_edge(std::size_t at, std::size_t edge) const;
  std::vector<std::size_t> walk(std::size_t v, std::size_t first, std::size_t& end, std::vector<char>& visited) const;
  void keep_ring(const std::vector<std::size_t>& ring);

  TrimmedBrep& body_;
  std::span<const Chord> chords_;
  std::vector<EdgeId> edge_ids_;            // sorted, distinct
  std::vector<Vertex> vertex_ids_;          // sorted, distinct
  std::vector<std::size_t> edge_of_trim_;   // dense edge index per trim
  std::vector<std::pair<std::size_t, std::size_t>> chord_of_trim_;  // dense vertex indices per trim
  std::vector<std::optional<Index>> face_of_trim_;
  std::vector<std::optional<Place>> place_of_trim_;
  std::vector<EdgeInfo> edges_;
  Packed trims_of_;   // per edge, ascending
  Packed faces_of_;   // per edge, ascending, each once
  Packed edges_at_;   // per vertex, edges in ascending order, each once
  std::vector<char> dissolvable_;
  std::vector<char> keep_;
};

bool Merger::params_continue(Vertex v, std::size_t l) const {
  for (Index i : trims_of_[l]) {
    const auto& place = place_of_trim_[i];
    if (!place) continue;
    const auto& loop = body_.loops[place->loop].trims;
    std::size_t n = loop.size();
    Index a, b;
    if (chords_[i].second == v) {
      a = i;
      b = loop[(place->position + 1) % n];
    } else {
      a = loop[(place->position + n - 1) % n];
      b = i;
    }
    if (!lines_continue(body_, body_.trims[a], body_.trims[b])) return false;
  }
  return true;
}

bool Merger::dissolvable(std::size_t v) const {
  const auto at = edges_at_[v];
  if (at.size() != 2) return false;
  const EdgeInfo& l = edges_[at[0]];
  const EdgeInfo& m = edges_[at[1]];
  if (!l.curve || !m.curve || *l.curve != *m.curve) return false;
  if (!std::ranges::equal(faces_of_[at[0]], faces_of_[at[1]]) || l.uses != m.uses) return false;
  if (l.chord.first == l.chord.second || m.chord.first == m.chord.second) return false;
  if (l.has_pcurve != m.has_pcurve) return false;
  return !l.has_pcurve || params_continue(vertex_ids_[v], at[0]);
}

std::size_t Merger::other_end(std::size_t edge, std::size_t from) const {
  const auto& c = edges_[edge].chord;
  return c.first == from ? c.second : c.first;
}

std::size_t Merger::other_edge(std::size_t at, std::size_t edge) const {
  const auto list = edges_at_[at];
  return list[0] == edge ? list[1] : list[0];
}

// Walks from v along `first` through dissolvable vertices; returns the vertices passed (not v),
// sets `end` to where the walk stopped (v itself for a ring).
std::vector<std::size_t> Merger::walk(std::size_t v, std::size_t first, std::size_t& end,
                                      std::vector<char>& visited) const {
  std::vector<std::size_t> recorded;
  std::size_t at = v;
  std::size_t edge = first;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > edges_at_.size()) orvalinth::fault("a walk along chord edges did not close or end");
    std::size_t w = other_end(edge, at);
    if (w == v || !dissolvable_[w]) {
      end = w;
      return recorded;
    }
    recorded.push_back(w);
    visited[w] = 1;
    edge = other_edge(w, edge);
    at = w;
  }
}

void Merger::keep_ring(const std::vector<std::size_t>& ring) {
  std::size_t n = ring.size();
  if (n < 2) return;
  keep_[ring[0]] = 1;
  std::size_t a = ring[n / 2];
  std::size_t b = ring[(n - n / 2) % n];
  if (a == ring[0])
    keep_[b] = 1;
  else if (b == ring[0] || a < b)
    keep_[a] = 1;
  else
    keep_[b] = 1;
}

TrimmedBrep Merger::run() {
  std::size_t trim_count = body_.trims.size();
  // Dense indices of edges and vertices.
  std::vector<std::uint64_t> edge_list, vertex_list;
  edge_list.reserve(trim_count);
  vertex_list.reserve(2 * trim_count);
  for (Index t = 0; t < trim_count; ++t) {
    edge_list.push_back(*body_.trims[t].edge);
    vertex_list.push_back(chords_[t].first);
    vertex_list.push_back(chords_[t].second);
  }
  {
    // The id tables are needed only to place the trims; they go before the rest is built.
    DenseIds edge_index(std::move(edge_list)), vertex_index(std::move(vertex_list));
    edge_of_trim_.resize(trim_count);
    chord_of_trim_.resize(trim_count);
    for (Index t = 0; t < trim_count; ++t) {
      edge_of_trim_[t] = edge_index(*body_.trims[t].edge);
      chord_of_trim_[t] = {vertex_index(chords_[t].first), vertex_index(chords_[t].second)};
    }
    edge_ids_ = std::move(edge_index.sorted);
    vertex_ids_ = std::move(vertex_index.sorted);
  }
  // Trim to face, trim to place in its loop.
  face_of_trim_.assign(trim_count, std::nullopt);
  place_of_trim_.assign(trim_count, std::nullopt);
  for (Index f = 0; f < body_.faces.size(); ++f)
    for (Index l : body_.faces[f].loops)
      if (l < body_.loops.size())
        for (Index t : body_.loops[l].trims)
          if (t < trim_count) face_of_trim_[t] = f;
  for (Index l = 0; l < body_.loops.size(); ++l) {
    const auto& trims = body_.loops[l].trims;
    for (std::size_t p = 0; p < trims.size(); ++p)
      if (trims[p] < trim_count) place_of_trim_[trims[p]] = Place{l, p};
  }
  // Edge records from the trims in index order.
  edges_.resize(edge_ids_.size());
  std::vector<char> seen(edge_ids_.size(), 0);
  std::vector<std::size_t> count(edges_.size() + 1, 0);
  for (Index t = 0; t < trim_count; ++t) {
    const LoopTrim& trim = body_.trims[t];
    std::size_t e = edge_of_trim_[t];
    EdgeInfo& info = edges_[e];
    if (!seen[e]) {
      seen[e] = 1;
      info.curve = trim.curve;
      info.chord = chord_of_trim_[t];
    }
    info.uses += 1;
    info.has_pcurve = info.has_pcurve || trim.pcurve.has_value();
    count[e + 1] += 1;
  }
  // Each edge's trims in index order, then its faces, ascending and each once.
  trims_of_.start.resize(edges_.size() + 1);
  for (std::size_t e = 0; e < edges_.size(); ++e) trims_of_.start[e + 1] = trims_of_.start[e] + count[e + 1];
  trims_of_.values.resize(trim_count);
  {
    std::vector<std::size_t> cursor(trims_of_.start.begin(), trims_of_.start.end() - 1);
    for (Index t = 0; t < trim_count; ++t) trims_of_.values[cursor[edge_of_trim_[t]]++] = t;
  }
  faces_of_.values.reserve(trim_count);
  for (std::size_t e = 0; e < edges_.size(); ++e) {
    const std::size_t from = faces_of_.values.size();
    for (std::size_t t : trims_of_[e])
      if (face_of_trim_[t]) faces_of_.values.push_back(*face_of_trim_[t]);
    std::sort(faces_of_.values.begin() + std::ptrdiff_t(from), faces_of_.values.end());
    faces_of_.values.erase(std::unique(faces_of_.values.begin() + std::ptrdiff_t(from), faces_of_.values.end()),
                           faces_of_.values.end());
    faces_of_.close_item();
  }
  // Vertex to edges, edges in ascending id order, each at most once per vertex.
  std::vector<std::size_t> degree(vertex_ids_.size() + 1, 0);
  for (const EdgeInfo& edge : edges_) {
    degree[edge.chord.first + 1] += 1;
    if (edge.chord.second != edge.chord.first) degree[edge.chord.second + 1] += 1;
  }
  edges_at_.start.resize(vertex_ids_.size() + 1);
  for (std::size_t v = 0; v < vertex_ids_.size(); ++v) edges_at_.start[v + 1] = edges_at_.start[v] + degree[v + 1];
  edges_at_.values.resize(edges_at_.start.back());
  {
    std::vector<std::size_t> cursor(edges_at_.start.begin(), edges_at_.start.end() - 1);
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      const auto [a, b] = edges_[e].chord;
      edges_at_.values[cursor[a]++] = e;
      if (b != a) edges_at_.values[cursor[b]++] = e;
    }
  }
  dissolvable_.resize(vertex_ids_.size());
  for (std::size_t v = 0; v < vertex_ids_.size(); ++v) dissolvable_[v] = dissolvable(v) ? 1 : 0;

  // Chains and rings, from the vertices in ascending id order.
  keep_.assign(vertex_ids_.size(), 0);
  std::vector<char> visited(vertex_ids_.size(), 0);
  for (std::size_t v = 0; v < vertex_ids_.size(); ++v) {
    if (visited[v] || !dissolvable_[v]) continue;
    visited[v] = 1;
    const auto list = edges_at_[v];
    std::size_t x = v;
    std::vector<std::size_t> first = walk(v, list[0], x, visited);
    if (x == v) {
      std::vector<std::size_t> ring{v};
      ring.insert(ring.end(), first.begin(), first.end());
      std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
      keep_ring(ring);
      continue;
    }
    std::size_t y = v;
    std::vector<std::size_t> second = walk(v, list[1], y, visited);
    if (y == x) {
      std::vector<std::size_t> ring{x};
      ring.insert(ring.end(), first.rbegin(), first.rend());
      ring.push_back(v);
      ring.insert(ring.end(), second.begin(), second.end());
      keep_ring(ring);
    }
  }
  // A loop starting on a NURBS curve keeps its start vertex.
  for (const auto& loop : body_.loops) {
    if (loop.trims.empty() || loop.trims[0] >= trim_count) continue;
    const LoopTrim& first = body_.trims[loop.trims[0]];
    if (first.curve && *first.curve < body_.edge_curves.size() &&
        std::holds_alternative<orvalinth::nurbs::curve::NurbsCurve>(body_.edge_curves[*first.curve]))
      keep_[chord_of_trim_[loop.trims[0]].first] = 1;
  }
  std::vector<char> dissolve(vertex_ids_.size(), 0);
  for (std::size_t v = 0; v < vertex_ids_.size(); ++v) dissolve[v] = dissolvable_[v] && !keep_[v];

  // Groups rooted at their smallest edge id.
  std::vector<std::size_t> parent(edges_.size());
  for (std::size_t e = 0; e < parent.size(); ++e) parent[e] = e;
  for (std::size_t v = 0; v < vertex_ids_.size(); ++v) {
    if (!dissolve[v]) continue;
    std::size_t ra = dense_root(parent, edges_at_[v][0]);
    std::size_t rb = dense_root(parent, edges_at_[v][1]);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  // New ids: the roots in ascending order.
  std::vector<std::uint64_t> group_size(edges_.size(), 0);
  for (std::size_t e = 0; e < edges_.size(); ++e) group_size[dense_root(parent, e)] += 1;
  std::vector<EdgeId> number(edges_.size(), 0);
  EdgeId next = 0;
  for (std::size_t e = 0; e < edges_.size(); ++e)
    if (group_size[e] > 0) number[e] = next++;
  auto new_edge = [&](Index trim) { return number[dense_root(parent, edge_of_trim_[trim])]; };
  // The lists that found the chains are done with: free them before the merged lists are made
  // beside the old ones, so that a large body does not hold both at once.
  release(face_of_trim_);
  release(place_of_trim_);
  release(trims_of_.start);
  release(trims_of_.values);
  release(faces_of_.start);
  release(faces_of_.values);
  release(edges_at_.start);
  release(edges_at_.values);
  release(edges_);
  release(dissolvable_);
  release(keep_);
  release(visited);
  release(seen);
  release(count);
  release(degree);

  // Runs of trims become single trims.
  std::vector<LoopTrim> trims;
  std::vector<std::vector<Vec3>> points;
  std::vector<std::optional<Curve>> pcurves;
  // The working lists of a loop are reused from loop to loop.
  std::vector<Index> old;
  std::vector<bool> break_after;
  for (auto& loop : body_.loops) {
    old.clear();
    for (Index t : loop.trims)
      if (t < trim_count) old.push_back(t);
    std::size_t n = old.size();
    if (n == 0) {
      loop.trims.clear();
      continue;
    }
    break_after.assign(n, false);
    std::optional<std::size_t> last_break;
    for (std::size_t i = 0; i < n; ++i) {
      Index t = old[i];
      break_after[i] = !dissolve[chord_of_trim_[t].second] || new_edge(t) != new_edge(old[(i + 1) % n]);
      if (break_after[i]) last_break = i;
    }
    std::size_t start = 0;
    if (last_break) {
      start = (*last_break + 1) % n;
    } else {
      for (std::size_t i = 1; i < n; ++i)
        if (chords_[old[i]].first < chords_[old[start]].first) start = i;
    }
    std::vector<Index> rebuilt;
    std::size_t i = 0;
    while (i < n) {
      std::size_t from = i;
      while (!break_after[(start + i) % n] && i + 1 < n) ++i;
      std::size_t to = i;
      ++i;
      const LoopTrim& a = body_.trims[old[(start + from) % n]];
      const LoopTrim& z = body_.trims[old[(start + to) % n]];
      std::vector<Vec3> run_points;
      run_points.reserve(to - from + 2);
      for (std::size_t k = from; k <= to; ++k) {
        const auto& own = body_.edge_points[*body_.trims[old[(start + k) % n]].points];
        if (own.empty()) continue;
        if (run_points.empty()) run_points.push_back(own.front());
        run_points.push_back(own.back());
      }
      LoopTrim merged;
      merged.points = points.size();
      points.push_back(std::move(run_points));
      merged.edge = new_edge(old[(start + from) % n]);
      merged.curve = a.curve;
      merged.against_edge = a.against_edge;
      merged.t0 = a.t0;
      merged.t1 = a.t1;
      if (a.pcurve) {
        if (to > from && z.pcurve) {
          const geo::Line* la = line_of(body_, a);
          const geo::Line* lz = line_of(body_, z);
          if (la && lz) {
            Vec3 s = la->start + (la->end - la->start) * a.t0;
            Vec3 e = lz->start + (lz->end - lz->start) * z.t1;
            merged.pcurve = pcurves.size();
            pcurves.emplace_back(std::in_place, geo::Line{s, e});
            merged.t0 = 0.0;
            merged.t1 = 1.0;
          }
        } else {
          merged.pcurve = pcurves.size();
          pcurves.push_back(*a.pcurve < body_.pcurves.size() ? body_.pcurves[*a.pcurve] : std::nullopt);
        }
      }
      rebuilt.push_back(trims.size());
      trims.push_back(merged);
    }
    loop.trims = std::move(rebuilt);
  }
  body_.trims = std::move(trims);
  body_.edge_points = std::move(points);
  body_.pcurves = std::move(pcurves);
  body_.on_curve_edges.clear();
  for (std::size_t e = 0; e < group_size.size(); ++e)
    if (group_size[e] > 1) body_.on_curve_edges.insert(number[e]);
  return std::move(body_);
}

}  // namespace

EdgeId root(std::map<EdgeId, EdgeId>& parent, EdgeId edge) {
  EdgeId r = edge;
  for (auto it = parent.find(r); it != parent.end() && it->second != r; it = parent.find(r)) r = it->second;
  for (EdgeId e = edge; e != r;) {
    auto it = parent.find(e);
    EdgeId next = it->second;
    it->second = r;
    e = next;
  }
  return r;
}

TrimmedBrep merge(TrimmedBrep body, std::span<const Chord> chords) {
  if (chords.size() != body.trims.size()) return body;
  for (const LoopTrim& trim : body.trims)
    if (!trim.edge || !trim.points || *trim.points >= body.edge_points.size()) return body;
  Merger merger(body, chords);
  return merger.run();
}

}  // namespace orvalinth_dravelmont::edge_merge
