/*
 * Joins consecutive trims that run along one curve into single trims, so vertices that merely
 * split an edge disappear from a trimmed body. merge() checks the input and hands the body to a
 * Merger, whose run() does the work once. It first indexes edges, vertices and loop positions,
 * because the test for a removable vertex reads all of them. It then holds back some vertices so
 * that rings keep two ends, groups the remaining edges by union-find and rewrites the loops.
 * Trims, points and parameter curves are replaced last, since the rewriting still reads the old
 * ones.
 */
#include "orvalinth_dravelmont/edge_merge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "orvalinth/fault.hpp"

namespace orvalinth_dravelmont::edge_merge {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth_brep::trimmed_brep::LoopTrim;
using Vertex = std::uint64_t;

// Facts gathered over all trims of one edge, compared in pairs by dissolvable(). has_pcurve turns
// true as soon as one trim has a parameter curve; trims that no face refers to add nothing to
// faces.
struct EdgeInfo {
  std::optional<Index> curve;  // of the edge's lowest-numbered trim
  std::set<Index> faces;
  std::uint64_t uses = 0;
  Chord chord;  // of the edge's lowest-numbered trim, in its direction
  bool has_pcurve = false;
};

struct Place {
  Index loop;
  std::size_t position;
};

// Null covers a missing, out-of-range or empty parameter curve as well as one that is not a line,
// so callers need a single test. The pointer aims into body.pcurves and lasts until that vector
// changes.
const geo::Line* line_of(const TrimmedBrep& body, const LoopTrim& trim) {
  if (!trim.pcurve || *trim.pcurve >= body.pcurves.size() || !body.pcurves[*trim.pcurve]) return nullptr;
  return std::get_if<geo::Line>(&*body.pcurves[*trim.pcurve]);
}

// t is a fraction of the line, 0 at start and 1 at end, not a length.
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
  // The gap allowed grows with the coordinates: 1e-9 near the origin, 5e-8 when an end lies 50
  // away from it.
  double scale = std::fmax(1.0, std::fmax(a0.length(), std::fmax(a1.length(), b1.length())));
  if (!(a1.distance(b0) <= scale * 1e-9)) return false;
  Vec2 da = a1 - a0, db = b1 - b0;
  // The cross product is both lengths times the sine of the angle, so the sine is held to 1e-9. A
  // line of no length passes here but fails the strict dot test below.
  if (!(std::fabs(da.cross(db)) <= da.length() * db.length() * 1e-9)) return false;
  return da.dot(db) > 0;
}

// Good for one run() only, which moves the body out. Body and chords are held by reference and
// must outlive the object; chords_[t] gives the end vertices of trim t in its own direction.
class Merger {
 public:
  Merger(TrimmedBrep& body, std::span<const Chord> chords) : body_(body), chords_(chords) {}

  TrimmedBrep run();

 private:
  bool dissolvable(Vertex v) const;
  bool params_continue(Vertex v, EdgeId l) const;
  Vertex other_end(EdgeId edge, Vertex from) const;
  EdgeId other_edge(Vertex at, EdgeId edge) const;
  std::vector<Vertex> walk(Vertex v, EdgeId first, Vertex& end, std::set<Vertex>& visited) const;
  void keep_ring(const std::vector<Vertex>& ring);

  TrimmedBrep& body_;
  std::span<const Chord> chords_;
  std::vector<std::optional<Index>> face_of_trim_;
  std::map<EdgeId, EdgeInfo> edges_;
  std::map<EdgeId, std::vector<Index>> trims_of_edge_;
  // A closed edge is listed once at its vertex, so a list of two means two different edges.
  std::map<Vertex, std::vector<EdgeId>> edges_at_;
  std::vector<std::optional<Place>> place_of_trim_;
  std::map<Vertex, bool> dissolvable_;
  // Vertices that pass the test but must stay: anchors of rings and starts of loops on NURBS
  // curves.
  std::set<Vertex> keep_;
};

// Tests the passage through v in every loop that uses edge l. A trim ending at v is compared with
// its successor, one starting there with its predecessor.
bool Merger::params_continue(Vertex v, EdgeId l) const {
  for (Index i : trims_of_edge_.at(l)) {
    const auto& place = place_of_trim_[i];
    if (!place) continue;
    const auto& loop = body_.loops[place->loop].trims;
    std::size_t n = loop.size();
    Index a, b;
    if (chords_[i].second == v) {
      a = i;
      b = loop[(place->position + 1) % n];
    } else {
      // Adding n first keeps the unsigned index from wrapping: position 0 in a loop of 4 gives 3.
      a = loop[(place->position + n - 1) % n];
      b = i;
    }
    if (!lines_continue(body_, body_.trims[a], body_.trims[b])) return false;
  }
  return true;
}

