#pragma once
// What a drawing may cost before it is written: the points that flattening curves into straight
// path segments gives, and a page whose numbers stay finite. Both the reading library's and the
// kernel's drawings check with these, before any path text is made.

#include <cstdint>
#include <span>

#include "orvalinth/bezier.hpp"
#include "orvalinth_svg/page.hpp"

namespace orvalinth_svg::budget {

using orvalinth::bezier::RationalBezier;

// The most points a drawing's flattened curves may have (about 150 MB of path text).
inline constexpr std::uint64_t max_flattened_points = 10'000'000;

// How many points RationalBezier::flatten gives for the segment within `tolerance` (the same
// units as its points), estimated without flattening: a span of parameter length h deviates
// from its chord by about |P''| h^2 / 8, and |P''| of a cubic is at most 6 times its largest
// second difference of control points (weights are not looked at). At least 1, at most the
// 2^20 + 1 of flatten's depth cap; a segment with a number that is not finite counts 1.
std::uint64_t flattened_points(const RationalBezier& segment, double tolerance) noexcept;

// The saturating sum over the segments.
std::uint64_t flattened_points(std::span<const RationalBezier> segments, double tolerance) noexcept;

// Whether the page's own numbers make a finite drawing: width, height and their product (the
// page's area) finite, and so each page point's coordinates stay finite.
bool finite_page(const page::PageSettings& page) noexcept;

}  // namespace orvalinth_svg::budget
