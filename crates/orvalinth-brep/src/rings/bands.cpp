/*
 * Finds two rings that each make one lap along a parameter axis and works out how to join them
 * into a band. band_prep picks the pair through band_join_on, closes the laps, moves the first
 * rim's start to a place clear of the other rings, and can split the second rim to match. It edits
 * copies and records each edit in a BandPrep, which replay_band_prep applies to the caller's rings
 * and, if given, their 3D points. The record holds indices into the rings as they stood at each
 * edit, so the replay order matters. Separately, rims_cross tests whether a lower rim touches or
 * rises above an upper one, and seam_step samples a path between two points.
 */
#include "orvalinth_brep/bands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth_brep/minmax.hpp"
#include "orvalinth_brep/period.hpp"

namespace orvalinth_brep::period {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

double coord(const Vec2& p, unsigned axis) { return axis == 0 ? p.x : p.y; }
double& coord(Vec2& p, unsigned axis) { return axis == 0 ? p.x : p.y; }

// Zero, negative, NaN and infinite periods all fail here; callers then measure the lap from the
// rims themselves.
bool usable(double period) { return period > 0 && std::isfinite(period); }

// The distance of x from c on a circle of circumference t.
double circular_distance(double x, double c, double t) {
  double r = std::fmod(x - c, t);
  if (r < 0) r += t;
  return min_first_wins(r, t - r);
}

struct Measures {
  double travel = 0;    // last - first along the axis
  double step = 0;      // largest |step| along the axis, NaN ignored
  double extent = 0;    // largest - smallest along the axis, 0 when not ordered
  // The across fields are taken along the other axis, where a rim should end at the level it
  // began.
  double across_extent = 0;
  double across_travel = 0;
};

double extent_of(const std::vector<Vec2>& ring, unsigned axis) {
  double lo = inf, hi = -inf;
  for (const Vec2& p : ring) {
    lo = min_ignoring_nan(lo, coord(p, axis));
    hi = max_ignoring_nan(hi, coord(p, axis));
  }
  // A ring that gave no value leaves hi at -inf and lo at inf, and counts as having no extent.
  return hi < lo ? 0 : hi - lo;
}

// The ring must have at least one point, which winding_rim checks first.
Measures measure(const std::vector<Vec2>& ring, unsigned axis) {
  Measures m;
  const unsigned other = 1 - axis;
  m.travel = coord(ring.back(), axis) - coord(ring.front(), axis);
  m.across_travel = coord(ring.back(), other) - coord(ring.front(), other);
  for (std::size_t i = 1; i < ring.size(); ++i) {
    m.step = max_ignoring_nan(m.step, std::abs(coord(ring[i], axis) - coord(ring[i - 1], axis)));
  }
  m.extent = extent_of(ring, axis);
  m.across_extent = extent_of(ring, other);
  return m;
}

struct Rim {
  std::size_t index;
  double travel;
  double step;
};

// Tells whether a ring makes one lap along the axis, as opposed to a closed outline, whose travel
// is near zero.
std::optional<Rim> winding_rim(const std::vector<Vec2>& ring, std::size_t index, unsigned axis, double period) {
  if (ring.empty()) return std::nullopt;
  const Measures m = measure(ring, axis);
  const double h = std::abs(m.travel);
  if (usable(period)) {
    // A ring that does not repeat its first point falls short of the period by one step. With
    // period 10, the points 0, 2.5, 5, 7.5 travel 7.5, and the shortfall of 2.5 is within twice
    // the step.
    if (std::abs(h - period) > 2 * m.step + 1e-6 * period) return std::nullopt;
    if (m.extent > h + 0.5 * period) return std::nullopt;
  } else {
    // Without a period the lap has no known length, so the travel must exceed two of the largest
    // steps, and the extent may pass the travel by about one step.
    if (2 * m.step >= h) return std::nullopt;
    if (max_ignoring_nan(m.extent - m.step, 0) * 0.999999999 > h) return std::nullopt;
  }
  // Both ends must sit at nearly the same level across the axis. The negated test also turns away
  // a NaN travel.
  if (!(std::abs(m.across_travel) <= 1e-4 * max_first_wins(m.across_extent, h))) return std::nullopt;
  return Rim{index, m.travel, m.step};
}

double across_mean(const std::vector<Vec2>& ring, unsigned axis) {
  double sum = 0;
  for (const Vec2& p : ring) sum += coord(p, 1 - axis);
  return sum / static_cast<double>(ring.size());
}

// A join needs exactly two winding rings, so a third ends the search at once.
std::optional<BandJoin> join_on_axis(const std::vector<std::vector<Vec2>>& rings, unsigned axis, double period) {
  std::vector<Rim> rims;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    if (auto rim = winding_rim(rings[i], i, axis, period)) {
      rims.push_back(*rim);
      if (rims.size() > 2) return std::nullopt;
    }
  }
  if (rims.size() != 2) return std::nullopt;
  const Rim& r0 = rims[0];
  const Rim& r1 = rims[1];
  const double h0 = std::abs(r0.travel), h1 = std::abs(r1.travel);
  // One rim may repeat its first point and the other not, so their laps may differ by up to two
  // steps.
  if (std::abs(h0 - h1) > 1e-6 * h0 + 2 * max_first_wins(r0.step, r1.step)) return std::nullopt;
  const double t = max_first_wins(h0, h1);
  const auto& a = rings[r0.index];
  const auto& b = rings[r1.index];
  // The tops are the rims' high ends along the axis, whichever way each one runs.
  const double top_a = coord(r0.travel < 0 ? a.front() : a.back(), axis);
  const double top_b = coord(r1.travel > 0 ? b.back() : b.front(), axis);
  // Whole spans only, so the second rim changes branch but not its place on the circle.
  double shift = std::round((top_a - top_b) / t) * t;
  unsigned best = 0;
  const std::size_t n = b.size();
  if (n >= 3) {
    // Counts points of the second rim from its high end downwards. With span 10, top_a = 10 and b
    // = 23, 28, 33, the shift is -20 and the target 30; 33 is 3 away and 28 is 2 away, so best is
    // 1.
    auto at = [&](std::size_t p) { return coord(r1.travel > 0 ? b[n - 1 - p] : b[p], axis); };
    const double target = top_a - shift;
    double best_distance = circular_distance(at(0), target, t);
    // The far end is left out, since on a closed rim it is the starting place again. The strict
    // comparison below keeps the earliest point on a tie.
    for (std::size_t p = 1; p + 2 <= n; ++p) {
      const double d = circular_distance(at(p), target, t);
      if (d < best_distance) {
        best_distance = d;
        best = static_cast<unsigned>(p);
      }
    }
    if (best != 0) shift = std::round((top_a - at(best)) / t) * t;
  }
  // Rims at the same mean level enclose no band between them.
  if (std::abs(across_mean(a, axis) - across_mean(b, axis)) <= 1e-9 * t) return std::nullopt;
  return BandJoin{axis, r0.index, r1.index, best, t, shift, r0.travel < 0, r1.travel > 0};
}

