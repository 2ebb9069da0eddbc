/*
 * Creates, reads, compares and prints the values a program computes. A value is a kind plus either
 * an inline number or a shared const heap object, and the kind alone says which type that object
 * has, so every reader has to switch on the kind first. Strings and lists also report their size
 * to a per-thread counter while a CountMade scope has installed one. Text output runs through
 * write_plain and write_echoed, which call each other to handle nested lists.
 */
#include "orvalinth_openscad/value.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvalinth_openscad::value {

namespace {

// Null until a CountMade scope sets it, and separate for each thread, so values made on another
// thread are not added to this thread's count.
thread_local MadeCounter* made_counter = nullptr;

void count_made(std::uint64_t n) noexcept {
  if (made_counter) made_counter->made += n;
}

using Range3 = std::array<double, 3>;

}  // namespace

// Scopes nest: each remembers the counter it replaced and its destructor puts that one back. They
// must therefore end in reverse order on the thread that started them, and the counter must
// outlive its scope. A null counter pauses counting.
CountMade::CountMade(MadeCounter* counter) noexcept : previous_(made_counter) { made_counter = counter; }
CountMade::~CountMade() { made_counter = previous_; }

Value Value::boolean(bool b) noexcept {
  Value v;
  v.kind_ = Kind::Bool;
  v.number_ = b ? 1 : 0;
  return v;
}

Value Value::number(double x) noexcept {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = x;
  return v;
}

Value Value::string(std::string text) {
  // The size has to be read before the move below empties the text. It is counted in bytes, not
  // characters.
  count_made(text.size());
  Value v;
  v.kind_ = Kind::String;
  v.heap_ = std::make_shared<const std::string>(std::move(text));
  return v;
}

Value Value::list(std::vector<Value> items) {
  // Only direct items count here, since nested lists were counted when they were made: building
  // [[1, 2], [3]] adds 2, then 1, then 2.
  count_made(items.size());
  Value v;
  v.kind_ = Kind::List;
  v.heap_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

// Takes the three numbers unchecked; range_values decides later whether they describe any
// elements.
Value Value::range(double start, double step, double end) {
  Value v;
  v.kind_ = Kind::Range;
  v.heap_ = std::make_shared<const Range3>(Range3{start, step, end});
  return v;
}

Value Value::function(std::shared_ptr<const Function> function) {
  Value v;
  v.kind_ = Kind::Function;
  v.heap_ = std::move(function);
  return v;
}

// These accessors cast the untyped heap pointer without checking the kind, so calling one on a
// value of another kind is undefined. The references and the range pointer (start, step, end) last
// only as long as some value still shares the heap object, whereas as_function returns a share of
// its own.
const std::string& Value::as_string() const { return *static_cast<const std::string*>(heap_.get()); }
const std::vector<Value>& Value::as_list() const { return *static_cast<const std::vector<Value>*>(heap_.get()); }
const double* Value::as_range() const { return static_cast<const Range3*>(heap_.get())->data(); }
std::shared_ptr<const Function> Value::as_function() const { return std::static_pointer_cast<const Function>(heap_); }

bool Value::is_true() const {
  switch (kind_) {
    case Kind::Undef:
      return false;
    case Kind::Bool:
      return number_ != 0;
    case Kind::Number:
      // NaN differs from 0, so without the second test it would count as true.
      return number_ != 0 && !std::isnan(number_);
    case Kind::String:
      return !as_string().empty();
    case Kind::List:
      return !as_list().empty();
    // A range is true even when it would yield no elements.
    case Kind::Range:
    case Kind::Function:
      return true;
  }
  return false;
}

namespace {

// Converting a double outside the integer's range is undefined, so both ends are clamped first.
// The negated test also sends NaN to 0, and the large literal rounds to 2^64, so whatever passes
// below it fits.
std::uint64_t saturate_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

// The elements of a range, or none if the step is zero or points away from the end, or if a number
// is not finite.
std::vector<double> Value::range_values(std::uint64_t cap) const {
  std::vector<double> out;
  if (kind_ != Kind::Range) return out;
  const double* r = as_range();
  double start = r[0], step = r[1], end = r[2];
  if (!std::isfinite(step) || step == 0 || !std::isfinite(start) || !std::isfinite(end)) return out;
  if (step > 0 && !(start <= end)) return out;
  if (step < 0 && !(start >= end)) return out;
  // This is the index of the last element, not a count, so up to cap + 1 values come back. For [0
  // : 2 : 5], floor(5 / 2) = 2 gives 0, 2 and 4.
  std::uint64_t n = std::min(saturate_u64(std::floor((end - start) / step)), cap);
  out.reserve(n + 1);
  // Each element is computed from its index instead of by repeated addition, so rounding errors do
  // not build up along the range.
  for (std::uint64_t i = 0; i <= n; ++i) out.push_back(static_cast<double>(i) * step + start);
  return out;
}

// Splits UTF-8 by the length each lead byte announces, without validating the bytes that follow; a
// sequence cut off at the end gives a shorter last piece. The views point into the text, which
// must outlive them.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > text.size()) len = text.size() - i;
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// The cap limits ranges only: strings and lists are expanded whole, and other kinds give nothing.
// Each character of a string becomes a new string value, so it is counted again.
std::vector<Value> Value::iterable(std::uint64_t cap) const {
  std::vector<Value> out;
  switch (kind_) {
    case Kind::String:
      // The byte count is an upper bound on the number of characters.
      out.reserve(as_string().size());
      for (auto c : characters(as_string())) out.push_back(Value::string(std::string(c)));
      break;
    case Kind::List:
      out = as_list();
      break;
    case Kind::Range: {
      std::vector<double> numbers = range_values(cap);
      out.reserve(numbers.size());
      for (double x : numbers) out.push_back(Value::number(x));
      break;
    }
    default:
      break;
  }
  return out;
}

// Unordered means that neither side ranks before the other. It is the answer for different kinds,
// and for two undefs, ranges or functions even when they are identical.
Ordering compare(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return Ordering::Unordered;
  switch (a.kind()) {
    case Kind::Bool: {
      int x = a.as_bool(), y = b.as_bool();
      return x < y ? Ordering::Less : x > y ? Ordering::Greater : Ordering::Equal;
    }
    case Kind::Number: {
      double x = a.as_number(), y = b.as_number();
      if (x < y) return Ordering::Less;
      if (x > y) return Ordering::Greater;
      if (x == y) return Ordering::Equal;
      // Reached only when at least one side is NaN.
      return Ordering::Unordered;
    }
    case Kind::String: {
      int c = a.as_string().compare(b.as_string());
      return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
    }
    case Kind::List: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        Ordering o = compare(x[i], y[i]);
        // The first element that is not equal decides, Unordered included, so [1, undef] against
        // itself is Unordered. When the shared part is equal the shorter list is less: [1, 2]
        // comes before [1, 2, 0].
        if (o != Ordering::Equal) return o;
      }
      return x.size() < y.size() ? Ordering::Less : x.size() > y.size() ? Ordering::Greater : Ordering::Equal;
    }
    default:
      return Ordering::Unordered;
  }
}

