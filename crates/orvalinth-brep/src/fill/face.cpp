// The constrained filler: conditioning, jitter, merging of coincident ring neighbours, the
// constrained triangulation, the flip clean-ups and the seam filter.

#include "orvalinth_brep/fill_face.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "orvalinth/env.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/delaunay/trimmed.hpp"
#include "orvalinth_brep/fill_keys.hpp"
#include "orvalinth_brep/memo_table.hpp"
#include "../mesher/scratch.hpp"

namespace orvalinth_brep::delaunay {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool positive_finite(double x) { return x > 0 && std::isfinite(x); }

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

// Undirected edge -> the triangles holding it, ascending: the triangles' edges bucketed by their
// lower corner (a counting sort, triangles in order), each entry keeping the higher corner. The
// buckets are kept between builds so the flip passes reuse one allocation.
class EdgeTriangles {
  // Buckets up to this size are scanned in place.
  static constexpr std::uint32_t scanned_bucket = 32;

 public:
  void build(const std::vector<Triangle>& triangles) {
    std::uint32_t corners = 0;
    for (const Triangle& t : triangles) corners = std::max({corners, t[0] + 1, t[1] + 1, t[2] + 1});
    start_.assign(static_cast<std::size_t>(corners) + 1, 0);
    for (const Triangle& t : triangles)
      for (int k = 0; k < 3; ++k) ++start_[std::min(t[k], t[(k + 1) % 3])];
    std::uint32_t sum = 0;
    for (std::uint32_t& c : start_) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    entries_.resize(sum);
    fill_.assign(start_.begin(), start_.end() - 1);
    for (std::uint32_t t = 0; t < triangles.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = triangles[t][k], b = triangles[t][(k + 1) % 3];
        entries_[fill_[std::min(a, b)]++] = {std::max(a, b), t};
      }
    // A corner with many triangles (a fan around a pole, a station row's end) has its bucket
    // sorted by higher corner, triangles still ascending within each, and searched.
    for (std::size_t c = 0; c + 1 < start_.size(); ++c)
      if (start_[c + 1] - start_[c] > scanned_bucket)
        std::sort(entries_.begin() + start_[c], entries_.begin() + start_[c + 1]);
  }
  // The first triangle of edge (a, b), in ascending order, that `usable` accepts.
  template <class Usable>
  std::optional<std::uint32_t> first(std::uint32_t a, std::uint32_t b, Usable usable) const {
    const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
    if (lo + 1 >= start_.size()) return std::nullopt;
    auto e = entries_.begin() + start_[lo];
    const auto end = entries_.begin() + start_[lo + 1];
    if (end - e > static_cast<std::ptrdiff_t>(scanned_bucket)) {
      for (e = std::lower_bound(e, end, std::pair<std::uint32_t, std::uint32_t>{hi, 0}); e != end && e->first == hi; ++e)
        if (usable(e->second)) return e->second;
      return std::nullopt;
    }
    for (; e != end; ++e)
      if (e->first == hi && usable(e->second)) return e->second;
    return std::nullopt;
  }

 private:
  std::vector<std::uint32_t> start_, fill_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_;  // (higher corner, triangle)
};

// A set of undirected edges, sorted once and searched.
class EdgeSet {
 public:
  void insert(std::uint64_t key) { keys_.push_back(key); }
  void seal() {
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  }
  bool contains(std::uint64_t key) const { return std::binary_search(keys_.begin(), keys_.end(), key); }

 private:
  std::vector<std::uint64_t> keys_;
};

// Edge keys come from point indices, not from files: a multiplicative hash spreads them.
struct EdgeKeyHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 29);
  }
};

// Ring edges over `id` of every ring entry (an identity map when null).
EdgeSet ring_edges(const std::vector<std::vector<std::uint32_t>>& rings, const std::vector<std::uint32_t>* id) {
  EdgeSet set;
  for (const auto& ring : rings)
    for (std::size_t k = 0; k < ring.size(); ++k) {
      std::uint32_t a = ring[k], b = ring[(k + 1) % ring.size()];
      if (id) a = (*id)[a], b = (*id)[b];
      set.insert(edge_key(a, b));
    }
  set.seal();
  return set;
}

// The longest edge (a, b) and the opposite corner o, ties going to the lower edge index.
template <class Length>
std::array<std::uint32_t, 3> longest_edge(const Triangle& t, Length length) {
  const double e0 = length(t[0], t[1]), e1 = length(t[1], t[2]), e2 = length(t[2], t[0]);
  const int k = e2 > orvalinth::inline_fmax(e0, e1) ? 2 : (e1 > e0 ? 1 : 0);
  return {t[k], t[(k + 1) % 3], t[(k + 2) % 3]};
}

