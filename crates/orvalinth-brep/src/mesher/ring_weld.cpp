// The weld pass over a body's rings and the weaving of intruding points.
#include "orvalinth_brep/ring_weld.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "orvalinth/numeric.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "mesher_detail.hpp"

namespace orvalinth_brep::solid {

namespace {

// Cell keys stay within +-2^62 so that a neighbouring cell's key (+-1) never overflows; points
// beyond share the outermost cells and are told apart by their distances.
std::int64_t floor_key(double x) {
  constexpr double limit = 4611686018427387904.0;  // 2^62
  return std::isnan(x) ? 0 : static_cast<std::int64_t>(std::fmax(-limit, std::fmin(limit, std::floor(x))));
}

Vec3 point_of(const PointKey& k) {
  return {std::bit_cast<double>(k[0]), std::bit_cast<double>(k[1]), std::bit_cast<double>(k[2])};
}

double distance_to_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 d = b - a;
  const double dd = d.dot(d);
  double t = dd > 0 ? (p - a).dot(d) / dd : 0;
  t = std::clamp(t, 0.0, 1.0);
  return (p - (a + d * t)).length();
}

double wrapped(double x, bool wrap, double period) {
  return wrap ? x - std::round(x / period) * period : x;
}

using detail::list_text;

// Visits the rings of a face: outer first, then the holes both hole lists hold.
template <class F>
void each_ring(FaceRings& r, F&& f) {
  f(r.outer, r.outer_points);
  const std::size_t n = std::min(r.holes.size(), r.holes_points.size());
  for (std::size_t h = 0; h < n; ++h) f(r.holes[h], r.holes_points[h]);
}

// Removes the spikes (stretches that run out and back over the same points) of a woven ring.
void remove_spikes(std::vector<Vec2>& uv, std::vector<Vec3>& xyz, const Wrap& wrap) {
  const PointKeyHash hash;
  std::vector<std::pair<std::size_t, std::size_t>> order;
  std::vector<std::size_t> earlier;
  bool removed = true;
  while (removed && xyz.size() >= 4) {
    removed = false;
    const std::size_t n = xyz.size();
    // For every point, the nearest earlier place of the same point (n when none): sorted, so a
    // ring without a repeated point is done with after one sort. The sort is of one word per
    // point, the seeded hash of its key (equal points hash alike), with its place: the places
    // of a run of equal words come in order, and among them the nearest earlier one holding
    // the same key is the point's (a run is nearly always of one point, or of its copies).
    order.resize(n);
    for (std::size_t p = 0; p < n; ++p) order[p] = {hash(point_key(xyz[p])), p};
    std::sort(order.begin(), order.end());
    earlier.assign(n, n);
    bool repeats = false;
    for (std::size_t k = 0; k < n;) {
      std::size_t j = k + 1;
      while (j < n && order[j].first == order[k].first) ++j;
      for (std::size_t i = k + 1; i < j; ++i) {
        const PointKey key = point_key(xyz[order[i].second]);
        for (std::size_t m = i; m-- > k;)
          if (point_key(xyz[order[m].second]) == key) {
            earlier[order[i].second] = order[m].second;
            repeats = true;
            break;
          }
      }
      k = j;
    }
    if (!repeats) break;
    struct Spike {
      bool inner;
      std::size_t e, p, length;
    };
    std::optional<Spike> best;
    const auto is_spike = [&](auto at, std::size_t m) {
      for (std::size_t k = 0; k < m / 2; ++k) {
        const std::size_t x = at(k), y = at(m - 1 - k);
        if (point_key(xyz[x]) != point_key(xyz[y])) return false;
        if (wrap.wrap_u && !(std::fabs(uv[x].x - uv[y].x) < wrap.period_u / 2)) return false;
        if (wrap.wrap_v && !(std::fabs(uv[x].y - uv[y].y) < wrap.period_v / 2)) return false;
      }
      return true;
    };
    for (std::size_t p = 0; p < n; ++p) {
      if (earlier[p] != n) {
        const std::size_t e = earlier[p];
        const std::size_t inner = p - e + 1, outer = n - p + e + 1;
        const std::size_t best_length = best ? best->length : 0;
        if (inner >= 3 && inner < n && inner > best_length &&
            is_spike([&](std::size_t k) { return e + k; }, inner))
          best = Spike{true, e, p, inner};
        if (outer >= 3 && outer < n && outer > (best ? best->length : 0) &&
                 is_spike([&](std::size_t k) { return (p + k) % n; }, outer))
          best = Spike{false, e, p, outer};
      }
    }
    if (!best) break;
    if (best->inner) {
      uv.erase(uv.begin() + static_cast<std::ptrdiff_t>(best->e + 1), uv.begin() + static_cast<std::ptrdiff_t>(best->p + 1));
      xyz.erase(xyz.begin() + static_cast<std::ptrdiff_t>(best->e + 1),
                xyz.begin() + static_cast<std::ptrdiff_t>(best->p + 1));
    } else {
      uv = std::vector<Vec2>(uv.begin() + static_cast<std::ptrdiff_t>(best->e + 1),
                             uv.begin() + static_cast<std::ptrdiff_t>(best->p + 1));
      xyz = std::vector<Vec3>(xyz.begin() + static_cast<std::ptrdiff_t>(best->e + 1),
                              xyz.begin() + static_cast<std::ptrdiff_t>(best->p + 1));
    }
    removed = true;
  }
}

// Rounding in a ring's parameters: 1e-8 of the diagonal of its parameter box.
double param_rounding(const std::vector<Vec2>& uv) {
  const detail::ParamBox box = detail::param_box(uv);
  return 1e-8 * std::hypot(box.umax - box.umin, box.vmax - box.vmin);
}

}  // namespace

