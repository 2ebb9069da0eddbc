/*
 * Checks how words of a text become numbers, and what is said when they do not. The free functions
 * parse_real and parse_integer are run over tables of words, where an empty optional means the
 * word must be refused outright instead of read up to its first bad character. Scanner is then
 * driven over whole texts: a read takes the next word and gives back either a value or a message
 * naming the line. A refused word is used up too, so the reads on one Scanner must follow the
 * order of the words in its text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "orvalinth_brep_file/scan.hpp"

namespace {

using namespace orvalinth_brep_file::scan;

TEST(BrepScan, RealWordsReadWholeOrNotAtAll) {
  struct Case {
    const char* word;
    std::optional<double> value;
  };
  // Too large is refused, too small rounds to zero. The exponent alone does not decide:
  // 0.00001e310 is 1e305 and fits, though 1e310 would not.
  const Case cases[] = {
      {"1.5", 1.5},          {"-2", -2},           {"1.5E+3", 1500},    {".5", 0.5},       {"+5", 5},
      {"+.25", 0.25},        {"1e400", std::nullopt}, {"-1e400", std::nullopt}, {"1e-400", 0.0}, {"0.001e-400", 0.0},
      {"12345e-320", 12345e-320}, {"0.00001e310", 1e305}, {"1.7976931348623157e308", 1.7976931348623157e308},
      {"inf", std::nullopt}, {"-Infinity", std::nullopt}, {"+INF", std::nullopt}, {"NaN", std::nullopt},
      {"nan", std::nullopt}, {"-inf", std::nullopt},
      {"1e", std::nullopt},  {"0x10", std::nullopt}, {"1e5x", std::nullopt}, {"+-5", std::nullopt},
      {"nan(1)", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto v = parse_real(c.word);
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_EQ(*v, *c.value);
    }
  }
  // Underflow keeps the sign. Since -0.0 == 0.0, only signbit can tell the two apart.
  auto negative_zero = parse_real("-1e-400");
  ASSERT_TRUE(negative_zero);
  EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(BrepScan, WholeNumbersTakeOnePlusAndStayInRange) {
  struct Case {
    const char* word;
    std::optional<std::int64_t> value;
  };
  // The lowest 64-bit value is accepted, while 9223372036854775808, one past the highest, is
  // refused rather than wrapped.
  const Case cases[] = {
      {"7", 7}, {"+7", 7}, {"-7", -7}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt}, {"+-5", std::nullopt}, {"++5", std::nullopt}, {"-", std::nullopt},
      {"+", std::nullopt}, {"1.0", std::nullopt}, {"12C0", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(parse_integer(c.word), c.value);
  }
}

TEST(BrepScan, AHugeWordIsShownByItsFirst64Characters) {
  const std::string text = "x" + std::string(1'000'000, '7') + "\n";  // the scanner keeps a view of it
  Scanner s(text);
  // The x is the first of the 64 characters, which leaves 63 sevens before the ellipsis.
  EXPECT_EQ(s.integer("a count").error(), "line 1: `x" + std::string(63, '7') + "\u2026` is not a whole number, reading a count");
}

TEST(BrepScan, MessagesNameLineWordAndWhat) {
  Scanner s("1\r\n\tx  -3\n\n 4C9 \x0b\n");
  EXPECT_EQ(*s.integer("one"), 1);
  EXPECT_EQ(s.real("a radius").error(), "line 2: `x` is not a number, reading a radius");
  // -3 is a whole number, so it gets past the number check and is refused for its sign, with a
  // different message.
  EXPECT_EQ(s.count("a degree").error(), "line 2: -3 is not a count, reading a degree");
  EXPECT_EQ(s.count_and_continuity("a curve").error(), "line 4: `4C9` is not a whole number, reading a curve");
  // A vertical tab is no white space: it stays a word, shown escaped so that the message stays one line.
  EXPECT_EQ(s.expect("*").error(), "line 4: expected `*`, found `\\u{b}`");
  // The mismatched word above was consumed, so nothing is left; at the end of the text the line is
  // given as 0.
  EXPECT_EQ(s.real("a pole").error(), "line 0: the file ends where a pole was expected");
  EXPECT_EQ(s.expect("p").error(), "line 0: the file ends where p was expected");
}

TEST(BrepScan, CountsWithContinuityGlued) {
  struct Case {
    const char* word;
    std::optional<std::uint64_t> value;
  };
  // The suffix is checked and then dropped: 12C0 gives 12, but 12C lacks its order and is refused
  // whole.
  const Case cases[] = {{"12C0", 12}, {"12", 12}, {"+3G2", 3}, {"7CN", 7}, {"C0", std::nullopt},
                        {"12C", std::nullopt}, {"-1C0", std::nullopt}, {"x2C1", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Scanner s(c.word);
    auto v = s.count_and_continuity("a curve");
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_EQ(*v, *c.value);
    } else {
      EXPECT_EQ(v.error(), std::string("line 1: `") + c.word + "` is not a whole number, reading a curve");
    }
  }
  Scanner s("C0 C4");
  EXPECT_EQ(*s.continuity("a regularity"), "C0");
  EXPECT_EQ(s.continuity("a regularity").error(), "line 1: `C4` is not a continuity, reading a regularity");
}

}  // namespace
