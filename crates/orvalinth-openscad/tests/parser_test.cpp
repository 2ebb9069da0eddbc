// The grammar and the syntax-tree builder: the trees of small texts, the syntax errors with the
// rules expected where the text went wrong, and texts that nest deeply or run long.
#include <gtest/gtest.h>


#include "orvalinth_openscad/parser.hpp"

namespace {

using namespace orvalinth_openscad;
using ast::ExprKind;
using ast::StatementKind;

// A refused text is recorded as a failure but does not stop the test, and the caller then gets an
// empty vector. An empty text also gives an empty vector when it parses, so only the expectation
// here tells the two apart.
std::vector<ast::Statement> parsed(std::string_view text) {
  auto r = parser::parse(text);
  EXPECT_TRUE(r) << text << "\n" << (r ? "" : r.error());
  return r ? std::move(*r) : std::vector<ast::Statement>{};
}

// The last line of the syntax error ("  = expected ...") without its gutter.
std::string message_of(std::string_view text) {
  auto r = parser::parse(text);
  if (r) return "parsed";
  const std::string& e = r.error();
  // The search runs from the end because an earlier part of the error may quote source that holds
  // " = " itself, as "x = 1" does.
  std::size_t at = e.rfind(" = ");
  return e.substr(at + 3);
}

// Returns the "line:column" after the arrow. The length is counted to the first newline of the
// whole error, so the arrow has to stand on the error's first line.
std::string position_of(std::string_view text) {
  auto r = parser::parse(text);
  if (r) return "parsed";
  const std::string& e = r.error();
  std::size_t a = e.find("--> ") + 4;
  return e.substr(a, e.find('\n') - a);
}

TEST(Parser, TreesOfSmallTexts) {
  // Subtraction groups to the left, (a - b) - c, so the left operand is the nested Binary and the
  // right one is the plain name c.
  auto s = parsed("x = a - b - c;");
  ASSERT_EQ(s.size(), 1u);
  const ast::Expr& e = s[0].value;
  ASSERT_EQ(e.kind, ExprKind::Binary);
  EXPECT_EQ(e.operands[0].kind, ExprKind::Binary);
  EXPECT_EQ(e.operands[1].text, "c");

  // Power groups to the right, 2 ^ (3 ^ 2), and binds tighter than a sign before it, so y is -(2 ^
  // 2) with Unary outermost. In w the last postfix, .x, is the outermost node and wraps the index.
  auto p = parsed("x = 2 ^ 3 ^ 2; y = -2 ^ 2; z = [1:2:5]; w = f(1)(2)[0].x;");
  EXPECT_EQ(p[0].value.operands[1].binary, ast::BinaryOp::Power);
  EXPECT_EQ(p[1].value.kind, ExprKind::Unary);
  ASSERT_EQ(p[2].value.kind, ExprKind::Range);
  EXPECT_TRUE(p[2].value.has_step);
  // The operands are stored as start, end, step, not in written order: [1:2:5] puts 5 at index 1
  // and 2 at index 2.
  EXPECT_EQ(p[2].value.operands[1].number, 5);  // end
  EXPECT_EQ(p[2].value.operands[2].number, 2);  // step
  EXPECT_EQ(p[3].value.kind, ExprKind::Member);
  EXPECT_EQ(p[3].value.operands[0].kind, ExprKind::Index);

  // Modifiers keep their source order. Include and use end at the closing bracket without a
  // semicolon, and the doubled "<" leaves only "a" as the path.
  auto m = parsed("#!cube(1); %*sphere(); include <lib/x.scad> use <<a>");
  EXPECT_EQ(m[0].modifiers, (std::vector<ast::Modifier>{ast::Modifier::Highlight, ast::Modifier::ShowOnly}));
  EXPECT_EQ(m[2].kind, StatementKind::Include);
  EXPECT_EQ(m[2].text, "lib/x.scad");
  EXPECT_EQ(m[3].text, "a");

  // The parser sees a\qb\n\" between the quotes: the unknown escape \q loses its backslash, while
  // \n and \" become a newline and a quote.
  auto str = parsed("s = \"a\\qb\\n\\\"\";");
  EXPECT_EQ(str[0].value.text, "aqb\n\"");
  EXPECT_TRUE(parsed("").empty());
  EXPECT_TRUE(parsed("// only a comment").empty());
}

TEST(Parser, KeywordsFollowedByNameCharactersAreNames) {
  // "module" and "function" run into the name: these are calls and assignments.
  auto m = parsed("module_a(); function_b = 1;");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, StatementKind::Instantiation);
  EXPECT_EQ(m[0].instantiation.name, "module_a");
  EXPECT_EQ(m[1].kind, StatementKind::Assignment);
  // "elsewhere();" after an if is a statement of its own.
  auto e = parsed("if (c) a(); elsewhere();");
  // Were "else" matched as a bare prefix, "where();" would become the else branch and only one
  // statement would remain.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].instantiation.body.size(), 1u);
  // "[each_x]" holds the name each_x.
  auto l = parsed("x = [each_x, each y];");
  EXPECT_EQ(l[0].value.items[0].kind, ast::ListItemKind::Expression);
  EXPECT_EQ(l[0].value.items[1].kind, ast::ListItemKind::Each);
}

