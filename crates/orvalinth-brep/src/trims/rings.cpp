// One face loop as one ring, sharing edge points with the neighbouring faces (fix, lock or
// refuse).

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/trim_rings.hpp"
#include "trim_detail.hpp"

namespace orvalinth_brep::solid {

namespace {

// Compared with a squared length, so segments up to 1e-15 long count as points.
constexpr double degenerate_segment = 1e-30;

// The nearest point of segment j of a polyline: projection parameter (clamped; 0 on a
// degenerate segment) and distance.
struct Nearest {
  std::size_t segment = 0;
  double t = 0;
  double distance = std::numeric_limits<double>::infinity();
};

// With a = (0,0,0), b = (4,0,0) and p = (5,3,0), t is 20/16 = 1.25, clamped to 1, and the distance
// is taken to b: the root of 10, about 3.16.
Nearest on_segment(const Vec3& p, const Vec3& a, const Vec3& b, std::size_t j) {
  Vec3 d = b - a;
  double l2 = d.length_squared();
  double t = 0;
  if (l2 > degenerate_segment) {
    t = (p - a).dot(d) / l2;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
  }
  return {j, t, p.distance(a + d * t)};
}

// Nearest-segment queries over a polyline, answering exactly what a scan over all segments in
// order answers (the strictly nearest, the earliest on ties), through a tree of index ranges
// whose boxes prune the segments that cannot win. Polylines of a trim are coherent in space, so
// a query visits few segments. Inputs with non-finite coordinates are scanned in full.
class SegmentIndex {
 public:
  // Only a view of the samples is kept, so they must outlive the index. A line of fewer than two
  // samples gets no tree and has no segments.
  explicit SegmentIndex(std::span<const Sample> line) : line_(line) {
    finite_ = std::all_of(line.begin(), line.end(), [](const Sample& s) { return s.point.is_finite(); });
    if (line.size() >= 2 && finite_) build(0, line.size() - 1);
  }

  std::size_t segments() const { return line_.size() < 2 ? 0 : line_.size() - 1; }

  Nearest nearest(const Vec3& p) const {
    Nearest best;
    // The result still names segment 0, at infinite distance, so a caller must not use the segment
    // number without knowing that the line has one.
    if (segments() == 0) return best;
    if (!finite_ || !p.is_finite() || nodes_.empty()) {
      best = segment(p, 0);
      for (std::size_t j = 1; j < segments(); ++j) {
        Nearest c = segment(p, j);
        if (c.distance < best.distance) best = c;
      }
      return best;
    }
    best.segment = segments();  // none yet
    visit(0, p, best);
    return best;
  }

 private:
  struct Node {
    orvalinth::math::Aabb box;
    // The range is half open for segments, but the box also takes in point hi, where the last
    // segment ends.
    std::size_t lo, hi;            // segments [lo, hi)
    std::size_t left = 0, right = 0;  // child nodes; 0 for a leaf
  };
  static constexpr std::size_t leaf_size = 8;

  Nearest segment(const Vec3& p, std::size_t j) const {
    return on_segment(p, line_[j].point, line_[j + 1].point, j);
  }

  // Splits at the middle index until at most leaf_size segments remain: 20 become 10 and 10, then
  // four leaves of 5. Both halves include point mid, because one segment ends there and the next
  // begins there.
  std::size_t build(std::size_t lo, std::size_t hi) {
    std::size_t at = nodes_.size();
    orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(line_[lo].point);
    for (std::size_t i = lo; i <= hi; ++i) box.add(line_[i].point);
    nodes_.push_back({box, lo, hi, 0, 0});
    if (hi - lo > leaf_size) {
      std::size_t mid = lo + (hi - lo) / 2;
      std::size_t left = build(lo, mid);
      std::size_t right = build(mid, hi);
      // Written through the index, not a reference taken earlier, because the recursive calls may
      // have reallocated nodes_.
      nodes_[at].left = left;
      nodes_[at].right = right;
    }
    return at;
  }

  // The squared distance from p to the box (squares spare the roots; the bound only prunes).
  static double box_distance2(const orvalinth::math::Aabb& box, const Vec3& p) {
    auto gap = [](double v, double lo, double hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0.0); };
    Vec3 d{gap(p.x, box.min.x, box.max.x), gap(p.y, box.min.y, box.max.y), gap(p.z, box.min.z, box.max.z)};
    return d.length_squared();
  }