// Drops trailing zeros after a decimal point but leaves an exponent alone: "1.50000e+10" becomes
// "1.5e+10" and "2.000" becomes "2". Without a point the zeros are significant, so "100" stays.
std::string trim_zeros(std::string text) {
  std::size_t e = text.find('e');
  std::string mantissa = e == std::string::npos ? text : text.substr(0, e);
  std::string rest = e == std::string::npos ? std::string() : text.substr(e + 1);
  if (mantissa.find('.') != std::string::npos) {
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    while (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  if (e == std::string::npos) return mantissa;
  mantissa += 'e';
  mantissa += rest;
  return mantissa;
}

std::string format_number(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Zero has to leave here because its logarithm is minus infinity; its sign is kept.
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  double l = std::floor(std::log10(std::fabs(x)));
  int e = l > 1e9 ? 1000000000 : l < -1e9 ? -1000000000 : static_cast<int>(l);
  char buffer[64];
  // With 5 - e decimals the fixed form shows about six significant digits: 1234.5678 has e = 3, so
  // two decimals give "1234.57". Outside these bounds the exponent form is used, and 1000000
  // becomes "1e+06".
  if (e >= -4 && e <= 5) {
    std::snprintf(buffer, sizeof buffer, "%.*f", 5 - e, x);
    return trim_zeros(buffer);
  }
  std::snprintf(buffer, sizeof buffer, "%.5e", x);
  std::string text = trim_zeros(buffer);
  std::size_t at = text.find('e');
  std::string mantissa = text.substr(0, at);
  std::string exponent = text.substr(at + 1);
  char sign = '+';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) {
    sign = exponent[0] == '-' ? '-' : '+';
    exponent.erase(0, 1);
  }
  // Brings the exponent to at least two digits whatever width the C library printed: "006" becomes
  // "06", while "100" stays.
  std::size_t zeros = 0;
  while (exponent.size() - zeros > 2 && exponent[zeros] == '0') ++zeros;
  std::string out = mantissa;
  out += 'e';
  out += sign;
  for (std::size_t width = exponent.size() - zeros; width < 2; ++width) out += '0';
  out.append(exponent, zeros, std::string::npos);
  return out;
}

// Quotes a string, leaving its content unescaped, and hands other kinds to write_plain.
void write_echoed(std::string& out, const Value& v) {
  if (v.kind() == Kind::String) {
    out += '"';
    out += v.as_string();
    out += '"';
    return;
  }
  write_plain(out, v);
}

void write_plain(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Undef:
      out += "undef";
      break;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Kind::Number:
      out += format_number(v.as_number());
      break;
    case Kind::String:
      out += v.as_string();
      break;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        // Elements go through the echoed form, so a string is quoted inside a list although it
        // prints bare on its own.
        write_echoed(out, e);
      }
      out += ']';
      break;
    }
    case Kind::Range: {
      const double* r = v.as_range();
      out += '[';
      out += format_number(r[0]);
      out += " : ";
      out += format_number(r[1]);
      out += " : ";
      out += format_number(r[2]);
      out += ']';
      break;
    }
    case Kind::Function:
      out += "function";
      break;
  }
}

std::string plain(const Value& v) {
  std::string out;
  write_plain(out, v);
  return out;
}

std::string echoed(const Value& v) {
  std::string out;
  write_echoed(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Echoed& e) { return out << echoed(e.value); }
std::ostream& operator<<(std::ostream& out, const Value& v) { return out << plain(v); }

}  // namespace orvalinth_openscad::value
