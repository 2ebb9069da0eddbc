/*
 * Fits cubic B-spline curves through points. A polyline is stripped of near-duplicates, cut into
 * runs at sharp corners, and each run is interpolated by solving a banded linear system on
 * chord-length parameters. The runs are then joined end to end, run e covering parameters e to e +
 * 1, which is also how the parameter reported for each input point is built. Failures come back as
 * an error text or an empty optional, while join_c0 reports broken preconditions through fault.
 */
#include "orvalinth/nurbs/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "orvalinth/fault.hpp"

namespace orvalinth::nurbs::fit {

using curve::NurbsCurve;
using math::Vec3;

namespace {

constexpr const char* singular_message = "the interpolation system is singular; are two parameters equal?";

// The four non-zero cubic basis values N[span - 3 .. span](t) (the triangular recurrence).
std::array<double, 4> cubic_basis(std::size_t span, std::span<const double> knots, double t) {
  // Starts from the single degree-0 value and raises the degree by one per pass of j, overwriting
  // n in place. On {0,0,0,0,1,1,1,1} with span 3 and t = 0.5 it ends at 1/8, 3/8, 3/8, 1/8.
  std::array<double, 4> n{1.0, 0.0, 0.0, 0.0};
  std::array<double, 4> left{}, right{};
  for (std::size_t j = 1; j <= 3; ++j) {
    left[j] = t - knots[span + 1 - j];
    right[j] = knots[span + j] - t;
    double saved = 0.0;
    for (std::size_t r = 0; r < j; ++r) {
      // The denominator is a knot distance that contains the span itself, so it is positive as
      // long as knots[span] < knots[span + 1].
      double temp = n[r] / (right[r + 1] + left[j - r]);
      n[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    n[j] = saved;
  }
  return n;
}

// Chord-length parameters of `points`, normalised by their total; nothing when that total is not
// positive.
std::optional<std::vector<double>> chord_params(const std::vector<Vec3>& points) {
  // Needs at least one point because of s.back(). Points at 0, 3 and 4 on a line give 0, 0.75 and
  // 1.
  std::vector<double> s(points.size(), 0.0);
  for (std::size_t i = 1; i < points.size(); ++i) s[i] = s[i - 1] + (points[i] - points[i - 1]).length();
  const double total = s.back();
  if (!(total > 0)) return std::nullopt;
  for (double& v : s) v /= total;
  return s;
}

}  // namespace

Result<NurbsCurve, std::string> interpolate_cubic(std::span<const Vec3> points, std::span<const double> params) {
  const std::size_t n = points.size();
  if (n < 4 || params.size() != n)
    return unexpected("interpolation wants at least 4 points with a parameter each, got " + std::to_string(n) +
                      " and " + std::to_string(params.size()));
  // The negated test also refuses NaN parameters.
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (!(params[i] < params[i + 1])) return unexpected(std::string("interpolation parameters must strictly increase"));

  std::vector<double> knots;
  knots.reserve(n + 4);
  knots.insert(knots.end(), 4, params[0]);
  // Each inner knot averages three successive parameters, which keeps the matrix solvable inside
  // its band. Parameters 0 to 4 give a single inner knot, (1 + 2 + 3) / 3 = 2, and 5 + 4 = 9 knots
  // in all.
  for (std::size_t j = 1; j + 3 < n; ++j) knots.push_back((params[j] + params[j + 1] + params[j + 2]) / 3.0);
  knots.insert(knots.end(), 4, params[n - 1]);

  // Band of 7 per row, diagonal at position 3: entry (row i, column c) at band[i][c - i + 3].
  std::vector<std::array<double, 7>> band(n, std::array<double, 7>{});
  std::vector<Vec3> rhs(points.begin(), points.end());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = find_span(n - 1, 3, knots, params[i]);
    // Averaged knots keep i <= k <= i + 3; rounding that broke this would leave the band.
    if (k < i || k > i + 3) return unexpected(std::string(singular_message));
    const std::array<double, 4> basis = cubic_basis(k, knots, params[i]);
    // The column is k - 3 + r, so the slot works out to k + r - i, which the check above keeps
    // within 0 to 6.
    for (std::size_t r = 0; r < 4; ++r) band[i][k - 3 + r + 3 - i] = basis[r];
  }

  // Gaussian elimination without row swaps, which would widen the band. Only the three rows below
  // a pivot can have an entry in its column, and the right side carries x, y and z together.
  for (std::size_t l = 0; l < n; ++l) {
    const double pivot = band[l][3];
    if (std::fabs(pivot) < 1e-300) return unexpected(std::string(singular_message));
    for (std::size_t m = l + 1; m < std::min(n, l + 4); ++m) {
      const double f = band[m][l + 3 - m] / pivot;
      if (f == 0.0) continue;
      for (std::size_t s = 0; s <= 3; ++s) band[m][l + s + 3 - m] -= f * band[l][3 + s];
      rhs[m] -= rhs[l] * f;
    }
  }
  std::vector<Vec3> x(n);
  // Back substitution from the last row; the test-then-decrement form lets the unsigned index
  // reach 0 without wrapping.
  for (std::size_t l = n; l-- > 0;) {
    Vec3 sum = rhs[l];
    for (std::size_t s = 1; s <= 3 && l + s < n; ++s) sum -= x[l + s] * band[l][3 + s];
    x[l] = sum / band[l][3];
  }
  return NurbsCurve::make(3, std::move(x), std::nullopt, std::move(knots));
}

// Each later run must start at the point where the previous one ended, since its first control
// point is dropped without comparison. Tangents may differ at a joint.
NurbsCurve join_c0(std::span<const NurbsCurve> curves) {
  if (curves.empty()) fault("join_c0 needs a run");
  std::vector<double> knots{0.0, 0.0, 0.0, 0.0};
  std::vector<Vec3> points;
  for (std::size_t e = 0; e < curves.size(); ++e) {
    const NurbsCurve& c = curves[e];
    if (c.knots.size() < 8) fault("join_c0 needs runs with at least 8 knots");
    if (c.degree != 3 || !c.is_valid()) fault("join_c0 needs valid cubic runs");
    const std::size_t n = c.points.size();
    const double a = c.knots[c.degree], b = c.knots[n];
    // The floor avoids dividing by zero when a run's domain is empty.
    const double span = std::fmax(b - a, 2.2250738585072014e-308);
    const double offset = static_cast<double>(e);
    for (std::size_t k = 4; k < n; ++k) knots.push_back((c.knots[k] - a) / span + offset);
    // A triple knot at a joint gives continuity of position only; the final end gets four to
    // clamp. Two runs of 4 points make 4 + 3 + 4 = 11 knots and 4 + 3 = 7 points.
    knots.insert(knots.end(), e + 1 == curves.size() ? 4 : 3, offset + 1.0);
    points.insert(points.end(), c.points.begin() + (e == 0 ? 0 : 1), c.points.end());
  }
  return NurbsCurve::make(3, std::move(points), std::nullopt, std::move(knots));
}

std::optional<std::pair<NurbsCurve, std::vector<double>>> fit_points_with_params(std::span<const Vec3> points,
                                                                                double corner_angle) {
  if (points.empty()) return std::nullopt;
  double length = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) length += (points[i] - points[i - 1]).length();
  // The tolerance scales with the polyline's length, so the result doesn't depend on units.
  const double tol = 1e-7 * length;