  void visit(std::size_t n, const Vec3& p, Nearest& best) const {
    const Node& node = nodes_[n];
    // The box bound is shrunk by a relative hair so rounding never prunes a winner (or a tie).
    if (best.segment != segments() && box_distance2(node.box, p) * (1 - 2e-9) > best.distance * best.distance)
      return;
    // The root is node 0 and is nobody's child, so 0 can stand for no child.
    if (node.left == 0) {
      for (std::size_t j = node.lo; j < node.hi; ++j) {
        Nearest c = segment(p, j);
        // The lower index must win a tie explicitly, since the right child may be visited before
        // the left and order of arrival says nothing.
        if (best.segment == segments() || c.distance < best.distance ||
            (c.distance == best.distance && j < best.segment))
          best = c;
      }
      return;
    }
    double dl = box_distance2(nodes_[node.left].box, p), dr = box_distance2(nodes_[node.right].box, p);
    // Going to the nearer box first tightens the bound early, which often lets the other child be
    // pruned whole.
    if (dr < dl) {
      visit(node.right, p, best);
      visit(node.left, p, best);
    } else {
      visit(node.left, p, best);
      visit(node.right, p, best);
    }
  }

  std::span<const Sample> line_;
  std::vector<Node> nodes_;
  bool finite_ = true;
};

// The length of the space polyline; a sum from -0.0, so a single point has length -0.0.
double polyline_length(std::span<const Sample> line) {
  double len = -0.0;
  for (std::size_t i = 1; i < line.size(); ++i) len += line[i].point.distance(line[i - 1].point);
  return len;
}

double lock_gate(std::span<const Sample> fine, double tolerance, double trim_tolerance) {
  // The widest of three allowances. With tolerance 0.01, a length of 10 and trim tolerance 0.05
  // they are 0.08, 0.2 and 0.1, so the gate is 0.2. The length term overtakes the first once the
  // edge is longer than 400 tolerances.
  return max_ignoring_nan(max_ignoring_nan(8 * tolerance, 0.02 * polyline_length(fine)), 2 * trim_tolerance);
}

struct Matched {
  Vec2 uv;
  // Segment number plus the fraction along it: 3.25 is a quarter of the way into segment 3.
  double station;
  Vec3 point;
};

// Every cached point mapped onto the fine reading (see ring_shared_from), ordered. `nearest`
// holds each cached point's nearest segment of the fine reading (as fits_with found them).
std::vector<Sample> locked_points(std::span<const Vec3> cached, std::span<const Sample> fine,
                                  std::span<const Nearest> nearest) {
  std::vector<Matched> entries;
  entries.reserve(cached.size());
  for (std::size_t c = 0; c < cached.size(); ++c) {
    const Vec3& p = cached[c];
    const Nearest& n = nearest[c];
    const Sample &a = fine[n.segment], &b = fine[n.segment + 1];
    // Only the parameters are interpolated. The space point stays the cached one, bit for bit,
    // which is what lets neighbouring faces meet in identical vertices.
    entries.push_back({a.uv + (b.uv - a.uv) * n.t, static_cast<double>(n.segment) + n.t, p});
  }

  // A fine reading that closes on itself: cached points at its seam take the end their
  // nearest neighbour off the seam lies towards.
  double eps = 1e-9 * polyline_length(fine);
  std::size_t nf = fine.size();
  // On a closed reading the seam is both station 0 and the last station, and the nearest search
  // settles ties on the earlier one. A cached point that ends the loop would then be sent to its
  // start, with parameters from the wrong side.
  if (nf > 2 && eps > 0 && fine.front().point.distance(fine.back().point) <= eps) {
    const Vec3& seam = fine.front().point;
    for (std::size_t c = 0; c < cached.size(); ++c) {
      if (!(cached[c].distance(seam) <= eps)) continue;
      std::optional<std::size_t> found;
      // Looks back first and ahead only when no earlier point is off the seam, as for the first
      // cached point. If all of them sit on the seam, the entry keeps what the search gave it.
      for (std::size_t k = c; k-- > 0;)
        if (cached[k].distance(seam) > eps) {
          found = k;
          break;
        }
      if (!found)
        for (std::size_t k = c + 1; k < cached.size(); ++k)
          if (cached[k].distance(seam) > eps) {
            found = k;
            break;
          }
      if (!found) continue;
      double last_station = static_cast<double>(nf - 1);
      // With five fine samples the last station is 4. A neighbour at 3.6 lies past 2, so the seam
      // point takes the back end; one at 0.5 sends it to the front.
      if (entries[*found].station > last_station / 2)
        entries[c] = {fine.back().uv, last_station, cached[c]};
      else
        entries[c] = {fine.front().uv, 0.0, cached[c]};
    }
  }

  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return orvalinth::total_less(entries[x].station, entries[y].station);
  });
  bool identity = true, reverse = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    identity = identity && order[i] == i;
    reverse = reverse && order[i] == order.size() - 1 - i;
  }
  bool closes = cached.size() > 2 && cached.front().distance(cached.back()) <= eps;
  // Sorting by station is accepted when it confirms the cached order, turns it round whole, or the
  // cached points form a closed loop, where the start may lie anywhere. Otherwise the cached
  // sequence is kept and at most reversed: stations 0, 2, 1.9, 3 rise twice and fall once, so they
  // stay as they are and no two vertices swap places.
  if (!(identity || reverse || closes)) {
    std::size_t up = 0, down = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].station < entries[i - 1].station) ++down;
      if (entries[i].station > entries[i - 1].station) ++up;
    }
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (down > up) std::reverse(order.begin(), order.end());
  }
  std::vector<Sample> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back({entries[i].uv, entries[i].point});
  return out;
}

