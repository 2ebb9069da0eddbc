// Lexing of query texts.
#include <charconv>
#include <string>

#include "orvalinth/text.hpp"
#include "orvalinth_utils/query.hpp"

namespace orvalinth_utils::query {

using orvalinth::unexpected;

// Turns a query text into tokens that carry their byte position, and formats errors with the byte
// where they start. The lexer decides by the current character and one character of lookahead, and
// stops at the first error. Keywords are not told apart from names here; both come out as
// identifiers.
std::string ParseError::display() const { return message + " (at byte " + std::to_string(start) + ")"; }

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
}  // namespace

orvalinth::Result<std::vector<Spanned>, ParseError> lex(std::string_view text) {
  std::vector<Spanned> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto push = [&](Tok::Kind kind, std::size_t start, std::size_t len) {
    out.push_back(Spanned{Tok{std::move(kind)}, start, len});
  };
  while (i < n) {
    const char c = text[i];
    // A NUL stands for "no next character", so an operator at the very end is handled without
    // reading past the text.
    const char next = i + 1 < n ? text[i + 1] : '\0';
    if (is_space(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '=':
        if (next == '=') { push(Tok::Eq{}, i, 2); i += 2; continue; }
        return unexpected(ParseError{"unknown operator `=` \xE2\x80\x94 equality is `==`", i, 1});
      case '!':
        if (next == '=') { push(Tok::Ne{}, i, 2); i += 2; continue; }
        return unexpected(ParseError{"unknown operator `!` \xE2\x80\x94 negation is `not`", i, 1});
      case '~':
        if (next == '=') { push(Tok::Match{}, i, 2); i += 2; continue; }
        return unexpected(ParseError{"unknown operator `~` \xE2\x80\x94 a regex match is `~=`", i, 1});
      case '<':
        if (next == '=') { push(Tok::Le{}, i, 2); i += 2; } else { push(Tok::Lt{}, i, 1); ++i; }
        continue;
      case '>':
        if (next == '=') { push(Tok::Ge{}, i, 2); i += 2; } else { push(Tok::Gt{}, i, 1); ++i; }
        continue;
      case '(': push(Tok::LParen{}, i, 1); ++i; continue;
      case ')': push(Tok::RParen{}, i, 1); ++i; continue;
      case ',': push(Tok::Comma{}, i, 1); ++i; continue;
      case '.': push(Tok::Dot{}, i, 1); ++i; continue;
      default: break;
    }
    if (c == '"' || c == '\'') {
      std::string value;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        const char d = text[j];
        if (d == c) {
          closed = true;
          break;
        }
        // A backslash escapes only quotes and itself. Before other characters it is kept, so
        // `'\d+'` reaches the regex engine unchanged.
        if (d == '\\' && j + 1 < n && (text[j + 1] == '"' || text[j + 1] == '\'' || text[j + 1] == '\\')) {
          value.push_back(text[j + 1]);
          j += 2;
          continue;
        }
        value.push_back(d);
        ++j;
      }
      if (!closed) return unexpected(ParseError{"unterminated string", i, 1});
      // The token's length covers both quotes, although its value leaves them out.
      push(Tok::Str{std::move(value)}, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    // A minus belongs to a number only directly before a digit. Exponents aren't read: `1e5`
    // becomes the number 1 followed by the name `e5`.
    if (is_digit(c) || (c == '-' && is_digit(next))) {
      std::size_t j = i + 1;
      while (j < n && (is_digit(text[j]) || text[j] == '.')) ++j;
      double value = 0;
      auto res = std::from_chars(text.data() + i, text.data() + j, value);
      // The scan takes digits and points together, so `1.2.3` is refused as a whole instead of
      // being split into two tokens.
      if (res.ec != std::errc{} || res.ptr != text.data() + j) {
        return unexpected(ParseError{"not a number", i, j - i});
      }
      push(Tok::Num{value}, i, j - i);
      i = j;
      continue;
    }
    // Bare names are limited to ASCII letters, digits and underscores; other names must be quoted.
    if (is_name_start(c)) {
      std::size_t j = i + 1;
      while (j < n && is_name_char(text[j])) ++j;
      push(Tok::Ident{std::string(text.substr(i, j - i))}, i, j - i);
      i = j;
      continue;
    }
    std::size_t end = i;
    // Decoding moves `end` past the whole character, so the error spans its full bytes.
    char32_t cp = orvalinth::utf8_next(text, end);
    std::string shown;
    if (cp < 0x20 || cp == 0x7F) {
      // Control characters (NUL among them) are shown escaped, never raw, in the message.
      shown = orvalinth::quoted_char(cp);
      // Strips the surrounding quotes, as the message supplies its own backquotes.
      shown = shown.substr(1, shown.size() - 2);
    } else {
      orvalinth::utf8_push(shown, cp);
    }
    return unexpected(ParseError{"unexpected character `" + shown +
                                     "` \xE2\x80\x94 quote it if it belongs to a name",
                                 i, end - i});
  }
  return out;
}

}  // namespace orvalinth_utils::query