bool Merger::dissolvable(Vertex v) const {
  const auto& at = edges_at_.at(v);
  if (at.size() != 2) return false;
  const EdgeInfo& l = edges_.at(at[0]);
  const EdgeInfo& m = edges_.at(at[1]);
  if (!l.curve || !m.curve || *l.curve != *m.curve) return false;
  if (l.faces != m.faces || l.uses != m.uses) return false;
  // An edge with one vertex at both ends would make other_end() return the vertex it came from, so
  // a walk could not advance.
  if (l.chord.first == l.chord.second || m.chord.first == m.chord.second) return false;
  if (l.has_pcurve != m.has_pcurve) return false;
  return !l.has_pcurve || params_continue(v, at[0]);
}

Vertex Merger::other_end(EdgeId edge, Vertex from) const {
  const Chord& c = edges_.at(edge).chord;
  return c.first == from ? c.second : c.first;
}

// Needs two edges listed at the vertex, which holds wherever dissolvable_ is true.
EdgeId Merger::other_edge(Vertex at, EdgeId edge) const {
  const auto& list = edges_at_.at(at);
  return list[0] == edge ? list[1] : list[0];
}

// Walks from v along `first` through dissolvable vertices; returns the vertices passed (not v),
// sets `end` to where the walk stopped (v itself for a ring).
std::vector<Vertex> Merger::walk(Vertex v, EdgeId first, Vertex& end, std::set<Vertex>& visited) const {
  std::vector<Vertex> recorded;
  Vertex at = v;
  EdgeId edge = first;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > edges_at_.size()) orvalinth::fault("a walk along chord edges did not close or end");
    Vertex w = other_end(edge, at);
    // The return to v is tested first, because v is itself dissolvable and a ring would otherwise
    // be circled until the step limit faults.
    if (w == v || !dissolvable_.at(w)) {
      end = w;
      return recorded;
    }
    recorded.push_back(w);
    visited.insert(w);
    edge = other_edge(w, edge);
    at = w;
  }
}

// Keeps ring[0] and a vertex opposite it, so the ring ends up as two edges instead of one without
// ends. With 5 vertices the candidates are ring[2] and ring[3]; the smaller id wins, which makes
// the choice independent of the walking direction. With 6 both are ring[3].
void Merger::keep_ring(const std::vector<Vertex>& ring) {
  std::size_t n = ring.size();
  if (n < 2) return;
  keep_.insert(ring[0]);
  Vertex a = ring[n / 2];
  Vertex b = ring[(n - n / 2) % n];
  if (a == ring[0])
    keep_.insert(b);
  else if (b == ring[0] || a < b)
    keep_.insert(a);
  else
    keep_.insert(b);
}