// The fraction along a segment from x0 (changing by delta) at which `value` is met modulo m;
// absent unless the segment moves (0 < |delta| < m) and the fraction lies strictly inside.
std::optional<double> crossing_fraction(double x0, double delta, double value, double m) {
  if (delta == 0 || std::abs(delta) >= m) return std::nullopt;
  double r = delta > 0 ? std::fmod(value - x0, m) : std::fmod(x0 - value, m);
  if (r < 0) r += m;
  const double t = r / std::abs(delta);
  if (t > 1e-9 && t < 0.999999999) return t;
  return std::nullopt;
}

// The first segment of `ring` crossing `value` modulo m, with its fraction.
std::optional<std::pair<std::size_t, double>> first_crossing(const std::vector<Vec2>& ring, unsigned axis,
                                                             double value, double m) {
  for (std::size_t j = 0; j + 1 < ring.size(); ++j) {
    const double x0 = coord(ring[j], axis);
    if (auto t = crossing_fraction(x0, coord(ring[j + 1], axis) - x0, value, m)) return std::pair{j, *t};
  }
  return std::nullopt;
}

Vec2 lerp(const Vec2& a, const Vec2& b, double t) { return a + (b - a) * t; }
Vec3 lerp(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * t; }

// Drops the closing point, starts the ring at `start`, closes it again and rethreads it.
void rotate_rim(std::vector<Vec2>& ring, std::size_t start, unsigned axis, double m) {
  if (ring.size() < 2) return;
  ring.pop_back();
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start % ring.size()), ring.end());
  ring.push_back(ring.front());
  rethread(ring, static_cast<int>(axis), m);
}

}  // namespace