SegmentKey segment_key(const Vec3& a, const Vec3& b) {
  PointKey ka = point_key(a), kb = point_key(b);
  if (kb < ka) std::swap(ka, kb);
  return {ka, kb};
}

CellKey cell_key(const Vec3& p, double cell) {
  return {floor_key(p.x / cell), floor_key(p.y / cell), floor_key(p.z / cell)};
}

void VertexGrid::near_segment(const Vec3& a, const Vec3& b, std::vector<Vec3>& out) const {
  out.clear();
  const auto keep = [&](const Vec3& p) { out.push_back(p); };
  if (indexed == points.size()) {
    tree.near_segment(a, b, 0.5 * cell, keep);
    return;
  }
  // Not indexed yet: the same reach, through a tree made for this query.
  const PointTree one_by_one(points);
  one_by_one.near_segment(a, b, 0.5 * cell, keep);
}

Wrap wrap_of(const trimmed::Patch& patch) {
  const auto [cu, cv] = patch.closed();
  const auto [ur, vr] = patch.param_domain();
  Wrap w;
  w.period_u = std::fabs(ur.second - ur.first);
  w.period_v = std::fabs(vr.second - vr.first);
  w.wrap_u = cu && std::isfinite(w.period_u) && w.period_u != 0;
  w.wrap_v = cv && std::isfinite(w.period_v) && w.period_v != 0;
  return w;
}

namespace {

// Where p falls along a-b and how far off it, when it lies strictly between the ends, within w
// of the segment and farther than w from both ends: only such points weave into a segment.
std::optional<std::pair<double, double>> between_ends(const Vec3& p, const Vec3& a, const Vec3& b, double w) {
  const Vec3 d = b - a;
  const double dd = d.dot(d);
  const double t = (p - a).dot(d) / dd;
  if (!(t > 0 && t < 1)) return std::nullopt;
  const double h = (p - (a + d * t)).length();
  if (!(h <= w)) return std::nullopt;
  if (!((p - a).length() > w && (p - b).length() > w)) return std::nullopt;
  return std::pair{t, h};
}

}  // namespace

std::span<const Vec3> SegmentCandidates::record(const Vec3& a, const Vec3& b, const std::vector<Vec3>& candidates,
                                                double w) {
  const std::size_t begin = points_.size();
  for (const Vec3& c : candidates)
    if (between_ends(c, a, b, w)) points_.push_back(c);
  segments_.push_back({point_key(a), point_key(b), points_.size()});
  return std::span<const Vec3>(points_.data() + begin, points_.size() - begin);
}

