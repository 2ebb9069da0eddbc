#pragma once
// Numbers that are not finite, for tests that feed them to the code under test.

#include <limits>

namespace orvalinth_test {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();
// The same NaN under a name that cannot meet the C library's nan(const char*).
inline constexpr double nan_ = nan;

}  // namespace orvalinth_test
