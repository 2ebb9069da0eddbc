/*
 * Turns trim rings that do not outline a region by themselves into one outer ring with holes.
 * build_loops first asks whether the rings only cut holes in a whole closed-off surface, and
 * whole_surface_window then slides the holes and outer ring into one common period. Failing that,
 * after seam and pole handling, two straight rims become a rectangle, or else a band plan joins
 * two rims into one outline. Rings are numbered with the outer as 0 and holes[k - 1] as k
 * throughout.
 */
#include "rims.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "orvalinth_brep/caps.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/period.hpp"

namespace orvalinth_brep_gpu::detail {

namespace period = orvalinth_brep::period;

namespace {

// Whole periods only: a value in [o, o + P).
double into_turn(double x, double o, double P) { return x - std::floor((x - o) / P) * P; }

// Drops the closing point, starts the ring at `start`, closes it again and threads it along the
// axis (each point onto its predecessor's branch).
void rotate_closed(Ring& ring, std::size_t start, int axis, double P) {
  if (ring.size() < 2) return;
  // The last point must repeat the first, as it is dropped here. At least one point remains, so
  // the modulo below never divides by zero.
  ring.pop_back();
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start % ring.size()), ring.end());
  ring.push_back(ring.front());
  if (P > 0 && ring.size() > 1) period::rethread(ring, axis, P);
}

// Removes the holes among rings numbered a and b (ring 0 is the outer), the higher first.
void remove_rims(std::vector<Ring>& holes, std::size_t a, std::size_t b) {
  // Erasing the higher index first keeps the lower one valid. Each hole removed shortens the list,
  // which makes build_loops discard edge runs that no longer match.
  for (std::size_t k : {std::max(a, b), std::min(a, b)}) {
    if (k >= 1 && k - 1 < holes.size()) holes.erase(holes.begin() + static_cast<std::ptrdiff_t>(k - 1));
  }
}

}  // namespace

std::optional<WholeSurface> whole_surface_test(const FaceShape& shape, const std::vector<Ring>& rings) {
  if (rings.empty()) return std::nullopt;
  const double threshold = shape.area_threshold();
  for (const Ring& ring : rings) {
    if (ring.empty()) return std::nullopt;
    // A ring whose ends lie more than half a period apart runs round the surface and cannot be a
    // plain hole. The negated comparison also rejects NaN.
    if (shape.closed_u && !(std::abs(ring.back().x - ring.front().x) <= shape.pu / 2)) return std::nullopt;
    if (shape.closed_v && !(std::abs(ring.back().y - ring.front().y) <= shape.pv / 2)) return std::nullopt;
    const double area = signed_area(ring);
    // With trusted directions, a ring that bounds material has positive area once face_reversed is
    // undone, and rules the whole surface out. Without them the sign means nothing, so only tiny
    // rings pass and no holes result.
    const double oriented = shape.oriented ? (shape.face_reversed ? -area : area) : std::abs(area);
    if (!(oriented <= threshold)) return std::nullopt;
  }
  const orvalinth_brep::trimmed::SurfacePatch patch(*shape.surface);
  auto outer = period::whole_surface_trim(patch);
  if (!outer) return std::nullopt;
  WholeSurface whole{std::move(*outer), {}, {}};
  for (const Ring& ring : rings) (std::abs(signed_area(ring)) > threshold ? whole.holes : whole.tiny).push_back(ring);
  return whole;
}

