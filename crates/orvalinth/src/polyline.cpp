/*
 * Reduces curves and point lists to polylines under a distance tolerance. An edge is sampled at
 * starting parameters, which go through refine_params with a midpoint rule and then
 * simplify_params, both under one tolerance taken from the edge's own size. Apart from that,
 * simplify thins a ready list of points: one flag per point says what stays, splitting ranges sets
 * the flags, and the flagged points are copied out in their order.
 */
#include "orvalinth/polyline.hpp"

#include <cmath>
#include <utility>

namespace orvalinth::flatten {

using math::Vec3;

// Sets flags only for points strictly between first and last, so the caller marks both ends
// itself. last must be a valid index into points and keep.
void douglas_peucker(std::span<const Vec3> points, std::size_t first, std::size_t last, std::vector<bool>& keep,
                     double tolerance) {
  // The ranges left and right of a split are independent, so an explicit stack of pending left
  // ranges replaces recursion: long adversarial polylines cannot exhaust the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> pending{{first, last}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    // The right part is handled in place and only the left one is stored: a range 0..10 split at 4
    // stores 0..4 and goes on with 4..10.
    while (hi > lo + 1) {
      const Vec3 a = points[lo];
      const Vec3 chord = points[hi] - a;
      const double length = chord.length();
      double best = tolerance;
      // hi stands for "no point is far enough", since the scan stops short of it. The comparison
      // is strict, so a point exactly at the tolerance is dropped.
      std::size_t best_index = hi;
      for (std::size_t i = lo + 1; i < hi; ++i) {
        // Distance to the line through both ends: for chord (4,0,0) and offset (1,3,0) the cross
        // product has length 12, and 12 / 4 gives 3. When the ends coincide, as in a closed loop,
        // there is no line to measure from, so the distance to the end point is used.
        double d = length > 1e-12 ? (points[i] - a).cross(chord).length() / length : (points[i] - a).length();
        if (d > best) {
          best = d;
          best_index = i;
        }
      }
      if (best_index == hi) break;
      keep[best_index] = true;
      pending.emplace_back(lo, best_index);
      lo = best_index;
    }
  }
}

std::vector<bool> kept_by_douglas_peucker(std::span<const Vec3> points, double tolerance) {
  const std::size_t n = points.size();
  std::vector<bool> keep(n, false);
  if (n == 0) return keep;
  keep.front() = true;
  keep.back() = true;
  // fmax turns a zero, negative or NaN tolerance into 1e-9.
  if (n >= 3) douglas_peucker(points, 0, n - 1, keep, std::fmax(tolerance, 1e-9));
  return keep;
}

std::vector<Vec3> simplify(std::span<const Vec3> points, double tolerance) {
  std::vector<bool> keep = kept_by_douglas_peucker(points, tolerance);
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (keep[i]) out.push_back(points[i]);
  return out;
}

}  // namespace orvalinth::flatten

namespace orvalinth::flatten {

namespace {

// 0.001 of the diagonal of the box of eval at 9 equally spaced parameters, at least 1e-9 x 0.001.
double edge_tolerance(const std::function<math::Vec3(double)>& eval, double t0, double t1) {
  math::Aabb box{math::Vec3{INFINITY, INFINITY, INFINITY}, math::Vec3{-INFINITY, -INFINITY, -INFINITY}};
  for (int k = 0; k <= 8; ++k) box.add(eval(t0 + (t1 - t0) * k / 8.0));
  const double diagonal = box.diagonal();
  return 0.001 * (std::isfinite(diagonal) ? std::fmax(diagonal, 1e-9) : 1e-9);
}

std::vector<std::pair<double, math::Vec3>> refine_and_thin(const std::function<math::Vec3(double)>& eval,
                                                           std::span<const double> stations, double tolerance) {
  auto refined = refine_params(
      stations, eval, [](double a, double b) { return 0.5 * (a + b); }, tolerance, 8);
  return simplify_params(refined, tolerance);
}

}  // namespace

std::vector<std::pair<double, math::Vec3>> flatten_edge(const std::function<math::Vec3(double)>& eval, double t0,
                                                        double t1) {
  const double tolerance = edge_tolerance(eval, t0, t1);
  std::vector<double> stations(13);
  for (int k = 0; k <= 12; ++k) stations[static_cast<std::size_t>(k)] = t0 + (t1 - t0) * k / 12.0;
  // The computed last station can differ from t1 by rounding, and the edge must end exactly at its
  // end parameter.
  stations.back() = t1;
  return refine_and_thin(eval, stations, tolerance);
}

std::vector<std::pair<double, math::Vec3>> flatten_edge_from(const std::function<math::Vec3(double)>& eval,
                                                             std::span<const double> stations) {
  if (stations.empty()) return {};
  // One station spans no range to take a tolerance from, so it is evaluated and returned as it is.
  if (stations.size() == 1) return {{stations[0], eval(stations[0])}};
  const double tolerance = edge_tolerance(eval, stations.front(), stations.back());
  return refine_and_thin(eval, stations, tolerance);
}

}  // namespace orvalinth::flatten
