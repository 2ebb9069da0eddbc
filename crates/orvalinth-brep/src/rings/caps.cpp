/*
 * Supplies parameter curves for faces whose edges alone do not outline them: the isoline where a
 * surface narrows to a point, as the counterpart of a single winding rim, and the outline of the
 * full domain of a surface that closes up by itself. The pinch search measures the isoline's width
 * at a given v and looks for zero by scanning, bracketing and golden-section narrowing, with
 * limits relative to the width at the rim. Holes can also be moved by whole periods onto their
 * outer ring's turn.
 */
#include "orvalinth_brep/caps.hpp"

#include <cmath>
#include <limits>

#include "orvalinth_brep/minmax.hpp"

namespace orvalinth_brep::period {

namespace {

constexpr double golden_ratio = 0.6180339887498949;

struct GoldenStops {
  double length;  // stop when hi - lo is at most this
  double value;   // stop when the smaller inner value is at most this
};

// Golden-section search for the minimum of f on [lo, hi]: (the inner point with the smaller
// value, x2 on a tie; its value).
std::pair<double, double> golden_minimum(const std::function<double(double)>& f, double lo, double hi,
                                         GoldenStops stops) {
  // The ratio r satisfies r * r = 1 - r, so one inner value is reused each round: on [0, 1] the
  // points are 0.382 and 0.618, and once hi drops to 0.618 the old x1 sits where the new x2
  // belongs.
  double x1 = hi - (hi - lo) * golden_ratio;
  double x2 = lo + (hi - lo) * golden_ratio;
  double f1 = f(x1), f2 = f(x2);
  for (int step = 0; step < 200; ++step) {
    if (hi - lo <= stops.length || min_ignoring_nan(f1, f2) <= stops.value) break;
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - (hi - lo) * golden_ratio;
      f1 = f(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + (hi - lo) * golden_ratio;
      f2 = f(x2);
    }
  }
  if (f1 < f2) return {x1, f1};
  return {x2, f2};
}

}  // namespace

// Doubles the distance until the width stops falling, which brackets a minimum. For scale 64 the
// tries are 1, 2, 4, 8, and if the width falls up to 4 but not at 8, the search runs on [2, 8].
// The scale is also the width to get below, so a rise before that is passed over.
std::optional<std::pair<double, double>> narrowest(const std::function<double(double)>& width, double scale) {
  double a = scale / 64;
  double fa = width(a);
  if (!std::isfinite(fa)) return std::nullopt;
  double c = 0;
  for (int i = 0; i < 64; ++i) {
    const double e = 2 * a;
    const double fe = width(e);
    if (!std::isfinite(fe)) return std::nullopt;
    if (fa < scale && fe >= fa) return golden_minimum(width, c, e, {1e-14 * scale, 1e-12 * scale});
    c = a;
    a = e;
    fa = fe;
  }
  return std::nullopt;
}

// Tries the domain bound ahead of the rim, then a scan for local minima, then the doubling search,
// and keeps the first that pinches. Nothing is returned for a rim that does not wind in u.
std::optional<std::vector<Vec2>> pinch_isoline(const trimmed::Patch& patch, const std::vector<Vec2>& rim,
                                               bool face_reversed) {
  if (!patch.closed().first || rim.empty()) return std::nullopt;
  const auto [ur, vr] = patch.param_domain();
  const auto [ua, ub] = ur;
  const auto [va, vb] = vr;
  if (ub - ua == 0 || std::isnan(ub - ua)) return std::nullopt;
  const double period = std::abs(ub - ua);
  const double d = rim.back().x - rim.front().x;
  if (std::abs(d) <= 0.5 * period) return std::nullopt;
  // The side of the rim where the cap lies: towards larger v for a rim running towards larger u
  // with face_reversed unset, and either change flips it.
  const double sigma = (d > 0) != face_reversed ? 1.0 : -1.0;

  const double lo = min_first_wins(ua, ub);
  auto wrap = [&](double x) {
    double r = std::fmod(x - lo, period);
    if (r < 0) r += period;
    return lo + r;
  };
  const double us = rim.front().x;
  // The size of the isoline at v, sampled at eight points an eighth of a period apart.
  auto width = [&](double v) {
    const auto origin = patch.point(wrap(us), v);
    double w = 0;
    for (int k = 1; k <= 7; ++k) w = max_ignoring_nan(w, (patch.point(wrap(us + k * period / 8), v) - origin).length());
    return w;
  };

  double mean = 0;
  for (const Vec2& p : rim) mean += p.y;
  mean /= static_cast<double>(rim.size());
  const double q = width(mean);
  // q is the yardstick for the width limits below, so a rim whose mean v already has zero width
  // ends here.
  if (!(q > 0 && std::isfinite(q))) return std::nullopt;

  const double bound = sigma > 0 ? max_first_wins(va, vb) : min_first_wins(va, vb);
  const double ahead = (bound - mean) * sigma;
  const double range = patch.closed().second ? std::abs(vb - va) : ahead;

  std::optional<double> pinch;
  if (ahead > 0 && width(bound) <= 1e-6 * q) pinch = bound;

  if (!pinch && range > 0 && std::isfinite(range)) {
    std::vector<double> f(65);
    bool all_finite = true;
    for (int k = 0; k <= 64; ++k) {
      f[static_cast<std::size_t>(k)] = width(mean + sigma * k * range / 64);
      all_finite = all_finite && std::isfinite(f[static_cast<std::size_t>(k)]);
    }
    if (all_finite) {
      const std::function<double(double)> along = [&](double t) { return width(mean + sigma * t); };
      for (std::size_t k = 1; k <= 63 && !pinch; ++k) {
        // A dip at k = 5 is refined between 4/64 and 6/64 of the range, and the first dip that
        // reaches zero width wins, which is the one nearest the rim.
        if (!(f[k] < q && f[k] <= f[k - 1] && f[k] <= f[k + 1])) continue;
        const auto [t, value] = golden_minimum(along, static_cast<double>(k - 1) * range / 64,
                                               static_cast<double>(k + 1) * range / 64, {1e-15 * range, 1e-12 * q});
        if (value <= 1e-9 * q) pinch = mean + sigma * t;
      }
    }
  }
  if (!pinch) {
    const auto found = narrowest([&](double t) { return width(mean + sigma * t); }, q);
    if (found && found->second <= 1e-9 * q) pinch = mean + sigma * found->first;
  }
  if (!pinch) return std::nullopt;

  // A rim that reaches beyond the pinch onto a point of zero width moves the cap there.
  double furthest = -std::numeric_limits<double>::infinity();
  for (const Vec2& p : rim) furthest = max_ignoring_nan(furthest, sigma * p.y);
  // With sigma -1 and rim v values 2 and 5 the largest product is -2, so x is 2, the rim's extreme
  // towards the cap.
  const double x = sigma * furthest;
  if ((x - *pinch) * sigma > 0 && width(x) <= 1e-9 * q) pinch = x;

  const std::size_t n = std::max<std::size_t>(rim.size(), 8);
  std::vector<Vec2> cap;
  cap.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    // The cap runs against the rim, so a rim with rising u gets a cap with falling u.
    const std::size_t k = d > 0 ? n - i : i;
    cap.push_back({us + static_cast<double>(k) * period / static_cast<double>(n), *pinch});
  }
  return cap;
}