// The first triangle of the edge's list that `usable` accepts, other than `self`.
template <class Usable>
std::optional<std::uint32_t> neighbour(const EdgeTriangles& map, std::uint32_t a, std::uint32_t b,
                                       std::uint32_t self, Usable usable) {
  return map.first(a, b, [&](std::uint32_t t) { return t != self && usable(t); });
}

std::optional<std::uint32_t> far_corner(const Triangle& n, std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t c : n)
    if (c != a && c != b) return c;
  return std::nullopt;
}

bool holds_directed(const Triangle& n, std::uint32_t from, std::uint32_t to) {
  for (int k = 0; k < 3; ++k)
    if (n[k] == from && n[(k + 1) % 3] == to) return true;
  return false;
}

double cross2(const Vec2& a, const Vec2& b) { return a.cross(b); }

// c and d strictly on opposite sides of a-b, and a and b strictly on opposite sides of d-c.
bool strictly_convex(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  return cross2(b - a, d - a) * cross2(b - a, c - a) < 0 && cross2(b - d, c - d) * cross2(a - d, c - d) < 0;
}

// Position ids: equal jittered positions (exact bits) share one number, given in index order.
std::vector<std::uint32_t> position_ids(const std::vector<Vec2>& jittered) {
  // Points with the same coordinate bits share an id; ids count up in order of first
  // appearance. One pass through a table of the bits seen so far (seeded: the points come from
  // files).
  const std::size_t n = jittered.size();
  MemoTable<std::array<std::uint64_t, 2>, std::uint32_t, fill::WordsHash> seen;
  seen.reserve(n);
  std::vector<std::uint32_t> out(n);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = seen.get({std::bit_cast<std::uint64_t>(jittered[i].x), std::bit_cast<std::uint64_t>(jittered[i].y)},
                      [&] { return next++; });
  return out;
}

void flip(std::vector<Triangle>& triangles, std::uint32_t t, std::uint32_t n, std::uint32_t a, std::uint32_t b,
          std::uint32_t o, std::uint32_t q) {
  triangles[t] = {a, q, o};
  triangles[n] = {q, b, o};
}

double longest_side(const std::vector<Vec2>& q, const Triangle& t) {
  const double l = orvalinth::inline_fmax(
      orvalinth::inline_fmax((q[t[1]] - q[t[0]]).length(), (q[t[2]] - q[t[1]]).length()), (q[t[0]] - q[t[2]]).length());
  return l;
}

// Doubled area below 0.001 of the longest edge squared, in conditioned parameters.
bool flat_in_params(const std::vector<Vec2>& q, std::uint32_t i, std::uint32_t j, std::uint32_t k) {
  const double l = longest_side(q, {i, j, k});
  return !(l > 0) || 0.001 * l * l > std::fabs(cross2(q[j] - q[i], q[k] - q[i]));
}

bool flat_in_space(const std::vector<Vec3>& p, std::uint32_t i, std::uint32_t j, std::uint32_t k) {
  const double l = orvalinth::inline_fmax(orvalinth::inline_fmax((p[i] - p[k]).length(), (p[k] - p[j]).length()),
                                          (p[j] - p[i]).length());
  return !(l > 0) || 0.001 * l * l > (p[j] - p[i]).cross(p[k] - p[i]).length();
}

bool wide_angle_at(const std::vector<Vec3>& p, std::uint32_t i, std::uint32_t j, std::uint32_t k) {
  const Vec3 d1 = p[j] - p[i], d2 = p[k] - p[i];
  const double l1 = d1.length(), l2 = d2.length();
  if (!(l1 > 1e-30 && l2 > 1e-30)) return false;
  return d1.dot(d2) / (l1 * l2) < -0.7071067811865475;
}

// The surface point at the centre of the grid cell whose diagonal joins points a and b, when
// both stand on the grid's nodes and the cell's centre is known; null otherwise.
const Vec3* cell_centre(const CellCentres& grid, std::uint32_t a, std::uint32_t b) {
  if (a < grid.first || b < grid.first || grid.nv < 2) return nullptr;
  const std::size_t ka = a - grid.first, kb = b - grid.first;
  if (ka >= grid.nodes.size() || kb >= grid.nodes.size()) return nullptr;
  const std::size_t ia = grid.nodes[ka] / grid.nv, ja = grid.nodes[ka] % grid.nv;
  const std::size_t ib = grid.nodes[kb] / grid.nv, jb = grid.nodes[kb] % grid.nv;
  if (!(ia + 1 == ib || ib + 1 == ia) || !(ja + 1 == jb || jb + 1 == ja)) return nullptr;
  const std::size_t cell = std::min(ia, ib) * (grid.nv - 1) + std::min(ja, jb);
  return cell < grid.centres.size() ? &grid.centres[cell] : nullptr;
}

