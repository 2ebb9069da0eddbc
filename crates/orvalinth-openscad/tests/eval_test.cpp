// The interpreter: echo output as OpenSCAD prints it, scopes, calls, children, builtins, and the
// budgets that end a runaway program.
#include <gtest/gtest.h>

#include "orvalinth_openscad/eval.hpp"
#include "orvalinth_openscad/source.hpp"

namespace {

using namespace orvalinth_openscad;

// Runs OpenSCAD programs held in strings and checks what the interpreter prints, which objects it
// makes and where it stops. Text is loaded as main.scad with no neighbouring files, then evaluated
// under the given limits; a loading error is wrapped as an evaluation error, so callers handle one
// error type. The echo tests compare lines only, the interpreter tests look at the objects and
// their arguments, and the budget tests pass small limits and expect failure. The last test calls
// the operator functions directly, without any program text.
eval::Result<eval::Output> run(std::string_view text, const eval::Limits& limits = {}) {
  orvalinth::neighbours::NoNeighbours none;
  auto sources = source::load_from("main.scad", text, none);
  if (!sources) return orvalinth::unexpected(eval::Error{sources.error()});
  return eval::evaluate_sources(*sources, limits);
}

// The lines of a program, or its error as the only line.
std::vector<std::string> lines(std::string_view text) {
  auto out = run(text);
  // A failed run yields its message alone, so lines echoed before the failure are not seen here.
  if (!out) return {out.error().message};
  return out->lines;
}

// The expected lines hold warnings as well as echoes, in the order they come out; for a program
// that fails, the error message is the single entry.
struct EchoCase {
  const char* program;
  std::vector<std::string> lines;
};

class Echoes : public testing::TestWithParam<EchoCase> {};

TEST_P(Echoes, AsOpenScadPrintsThem) { EXPECT_EQ(lines(GetParam().program), GetParam().lines) << GetParam().program; }

// Some results follow from less obvious rules. The last assignment in a scope wins even for an
// earlier echo, so x = 1 then x = 2 prints 2. Power binds tighter than the minus sign, so -2 ^ 2
// is -4. In the two-variable generator n is updated after i: from i = 1, n = 1 comes i = 2, n = (1
// + 2) * 2 = 6, then (6 + 3) * 3 = 27. f(255) nests 256 calls, down to f(0), and still fits the
// recursion limit that the endless module r exceeds.
INSTANTIATE_TEST_SUITE_P(
    Programs, Echoes,
    testing::Values(
        EchoCase{"x = 1; echo(x); x = 2;", {"ECHO: 2"}},
        EchoCase{"y = f(2); function f(a) = a * 3; echo(y);", {"ECHO: 6"}},
        EchoCase{"echo(1, \"a\", x = [2, 3]);", {"ECHO: 1, \"a\", x = [2, 3]"}},
        EchoCase{"module m(a, b) echo(a, b); m(b = 1, 2); m(1, 2, 3, c = 4);", {"ECHO: 2, 1", "ECHO: 1, 2"}},
        EchoCase{"module m(a, b = a * 2) echo(b); m(3);", {"ECHO: 6"}},
        EchoCase{"module m() echo($fn); m($fn = 8); function f() = $fn; echo(f($fn = 8));", {"ECHO: 8", "ECHO: undef"}},
        EchoCase{"module m() { $x = 5; children(); } m() echo($x);", {"ECHO: 5"}},
        EchoCase{"module m() echo($children); m() { cube(); sphere(); } m();", {"ECHO: 2", "ECHO: 0"}},
        EchoCase{"echo([for (i = [0:2], j = [0:i]) [i, j]]);",
                 {"ECHO: [[0, 0], [1, 0], [1, 1], [2, 0], [2, 1], [2, 2]]"}},
        EchoCase{"echo([each [1, [2, 3]], each \"ab\", each 5, each undef]);", {"ECHO: [1, [2, 3], \"a\", \"b\", 5]"}},
        EchoCase{"echo([if (0) 1], [if (0) 1 else 2], [let (a = 2) a * a]);", {"ECHO: [], [2], [4]"}},
        EchoCase{"echo(1/3, 1e6, 123456, 1234567, 0.00001, -0, 1/0, 0/0);",
                 {"ECHO: 0.333333, 1e+06, 123456, 1.23457e+06, 1e-05, -0, inf, nan"}},
        EchoCase{"echo([0:2:10], [1:5], str(1, true, [1, 2]));", {"ECHO: [0 : 2 : 10], [1 : 1 : 5], \"1true[1, 2]\""}},
        EchoCase{"echo([1,2,3] + [10,20], [[1,2],[3,4]] * [[5,6],[7,8]], [1,2] * [[1,0],[0,1]]);",
                 {"ECHO: [11, 22], [[19, 22], [43, 50]], [1, 2]"}},
        EchoCase{"echo(5 % 3, -5 % 3, 2 ^ 10, -2 ^ 2, \"abc\"[1], [10,20,30].y, undef == undef);",
                 {"ECHO: 2, -2, 1024, -4, \"b\", 20, true"}},
        EchoCase{"echo(lookup(1.5, [[1, 10], [2, 20]]), search(3, [1, 3, 3]), chr(72, [105]), ord(\"A\"));",
                 {"ECHO: 15, [1], \"Hi\", 65"}},
        EchoCase{"echo(min(3, 1, 2), max([3, 1, 2]), norm([3, 4]), cross([1, 0, 0], [0, 1, 0]), len(\"ab\"));",
                 {"ECHO: 1, 3, 5, [0, 0, 1], 2"}},
        EchoCase{"echo(round(2.5), round(-2.5), sign(-3), atan2(1, 1), abs(x = -2), version());",
                 {"ECHO: 3, -3, -1, 45, undef, [2021, 1, 0]"}},
        EchoCase{"g = function(x) x + y; echo(let (y = 5) g(1)); function h(x) = x + y; echo(let (y = 5) h(1));",
                 {"ECHO: 6", "ECHO: undef"}},
        EchoCase{"echo((function(x) x + 1)(2), PI);", {"ECHO: 3, 3.14159"}},
        EchoCase{"a = rands(0, 1, 2, 42); b = rands(0, 1, 2, 42); echo(a == b, len(rands(0, 1, -2.7)));",
                 {"ECHO: true, 2"}},
        EchoCase{"module echo() cube(1); echo();", {"ECHO: "}},
        EchoCase{"module m() { include <x.scad> } m();", {"WARNING: unresolved include <x.scad>"}},
        // "else" and "each" are keywords only when no name character follows them.
        EchoCase{"elsewhere = 1; if (false) echo(1); elsewhere2 = 2; echo(elsewhere);", {"ECHO: 1"}},
        EchoCase{"each_x = [1, 2]; _x = [7]; echo([each_x]);", {"ECHO: [[1, 2]]"}},
        EchoCase{"module_a = 3; echo(module_a);", {"ECHO: 3"}},
        EchoCase{"function_f = 4; echo(function_f);", {"ECHO: 4"}},
        EchoCase{"assert(false);", {"ERROR: Assertion failed"}},
        EchoCase{"assert(0, \"bad\");", {"ERROR: Assertion failed: \"bad\""}},
        EchoCase{"module r() r(); r();", {"recursion too deep (over 256 calls)"}},
        EchoCase{"function f(n) = n == 0 ? 0 : 1 + f(n - 1); echo(f(255));", {"ECHO: 255"}},
        // C-style generators: the updates run in order, each seeing those before it.
        EchoCase{"echo([for (i = 0; i < 3; i = i + 1) i], [for (i = 5; i < 3; i = i + 1) i]);", {"ECHO: [0, 1, 2], []"}},
        EchoCase{"echo([for (i = 1, n = 1; i <= 4; i = i + 1, n = (n + i) * i) [i, n]]);",
                 {"ECHO: [[1, 1], [2, 6], [3, 27], [4, 124]]"}},
        EchoCase{"echo(len([for (i = 0; true; i = i + 1) i]));", {"For loop counter exceeded limit"}},
        // A comprehension in parentheses keeps its else from the outer if.
        EchoCase{"echo([for (a = [0:3]) if (a < 2) (if (a < 1) a) else -a]);", {"ECHO: [0, -2, -3]"}},
        EchoCase{"echo([for (a = [0:3]) if (a < 2) if (a < 1) a else -a]);", {"ECHO: [0, -1]"}},
        // let keeps the first of a repeated name; the repeat and a bare value are still evaluated.
        EchoCase{"echo(let () 1, let (a = 2, a = 3) a, [let (b = 1, b = echo(\"no\") 2) b]);",
                 {"WARNING: Ignoring duplicate variable assignment \"a\" = 3", "ECHO: \"no\"",
                  "WARNING: Ignoring duplicate variable assignment \"b\" = 2", "ECHO: 1, 2, [1]"}},
        EchoCase{"let (7, 8, ) echo(1); let () echo(2);",
                 {"WARNING: Assignment without variable name 7", "WARNING: Assignment without variable name 8",
                  "ECHO: 1", "ECHO: 2"}},
        EchoCase{"echo(\"\\u2191\\x41\\U01f600\\u12\\x80\\U110000.\\u0000.\\\"\");",
                 {"ECHO: \"\u2191A\U0001F600u12x80..\"\""}}));

TEST(Interpreter, ResolutionTravelsWithBuiltinObjects) {
  auto out = run("$fn = 50; sphere(1); sphere(1, $fn = 8); module m() cylinder(); m($fa = 3);");
  ASSERT_TRUE(out);
  // The count has to hold before the objects are indexed below, so a mismatch ends the test here.
  ASSERT_EQ(out->objects.size(), 3u);
  auto named = [](const eval::Object& o, const char* name) -> const value::Value* {
    for (const auto& [n, v] : o.arguments) {
      // Positional arguments carry no name and are passed over; the result points into the
      // object's own argument list, or is null when the name is absent.
      if (n && *n == name) return &v;
    }
    return nullptr;
  };
  ASSERT_NE(named(out->objects[0], "$fn"), nullptr);
  EXPECT_EQ(named(out->objects[0], "$fn")->as_number(), 50);
  EXPECT_EQ(named(out->objects[1], "$fn")->as_number(), 8);
  // The radius and one $fn: the value given in the call takes the place of the file's 50 instead
  // of being added beside it.
  EXPECT_EQ(out->objects[1].arguments.size(), 2u);
  // The cylinder is given no arguments itself. It takes $fa from the call of m and $fn from the
  // file, which shows that special variables pass through a module call.
  EXPECT_EQ(named(out->objects[2], "$fa")->as_number(), 3);
  EXPECT_EQ(named(out->objects[2], "$fn")->as_number(), 50);
}

TEST(Interpreter, ModifiersAndChildren) {
  auto out = run("*cube(1); #cube(1); for (i = [0:1]) #cube(i); module m() children([2, 0, 0]); m() { a(); b(); c(); }");
  ASSERT_TRUE(out);
  std::vector<std::string> names;
  for (const auto& o : out->objects) names.push_back(o.name);
  // The starred cube is gone, the marked one and the two from the loop remain, and children([2, 0,
  // 0]) picks c, a, a in the order of the list, repeats included.
  EXPECT_EQ(names, (std::vector<std::string>{"cube", "cube", "cube", "c", "a", "a"}));
  // The braces make a list of one entry with the value 2, not two entries. The same # inside the
  // loop body leaves the object's list empty, as the next check shows.
  EXPECT_EQ(out->objects[0].modifiers, std::vector<std::uint8_t>{2});
  EXPECT_TRUE(out->objects[1].modifiers.empty());
}

TEST(Interpreter, ChildStatementsSeeTheirOwnScopes) {
  // The child is run with the scopes it opens itself: j is 0 * 2 and then 1 * 2.
  EXPECT_EQ(lines("module m() children(); m() for (i = [0:1]) let (j = i * 2) echo(j);"),
            (std::vector<std::string>{"ECHO: 0", "ECHO: 2"}));
  // A plain variable of the module stays out of its children's sight, unlike a special variable
  // such as $x in the echo cases.
  EXPECT_EQ(lines("module m() { hidden = 1; children(); } m() echo(hidden);"), (std::vector<std::string>{"ECHO: undef"}));
}

struct BudgetCase {
  const char* program;
  const char* message;
};

class Budgets : public testing::TestWithParam<BudgetCase> {};

// Small budgets, so that each runaway ends at once; the reader's defaults are the same checks
// with larger figures.
TEST_P(Budgets, EndTheRunWithTheirName) {
  // The last figure limits objects; steps and made values get 100000 each.
  eval::Limits small{100000, 100000, 1000};
  // The nested [0:400] loops run 401 * 401 = 160801 times, and their ranges count as made values
  // too. The higher value limit lets the step limit be the one that ends the run. The choice hangs
  // on the program's text, so a changed range needs this test changed with it.
  if (std::string_view(GetParam().program).find("[0:400]") != std::string_view::npos) small.made = 1000000;
  auto out = run(GetParam().program, small);
  ASSERT_FALSE(out) << GetParam().program;
  // The whole message is compared, and it contains the limit, so other small figures need other
  // expected texts.
  EXPECT_EQ(out.error().message, GetParam().message);
}

// Each program is built to reach one limit first. f(200) stays under the 256-call recursion limit
// but doubles its calls at every level, so steps run out. d doubles a two-byte string, which would
// pass 100000 bytes by the sixteenth doubling, at 131072. The cube loop makes 10001 range
// elements, well within the value limit, but more than 1000 objects.
INSTANTIATE_TEST_SUITE_P(
    Runaways, Budgets,
    testing::Values(
        BudgetCase{"for (i = [0:1e6]) for (j = [0:1e6]) x = i;",
                   "value budget exceeded: more than 100000 list elements and string bytes made"},
        BudgetCase{"for (i = [0:400]) for (j = [0:400]) x = i;", "evaluation budget exceeded: more than 100000 steps"},
        BudgetCase{"function f(n) = n == 0 ? 1 : f(n - 1) + f(n - 1); x = f(200);",
                   "evaluation budget exceeded: more than 100000 steps"},
        BudgetCase{"function d(s, n) = n == 0 ? s : d(str(s, s), n - 1); x = d(\"ab\", 60);",
                   "value budget exceeded: more than 100000 list elements and string bytes made"},
        BudgetCase{"x = [for (i = [0:1e6]) i];", "value budget exceeded: more than 100000 list elements and string bytes made"},
        BudgetCase{"for (i = [0:1e4]) cube(i);", "object budget exceeded: more than 1000 objects"}));

// Pins the figures used when no limits are passed: 268435456 steps, 67108864 made values and
// 4194304 objects.
TEST(Interpreter, DefaultBudgets) {
  eval::Limits limits;
  EXPECT_EQ(limits.steps, std::uint64_t{1} << 28);
  EXPECT_EQ(limits.made, std::uint64_t{1} << 26);
  EXPECT_EQ(limits.objects, std::uint64_t{1} << 22);
}

TEST(Operators, EqualityAndOrder) {
  using value::Value;
  // Lists holding undef compare unequal, although undef == undef by itself is true in the echo
  // cases.
  EXPECT_FALSE(eval::arithmetic(ast::BinaryOp::Equal, Value::list({Value()}), Value::list({Value()})).as_bool());
  EXPECT_TRUE(eval::arithmetic(ast::BinaryOp::Equal, Value::range(1, 2, 5), Value::range(1, 2, 5)).as_bool());
  // A number and a string have no order between them, so the comparison is false and the text is
  // not converted to 2.
  EXPECT_FALSE(eval::arithmetic(ast::BinaryOp::Less, Value::number(1), Value::string("2")).as_bool());
  // The sign of zero must survive: 0 * -1 is -0, and a sum started from +0 would turn it into 0.
  EXPECT_EQ(value::plain(eval::multiply_lists({Value::number(0)}, {Value::number(-1)})), "-0");
  // Indexing a range gives its values, not its bounds: start 0 and step 2 put 4 at index 2. The
  // range has six values, 0 to 10, so index 6 is just past the end and gives undef.
  EXPECT_EQ(value::plain(eval::index_into(Value::range(0, 2, 10), Value::number(2))), "4");
  EXPECT_TRUE(eval::index_into(Value::range(0, 2, 10), Value::number(6)).is_undef());
}

}  // namespace
