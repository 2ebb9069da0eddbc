/*
 * Turns the text of an IGES parameter record into typed values and reads them back by index. parse
 * first decodes the text to characters and cuts them into tokens, marking counted strings, then
 * hands the unmarked tokens to convert_raw, which settles on empty, boolean, real or integer. One
 * unreadable token fails the whole parse. The accessors are lenient instead: an index past the end
 * or a value of another kind gives nothing, so callers can probe optional parameters directly.
 */
#include "orvalinth_iges/value.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "orvalinth/numeric.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_iges::value {

namespace {

bool is_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// The grammar of an IGES number: sign, digits with an optional point (a digit on one side at
// least), an optional exponent E/D with sign and digits.
bool is_number_text(std::string_view t) noexcept {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // "5." and ".5" pass with one digit between them and the point, while a lone sign or point is
  // refused here.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Trailing characters make the text no number, as in "12abc".
  return i == t.size();
}

// "<before>`<token>`<after>", built by appending (GCC 12 warns falsely on chains of operator+).
std::string about(std::string_view before, std::string_view token, std::string_view after) {
  std::string text;
  text.reserve(before.size() + token.size() + after.size() + 2);
  text.append(before).append("`").append(token).append("`").append(after);
  return text;
}

orvalinth::Result<Value, std::string> convert_raw(std::string_view raw) {
  const std::string_view t = orvalinth::trim(raw);
  // An omitted parameter keeps its place as an Empty value, so the indexes of those after it do
  // not shift.
  if (t.empty()) return Value{Empty{}};
  if (orvalinth::eq_ignore_ascii_case(t, "true")) return Value{Bool{true}};
  if (orvalinth::eq_ignore_ascii_case(t, "false")) return Value{Bool{false}};
  if (!is_number_text(t)) return orvalinth::unexpected(about("cannot read ", t, ""));
  // A point or an exponent makes the value real: "1E3" is real, "12" an integer.
  if (t.find_first_of(".DEde") != std::string_view::npos) {
    // Works on a copy because from_chars does not know the D exponent.
    std::string text(t);
    for (char& c : text)
      if (c == 'D' || c == 'd') c = 'E';
    // from_chars takes no leading '+'.
    std::string_view body = text;
    if (body[0] == '+') body.remove_prefix(1);
    double v = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
      // Below the smallest double reads as zero; above the largest is no number to compute with.
      const std::size_t e = body.find('E');
      // from_chars reports the same error for too small and too large, so the exponent's sign
      // decides: "1D-400" becomes zero, "1E400" is refused.
      const bool negative_exponent = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
      if (!negative_exponent) return orvalinth::unexpected(about("", t, " is not a number"));
      v = body[0] == '-' ? -0.0 : 0.0;
    } else if (error != std::errc{} || end != body.data() + body.size()) {
      return orvalinth::unexpected(about("", t, " is not a number"));
    }
    return Value{Real{v}};
  }
  std::string_view body = t;
  if (body[0] == '+') body.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), v);
  // A whole number beyond 64 bits, such as 9223372036854775808, is an error and does not fall back
  // to a real.
  if (error != std::errc{} || end != body.data() + body.size())
    return orvalinth::unexpected(about("", t, " does not fit in an integer"));
  return Value{Integer{v}};
}

}  // namespace

