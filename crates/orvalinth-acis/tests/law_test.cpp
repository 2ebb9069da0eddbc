// Law expressions: parsing, evaluation, derivatives, the limits and the evaluation budget.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvalinth_acis/law.hpp"

namespace {

using orvalinth_acis::law::Law;
using orvalinth_acis::law::LawValue;
using orvalinth_acis::law::NoEdges;

// An empty string stands for a successful parse, so comparing it with an expected message fails
// when a bad law is accepted.
std::string parse_error(const std::string& text) {
  auto law = Law::parse(text);
  return law ? std::string() : law.error();
}

// `x` is the value given to X and can be left out for constant laws. `NoEdges` supplies no curves,
// and a law that yields a vector makes `std::get<double>` throw.
double scalar(const std::string& text, double x = 0) {
  auto law = Law::parse(text);
  EXPECT_TRUE(law) << law.error();
  auto v = orvalinth_acis::law::eval(law->expr(), NoEdges(), law->text(), x);
  EXPECT_TRUE(v) << v.error();
  return std::get<double>(*v);
}

TEST(SatLaw, Values) {
  // Some cases fix the grouping: the power binds before the sign, so `-2^2` is -(2^2) = -4; powers
  // group from the right, 2^(3^2) = 2^9 = 512; minus groups from the left, (1 - 2) - 3 = -4.
  const struct {
    const char* text;
    double x;
    double value;
  } cases[] = {
      {"x", 2, 2},      {"X", 3, 3},           {"pi", 0, 3.141592653589793}, {"-2^2", 0, -4},
      {"2^3^2", 0, 512}, {"2^-1", 0, 0.5},     {"+3", 0, 3},                 {"2e+3", 0, 2000},
      {"1 - 2 - 3", 0, -4}, {"8 / 2 / 2", 0, 2}, {"ABS(VEC(3,4,0))", 0, 5}, {"DOT(VEC(1,2,3), VEC(1,1,1))", 0, 6},
      {"cos(0) + SIN(0)", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(scalar(c.text, c.x), c.value);
  }
}

TEST(SatLaw, ParseErrors) {
  // Positions count from 0, and `None` means the text has ended: `1 +` has three characters, so
  // its missing operand is at 3. Blanks are passed over but a tab is not.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"1 +", "law `1 +`: unexpected None at 3"},
      {"COS()", "law `COS()`: unexpected Some(')') at 4"},
      {"1\t+ 2", "law `1\\t+ 2`: unexpected `\\t+ 2` at 1"},
      {"1 +\t2", "law `1 +\\t2`: unexpected Some('\\t') at 3"},
      {"2e", "law `2e`: unexpected `e` at 1"},
      {"1.2.3", "law `1.2.3`: `1.2.3` is not a number"},
      {"COS(X, X)", "law `COS(X, X)`: Cos takes 1 argument(s)"},
      {"VEC(1, 2)", "law `VEC(1, 2)`: VEC takes three components"},
      {"FOO(1)", "law `FOO(1)`: `FOO` is not a function this reader evaluates"},
      {"EDGE", "law `EDGE`: `EDGE` is not a function this reader evaluates"},
      {"COS X", "law `COS X`: expected `(` at 4"},
      {"(1", "law `(1`: expected `)` at 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.message);
  }
}

TEST(SatLaw, Limits) {
  EXPECT_TRUE(Law::parse(std::string(16384, '1')));
  EXPECT_EQ(parse_error(std::string(16385, '1')), "law of 16385 characters: longer than any this reader evaluates");
  // 512 additions over 513 ones pass and one more fails. The text is only 1025 characters long, so
  // it is the chain limit that answers, not the length limit.
  std::string sum = "1";
  for (int i = 0; i < 512; ++i) sum += "+1";
  EXPECT_TRUE(Law::parse(sum));
  EXPECT_NE(parse_error(sum + "+1").find("a chain of more than 512 terms"), std::string::npos);
  auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
  // A parenthesis costs about three levels, not one: 170 of them already pass 512.
  EXPECT_TRUE(Law::parse(nested(169)));
  EXPECT_NE(parse_error(nested(170)).find("nested deeper than 512"), std::string::npos);
}

TEST(SatLaw, EvaluationErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"EDGE3", "law `EDGE3`: EDGE3 stands alone; it is only meaningful inside DCUR"},
      {"DCUR(X, 1)", "law `DCUR(X, 1)`: DCUR's first argument must be an EDGEn"},
      {"DCUR(EDGE0, 1)", "law `DCUR(EDGE0, 1)`: EDGE0 names a curve this law was not given"},
      {"VEC(1,2,3) * VEC(1,2,3)", "law `VEC(1,2,3) * VEC(1,2,3)`: two vectors cannot be multiplied; DOT or CROSS them"},
      {"1 + VEC(1,2,3)", "law `1 + VEC(1,2,3)`: a scalar and a vector cannot be added"},
      {"NORM(1)", "law `NORM(1)`: Norm wants a vector argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto law = Law::parse(c.text);
    ASSERT_TRUE(law) << law.error();
    auto v = orvalinth_acis::law::eval(law->expr(), NoEdges(), law->text(), 0);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.message);
  }
}

TEST(SatLaw, PointsAndDerivatives) {
  auto law = Law::parse("VEC(X, X^2, 0)");
  ASSERT_TRUE(law);
  // The order comes first, then X. At X = 1 the curve (X, X^2, 0) has first derivative (1, 2, 0)
  // and second derivative (0, 2, 0).
  const auto d1 = law->derivative(1, 1);
  ASSERT_TRUE(d1);
  EXPECT_NEAR(d1->x, 1, 1e-6);
  EXPECT_NEAR(d1->y, 2, 1e-6);
  const auto d2 = law->derivative(2, 1);
  ASSERT_TRUE(d2);
  EXPECT_NEAR(d2->y, 2, 1e-4);
  EXPECT_EQ(law->derivative(3, 1).error(), "law `VEC(X, X^2, 0)`: a derivative of order 3 is not taken");
  auto x = Law::parse("X");
  EXPECT_EQ(x->point(2).error(), "law `X` is a scalar (2) at X = 2, not a curve");
  // A law evaluates DCUR of its edges against itself.
  auto rail = Law::parse("DCUR(EDGE0, 1.9)");
  // The slope of X^2 at X = 1 is 2. The 1.9 is not where the slope is taken, which would give 3.8.
  auto v = orvalinth_acis::law::eval(rail->expr(), *law, rail->text(), 1);
  ASSERT_TRUE(v) << v.error();
  EXPECT_NEAR(std::get<orvalinth::math::Vec3>(*v).y, 2, 1e-6);
}

// Once the file's allowance of node evaluations is spent every evaluation fails.
TEST(SatLaw, BudgetEndsEvaluation) {
  auto law = Law::parse("VEC(X, X, X)");
  // VEC and its three X make four nodes, so two points use 8 of the 9 and the third finds only 1
  // left. `spent` turns true at that refusal, not before.
  orvalinth_acis::law::Budget budget{9};
  EXPECT_TRUE(law->point(1, &budget));
  EXPECT_TRUE(law->point(1, &budget));
  EXPECT_FALSE(budget.spent);
  auto refused = law->point(1, &budget);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(budget.spent);
}

}  // namespace
