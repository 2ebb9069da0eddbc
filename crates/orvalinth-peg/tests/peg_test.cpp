#include "orvalinth_peg/peg.hpp"

#include <gtest/gtest.h>

namespace {

using orvalinth_peg::Grammar;
using orvalinth_peg::Node;
using orvalinth_peg::RuleKind;

// A toy grammar over the engine's features:
//   WS    = " " | "\t" | "\n"                          (silent, atomic)
//   COMMENT = "#" (!"\n" ANY)*                  (silent, atomic)
//   word  = @ ('a'..'z')+                       (atomic)
//   kw    = @ ^"let" !('a'..'z')                (atomic, case-insensitive)
//   num   = @ ('0'..'9')+
//   value = word | num                          (normal)
//   stmt  = kw word "=" value ";"               (normal)
//   list  = "(" value* ")"                      (normal)
//   prog  = SOI (stmt | list)+ EOI              (normal)
//   hidden = _ value                            (silent)
//   neg   = !kw word                            (normal)
enum : orvalinth_peg::RuleId { EOI, WS, COMMENT, word, kw, num, value, stmt, list, prog, hidden, neg };

Grammar toy() {
  Grammar g;
  g.define(EOI, "EOI", RuleKind::normal, g.end_of_input());
  g.define(WS, "WS", RuleKind::silent_atomic, g.choice({g.literal(" "), g.literal("\t"), g.literal("\n")}));
  g.define(COMMENT, "COMMENT", RuleKind::silent_atomic,
           g.seq({g.literal("#"), g.star(g.seq({g.not_(g.literal("\n")), g.any()}))}));
  g.define(word, "word", RuleKind::atomic, g.plus(g.range('a', 'z')));
  g.define(kw, "kw", RuleKind::atomic, g.seq({g.literal_nocase("let"), g.not_(g.range('a', 'z'))}));
  g.define(num, "num", RuleKind::atomic, g.plus(g.range('0', '9')));
  g.define(value, "value", RuleKind::normal, g.choice({g.ref(word), g.ref(num)}));
  g.define(stmt, "stmt", RuleKind::normal,
           g.seq({g.ref(kw), g.ref(word), g.literal("="), g.ref(value), g.literal(";")}));
  g.define(list, "list", RuleKind::normal, g.seq({g.literal("("), g.star(g.ref(value)), g.literal(")")}));
  g.define(prog, "prog", RuleKind::normal,
           g.seq({g.start_of_input(), g.plus(g.choice({g.ref(stmt), g.ref(list)})), g.ref(EOI)}));
  g.define(hidden, "hidden", RuleKind::silent, g.seq({g.literal("_"), g.ref(value)}));
  g.define(neg, "neg", RuleKind::normal, g.seq({g.not_(g.ref(kw)), g.ref(word)}));
  g.set_skip(WS, COMMENT);
  return g;
}

std::string shape(const Node& n) {
  std::string s = std::to_string(n.rule);
  s += '[';
  s += std::to_string(n.start);
  s += ',';
  s += std::to_string(n.end);
  s += ')';
  if (!n.children.empty()) {
    s += "{";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      if (i) s += ' ';
      s += shape(n.children[i]);
    }
    s += "}";
  }
  return s;
}

std::string run(orvalinth_peg::RuleId start, std::string_view text) {
  static const Grammar g = toy();
  auto nodes = orvalinth_peg::parse(g, start, text);
  if (!nodes) {
    std::string report = "error\n";
    report += orvalinth_peg::format_failure(g, nodes.error(), text);
    return report;
  }
  std::string out;
  for (const Node& n : *nodes) out += shape(n) + ";";
  return out;
}

