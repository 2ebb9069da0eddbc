/*
 * Turns floating-point numbers into text in several styles, all built on std::to_chars. The
 * shortest digits that read back to the same value are split into a digit string and a decimal
 * exponent, then laid out by positional or exponent_form. Each style deals with non-finite values
 * before digits are requested.
 */
#include "orvalinth/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orvalinth {
namespace {

template <class F>
Digits shortest_digits_of(F magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  // Form: d[.ddd]e(+|-)XX, read in place.
  const char* e = buf;
  while (e < res.ptr && *e != 'e') ++e;
  // The exponent belongs to the first digit: 1500 prints as 1.5e+03 and becomes digits "15" with
  // exponent 3.
  Digits out;
  out.digits.reserve(static_cast<std::size_t>(e - buf));
  for (const char* p = buf; p < e; ++p) {
    if (*p != '.') out.digits.push_back(*p);
  }
  const char* x = e + 1;
  const bool minus = x < res.ptr && *x == '-';
  // std::from_chars does not accept a leading plus, so the sign is stepped over and applied
  // afterwards.
  if (x < res.ptr && (*x == '-' || *x == '+')) ++x;
  int exponent = 0;
  std::from_chars(x, res.ptr, exponent);
  out.exponent = minus ? -exponent : exponent;
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string special(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-inf" : "inf";
}

}  // namespace

Digits shortest_digits(double magnitude) { return shortest_digits_of(magnitude); }
Digits shortest_digits(float magnitude) { return shortest_digits_of(magnitude); }

std::string positional(const Digits& d, bool negative, int min_fraction_digits) {
  std::string out;
  if (negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  // Below one, zeros fill the gap after the point: digits "15" with exponent -3 give 0.0015.
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return out;
  }
  const int int_digits = d.exponent + 1;
  // With no digits left for a fraction, zeros pad the integer part: "15" with exponent 3 gives
  // 1500, or 1500.0 when one fraction digit is required. Otherwise the point falls inside the
  // digits, as in "125" with exponent 1 giving 12.5.
  if (n <= int_digits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(int_digits - n), '0');
    if (min_fraction_digits > 0) {
      out.push_back('.');
      out.append(static_cast<std::size_t>(min_fraction_digits), '0');
    }
    return out;
  }
  out.append(d.digits, 0, static_cast<std::size_t>(int_digits));
  out.push_back('.');
  out.append(d.digits, static_cast<std::size_t>(int_digits), std::string::npos);
  return out;
}

namespace {
// Stays generic so that a float gets its own shortest digits: 0.1f prints as 0.1, whereas widening
// it to double first would print many more digits.
template <class F>
std::string plain_of(F x) {
  if (!std::isfinite(x)) return special(static_cast<double>(x));
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  return positional(shortest_digits(std::fabs(x)), std::signbit(x), 0);
}

// d[.ddd]eN with the shortest digits of a finite, non-zero magnitude.
std::string exponent_form(double x) {
  std::string out = std::signbit(x) ? "-" : "";
  Digits d = shortest_digits(std::fabs(x));
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  out += std::to_string(d.exponent);
  return out;
}
}  // namespace

std::string plain(double x) { return plain_of(x); }
std::string plain(float x) { return plain_of(x); }
// NaN and the infinities become 0, for output that must hold an ordinary number.
std::string plain_finite(double x) { return std::isfinite(x) ? plain_of(x) : "0"; }
std::string plain_finite(float x) { return std::isfinite(x) ? plain_of(x) : "0"; }

std::string debug(double x) {
  if (!std::isfinite(x)) return special(x);
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  const double a = std::fabs(x);
  // Values from 1e-4 up to but not including 1e16 are written out, with at least one fraction
  // digit, so 2 gives 2.0; outside that range 1e16 gives 1e16 and 0.00001 gives 1e-5.
  if (a >= 1e-4 && a < 1e16) return positional(shortest_digits(a), std::signbit(x), 1);
  return exponent_form(x);
}

std::string sci(double x) {
  if (!std::isfinite(x)) return special(x);
  if (x == 0) return std::signbit(x) ? "-0e0" : "0e0";
  return exponent_form(x);
}

std::string fixed(double x, int decimals) {
  if (!std::isfinite(x)) return special(x);
  if (decimals < 0) decimals = 0;
  // Enough room for DBL_MAX (309 digits) plus the requested decimals.
  std::string buf(static_cast<std::size_t>(decimals) + 330, '\0');
  // Rounding works on the exact binary value, so 2.675 with two decimals gives 2.67.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  if (res.ec != std::errc{}) return special(x);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

std::string hex(std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  return "0x" + std::string(buf, res.ptr);
}

}  // namespace orvalinth