// Cuts the record at the delimiters and converts the tokens. Reading stops at the first record
// delimiter outside a counted string; what follows it is ignored.
orvalinth::Result<std::vector<Value>, std::string> parse(std::string_view text, char32_t parameter_delimiter,
                                                        char32_t record_delimiter) {
  // Characters first: Hollerith counts and delimiters are counted in characters.
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(orvalinth::utf8_next(text, pos));

  struct Token {
    bool hollerith = false;
    std::string text;
  };
  std::vector<Token> tokens;
  std::string raw;
  std::size_t i = 0;
  const std::size_t n = chars.size();
  // Every step consumes at least one character, so the scan ends with the text.
  while (i < n) {
    std::size_t run = 0;
    while (i + run < n && is_digit(chars[i + run])) ++run;
    // Digits followed by H start a string of that many characters, in which delimiters are plain
    // text: "3Ha,b," gives the single value "a,b".
    if (run > 0) {
      const bool has_h = i + run < n && (chars[i + run] == 'H' || chars[i + run] == 'h');
      std::uint64_t count = 0;
      bool fits = true;
      // A count too large for 64 bits clears fits, and the digits are then read as ordinary text.
      for (std::size_t k = 0; k < run && fits; ++k)
        fits = !__builtin_mul_overflow(count, 10, &count) && !__builtin_add_overflow(count, chars[i + k] - '0', &count);
      if (has_h && fits) {
        // Text standing before the count in the same field is dropped.
        raw.clear();
        std::size_t from = i + run + 1;
        // A count that reaches past the end takes what is left.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - from));
        std::string s;
        for (std::size_t k = 0; k < take; ++k) orvalinth::utf8_push(s, chars[from + k]);
        tokens.push_back({true, std::move(s)});
        i = from + take;
        if (i < n && chars[i] == parameter_delimiter) {
          ++i;
        } else if (i < n && chars[i] == record_delimiter) {
          // n + 1 records that the delimiter was met, which the test after the loop tells apart
          // from text that merely ran out at n.
          i = n + 1;  // the record ends here
          break;
        }
        continue;
      }
      // No suffix of this digit run is followed by an H either: the whole run is plain text.
      for (std::size_t k = 0; k < run; ++k) orvalinth::utf8_push(raw, chars[i + k]);
      i += run;
      continue;
    }
    const char32_t c = chars[i++];
    if (c == parameter_delimiter) {
      tokens.push_back({false, std::move(raw)});
      // A moved-from string has an unspecified content, so it is cleared before the next token is
      // gathered.
      raw.clear();
    } else if (c == record_delimiter) {
      // The last field counts even when empty: "1,2,;" gives three values, the third Empty.
      tokens.push_back({false, std::move(raw)});
      raw.clear();
      i = n + 1;
      break;
    } else {
      orvalinth::utf8_push(raw, c);
    }
  }
  // Text without a record delimiter still yields its last field, unless that is blank: "1,2,"
  // gives two values.
  if (i <= n && !orvalinth::trim(raw).empty()) tokens.push_back({false, std::move(raw)});

  std::vector<Value> values;
  values.reserve(tokens.size());
  for (auto& token : tokens) {
    if (token.hollerith) {
      values.push_back(Text{std::move(token.text)});
      continue;
    }
    auto v = convert_raw(token.text);
    if (!v) return orvalinth::unexpected(v.error());
    values.push_back(std::move(*v));
  }
  return values;
}

// Integers are widened to double, so those beyond 2^53 may be rounded.
std::optional<double> number(const Value& v) noexcept {
  if (const auto* i = std::get_if<Integer>(&v)) return static_cast<double>(i->value);
  if (const auto* r = std::get_if<Real>(&v)) return r->value;
  return std::nullopt;
}

std::optional<std::int64_t> integer(const Value& v) noexcept {
  if (const auto* i = std::get_if<Integer>(&v)) return i->value;
  if (const auto* r = std::get_if<Real>(&v)) {
    // Files may write a count or pointer as a real: 3.0 reads as 3, while 3.5, infinity and NaN
    // give nothing.
    if (!std::isfinite(r->value) || std::trunc(r->value) != r->value) return std::nullopt;
    return orvalinth::saturating_cast<std::int64_t>(r->value);
  }
  return std::nullopt;
}

std::optional<double> number_at(std::span<const Value> values, std::size_t i) noexcept {
  return i < values.size() ? number(values[i]) : std::nullopt;
}

std::optional<std::int64_t> integer_at(std::span<const Value> values, std::size_t i) noexcept {
  return i < values.size() ? integer(values[i]) : std::nullopt;
}

// The pointer refers into values and holds only as long as that storage stays unchanged.
const std::string* text_at(std::span<const Value> values, std::size_t i) noexcept {
  if (i >= values.size()) return nullptr;
  const auto* t = std::get_if<Text>(&values[i]);
  return t != nullptr ? &t->value : nullptr;
}

}  // namespace orvalinth_iges::value