TEST(PegEngine, MatchesAndBuildsNodes) {
  const struct {
    orvalinth_peg::RuleId start;
    const char* text;
    const char* nodes;
  } cases[] = {
      // Atomic rules make leaves; normal rules collect their children; skipping between elements.
      {stmt, "LeT x = 12;", "7[0,11){4[0,3) 3[4,5) 6[8,10){5[8,10)}};"},
      // Comments are skipped like blanks, before and after items.
      {prog, " #c\n(a #x\n 1)\n", "9[0,14){8[4,13){6[5,6){3[5,6)} 6[11,12){5[11,12)}} 0[14,14)};"},
      // A star that matched nothing keeps the skip in front of it inside the rule's span.
      {list, "(  )", "8[0,4);"},
      // Silent rules make no node; their children attach to the caller's level.
      {hidden, "_ab", "6[1,3){3[1,3)};"},
      // Success does not require consuming the whole text.
      {value, "abc def", "6[0,3){3[0,3)};"},
      // Negative lookahead: "letter" is no keyword (the boundary test fails), so it is a word.
      {neg, "letter", "11[0,6){3[0,6)};"},
      // Multibyte characters are one ANY each; a silent rule returns no node.
      {COMMENT, "#\xC3\xA9\xE2\x82\xAC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.start, c.text), c.nodes);
  }
}

TEST(PegEngine, RepetitionIsPossessive) {
  // word+ takes every letter, so a following literal letter can never match.
  Grammar g;
  g.define(0, "greedy", RuleKind::atomic, g.seq({g.star(g.range('a', 'z')), g.literal("a")}));
  EXPECT_FALSE(orvalinth_peg::parse(g, 0, "aaa"));
  // Ordered choice is settled once an alternative succeeds.
  Grammar h;
  h.define(0, "settled", RuleKind::atomic,
           h.seq({h.choice({h.literal("a"), h.literal("ab")}), h.literal("c")}));
  EXPECT_FALSE(orvalinth_peg::parse(h, 0, "abc"));
  EXPECT_TRUE(orvalinth_peg::parse(h, 0, "ac"));
}

TEST(PegEngine, FailureReports) {
  const struct {
    orvalinth_peg::RuleId start;
    const char* text;
    const char* report;
  } cases[] = {
      // The furthest failing rule: after "let x =" a value is expected.
      {stmt, "let x = ;", "error\n --> 1:9\n  |\n1 | let x = ;\n  |         ^---\n  |\n  = expected value"},
      // A rule that succeeds inside a negative lookahead is unexpected; the enclosing rule's
      // failure adds nothing when exactly one report was made inside it at its position.
      {neg, "let", "error\n --> 1:1\n  |\n1 | let\n  | ^---\n  |\n  = unexpected kw"},
      // Line and column count lines by line feeds; the gutter widens with the line number.
      {prog, "\n\n\n\n\n\n\n\n\n\n\n(a !)",
       "error\n  --> 12:4\n   |\n12 | (a !)\n   |    ^---\n   |\n   = expected value"},
      // At a line break the line is shown with visible break marks.
      {stmt, "let x =\r\n",
       "error\n --> 1:8\n  |\n1 | let x =\xE2\x90\x8D\xE2\x90\x8A\n  |        ^---\n  |\n  = expected value"},
      // A rule never skips before its first element.
      {stmt, "\tlet", "error\n --> 1:1\n  |\n1 | \tlet\n  | ^---\n  |\n  = expected kw"},
      // Tabs stay tabs in the underline.
      {stmt, "let\tx\t=\t!", "error\n --> 1:9\n  |\n1 | let\tx\t=\t!\n  |    \t \t \t^---\n  |\n  = expected value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.start, c.text), c.report);
  }
}

TEST(PegEngine, PositiveLookaheadConsumesNothing) {
  Grammar g;
  g.define(0, "digits", RuleKind::atomic, g.plus(g.range('0', '9')));
  g.define(1, "peek", RuleKind::normal, g.seq({g.and_(g.ref(0)), g.any(), g.any()}));
  auto r = orvalinth_peg::parse(g, 1, "12x");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].end, 2u);
  EXPECT_TRUE((*r)[0].children.empty());  // nodes inside a lookahead are dropped
  EXPECT_FALSE(orvalinth_peg::parse(g, 1, "x12"));
}