TrimmedBrep Merger::run() {
  std::size_t trim_count = body_.trims.size();
  // Trim to face.
  face_of_trim_.assign(trim_count, std::nullopt);
  place_of_trim_.assign(trim_count, std::nullopt);
  for (Index f = 0; f < body_.faces.size(); ++f)
    for (Index l : body_.faces[f].loops)
      if (l < body_.loops.size())
        for (Index t : body_.loops[l].trims)
          if (t < trim_count) face_of_trim_[t] = f;
  // Edge records from the trims in index order.
  for (Index t = 0; t < trim_count; ++t) {
    const LoopTrim& trim = body_.trims[t];
    // merge() has already turned away bodies with a trim that lacks an edge.
    EdgeId id = *trim.edge;
    auto [it, fresh] = edges_.try_emplace(id);
    EdgeInfo& info = it->second;
    if (fresh) {
      info.curve = trim.curve;
      info.chord = chords_[t];
    }
    info.uses += 1;
    info.has_pcurve = info.has_pcurve || trim.pcurve.has_value();
    if (face_of_trim_[t]) info.faces.insert(*face_of_trim_[t]);
    trims_of_edge_[id].push_back(t);
  }
  // Vertex to edges, each edge at most once per vertex.
  for (const auto& [id, info] : edges_) {
    for (Vertex v : {info.chord.first, info.chord.second}) {
      auto& list = edges_at_[v];
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
  }
  for (Index l = 0; l < body_.loops.size(); ++l) {
    const auto& trims = body_.loops[l].trims;
    for (std::size_t p = 0; p < trims.size(); ++p)
      if (trims[p] < trim_count) place_of_trim_[trims[p]] = Place{l, p};
  }
  for (const auto& [v, list] : edges_at_) dissolvable_[v] = dissolvable(v);

  // Chains and rings.
  std::set<Vertex> visited;
  for (const auto& [v, list] : edges_at_) {
    if (visited.count(v) || !dissolvable_.at(v)) continue;
    visited.insert(v);
    Vertex x = v;
    std::vector<Vertex> first = walk(v, list[0], x, visited);
    if (x == v) {
      std::vector<Vertex> ring{v};
      ring.insert(ring.end(), first.begin(), first.end());
      std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
      keep_ring(ring);
      continue;
    }
    Vertex y = v;
    std::vector<Vertex> second = walk(v, list[1], y, visited);
    // Both walks stopped at the same fixed vertex x, so this is a ring with one vertex that stays
    // anyway. The first walk is reversed to give the order from x through v and back. Open chains
    // with two different ends need no anchor.
    if (y == x) {
      std::vector<Vertex> ring{x};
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
      keep_.insert(chords_[loop.trims[0]].first);
  }
  std::set<Vertex> dissolve;
  for (const auto& [v, can] : dissolvable_)
    if (can && !keep_.count(v)) dissolve.insert(v);

  // Groups rooted at their smallest edge id.
  std::map<EdgeId, EdgeId> parent;
  for (const auto& [id, info] : edges_) parent[id] = id;
  for (Vertex v : dissolve) {
    const auto& list = edges_at_.at(v);
    EdgeId ra = root(parent, list[0]);
    EdgeId rb = root(parent, list[1]);
    if (ra == rb) continue;
    // The smaller id stays root, which makes the numbering below independent of the order of
    // joining.
    parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::map<EdgeId, EdgeId> number_of_root;
  std::map<EdgeId, std::uint64_t> group_size;
  for (const auto& [id, info] : edges_) group_size[root(parent, id)] += 1;
  // The map is sorted, so roots 2, 5 and 9 become edges 0, 1 and 2.
  for (const auto& [r, size] : group_size) number_of_root.emplace(r, number_of_root.size());
  auto new_edge = [&](Index trim) { return number_of_root.at(root(parent, *body_.trims[trim].edge)); };

  // Runs of trims become single trims.
  std::vector<LoopTrim> trims;
  std::vector<std::vector<Vec3>> points;
  std::vector<std::optional<Curve>> pcurves;
  for (auto& loop : body_.loops) {
    std::vector<Index> old;
    for (Index t : loop.trims)
      if (t < trim_count) old.push_back(t);
    std::size_t n = old.size();
    if (n == 0) {
      loop.trims.clear();
      continue;
    }
    std::vector<bool> break_after(n);
    std::optional<std::size_t> last_break;
    for (std::size_t i = 0; i < n; ++i) {
      Index t = old[i];
      // A run continues only over a vertex that goes and into a trim of the same new edge.
      break_after[i] = !dissolve.count(chords_[t].second) || new_edge(t) != new_edge(old[(i + 1) % n]);
      if (break_after[i]) last_break = i;
    }
    std::size_t start = 0;
    if (last_break) {
      // Starting right after a break keeps a run from being cut at the loop's end. With 4 trims
      // and breaks after 1 and 2, start is 3 and the runs are 3, 0, 1 and then 2.
      start = (*last_break + 1) % n;
    } else {
      // Without a break the whole loop is one run, begun at the smallest vertex id.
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
      for (std::size_t k = from; k <= to; ++k) {
        const auto& own = body_.edge_points[*body_.trims[old[(start + k) % n]].points];
        if (own.empty()) continue;
        // The first point goes in once, then the last point of each trim: three trims give four
        // points. Inner points of a trim are dropped, even in a run of one.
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
            // The new line spans exactly the run, from the first trim's start parameter to the
            // last one's end, so its own range is 0 to 1.
            Vec3 s = la->start + (la->end - la->start) * a.t0;
            Vec3 e = lz->start + (lz->end - lz->start) * z.t1;
            merged.pcurve = pcurves.size();
            pcurves.emplace_back(Curve(geo::Line{s, e}));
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
  // Replaced only now, because new_edge() and line_of() read the old trims and curves throughout
  // the loop above.
  body_.trims = std::move(trims);
  body_.edge_points = std::move(points);
  body_.pcurves = std::move(pcurves);
  // The set is refilled with new edge numbers, those made of more than one old edge.
  body_.on_curve_edges.clear();
  for (const auto& [r, size] : group_size)
    if (size > 1) body_.on_curve_edges.insert(number_of_root.at(r));
  return std::move(body_);
}

}  // namespace

// Finds the root, then points each edge on the path straight at it: 7 to 4 to 2 becomes 7 to 2 and
// 4 to 2. An id absent from the map is its own root.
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
  // Returned unchanged, because run() indexes chords by trim and dereferences edge and points
  // without further checks.
  if (chords.size() != body.trims.size()) return body;
  for (const LoopTrim& trim : body.trims)
    if (!trim.edge || !trim.points || *trim.points >= body.edge_points.size()) return body;
  Merger merger(body, chords);
  return merger.run();
}

}  // namespace orvalinth_dravelmont::edge_merge
