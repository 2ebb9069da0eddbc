/*
 * Judges what a drawing costs before any of it is built. Point counts come from the control points
 * alone and add up without wrapping; the page check only asks that its numbers are finite.
 */
#include "orvalinth_svg/budget.hpp"

#include <cmath>

#include "orvalinth/numeric.hpp"

namespace orvalinth_svg::budget {

namespace {
// RationalBezier::flatten stops halving at depth 20.
constexpr double most_points = double(std::uint64_t{1} << 20) + 1;
}  // namespace

std::uint64_t flattened_points(const RationalBezier& segment, double tolerance) noexcept {
  const auto& p = segment.points;
  double second = 0;
  for (int i = 0; i < 2; ++i) {
    const double d = (p[i + 2] - p[i + 1] * 2.0 + p[i]).length();
    if (!std::isfinite(d)) return 1;
    second = std::fmax(second, d);
  }
  // flatten never works below 1e-12.
  const double pieces = std::ceil(std::sqrt(6.0 * second / (8.0 * std::fmax(tolerance, 1e-12))));
  if (!(pieces >= 1)) return 2;
  // The cap comes before the cast, because converting a double too large for the integer is
  // undefined. A second difference of 1 at tolerance 0.01 gives sqrt(75), rounded up to 9 pieces,
  // so 10 points.
  return static_cast<std::uint64_t>(std::fmin(pieces, most_points - 1)) + 1;
}

std::uint64_t flattened_points(std::span<const RationalBezier> segments, double tolerance) noexcept {
  std::uint64_t total = 0;
  for (const auto& s : segments) total = orvalinth::sat_add(total, flattened_points(s, tolerance));
  return total;
}

bool finite_page(const page::PageSettings& page) noexcept {
  return std::isfinite(page.width) && std::isfinite(page.height) && std::isfinite(page.width * page.height) &&
         std::isfinite(page.margin) && std::isfinite(page.tolerance);
}

}  // namespace orvalinth_svg::budget
