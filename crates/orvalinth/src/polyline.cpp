#include "orvalinth/polyline.hpp"

#include <cmath>
#include <utility>

namespace orvalinth::flatten {

using math::Vec3;

void douglas_peucker(std::span<const Vec3> points, std::size_t first, std::size_t last, std::vector<bool>& keep,
                     double tolerance) {
  // The ranges left and right of a split are independent, so an explicit stack of pending left
  // ranges replaces recursion: long adversarial polylines cannot exhaust the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> pending{{first, last}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    while (hi > lo + 1) {
      const Vec3 a = points[lo];
      const Vec3 chord = points[hi] - a;
      const double length = chord.length();
      double best = tolerance;
      std::size_t best_index = hi;
      for (std::size_t i = lo + 1; i < hi; ++i) {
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
