/*
 * Cuts the text of a .brep file into words separated by blanks and turns them into numbers, counts
 * and continuity words, with messages that carry the line of the word. The free parse functions
 * judge one word and return nothing unless the whole of it fits. The Scanner's typed reads take
 * the next word, check it and build the message. A typed read consumes its word even when it
 * refuses it, so a failed read cannot be tried again on the same word. One word of lookahead,
 * shared by peek and next, lets a caller inspect a word before choosing how to read it.
 */
#include "orvalinth_brep_file/scan.hpp"

#include "read_support.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvalinth_brep_file::scan {

namespace {

bool is_blank(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

using detail::quote;

using detail::at_line;

// Whether a decimal word that from_chars found out of range is too large (else too small): the
// power of ten of its first non-zero digit decides.
bool overflows(std::string_view word) noexcept {
  // Works on the written digits, since from_chars leaves no value behind for a number out of
  // range. For "123e306" three integer digits give lead 2, and 2 + 306 = 308 is above 0: too
  // large. For "0.001e-400" two zeros after the point give lead -3, and the sum -403 means too
  // small.
  std::size_t i = 0;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) ++i;
  std::int64_t lead = 0;  // power of ten of the first non-zero digit before the exponent
  bool seen = false, point = false;
  std::int64_t integer_digits = 0, zeros_after_point = 0;
  for (; i < word.size(); ++i) {
    char c = word[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if (!is_digit(c)) break;
    // Leading zeros before the point change nothing and are passed over; those after it are
    // counted, since each one lowers the first digit's power by one.
    if (!seen && c == '0') {
      if (point) ++zeros_after_point;
      continue;
    }
    if (!seen) seen = true;
    if (!point) ++integer_digits;
  }
  if (!seen) return false;
  lead = integer_digits > 0 ? integer_digits - 1 : -(zeros_after_point + 1);
  std::int64_t exponent = 0;
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
    for (; i < word.size() && is_digit(word[i]); ++i) {
      // Growth stops once the value has nine digits, so a word with thousands of exponent digits
      // cannot overflow the integer.
      if (exponent < 100000000) exponent = exponent * 10 + (word[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Comparing with 0 is enough because the word is already known to lie outside the range of
  // double: its size is either far above 1 or far below it.
  return lead + exponent > 0;
}

}  // namespace

// These words all have two characters, and count_and_continuity cuts exactly two; a longer word
// added here would not be found there.
bool is_continuity(std::string_view word) noexcept {
  return word == "C0" || word == "C1" || word == "C2" || word == "C3" || word == "CN" || word == "G1" ||
         word == "G2";
}

std::optional<double> parse_real(std::string_view word) noexcept {
  std::string_view body = word;
  // from_chars takes no '+'; one is dropped where a number follows it ("+-5" stays refused).
  if (body.size() > 1 && body[0] == '+') {
    char c = body[1];
    if (is_digit(c) || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N') body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  // nan(...) payloads are not numbers of this format.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Checked before the range error, because from_chars moves the end past the matched number even
  // when it is out of range: "1e-999x" is refused here instead of reading as zero below.
  if (end != body.data() + body.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too small reads as zero; too large has no double and is not a number here.
    if (overflows(body)) return std::nullopt;
    return body[0] == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc{}) return std::nullopt;
  // OCCT writes only finite decimals; inf and nan would reach coordinates, radii and weights
  // and from there every mesh and box, so they are refused like any other word.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole word must be a decimal integer that fits 64 signed bits: "+5" and "-5" pass, while
// "+-5", "3.0", "12a" and a number past the range give nothing.
std::optional<std::int64_t> parse_integer(std::string_view word) noexcept {
  std::string_view body = word;
  if (body.size() > 1 && body[0] == '+' && is_digit(body[1])) body.remove_prefix(1);
  if (body.empty() || (body[0] != '-' && !is_digit(body[0]))) return std::nullopt;
  if (body[0] == '-' && (body.size() == 1 || !is_digit(body[1]))) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc{} || end != body.data() + body.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view word) noexcept {
  std::string_view body = word;
  if (body.size() > 1 && body[0] == '+') body.remove_prefix(1);
  // After one dropped '+' a digit must follow, which refuses "++5", a lone "+" and "-1".
  if (body.empty() || !is_digit(body[0])) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc{} || end != body.data() + body.size()) return std::nullopt;
  return value;
}

// Stores the word found from at_ onward, with its line, in ahead_; looked_ set with ahead_ empty
// means that the text has ended. Newlines are counted while blanks are skipped, so line_ is the
// line the word stands on. The token is a view into text_, which must outlive it.
void Scanner::find_next() noexcept {
  looked_ = true;
  ahead_.reset();
  while (at_ < text_.size() && is_blank(text_[at_])) {
    if (text_[at_] == '\n') ++line_;
    ++at_;
  }
  if (at_ == text_.size()) return;
  std::size_t start = at_;
  while (at_ < text_.size() && !is_blank(text_[at_])) ++at_;
  ahead_ = Token{text_.substr(start, at_ - start), line_};
}

std::optional<Token> Scanner::peek() noexcept {
  if (!looked_) find_next();
  return ahead_;
}

std::optional<Token> Scanner::next() noexcept {
  if (!looked_) find_next();
  // Clearing looked_ is what consumes the word: at_ already stands behind it, so the following
  // call searches from there. At the end of the text that search finds nothing again.
  looked_ = false;
  return ahead_;
}

std::uint64_t Scanner::next_line() noexcept {
  auto token = peek();
  return token ? token->line : 0;
}

std::string Scanner::ends_where(std::string_view what) {
  return detail::cat({"line 0: the file ends where ", what, " was expected"});
}

Read<double> Scanner::real(std::string_view what) {
  auto token = next();
  if (!token) return orvalinth::unexpected(ends_where(what));
  if (auto value = parse_real(token->text)) return *value;
  return orvalinth::unexpected(detail::cat({at_line(token->line), quote(token->text), " is not a number, reading ", what}));
}

Read<std::int64_t> Scanner::integer(std::string_view what) {
  auto token = next();
  if (!token) return orvalinth::unexpected(ends_where(what));
  if (auto value = parse_integer(token->text)) return *value;
  return orvalinth::unexpected(detail::cat({at_line(token->line), quote(token->text), " is not a whole number, reading ", what}));
}

Read<std::uint64_t> Scanner::count(std::string_view what) {
  std::uint64_t line = next_line();
  auto value = integer(what);
  if (!value) return orvalinth::unexpected(std::move(value).error());
  // The integer read accepts a minus sign, so "-3" gets its own message here, and the cast below
  // cannot wrap.
  if (*value < 0)
    return orvalinth::unexpected(detail::cat({at_line(line), std::to_string(*value), " is not a count, reading ", what}));
  return static_cast<std::uint64_t>(*value);
}

Read<orvalinth::Unit> Scanner::expect(std::string_view word) {
  auto token = next();
  if (!token) return orvalinth::unexpected(ends_where(word));
  if (token->text == word) return orvalinth::Unit{};
  return orvalinth::unexpected(detail::cat({at_line(token->line), "expected ", quote(word), ", found ", quote(token->text)}));
}

// The returned word is a view into the scanned text, not a copy.
Read<std::string_view> Scanner::continuity(std::string_view what) {
  auto token = next();
  if (!token) return orvalinth::unexpected(ends_where(what));
  if (is_continuity(token->text)) return token->text;
  return orvalinth::unexpected(detail::cat({at_line(token->line), quote(token->text), " is not a continuity, reading ", what}));
}

// Reads a number with a continuity word written directly behind it: "12C1" gives 12, and the
// continuity is dropped. A plain "12" passes as well. "C1" alone is too short to be cut and is
// refused as a number.
Read<std::uint64_t> Scanner::count_and_continuity(std::string_view what) {
  auto token = next();
  if (!token) return orvalinth::unexpected(ends_where(what));
  std::string_view word = token->text;
  // The continuity words are plain ASCII, so a match never cuts a character.
  if (word.size() > 2 && is_continuity(word.substr(word.size() - 2))) word.remove_suffix(2);
  if (auto value = parse_unsigned(word)) return *value;
  return orvalinth::unexpected(detail::cat({at_line(token->line), quote(token->text), " is not a whole number, reading ", what}));
}

}  // namespace orvalinth_brep_file::scan
