#pragma once
// The two rules for minima and maxima of doubles that may hold NaN. Each call site names the
// rule it follows:
//  - ignoring NaN: a NaN operand is passed over and the other one taken (NaN only when both are);
//  - first wins: a comparison `b < a ? b : a`, so a NaN on either side keeps the first operand.

#include "orvalinth/numeric.hpp"

namespace orvalinth_brep {

// std::fmin and std::fmax, inlined: the library calls cost more than the comparison.
inline double min_ignoring_nan(double a, double b) noexcept { return orvalinth::inline_fmin(a, b); }
inline double max_ignoring_nan(double a, double b) noexcept { return orvalinth::inline_fmax(a, b); }
inline double min_first_wins(double a, double b) noexcept { return b < a ? b : a; }
inline double max_first_wins(double a, double b) noexcept { return b > a ? b : a; }

}  // namespace orvalinth_brep
