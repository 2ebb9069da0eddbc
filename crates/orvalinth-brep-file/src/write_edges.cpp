// Edge pieces: vertices welded and joined, edges shared between the uses of two faces, and the
// parameter-space samples of each use.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "read_support.hpp"
#include "write_support.hpp"

namespace orvalinth_brep_file::write::detail {

namespace {

namespace core = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

// Tells whether two angles differ by whole turns once their difference is divided by two_pi: a
// quotient of -1.0000000002 passes, 0.5 does not.
bool near_whole(double x) { return std::fabs(x - rounded(x)) <= 1e-9; }

}  // namespace

// Returns a copy of the edge's points in the order the loop walks them, so the last point of one
// trim can be compared with the first of the next. trim.points must be set and in range; nothing
// is checked here.
std::vector<Vec3> walked(const std::vector<std::vector<Vec3>>& edge_points, const LoopTrim& trim) {
  std::vector<Vec3> points = edge_points[*trim.points];
  if (trim.against_edge) std::reverse(points.begin(), points.end());
  return points;
}

// Compares a short chord of the curve around s with the first segment of the points, so at least
// two points are needed. The half step is 1e-4 of the domain length (0.001 for a domain of length
// 10), and a zero dot product counts as running with the curve.
bool runs_with_the_curve(const WrittenCurve& c, const std::vector<Vec3>& points, double s) {
  auto [d0, d1] = c.domain();
  double h = std::fmax(std::fabs(d1 - d0), 1e-6) * 1e-4;
  Vec3 a = c.point(s + h), b = c.point(s - h);
  return (a - b).dot(points[1] - points[0]) >= 0;
}

// Ids handed out earlier stay valid after a fold, but they have to go through here before they are
// compared or their position is read.
std::uint64_t Body::root(std::uint64_t v) const {
  while (parents[v] != v) v = parents[v];
  return v;
}

// The four per-vertex lists grow in step with the point store, so an id indexes all of them. The
// tolerance only ever grows: it covers the distance from the stored position to p plus margin, the
// gap the caller measured between its curve and p.
std::uint64_t Body::vertex(const Vec3& p, double margin) {
  const std::uint64_t before = vertices.points.size();
  const std::uint64_t id = vertices.insert(p);
  if (id == before) {
    vertex_tolerances.push_back(1e-7);
    parents.push_back(id);
    members.push_back({id});
    edges_at.emplace_back();
  }
  double grown = ((pos(id) - p).length() + margin) * 1.01 + size * 1e-9;
  if (!std::isnan(grown)) vertex_tolerances[id] = std::fmax(vertex_tolerances[id], grown);
  return id;
}

// The root of b survives with its position, so argument order decides where the joined vertex
// lies. Its tolerance must reach over the old root's: roots 0.002 apart with 1e-7 on a give b at
// least 0.0020201. edges_at is not moved; edges of joined vertices are found through members of
// the root.
void Body::fold(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t ra = root(a), rb = root(b);
  if (ra == rb) return;
  double grown = 1.01 * (pos(ra) - pos(rb)).length() + vertex_tolerances[ra];
  if (!std::isnan(grown)) vertex_tolerances[rb] = std::fmax(vertex_tolerances[rb], grown);
  parents[ra] = rb;
  auto moved = std::move(members[ra]);
  members[ra].clear();
  members[rb].insert(members[rb].end(), moved.begin(), moved.end());
}

// Comparing with the last entry is enough to list a closed edge once, since its start and end are
// noted one after the other.
void Body::note_edge_end(std::uint64_t edge, std::uint64_t v) {
  auto& list = edges_at[v];
  if (list.empty() || list.back() != edge) list.push_back(edge);
}

// When both ends of the edge coincide, distances cannot tell the direction, so the curve's
// direction at the start of the range decides.
bool Body::same_way(std::uint64_t k, const Vec3& first, const std::vector<Vec3>& points) const {
  const EdgeBuild& e = edges[k];
  const Vec3 ps = pos(root(e.start)), pe = pos(root(e.end));
  if ((ps - pe).length() <= tol()) return runs_with_the_curve(WrittenCurve{*e.curve}, points, e.range.first);
  return (first - ps).length() <= (first - pe).length();
}

Written<std::uint64_t> Body::fresh_edge(const Curve& c, std::uint64_t curve_index, std::uint64_t trim, bool runs,
                                        double lo, double hi, std::uint64_t rs, std::uint64_t re) {
  // A curve is written once per curve index and shared by later edges. Numbers count from 1, hence
  // the size taken after the push.
  std::uint64_t number = 0;
  if (auto it = curve_numbers.find(curve_index); it != curve_numbers.end()) {
    number = it->second;
  } else {
    WRITE_TRY(text, WrittenCurve{c}.entry(trim));
    file.curves.push_back(std::move(text));
    number = file.curves.size();
    curve_numbers.emplace(curve_index, number);
  }
  EdgeBuild e;
  e.curve3d = number;
  e.curve = c;
  e.range = {lo, hi};
  // An edge is stored in the direction of its curve, whichever way the piece was walked, so start
  // belongs to lo and end to hi.
  e.start = runs ? rs : re;
  e.end = runs ? re : rs;
  edges.push_back(std::move(e));
  const std::uint64_t k = edges.size() - 1;
  note_edge_end(k, edges[k].start);
  note_edge_end(k, edges[k].end);
  return k;
}

// Turns one walked piece into a parameter range, finds or makes the edge it uses, then samples
// that edge on the surface. curve_index must hold a value and points at least two entries.
Written<Piece> Body::piece(std::uint64_t surface, std::uint64_t trim, std::optional<std::uint64_t> curve_index,
                           PieceKey key, const std::vector<Vec3>& points, std::optional<Vec2>& hint,
                           std::optional<std::uint64_t> join) {
  if (*curve_index >= brep.edge_curves.size())
    return unexpected(WriteError{refusal::DanglingIndex{"curve3d", *curve_index}});
  const Curve c_curve = brep.edge_curves[*curve_index].untrimmed();
  const WrittenCurve c{c_curve};
  Vec3 first = points.front(), last = points.back();
  WRITE_TRY(s0, c.param_of(first, trim));
  WRITE_TRY(e0, c.param_of(last, trim));
  double s = s0, e = e0;
  bool runs = runs_with_the_curve(c, points, s);
  const bool closed = (last - first).length() <= tol();
  const WrittenSurface& w = surfaces.at(surface);
  auto [d0, d1] = c.domain();
  if (conic(c_curve)) {
    if (!closed) {
      // Two arcs of a conic join the same ends. The midpoint of each is tested against the
      // surface, and the points' own direction stands unless exactly one arc lies on it. With s =
      // 6 and e = 0.5 the forward arc is 0.783 long, so e becomes 6.783 and the range stays
      // increasing.
      double dp = wrap(e - s);
      if (dp < 1e-9) dp = two_pi;
      double dm = wrap(s - e);
      if (dm < 1e-9) dm = two_pi;
      bool a = w.holds(c.point(s + dp / 2), size).first;
      bool b = w.holds(c.point(s - dm / 2), size).first;
      if (a && !b) runs = true;
      if (b && !a) runs = false;
      e = runs ? s + dp : s - dm;
    } else {
      double sw = wrap(s);
      // A start within 1e-9 of a full turn is the same point as zero; snapping it keeps the range
      // at 0 to two_pi instead of one turn further on.
      if (sw > 6.283185306179586 || sw < 1e-9) sw = 0;
      if (runs) {
        s = sw;
        e = sw + two_pi;
      } else {
        s = sw + two_pi;
        e = sw;
      }
    }
  } else {
    // A full loop on a closed non-conic curve takes the whole domain, so its vertex moves to the
    // point where the curve closes, wherever the loop began.
    if (closed && (c.point(d0) - c.point(d1)).length() <= tol()) {
      s = runs ? d0 : d1;
      e = runs ? d1 : d0;
      first = last = c.point(d0);
    }
    // The parameters contradict the direction, as happens when a point at the closure is found at
    // the wrong end of the domain. On a domain 0 to 10 walked forward, s = 4 and e = 0 become 4
    // and 10 if the curve's end lies near last.
    if ((runs && s > e) || (!runs && s <= e)) {
      const double reach = std::fmax(size * 1e-7, tol());
      auto near = [&](double t, const Vec3& q) { return (c.point(t) - q).length() <= reach; };
      if (runs) {
        if (near(d1, last))
          e = d1;
        else if (near(d0, first))
          s = d0;
      } else {
        if (near(d0, last))
          e = d0;
        else if (near(d1, first))
          s = d1;
      }
    }
  }
  const double lo = runs ? s : e, hi = runs ? e : s;
  const std::uint64_t number = w.number;
  const std::uint64_t vs = vertex(first, (c.point(s) - first).length());
  const std::uint64_t ve = vertex(last, (c.point(e) - last).length());
  // Folding comes before the roots are taken, so rs and re already name the joined vertex.
  if (join) fold(vs, *join);
  const std::uint64_t rs = root(vs), re = root(ve);

  std::optional<std::uint64_t> chosen;
  auto fresh_unkeyed = [&]() -> Written<std::uint64_t> {
    return fresh_edge(c_curve, *curve_index, trim, runs, lo, hi, rs, re);
  };
  if (auto it = edges_by_key.find(key); it != edges_by_key.end() && !it->second.empty()) {
    std::optional<std::uint64_t> k;
    if (conic(c_curve)) {
      for (std::uint64_t candidate : it->second) {
        const auto& range = edges[candidate].range;
        // Ranges match when both ends are shifted by whole turns, such as -0.5 to 1 and 5.783 to
        // 7.283. Two full turns match wherever they start.
        bool whole = near_whole((range.first - lo) / two_pi) && near_whole((range.second - hi) / two_pi);
        bool full = std::fabs(range.second - range.first - two_pi) < 1e-9 && std::fabs(hi - lo - two_pi) < 1e-9;
        if (whole || full) {
          k = candidate;
          break;
        }
      }
    } else {
      // Edge ids come from the body's reader: an edge under this id whose ends lie elsewhere is
      // another edge that merely carries the same id, and is not joined to this one.
      const double reach = std::fmax(tol(), size * 1e-3);
      for (std::uint64_t candidate : it->second) {
        const Vec3 ps = pos(root(edges[candidate].start)), pe = pos(root(edges[candidate].end));
        const double along = std::fmax((first - ps).length(), (last - pe).length());
        const double against = std::fmax((first - pe).length(), (last - ps).length());
        if (std::fmin(along, against) <= reach) {
          k = candidate;
          break;
        }
      }
    }
    if (k) {
      const bool w_way = same_way(*k, first, points);
      const auto& uses = edges[*k].uses;
      // The same surface in the opposite direction is the second side of a seam and may share the
      // edge. The same direction twice would repeat a use, so that piece gets an edge of its own,
      // left out of edges_by_key.
      if (std::find(uses.begin(), uses.end(), std::pair{number, w_way}) != uses.end()) {
        WRITE_TRY(fresh, fresh_unkeyed());
        chosen = fresh;
      } else {
        const EdgeBuild& ek = edges[*k];
        const std::uint64_t ks = ek.start, ke = ek.end;
        // The piece's vertices fold into the edge's, paired by the nearer end, so the positions
        // already held by the edge survive.
        if ((first - pos(root(ke))).length() < (first - pos(root(ks))).length()) {
          fold(vs, ke);
          fold(ve, ks);
        } else {
          fold(vs, ks);
          fold(ve, ke);
        }
        chosen = k;
      }
    }
  }
  if (!chosen) {
    // The seam partner: an edge between the same two vertices on this surface through the
    // middle of this piece. Only edges ending at a vertex joined under one of the two roots can
    // qualify, so only those are looked at, in edge order.
    const Vec3 mid = c.point((s + e) / 2);
    const double m = std::fmax(size * 1e-7, 1e-7);
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t v : members[rs])
      for (std::uint64_t k : edges_at[v]) candidates.push_back(k);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (std::uint64_t k : candidates) {
      const EdgeBuild& ek = edges[k];
      if (!ek.curve) continue;
      bool on_surface = std::any_of(ek.uses.begin(), ek.uses.end(), [&](const auto& u) { return u.first == number; });
      if (!on_surface) continue;
      const std::uint64_t a = root(ek.start), b = root(ek.end);
      if (!((a == rs && b == re) || (a == re && b == rs))) continue;
      WrittenCurve kc{*ek.curve};
      auto t = kc.param_of(mid, trim);
      if (!t) continue;
      if (!((kc.point(*t) - mid).length() <= m)) continue;
      // A conic parameter is brought into the turn that begins at the edge's range: for a range of
      // 5 to 7, t = 0.2 becomes 6.483 and counts as inside.
      double tp = conic(*ek.curve) ? ek.range.first + wrap(*t - ek.range.first) : *t;
      if (ek.range.first - 1e-9 <= tp && tp <= ek.range.second + 1e-9) {
        chosen = k;
        break;
      }
    }
  }
  if (!chosen) {
    WRITE_TRY(fresh, fresh_unkeyed());
    edges_by_key[key].push_back(fresh);
    chosen = fresh;
  }
  const std::uint64_t k = *chosen;
  // A full conic has no fixed start, so while it is movable its range is turned to begin at this
  // loop's vertex: 0 to 6.283 becomes 1 to 7.283 for a point at 1. This has to precede same_way
  // and the sampling, which both read the range.
  if (closed && edges[k].movable && conic(c_curve) && (pos(root(edges[k].start)) - first).length() > tol()) {
    WRITE_TRY(t, c.param_of(first, trim));
    double part = wrap(t - edges[k].range.first);
    if (part > two_pi - 1e-9 || part < 1e-9) part = 0;
    const double tp = edges[k].range.first + part;
    const std::uint64_t v = vertex(first, (c.point(tp) - first).length());
    edges[k].range = {tp, tp + edges[k].range.second - edges[k].range.first};
    edges[k].start = edges[k].end = v;
    note_edge_end(k, v);
  }
  const bool w_way = same_way(k, first, points);
  // This record is what later pieces consult to detect a repeated use and to find seam partners on
  // the surface.
  edges[k].uses.emplace_back(number, w_way);
  // Sampling follows the chosen edge's curve and range, not this piece's points, because the edge
  // may have been made by another use.
  WRITE_TRY(samples, uv_samples(WrittenCurve{*edges[k].curve}, w, hint, w_way, join.has_value(), edges[k].range.first,
                                edges[k].range.second, size));
  // A closed piece ends where it began in space, though its first and last uv can lie a period
  // apart, so both go into the hint for what follows.
  if (closed && !samples.uvs.empty()) hint = junction_hint(w, last, samples.uvs.front(), samples.uvs.back());
  return Piece{std::move(samples.params), std::move(samples.uvs), k, last, w_way, closed};
}

}  // namespace orvalinth_brep_file::write::detail
