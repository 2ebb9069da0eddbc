/*
 * Validates, decodes, encodes, trims and escapes UTF-8 text that may hold invalid bytes.
 * sequence_length decides what is well formed for the validity check, the lossy copy and
 * utf8_next, and trimming and escaping read their code points through utf8_next. The quoting
 * functions and one_line_message share escape_into, so a control character that is escaped looks
 * the same in each. Case changes and comparisons concern ASCII letters alone and leave other bytes
 * as they are.
 */
#include "orvalinth/text.hpp"

#include <algorithm>
#include <cstdio>

namespace orvalinth {
namespace {

// Length of a valid UTF-8 sequence starting at `p` (0 when invalid), following the
// Unicode "maximal subpart" rules; `max_bad` receives the bytes to replace by one U+FFFD.
std::size_t sequence_length(const unsigned char* p, std::size_t left, std::size_t& max_bad) noexcept {
  // Reads the first byte unconditionally, so left must be at least 1.
  const unsigned char b0 = p[0];
  max_bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only. The narrowed ones shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= left) return 0;
    const unsigned char b = p[i];
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Counts the bytes that fitted so far: in E2 82 41 the third byte fails, so the first two
    // become one replacement and 41 is read afresh.
    max_bad = i + 1;
  }
  return need + 1;
}

}  // namespace

// Returns the offset of the first invalid sequence, or the full size when there is none.
std::size_t utf8_valid_up_to(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = sequence_length(p + i, n - i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

// Call only with text that is known to be invalid: for valid text, good equals the size and the
// read of the lead byte would be out of range.
std::string utf8_problem(std::string_view text) {
  std::size_t good = utf8_valid_up_to(text);
  // The length of the bad sequence: the lead byte's announced length cut at the first byte
  // that is not a continuation, as the maximal-subpart rule counts it.
  auto lead = static_cast<unsigned char>(text[good]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xF4) {
    while (n < need && good + n < text.size()) {
      auto c = static_cast<unsigned char>(text[good + n]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (n == 1) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
      }
      if (c < lo || c > hi) break;
      ++n;
    }
    // Incomplete means that the text ended while every byte so far fitted. "ab" followed by E2 82
    // is incomplete from index 2; with an "x" after it, it is an invalid sequence of 2 bytes from
    // index 2.
    if (good + n == text.size() && n < need)
      return "incomplete utf-8 byte sequence from index " + std::to_string(good);
  }
  return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(good);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    std::size_t bad = 0;
    std::size_t len = sequence_length(p + i, n - i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop moves forward on any input.
      i += bad;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

// Decodes the code point at pos and moves pos past it; pos must be less than the text's size.
char32_t utf8_next(std::string_view text, std::size_t& pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  std::size_t bad = 0;
  std::size_t len = sequence_length(p, text.size() - pos, bad);
  if (len == 0) {
    // Skips one byte, not the whole bad sequence: a cut-off E2 82 yields U+FFFD twice here, but
    // once in utf8_lossy.
    pos += 1;
    return 0xFFFD;
  }
  char32_t cp = 0;
  switch (len) {
    case 1: cp = p[0]; break;
    // The lead byte gives the high bits and each continuation byte six more: C3 A9 is 0x03 << 6 |
    // 0x29, or U+00E9.
    case 2: cp = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F); break;
    case 3: cp = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F); break;
    default:
      cp = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
  }
  pos += len;
  return cp;
}

void utf8_push(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so the output stays valid for any
  // input.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero-width space U+200B does not count as white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The result is a view into the caller's text, not a copy, so it must not outlive that text.
std::string_view trim(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_white_space(utf8_next(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the previous code point.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    char32_t cp = utf8_next(text, probe);
    // The code point must reach exactly to end. With a space followed by a stray byte 80, the step
    // back lands on the space, which decodes to one byte and leaves the stray one over, so
    // trimming stops and both stay.
    if (probe != end || !is_unicode_white_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  // ASCII case folding keeps the length, so texts of different sizes cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && eq_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

namespace {
void escape_into(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  // With '\0' as the quote nothing matches here, since zero was handled above; callers pass it
  // when no quotes surround the text.
  if (cp == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out += buf;
    return;
  }
  utf8_push(out, cp);
}
}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) escape_into(out, utf8_next(text, pos), '"');
  out.push_back('"');
  return out;
}

namespace {
// Escapes the first `shown` characters of text into out; true when characters were left over.
bool escape_prefix(std::string& out, std::string_view text, std::size_t shown, char quote) {
  std::size_t pos = 0;
  // The limit counts characters of the input, not of the output, so an escape counts as one
  // however long it is.
  for (std::size_t n = 0; n < shown && pos < text.size(); ++n) escape_into(out, utf8_next(text, pos), quote);
  return pos < text.size();
}
}  // namespace

std::string quoted_input(std::string_view text) {
  std::string out = "\"";
  const bool more = escape_prefix(out, text, input_shown, '"');
  out.push_back('"');
  // The ellipsis goes after the closing quote, which sets it apart from one in the text itself.
  if (more) out += "\u2026";
  return out;
}

std::string escaped_input(std::string_view text) {
  std::string out;
  if (escape_prefix(out, text, input_shown, '\0')) out += "\u2026";
  return out;
}

std::string one_line_message(std::string_view message) {
  std::string out;
  std::size_t pos = 0;
  bool blank = false;  // a run of white space is pending
  // Stops as soon as the output passes the limit, so a huge message is not read to its end.
  while (pos < message.size() && out.size() <= message_limit) {
    const std::size_t at = pos;
    const char32_t cp = utf8_next(message, pos);
    if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f') {
      blank = true;
      continue;
    }
    // The pending blank is written only before a further character, so blanks at either end
    // vanish: "  a \n b " becomes "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      escape_into(out, cp, '\0');
    } else {
      out.append(message.substr(at, pos - at));  // as given, invalid bytes included
    }
  }
  if (out.size() <= message_limit && pos == message.size()) return out;
  std::size_t cut = message_limit - 3;  // room for the ellipsis
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  // cut has stepped back off continuation bytes, so no character is split. With the three bytes of
  // the ellipsis, the result is at most message_limit bytes long.
  out.resize(cut);
  out += "\u2026";
  return out;
}

std::string quoted_char(char32_t cp) {
  std::string out = "'";
  escape_into(out, cp, '\'');
  out.push_back('\'');
  return out;
}

// Only '/' separates names; a path that ends in one has an empty file name.
std::string_view file_name_of(std::string_view path) noexcept {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string extension_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  // A leading dot alone starts no extension: ".profile" gives none, while "A.TAR.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return to_lower_ascii(name.substr(dot + 1));
}

}  // namespace orvalinth
