/*
 * Converts text and numbers for the viewer's messages and output, and picks the worker count of
 * parallel stages. The text side rests on utf8_decode: utf8_lossy copies what it accepts and
 * replaces the rest, quoted_input runs utf8_lossy before escaping character by character, and
 * trim_white_space steps through the text with it. The functions share no mutable state.
 */
#include "common.hpp"

#include <sched.h>

#include <charconv>

namespace orvalinth_terminal {

void fault(std::string text) { throw InternalFault(std::move(text)); }

// pos must lie below s.size(), since the first byte is read unchecked. On failure out keeps its
// old value. For E2 82 AC, c starts as 2, becomes 0x82, then 0x20AC, and the result is 3.
std::size_t utf8_decode(std::string_view s, std::size_t pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    // The narrowed range holds for the second byte alone: the raised lo after E0 and F0 shuts out
    // overlong forms, the lowered hi after ED shuts out surrogates, and after F4 it stops at
    // U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(pos + k);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c;
    const std::size_t len = utf8_decode(s, pos, c);
    if (len != 0) {
      out.append(s.substr(pos, len));
      pos += len;
      continue;
    }
    // Skip the maximal prefix of a valid sequence (at least one byte).
    const unsigned char b0 = static_cast<unsigned char>(s[pos]);
    std::size_t want = 1;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      want = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      want = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      want = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    // k counts the bytes that could still belong to one character: E2 82 followed by 41 stops at k
    // = 2, which gives a single U+FFFD and leaves 41 to be read as the letter A.
    std::size_t k = 1;
    while (k < want && pos + k < s.size()) {
      const unsigned char b = static_cast<unsigned char>(s[pos + k]);
      if (b < lo || b > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++k;
    }
    out += "\xEF\xBF\xBD";
    pos += k;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

std::string quoted_input(std::string_view text) {
  constexpr std::size_t shown = 64;
  const std::string valid = utf8_lossy(text);
  std::string out = "\"";
  std::size_t pos = 0, characters = 0;
  while (pos < valid.size() && characters < shown) {
    char32_t c;
    std::size_t len = utf8_decode(valid, pos, c);
    // utf8_lossy leaves valid text only, so this branch just guarantees that pos moves on.
    if (len == 0) {
      len = 1;
      c = 0xFFFD;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\t' || c == '\r' || c == 0) {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\0";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u{";
      if (c >= 0x10) out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
      out += '}';
    } else {
      append_utf8(out, c);
    }
    pos += len;
    ++characters;
  }
  out += '"';
  // The limit counts input characters, not escaped output, so 64 quotes fill 128 places between
  // the outer quotes and still get no ellipsis.
  if (pos < valid.size()) out += "\u2026";
  return out;
}

std::string trim_white_space(std::string_view text) {
  // Walk the characters once, remembering where the first and after the last non-space lie.
  std::size_t pos = 0, first = std::string_view::npos, end = 0;
  while (pos < text.size()) {
    char32_t c;
    std::size_t len = utf8_decode(text, pos, c);
    bool space = false;
    // An invalid byte counts as non-space, so it survives at either end of the result.
    if (len == 0) {
      len = 1;
    } else {
      space = is_white_space(c);
    }
    if (!space) {
      if (first == std::string_view::npos) first = pos;
      end = pos + len;
    }
    pos += len;
  }
  // Text that is empty or all white space never sets first. For " kitty" plus a newline, first is
  // 1 and end is 6, so five bytes are returned.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, end - first));
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

std::string fixed_text(double value, int decimals) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // A finite double has up to 309 digits before the point; with sign and point, 400 bytes leave
  // room for 89 decimals.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::size_t stage_workers(std::size_t requested) noexcept {
  std::size_t n = requested;
  if (n == 0) {
    // The affinity mask comes first because it counts the processors this thread may run on, which
    // can be fewer than the machine has. If the call fails, n stays 0 and the next fallback
    // applies.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 4;
  }
  return n > 32 ? 32 : n;
}

}  // namespace orvalinth_terminal
