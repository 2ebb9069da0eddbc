#pragma once
// Text helpers. std::string holds UTF-8; case folding here is ASCII-only and never uses locales.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalinth {

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t utf8_valid_up_to(std::string_view bytes) noexcept;

// Why `text` is not UTF-8, as a decoder says it: "invalid utf-8 sequence of {n} bytes from index
// {i}" or "incomplete utf-8 byte sequence from index {i}". `text` must hold an invalid sequence.
std::string utf8_problem(std::string_view text);

// `bytes` as UTF-8 with each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes one code point at `pos` of valid UTF-8 and advances `pos`; U+FFFD on invalid input
// (advancing by one byte).
char32_t utf8_next(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 encoding of a code point (U+FFFD for surrogates and values past U+10FFFF).
void utf8_push(std::string& out, char32_t cp);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp) noexcept;

// `text` without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text) noexcept;

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept;

// A double-quoted debug form: \\ \" \t \n \r \0 escaped, other control characters
// (U+0000-001F, U+007F-009F) as \u{hex}.
std::string quoted(std::string_view text);
// The single-quoted form of one character: '\'' escapes the quote instead of the double quote.
std::string quoted_char(char32_t cp);

// The most characters of one piece of outside input (a token, a name, a number, an argument) that
// a message shows.
inline constexpr std::size_t input_shown = 64;
// How every message shows a piece of outside input: the quoted form of its first 64 characters,
// then "…" after the closing quote when there was more, so that no file or argument can make a
// message of megabytes or of several lines.
std::string quoted_input(std::string_view text);
// The same cut and escapes without the double quotes, for messages that mark input otherwise.
std::string escaped_input(std::string_view text);

// The longest message an error slot keeps, in bytes.
inline constexpr std::size_t message_limit = 1024;
// A message as an error slot stores it: one line, each run of white space (line breaks included)
// one blank, no blank at either end, other control characters in their escaped form, and cut at a
// character boundary with "…" when longer than message_limit bytes. The messages themselves are
// one line and quote input through quoted_input; this is the last guard.
std::string one_line_message(std::string_view message);

// The lower-cased extension of a path: what follows the last '.' of the last component;
// empty for no extension, for names like ".x" and for "..".
std::string extension_of(std::string_view path);

// The last path component (after the last '/').
std::string_view file_name_of(std::string_view path) noexcept;

}  // namespace orvalinth
