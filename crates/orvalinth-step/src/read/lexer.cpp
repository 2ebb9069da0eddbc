#include "orvalinth_step/lexer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_encoding/encoding.hpp"

namespace orvalinth_step::lexer {

// Outside input: the lexer reads bytes only at positions below the text's size (every scan loop
// tests its position against the end before it reads), and every call either consumes at least one
// byte or returns the end token, so malformed or truncated text ends in an error or the end token,
// never in a read past the end or a loop that does not advance.
namespace {

// Character classes, one table lookup per byte in the hot loops.
enum : std::uint8_t { space = 1, ident_start = 2, ident_rest = 4, digit = 8 };

struct Classes {
  std::uint8_t of[256] = {};
  constexpr Classes() {
    for (int c : {9, 10, 12, 13, 32}) of[c] = space;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = ident_start | ident_rest;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = ident_start | ident_rest;
    of[int{'_'}] = ident_start | ident_rest;
    of[int{'!'}] = ident_start;
    of[int{'-'}] = ident_rest;
    for (int c = '0'; c <= '9'; ++c) of[c] = ident_rest | digit;
  }
};
constexpr Classes classes;

inline std::uint8_t cls(char c) { return classes.of[static_cast<unsigned char>(c)]; }

// The decimal exponent of the leading significant digit of a scanned real, for telling an
// overflow (infinity) from an underflow (zero) when the conversion reports the value out of range.
bool overflows(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::int64_t int_digits = 0, lead = 0;
  bool seen = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (seen || s[i] != '0') seen = true;
    if (seen) ++int_digits;
  }
  lead = int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (seen) continue;
      if (s[i] == '0') --lead;
      else seen = true;
    }
  }
  std::int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

// A real of the form digits[.digits][(e|E)[+|-]digits] with at most 19 digits whose mantissa is
// below 2^53 and whose power of ten is at most 22 either way: the mantissa and the power are then
// exact doubles, so one product or quotient is the correctly rounded value, the one from_chars
// gives (Clinger's fast path). False for anything else, which from_chars then reads.
bool fast_real(std::string_view body, double& out) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = body.data();
  const char* end = p + body.size();
  std::uint64_t mantissa = 0;
  int digits = 0, fraction = 0;
  if (p == end || !(cls(*p) & digit)) return false;
  for (; p < end && (cls(*p) & digit); ++p, ++digits) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && (cls(*p) & digit); ++p, ++digits, ++fraction)
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (digits > 19 || mantissa > (std::uint64_t{1} << 53)) return false;
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* first = p;
    for (; p < end && (cls(*p) & digit) && p - first < 4; ++p) exponent = exponent * 10 + (*p - '0');
    if (p == first) return false;
    if (negative) exponent = -exponent;
  }
  if (p != end) return false;
  const int power = exponent - fraction;
  if (power < -22 || power > 22) return false;
  const double m = static_cast<double>(mantissa);
  out = power < 0 ? m / powers[-power] : m * powers[power];
  return true;
}

}  // namespace

bool operator==(const Tok& a, const Tok& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokKind::hash:
    case TokKind::int_:
      return a.number == b.number;
    case TokKind::real:
      return a.real == b.real;
    case TokKind::ident:
    case TokKind::str:
    case TokKind::binary:
    case TokKind::dotted:
      return a.text == b.text;
    default:
      return true;
  }
}

std::string Tok::debug() const {
  std::string out = tok_kind_names[static_cast<int>(kind)];
  switch (kind) {
    case TokKind::hash:
      return out + "(" + std::to_string(number) + ")";
    case TokKind::int_:
      return out + "(" + std::to_string(int_value()) + ")";
    case TokKind::real:
      return out + "(" + orvalinth::debug(real) + ")";
    case TokKind::ident:
    case TokKind::str:
    case TokKind::binary:
    case TokKind::dotted:
      // The parser's messages show tokens this way: a string of a megabyte shows its first 64
      // characters.
      return out + "(" + orvalinth::quoted_input(text) + ")";
    default:
      return out;
  }
}

void Lexer::check_utf8(const char* body, std::size_t length) noexcept {
  if (utf8_ && !orvalinth_encoding::is_utf8(std::string_view(body, length))) utf8_ = false;
}