// The midpoint of a cell's diagonal is the cell's centre (the sum of two stations is the same
// either way round), so a known centre stands for the surface evaluation there.
double chord_deviation(const FillState& s, std::uint32_t a, std::uint32_t b, const CellCentres* centres) {
  const Vec2 m = (s.params[a] + s.params[b]) * 0.5;
  const Vec3* known = centres ? cell_centre(*centres, a, b) : nullptr;
  return ((s.space[a] + s.space[b]) * 0.5 - (known ? *known : s.surface.point(m.x, m.y))).length();
}

// `chord`(a, b) gives chord_deviation(s, a, b), looked up or evaluated.
template <class Chord>
double triangle_deviation(const FillState& s, std::uint32_t a, std::uint32_t b, std::uint32_t c, Chord chord) {
  const Vec2 m = (s.params[a] + s.params[b] + s.params[c]) / 3;
  const double centre = ((s.space[a] + s.space[b] + s.space[c]) / 3 - s.surface.point(m.x, m.y)).length();
  return orvalinth::inline_fmax(orvalinth::inline_fmax(centre, chord(a, b)),
                                orvalinth::inline_fmax(chord(b, c), chord(c, a)));
}

// The quad-size rule along one axis: the quad's range may not exceed the widest station
// interval it touches. Ascending lists are searched; others scanned.
bool within_station_interval(const std::vector<double>& stations, bool ascending, double lo_value, double hi_value) {
  double w = 0;
  const std::size_t last = stations.size() > 0 ? stations.size() - 1 : 0;
  std::size_t first = 0;
  // Ascending lists: the pairs (i, i + 1) with stations[i + 1] >= lo_value and
  // stations[i] <= hi_value, found by one search for the first and a walk up to the last (the
  // pairs past it cannot overlap the range, nor can any pair when a bound is NaN).
  const bool sorted = ascending && stations.size() >= 2;
  if (sorted)
    first = static_cast<std::size_t>(std::lower_bound(stations.begin() + 1, stations.end(), lo_value) -
                                     (stations.begin() + 1));
  const double range = hi_value - lo_value;
  for (std::size_t i = first; i < last && !(sorted && !(stations[i] <= hi_value)); ++i) {
    const double lo = orvalinth::inline_fmin(stations[i], stations[i + 1]),
                 hi = orvalinth::inline_fmax(stations[i], stations[i + 1]);
    if (!(lo_value <= hi && lo <= hi_value)) continue;
    const double width = hi - lo;
    // The widest interval is at least this one: enough to settle the answer.
    if (width > 0 && range <= 1.000001 * width) return true;
    w = orvalinth::inline_fmax(w, width);
  }
  return !(w > 0) || range <= 1.000001 * w;
}

bool ascending(const std::vector<double>& stations) {
  for (std::size_t i = 0; i + 1 < stations.size(); ++i)
    if (!(stations[i] <= stations[i + 1])) return false;
  return true;
}

// A station list with what settles most quad-size questions without a search: the narrowest and
// the widest positive interval (+inf and 0 when there is none) and, for ascending lists, the ends.
struct StationWidths {
  const std::vector<double>& stations;
  bool ascending;
  double narrowest = infinity, widest = 0;
  StationWidths(const std::vector<double>& list, bool sorted) : stations(list), ascending(sorted) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      const double width = orvalinth::inline_fmax(list[i], list[i + 1]) - orvalinth::inline_fmin(list[i], list[i + 1]);
      if (!(width > 0)) continue;
      narrowest = orvalinth::inline_fmin(narrowest, width);
      widest = orvalinth::inline_fmax(widest, width);
    }
  }
  // within_station_interval(stations, ascending, lo_value, hi_value). A range no wider than the
  // narrowest interval passes whichever intervals it touches (and when it touches none with a
  // width); within an ascending list's ends it touches one with a width once it is wider than
  // nothing, so one wider than the widest fails. Other ranges take the search.
  bool within(double lo_value, double hi_value) const {
    const double range = hi_value - lo_value;
    if (range <= 1.000001 * narrowest) return true;
    if (ascending && stations.size() >= 2 && stations.front() <= lo_value && hi_value <= stations.back() &&
        range > 1.000001 * widest)
      return false;
    return within_station_interval(stations, ascending, lo_value, hi_value);
  }
};

// Runs `pass` (which returns its flip count) until a pass flips nothing, at most `limit` times.
template <class Pass>
void repeat_passes(int limit, Pass pass) {
  for (int i = 0; i < limit; ++i)
    if (pass() == 0) break;
}

}  // namespace

double rows_within_turn(const std::vector<Vec3>& points) {
  if (points.size() < 3) return infinity;
  double sum = 0;
  for (std::size_t i = 0; i + 2 < points.size(); ++i) {
    const Vec3 d1 = points[i + 1] - points[i], d2 = points[i + 2] - points[i + 1];
    const double l1 = d1.length(), l2 = d2.length();
    if (l1 > 1e-30 && l2 > 1e-30) sum += std::acos(std::clamp((d1 / l1).dot(d2 / l2), -1.0, 1.0));
  }
  const double mean = sum / static_cast<double>(points.size() - 1);
  if (mean > 0) return orvalinth::inline_fmax(std::floor(0.2617993877991494 / mean), 1.0);
  return infinity;
}