// Axis 0 is tried first, so it wins when both axes would give a join.
std::optional<BandJoin> band_join_on(const std::vector<std::vector<Vec2>>& rings, double period_u, double period_v) {
  if (rings.empty()) return std::nullopt;
  if (auto join = join_on_axis(rings, 0, period_u)) return join;
  return join_on_axis(rings, 1, period_v);
}

// Gives nothing when there is no join, or when the edited rims no longer form one. The caller's
// rings stay untouched; the edits go to the copies a and b.
std::optional<BandPrep> band_prep(const std::vector<std::vector<Vec2>>& rings, bool align, double period_u,
                                  double period_v) {
  const auto join = band_join_on(rings, period_u, period_v);
  if (!join) return std::nullopt;
  const unsigned axis = join->axis;
  std::vector<Vec2> a = rings[join->first_rim];
  std::vector<Vec2> b = rings[join->second_rim];
  const double p = axis == 0 ? period_u : period_v;
  BandPrep prep;

  // Close the laps.
  double m = join->span;
  if (usable(p)) {
    m = p;
    for (auto [ring, index] : {std::pair{&a, join->first_rim}, std::pair{&b, join->second_rim}}) {
      if (ring->empty()) continue;
      const double h = coord(ring->back(), axis) - coord(ring->front(), axis);
      // A lap that misses the period gets its first point again, one period on in its own
      // direction: 0, 2.5, 5, 7.5 with period 10 gains 10. Later steps rely on the last point
      // being this repeat.
      if (std::abs(std::abs(h) - p) > 1e-9 * p) {
        Vec2 closing = ring->front();
        coord(closing, axis) += std::copysign(p, h);
        ring->push_back(closing);
        prep.closings.push_back({index, closing});
      }
    }
  }

  // The seam in the widest gap the other rings leave.
  std::vector<std::pair<double, double>> intervals;
  // With just the two rims there is nothing to avoid; the list stays empty and seam_between
  // returns no seam.
  if (rings.size() >= 3) {
    for (std::size_t i = 0; i < rings.size(); ++i) {
      if (i == join->first_rim || i == join->second_rim || rings[i].empty()) continue;
      double lo = inf, hi = -inf;
      for (const Vec2& q : rings[i]) {
        lo = min_ignoring_nan(lo, coord(q, axis));
        hi = max_ignoring_nan(hi, coord(q, axis));
      }
      intervals.emplace_back(lo, hi);
    }
  }
  std::size_t v = 0;
  if (const auto seam = seam_between(intervals, m)) {
    double d_min = inf;
    // The last point is skipped because it repeats the first. The second loop takes the earliest
    // point within tolerance of the least distance.
    for (std::size_t i = 0; i + 1 < a.size(); ++i) d_min = min_ignoring_nan(d_min, circular_distance(coord(a[i], axis), *seam, m));
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
      if (circular_distance(coord(a[i], axis), *seam, m) <= d_min + 1e-9 * m) {
        v = i;
        break;
      }
    }
    // Split both rims exactly at the seam when the start point lies inside another ring's range.
    if (!a.empty()) {
      const double x = coord(a[v], axis);
      bool inside = false;
      for (const auto& [lo, hi] : intervals) {
        double r = std::fmod(x - lo, m);
        if (r < 0) r += m;
        // Being exactly on the start or end of a range does not count as inside. With m = 10 and
        // the range 9 to 12, x = 1 gives r = 2, which is below 3 and so inside.
        if (r != 0 && !(r >= hi - lo)) {
          inside = true;
          break;
        }
      }
      if (inside) {
        const auto in_a = first_crossing(a, axis, *seam, m);
        const auto in_b = b.size() >= 2 ? first_crossing(b, axis, *seam, m) : std::nullopt;
        // Both rims are split or neither is; if one has no crossing, the nearest existing point
        // stays the start.
        if (in_a && in_b) {
          const auto [j, t] = *in_a;
          const auto [i, t2] = *in_b;
          a.insert(a.begin() + static_cast<std::ptrdiff_t>(j + 1), lerp(a[j], a[j + 1], t));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(i + 1), lerp(b[i], b[i + 1], t2));
          // Segment numbers refer to the rims after closing and before this insertion, which is
          // the state replay_band_prep meets them in.
          prep.insertions.push_back({join->first_rim, j, t});
          prep.insertions.push_back({join->second_rim, i, t2});
          v = j + 1;
        }
      }
    }
    if (v != 0) rotate_rim(a, v, axis, m);
  }

  // Line the second rim up with the first rim's end.
  if (align && usable(m) && a.size() > 2) {
    // Runs only if the seam step changed nothing, so at most one rotation is ever made and a
    // single number can record it.
    if (v == 0 && prep.insertions.empty()) {
      const bool rising = coord(a.back(), axis) > coord(a.front(), axis);
      // While the rim's ends agree with first_runs_down, j is 1 and the loop finds the lowest
      // coordinate, which need not be at an end when the rim doubles back.
      const double j = rising != join->first_runs_down ? 1.0 : -1.0;
      std::size_t k = 0;
      double lowest = j * coord(a[0], axis);
      for (std::size_t i = 1; i + 1 < a.size(); ++i) {
        const double value = j * coord(a[i], axis);
        if (value < lowest - 1e-9 * m) {
          lowest = value;
          k = i;
        }
      }
      if (k != 0) {
        rotate_rim(a, k, axis, m);
        v = k;
      }
    }
    // Splitting the second rim level with the first rim's high end gives the join search below a
    // point right opposite to choose.
    const double c = coord(join->first_runs_down ? a.front() : a.back(), axis);
    if (b.size() >= 2) {
      if (const auto in_b = first_crossing(b, axis, c, m)) {
        const auto [i, t] = *in_b;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(i + 1), lerp(b[i], b[i + 1], t));
        prep.insertions.push_back({join->second_rim, i, t});
      }
    }
  }

  if (prep.closings.empty() && prep.insertions.empty() && v == 0) {
    prep.join = *join;
    return prep;
  }
  std::vector<std::vector<Vec2>> rebuilt = rings;
  rebuilt[join->first_rim] = std::move(a);
  rebuilt[join->second_rim] = std::move(b);
  // The edits move point positions, so the offset and shift of the first join no longer apply and
  // are worked out afresh.
  const auto again = band_join_on(rebuilt, period_u, period_v);
  if (!again) return std::nullopt;
  prep.join = *again;
  prep.rotation = static_cast<unsigned>(v);
  return prep;
}

