#pragma once
// Working storage for degree + 1 weighted points (inline up to degree 25, heap above) and the small
// domain and knot rules the curve, surface and projection sources share.

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "orvalinth/nurbs/curve.hpp"

namespace orvalinth::nurbs::detail {

class Scratch {
 public:
  explicit Scratch(std::size_t size) : size_(size) {
    if (size > inline_.size()) heap_.resize(size);
  }
  std::span<Homogeneous> span() noexcept {
    return size_ > inline_.size() ? std::span<Homogeneous>(heap_) : std::span<Homogeneous>(inline_.data(), size_);
  }
  Homogeneous& operator[](std::size_t i) noexcept { return span()[i]; }

 private:
  std::size_t size_;
  std::array<Homogeneous, 26> inline_{};
  std::vector<Homogeneous> heap_;
};

// True when the curve or surface direction has a usable, ordered domain [lo, hi].
inline bool ordered(double lo, double hi) noexcept { return lo <= hi; }

// t moved into [lo, hi]; NaN stays NaN (the evaluators then give non-finite values, never fail).
inline double clamp_into(double t, double lo, double hi) noexcept {
  if (t < lo) return lo;
  if (t > hi) return hi;
  return t;
}

// The distinct knot values strictly inside the domain [lo, hi] (more than 1e-9 of its length
// inside), each given to `f` in knot order.
template <class F>
void for_each_interior_knot(std::span<const double> knots, double lo, double hi, F&& f) {
  const double tol = std::fabs(hi - lo) * 1e-9;
  bool any = false;
  double last = 0.0;
  for (double k : knots)
    if (lo + tol < k && k < hi - tol && (!any || std::fabs(k - last) > tol)) {
      any = true;
      last = k;
      f(k);
    }
}

// The number of values for_each_interior_knot gives.
inline std::size_t interior_knot_count(std::span<const double> knots, double lo, double hi) {
  std::size_t count = 0;
  for_each_interior_knot(knots, lo, hi, [&](double) { ++count; });
  return count;
}

}  // namespace orvalinth::nurbs::detail