TEST(PegEngine, DepthCapEndsTheParse) {
  Grammar g;
  g.define(0, "nest", RuleKind::normal, g.choice({g.seq({g.literal("("), g.ref(0), g.literal(")")}), g.literal("x")}));
  std::string deep(50000, '(');
  auto r = orvalinth_peg::parse(g, 0, deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().too_deep);
  EXPECT_NE(orvalinth_peg::format_failure(g, r.error(), deep).find("nesting too deep"), std::string::npos);
  std::string ok = std::string(100, '(') + "x" + std::string(100, ')');
  EXPECT_TRUE(orvalinth_peg::parse(g, 0, ok));
}

TEST(PegEngine, MemoisedRuleAgreesWithPlainRule) {
  // A memoised atomic rule gives the same answer as an unmemoised one, also when called again
  // at the same positions.
  for (bool memo : {false, true}) {
    Grammar g;
    g.define(0, "group", RuleKind::atomic,
             g.seq({g.literal("("), g.star(g.choice({g.ref(0), g.seq({g.not_(g.choice({g.literal("("), g.literal(")")})), g.any()})})), g.literal(")")}),
             memo);
    g.define(1, "text", RuleKind::atomic, g.star(g.choice({g.ref(0), g.any()})));
    auto r = orvalinth_peg::parse(g, 1, "((a)(b)(((c");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].end, 11u);
    auto closed = orvalinth_peg::parse(g, 0, "((a)(b))x");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)[0].end, 8u);
  }
}

TEST(PegEngine, ShortcutScansAgreeWithPlainForms) {
  // `until` and memoised repetitions only skip repeated work: every text gets the same match
  // as with the plain (!x ANY)* form and unmemoised rules.
  //   comment = "(*" body "*)"; text = (comment | nest | ANY)*
  //   nest = "f" inner "e"; inner = (!"e" (comment | nest | ANY))*
  auto build = [](bool shortcuts) {
    Grammar g;
    auto body = shortcuts ? g.until("*)") : g.star(g.seq({g.not_(g.literal("*)")), g.any()}));
    g.define(0, "comment", RuleKind::silent, g.seq({g.literal("(*"), body, g.literal("*)")}));
    g.define(1, "nest", RuleKind::atomic, g.seq({g.literal("f"), g.ref(2), g.literal("e")}), shortcuts);
    g.define(2, "inner", RuleKind::atomic,
             g.star(g.seq({g.not_(g.literal("e")), g.choice({g.ref(0), g.ref(1), g.any()})})), shortcuts);
    g.define(3, "text", RuleKind::atomic, g.star(g.choice({g.ref(0), g.ref(1), g.any()})));
    g.define(4, "one", RuleKind::atomic, g.ref(0));
    return g;
  };
  const Grammar plain = build(false);
  const Grammar quick = build(true);
  const char* texts[] = {"", "(*", "(*)", "(**)", "(*a*)b", "(*(*(*", "(*\xC3\xA9*)", "a(*b(*c*)d*)",
                         "ffxe", "fffxeye", "f(*e*)e", "ffff(*", "fefxfe(*(*e*)", "ffffx"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    for (orvalinth_peg::RuleId start : {orvalinth_peg::RuleId{3}, orvalinth_peg::RuleId{4}, orvalinth_peg::RuleId{1}}) {
      auto a = orvalinth_peg::parse(plain, start, t);
      auto b = orvalinth_peg::parse(quick, start, t);
      ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b)) << start;
      if (a) {
        EXPECT_EQ(a->empty() ? 0 : a->front().end, b->empty() ? 0 : b->front().end) << start;
      }
    }
  }
  // A terminator that never comes is looked for once, not from every later start.
  std::string opens;
  for (int i = 0; i < 200000; ++i) opens += "(*";
  auto r = orvalinth_peg::parse(quick, 3, opens);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front().end, opens.size());
}

}  // namespace