  // Near-duplicate removal; maps[i] is the kept point input point i stands for.
  std::vector<Vec3> kept{points[0]};
  std::vector<std::size_t> maps(points.size(), 0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double d = (points[i] - kept.back()).length();
    // A NaN distance keeps the point, so that chord_params later refuses the run instead of the
    // bad point being merged away.
    if (d > tol || std::isnan(d)) {
      kept.push_back(points[i]);
    } else if (i + 1 == points.size() && kept.size() > 1 && d > 0) {
      kept.back() = points[i];  // the polyline's last point is kept exactly
    }
    maps[i] = kept.size() - 1;
  }
  const std::size_t count = kept.size();
  if (count < 2) return std::nullopt;

  // Corner split: a corner point ends one run (and keeps its record there) and begins the next.
  struct Place {
    std::size_t run, position;
  };
  std::vector<std::vector<Vec3>> runs{{kept[0]}};
  std::vector<Place> places(count, Place{0, 0});
  auto unit = [](const Vec3& v) { return v.normalized_or({0, 0, 0}); };
  for (std::size_t k = 1; k < count; ++k) {
    runs.back().push_back(kept[k]);
    places[k] = {runs.size() - 1, runs.back().size() - 1};
    if (k + 1 < count) {
      // The turn between unit directions is 0 when going straight on. Rounding can push the dot
      // product just outside [-1, 1], where acos gives NaN and a full reversal would not register
      // as a corner.
      double dot = unit(kept[k] - kept[k - 1]).dot(unit(kept[k + 1] - kept[k]));
      if (dot < -1.0) dot = -1.0;
      if (dot > 1.0) dot = 1.0;
      if (std::acos(dot) > corner_angle) runs.push_back({kept[k]});
    }
  }

  std::vector<NurbsCurve> curves;
  std::vector<std::vector<double>> run_params;
  for (const std::vector<Vec3>& run : runs) {
    // Taken before extra points are added, so positions stored in places still index this list.
    std::optional<std::vector<double>> own = chord_params(run);
    if (!own) return std::nullopt;
    run_params.push_back(std::move(*own));

    std::vector<Vec3> dense = run;
    // The cubic solver needs 4 points, so the longest segment is halved until there are enough.
    // Midpoints leave the chord length unchanged, hence the original points keep their parameters:
    // 0, 3, 4 becomes 0, 1.5, 3, 4 with parameters 0, 0.375, 0.75, 1.
    while (dense.size() < 4) {
      std::size_t longest = 0;
      double best = -1.0;
      for (std::size_t i = 0; i + 1 < dense.size(); ++i) {
        double d = (dense[i + 1] - dense[i]).length();
        if (d > best) {
          best = d;
          longest = i;
        }
      }
      dense.insert(dense.begin() + static_cast<std::ptrdiff_t>(longest + 1),
                   (dense[longest] + dense[longest + 1]) * 0.5);
    }
    std::optional<std::vector<double>> params = chord_params(dense);
    if (!params) return std::nullopt;
    auto fitted = interpolate_cubic(dense, *params);
    if (!fitted) return std::nullopt;
    curves.push_back(std::move(*fitted));
  }

  std::vector<double> out_params(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Place& at = places[maps[i]];
    // An L of three points with its corner in the middle gives 0, 1 and 2: the corner sits at the
    // end of run 0. Merged inputs share the parameter of the point kept for them.
    out_params[i] = static_cast<double>(at.run) + run_params[at.run][at.position];
  }
  NurbsCurve joined = curves.size() == 1 ? std::move(curves.front()) : join_c0(curves);
  return std::pair{std::move(joined), std::move(out_params)};
}

std::optional<NurbsCurve> fit_points(std::span<const Vec3> points, double corner_angle) {
  auto fitted = fit_points_with_params(points, corner_angle);
  if (!fitted) return std::nullopt;
  return std::move(fitted->first);
}

}  // namespace orvalinth::nurbs::fit