struct Periodic {
  bool u = false, v = false;
  double period_u = 0, period_v = 0;
  double width_u = 0, width_v = 0;
};

Periodic periodic_of(const Patch& patch) {
  auto [closed_u, closed_v] = patch.closed();
  auto [ur, vr] = patch.param_domain();
  Periodic p;
  p.width_u = ur.second - ur.first;
  p.width_v = vr.second - vr.first;
  // A zero or infinite width switches the period off, which keeps the later division by it
  // meaningful. The width itself may be negative, so the period is its absolute value.
  p.u = closed_u && std::isfinite(p.width_u) && p.width_u != 0;
  p.v = closed_v && std::isfinite(p.width_v) && p.width_v != 0;
  p.period_u = std::abs(p.width_u);
  p.period_v = std::abs(p.width_v);
  return p;
}

// Serves the trace only: the verdict is passed in. The gate and the distances are worked out again
// because fits_with stops at the first miss and so cannot tell which point is worst.
void trace_lock(std::size_t face, EdgeId edge, bool fits, std::span<const Vec3> cached, std::span<const Sample> fine,
                const SegmentIndex& index, double tolerance, double trim_tolerance) {
  double slack = 8 * tolerance;
  double span = 0.02 * polyline_length(fine);
  double tolerant = 2 * trim_tolerance;
  double gate = max_ignoring_nan(max_ignoring_nan(slack, span), tolerant);
  std::size_t worst = 0;
  double worst_distance = 0;
  for (std::size_t i = 0; i < cached.size(); ++i) {
    double d = index.segments() == 0 ? std::numeric_limits<double>::max() : index.nearest(cached[i]).distance;
    if (i == 0 || d > worst_distance) {
      worst = i;
      worst_distance = d;
    }
  }
  Vec3 worst_point = cached.empty() ? Vec3{} : cached[worst];
  meshdbg::line(face, trims_detail::joined(
                          {"lock edge ", std::to_string(edge), ": ",
                           fits ? "fits" : "REFUSED, this face samples the edge itself", " -- ",
                           std::to_string(cached.size()), " cached points against ", std::to_string(fine.size()),
                           " fine, gate ", orvalinth::sci(gate), " (slack ", orvalinth::sci(slack), ", span ",
                           orvalinth::sci(span), ", tolerant ", orvalinth::sci(tolerant), "), worst ",
                           orvalinth::sci(worst_distance), " at cached[", std::to_string(worst), "] ",
                           meshdbg::p3(worst_point)}));
}