// Closings, then insertions, then the rotation, as band_prep made them; another order would make
// the recorded indices point elsewhere. The rings must be those given to band_prep. The 3D points
// take part only when there are as many 3D rings as parameter rings.
void replay_band_prep(const BandPrep& prep, std::vector<std::vector<Vec2>>& rings,
                      std::vector<std::vector<Vec3>>* xyz) {
  const bool spaced = xyz != nullptr && xyz->size() == rings.size();
  for (const auto& closing : prep.closings) {
    if (closing.ring >= rings.size()) continue;
    rings[closing.ring].push_back(closing.point);
    // In space the closing point is the first one again; only its parameter value is a period
    // further on.
    if (spaced && !(*xyz)[closing.ring].empty()) (*xyz)[closing.ring].push_back((*xyz)[closing.ring].front());
  }
  for (const auto& ins : prep.insertions) {
    if (ins.ring >= rings.size()) continue;
    auto& ring = rings[ins.ring];
    if (ins.segment + 1 >= ring.size()) continue;
    const auto at = static_cast<std::ptrdiff_t>(ins.segment + 1);
    ring.insert(ring.begin() + at, lerp(ring[ins.segment], ring[ins.segment + 1], ins.fraction));
    if (spaced) {
      auto& space = (*xyz)[ins.ring];
      if (ins.segment + 1 < space.size()) {
        space.insert(space.begin() + at, lerp(space[ins.segment], space[ins.segment + 1], ins.fraction));
      }
    }
  }
  if (prep.rotation == 0 || prep.join.first_rim >= rings.size()) return;
  auto& first = rings[prep.join.first_rim];
  if (first.size() < 2) return;
  // The lengths are compared before either list is rotated, since the same start index suits both
  // only while they match point for point.
  if (spaced && (*xyz)[prep.join.first_rim].size() == first.size()) {
    auto& space = (*xyz)[prep.join.first_rim];
    space.pop_back();
    std::rotate(space.begin(), space.begin() + static_cast<std::ptrdiff_t>(prep.rotation % space.size()), space.end());
    space.push_back(space.front());
  }
  // Only the parameter ring needs rethreading; 3D points have no period to unroll.
  rotate_rim(first, prep.rotation, prep.join.axis, prep.join.span);
}

