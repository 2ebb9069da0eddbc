#include "orvalinth_brep/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/minmax.hpp"

namespace orvalinth_brep::grid {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// cos 7.5 degrees.
constexpr double cos_coarsest_turn = 0.9914448613738104;
// A cosine no turn falls below: the turning test off.
constexpr double no_turning = -2;

// A limit that is not positive (NaN included) is no limit.
double limit_or_none(double limit) { return limit > 0 ? limit : inf; }

bool splits(PointFn point, std::span<const double> cross, double a, double b, double chord_limit, double step_limit,
            double tolerance, double cos_turn) {
  const bool turning = cos_turn > no_turning;
  if (std::abs(b - a) > step_limit) return true;
  const double m = (a + b) * 0.5;
  // Evaluated lazily, cross station by cross station: the outcome is the same as evaluating all
  // three lists first, since the tests run in cross-station order and the first that holds wins.
  struct Triple {
    Vec3 p0, p1, pm;
  };
  std::vector<Triple> seen;
  if (turning) seen.reserve(cross.size());
  for (const double c : cross) {
    const Vec3 p0 = point(a, c);
    const Vec3 p1 = point(b, c);
    const Vec3 pm = point(m, c);
    if ((p1 - p0).length() > chord_limit) return true;
    if ((pm - (p0 + p1) * 0.5).length() > tolerance) return true;
    if (turning) seen.push_back({p0, p1, pm});
  }
  if (turning) {
    for (const Triple& t : seen) {
      const Vec3 c = t.pm - t.p0;
      const Vec3 g = t.p1 - t.pm;
      const double lc = c.length(), lg = g.length();
      if (lc > tolerance && lg > tolerance && lc * cos_turn * lg > c.dot(g)) return true;
    }
  }
  return false;
}

void refine(PointFn point, std::span<const double> cross, unsigned depth, std::vector<double>& out, double a, double b,
            double chord_limit, double step_limit, double tolerance, double cos_turn) {
  if (depth > deepest_split || out.size() >= station_budget) return;
  if (!splits(point, cross, a, b, chord_limit, step_limit, tolerance, cos_turn)) return;
  const double m = (a + b) * 0.5;
  refine(point, cross, depth + 1, out, a, m, chord_limit, step_limit, tolerance, cos_turn);
  out.push_back(m);
  refine(point, cross, depth + 1, out, m, b, chord_limit, step_limit, tolerance, cos_turn);
}

std::vector<double> stations(PointFn point, std::span<const double> cross, std::span<const double> breaks, double a,
                             double b, double chord_limit, double step_limit, double tolerance, double cos_turn) {
  const double lo = min_ignoring_nan(a, b);
  const double hi = max_ignoring_nan(a, b);
  std::vector<double> sorted;
  sorted.reserve(breaks.size() + 2);
  for (const double t : breaks) {
    if (lo < t && t < hi) sorted.push_back(t);
  }
  sorted.push_back(lo);
  sorted.push_back(hi);
  std::stable_sort(sorted.begin(), sorted.end(), orvalinth::total_less);
  std::vector<double> out;
  out.reserve(sorted.size());
  out.push_back(sorted[0]);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] == sorted[i - 1]) continue;
    refine(point, cross, 0, out, sorted[i - 1], sorted[i], chord_limit, step_limit, tolerance, cos_turn);
    out.push_back(sorted[i]);
  }
  return out;
}

}  // namespace

void refine_span(PointFn point, std::span<const double> cross, unsigned depth, std::vector<double>& out, double a,
                 double b, double chord_limit, double step_limit, double tolerance, bool turning) {
  refine(point, cross, depth, out, a, b, limit_or_none(chord_limit), limit_or_none(step_limit), tolerance,
         turning ? cos_coarsest_turn : no_turning);
}

double turn_limit(double tolerance, double size) {
  const double turn = turn_per_relative_tolerance * (tolerance / size);
  if (!(turn > 0) || !std::isfinite(turn)) return 0.0;
  return std::fmax(turn, finest_turn);
}

std::vector<double> adaptive_stations(PointFn point, std::span<const double> cross, std::span<const double> breaks,
                                      double a, double b, double chord_limit, double step_limit, double tolerance,
                                      double turn) {
  // A turn of pi or more (NaN included) never splits, nor does one that is not positive.
  const double cos_turn = turn > 0 && turn < std::numbers::pi ? std::cos(turn) : no_turning;
  return stations(point, cross, breaks, a, b, limit_or_none(chord_limit), limit_or_none(step_limit), tolerance,
                  cos_turn);
}

std::vector<double> adaptive_stations_turning(PointFn point, std::span<const double> cross,
                                              std::span<const double> breaks, double a, double b, double chord_limit,
                                              double tolerance) {
  return stations(point, cross, breaks, a, b, limit_or_none(chord_limit), inf, tolerance, cos_coarsest_turn);
}

}  // namespace orvalinth_brep::grid
