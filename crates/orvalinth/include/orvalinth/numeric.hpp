#pragma once
// Number helpers shared by every component: saturating conversions and the IEEE total order.

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace orvalinth {

// Converts a double to an integer type, clamping to its range; NaN gives 0.
// Fractions are truncated toward zero.
template <std::integral I>
constexpr I saturating_cast(double value) noexcept {
  if (std::isnan(value)) return I{0};
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  // For 64-bit types the maximum rounds up to 2^63 or 2^64, which is then out of range too.
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  if (value <= lo) return std::numeric_limits<I>::min();
  if (value >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

// Saturating unsigned arithmetic for counts that may overflow.
template <std::unsigned_integral U>
constexpr U sat_add(U a, U b) noexcept {
  U r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<U>::max() : r;
}
template <std::unsigned_integral U>
constexpr U sat_mul(U a, U b) noexcept {
  U r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<U>::max() : r;
}
template <std::unsigned_integral U>
constexpr U sat_sub(U a, U b) noexcept {
  return a > b ? a - b : U{0};
}

// IEEE 754 totalOrder key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr std::int64_t total_order_key(double x) noexcept {
  auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Three-way IEEE total order comparison: negative, zero or positive.
constexpr int total_cmp(double a, double b) noexcept {
  auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Strict weak ordering over all doubles, NaN included.
constexpr bool total_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

// Bitwise identity of doubles, used where points serve as keys (so -0.0 != 0.0).
constexpr bool same_bits(double a, double b) noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// std::fmax and std::fmin, inlined (the library calls cost more than the comparison in hot
// loops): a NaN argument gives the other argument, as the library does. Of 0.0 and -0.0 either
// may come back, as from the library, whose calls the compiler treats as commutative.
constexpr double inline_fmax(double a, double b) noexcept { return a > b ? a : (b != b ? a : b); }
constexpr double inline_fmin(double a, double b) noexcept { return a < b ? a : (b != b ? a : b); }

}  // namespace orvalinth