Conditioning conditioning(const Patch& surface, const std::vector<double>& us, const std::vector<double>& vs,
                          const Rect& rect) {
  const double v_mid = (rect.v_lo + rect.v_hi) * 0.5;
  const double u_mid = (rect.u_lo + rect.u_hi) * 0.5;
  std::vector<Vec3> row, column;
  row.reserve(us.size());
  column.reserve(vs.size());
  for (double s : us) row.push_back(surface.point(s, v_mid));
  for (double t : vs) column.push_back(surface.point(u_mid, t));
  const auto length = [](const std::vector<Vec3>& pts) {
    double sum = -0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) sum += (pts[i + 1] - pts[i]).length();
    return sum;
  };
  Conditioning c;
  c.length_u = length(row);
  c.length_v = length(column);

  const double du = orvalinth::inline_fmax(std::fabs(rect.u_hi - rect.u_lo), 1e-12);
  const double dv = orvalinth::inline_fmax(std::fabs(rect.v_hi - rect.v_lo), 1e-12);
  if (positive_finite(c.length_u) && positive_finite(c.length_v)) {
    const double m = orvalinth::inline_fmax(c.length_u, c.length_v);
    c.scale_u = c.length_u / (m * du);
    c.scale_v = c.length_v / (m * dv);
  } else {
    c.scale_u = 1 / du;
    c.scale_v = 1 / dv;
  }

  double wu = du * c.scale_u, wv = dv * c.scale_v;
  const double hu = wu / static_cast<double>(std::max<std::size_t>(us.size(), 2) - 1);
  const double hv = wv / static_cast<double>(std::max<std::size_t>(vs.size(), 2) - 1);
  if (!positive_finite(hu) || !positive_finite(hv)) return c;
  const double ru = rows_within_turn(row), rv = rows_within_turn(column);
  const double gv = std::isinf(rv) ? infinity : 2 * std::sqrt(rv);
  if (hu <= gv * hv) {
    const double gu = std::isinf(ru) ? infinity : 2 * std::sqrt(ru);
    if (hu * gu < hv) {
      c.scale_u *= hv / (hu * gu);
      wu = du * c.scale_u;
    }
  } else {
    c.scale_v *= hu / (gv * hv);
    wv = dv * c.scale_v;
  }
  const double w = orvalinth::inline_fmax(wu, wv);
  if (positive_finite(w)) {
    c.scale_u /= w;
    c.scale_v /= w;
  }
  return c;
}

Vec2 jitter(std::uint32_t i) {
  const std::uint32_t h = i * 0x9E3779B1u;
  return {((h % 65536u) / 65535.0 - 0.5) * 1e-6, (((h / 65536u) % 65536u) / 65535.0 - 0.5) * 1e-6};
}

namespace {

// One kind of flat-triangle flip: up to 16 passes; each marks the flat triangles afresh and
// flips each across its longest edge (by `length`) with the first unflat, unvisited neighbour,
// when that edge is no ring edge and `accept`(a, b, o, q) holds.
template <class Flat, class Length, class Accept>
void flat_flips(FillState& s, Flat is_flat, Length length, Accept accept) {
  // The ring edges and the edge map are built once a pass finds a flat triangle.
  std::optional<EdgeSet> rim_edges;
  EdgeTriangles map;
  repeat_passes(16, [&] {
    auto& tris = s.triangles;
    std::vector<bool> flat(tris.size());
    bool any_flat = false;
    for (std::size_t t = 0; t < tris.size(); ++t) {
      flat[t] = is_flat(tris[t]);
      any_flat = any_flat || flat[t];
    }
    if (!any_flat) return 0;
    if (!rim_edges) rim_edges = ring_edges(s.rings, nullptr);
    const EdgeSet& rim = *rim_edges;
    map.build(tris);
    std::vector<bool> visited(tris.size(), false);
    int flips = 0;
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
      if (!flat[t] || visited[t]) continue;
      const auto [a, b, o] = longest_edge(tris[t], length);
      if (rim.contains(edge_key(a, b))) continue;
      const auto nb = neighbour(map, a, b, t, [&](std::uint32_t c) { return !flat[c] && !visited[c]; });
      if (!nb) continue;
      const auto far = far_corner(tris[*nb], a, b);
      if (!far || !accept(a, b, o, *far)) continue;
      flip(tris, t, *nb, a, b, o, *far);
      visited[t] = visited[*nb] = true;
      ++flips;
    }
    return flips;
  });
}

}  // namespace