namespace {

struct Segment {
  Vec2 a, b;
};

// Segments meet (touching counts) when their boxes overlap and each straddles the other's line.
bool meet(const Segment& s, const Segment& t) {
  if (!(std::min(s.a.x, s.b.x) <= std::max(t.a.x, t.b.x) && std::min(t.a.x, t.b.x) <= std::max(s.a.x, s.b.x) &&
        std::min(s.a.y, s.b.y) <= std::max(t.a.y, t.b.y) && std::min(t.a.y, t.b.y) <= std::max(s.a.y, s.b.y))) {
    return false;
  }
  const Vec2 ds = s.b - s.a, dt = t.b - t.a;
  // A product at or below zero means the two ends lie on opposite sides or on the line itself, so
  // collinear segments whose boxes overlap also meet.
  if (!(ds.cross(t.a - s.a) * ds.cross(t.b - s.a) <= 0)) return false;
  return dt.cross(s.a - t.a) * dt.cross(s.b - t.a) <= 0;
}

// The segments of a rim that reach into the band [bottom, top], in u order of their lower end.
// A segment with a NaN coordinate is left out: its direction carries the NaN into both straddle
// tests, so it meets nothing.
std::vector<Segment> band_segments(const std::vector<Vec2>& ring, double bottom, double top) {
  std::vector<Segment> out;
  for (std::size_t k = 1; k < ring.size(); ++k) {
    const Vec2& a = ring[k - 1];
    const Vec2& b = ring[k];
    if (!(max_ignoring_nan(a.y, b.y) >= bottom && min_ignoring_nan(a.y, b.y) <= top)) continue;
    if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y)) continue;
    out.push_back({a, b});
  }
  // any_meet relies on this order for its sweep.
  std::sort(out.begin(), out.end(),
            [](const Segment& s, const Segment& t) { return std::min(s.a.x, s.b.x) < std::min(t.a.x, t.b.x); });
  return out;
}

