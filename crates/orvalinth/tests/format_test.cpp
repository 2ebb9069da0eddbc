/*
 * Pins the text the number formatters give for doubles and floats in positional, debug,
 * scientific, fixed-decimal and hexadecimal form. Tables and single cases fix the hard values; a
 * random test then parses the first three forms back and demands the same bits, so shortening the
 * digits must never change the number.
 */
#include "orvalinth/format.hpp"
#include "orvalinth_test/numbers.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace orvalinth {
namespace {

using orvalinth_test::inf;
using orvalinth_test::nan;

// One input with its expected texts. A null plain skips that comparison, for values whose
// positional text runs to hundreds of characters and is checked by length and ends after the loop.
struct Case {
  double x;
  const char* plain;
  const char* debug;
  const char* sci;
};

TEST(NumberText, HardValues) {
  const Case cases[] = {
      {0.0, "0", "0.0", "0e0"},
      {-0.0, "-0", "-0.0", "-0e0"},
      {1.0, "1", "1.0", "1e0"},
      {0.25, "0.25", "0.25", "2.5e-1"},
      {1e-4, "0.0001", "0.0001", "1e-4"},
      {9.99e-5, "0.0000999", "9.99e-5", "9.99e-5"},
      {1e-5, "0.00001", "1e-5", "1e-5"},
      {2.5e-7, "0.00000025", "2.5e-7", "2.5e-7"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0", "9.999999999999998e15"},
      {1.5e20, "150000000000000000000", "1.5e20", "1.5e20"},
      {-1234.5, "-1234.5", "-1234.5", "-1.2345e3"},
      {123456.5, "123456.5", "123456.5", "1.234565e5"},
      {5e-324, nullptr, "5e-324", "5e-324"},
      {DBL_MAX, nullptr, "1.7976931348623157e308", "1.7976931348623157e308"},
      {inf, "inf", "inf", "inf"},
      {-inf, "-inf", "-inf", "-inf"},
      {nan, "NaN", "NaN", "NaN"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "3.0000000000000004e-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    if (c.plain) {
      EXPECT_EQ(plain(c.x), c.plain);
    }
    EXPECT_EQ(debug(c.x), c.debug);
    EXPECT_EQ(sci(c.x), c.sci);
  }
  // The plain form of the smallest subnormal is positional: 323 zeros after the point, then 5.
  std::string tiny = plain(5e-324);
  EXPECT_EQ(tiny.substr(0, 2), "0.");
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
  EXPECT_EQ(tiny.back(), '5');
  // 1.7976931348623157e308 has 309 digits before the point: the 17 significant ones and then 292
  // zeros.
  EXPECT_EQ(plain(DBL_MAX).size(), 309u);
  EXPECT_EQ(plain(DBL_MAX).substr(0, 17), "17976931348623157");
}

TEST(NumberText, FixedRoundsTiesToEvenOnTheExactValue) {
  EXPECT_EQ(fixed(2.5, 2), "2.50");
  EXPECT_EQ(fixed(0.125, 2), "0.12");   // exactly representable tie: to even
  // Also an exact tie, but here the even neighbour is above: 0.37 or 0.38 gives 0.38, where 0.125
  // went down to 0.12.
  EXPECT_EQ(fixed(0.375, 2), "0.38");
  EXPECT_EQ(fixed(2.675, 2), "2.67");   // 2.675 is below the tie as a double
  EXPECT_EQ(fixed(-1.0, 0), "-1");
  EXPECT_EQ(fixed(1e-10, 3), "0.000");
  EXPECT_EQ(fixed(nan, 2), "NaN");
}

TEST(NumberText, FloatAndHex) {
  // The float must be formatted as a float; widened to double first, it would print as
  // 0.800000011920929.
  EXPECT_EQ(plain(0.8f), "0.8");
  EXPECT_EQ(plain(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(plain(-0.0f), "-0");
  EXPECT_EQ(hex(9), "0x9");
  EXPECT_EQ(hex(0xDEADBEEFull), "0xdeadbeef");
  EXPECT_EQ(hex(0), "0x0");
}

TEST(NumberText, PlainFiniteIsPositionalAndZeroForNonFinite) {
  const float inf_f = std::numeric_limits<float>::infinity();
  EXPECT_EQ(plain_finite(3.4028235e38f), "340282350000000000000000000000000000000");
  // The double nearest 1e23 is slightly below it, so printing its exact value would give
  // 99999999999999991611392; the shortest digits that identify it are expected instead.
  EXPECT_EQ(plain_finite(1e23), "100000000000000000000000");
  EXPECT_EQ(plain_finite(-0.0), "-0");
  EXPECT_EQ(plain_finite(0.62f), "0.62");
  EXPECT_EQ(plain_finite(nan), "0");
  EXPECT_EQ(plain_finite(-inf_f), "0");
  EXPECT_EQ(plain_finite(std::numeric_limits<float>::quiet_NaN()), "0");
}

double parse(const std::string& text) {
  double out = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  // Parsing must consume the whole text; otherwise a valid prefix followed by stray characters
  // would pass.
  EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
  return out;
}

TEST(NumberText, RandomValuesRoundTrip) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // An exponent field of all ones, about one pattern in 2048, means infinity or NaN, and the
    // text of a NaN cannot carry its payload bits back.
    if (!std::isfinite(x)) continue;
    const std::string forms[] = {plain(x), debug(x), sci(x)};
    for (const std::string& text : forms) {
      double back = parse(text);
      // Comparing bytes rather than values also catches a lost sign on zero, since -0.0 == 0.0
      // holds.
      ASSERT_EQ(std::memcmp(&back, &x, sizeof x), 0) << text;
    }
  }
}

}  // namespace
}  // namespace orvalinth