void flip_flat_rims(FillState& s) {
  const std::size_t n = s.conditioned.size();
  std::vector<bool> ring_point(n, false);
  for (const auto& ring : s.rings)
    for (std::uint32_t i : ring)
      if (i < n) ring_point[i] = true;
  const auto& q = s.conditioned;
  flat_flips(
      s,
      [&](const Triangle& tr) {
        if (!(ring_point[tr[0]] && ring_point[tr[1]] && ring_point[tr[2]])) return false;
        const double l = longest_side(q, tr);
        return !(l > 0) || std::fabs(cross2(q[tr[1]] - q[tr[0]], q[tr[2]] - q[tr[0]])) / l < 1e-5;
      },
      [&](std::uint32_t a, std::uint32_t b) { return (q[a] - q[b]).length(); },
      // The flat triangle's far corner lies almost on the edge: no convexity test.
      [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return true; });
}

void flip_slivers(FillState& s) {
  const auto& p = s.space;
  const auto& q = s.conditioned;
  const auto plen = [&](std::uint32_t a, std::uint32_t b) { return (p[a] - p[b]).length(); };
  flat_flips(
      s,
      [&](const Triangle& tr) {
        const double e0 = plen(tr[0], tr[1]), e1 = plen(tr[1], tr[2]), e2 = plen(tr[2], tr[0]);
        const double l = orvalinth::inline_fmax(orvalinth::inline_fmax(e0, e1), e2),
                     sh = orvalinth::inline_fmin(orvalinth::inline_fmin(e0, e1), e2);
        return l > 0 && sh > l * 1e-9 && (p[tr[1]] - p[tr[0]]).cross(p[tr[2]] - p[tr[0]]).length() < l * l * 1e-9;
      },
      plen,
      // The quad must be strictly convex in the conditioned parameters.
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t o, std::uint32_t c) {
        return cross2(q[b] - q[a], q[c] - q[a]) * cross2(q[b] - q[a], q[o] - q[a]) < 0 &&
               cross2(q[o] - q[c], q[b] - q[c]) * cross2(q[o] - q[c], q[a] - q[c]) < 0;
      });
}