std::span<const Vec3> SegmentCandidates::record_near(const Vec3& a, const Vec3& b, const VertexGrid& grid, double w,
                                                     std::vector<Vec3>& scratch) {
  if (grid.indexed != grid.points.size()) {
    grid.near_segment(a, b, scratch);
    return record(a, b, scratch, w);
  }
  const std::size_t begin = points_.size();
  // A point within w of the segment lies in a leaf whose box, grown by w, the segment meets: a
  // reach of 1.25 w (a margin far beyond rounding) drops only leaves none of whose points pass,
  // and keeps the others in the walk's order.
  const double reach = std::fmin(0.5 * grid.cell, 1.25 * w);
  // A point that weaves in lies within w of a point of the segment, so within the segment's box
  // grown by w: outside that box grown by 1.25 w (and a hair more for the rounding of large
  // coordinates) a point is dropped by comparisons alone. Most of a leaf's points are.
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    const double x = a[k], y = b[k];
    const double margin = 1.25 * w + 1e-12 * (std::fabs(x) + std::fabs(y));
    lo[k] = (x < y ? x : y) - margin;
    hi[k] = (x < y ? y : x) + margin;
  }
  grid.tree.near_segment(a, b, reach, [&](const Vec3& c) {
    if (c.x < lo[0] || c.x > hi[0] || c.y < lo[1] || c.y > hi[1] || c.z < lo[2] || c.z > hi[2]) return;
    // The segment's own ends (every ring holding them brings a copy) lie at t = 0 and t = 1
    // exactly: never strictly between.
    if (c == a || c == b) return;
    if (between_ends(c, a, b, w)) points_.push_back(c);
  });
  segments_.push_back({point_key(a), point_key(b), points_.size()});
  return std::span<const Vec3>(points_.data() + begin, points_.size() - begin);
}

std::optional<std::span<const Vec3>> SegmentCandidates::next(const Vec3& a, const Vec3& b) {
  if (read_ >= segments_.size()) return std::nullopt;
  const Segment& s = segments_[read_];
  // Word by word: the keys' own comparison is a call to compare their bytes.
  const PointKey ka = point_key(a), kb = point_key(b);
  if (s.a[0] != ka[0] || s.a[1] != ka[1] || s.a[2] != ka[2] || s.b[0] != kb[0] || s.b[1] != kb[1] ||
      s.b[2] != kb[2])
    return std::nullopt;
  const std::size_t begin = read_ == 0 ? 0 : segments_[read_ - 1].end;
  ++read_;
  return std::span<const Vec3>(points_.data() + begin, s.end - begin);
}