// The surface must have no open border: closed both ways like a torus, or closed in u with both
// end rows shrunk to points like a sphere. A cylinder's end rows are circles, so it gives nothing.
std::optional<std::vector<Vec2>> whole_surface_trim(const trimmed::Patch& patch) {
  const auto [closed_u, closed_v] = patch.closed();
  if (!closed_u) return std::nullopt;
  const auto [ur, vr] = patch.param_domain();
  const auto [ua, ub] = ur;
  const auto [va, vb] = vr;
  if (!(ua < ub && va < vb)) return std::nullopt;
  const Vec3 p00 = patch.point(ua, va), p11 = patch.point(ub, vb), p01 = patch.point(ua, vb), p10 = patch.point(ub, va);
  if (!closed_v) {
    const double size = max_ignoring_nan(max_first_wins((p00 - p11).length(), (p01 - p10).length()), 1e-12);
    const double tolerance = 1e-6 * size;
    for (const double row : {va, vb}) {
      const Vec3 start = patch.point(ua, row);
      for (int i = 1; i <= 16; ++i) {
        if (!((patch.point(ua + i * (ub - ua) / 16, row) - start).length() <= tolerance)) return std::nullopt;
      }
    }
  }
  std::vector<Vec2> ring;
  ring.reserve(128);
  // Each side stops one step short of the next corner, which makes 128 points with no repeated
  // closing point.
  for (int i = 0; i < 32; ++i) ring.push_back({ua + i * (ub - ua) / 32, va});
  for (int i = 0; i < 32; ++i) ring.push_back({ub, va + i * (vb - va) / 32});
  for (int i = 0; i < 32; ++i) ring.push_back({ub + i * (ua - ub) / 32, vb});
  for (int i = 0; i < 32; ++i) ring.push_back({ua, vb + i * (va - vb) / 32});
  return ring;
}

// With an outer range of 0 to 360 and a hole averaging 500, k is round((180 - 500) / 360) = -1 and
// the hole moves to an average of 140.
void hole_onto_outers_turn(const std::vector<Vec2>& outer, std::vector<Vec2>& hole, int axis, double period) {
  if (outer.empty() || hole.empty() || !(period > 0 && std::isfinite(period))) return;
  auto at = [axis](const Vec2& p) { return axis == 0 ? p.x : p.y; };
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Vec2& p : outer) {
    lo = min_ignoring_nan(lo, at(p));
    hi = max_ignoring_nan(hi, at(p));
  }
  double mean = 0;
  for (const Vec2& p : hole) mean += at(p);
  mean /= static_cast<double>(hole.size());
  const double k = std::round(((lo + hi) / 2 - mean) / period);
  // A NaN move would wipe out every coordinate of the hole; it stays where it is instead.
  if (k == 0 || std::isnan(k)) return;
  for (Vec2& p : hole) (axis == 0 ? p.x : p.y) += k * period;
}

}  // namespace orvalinth_brep::period