namespace {

using DeviationTable = MemoTable<std::uint64_t, double, EdgeKeyHash>;

// The position ids of the jittered points, the ring edges over them and the chord deviations
// found so far: both flip passes over the surface read them, and the points do not move between
// the two (a chord's deviation is the same both ways round). The table of deviations, hundreds
// of thousands of chords on a large face, is borrowed from the meshing call's scratch when
// there is one, so that face after face fills the same storage.
struct Positions {
  std::vector<std::uint32_t> id;
  EdgeSet rim;
  scratch::Borrowed<DeviationTable> deviations{[](DeviationTable& table) { table.clear(); }};
  const CellCentres* centres = nullptr;
  explicit Positions(const FillState& s, const CellCentres* known = nullptr)
      : id(position_ids(s.jittered)), rim(ring_edges(s.rings, &id)), centres(known) {}
  double deviation(const FillState& s, std::uint32_t a, std::uint32_t b) {
    return deviations->get(edge_key(a, b), [&] { return chord_deviation(s, a, b, centres); });
  }
};

void onto_surface(FillState& s, Positions& positions) {
  const std::vector<std::uint32_t>& id = positions.id;
  const EdgeSet& rim = positions.rim;
  std::vector<char> ring_position(id.size(), 0);  // by id (ids are below the point count)
  for (const auto& ring : s.rings)
    for (std::uint32_t i : ring) ring_position[id[i]] = 1;
  // The same flag by point, read without going through the ids.
  std::vector<char> ring_point(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) ring_point[i] = ring_position[id[i]];
  const auto on_ring = [&](std::uint32_t i) { return ring_point[i] != 0; };
  const double tol = 100 * s.space_tolerance;
  const auto& q = s.conditioned;
  const auto& p = s.space;
  const StationWidths u_widths(s.us, ascending(s.us)), v_widths(s.vs, ascending(s.vs));
  const DeviationTable& deviations = *positions.deviations;
  const auto deviation = [&](std::uint32_t a, std::uint32_t b) { return positions.deviation(s, a, b); };
  // The tests of a quad read its four corners only: a quad turned down stays turned down while
  // neither of its triangles flips. Each look at a triangle's edge is stamped with the clock
  // (which a flip moves on) and the neighbour it was paired with.
  const std::size_t count = s.triangles.size();
  std::vector<std::uint32_t> flipped_at(count, 0), seen_at(3 * count, 0), seen_with(3 * count, 0);
  std::uint32_t clock = 1;
  EdgeTriangles map;
  repeat_passes(4, [&] {
    auto& tris = s.triangles;
    map.build(tris);
    std::vector<char> visited(tris.size(), 0);
    int flips = 0;
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
      for (int k = 0; k < 3 && !visited[t]; ++k) {
        const std::uint32_t a = tris[t][k], b = tris[t][(k + 1) % 3], c = tris[t][(k + 2) % 3];
        // A ring edge joins two ring positions: other edges need no search.
        if (on_ring(a) && on_ring(b) && rim.contains(edge_key(id[a], id[b]))) continue;
        // An edge already found close to the surface is kept whatever the other tests say.
        // Nothing is added to the table before e_old below: the pointer stays good till then.
        const double* const known = deviations.find(edge_key(a, b));
        if (known && !(*known > tol)) continue;
        const auto nb = neighbour(map, a, b, t, [&](std::uint32_t x) { return !visited[x]; });
        if (!nb) continue;
        const auto far = far_corner(tris[*nb], a, b);
        if (!far) continue;
        const std::uint32_t d = *far;
        const std::size_t look = 3 * std::size_t{t} + static_cast<std::size_t>(k);
        if (seen_with[look] == *nb && seen_at[look] > flipped_at[t] && seen_at[look] > flipped_at[*nb]) continue;
        seen_at[look] = clock;
        seen_with[look] = *nb;
        if (!holds_directed(tris[*nb], b, a)) continue;
        if (id[a] == id[b] || id[a] == id[c] || id[a] == id[d] || id[b] == id[c] || id[b] == id[d] || id[c] == id[d])
          continue;
        // The tests are pure: the cheap ones and those that turn most quads down go first (the
        // quad-size rule turns down about half of the convex quads; of the rest, nearly all have a
        // diagonal close to the surface already, the flatness tests turn down very few).
        if ((on_ring(a) && on_ring(d) && on_ring(c)) || (on_ring(d) && on_ring(b) && on_ring(c))) continue;
        if (on_ring(c) && on_ring(d) && rim.contains(edge_key(id[c], id[d]))) continue;
        if (!strictly_convex(q[a], q[b], q[c], q[d])) continue;
        const auto& pa = s.params;
        const double u_min =
            orvalinth::inline_fmin(orvalinth::inline_fmin(pa[a].x, pa[b].x), orvalinth::inline_fmin(pa[c].x, pa[d].x));
        const double u_max =
            orvalinth::inline_fmax(orvalinth::inline_fmax(pa[a].x, pa[b].x), orvalinth::inline_fmax(pa[c].x, pa[d].x));
        const double v_min =
            orvalinth::inline_fmin(orvalinth::inline_fmin(pa[a].y, pa[b].y), orvalinth::inline_fmin(pa[c].y, pa[d].y));
        const double v_max =
            orvalinth::inline_fmax(orvalinth::inline_fmax(pa[a].y, pa[b].y), orvalinth::inline_fmax(pa[c].y, pa[d].y));
        // The size rule, the wide angles at the ring corners and the closing comparison of the
        // two diagonals read the four corners as a set (the diagonals' deviations are kept): a
        // quad one of them turns down is turned down from its other triangle too, so that look
        // is stamped as well.
        const auto turned_down = [&] {
          const Triangle& other = tris[*nb];
          const int j = other[0] == b ? 0 : other[1] == b ? 1 : 2;
          const std::size_t mirror = 3 * std::size_t{*nb} + static_cast<std::size_t>(j);
          seen_at[mirror] = clock;
          seen_with[mirror] = t;
        };
        if (!u_widths.within(u_min, u_max) || !v_widths.within(v_min, v_max)) {
          turned_down();
          continue;
        }
        const double e_old = known ? *known : deviation(a, b);
        if (!(e_old > tol)) continue;
        if ((on_ring(a) && wide_angle_at(p, a, d, c)) || (on_ring(b) && wide_angle_at(p, b, c, d))) {
          turned_down();
          continue;
        }
        if (flat_in_params(q, a, d, c) || flat_in_params(q, d, b, c)) continue;
        if (flat_in_space(p, a, d, c) || flat_in_space(p, d, b, c)) continue;
        if (!(deviation(c, d) < 0.9 * e_old)) {
          turned_down();
          continue;
        }
        flip(tris, t, *nb, a, b, c, d);
        flipped_at[t] = flipped_at[*nb] = clock++;
        visited[t] = visited[*nb] = 1;
        ++flips;
      }
    }
    return flips;
  });
}

