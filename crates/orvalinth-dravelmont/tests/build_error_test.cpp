/*
 * Checks the texts a BuildError gives and the ways it may be made. A table pairs errors with the
 * exact strings expected from message() and debug(), where the second names the kind and quotes
 * its payload with escapes. Further tests cover the rounding of coordinates, copying and moving,
 * and the refusal of a kind by a factory that does not fit its payload. The tests share no state,
 * so their order is free, but a change of wording in the errors has to be repeated in the table.
 */
#include "orvalinth_dravelmont/build_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvalinth_dravelmont::BuildError;
using ErrorKind = BuildError::Kind;

struct Shown {
  BuildError error;
  std::string message;
  std::string debug;
};

TEST(BuildError, MessagesAndDebugForms) {
  // Some kinds wrap their payload in a sentence and others show it as it is: "sum" becomes "no
  // transform recipe for a sum surface", while "no curve" stays "no curve". The payloads with a
  // quote and a newline show that only debug() escapes them.
  const std::vector<Shown> cases{
      {BuildError::bare(ErrorKind::empty), "nothing has been built yet", "Empty"},
      {BuildError::bare(ErrorKind::no_match), "no face of the current solid matched the selector", "NoMatch"},
      {BuildError::fixed(ErrorKind::unsupported_surface, "sum"), "no transform recipe for a sum surface",
       "UnsupportedSurface(\"sum\")"},
      {BuildError::fixed_owned(ErrorKind::unsupported_curve, "complex curve"),
       "no transform recipe for a complex curve profile curve", "UnsupportedCurve(\"complex curve\")"},
      {BuildError::fixed(ErrorKind::no_exact_scale, "a uv conic trim on a cylinder or cone has no exact scaled form"),
       "a uv conic trim on a cylinder or cone has no exact scaled form",
       "NoExactScale(\"a uv conic trim on a cylinder or cone has no exact scaled form\")"},
      {BuildError::degenerate_direction(), "a direction was too close to the zero vector to normalise",
       "DegenerateDirection"},
      {BuildError::degenerate_dimension("cone: r must be positive and finite"), "cone: r must be positive and finite",
       "DegenerateDimension(\"cone: r must be positive and finite\")"},
      {BuildError::fixed(ErrorKind::degenerate_sweep, "s"), "s", "DegenerateSweep(\"s\")"},
      {BuildError::fixed(ErrorKind::degenerate_profile, "p"), "p", "DegenerateProfile(\"p\")"},
      {BuildError::fixed(ErrorKind::invalid_segment, "i"), "i", "InvalidSegment(\"i\")"},
      {BuildError::not_closed("the tool"), "the tool is not a closed solid", "NotClosed(\"the tool\", None)"},
      {BuildError::not_closed("the tool", "3 open edges"), "the tool is not a closed solid: 3 open edges",
       "NotClosed(\"the tool\", Some(\"3 open edges\"))"},
      {BuildError::fixed(ErrorKind::nothing_left, "cut"), "the cut leaves nothing", "NothingLeft(\"cut\")"},
      {BuildError::fixed(ErrorKind::non_manifold, "union"),
       "the union would touch itself along an edge (a non-manifold solid)", "NonManifold(\"union\")"},
      {BuildError::fixed(ErrorKind::shell, "too thick"), "shell: too thick", "Shell(\"too thick\")"},
      {BuildError::shell_at("walls cross", {1, 2.5, -0.25}, "faces 3 and 4"),
       "shell: walls cross -- at (1.00, 2.50, -0.25), where faces 3 and 4 meet",
       "ShellAt { what: \"walls cross\", at: Vec3 { x: 1.0, y: 2.5, z: -0.25 }, faces: \"faces 3 and 4\" }"},
      {BuildError::fixed(ErrorKind::thicken, "t"), "thicken: t", "Thicken(\"t\")"},
      {BuildError::fixed(ErrorKind::fillet, "f"), "fillet: f", "Fillet(\"f\")"},
      {BuildError::composed(ErrorKind::sheet, "a \"b\""), "a \"b\"", "Sheet(\"a \\\"b\\\"\")"},
      {BuildError::composed(ErrorKind::round, "r"), "r", "Round(\"r\")"},
      {BuildError::composed(ErrorKind::chain, "c"), "c", "Chain(\"c\")"},
      {BuildError::composed(ErrorKind::crossing, "x"), "x", "Crossing(\"x\")"},
      {BuildError::composed(ErrorKind::trim, "t"), "t", "Trim(\"t\")"},
      {BuildError::composed(ErrorKind::loops, "l"), "l", "Loops(\"l\")"},
      {BuildError::composed(ErrorKind::push_pull, "p"), "p", "PushPull(\"p\")"},
      {BuildError::composed(ErrorKind::split, "s"), "s", "Split(\"s\")"},
      {BuildError::composed(ErrorKind::refillet, "r"), "r", "Refillet(\"r\")"},
      {BuildError::composed(ErrorKind::tolerance, "tol\n"), "tol\n", "Tolerance(\"tol\\n\")"},
      {BuildError::fixed(ErrorKind::intersect, "no curve"), "no curve", "Intersect(\"no curve\")"},
  };
  for (const Shown& c : cases) {
    // The debug text names the failing row because it is unique in the table, whereas messages
    // such as "r", "s" and "p" occur under two kinds.
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(BuildError, TwoDecimalsRoundTheExactValue) {
  // 0.125 is a tie and rounds to even; 2.675 lies just below its decimal text.
  BuildError e = BuildError::shell_at("w", {0.125, 2.675, -0.005}, "f");
  // The double nearest to -0.005 is slightly larger in magnitude than its decimal text, so it is
  // no tie and rounds away from zero to -0.01.
  EXPECT_EQ(e.message(), "shell: w -- at (0.12, 2.67, -0.01), where f meet");
}

TEST(BuildError, CopiesKeepTheirTexts) {
  BuildError a = BuildError::composed(ErrorKind::split, std::string(100, 'x'));
  BuildError b = a;
  // The copy is taken before the move, so b has to keep its text after a has given its own away; a
  // is not read again.
  BuildError c = std::move(a);
  EXPECT_EQ(b, c);
  EXPECT_EQ(b.message(), std::string(100, 'x'));
  // Equality looks at kind and text, not at which of the two factories made the error.
  EXPECT_EQ(BuildError::fixed_owned(ErrorKind::unsupported_curve, "x"), BuildError::fixed(ErrorKind::unsupported_curve, "x"));
}

// The kind decides which factory may build it: shell needs a text, degenerate_dimension has a
// factory of its own, and sheet belongs to composed, as the table above builds it. Any exception
// type passes.
TEST(BuildError, AKindMadeWithTheWrongPayloadIsAFault) {
  EXPECT_ANY_THROW((void)BuildError::bare(ErrorKind::shell));
  EXPECT_ANY_THROW((void)BuildError::composed(ErrorKind::degenerate_dimension, "x"));
  EXPECT_ANY_THROW((void)BuildError::fixed(ErrorKind::sheet, "x"));
}

}  // namespace