PointKeys insert_intruders(std::vector<Vec2>& uv, std::vector<Vec3>& xyz, const WeaveContext& cx, const Wrap& wrap,
                           SegmentCandidates* recorded) {
  PointKeys welded;
  const std::size_t n = xyz.size();
  if (n < 3 || uv.size() != n) return welded;
  const double w = cx.w;
  // The ring's points by key (the last place of each), made at the first candidate that needs it.
  std::unordered_map<PointKey, std::size_t, PointKeyHash> position;
  bool positioned = false;
  double uv_eps = 0;  // param_rounding(uv), made with `position`
  double area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 &p = uv[i], &q = uv[(i + 1) % n];
    area += p.x * q.y - p.y * q.x;
  }
  const double quantum = std::fmax(1e-6 * w, 1e-300);
  // The woven ring holds at least the ring's own points: room for them is made once.
  std::vector<Vec2> out_uv;
  std::vector<Vec3> out_xyz;
  out_uv.reserve(n);
  out_xyz.reserve(n);
  std::vector<Vec3> candidates;
  std::vector<PointKey> keys;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    out_uv.push_back(uv[i]);
    out_xyz.push_back(xyz[i]);
    const Vec3 a = xyz[i], b = xyz[j], d = b - a;
    const double dd = d.dot(d);
    if (!(dd > w * w)) continue;
    // The recorded points are the grid's answer less the points no segment takes.
    const auto known = recorded != nullptr ? recorded->next(a, b) : std::nullopt;
    if (known)
      candidates.assign(known->begin(), known->end());
    else
      cx.grid.near_segment(a, b, candidates);
    const SegmentKey seg = segment_key(a, b);
    // Most segments meet no point but their own ends: whether the chord is straight, the edge
    // both ends share and its neighbours are looked up at the first candidate that needs them.
    std::optional<bool> straight;
    const auto seg_tol = [&] {
      if (!straight) straight = cx.straight.contains(a, b);
      return *straight ? 0.001 * w : w;
    };
    bool shared_known = false;
    std::optional<EdgeId> shared;
    const std::vector<EdgeId>* allowed = nullptr;
    const auto find_shared = [&] {
      if (shared_known) return;
      shared_known = true;
      const auto ea = cx.provenance.edges(a);
      const auto eb = cx.provenance.edges(b);
      for (EdgeId e : ea)
        if (std::find(eb.begin(), eb.end(), e) != eb.end()) {
          shared = e;
          break;
        }
      if (shared) {
        const auto found = cx.adjacency.find(*shared);
        if (found != cx.adjacency.end()) allowed = &found->second;
      }
    };
    struct Accepted {
      double t, h;
      Vec3 p;
    };
    std::vector<Accepted> accepted;
    const double len = std::sqrt(dd);
    // Each distinct point once (equal keys are equal points, so which copy stays is no matter,
    // and the accepted points are put in order below).
    keys.clear();
    for (const Vec3& p : candidates) keys.push_back(point_key(p));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const PointKey& pk : keys) {
      const Vec3 p = point_of(pk);
      if (cx.exclusions.contains({seg, pk})) continue;
      const auto along = between_ends(p, a, b, w);
      if (!along) continue;
      const auto [t, h] = *along;
      if (!(h <= seg_tol())) continue;
      find_shared();
      if (shared && allowed != nullptr && h > 0.001 * w) {
        const auto edges = cx.provenance.edges(p);
        if (!edges.empty() &&
            std::none_of(edges.begin(), edges.end(),
                         [&](EdgeId e) { return std::find(allowed->begin(), allowed->end(), e) != allowed->end(); }))
          continue;
      }
      if (!positioned) {
        for (std::size_t k = 0; k < n; ++k) position[point_key(xyz[k])] = k;
        positioned = true;
        uv_eps = param_rounding(uv);
      }
      if (const auto at = position.find(pk); at != position.end()) {
        const std::size_t k = at->second;
        const Vec2 fv = uv[j] - uv[i];
        const double c = fv.x * (uv[k].y - uv[i].y) - fv.y * (uv[k].x - uv[i].x);
        // A point of the ring within rounding of the segment's line in parameters (as the
        // points of one edge are on a face that runs along it) is on neither side of it: the
        // sign of so small a product is noise, and a face on either side of the edge must
        // weave its points alike.
        const double s = std::fabs(c) <= uv_eps * fv.length() ? 0.0 : area >= 0 ? c : -c;
        if (!(s >= 0)) {
          const std::size_t m1 = (i + n - k - 1) % n, m2 = (k + n - j - 1) % n;
          const std::size_t start = m1 > m2 ? j + 1 : k + 1, count = std::min(m1, m2);
          bool near = true;
          for (std::size_t q = 0; q < count && near; ++q) near = distance_to_segment(xyz[(start + q) % n], a, b) <= w;
          if (!near) continue;
        }
      }
      accepted.push_back({t, h, p});
    }
    const auto quantised = [&](double x) {
      return std::isnan(x) ? std::int64_t{0} : orvalinth::saturating_cast<std::int64_t>(std::floor(x * len / quantum));
    };
    std::stable_sort(accepted.begin(), accepted.end(), [&](const Accepted& x, const Accepted& y) {
      const std::int64_t tx = quantised(x.t), ty = quantised(y.t);
      if (tx != ty) return tx < ty;
      const auto hq = [&](double h) {
        return std::isnan(h) ? std::int64_t{0} : orvalinth::saturating_cast<std::int64_t>(std::floor(h / quantum));
      };
      const std::int64_t hx = hq(x.h), hy = hq(y.h);
      if (hx != hy) return hx < hy;
      if (orvalinth::total_less(x.p.x, y.p.x)) return true;
      if (orvalinth::total_less(y.p.x, x.p.x)) return false;
      if (orvalinth::total_less(x.p.y, y.p.y)) return true;
      if (orvalinth::total_less(y.p.y, x.p.y)) return false;
      return orvalinth::total_less(x.p.z, y.p.z);
    });
    Vec3 last = a;
    double r = 0;
    std::optional<std::int64_t> previous;
    for (const Accepted& e : accepted) {
      const std::int64_t qt = quantised(e.t);
      if (!previous || *previous != qt) r = e.t;
      previous = qt;
      if ((e.p - last).length() <= w) continue;
      out_uv.push_back(uv[i] + (uv[j] - uv[i]) * r);
      out_xyz.push_back(e.p);
      welded.insert(point_key(e.p));
      if (cx.fem_points != nullptr && shared) cx.fem_points->push_back({e.p, *shared});
      last = e.p;
    }
  }
  remove_spikes(out_uv, out_xyz, wrap);
  uv = std::move(out_uv);
  xyz = std::move(out_xyz);
  return welded;
}

