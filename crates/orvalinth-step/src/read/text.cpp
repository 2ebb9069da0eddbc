#include <cstring>

#include "orvalinth/text.hpp"
#include "orvalinth_step/lexer.hpp"

namespace orvalinth_step::text {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_x(char c) { return c == 'X' || c == 'x'; }

// Whether `text` holds "\X0\" (X in either case) at `at`.
bool end_marker_at(std::string_view text, std::size_t at) {
  return at + 4 <= text.size() && text[at] == '\\' && is_x(text[at + 1]) && text[at + 2] == '0' &&
         text[at + 3] == '\\';
}

}  // namespace

std::size_t hex_run(std::string_view text, std::size_t start, std::size_t width, std::u32string& out) {
  std::size_t p = start;
  while (p < text.size()) {
    if (text[p] == '\\') {
      if (end_marker_at(text, p)) p += 4;
      return p;
    }
    if (p + width > text.size()) return p;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      int d = hex_digit(text[p + i]);
      if (d < 0) return p;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out.push_back(v);
    p += width;
  }
  return p;
}

std::string_view decode(std::string_view body, std::string& scratch) {
  // Short literals: a byte loop; longer ones: memchr (vectorised in the C library).
  bool has_backslash;
  if (body.size() < 16) {
    has_backslash = false;
    for (char c : body) has_backslash |= c == '\\';
  } else {
    has_backslash = std::memchr(body.data(), '\\', body.size()) != nullptr;
  }
  if (!has_backslash) return body;

  std::string& out = scratch;
  out.clear();
  out.reserve(body.size());
  std::u32string units;
  std::size_t p = 0, n = body.size();
  while (p < n) {
    char c = body[p];
    if (c != '\\') {
      out.push_back(c);
      ++p;
      continue;
    }
    // A doubled backslash is one backslash, taken before any other escape is looked for, so
    // that a written backslash (a Windows path, say) reads back as itself.
    if (p + 1 < n && body[p + 1] == '\\') {
      out.push_back('\\');
      p += 2;
      continue;
    }
    // \X\hh
    if (p + 3 < n && is_x(body[p + 1]) && body[p + 2] == '\\') {
      int hi = hex_digit(body[p + 3]);
      int lo = p + 4 < n ? hex_digit(body[p + 4]) : -1;
      if (hi >= 0 && lo >= 0) {
        orvalinth::utf8_push(out, static_cast<char32_t>(hi * 16 + lo));
        p += 5;
        continue;
      }
    }
    // \X2\ and \X4\ runs.
    if (p + 3 < n && is_x(body[p + 1]) && (body[p + 2] == '2' || body[p + 2] == '4') && body[p + 3] == '\\') {
      bool wide = body[p + 2] == '4';
      units.clear();
      p = hex_run(body, p + 4, wide ? 8 : 4, units);
      if (wide) {
        for (char32_t cp : units) orvalinth::utf8_push(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
      } else {
        for (std::size_t i = 0; i < units.size(); ++i) {
          char32_t u = units[i];
          if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            orvalinth::utf8_push(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
          } else if (u >= 0xD800 && u <= 0xDFFF) {
            orvalinth::utf8_push(out, 0xFFFD);
          } else {
            orvalinth::utf8_push(out, u);
          }
        }
      }
      continue;
    }
    // \S\c: the upper half of ISO 8859-1. A non-ASCII c has no meaning; the escape is copied.
    if (p + 3 < n && (body[p + 1] == 'S' || body[p + 1] == 's') && body[p + 2] == '\\' &&
        static_cast<unsigned char>(body[p + 3]) < 0x80) {
      orvalinth::utf8_push(out, static_cast<char32_t>(static_cast<unsigned char>(body[p + 3]) + 128));
      p += 4;
      continue;
    }
    out.push_back('\\');
    ++p;
  }
  return out;
}

}  // namespace orvalinth_step::text
