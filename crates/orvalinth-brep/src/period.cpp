/*
 * Arithmetic on periodic surface parameters: it folds a point into a surface's domain, unrolls a
 * run of points so that neighbours lie within half a period, and picks a seam clear of given
 * ranges. Nothing is kept between calls. Both unrolling functions compare each point with its
 * predecessor as already moved, so a shift carries down the rest of the run.
 */
#include "orvalinth_brep/period.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace orvalinth_brep::period {


namespace {

// lo and hi of a range; where a comparison meets NaN the first bound is taken.
std::pair<double, double> ordered(double a0, double a1) {
  double lo = a1 < a0 ? a1 : a0;
  double hi = a1 > a0 ? a1 : a0;
  return {lo, hi};
}

// The range is closed, so both ends stay as given and only outside values are folded. For the
// range 0 to 5, 7 gives 2; -1 gives 4, because fmod keeps the sign and one width is added.
double wrap(double x, double a0, double a1) {
  auto [lo, hi] = ordered(a0, a1);
  if ((lo <= x && x <= hi) || std::isnan(x)) return x;
  double w = hi - lo;
  if (!(w > 0)) return x;
  double r = std::fmod(x - lo, w);
  if (r < 0) r += w;
  return lo + r;
}

}  // namespace

Vec2 into_domain(const Surface& surface, bool wrap_u, bool wrap_v, Vec2 p) {
  if (surface.is_elementary()) return p;
  if (!wrap_u && !wrap_v) return p;
  auto [ur, vr] = surface.domain();
  if (wrap_u) p.x = wrap(p.x, ur.first, ur.second);
  if (wrap_v) p.y = wrap(p.y, vr.first, vr.second);
  return p;
}

void thread_onto_branch(std::vector<Vec2>& points, std::optional<Vec2> anchor, bool periodic_u, bool periodic_v,
                        std::optional<Vec2>& tail, double period_u, double period_v) {
  if (points.empty()) return;
  bool take_u = periodic_u && period_u > 0;
  bool take_v = periodic_v && period_v > 0;
  // Moves `value` onto the branch of `reference`; returns the whole periods taken off.
  auto step = [](double& value, double reference, double period) {
    double k = std::round((value - reference) / period);
    if (k != 0) value -= k * period;  // NaN counts as not zero
    return k;
  };
  if (anchor) {
    if (take_u) step(points[0].x, anchor->x, period_u);
    if (take_v) step(points[0].y, anchor->y, period_v);
  }
  double ku = 0, kv = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    ku = take_u ? step(points[i].x, points[i - 1].x, period_u) : 0;
    kv = take_v ? step(points[i].y, points[i - 1].y, period_v) : 0;
  }
  // The last k is the last point's whole shift, and tail follows it. With period 10, the values 9,
  // 1, 2 become 9, 11, 12 and k ends at -1, so tail gains 10.
  if ((ku != 0 || kv != 0) && tail) {
    tail->x -= take_u ? ku * period_u : 0;
    tail->y -= take_v ? kv * period_v : 0;
  }
}

void rethread(std::vector<Vec2>& points, int axis, double period) {
  if (!(period > 0) || points.size() < 2) return;
  for (std::size_t i = 1; i < points.size(); ++i) {
    double& value = axis == 0 ? points[i].x : points[i].y;
    double before = axis == 0 ? points[i - 1].x : points[i - 1].y;
    value -= std::round((value - before) / period) * period;
  }
}

// Each gap runs from the furthest end so far to the next start, the last one to the first start a
// period later. With period 10, (1, 3) and (12, 14) fold to (1, 3) and (2, 4); the gaps are -1 and
// 7, so the seam is 4 + 3.5 = 7.5.
std::optional<double> seam_between(std::span<const std::pair<double, double>> intervals, double period) {
  if (intervals.empty() || !(period > 0) || !std::isfinite(period)) return std::nullopt;
  std::vector<std::pair<double, double>> sorted(intervals.begin(), intervals.end());
  for (auto& [s, e] : sorted) {
    double k = std::floor(s / period) * period;
    s -= k;
    e -= k;
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  constexpr double lowest = std::numeric_limits<double>::lowest();
  double e_run = std::isnan(sorted[0].second) ? lowest : std::fmax(sorted[0].second, lowest);
  double s0 = sorted[0].first;
  std::size_t n = sorted.size();
  double best = 0, begin = 0;
  if (n == 1) {
    best = s0 + period - e_run;
    begin = e_run;
  } else {
    best = sorted[1].first - e_run;
    begin = e_run;
    for (std::size_t j = 2; j <= n; ++j) {
      e_run = std::fmax(e_run, sorted[j - 1].second);
      double next = j == n ? s0 + period : sorted[j].first;
      double gap = next - e_run;
      // A later gap must win by a margin, so near ties keep the earlier one.
      if (gap > best + 1e-9 * period) {
        best = gap;
        begin = e_run;
      }
    }
  }
  if (!(best > 1e-6 * period)) return std::nullopt;
  double seam = std::fmod(begin + best / 2.0, period);
  if (seam < 0) seam += period;
  return seam;
}

}  // namespace orvalinth_brep::period