std::vector<PointKeys> weld_rings(std::vector<std::optional<FaceRings>>& rings,
                                  std::span<const trimmed::Patch* const> patches, StraightChords& straight,
                                  Provenance& provenance, double w, double snap_distance, FemPoints* fem_points) {
  std::vector<PointKeys> welded(rings.size());
  VertexGrid grid;
  grid.cell = std::fmax(4 * w, 1e-12);
  // Snapping: the first point to reach a spot wins.
  {
    std::unordered_map<CellKey, std::vector<Vec3>, fill::WordsHash> snap_grid;
    std::unordered_map<PointKey, PointKey, PointKeyHash> snapped;
    std::vector<PointKey> snapped_order;
    // A point with no other point (other bits) within the snap distance can neither move nor
    // move another: only the points that have such a neighbour go through the grid. (Snapping
    // moves points only onto other input points, so the neighbours never change.)
    std::vector<Vec3> all;
    {
      std::size_t count = 0;
      for (auto& r : rings)
        if (r) each_ring(*r, [&](std::vector<Vec2>&, std::vector<Vec3>& points) { count += points.size(); });
      all.reserve(count);
    }
    for (std::size_t f = 0; f < rings.size(); ++f)
      if (rings[f]) each_ring(*rings[f], [&](std::vector<Vec2>&, std::vector<Vec3>& points) {
          all.insert(all.end(), points.begin(), points.end());
        });
    PointTree near(all);
    // Whether each point is crowded, asked of the points as they are before any snapping (each
    // point is met once below, before it can move); leaf by leaf of the tree (the points of a
    // leaf share one walk), on a shared run's workers when it has any. A point the tree leaves
    // out (not finite) is near nothing.
    // Flags of bool rather than char: a store to a char may change any other object as far as
    // the compiler can tell, a store to a bool cannot, so a point's coordinates are read once
    // for all the points it meets.
    const std::unique_ptr<bool[]> crowded(new bool[all.size()]());
    constexpr std::size_t nodes_per_task = 256;
    const double reach = 2 * snap_distance;
    // Past `reach` and past 2^-511, below which a square may underflow (NaN when reach is).
    const double beyond = std::max(reach, 0x1p-511);
    orvalinth::parallel_for((near.node_count() + nodes_per_task - 1) / nodes_per_task, [&](std::size_t task) {
      const std::size_t last = std::min(near.node_count(), (task + 1) * nodes_per_task);
      std::vector<std::uint32_t> reached;
      for (std::size_t node = task * nodes_per_task; node < last; ++node)
        near.near_points_of(node, reach, reached, [&](std::size_t i, const Vec3& q) {
          if (crowded[i]) return;
          const Vec3& p = all[i];
          const Vec3 d = q - p;
          // Most points met lie farther than `reach` along some axis: then so does their
          // distance, which is never below any of |d.x|, |d.y|, |d.z| (the square root of a
          // square that does not underflow gives the number back, and adding squares never
          // lowers the sum), so the test below is spared.
          if (std::fabs(d.x) > beyond || std::fabs(d.y) > beyond || std::fabs(d.z) > beyond) return;
          if (point_key(q) != point_key(p) && d.length() <= reach) crowded[i] = true;
        });
    });
    std::size_t visited = 0;
    for (auto& r : rings) {
      if (!r) continue;
      each_ring(*r, [&](std::vector<Vec2>&, std::vector<Vec3>& points) {
        for (Vec3& p : points) {
          if (!crowded[visited++]) continue;
          const CellKey c = cell_key(p, snap_distance);
          std::optional<Vec3> found;
          for (std::int64_t dx = -1; dx <= 1 && !found; ++dx)
            for (std::int64_t dy = -1; dy <= 1 && !found; ++dy)
              for (std::int64_t dz = -1; dz <= 1 && !found; ++dz) {
                const auto cell = snap_grid.find({c[0] + dx, c[1] + dy, c[2] + dz});
                if (cell == snap_grid.end()) continue;
                for (const Vec3& q : cell->second)
                  if ((q - p).length() <= snap_distance) {
                    found = q;
                    break;
                  }
              }
          if (found) {
            const PointKey from = point_key(p), to = point_key(*found);
            if (from != to) {
              if (!snapped.contains(from)) snapped_order.push_back(from);
              snapped[from] = to;
            }
            p = *found;
          } else {
            snap_grid[c].push_back(p);
          }
        }
      });
    }
    for (const PointKey& from : snapped_order) {
      const PointKey to = snapped.at(from);
      for (EdgeId e : provenance.take(point_of(from))) provenance.add(point_of(to), e);
    }
    straight.remap(snapped);
    // Nothing moved: the weave's grid holds the same points in the same order, and so the
    // same tree.
    if (snapped_order.empty()) {
      grid.points = std::move(all);
      grid.tree = std::move(near);
      grid.indexed = grid.points.size();
    }
  }

  Adjacency adjacency;
  provenance.each([&](const PointKey&, std::span<const EdgeId> edges) {
    for (EdgeId e : edges) {
      std::vector<EdgeId>& near = adjacency[e];
      if (near.empty()) near.reserve(4);  // the edge and its neighbours at both ends, mostly
      for (EdgeId f : edges)
        if (std::find(near.begin(), near.end(), f) == near.end()) near.push_back(f);
    }
  });
  if (grid.points.empty()) {
    for (auto& r : rings)
      if (r) each_ring(*r, [&](std::vector<Vec2>&, std::vector<Vec3>& points) {
          for (const Vec3& p : points) grid.add(p);
        });
    grid.index();
  }

  const std::size_t faces = std::min(rings.size(), patches.size());
  // On a thread of a shared run the two passes below take the faces on its workers: each face
  // records into its own lists, joined in face order, so the outcome is one thread's. Traced
  // faces write their lines in face order and stay on this thread.
  const bool traced = !std::holds_alternative<meshdbg::Wanted::Off>(meshdbg::wanted().state);
  const auto each_face = [&](auto&& body) {
    if (orvalinth::SharedWork::current() != nullptr && !traced)
      orvalinth::parallel_for(faces, body);
    else
      for (std::size_t f = 0; f < faces; ++f) body(f);
  };
  // The weave below visits the same segments in the same order against the same grid.
  std::vector<SegmentCandidates> recorded(faces);
  std::vector<std::vector<std::pair<SegmentKey, PointKey>>> excluded(faces);
  // A face whose boundary runs back and forth over itself (a curve run through its range many
  // times over, from a broken file) has nearly every boundary point beside nearly every segment:
  // weaving them in would multiply its points by their count and take hours. A boundary keeps
  // few points beside its segments, a handful for each at a thin tip; past 8 for each point of
  // the face's rings, and 10,000 more, the face is left without rings and so without triangles.
  std::unique_ptr<bool[]> overrun(new bool[faces]());
  each_face([&](std::size_t f) {
    if (!rings[f] || patches[f] == nullptr) return;
    const Wrap wrap = wrap_of(*patches[f]);
    std::vector<Vec3> candidates;
    std::unordered_map<PointKey, std::size_t, PointKeyHash> index;
    std::size_t ring_points = 0, beside = 0;
    each_ring(*rings[f], [&](std::vector<Vec2>&, std::vector<Vec3>& xyz) { ring_points += xyz.size(); });
    const std::size_t most_beside = 8 * ring_points + 10000;
    each_ring(*rings[f], [&](std::vector<Vec2>& uv, std::vector<Vec3>& xyz) {
      const std::size_t n = xyz.size();
      if (n < 3 || uv.size() != n || overrun[f]) return;
      // The ring's points by key (the last place of each), made when a segment first has a
      // point that could weave in.
      index.clear();
      bool indexed = false;
      const double uv_eps = param_rounding(uv);
      for (std::size_t k = 0; k < n; ++k) {
        const Vec3 a = xyz[k], b = xyz[(k + 1) % n], d = b - a;
        const double dd = d.dot(d);
        if (!(dd > w * w)) continue;
        // An exclusion needs a point strictly between the ends, within w of the segment and
        // clear of both ends by more than w: the points recorded for the weave.
        const std::span<const Vec3> near = recorded[f].record_near(a, b, grid, w, candidates);
        beside += near.size();
        if (beside > most_beside) {
          overrun[f] = true;
          return;
        }
        for (const Vec3& c : near) {
          if (!indexed) {
            for (std::size_t i = 0; i < n; ++i) index[point_key(xyz[i])] = i;
            indexed = true;
          }
          const auto at = index.find(point_key(c));
          if (at == index.end()) continue;
          const double t = (c - a).dot(d) / dd;
          if (!(t > 0 && t < 1)) continue;
          const double h = (c - (a + d * t)).length();
          const double m = std::fmin((c - a).length(), (c - b).length());
          if (!(h <= w && m > w)) continue;
          const Vec2 e{wrapped(uv[at->second].x - uv[k].x, wrap.wrap_u, wrap.period_u),
                       wrapped(uv[at->second].y - uv[k].y, wrap.wrap_v, wrap.period_v)};
          const Vec2 fv = uv[(k + 1) % n] - uv[k];
          const double ff = fv.dot(fv);
          bool off = ff == 0, apart = false;
          if (!off) {
            const double s = e.dot(fv) / ff;
            const double across = (e - fv * s).length();
            off = s <= 0 || s >= 1 || across > uv_eps;
            // Farther from the segment in parameters than the segment is long: another stretch
            // of the face's boundary, however close in space. Where a face narrows into a tip
            // between two edges (a fillet running out), the points of one edge lie all but on
            // the other's segments; woven in, they would tie the two sides together, the spike
            // removal would cut the tip off the ring, and the neighbours on either side would
            // be woven into each other instead. On a face that runs along a thin tip of its
            // edge (the side of a sliver swept from a profile), the two stretches lie on one
            // line in parameters, beyond the segment's ends rather than across it.
            const Vec2 gap = e - fv * std::clamp(s, 0.0, 1.0);
            apart = gap.dot(gap) > ff;
          }
          if ((h > 0.02 * m || apart) && off)
            excluded[f].push_back({segment_key(a, b), point_key(c)});
        }
      }
    });
  });
  for (std::size_t f = 0; f < faces; ++f)
    if (overrun[f]) {
      meshdbg::set_current_face(f);
      if (const auto traced_face = meshdbg::current())
        meshdbg::line(*traced_face,
                      "weld: the boundary runs back over itself, its points beside its segments past 8 for each "
                      "and 10,000 more -- the face is left without rings");
      rings[f].reset();
      recorded[f] = {};
      excluded[f].clear();
    }
  Exclusions exclusions;
  for (const auto& list : excluded) exclusions.insert(list.begin(), list.end());
  excluded = {};

  // Each face weaves with its own list of points for the finite-element mesh, joined in face
  // order below.
  std::vector<FemPoints> face_fem(fem_points != nullptr ? faces : 0);
  const auto weave = [&](std::size_t f) {
    if (!rings[f] || patches[f] == nullptr) return;
    meshdbg::set_current_face(f);
    const WeaveContext context{grid,      straight,  exclusions, w,
                               provenance, adjacency, fem_points != nullptr ? &face_fem[f] : nullptr};
    const Wrap wrap = wrap_of(*patches[f]);
    std::vector<std::size_t> before, after;
    const auto traced_face = meshdbg::current();
    if (traced_face)
      each_ring(*rings[f], [&](std::vector<Vec2>& uv, std::vector<Vec3>&) { before.push_back(uv.size()); });
    each_ring(*rings[f], [&](std::vector<Vec2>& uv, std::vector<Vec3>& xyz) {
      PointKeys keys = insert_intruders(uv, xyz, context, wrap, &recorded[f]);
      if (welded[f].empty())
        welded[f] = std::move(keys);
      else
        welded[f].insert(keys.begin(), keys.end());
    });
    if (traced_face) {
      each_ring(*rings[f], [&](std::vector<Vec2>& uv, std::vector<Vec3>&) { after.push_back(uv.size()); });
      meshdbg::line(*traced_face, "weld: rings " + list_text(before) + " -> " + list_text(after) +
                                      " (outer first), " + std::to_string(welded[f].size()) +
                                      " points welded in on this face, intruder tolerance " + orvalinth::sci(w));
      meshdbg::ring("outer after the weld", rings[f]->outer, rings[f]->outer_points);
      const std::size_t holes = std::min(rings[f]->holes.size(), rings[f]->holes_points.size());
      for (std::size_t h = 0; h < holes; ++h)
        meshdbg::ring("hole " + std::to_string(h) + " after the weld", rings[f]->holes[h], rings[f]->holes_points[h]);
    }
  };
  {
    const meshdbg::PassGuard pass;
    each_face([&](std::size_t f) {
      const meshdbg::PassGuard face_pass;
      weave(f);
    });
  }
  if (fem_points != nullptr)
    for (const FemPoints& list : face_fem) fem_points->insert(fem_points->end(), list.begin(), list.end());
  return welded;
}

}  // namespace orvalinth_brep::solid
