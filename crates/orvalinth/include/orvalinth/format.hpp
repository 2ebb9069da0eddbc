#pragma once
// Numbers as text. Every form uses the shortest digits that read back as the same value
// and lays them out by hand, independent of the locale.
//
//   plain(x)     positional, no exponent, no ".0":      1  0.25  -0  0.000001  NaN  inf  -inf
//   debug(x)     positional with a fraction digit when x is 0 or 1e-4 <= |x| < 1e16,
//                otherwise exponent form:               1.0  -0.0  1e-5  2.5e-7  1e16
//   sci(x)       always d[.ddd]eN, no "+":              1e0  -1.2345e3  -0e0
//   fixed(x, n)  exactly n decimals, correctly rounded (ties to even on the exact value)
//   plain(float) the f32 shortest digits, positional:   0.8
//   plain_finite(x)  plain, but 0 for NaN and infinities (the exchange formats that cannot
//                    hold them: glTF JSON, OBJ, MTL)
//   hex(u)       "0x" + lower-case digits:              0x9

#include <cstdint>
#include <string>

namespace orvalinth {


std::string plain(double x);
std::string plain(float x);
std::string plain_finite(double x);
std::string plain_finite(float x);
std::string debug(double x);
std::string sci(double x);
std::string fixed(double x, int decimals);
std::string hex(std::uint64_t value);

// The shortest round-trip digits of a finite, non-zero magnitude: digits without a point
// and the decimal exponent of the first digit (value = 0.d1d2d3... × 10^(exponent + 1)).
struct Digits {
  std::string digits;  // at least one digit, no leading or trailing zeros
  int exponent = 0;    // power of ten of the first digit
};
Digits shortest_digits(double magnitude);
Digits shortest_digits(float magnitude);

// Positional layout of digits: "123.45", "0.00012", "1200"; min_fraction_digits zeros
// are appended after a point when there would be none.
std::string positional(const Digits& d, bool negative, int min_fraction_digits);

}  // namespace orvalinth