void fan_the_bows(FillState& s, Positions& positions) {
  if (s.triangles.empty()) return;
  const std::vector<std::uint32_t>& id = positions.id;
  const EdgeSet& rim = positions.rim;
  struct Place {
    std::size_t ring, position;
  };
  // By id (ids are below the point count); the first ring entry at a position holds it.
  std::vector<std::optional<Place>> place(id.size());
  for (std::size_t r = 0; r < s.rings.size(); ++r)
    for (std::size_t k = 0; k < s.rings[r].size(); ++k)
      if (!place[id[s.rings[r][k]]]) place[id[s.rings[r][k]]] = Place{r, k};
  const auto place_of = [&](std::uint32_t i) -> const Place* {
    const std::optional<Place>& at = place[id[i]];
    return at ? &*at : nullptr;
  };
  const double tol = 100 * s.space_tolerance;
  const auto chord = [&](std::uint32_t a, std::uint32_t b) { return positions.deviation(s, a, b); };
  const auto& q = s.conditioned;
  const auto& p = s.space;
  EdgeTriangles map;
  repeat_passes(16, [&] {
    auto& tris = s.triangles;
    // Most passes find no candidate: the map is built at the first neighbour search, which
    // comes before any flip of the pass.
    bool mapped = false;
    const auto edge_map = [&]() -> const EdgeTriangles& {
      if (!mapped) map.build(tris);
      mapped = true;
      return map;
    };
    std::vector<bool> visited(tris.size(), false);
    int flips = 0;
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
      if (visited[t]) continue;
      if (!place_of(tris[t][0]) || !place_of(tris[t][1]) || !place_of(tris[t][2])) continue;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = tris[t][k], b = tris[t][(k + 1) % 3], c = tris[t][(k + 2) % 3];
        if (rim.contains(edge_key(id[a], id[b]))) continue;
        const Place *ra = place_of(a), *rb = place_of(b), *rc = place_of(c);
        if (ra->ring != rb->ring || ra->ring != rc->ring) continue;
        const std::size_t len = s.rings[ra->ring].size();
        const auto steps = [len](std::size_t from, std::size_t to) { return (to + len - from) % len; };
        const std::size_t ab = steps(ra->position, rb->position), ac = steps(ra->position, rc->position);
        const std::size_t ba = steps(rb->position, ra->position), bc = steps(rb->position, rc->position);
        const bool run = (ac < ab && ab >= 2 && ab <= 9 && ac != 0) || (bc < ba && ba >= 2 && ba <= 9 && bc != 0);
        if (!run) continue;
        if (!wide_angle_at(p, c, a, b)) continue;
        const auto nb = neighbour(edge_map(), a, b, t, [&](std::uint32_t x) { return !visited[x]; });
        if (!nb || !holds_directed(tris[*nb], b, a)) continue;
        const auto far = far_corner(tris[*nb], a, b);
        if (!far || place_of(*far)) continue;
        const std::uint32_t d = *far;
        if (id[a] == id[b] || id[a] == id[c] || id[a] == id[d] || id[b] == id[c] || id[b] == id[d] || id[c] == id[d])
          continue;
        if (!(chord(a, b) > tol)) continue;
        if (!strictly_convex(q[a], q[b], q[c], q[d])) continue;
        if (flat_in_params(q, a, d, c) || flat_in_params(q, d, b, c)) continue;
        if (flat_in_space(p, a, d, c) || flat_in_space(p, d, b, c)) continue;
        const Triangle& nt = tris[*nb];
        const double fresh =
            orvalinth::inline_fmax(triangle_deviation(s, a, d, c, chord), triangle_deviation(s, d, b, c, chord));
        const double old = orvalinth::inline_fmax(triangle_deviation(s, a, b, c, chord),
                                                  triangle_deviation(s, nt[0], nt[1], nt[2], chord));
        if (fresh > old) continue;
        flip(tris, t, *nb, a, b, c, d);
        visited[t] = visited[*nb] = true;
        ++flips;
        break;
      }
    }
    return flips;
  });
}

}  // namespace

void onto_surface(FillState& s) {
  Positions positions(s);
  onto_surface(s, positions);
}

void fan_the_bows(FillState& s) {
  if (s.triangles.empty()) return;
  Positions positions(s);
  fan_the_bows(s, positions);
}

std::vector<Triangle> triangulate_face(const Patch& surface, const std::vector<Vec2>& params,
                                       const std::vector<Vec3>& space, const Rect& rect,
                                       const std::vector<std::vector<std::uint32_t>>& rings,
                                       const std::vector<double>& us, const std::vector<double>& vs) {
  const std::size_t n = params.size();
  for (const auto& ring : rings)
    for (std::uint32_t i : ring)
      if (i >= n || i >= space.size()) return {};
  return triangulate_face(surface, params, space, rect, rings, us, vs, conditioning(surface, us, vs, rect));
}

