#pragma once
// Polyline thinning (Douglas-Peucker) and refinement of curve parameters to a tolerance: the two
// generic steps every curve sampler combines with its own evaluator.

#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth::flatten {

// Marks in `keep` the points strictly between `first` and `last` that Douglas-Peucker thinning
// with `tolerance` retains; keep[first] and keep[last] are not touched. Distances are to the
// infinite line through points[first] and points[last], or to points[first] when that chord is
// not longer than 1e-12 (a closed run). Of equally distant points the first wins. The caller
// supplies first <= last < points.size() and keep.size() == points.size().
void douglas_peucker(std::span<const math::Vec3> points, std::size_t first, std::size_t last,
                     std::vector<bool>& keep, double tolerance);

// Keep flags for the whole polyline: the first and last point always kept, the tolerance
// floored at 1e-9.
std::vector<bool> kept_by_douglas_peucker(std::span<const math::Vec3> points, double tolerance);

// The points retained by the thinning, in order; both ends are always kept.
std::vector<math::Vec3> simplify(std::span<const math::Vec3> points, double tolerance);

// The samples (parameter, point) retained by thinning their points, in order; the parameters
// are passed through untouched.
template <class T>
std::vector<std::pair<T, math::Vec3>> simplify_params(std::span<const std::pair<T, math::Vec3>> samples,
                                                      double tolerance) {
  std::vector<math::Vec3> points;
  points.reserve(samples.size());
  for (const auto& s : samples) points.push_back(s.second);
  std::vector<bool> keep = kept_by_douglas_peucker(points, tolerance);
  std::vector<std::pair<T, math::Vec3>> out;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (keep[i]) out.push_back(samples[i]);
  return out;
}

template <class T>
std::vector<std::pair<T, math::Vec3>> simplify_params(const std::vector<std::pair<T, math::Vec3>>& samples,
                                                      double tolerance) {
  return simplify_params(std::span<const std::pair<T, math::Vec3>>(samples), tolerance);
}

// Samples (t, eval(t)) for the given parameters, refined in passes: a chord longer than
// `tolerance` whose parameter midpoint mid(a, b) lies farther than `tolerance` from the chord
// midpoint gets that midpoint inserted. Stops after a pass that inserted nothing or after
// `max_passes` passes (6 unless a caller needs another cap), so each chord is split at most
// 2^max_passes times. A single parameter gives one sample without calling `mid`.
// `eval(T) -> Vec3`, `mid(T, T) -> T`.
template <class T, class Eval, class Mid>
std::vector<std::pair<T, math::Vec3>> refine_params(std::span<const T> params, Eval&& eval, Mid&& mid,
                                                    double tolerance, unsigned max_passes = 6) {
  std::vector<std::pair<T, math::Vec3>> current;
  if (params.empty()) return current;
  current.reserve(params.size());
  for (const T& t : params) current.emplace_back(t, eval(t));
  if (current.size() == 1) return current;
  for (unsigned pass = 1;; ++pass) {
    std::vector<std::pair<T, math::Vec3>> next;
    next.reserve(current.size() * 2);
    bool changed = false;
    for (std::size_t j = 0; j + 1 < current.size(); ++j) {
      const auto& a = current[j];
      const auto& b = current[j + 1];
      next.push_back(a);
      if ((b.second - a.second).length() > tolerance) {
        T tm = mid(a.first, b.first);
        math::Vec3 pm = eval(tm);
        if ((pm - (a.second + b.second) * 0.5).length() > tolerance) {
          next.emplace_back(std::move(tm), pm);
          changed = true;
        }
      }
    }
    next.push_back(current.back());
    current = std::move(next);
    if (pass >= max_passes || !changed) break;
  }
  return current;
}

template <class T, class Eval, class Mid>
std::vector<std::pair<T, math::Vec3>> refine_params(const std::vector<T>& params, Eval&& eval, Mid&& mid,
                                                    double tolerance, unsigned max_passes = 6) {
  return refine_params(std::span<const T>(params), std::forward<Eval>(eval), std::forward<Mid>(mid), tolerance,
                       max_passes);
}

}  // namespace orvalinth::flatten

namespace orvalinth::flatten {

// A curve given by its evaluator sampled from t0 to t1 into (parameter, point) pairs in
// increasing order, both ends included. The tolerance is 0.001 of the diagonal (at least 1e-9)
// of the box of 9 equally spaced samples; 13 equally spaced stations are refined in at most 8
// passes (each chord split at most 256 times) and the result is thinned with that tolerance.
std::vector<std::pair<double, math::Vec3>> flatten_edge(const std::function<math::Vec3(double)>& eval, double t0,
                                                        double t1);

// The same over given ascending stations: every station is evaluated, then refined and thinned
// as flatten_edge does, with the tolerance taken from 9 samples between the first and the last
// station. No station gives nothing, one station gives that station alone.
std::vector<std::pair<double, math::Vec3>> flatten_edge_from(const std::function<math::Vec3(double)>& eval,
                                                             std::span<const double> stations);

}  // namespace orvalinth::flatten
