#pragma once
// Working storage for degree + 1 weighted points: inline up to degree 25, heap above.

#include <array>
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

}  // namespace orvalinth::nurbs::detail