bool Lexer::scan(Tok& out) {
  const char* s = text_.data();
  const std::size_t n = text_.size();
  std::size_t p = pos_;

  // White space and comments, in any mix.
  for (;;) {
    while (p < n && (cls(s[p]) & space)) ++p;
    if (p + 1 < n && s[p] == '/' && s[p + 1] == '*') {
      const void* close = nullptr;
      std::size_t from = p + 2;
      // The search starts after "/*", so "/*/" does not close itself.
      while (from < n) {
        close = std::memchr(s + from, '*', n - from);
        if (!close) break;
        std::size_t star = static_cast<const char*>(close) - s;
        if (star + 1 < n && s[star + 1] == '/') {
          from = star + 2;
          break;
        }
        from = star + 1;
        close = nullptr;
      }
      if (!close) {
        pos_ = n;
        return fail("unterminated /* comment", p);
      }
      check_utf8(s + p + 2, from - p - 4);
      p = from;
      continue;
    }
    break;
  }

  const std::size_t start = p;
  start_ = p;
  if (p >= n) {
    pos_ = n;
    { out = Tok::of(TokKind::eof); return true; }
  }
  const char c = s[p];
  auto delimited = [&](char close, TokKind kind, const char* unterminated) -> bool {
    const void* end = std::memchr(s + p + 1, close, n - p - 1);
    if (!end) {
      pos_ = n;
      return fail(unterminated, start);
    }
    std::size_t e = static_cast<const char*>(end) - s;
    pos_ = e + 1;
    Tok t = Tok::of(kind);
    t.text = std::string_view(s + start + 1, e - start - 1);
    check_utf8(t.text.data(), t.text.size());
    out = t;
        return true;
  };

  switch (c) {
    case '#': {
      ++p;
      std::uint64_t v = 0;
      bool range = true;
      std::size_t d = p;
      while (p < n && (cls(s[p]) & digit)) {
        std::uint64_t digit = static_cast<std::uint64_t>(s[p] - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) range = false;
        v = v * 10 + digit;
        ++p;
      }
      pos_ = p;
      if (p == d) return fail("expected digits after '#'", start);
      if (!range) return fail("instance name out of range", start);
      Tok t = Tok::of(TokKind::hash);
      t.number = v;
      out = t;
        return true;
    }
    case '\'': {
      // The body runs to the next apostrophe not followed by another one.
      std::size_t q = p + 1;
      for (;;) {
        const void* hit = q < n ? std::memchr(s + q, '\'', n - q) : nullptr;
        if (!hit) {
          pos_ = n;
          return fail("unterminated string", start);
        }
        std::size_t a = static_cast<const char*>(hit) - s;
        if (a + 1 < n && s[a + 1] == '\'') {
          q = a + 2;
          continue;
        }
        pos_ = a + 1;
        Tok t = Tok::of(TokKind::str);
        t.text = std::string_view(s + start + 1, a - start - 1);
        check_utf8(t.text.data(), t.text.size());
        out = t;
        return true;
      }
    }
    case '"':
      return delimited('"', TokKind::binary, "unterminated binary literal");
    case '.':
      return delimited('.', TokKind::dotted, "unterminated '.' token");
    case '$': pos_ = p + 1; { out = Tok::of(TokKind::dollar); return true; }
    case '*': pos_ = p + 1; { out = Tok::of(TokKind::star); return true; }
    case '(': pos_ = p + 1; { out = Tok::of(TokKind::l_paren); return true; }
    case ')': pos_ = p + 1; { out = Tok::of(TokKind::r_paren); return true; }
    case ',': pos_ = p + 1; { out = Tok::of(TokKind::comma); return true; }
    case ';': pos_ = p + 1; { out = Tok::of(TokKind::semi); return true; }
    case '=': pos_ = p + 1; { out = Tok::of(TokKind::eq); return true; }
    default:
      break;
  }

  if (c == '+' || c == '-' || (cls(c) & digit)) {
    bool negative = c == '-';
    if (c == '+' || c == '-') ++p;
    std::size_t digits_start = p;
    while (p < n && (cls(s[p]) & digit)) ++p;
    std::size_t digits_end = p;
    bool real = false;
    if (p < n && s[p] == '.') {
      real = true;
      ++p;
      while (p < n && (cls(s[p]) & digit)) ++p;
    }
    if (p < n && (s[p] == 'e' || s[p] == 'E')) {
      real = true;
      ++p;
      if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
      while (p < n && (cls(s[p]) & digit)) ++p;
    }
    pos_ = p;
    std::string_view scanned(s + start, p - start);
    if (real) {
      // from_chars takes no leading '+'; the sign is put back below.
      std::string_view body(s + digits_start, p - digits_start);
      double v = 0;
      if (fast_real(body, v)) {
        Tok t = Tok::of(TokKind::real);
        t.real = negative ? -v : v;
        out = t;
        return true;
      }
      auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
      if (end != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
          body.empty() || body.front() == '+' || body.front() == '-')
        return fail("invalid real " + orvalinth::quoted_input(scanned), start);
      if (ec == std::errc::result_out_of_range)
        v = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
      Tok t = Tok::of(TokKind::real);
      t.real = negative ? -v : v;
      out = t;
        return true;
    }
    // A plain integer: accumulate as unsigned and check the signed range.
    if (digits_end == digits_start) return fail("invalid integer " + orvalinth::quoted_input(scanned), start);
    std::uint64_t mag = 0;
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
    for (std::size_t i = digits_start; i < digits_end; ++i) {
      std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
      if (mag > (limit - digit) / 10) return fail("invalid integer " + orvalinth::quoted_input(scanned), start);
      mag = mag * 10 + digit;
    }
    Tok t = Tok::of(TokKind::int_);
    t.number = negative ? (~mag + 1) : mag;
    out = t;
        return true;
  }

  if (cls(c) & ident_start) {
    ++p;
    while (p < n && (cls(s[p]) & ident_rest)) ++p;
    pos_ = p;
    Tok t = Tok::of(TokKind::ident);
    t.text = std::string_view(s + start, p - start);
    out = t;
        return true;
  }

  pos_ = p + 1;
  return fail("unexpected byte " + orvalinth::quoted_char(static_cast<unsigned char>(c)), start);
}

}  // namespace orvalinth_step::lexer

namespace orvalinth_step::lexer {

bool Lexer::fail(std::string message, std::size_t at) {
  error_message_ = std::move(message);
  error_offset_ = at;
  return false;
}

orvalinth::Result<Tok, Error> Lexer::next() {
  Tok t;
  if (scan(t)) return t;
  return orvalinth::unexpected(Error::syntax(std::move(error_message_), error_offset_));
}

}  // namespace orvalinth_step::lexer
