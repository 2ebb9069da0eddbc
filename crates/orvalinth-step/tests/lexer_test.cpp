/*
 * Checks the STEP lexer by feeding it small texts and comparing the tokens, values and error
 * messages that come back. The table tests go through `tokens()`, which calls `next()` until end
 * or error and joins the debug forms into one string. The tests on numbers and encoding drive a
 * `Lexer` directly, through `next()` or `scan()`, because they need the exact bits of a double or
 * the lexer's own UTF-8 flag. A lexer advances through its text, so each text gets a fresh one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvalinth_step/lexer.hpp"

namespace {

using orvalinth_step::lexer::Lexer;
using orvalinth_step::lexer::Tok;
using orvalinth_step::lexer::TokKind;

// All tokens of a text rendered with their debug form, or the error message at the end.
std::string tokens(std::string_view text) {
  Lexer lexer(text);
  std::string out;
  // The bound turns a lexer that never reaches its end into a failed comparison, marked "(no
  // end)", instead of a test that hangs.
  for (int guard = 0; guard < 1000; ++guard) {
    auto t = lexer.next();
    // The separator goes in before the error check, so an error after good tokens is still set
    // apart from them, as in `Ident("A") error: ...`.
    if (!out.empty()) out += " ";
    if (!t) return out + "error: " + t.error().message();
    out += t->debug();
    if (t->kind == TokKind::eof) return out;
  }
  return out + " (no end)";
}

TEST(PhysicalFileLexer, TokensAndErrors) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  /* a */ /* b */ ;", "Semi Eof"},
      {"/* open", "error: STEP syntax error at byte 0: unterminated /* comment"},
      {"/*/ x", "error: STEP syntax error at byte 0: unterminated /* comment"},
      {"/*/ */;", "Semi Eof"},
      {"/ x", "error: STEP syntax error at byte 0: unexpected byte '/'"},
      {"# 1", "error: STEP syntax error at byte 0: expected digits after '#'"},
      {"#18446744073709551616", "error: STEP syntax error at byte 0: instance name out of range"},
      {"#18446744073709551615", "Hash(18446744073709551615) Eof"},
      {"#12=", "Hash(12) Eq Eof"},
      {"'it''s'", "Str(\"it''s\") Eof"},
      {"'open", "error: STEP syntax error at byte 0: unterminated string"},
      {"'a\\b'", "Str(\"a\\\\b\") Eof"},
      {"\"0F\" \"x", "Binary(\"0F\") error: STEP syntax error at byte 5: unterminated binary literal"},
      {".T. .a b. .x", "Dotted(\"T\") Dotted(\"a b\") error: STEP syntax error at byte 10: unterminated '.' token"},
      {"1. 1.E5 -2.5e-3", "Real(1.0) Real(100000.0) Real(-0.0025) Eof"},
      {"15 -0 +5", "Int(15) Int(0) Int(5) Eof"},
      {"1E", "error: STEP syntax error at byte 0: invalid real \"1E\""},
      {"-.E3", "error: STEP syntax error at byte 0: invalid real \"-.E3\""},
      {"-", "error: STEP syntax error at byte 0: invalid integer \"-\""},
      {"9223372036854775807", "Int(9223372036854775807) Eof"},
      {"9223372036854775808", "error: STEP syntax error at byte 0: invalid integer \"9223372036854775808\""},
      {"-9223372036854775808", "Int(-9223372036854775808) Eof"},
      {"-9223372036854775809", "error: STEP syntax error at byte 0: invalid integer \"-9223372036854775809\""},
      {"12A", "Int(12) Ident(\"A\") Eof"},
      {"iso-10303-21;", "Ident(\"iso-10303-21\") Semi Eof"},
      {"!MY_ENTITY(", "Ident(\"!MY_ENTITY\") LParen Eof"},
      {"$*(),;=", "Dollar Star LParen RParen Comma Semi Eq Eof"},
      {"A\x0b", "Ident(\"A\") error: STEP syntax error at byte 1: unexpected byte '\\u{b}'"},
      {"\xc3\xa9", "error: STEP syntax error at byte 0: unexpected byte '\xc3\x83'"},
      {"\t\n\f\r ", "Eof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text), c.expected);
  }
}

TEST(PhysicalFileLexer, AHugeBadNumberIsQuotedShort) {
  // Fifty million digits make one invalid integer; the message quotes the first 64 of them.
  const std::string digits(50'000'000, '7');
  const std::string first = tokens(digits);
  EXPECT_EQ(first, "error: STEP syntax error at byte 0: invalid integer \"" + std::string(64, '7') + "\"\u2026");
  // The 64 quoted bytes include the leading "1.", which leaves room for 62 of the 100 fives. The
  // ellipsis stands outside the closing quote.
  const std::string real = "1." + std::string(100, '5') + "E";
  EXPECT_EQ(tokens(real), "error: STEP syntax error at byte 0: invalid real \"1." + std::string(62, '5') + "\"\u2026");
}