// False may leave `whole` partly moved; build_loops then drops it and carries on with its own
// loops.
bool whole_surface_window(const FaceShape& shape, WholeSurface& whole) {
  const double eps = 1e-6 * (shape.pu + shape.pv);
  for (int axis = 0; axis < 2; ++axis) {
    const double P = shape.period(axis);
    if (!shape.closed(axis) || !(P > 0)) continue;
    const double o = std::min(shape.lo(axis), shape.hi(axis));
    if (shape.analytic && !whole.holes.empty()) {
      std::vector<std::pair<double, double>> intervals;
      for (Ring& hole : whole.holes) {
        const Extent e = extent_of(hole, axis);
        if (!(e.max - e.min < P - eps)) return false;
        // Puts each hole's lower end in [o, o + P), so the intervals can be compared on one turn.
        const double s = std::floor((e.min - o) / P) * P;
        move_along(hole, axis, -s);
        intervals.emplace_back(e.min - s, e.max - s);
      }
      std::stable_sort(intervals.begin(), intervals.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // Finds the widest stretch free of holes, where the outer ring can be cut. `e` is the
      // furthest end so far, so nested holes open no false gap, and the last gap wraps to the
      // first hole. With P = 10 and holes [1,3], [2,6], [8,9], the gap after 6 is 2 wide and the
      // cut c is 7; the first two holes then move up by 10 and the outer ring starts at 7.
      double e = -HUGE_VAL;
      double g = -HUGE_VAL;
      double b = 0;
      for (std::size_t j = 0; j < intervals.size(); ++j) {
        e = std::max(e, intervals[j].second);
        const double next = j + 1 < intervals.size() ? intervals[j + 1].first : intervals.front().first + P;
        if (next - e > g) {
          g = next - e;
          b = e;
        }
      }
      if (!(g > eps)) return false;
      double c = b + g / 2;
      // A tiny loop starting inside the gap takes the cut from the middle. The second test adds a
      // period because the gap may run past o + P.
      for (const Ring& loop : whole.tiny) {
        const Extent te = extent_of(loop, axis);
        if (!std::isfinite(te.min)) continue;
        const double t = into_turn(te.min, o, P);
        if (b + eps < t && t < b + g - eps) {
          c = t;
          break;
        }
        if (b + eps < t + P && t + P < b + g - eps) {
          c = t + P;
          break;
        }
      }
      for (Ring& hole : whole.holes) {
        if (extent_of(hole, axis).min < c - eps) move_along(hole, axis, P);
      }
      const Extent oe = extent_of(whole.outer, axis);
      if (std::isfinite(oe.min)) move_along(whole.outer, axis, c - oe.min);
    } else if (shape.analytic) {
      Extent all;
      for (const Ring& loop : whole.tiny) {
        const Extent te = extent_of(loop, axis);
        all.min = std::fmin(all.min, te.min);
        all.max = std::fmax(all.max, te.max);
      }
      const Extent oe = extent_of(whole.outer, axis);
      // Without holes, the outer ring starts at the tiny loops' lowest coordinate, provided
      // together they span less than a period.
      if (P > all.max - all.min && !whole.outer.empty() && std::isfinite(oe.min) && std::isfinite(all.min)) {
        move_along(whole.outer, axis, all.min - oe.min);
      }
    } else if (!whole.holes.empty()) {
      // General surfaces keep the domain as their window, so nothing moves and a hole reaching
      // outside it fails.
      const double top = std::max(shape.lo(axis), shape.hi(axis));
      for (const Ring& hole : whole.holes) {
        for (const Vec2& p : hole) {
          const double x = along(p, axis);
          if (!(x >= o - eps && x <= top + eps)) return false;
        }
      }
    }
  }
  return true;
}

// Changes nothing when it returns false, so build_loops can hand the same rings to join_band.
bool stitch_straight_rims(const FaceShape& shape, Ring& outer, std::vector<Ring>& holes) {
  std::vector<const Ring*> rings;
  rings.push_back(&outer);
  for (const Ring& h : holes) rings.push_back(&h);
  for (int a = 0; a < 2; ++a) {
    const int other = 1 - a;
    std::vector<std::size_t> rims;
    for (std::size_t k = 0; k < rings.size(); ++k) {
      const double span = extent_of(*rings[k], a).span();
      if (span > 0 && extent_of(*rings[k], other).span() <= 1e-6 * span) rims.push_back(k);
    }
    if (rims.size() != 2) continue;
    const Ring& A = *rings[rims[0]];
    const Ring& B = *rings[rims[1]];
    Extent ea = extent_of(A, a);
    const double wb = extent_of(B, a).span();
    if (std::abs((ea.max - ea.min) - wb) > std::abs(ea.max - ea.min) * 1e-6) continue;
    const double lo = shape.lo(a), hi = shape.hi(a);
    // A rim covering 99.9% of the domain counts as full, and the rectangle then ends exactly on
    // the domain's edges.
    if (!shape.analytic && shape.closed(a) && hi - lo != 0 && ea.max - ea.min >= 0.999 * std::abs(hi - lo)) {
      ea = {std::min(lo, hi), std::max(lo, hi)};
    }
    const double P = hi - lo;
    double w0 = ea.min, w1 = ea.max;
    std::optional<double> seam;
    if (P > 0 && shape.closed(a) && ea.max - ea.min > P / 2) {
      std::vector<std::pair<double, double>> others;
      for (std::size_t k = 0; k < rings.size(); ++k) {
        if (k == rims[0] || k == rims[1]) continue;
        const Extent e = extent_of(*rings[k], a);
        others.emplace_back(e.min, e.max);
      }
      seam = period::seam_between(others, P);
      // Moves the seam by whole periods to the turn nearest the rim's start: seam 1, start 19 and
      // P = 10 give w0 = 21 and w1 = 31.
      w0 = seam ? *seam + std::round((ea.min - *seam) / P) * P : ea.min;
      w1 = w0 + P;
    }
    const double h_a = along(A.front(), other);
    double h_b = along(B.front(), other);
    if (std::abs(h_a - h_b) <= (w1 - w0) * 1e-9) continue;
    const double Q = shape.period(other);
    if (shape.closed(other) && Q > 0) {
      // Two rims on a closed direction bound a band on either side, so the first rim's running
      // direction picks the side. The sign flips for axis 1, where left of travel is the lower u,
      // and for a reversed face. With Q = 10, h_a = 8 and h_b = 1, sigma = 1 gives r = 3 and h_b =
      // 11, while sigma = -1 leaves h_b at 1.
      double sigma = along(A[A.size() / 2], a) >= along(A.front(), a) ? 1 : -1;
      if (a == 1) sigma = -sigma;
      if (shape.face_reversed) sigma = -sigma;
      double r = std::fmod(sigma * (h_b - h_a), Q);
      if (r < 0) r += Q;
      h_b = h_a + sigma * r;
    }
    // Built before `outer` is overwritten, since A or B may refer to it.
    Ring rectangle = a == 0 ? Ring{{w0, h_a}, {w1, h_a}, {w1, h_b}, {w0, h_b}}
                            : Ring{{h_a, w0}, {h_a, w1}, {h_b, w1}, {h_b, w0}};
    const std::size_t ra = rims[0], rb = rims[1];
    outer = std::move(rectangle);
    remove_rims(holes, ra, rb);
    if (seam) {
      for (Ring& hole : holes) period::hole_onto_outers_turn(outer, hole, a, w1 - w0);
    }
    return true;
  }
  return false;
}

bool apply_band_plan(const period::BandPrep& plan, double P, Ring& outer, std::vector<Ring>& holes) {
  const auto& join = plan.join;
  const std::size_t count = holes.size() + 1;
  // Checked before any indexing; a refused plan leaves outer and holes as they were.
  if (join.first_rim >= count || join.second_rim >= count || join.first_rim == join.second_rim || join.axis > 1) {
    return false;
  }
  const int axis = static_cast<int>(join.axis);
  std::vector<Ring> rings;
  rings.reserve(count);
  rings.push_back(outer);
  for (const Ring& h : holes) rings.push_back(h);
  // Closings, insertions at checked indices, and the first rim's rotation.
  period::replay_band_prep(plan, rings, nullptr);
  Ring A = std::move(rings[join.first_rim]);
  Ring B = std::move(rings[join.second_rim]);
  // The first rim must run up the axis and the second down it, so that appending one to the other
  // traces a single outline. The start index applies to the second rim after its reversal.
  if (join.first_runs_down) std::reverse(A.begin(), A.end());
  if (join.second_runs_up) std::reverse(B.begin(), B.end());
  if (join.start != 0 && !B.empty()) rotate_closed(B, join.start, axis, join.span);
  move_along(B, axis, join.shift);
  A.insert(A.end(), B.begin(), B.end());
  outer = std::move(A);
  remove_rims(holes, join.first_rim, join.second_rim);
  // Rotating the first rim can move where the outline begins, so the remaining holes are brought
  // back onto its turn.
  if (plan.rotation != 0) {
    for (Ring& hole : holes) period::hole_onto_outers_turn(outer, hole, axis, P);
  }
  return true;
}

bool join_band(const FaceShape& shape, Ring& outer, std::vector<Ring>& holes) {
  std::vector<Ring> rings;
  rings.reserve(holes.size() + 1);
  rings.push_back(outer);
  for (const Ring& h : holes) rings.push_back(h);
  // A period of 0 marks a direction that is not closed; the plan's own span then stands in for P.
  const double pu = shape.closed_u ? shape.pu : 0;
  const double pv = shape.closed_v ? shape.pv : 0;
  const auto plan = period::band_prep(rings, shape.analytic, pu, pv);
  if (!plan) return false;
  const double axis_period = plan->join.axis == 0 ? pu : pv;
  const double P = axis_period > 0 && std::isfinite(axis_period) ? axis_period : plan->join.span;
  return apply_band_plan(*plan, P, outer, holes);
}

}  // namespace orvalinth_brep_gpu::detail