// Whether any segment of `red` meets any of `blue` moved by `shift` in u: a sweep over u that
// compares only segments whose u ranges overlap, with the same answer as comparing every pair.
bool any_meet(const std::vector<Segment>& red, const std::vector<Segment>& blue, double shift) {
  auto start = [](const Segment& s) { return std::min(s.a.x, s.b.x); };
  auto end = [](const Segment& s) { return std::max(s.a.x, s.b.x); };
  std::vector<Segment> active_red, active_blue;
  std::size_t i = 0, j = 0;
  while (i < red.size() || j < blue.size()) {
    // Adding one shift to every blue segment leaves their order intact, so the list needs no new
    // sort.
    const Segment moved = j < blue.size() ? Segment{blue[j].a + Vec2{shift, 0}, blue[j].b + Vec2{shift, 0}} : Segment{};
    const bool take_red = j >= blue.size() || (i < red.size() && start(red[i]) <= start(moved));
    const Segment s = take_red ? red[i++] : (++j, moved);
    auto& mine = take_red ? active_red : active_blue;
    auto& theirs = take_red ? active_blue : active_red;
    // Only the other colour is pruned here; this colour's ended segments go when the other colour
    // next has its turn. Equal ends stay, so touching segments are still compared.
    std::erase_if(theirs, [&](const Segment& t) { return end(t) < start(s); });
    for (const Segment& t : theirs) {
      if (take_red ? meet(s, t) : meet(t, s)) return true;
    }
    mine.push_back(s);
  }
  return false;
}

}  // namespace

// True when the rims touch, when lower reaches or passes above upper, and also when the question
// cannot be settled. Only heights from upper's lowest to lower's highest matter, and if that band
// is empty the answer is no.
bool rims_cross(const std::vector<Vec2>& lower, const std::vector<Vec2>& upper, double period) {
  double top = std::numeric_limits<double>::lowest();
  for (const Vec2& p : lower) top = max_ignoring_nan(top, p.y);
  double bottom = std::numeric_limits<double>::max();
  for (const Vec2& p : upper) bottom = min_ignoring_nan(bottom, p.y);
  if (bottom >= top) return false;

  const std::vector<Segment> low = band_segments(lower, bottom, top);
  const std::vector<Segment> high = band_segments(upper, bottom, top);
  // The rims may be unrolled on neighbouring branches, so upper is tried one period to either side
  // as well.
  for (const double shift : {-period, 0.0, period}) {
    if (any_meet(low, high, shift)) return true;
  }

  // Lower's topmost point (the last of equal ones) against upper wherever upper spans it.
  Vec2 w = lower.front();
  bool found = false;
  for (const Vec2& p : lower) {
    if (!std::isnan(p.y) && (!found || p.y >= w.y)) {
      w = p;
      found = true;
    }
  }
  // No segments met, but lower may still lie wholly above upper, which the topmost point decides.
  // An upper with no segment gives nothing to compare with and counts as crossing.
  if (upper.size() < 2) return true;
  bool spanned = false;
  for (const double shift : {-period, 0.0, period}) {
    for (std::size_t k = 1; k < upper.size(); ++k) {
      const double ua = upper[k - 1].x + shift, ub = upper[k].x + shift;
      const double va = upper[k - 1].y, vb = upper[k].y;
      // Segments of constant u are skipped, which also keeps the division below from having a zero
      // divisor.
      if (ua == ub || !((ua - w.x) * (ub - w.x) <= 0)) continue;
      spanned = true;
      // Compares with upper's height at w.x: from (0, 2) to (10, 4) it is 3 at u = 5, so a topmost
      // point at height 3 already counts.
      if (w.y >= va + (w.x - ua) * (vb - va) / (ub - ua)) return true;
    }
  }
  return !spanned;
}

// Leaves out the first and last samples and keeps the parameter and 3D lists in step. Fewer than
// three samples leave nothing between the ends, so both lists come back empty.
std::pair<std::vector<Vec2>, std::vector<Vec3>> seam_step(const PathSampler& sampler, Vec2 from, Vec2 to) {
  const auto samples = sampler(from, to);
  std::pair<std::vector<Vec2>, std::vector<Vec3>> out;
  if (samples.size() < 3) return out;
  for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
    out.first.push_back(samples[i].first);
    out.second.push_back(samples[i].second);
  }
  return out;
}

}  // namespace orvalinth_brep::period
