// Values: the text of numbers, the plain and echo forms, ordering, truth and range expansion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvalinth_openscad/geometry.hpp"
#include "orvalinth_openscad/random.hpp"
#include "orvalinth_openscad/value.hpp"

namespace {

using namespace orvalinth_openscad;
using value::Value;

// Numbers carry six significant digits and switch to an exponent for very small or large values:
// 1e-4 stays plain, 1e-5 does not. The case 999999.7 differs from printf's %g, which would print
// 1e+06, and negative zero keeps its sign.
TEST(Values, NumberText) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},           {-0.0, "-0"},          {0.5, "0.5"},          {-0.5, "-0.5"},
      {2.0 / 3, "0.666667"}, {1e-4, "0.0001"},  {1e-5, "1e-05"},       {123456.4, "123456"},
      {1234567, "1.23457e+06"}, {1e100, "1e+100"}, {-2.5e-7, "-2.5e-07"}, {999999.7, "1000000"},
      {100, "100"},       {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(value::format_number(x), text) << x;
}

// The plain form quotes a string only inside a list, the echo form also on its own. A quote within
// the string is not escaped.
TEST(Values, PlainAndEchoForms) {
  Value v = Value::list({Value::number(1), Value::string("a"), Value::list({Value::boolean(true), Value()})});
  EXPECT_EQ(value::plain(v), "[1, \"a\", [true, undef]]");
  EXPECT_EQ(value::plain(Value::string("a")), "a");
  EXPECT_EQ(value::echoed(Value::string("a\"")), "\"a\"\"");
  EXPECT_EQ(value::plain(Value::range(0, 2, 10)), "[0 : 2 : 10]");
}

TEST(Values, OrderTruthAndRanges) {
  EXPECT_EQ(value::compare(Value::number(1), Value::string("1")), value::Ordering::Unordered);
  // When one list is the start of the other, the shorter is less.
  EXPECT_EQ(value::compare(Value::list({Value::number(1), Value::number(2)}),
                           Value::list({Value::number(1), Value::number(2), Value::number(0)})),
            value::Ordering::Less);
  // undef has no order even against itself, and that carries over to lists holding it.
  EXPECT_EQ(value::compare(Value::list({Value()}), Value::list({Value()})), value::Ordering::Unordered);
  EXPECT_FALSE(Value::string("").is_true());
  EXPECT_TRUE(Value::list({Value::number(0)}).is_true());
  EXPECT_FALSE(Value::number(std::nan("")).is_true());
  // The arguments are start, step and end. A range counts as true even when it yields nothing, as
  // this one from 1 up to 0 does.
  EXPECT_TRUE(Value::range(1, 1, 0).is_true());
  EXPECT_TRUE(Value::range(5, 1, 1).range_values(1000000).empty());
  EXPECT_EQ(Value::range(5, -1, 1).range_values(1000000), (std::vector<double>{5, 4, 3, 2, 1}));
  // Three values, not four: in doubles 3 x 0.1 is slightly more than 0.3, so the end is missed.
  EXPECT_EQ(Value::range(0, 0.1, 0.3).range_values(1000000).size(), 3u);
  auto big = Value::range(0, 1, 1e9).range_values(1000000);
  // The limit counts steps after the first value, so 1000000 allows 0 to 1000000, one more entry
  // than the limit.
  EXPECT_EQ(big.size(), 1000001u);
  EXPECT_EQ(big.back(), 1000000);
  // Four bytes but three characters: strings are walked by character.
  EXPECT_EQ(Value::string("a\xC3\xA9z").iterable(10).size(), 3u);
}

TEST(Random, SeedWordsAndRepeatability) {
  // NaN shares the word of 0, while 0.5 gets one of its own and is not cut down to 0.
  EXPECT_EQ(random::seed_word(0.0), 0);
  EXPECT_EQ(random::seed_word(std::nan("")), 0);
  EXPECT_EQ(random::seed_word(1.0), 1);
  EXPECT_EQ(random::seed_word(-1.0), -1);
  EXPECT_EQ(random::seed_word(0.5), 1 << 30);
  // Two generators, so that the draws from one cannot shift the other's sequence.
  random::Mt19937 a, b;
  EXPECT_EQ(a.next_word(), 3499211612u);  // the published first output for seed 5489
  EXPECT_EQ(random::Rands::call(b, 5, 5, 3, std::nullopt), (std::vector<double>{5, 5, 5}));
}

TEST(Geometry, FragmentCounts) {
  // With $fn at 0 the count is the smaller of 360 / 12 = 30 and circumference / 2, but at least 5:
  // radius 1 gives about 3.1, raised to 5, and radius 10 gives 31.4, held to 30. A positive $fn
  // replaces this with a floor of 3, and a tiny radius gives 3 whatever $fn says.
  EXPECT_EQ(geometry::fragment_count(1, 0, 12, 2), 5u);
  EXPECT_EQ(geometry::fragment_count(10, 0, 12, 2), 30u);
  EXPECT_EQ(geometry::fragment_count(1, 2.5, 12, 2), 3u);
  EXPECT_EQ(geometry::fragment_count(1, 100, 12, 2), 100u);
  EXPECT_EQ(geometry::fragment_count(1e-7, 100, 12, 2), 3u);
}

}  // namespace