// Whether every cached point lies within the lock gate of the fine reading. `nearest`, when
// given, receives the cached points' nearest segments, all of them when they fit.
bool fits_with(std::span<const Vec3> cached, std::span<const Sample> fine, const SegmentIndex& index,
               double tolerance, double trim_tolerance, std::vector<Nearest>* nearest = nullptr) {
  if (fine.size() < 2) return false;
  double gate = lock_gate(fine, tolerance, trim_tolerance);
  if (nearest != nullptr) {
    nearest->clear();
    nearest->reserve(cached.size());
  }
  for (const Vec3& p : cached) {
    const Nearest n = index.nearest(p);
    // Negated so that a NaN distance counts as a miss. An empty cached list passes, having nothing
    // to refuse.
    if (!(n.distance <= gate)) return false;
    if (nearest != nullptr) nearest->push_back(n);
  }
  return true;
}

}  // namespace

bool lock_fits(std::span<const Vec3> cached, std::span<const Sample> fine, double tolerance, double trim_tolerance) {
  SegmentIndex index(fine);
  return fits_with(cached, fine, index, tolerance, trim_tolerance);
}

// Walks the trims in order, carrying the seed from one to the next. An edge without fixed points
// is sampled here and its points are published; an edge that has them is matched to them, or
// sampled afresh for this face alone if they do not fit.
SampledRing ring_shared_from(std::span<const Trim* const> trims, const Patch& patch, FixedEdgePoints& fixed_points,
                             Seed seed, const RingSettings& settings, StraightChords& straight_chords,
                             Provenance& provenance, orvalinth::ShortLock* fixed_lock) {
  const auto hold = [fixed_lock] {
    // Without a lock this returns an empty unique_lock that holds nothing, so callers need no
    // separate case.
    return fixed_lock != nullptr ? std::unique_lock(*fixed_lock) : std::unique_lock<orvalinth::ShortLock>();
  };
  SampledRing ring;
  // Held back until every trim is done, so the chords gathered by append do not alter
  // straight_chords while thin_and_split is still being given it.
  std::vector<std::pair<Vec3, Vec3>> pending_straight;
  std::unordered_map<EdgeId, std::vector<Sample>, orvalinth::IdHash> own_readings;
  Seed working = seed;
  const double tol = settings.tolerance;
  const Periodic periodic = periodic_of(patch);
  const auto traced = meshdbg::current();
  auto surface = [&patch](const Vec2& q) { return patch.point(q.x, q.y); };

  auto append = [&](const Trim& trim, std::span<const Sample> pts) {
    std::optional<EdgeId> edge = trim.edge();
    if (trim.straight())
      for (std::size_t i = 0; i + 1 < pts.size(); ++i) pending_straight.emplace_back(pts[i].point, pts[i + 1].point);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const Vec2& uv = pts[k].uv;
      const Vec3& p = pts[k].point;
      if (!ring.uv.empty() && !ring.points.empty()) {
        const Vec2& last = ring.uv.back();
        const Vec3& q = ring.points.back();
        double scale = max_ignoring_nan(max_ignoring_nan(max_ignoring_nan(std::abs(last.x), std::abs(last.y)),
                                                         max_ignoring_nan(std::abs(uv.x), std::abs(uv.y))),
                                        1.0);
        double d = uv.distance(last);
        // The limits grow with the parameters: near 1000, samples within 1e-6 merge outright, and
        // those within 1e-3 merge if their space points agree too. The dropped sample's edge is
        // credited to the vertex that stays.
        if (d <= 1e-9 * scale || (d <= 1e-6 * scale && same_point(p, q))) {
          if (edge) provenance.add(q, *edge);
          continue;
        }
      }
      if (edge) provenance.add(p, *edge);
      if (k == 0 && ring.points.size() >= 2 && ring.uv.size() >= 1 && same_point(p, ring.points.back())) {
        // Same place in space but different parameters, at the start of a trim. If the point
        // before or after also coincides, the ring is moving through parameters while standing
        // still in space, and those samples must stay.
        bool keep = same_point(ring.points[ring.points.size() - 2], p) || (pts.size() > 1 && same_point(pts[1].point, p));
        if (!keep && read_twice(p, surface, ring.uv.back(), uv, tol)) continue;
      }
      ring.uv.push_back(uv);
      ring.points.push_back(p);
    }
  };

  for (const Trim* trim : trims) {
    if (trim == nullptr) continue;
    std::optional<EdgeId> edge = trim->edge();
    std::optional<std::vector<Vec3>> fixed;
    if (edge) {
      const auto held = hold();
      // Copied out under the lock, so the rest of the work on this edge can go on without holding
      // it.
      if (const auto found = fixed_points.find(*edge); found != fixed_points.end()) fixed = found->second;
    }
    if (!fixed) {
      std::vector<Sample> s = trim->samples(working, tol);
      if (s.empty()) continue;
      // Done before the points are published, so that the neighbour receives the same thinned set
      // this ring uses.
      s = thin_and_split(std::move(s), *trim, patch, settings, straight_chords);
      if (edge) {
        if (traced)
          meshdbg::line(*traced, trims_detail::joined({"edge ", std::to_string(*edge), ": first face here, fixed ",
                                                       std::to_string(s.size()), " points for its neighbour",
                                                       trim->straight() ? " (a straight edge)" : ""}));
        std::vector<Vec3> points;
        points.reserve(s.size());
        for (const Sample& x : s) points.push_back(x.point);
        {
          const auto held = hold();
          fixed_points.emplace(*edge, std::move(points));
        }
        ring.fixed_edges.push_back(*edge);
        own_readings[*edge] = s;
      }
      append(*trim, s);
      continue;
    }

    // The lock route.
    const Seed before = working;
    // Sampled twenty times finer than the ring needs, so that the chords' own error adds little to
    // the distances measured against the gate.
    std::vector<Sample> fine = trim->samples_for_matching(working, 0.05 * tol);
    if (fine.empty()) continue;
    const std::vector<Vec3> cached = std::move(*fixed);
    SegmentIndex index(fine);
    std::vector<Nearest> nearest;
    bool fits = fits_with(cached, fine, index, tol, trim->tolerance(), &nearest);
    if (traced) trace_lock(*traced, *edge, fits, cached, fine, index, tol, trim->tolerance());
    if (!fits) {
      // Puts the seed back to where it stood before the matching run, so the fallback starts as if
      // no lock had been tried. The edge's published points are left unchanged.
      working = before;
      std::vector<Sample> s = trim->samples(working, tol);
      if (s.empty()) continue;
      s = thin_and_split(std::move(s), *trim, patch, settings, straight_chords);
      append(*trim, s);
      continue;
    }
    std::vector<Sample> locked = locked_points(cached, fine, nearest);

    // A second use of an edge this loop sampled first (a seam) takes that use's parameter
    // points, moved by whole periods onto its own side.
    if (auto own = own_readings.find(*edge); own != own_readings.end()) {
      auto [ur, vr] = patch.param_domain();
      double limit_u = 1e-4 * std::abs(ur.second - ur.first), limit_v = 1e-4 * std::abs(vr.second - vr.first);
      std::unordered_map<PointKey, std::size_t, PointKeyHash> first_of;
      // Where a point occurs more than once in the first use, its earliest sample is the one
      // taken.
      for (std::size_t i = 0; i < own->second.size(); ++i) first_of.try_emplace(point_key(own->second[i].point), i);
      for (Sample& s : locked) {
        auto hit = first_of.find(point_key(s.point));
        if (hit == first_of.end()) continue;
        Vec2 shifted = own->second[hit->second].uv;
        // With period 10, a first use at u = 0 and a locked sample at 9.9995, the quotient rounds
        // to 1 and the shifted value is 10. It differs by 0.0005, within the limit of 0.001, and
        // replaces the sample's u. Beyond the limit in either direction the interpolated
        // parameters stay.
        if (periodic.u) shifted.x += std::round((s.uv.x - shifted.x) / periodic.period_u) * periodic.period_u;
        if (periodic.v) shifted.y += std::round((s.uv.y - shifted.y) / periodic.period_v) * periodic.period_v;
        if (std::abs(shifted.x - s.uv.x) <= limit_u && std::abs(shifted.y - s.uv.y) <= limit_v) s.uv = shifted;
      }
    }
    append(*trim, locked);
  }

  for (const auto& [a, b] : pending_straight) straight_chords.add(a, b);
  // Must come after the last append, which compares a sample only with the one before it and never
  // the ring's end with its start.
  ring.closed = finish_ring(ring.uv, ring.points, patch, tol, provenance);
  return ring;
}

}  // namespace orvalinth_brep::solid
