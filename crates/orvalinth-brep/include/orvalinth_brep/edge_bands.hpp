#pragma once
// Edges of parameter rings filed in bands across v, for even-odd tests: a line at v is crossed
// only by edges whose v span holds it, so a test reads the edges of v's band instead of every
// ring edge. An edge spanning many bands, or with an end whose v is not finite, is read by every
// test, so the index stays linear in the ring points.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "orvalinth/numeric.hpp"

namespace orvalinth_brep {

class EdgeBands {
 public:
  // The most bands one edge is filed under.
  static constexpr std::size_t bands_per_edge = 64;

  // `count` edges, edge k running between v values `end_v(k)` (a pair).
  template <class EndV>
  EdgeBands(std::size_t count, EndV&& end_v) {
    // The bands cover the v span of the edges with finite ends.
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
      const auto [a, b] = end_v(k);
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      const double lo = orvalinth::inline_fmin(a, b), hi = orvalinth::inline_fmax(a, b);
      v_lo_ = any ? orvalinth::inline_fmin(v_lo_, lo) : lo;
      v_hi_ = any ? orvalinth::inline_fmax(v_hi_, hi) : hi;
      any = true;
    }
    bands_ = count / 2 > 1 ? count / 2 : 1;
    scale_ = static_cast<double>(bands_) / (v_hi_ - v_lo_);
    if (!std::isfinite(scale_)) {
      bands_ = 1;
      scale_ = 0;
    }
    std::vector<std::uint32_t> counts(bands_ + 1, 0);
    // The first and last band of a filed edge; `first` past `last` for one read everywhere.
    const auto span = [&](std::size_t k) -> std::pair<std::size_t, std::size_t> {
      const auto [a, b] = end_v(k);
      if (!std::isfinite(a) || !std::isfinite(b)) return {1, 0};
      const std::size_t first = band_of(orvalinth::inline_fmin(a, b)), last = band_of(orvalinth::inline_fmax(a, b));
      if (last - first >= bands_per_edge) return {1, 0};
      return {first, last};
    };
    for (std::size_t k = 0; k < count; ++k) {
      const auto [first, last] = span(k);
      if (first > last) {
        everywhere_.push_back(static_cast<std::uint32_t>(k));
        continue;
      }
      for (std::size_t b = first; b <= last; ++b) ++counts[b + 1];
    }
    for (std::size_t b = 0; b < bands_; ++b) counts[b + 1] += counts[b];
    band_start_ = counts;
    band_edges_.resize(counts[bands_]);
    for (std::size_t k = 0; k < count; ++k) {
      const auto [first, last] = span(k);
      for (std::size_t b = first; b <= last; ++b) band_edges_[counts[b]++] = static_cast<std::uint32_t>(k);
    }
  }

  // Calls visit(k) for every edge k whose v span may hold v (each at most once): every edge
  // whose ends' v lie on both sides of v, or one at v, is among them.
  template <class Visit>
  void visit_at(double v, Visit&& visit) const {
    for (const std::uint32_t k : everywhere_) visit(k);
    // No filed edge spans a v outside v_lo_ .. v_hi_ (nor a NaN v).
    if (v_lo_ <= v && v <= v_hi_) {
      const std::size_t b = band_of(v);
      for (std::uint32_t i = band_start_[b]; i < band_start_[b + 1]; ++i) visit(band_edges_[i]);
    }
  }

 private:
  // Monotone in v: an edge whose span holds v is filed under v's band.
  std::size_t band_of(double v) const {
    const double t = (v - v_lo_) * scale_;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(bands_ - 1)) return bands_ - 1;
    return static_cast<std::size_t>(t);
  }

  // Edges per band (band k's edges are band_edges_[band_start_[k] .. band_start_[k + 1]]).
  std::vector<std::uint32_t> band_start_, band_edges_;
  // Edges spanning many bands, or with a v that is not finite: read by every test.
  std::vector<std::uint32_t> everywhere_;
  double v_lo_ = 0, v_hi_ = 0, scale_ = 0;
  std::size_t bands_ = 0;
};

}  // namespace orvalinth_brep