struct ErrorCase {
  const char* text;
  const char* position;
  const char* message;
};

class SyntaxErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(SyntaxErrors, NameTheExpectedRules) {
  // A text that parses makes both helpers return "parsed", which matches no case, so wrongly
  // accepted input fails here too.
  EXPECT_EQ(position_of(GetParam().text), GetParam().position) << GetParam().text;
  EXPECT_EQ(message_of(GetParam().text), GetParam().message) << GetParam().text;
}

// Columns count from 1 and may lie one past the end: "x = 1" has five characters and fails at 1:6.
// The byte order mark literal is split because the c of "cube" would otherwise be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, SyntaxErrors,
    testing::Values(
        ErrorCase{"}", "1:1", "expected file"}, ErrorCase{" }", "1:2", "expected EOI or statement"},
        ErrorCase{"{", "1:2", "expected statement"},
        ErrorCase{"x = 1", "1:6",
                  "expected or_op, and_op, equality_op, relational_op, additive_op, multiplicative_op, or postfix_op"},
        ErrorCase{"includes <a>", "1:8", "expected angle_path"},
        ErrorCase{"x = 1; /* never", "1:8", "expected EOI or statement"},
        ErrorCase{"module m(,) {}", "1:10", "expected identifier"}, ErrorCase{"f(,);", "1:3", "expected argument"},
        ErrorCase{"f(1,,2);", "1:5", "expected argument"},
        ErrorCase{"!{ cube(); }", "1:2", "expected modifier or instantiation_kind"},
        ErrorCase{"if (a) x(); else", "1:17", "expected statement"},
        ErrorCase{"\xEF\xBB\xBF" "cube();", "1:1", "expected file"}));

TEST(Parser, NestingWithinTheLimitParsesAndDeeperIsRefused) {
  std::string ok = "x = " + std::string(200, '[') + "1" + std::string(200, ']') + "; y = " + std::string(200, '(') + "1" +
                   std::string(200, ')') + ";" + std::string(200, '{') + std::string(200, '}');
  // The three statements are the two assignments and the outermost block, which holds the other
  // 199.
  EXPECT_EQ(parsed(ok).size(), 3u);
  std::string deep = "x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
  auto r = parser::parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().substr(r.error().rfind(" = ") + 3), "nesting too deep");
  // Finding the arrow at index 0 means the error opens with it; the column is left open.
  EXPECT_EQ(r.error().find(" --> 1:"), 0u);
}

// Texts that read the same text again in several alternatives: each is read once (read
// again at every level, these would not end).
TEST(Parser, RepeatedReadingStaysLinear) {
  // Two readings per level would double the work at each bracket, about 2^60 in all, so a
  // regression shows as a hang, not as a failed expectation.
  std::string brackets = "x = " + std::string(60, '[') + "1" + std::string(60, ']') + ";";
  EXPECT_EQ(parsed(brackets).size(), 1u);
  std::string lets = "x = ";
  for (int i = 0; i < 60; ++i) lets += "let(a = ";
  lets += "1";
  for (int i = 0; i < 60; ++i) lets += ")";
  lets += ";";
  EXPECT_EQ(parsed(lets).size(), 1u);
  // A text that ends in an error must also finish quickly, after the alternatives have failed.
  std::string unclosed = "x = " + std::string(60, '[') + "1,";
  EXPECT_FALSE(parser::parse(unclosed));
}

TEST(Parser, LongFlatRunsAreRefusedAlike) {
  std::string sum = "x = 1";
  // No brackets nest here, but a left-grouped sum, ((1+1)+1)+1, gives a tree that deepens with
  // every term.
  for (int i = 0; i < 100000; ++i) sum += "+1";
  sum += ";";
  auto r = parser::parse(sum);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nesting too deep"), std::string::npos);
  std::string signs = "x = " + std::string(100000, '-') + "1;";
  auto s = parser::parse(signs);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("nesting too deep"), std::string::npos);
  // Keeps the limit from being set too low: a sum of 5001 terms must still parse.
  std::string moderate = "x = 1";
  for (int i = 0; i < 5000; ++i) moderate += "+1";
  moderate += ";";
  EXPECT_TRUE(parser::parse(moderate));
}

}  // namespace
