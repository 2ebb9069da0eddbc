#pragma once
// The word scanner of BRep text files: the text split at ASCII white space into words, each with
// the number of the line it stands on, handed out one at a time, and the typed reads every table
// reader is built from. Words are found as they are asked for, so the memory a read takes does not
// grow with the number of words in the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvalinth/result.hpp"

namespace orvalinth_brep_file::scan {

// One word of the text, borrowed from the caller's text.
struct Token {
  std::string_view text;
  std::uint64_t line = 0;  // counted from 1
};

// The outcome of a read: the value, or the one-line message that ends the parse.
template <class T>
using Read = orvalinth::Result<T, std::string>;

// True for the seven continuity words C0, C1, C2, C3, CN, G1 and G2.
bool is_continuity(std::string_view word) noexcept;

// The nearest double of a whole decimal word (sign, digits, fraction, exponent); none for
// anything else, a prefix included. Only finite values are numbers: inf, infinity and nan in any
// letter case, and decimals beyond the largest double (1e400), give none; a decimal below the
// smallest gives zero.
std::optional<double> parse_real(std::string_view word) noexcept;
// An optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view word) noexcept;
// An optional '+' and decimal digits within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_unsigned(std::string_view word) noexcept;

class Scanner {
 public:
  explicit Scanner(std::string_view text) noexcept : text_(text) {}

  // The next word without taking it; none at the end of the text.
  std::optional<Token> peek() noexcept;
  // Takes the next word; none at the end of the text.
  std::optional<Token> next() noexcept;
  // The line of the next word, 0 at the end of the text.
  std::uint64_t next_line() noexcept;

  // Each read takes the next word when one is left, whether it succeeds or fails; `what` names
  // what was expected in the messages.
  Read<double> real(std::string_view what);
  Read<std::int64_t> integer(std::string_view what);
  Read<std::uint64_t> count(std::string_view what);
  Read<orvalinth::Unit> expect(std::string_view word);
  Read<std::string_view> continuity(std::string_view what);
  // A count with a continuity word glued to its end (12C0), or a plain count.
  Read<std::uint64_t> count_and_continuity(std::string_view what);

  // "line 0: the file ends where {what} was expected".
  static std::string ends_where(std::string_view what);

 private:
  void find_next() noexcept;

  std::string_view text_;
  std::size_t at_ = 0;         // first byte not yet scanned
  std::uint64_t line_ = 1;     // line of the byte at at_
  std::optional<Token> ahead_;
  bool looked_ = false;        // ahead_ holds the next word (or the end)
};

}  // namespace orvalinth_brep_file::scan