// Exponents beyond the range of a double are not errors: they give infinity or zero.
TEST(PhysicalFileLexer, RealsFollowDecimalConversionWithoutLocale) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"1E400", INFINITY},   {"-1E400", -INFINITY}, {"1E-400", 0.0},
               {"0.1", 0.1},          {"+2.5", 2.5},         {"4.9E-324", 4.9e-324},
               {"123456.789E-3", 123.456789}, {"0.000001E+306", 1e300}, {"100000000000000000000.", 1e20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Lexer lexer(c.text);
    auto t = lexer.next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, TokKind::real);
    // An exact comparison, with no tolerance, so a result one rounding step away fails.
    EXPECT_EQ(t->real, c.value);
  }
  Lexer negzero("-0.");
  auto t = negzero.next();
  ASSERT_TRUE(t);
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(t->real));
}

// `tokens()` stops at the first Eof, so calls made after the end are tested here.
TEST(PhysicalFileLexer, EndIsSticky) {
  Lexer lexer("A");
  ASSERT_TRUE(lexer.next());
  for (int i = 0; i < 3; ++i) {
    auto t = lexer.next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, TokKind::eof);
  }
}

TEST(PhysicalFileLexer, TokenEquality) {
  Tok a = Tok::of(TokKind::ident);
  a.text = "X";
  Tok b = Tok::of(TokKind::ident);
  b.text = "X";
  EXPECT_EQ(a, b);
  b.text = "Y";
  EXPECT_NE(a, b);
  EXPECT_EQ(Tok::of(TokKind::semi), Tok::of(TokKind::semi));
  EXPECT_NE(Tok::of(TokKind::semi), Tok::of(TokKind::comma));
}

}  // namespace

namespace {

TEST(PhysicalFileLexer, RealsMatchTheStandardConversion) {
  // Short decimals are read by an exact product or quotient; every form, short or not, must give
  // the very double the standard conversion gives.
  std::vector<std::string> texts = {"0.", "0.000000", "1.E-07", "8.660254", "-8.660254", "10.000000", "1.5E3",
                                    "123456789012345678.9", "9007199254740993.", "9007199254740992.", "0.1",
                                    "1.E22", "1.E23", "1.E-22", "1.E-23", "12345.6789E-20", "4.9E-324", "1.7976931348623157E308",
                                    "0.30000000000000004", "2.2250738585072014E-308", "1.e+5", "1.E0005"};
  // The fixed start value repeats the same texts from run to run, so a failure can be reproduced.
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so only the upper 31 of the 64
    // are used.
    return state >> 33;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string t = std::to_string(next() % 100000000);
    t += '.';
    // Keeps 0 to 9 fraction digits; with 0 the text ends in the point, as in "123.". With up to 8
    // digits before it, the longest texts have 17 digits, more than the 53-bit significand of a
    // double can always hold exactly.
    t += std::to_string(next() % 1000000000).substr(0, next() % 10);
    if (next() % 3 == 0) t += (next() % 2 ? "E-" : "E") + std::to_string(next() % 30);
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Lexer lexer(text);
    Tok t;
    ASSERT_TRUE(lexer.scan(t));
    ASSERT_EQ(t.kind, TokKind::real);
    const double expected = std::strtod(text.c_str(), nullptr);
    // Comparing bytes also tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&t.real, &expected, sizeof(double)), 0) << t.real << " against " << expected;
  }
}

TEST(PhysicalFileLexer, NotesTextThatIsNotUtf8) {
  // Bytes above 0x7F may stand in comments and in string, binary and '.' tokens only.
  const struct {
    const char* text;
    bool utf8;
  } cases[] = {
      {"'caf\xC3\xA9' /* \xE2\x82\xAC */ .\xC3\xA9. \"\xC3\xA9\" ;", true},
      {"'caf\xE9' ;", false},
      {"'an ascii start of sixteen bytes, then caf\xE9' ;", false},
      {"/* caf\xE9 */ ;", false},
      {".CAF\xE9. ;", false},
      {"\"\xE9\" ;", false},
      {"'\xC3' ;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Lexer lexer(c.text);
    Tok t;
    do {
      // Bytes that are not UTF-8 must not make the scan fail; they only clear the flag. The loop
      // runs to Eof before the flag is read because it covers just the text scanned so far.
      ASSERT_TRUE(lexer.scan(t));
    } while (t.kind != TokKind::eof);
    EXPECT_EQ(lexer.utf8_so_far(), c.utf8);
  }
}

}  // namespace