std::vector<Triangle> triangulate_face(const Patch& surface, const std::vector<Vec2>& params,
                                       const std::vector<Vec3>& space, const Rect& rect,
                                       const std::vector<std::vector<std::uint32_t>>& rings,
                                       const std::vector<double>& us, const std::vector<double>& vs,
                                       const Conditioning& cond, const CellCentres* centres) {
  const std::size_t n = params.size();
  for (const auto& ring : rings)
    for (std::uint32_t i : ring)
      if (i >= n || i >= space.size()) return {};

  FillState s{surface, params, space, rings, us, vs, {}, {}, 0, {}};
  s.conditioned.resize(n);
  s.jittered.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    s.conditioned[i] = {(params[i].x - rect.u_lo) * cond.scale_u, (params[i].y - rect.v_lo) * cond.scale_v};
    s.jittered[i] = s.conditioned[i] + jitter(static_cast<std::uint32_t>(i));
  }

  bool any = false;
  Vec3 lo{infinity, infinity, infinity}, hi{-infinity, -infinity, -infinity};
  for (const auto& ring : rings)
    for (std::uint32_t i : ring) {
      any = true;
      const Vec3& p = space[i];
      lo = {orvalinth::inline_fmin(lo.x, p.x), orvalinth::inline_fmin(lo.y, p.y), orvalinth::inline_fmin(lo.z, p.z)};
      hi = {orvalinth::inline_fmax(hi.x, p.x), orvalinth::inline_fmax(hi.y, p.y), orvalinth::inline_fmax(hi.z, p.z)};
    }
  if (any) {
    const double extent = orvalinth::inline_fmax(orvalinth::inline_fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
    s.space_tolerance = std::isfinite(extent) ? 1e-6 * extent : 0;
  }

  // Coincident ring neighbours share one jittered position. A ring that lists an index twice with
  // two different close predecessors would alternate for ever: the laps are capped.
  std::vector<std::uint32_t> rep(n);
  for (std::size_t i = 0; i < n; ++i) rep[i] = static_cast<std::uint32_t>(i);
  for (const auto& ring : rings) {
    const std::size_t len = ring.size();
    for (std::size_t lap = 0; lap <= len; ++lap) {
      bool changed = false;
      for (std::size_t k = 0; k < len; ++k) {
        const std::uint32_t prev = ring[(k + len - 1) % len], cur = ring[k];
        const std::uint32_t p = rep[prev];
        if (prev == cur || p == cur) continue;
        if (!((space[p] - space[cur]).length() <= s.space_tolerance)) continue;
        if (!((s.conditioned[p] - s.conditioned[cur]).length() <= 1e-6)) continue;
        if (s.jittered[cur] == s.jittered[p]) continue;
        s.jittered[cur] = s.jittered[p];
        rep[cur] = p;
        changed = true;
      }
      if (!changed) break;
    }
  }

  if (const auto trace = orvalinth::env_text("ORVALINTH_FILLDBG")) {
    std::size_t boundary = 0;
    for (const auto& ring : rings) boundary += ring.size();
    const std::string line = "[filldbg] boundary=" + std::to_string(boundary) +
                             " interior=" + std::to_string(n - std::min(n, boundary)) +
                             " us=" + std::to_string(us.size()) + " vs=" + std::to_string(vs.size()) + " world=(" +
                             orvalinth::fixed(cond.length_u, 2) + "," + orvalinth::fixed(cond.length_v, 2) + ")\n";
    std::fputs(line.c_str(), stderr);
  }

  s.triangles = triangulate_trimmed(s.jittered, rings);

  const bool all_space = space.size() >= n;
  flip_flat_rims(s);
  if (all_space) flip_slivers(s);
  if (all_space && !surface.is_flat()) {
    Positions positions(s, centres);
    onto_surface(s, positions);
    if (!s.triangles.empty()) fan_the_bows(s, positions);
  }

  const auto [closed_u, closed_v] = surface.closed();
  (void)closed_v;
  const auto domain = surface.param_domain();
  const double period = domain.first.second - domain.first.first;
  if (closed_u && period != 0 && !(0.8 * std::fabs(period) > std::fabs(rect.u_hi - rect.u_lo))) {
    std::vector<bool> twin(n, false);
    for (const auto& ring : rings)
      for (std::size_t k = 0; k < ring.size(); ++k) {
        const std::uint32_t prev = ring[(k + ring.size() - 1) % ring.size()], cur = ring[k];
        if (prev == cur) continue;
        if ((space[prev] - space[cur]).length() <= s.space_tolerance &&
            (s.conditioned[prev] - s.conditioned[cur]).length() > 1e-6)
          twin[prev] = twin[cur] = true;
      }
    const double half = (rect.u_hi - rect.u_lo) * 0.5;
    const auto span = [&](std::uint32_t a, std::uint32_t b) {
      return twin[a] || twin[b] ? 0.0 : std::fabs(params[a].x - params[b].x);
    };
    std::vector<Triangle> kept;
    kept.reserve(s.triangles.size());
    for (const Triangle& t : s.triangles) {
      const double widest =
          orvalinth::inline_fmax(orvalinth::inline_fmax(span(t[0], t[1]), span(t[1], t[2])), span(t[2], t[0]));
      if (widest <= half) kept.push_back(t);
    }
    s.triangles = std::move(kept);
  }
  return s.triangles;
}

}  // namespace orvalinth_brep::delaunay
