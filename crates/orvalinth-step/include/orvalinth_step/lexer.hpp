#pragma once
// Tokens of ISO 10303-21 exchange files (STEP physical files).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvalinth/result.hpp"
#include "orvalinth_step/error.hpp"

namespace orvalinth_step::lexer {

enum class TokKind : std::uint8_t { hash, ident, str, binary, dotted, int_, real, dollar, star, l_paren, r_paren, comma, semi, eq, eof };

inline constexpr const char* tok_kind_names[] = {"Hash",   "Ident",  "Str",    "Binary", "Dotted",
                                                "Int",    "Real",   "Dollar", "Star",   "LParen",
                                                "RParen", "Comma",  "Semi",   "Eq",     "Eof"};

// One token. Text payloads (Ident, Str, Binary, Dotted) are views into the lexer's input and raw:
// a string's doubled apostrophes and escapes are still in it.
struct Tok {
  TokKind kind = TokKind::eof;
  std::uint64_t number = 0;  // Hash: the instance number; Int: the value's bits
  double real = 0;           // Real
  std::string_view text;     // Ident, Str, Binary, Dotted

  static Tok of(TokKind kind) { return Tok{kind, 0, 0, {}}; }
  std::int64_t int_value() const noexcept { return static_cast<std::int64_t>(number); }

  // Kinds equal and payloads equal (numbers by value, texts byte for byte, reals as doubles).
  friend bool operator==(const Tok& a, const Tok& b) noexcept;

  // Semi, Eof, Hash(12), Int(-3), Real(2.5), Ident("FILE_NAME"), Dotted("T"); a text of more than
  // 64 characters shows its first 64 and "…" (orvalinth::quoted_input).
  std::string debug() const;
};

// Splits UTF-8 text into tokens, skipping white space (TAB, LF, FF, CR, space) and /* */
// comments. The position only moves forward; after the end every call gives Eof.
class Lexer {
 public:
  explicit Lexer(std::string_view text) noexcept : text_(text) {}

  // The next token, or a Syntax error at the byte where the offending token began.
  orvalinth::Result<Tok, Error> next();

  // The byte position just after the last token read.
  std::size_t position() const noexcept { return pos_; }
  // The byte position where the last token read (or the offending one) began.
  std::size_t token_start() const noexcept { return start_; }
  // Continues reading at `position` (clamped to the text), as after a token that ended there.
  void seek(std::size_t position) noexcept { pos_ = position < text_.size() ? position : text_.size(); }

  // The allocation-free form of `next` for the parser: false on a lexical error, whose message
  // and offset are then `error_message()` and `error_offset()`.
  bool scan(Tok& out);
  const std::string& error_message() const noexcept { return error_message_; }
  std::size_t error_offset() const noexcept { return error_offset_; }

  // Whether the bodies of the comments and of the string, binary and '.' tokens read so far are
  // all UTF-8. Bytes above 0x7F can stand nowhere else in text the lexer accepts, so text read
  // without an error is UTF-8 up to `position()` exactly when this is true.
  bool utf8_so_far() const noexcept { return utf8_; }

 private:
  bool fail(std::string message, std::size_t at);
  // Notes a body that may hold bytes above 0x7F.
  void check_utf8(const char* body, std::size_t length) noexcept;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::string error_message_;
  std::size_t error_offset_ = 0;
  bool utf8_ = true;
};

}  // namespace orvalinth_step::lexer

namespace orvalinth_step::text {

// Decodes the escapes of a string literal's body (\X\hh, \X2\...\X0\, \X4\...\X0\, \S\c);
// apostrophes must already be undoubled. A body without a backslash comes back as it is, without
// a copy (the view then points into `body`); otherwise `scratch` receives the decoded text and the
// view points into it.
std::string_view decode(std::string_view body, std::string& scratch);

// Reads a run of hexadecimal code values, each exactly `width` (4 or 8) digits, from `start`.
// Stops at "\X0\" (consumed, X in either case), at any other backslash, at an incomplete group
// or at a non-hex digit (none consumed). Appends the values to `out` and returns where it stopped.
std::size_t hex_run(std::string_view text, std::size_t start, std::size_t width, std::u32string& out);

}  // namespace orvalinth_step::text
