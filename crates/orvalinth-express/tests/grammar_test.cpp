// The EXPRESS grammar: lexical rules, keywords, spans, skimmed bodies and the error report.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "orvalinth_express/parser.hpp"

namespace {

using orvalinth_express::parser::ExpressParser;
using orvalinth_express::parser::Node;
using orvalinth_express::parser::Rule;
using orvalinth_express::parser::rule_name;

// The end of the single top-level node, or -1 when the rule fails.
long match_end(Rule rule, std::string_view text) {
  // Parsing starts at `rule` itself and need not use up the text, so "ENTITY x" under kw_entity
  // ends at 6 with " x" left over.
  auto nodes = ExpressParser::parse(rule, text);
  if (!nodes) return -1;
  // A success without a node gets its own value, so it can't pass for a failed match in a case
  // that expects -1.
  if (nodes->empty()) return -2;
  return static_cast<long>(nodes->front().end);
}

// Searches the node itself first, then its children depth first in source order, so the outermost,
// earliest match wins. The pointer leads into the caller's tree and is good only while that tree
// lives.
const Node* find(const Node& n, Rule rule) {
  if (n.rule == rule) return &n;
  for (const Node& c : n.children)
    if (const Node* hit = find(c, rule)) return hit;
  return nullptr;
}

// Returns "parsed" on success, so a text that should fail but doesn't shows up as a plain string
// mismatch. The error is given the source again because its report quotes the failing line.
std::string error_text(std::string_view text) {
  auto nodes = ExpressParser::parse(Rule::file, text);
  if (nodes) return "parsed";
  return nodes.error().text(text);
}

// Pins the numeric values as well as the names: a rule inserted or moved ahead of these shifts
// them and fails here. Token rules print in capitals, as in KW_SCHEMA, grammar rules as they are
// written, as in opaque_sc.
TEST(ExpressLexical, RuleNamesInOrder) {
  EXPECT_EQ(rule_name(Rule::eoi), "EOI");
  EXPECT_EQ(rule_name(Rule::kw_schema), "KW_SCHEMA");
  EXPECT_EQ(static_cast<int>(Rule::kw_schema), 11);
  EXPECT_EQ(static_cast<int>(Rule::kw_binary), 60);
  EXPECT_EQ(static_cast<int>(Rule::file), 61);
  EXPECT_EQ(static_cast<int>(Rule::ref_attr), 98);
  EXPECT_EQ(static_cast<int>(Rule::opaque_sc), 112);
  EXPECT_EQ(rule_name(Rule::opaque_sc), "opaque_sc");
}

TEST(ExpressLexical, TokenRules) {
  const struct {
    Rule rule;
    const char* text;
    long end;
  } cases[] = {
      {Rule::kw_entity, "entity", 6},
      {Rule::kw_entity, "Entity", 6},
      {Rule::kw_entity, "ENTITY;", 6},
      {Rule::kw_entity, "ENTITY(", 6},
      {Rule::kw_entity, "ENTITY x", 6},
      {Rule::kw_entity, "ENTITY1", -1},
      {Rule::kw_entity, "ENTITY_X", -1},
      {Rule::kw_entity, "ENTITYX", -1},
      {Rule::kw_entity, "ENTITY\xC3\xA9", 6},  // the boundary test knows only ASCII
      {Rule::kw_generic, "GENERIC_ENTITY", -1},
      {Rule::kw_generic_entity, "generic_entity", 14},
      {Rule::kw_subtype, "SUBTYPE_CONSTRAINT", -1},
      {Rule::kw_end_subtype_constraint, "END_SUBTYPE_CONSTRAINT", 22},
      {Rule::kw_end_entity, "END ENTITY", -1},
      {Rule::simple_id, "END_ENTITY", 10},
      {Rule::simple_id, "a1_b c", 4},
      {Rule::simple_id, "_a", -1},
      {Rule::simple_id, "1a", -1},
      {Rule::simple_id, "\xC3\xA9t\xC3\xA9", -1},
      {Rule::named_ref, "schema.thing x", 12},
      {Rule::named_ref, "thing. x", 5},
      {Rule::named_ref, "a.b.c", 3},
      {Rule::string_literal, "''", 2},
      {Rule::string_literal, "'it''s' x", 7},
      {Rule::string_literal, "'''", -1},
      {Rule::string_literal, "'a\n(* -- END_ENTITY;'", 21},
      {Rule::paren_group, "(a (b) ')' c) x", 13},
      {Rule::paren_group, "(a (b)", -1},
      {Rule::paren_group, "((* x *))", 9},
      {Rule::raw_expr, "a + 'x;y' ;", 10},
      {Rule::raw_expr, "a (* ; *) b;", 5},
      {Rule::raw_expr, "", 0},
      {Rule::bound_spec, "1 (* c *) :", 10},
      {Rule::bound_spec, "f(a:b)]", 6},
      {Rule::eoi, "", 0},
      {Rule::eoi, "x", -1},
  };
  for (const auto& c : cases) {
    // Names the rule and text in a failure message, since all rows share the one expectation
    // below.
    SCOPED_TRACE(std::string(rule_name(c.rule)) + " " + c.text);
    EXPECT_EQ(match_end(c.rule, c.text), c.end);
  }
}

TEST(ExpressLexical, SkippingAndSpans) {
  // A rule ending with an absent optional element keeps the skipped text in its span.
  EXPECT_EQ(match_end(Rule::width_spec, "(10)  (* c *) x"), 14);
  // With FIXED present nothing optional is left to look for, so the span stops at 4 + 1 + 5 = 10
  // and leaves the blank before x out.
  EXPECT_EQ(match_end(Rule::width_spec, "(10) fixed x"), 10);
  // The missing AS is looked for after the blanks, the remark and its newline, so the span runs up
  // to the x at 9.
  EXPECT_EQ(match_end(Rule::import_item, "a  -- r\n x"), 9);
  EXPECT_EQ(match_end(Rule::import_item, "a AS b"), 6);
  // A rule never skips before its first element.
  EXPECT_EQ(match_end(Rule::enum_items, " (a)"), -1);
  // Blanks and comments between any two tokens; a form feed is no blank.
  EXPECT_EQ(match_end(Rule::enum_items, "( a (* x *) , --y\n b\t)"), 22);
  EXPECT_EQ(match_end(Rule::enum_items, "(a,\fb)"), -1);
}

// Only acceptance is checked here, not the tree. Two rows differ on purpose: END_FUNCTION inside a
// comment, a remark, a string or a longer identifier does not end a function body, whereas
// END_SUBTYPE_CONSTRAINT inside a comment does end a constraint body, and the file is then
// rejected.
TEST(ExpressGrammar, AcceptsAndRejects) {
  const struct {
    const char* body;
    bool ok;
  } cases[] = {
      {"", true},
      {"ENTITY e; END_ENTITY;", true},
      {"TYPE c = ENUMERATION; END_TYPE;", true},
      {"TYPE c = EXTENSIBLE GENERIC_ENTITY SELECT; END_TYPE;", true},
      {"TYPE c = SELECT BASED_ON d WITH (x); END_TYPE;", false},
      {"TYPE c = ENUMERATION BASED_ON d WITH (x, y); END_TYPE;", true},
      {"TYPE t = NUMBER(3); END_TYPE;", false},
      {"TYPE t = REAL(3); END_TYPE;", true},
      {"TYPE t = BINARY (8) FIXED; END_TYPE;", true},
      {"TYPE t = ARRAY OF OPTIONAL UNIQUE x; END_TYPE;", true},
      {"TYPE t = ARRAY [1:2] OF UNIQUE OPTIONAL x; END_TYPE;", false},
      {"TYPE t = SET OF UNIQUE x; END_TYPE;", false},
      {"TYPE t = LIST [1 : f(a:b)] OF LIST [:] OF x; END_TYPE;", true},
      {"TYPE t = LIST [1] OF x; END_TYPE;", false},
      {"TYPE t = INTEGER; WHERE wr1: SELF > 0; END_TYPE;", true},
      {"ENTITY e ABSTRACT; END_ENTITY;", false},
      {"ENTITY e ABSTRACT SUPERTYPE; END_ENTITY;", true},
      {"ENTITY e SUPERTYPE OF (ONEOF (a, b)) SUBTYPE OF (p); END_ENTITY;", true},
      {"ENTITY e SUBTYPE OF (p) SUPERTYPE OF (a); END_ENTITY;", false},
      {"ENTITY e ABSTRACT ENTITY; END_ENTITY;", true},
      {"ENTITY e; select : INTEGER; END_ENTITY;", true},
      {"ENTITY e; SELF\\p.x AS y : REAL; SELF\\p.z RENAMED w : REAL; END_ENTITY;", false},
      {"ENTITY e; x : REAL; DERIVE y : REAL := 'a;b' ; INVERSE i : SET [1:?] OF f FOR g; "
       "j : f FOR h.k; UNIQUE u1 : x, SELF\\p.y; WHERE w1: x > 0; ; END_ENTITY;",
       true},
      {"ENTITY e; x : REAL; INVERSE i : f FOR g; DERIVE y : REAL := 1; END_ENTITY;", false},
      // A WHERE clause reads everything up to each ";" as one more domain rule, so a UNIQUE
      // clause written after it passes as such a rule.
      {"ENTITY e; x : REAL; WHERE w : x > 0; UNIQUE u : x; END_ENTITY;", true},
      {"ENTITY e; DERIVE END_ENTITY;", false},
      {"ENTITY e; INVERSE SELF\\a.b : f FOR g; END_ENTITY;", false},
      {"CONSTANT c : INTEGER := 3; d : REAL := 1.0; END_CONSTANT;", true},
      {"CONSTANT END_CONSTANT;", false},
      {"REFERENCE FROM other 'v1' (a AS b, c);", true},
      {"USE FROM other ();", false},
      {"USE FROM other (a.b);", false},
      {"FUNCTION f; END_FUNCTION;", true},
      {"FUNCTION f : INTEGER; FUNCTION g; RETURN(1); END_FUNCTION; (* END_FUNCTION *) -- END_FUNCTION\n"
       "  x := 'END_FUNCTION'; my_end_function := 1; END_PROCEDURE; RETURN(2); end_function;",
       true},
      {"PROCEDURE p; PROCEDURE q; END_PROCEDURE; END_PROCEDURE;", true},
      {"RULE r FOR (a); WHERE w: TRUE; END_RULE;", true},
      {"SUBTYPE_CONSTRAINT sc FOR e; ONEOF(a, b); END_SUBTYPE_CONSTRAINT;", true},
      {"SUBTYPE_CONSTRAINT sc FOR e; (* END_SUBTYPE_CONSTRAINT *) END_SUBTYPE_CONSTRAINT;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The newline before END_SCHEMA keeps a body that ends in a "--" remark from swallowing it.
    std::string text = std::string("SCHEMA s;\n") + c.body + "\nEND_SCHEMA;\n";
    EXPECT_EQ(static_cast<bool>(ExpressParser::parse(Rule::file, text)), c.ok);
  }
}

TEST(ExpressGrammar, FileShape) {
  std::string text = "(* head *)\nSCHEMA a;\nEND_SCHEMA;\n-- between\nschema b 'v';\nend_schema; (* tail *)\n";
  auto nodes = ExpressParser::parse(Rule::file, text);
  ASSERT_TRUE(nodes);
  // Fatal, because front() on an empty vector would be undefined.
  ASSERT_EQ(nodes->size(), 1u);
  const Node& file = nodes->front();
  EXPECT_EQ(file.rule, Rule::file);
  // The file node takes in the comment before the first SCHEMA, so it starts at 0, and it runs
  // past the trailing comment to the end of the text.
  EXPECT_EQ(file.start, 0u);
  EXPECT_EQ(file.end, text.size());
  // Two schemas and the end-of-input node make three, so code that walks the children of a file
  // must expect a last one that is no schema.
  ASSERT_EQ(file.children.size(), 3u);
  EXPECT_EQ(file.children[0].rule, Rule::schema_decl);
  EXPECT_EQ(file.children[1].rule, Rule::schema_decl);
  EXPECT_EQ(file.children[2].rule, Rule::eoi);
  EXPECT_EQ(file.children[2].start, text.size());
  // The skipped head comment belongs to the file node alone; the schema's own span begins at its
  // keyword.
  EXPECT_EQ(text.substr(file.children[0].start, 6), "SCHEMA");
  // Empty texts and texts of comments alone hold no schema.
  EXPECT_FALSE(ExpressParser::parse(Rule::file, ""));
  EXPECT_FALSE(ExpressParser::parse(Rule::file, " (* only *) "));
}

TEST(ExpressGrammar, SkimmedBodySpans) {
  std::string text = "FUNCTION f (* c *) : INTEGER; FUNCTION g; END_FUNCTION; RETURN(1);\n END_FUNCTION;";
  auto nodes = ExpressParser::parse(Rule::function_decl, text);
  ASSERT_TRUE(nodes);
  const Node* body = find(nodes->front(), Rule::opaque_func);
  ASSERT_NE(body, nullptr);
  // Blanks and the comment before the body are skipped, so it starts at the colon, but the newline
  // and blank before the closing END_FUNCTION stay in it. The inner END_FUNCTION pairs with
  // FUNCTION g and does not end the body.
  EXPECT_EQ(text.substr(body->start, body->end - body->start), ": INTEGER; FUNCTION g; END_FUNCTION; RETURN(1);\n ");
  // A nested function gets no node of its own; its text is just part of the outer body.
  EXPECT_TRUE(body->children.empty());
  // Even the ";" after the name counts as body text, so leaving it out still parses. The body node
  // is then present with an empty span, not absent.
  auto empty = ExpressParser::parse(Rule::function_decl, "FUNCTION f END_FUNCTION;");
  ASSERT_TRUE(empty);
  const Node* none = find(empty->front(), Rule::opaque_func);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->start, none->end);
}

TEST(ExpressGrammar, UnmatchedNestedKeywordsStayFast) {
  // Each unmatched FUNCTION word in a body would rescan the rest of the body on every enclosing
  // attempt; the parse must stay linear enough to finish at once.
  std::string body;
  for (int i = 0; i < 100; ++i) body += "FUNCTION ";
  // END_PROCEDURE leaves the 100 words without an end of their own. They must then pass as plain
  // body text, with the single END_FUNCTION closing f.
  body += "x; END_PROCEDURE; ";
  std::string text = "SCHEMA s;\nFUNCTION f;\n" + body + "END_FUNCTION;\nEND_SCHEMA;\n";
  EXPECT_TRUE(ExpressParser::parse(Rule::file, text));
  // The same with a long body after them: each unmatched word's scan reaches the same end.
  std::string words;
  for (int i = 0; i < 250; ++i) words += "FUNCTION ";
  std::string filler;
  // The filler is 400,000 characters long, so one full scan for each of the 250 words would read
  // 100 million.
  for (int i = 0; i < 200000; ++i) filler += "a ";
  EXPECT_TRUE(ExpressParser::parse(Rule::file, "SCHEMA s;\nFUNCTION f;\n" + words + filler +
                                                   "END_PROCEDURE;\nEND_FUNCTION;\nEND_SCHEMA;\n"));
  // Unclosed groups and quotes everywhere.
  std::string groups = "SCHEMA s; TYPE t = LIST [" + std::string(20000, '(') + ":1] OF x; END_TYPE; END_SCHEMA;";
  EXPECT_FALSE(ExpressParser::parse(Rule::file, groups));
  // An unclosed "(*" is no comment; a body or a WHERE clause full of them is ordinary text,
  // and the search for a "*)" that never comes must not restart at each of them.
  std::string opens;
  // Searching to the end from each of the 50,000 openers would read about 50,000 characters on
  // average, some 2.5 billion in all.
  for (int i = 0; i < 50000; ++i) opens += "(*";
  EXPECT_TRUE(ExpressParser::parse(Rule::file, "SCHEMA s; FUNCTION f; " + opens + " END_FUNCTION; END_SCHEMA;"));
  std::string rules;
  // Each ";" ends a domain rule, so this makes 20,000 rules, and the parser looks for blanks and
  // comments again between them.
  for (int i = 0; i < 20000; ++i) rules += "(*; ";
  EXPECT_TRUE(ExpressParser::parse(Rule::file, "SCHEMA s; TYPE t = INTEGER; WHERE " + rules + "END_TYPE; END_SCHEMA;"));
}

// Nesting depth comes from the input, so without a limit a long enough text could exhaust the
// stack. Reaching the limit has to come back as an ordinary error with too_deep set.
TEST(ExpressGrammar, DeepNestingIsAParseError) {
  std::string deep = "SCHEMA s; TYPE t = ";
  for (int i = 0; i < 5000; ++i) deep += "LIST OF ";
  deep += "x; END_TYPE; END_SCHEMA;";
  auto nodes = ExpressParser::parse(Rule::file, deep);
  ASSERT_FALSE(nodes);
  EXPECT_TRUE(nodes.error().too_deep);
  std::string report = nodes.error().text(deep);
  EXPECT_NE(report.find("nesting too deep"), std::string::npos) << report;

  std::string groups = "SCHEMA s; TYPE t = STRING " + std::string(100000, '(') + "; END_TYPE; END_SCHEMA;";
  // Only the failure is checked, not too_deep, because groups that never close are an error at any
  // depth.
  EXPECT_FALSE(ExpressParser::parse(Rule::file, groups));
  // Moderate nesting still parses.
  std::string fine = "SCHEMA s; TYPE t = ";
  for (int i = 0; i < 50; ++i) fine += "LIST OF ";
  fine += "x; END_TYPE; END_SCHEMA;";
  // Together with the 5000 levels above, this puts the limit on nested LIST OF somewhere between
  // 50 and 5000.
  EXPECT_TRUE(ExpressParser::parse(Rule::file, fine));
}

TEST(ExpressParseError, EveryPrefixFailsCleanly) {
  const std::string text =
      "(* head *) SCHEMA s 'v';\n"
      "REFERENCE FROM other (a AS b);\n"
      "TYPE c = ENUMERATION OF (red, green); END_TYPE;\n"
      "TYPE l = LIST [1:?] OF STRING (8) FIXED; WHERE w: SIZEOF(SELF) > 0; END_TYPE;\n"
      "ENTITY e SUPERTYPE OF (ONEOF (f)) SUBTYPE OF (g);\n"
      "  a, SELF\\g.b : OPTIONAL ARRAY [1:2] OF c;\n"
      "DERIVE d : REAL := 'x;' ;\nINVERSE i : SET OF f FOR e;\nUNIQUE u : a;\nWHERE r: TRUE;\n"
      "END_ENTITY;\n"
      "FUNCTION fn (x : INTEGER) : INTEGER; -- END_FUNCTION\n RETURN(x); END_FUNCTION;\n"
      "SUBTYPE_CONSTRAINT sc FOR e; ONEOF(a); END_SUBTYPE_CONSTRAINT;\n"
      "END_SCHEMA; -- tail";
  // The whole text must parse first, or the failures of its prefixes would prove nothing.
  ASSERT_TRUE(ExpressParser::parse(Rule::file, text));
  for (std::size_t n = 0; n < text.size(); ++n) {
    // The view has no terminator at n, and the rest of the text follows it in memory, so the
    // parser has to go by the size alone.
    std::string_view prefix(text.data(), n);
    auto nodes = ExpressParser::parse(Rule::file, prefix);
    // Only the prefixes ending inside the final remark are complete files.
    if (nodes) {
      // "END_SCHEMA;" is 11 characters long, so the shortest prefix that may parse ends right
      // after its semicolon.
      EXPECT_GE(n, text.rfind("END_SCHEMA;") + 11) << n;
      continue;
    }
    // A position equal to n is allowed: it means the text ended where more was expected.
    EXPECT_LE(nodes.error().position, n);
    std::string report = nodes.error().text(prefix);
    // Five newlines make the six lines of a report, even when the quoted line is empty.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5) << report;
  }
}

// Lines and columns count from 1, and a tab is one column: in the last case the tab and "TYPE t =
// " fill columns 1 to 10, so the ";" is at 11, and the caret line repeats the tab to stay aligned.
// The expected list names rules only, so a missing ";" is never mentioned. Two names are joined by
// "or", longer lists by commas with a final "or".
TEST(ExpressParseError, SixLineReport) {
  const struct {
    const char* text;
    const char* report;
  } cases[] = {
      {"SCHEMA s;\nENTITY a;\n  x : REAL\nEND_ENTITY;\nEND_SCHEMA;\n",
       " --> 4:1\n  |\n4 | END_ENTITY;\n  | ^---\n  |\n  = expected paren_group"},
      {"SCHEMA s;\nENTITY a;\n  x : REAL;\nEND_ENTITY\nEND_SCHEMA;\n",
       " --> 4:1\n  |\n4 | END_ENTITY\n  | ^---\n  |\n"
       "  = expected KW_DERIVE, KW_INVERSE, KW_UNIQUE, KW_WHERE, or KW_SELF"},
      {"SCHEMA s;\nFUNCTION f : INTEGER;\n  RETURN(1);\n",
       " --> 4:1\n  |\n4 | \n  | ^---\n  |\n  = expected KW_END_FUNCTION"},
      {"", " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected KW_SCHEMA"},
      {"SCHEMA s;\nEND_SCHEMA;\n(* tail *) junk",
       " --> 3:12\n  |\n3 | (* tail *) junk\n  |            ^---\n  |\n  = expected EOI or KW_SCHEMA"},
      // Line 12: the gutter is two spaces wide.
      {"SCHEMA s;\n\n\n\n\n\n\n\n\n\n\n\tTYPE t = ;\nEND_SCHEMA;",
       "  --> 12:11\n   |\n12 | \tTYPE t = ;\n   | \t         ^---\n   |\n"
       "   = expected underlying_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(c.text), c.report);
  }
}

}  // namespace
