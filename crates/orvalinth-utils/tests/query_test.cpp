/*
 * Parses text queries into filters, then checks either the reported error with its byte range or
 * the indices of the nodes that match. Most match tests go through run, which parses and evaluates
 * in one step against a document built by hand. A node's parent and its parent's list of children
 * are separate fields, so a document has to fill both wherever a query depends on both. The larger
 * tests work out their expected answers a second way, by walking the tree directly or by rewriting
 * the query into an equivalent one.
 */
#include "orvalinth_utils/query.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace orvalinth_utils::query {
namespace {

using orvalinth::CadDocument;
using orvalinth::Node;
using orvalinth::NodeIndex;
using orvalinth::Property;
using orvalinth::Value;

// The index must equal the node's position in doc.nodes, because links between nodes are positions
// in that vector. Only the upward link is set here; the caller fills in the parent's children.
Node make_node(NodeIndex index, std::optional<NodeIndex> parent, std::string name, std::string kind = "Part") {
  Node n;
  n.index = index;
  n.parent = parent;
  n.name = std::move(name);
  n.kind = std::move(kind);
  return n;
}

// root(0) -> asm(1) -> bolt(2), nut(3); root -> "my-bolt-2"(4, invisible, instance of 2)
CadDocument small_document() {
  CadDocument doc;
  doc.nodes.push_back(make_node(0, std::nullopt, "root", "Assembly"));
  doc.nodes.push_back(make_node(1, 0, "asm", "Assembly"));
  doc.nodes.push_back(make_node(2, 1, "Bolt", "IfcWall"));
  doc.nodes.push_back(make_node(3, 1, "nut", "IfcDoor"));
  doc.nodes.push_back(make_node(4, 0, "my-bolt-2", "IfcWall"));
  // These lists mirror the parent arguments above: nodes 1 and 4 name 0 as parent, and nodes 2 and
  // 3 name 1.
  doc.nodes[0].children = {1, 4};
  doc.nodes[1].children = {2, 3};
  doc.nodes[4].instance_of = 2;
  doc.nodes[4].visible = false;
  doc.nodes[2].has_geometry = true;
  // Two names that differ only in case test the lookup order: it ignores case and stops at the
  // first hit, so `mass == ignored` finds nothing although the second property holds that text.
  doc.nodes[2].properties = {{"Mass", Value::integer(10)}, {"mass", Value::text("ignored")},
                             {"Pset_WallCommon.LoadBearing", Value::boolean(true)}};
  // The spaces around 10 are deliberate. They separate comparison as a number, which trims them,
  // from comparison as text, which does not.
  doc.nodes[3].properties = {{"Material", Value::text(" 10 ")},
                             {"Tags", Value::list({Value::text("a"), Value::integer(10)})}};
  doc.roots = {0};
  return doc;
}

// A query that fails to parse is recorded as a test failure and yields an empty list, so a case
// that expects no matches cannot pass by accident. The message calls error() only when the check
// fails, which is when an error exists.
std::vector<NodeIndex> run(const CadDocument& doc, const std::string& query) {
  auto filter = Filter::parse(query);
  EXPECT_TRUE(filter) << query << ": " << filter.error().display();
  if (!filter) return {};
  return filter->matches(doc);
}

// Positions count bytes, not characters: in `name == café` the é starts at byte 11 and is 2 bytes
// long. An error at the end of the input has length 0 and starts at the query's size, as `x and`
// gives 5. For a quoted value the range includes the quotes, so '[ab' spans 5 bytes from byte 8.
TEST(QueryParse, ErrorsNameTheirByte) {
  struct Case {
    const char* query;
    const char* message;
    std::uint64_t start, len;
  } cases[] = {
      {"", "expected a field name", 0, 0},
      {"class = Wall", "unknown operator `=` \xE2\x80\x94 equality is `==`", 6, 1},
      {"!visible", "unknown operator `!` \xE2\x80\x94 negation is `not`", 0, 1},
      {"name ~ x", "unknown operator `~` \xE2\x80\x94 a regex match is `~=`", 5, 1},
      {"name == 'abc", "unterminated string", 8, 1},
      {"depth == 1.2.3", "not a number", 9, 5},
      {"name == caf\xC3\xA9", "unexpected character `\xC3\xA9` \xE2\x80\x94 quote it if it belongs to a name", 11, 2},
      {"a b", "unexpected trailing input", 2, 1},
      {"x and", "expected an expression after `and`", 5, 0},
      {"x or", "expected an expression after `or`", 4, 0},
      {"not", "expected an expression after `not`", 3, 0},
      {"depth == \"2\"", "`depth` is a number; compare it with a number", 9, 3},
      {"index ~= 3", "`index` is a number; compare it with a number", 6, 2},
      {"class", "this node field is always present and is not a boolean \xE2\x80\x94 compare it, as in `class == ON_Brep`", 5, 0},
      {"props == x", "`props` alone asks whether a node has any property; to compare one, name it, as in `props.Material == Steel`", 6, 2},
      {"Pset_WallCommon.LoadBearing == true", "a property name containing a dot must be quoted whole, as in `\"Pset_WallCommon.LoadBearing\"`", 15, 1},
      {"within == x", "`within()` needs a `(`", 7, 2},
      {"HAS() or x", "`HAS()` needs an expression \xE2\x80\x94 `HAS(true)` matches any node with one", 6, 2},
      {"name in ()", "expected a value", 9, 1},
      {"name in (a, b", "expected `)`", 13, 0},
      {"name in a", "`in` needs a parenthesised list", 8, 1},
      {"(name == a", "expected `)`", 10, 0},
      {"name ~= 3", "`~=` needs a pattern", 8, 1},
      {"name ~= '[ab'", "invalid regular expression: missing ]: [ab", 8, 5},
      {"props.", "expected a property name after `props.`", 6, 0},
      {". == 1", "a property name containing a dot must be quoted whole, as in `\"Pset_WallCommon.LoadBearing\"`", 0, 1},
      {"== 1", "expected a field name", 0, 2},
      {"name ==", "expected a value", 7, 0},
  };
  for (const Case& c : cases) {
    auto filter = Filter::parse(c.query);
    ASSERT_FALSE(filter) << c.query;
    EXPECT_EQ(filter.error().message, c.message) << c.query;
    EXPECT_EQ(filter.error().start, c.start) << c.query;
    EXPECT_EQ(filter.error().len, c.len) << c.query;
  }
  // display() adds the byte position to the message, while the message field itself stays without
  // it.
  EXPECT_EQ(Filter::parse("").error().display(), "expected a field name (at byte 0)");
}

// Depth and length are separate matters. Nested units are refused beyond 256 levels, while a chain
// of a hundred thousand terms on one level must parse and also evaluate without using stack for
// each term.
TEST(QueryParse, DeepNestingIsRefusedAndLongChainsNeedNoRecursion) {
  for (const std::string unit : {"(", "not ", "has("}) {
    std::string query;
    // The brackets are never closed, yet the expected error is the nesting one, so the depth check
    // has to fire before the parser reaches the end of the input.
    for (int i = 0; i < 100000; ++i) query += unit;
    query += "visible";
    auto filter = Filter::parse(query);
    ASSERT_FALSE(filter) << unit;
    EXPECT_EQ(filter.error().message, "the query nests more than 256 levels deep") << unit;
  }
  std::string chain = "index == 0";
  // Odd terms are joined by `or`, even ones by `and`, giving `index == 0 or index == 1 and index
  // >= 2 or index == 3 and index >= 4` and so on. Each `and` pair contradicts itself, so node 0
  // alone matches.
  for (int i = 1; i < 100000; ++i) chain += (i % 2 ? " or index == " : " and index >= ") + std::to_string(i);
  auto filter = Filter::parse(chain);
  ASSERT_TRUE(filter) << filter.error().display();
  CadDocument doc = small_document();
  // This also checks precedence: read strictly from left to right, each `and` would discard the
  // lower indices gathered so far and no node of this small document would be left.
  EXPECT_FALSE(filter->matches(doc).empty());
}

// The relations differ in reach. has looks at descendants of any depth, so the door at node 3
// selects both 1 and 0, while has_child looks one level down and selects only 1 for the nut.
// within and child_of are the same pair looking upwards.
TEST(QueryMatch, FieldsPropertiesAndRelations) {
  CadDocument doc = small_document();
  using V = std::vector<NodeIndex>;
  // Name equality ignores case but needs the whole name, while `~=` finds a match anywhere in it.
  // That is why BOLT gives only node 2 with `==`, but also my-bolt-2 with `~=`.
  struct Case {
    const char* query;
    V expected;
  } cases[] = {
      {"NAME == Bolt", {2}},
      {"name == 'BOLT'", {2}},
      {"name ~= BOLT", {2, 4}},
      {"class == IfcWall and not visible", {4}},
      {"visible", {0, 1, 2, 3}},
      {"geometry", {2}},
      {"instanced", {4}},
      {"props", {2, 3}},
      {"depth > -1", {0, 1, 2, 3, 4}},
      {"depth == 2", {2, 3}},
      {"children >= 2", {0, 1}},
      {"index in (1, 3, 5)", {1, 3}},
      {"has(class == IfcDoor)", {0, 1}},
      {"has(true)", {0, 1}},
      {"has_child(name == nut)", {1}},
      {"within(name == asm)", {2, 3}},
      {"child_of(name == root)", {1, 4}},
      {"instance_of(name == Bolt)", {4}},
      {"instanced_by(true)", {2}},
      {"\"Pset_WallCommon.LoadBearing\" == true", {2}},
      {"props.\"Pset_WallCommon.LoadBearing\" == 'TRUE'", {2}},
      {"\"Pset_WallCommon.LoadBearing\" == yes", {}},
      {"\"Pset_WallCommon.LoadBearing\" > true", {}},
      // An integer 10: numbers, display text, and the first of two same-named properties.
      {"mass == 10", {2}},
      {"mass == '10'", {2}},
      {"mass < '9'", {}},
      {"mass > 9.5", {2}},
      {"mass == ignored", {}},
      // The text " 10 ": numbers are trimmed, display texts are not.
      {"material == 10", {3}},
      {"material == '10'", {}},
      // A list of "a" and 10.
      {"tags == a", {3}},
      {"tags > 5", {3}},
      {"tags != a", {3}},
      {"missing != x", {}},
      {"true", {0, 1, 2, 3, 4}},
      {"false or (name == nut)", {3}},
      {"props.name == x", {}},
  };
  // A list matches if one of its elements does, so `tags == a` and `tags != a` both select node 3:
  // the 10 differs from a. A missing property matches nothing, not even with `!=`. `mass < '9'` is
  // empty although the text 10 sorts before 9, so ordering does not go by text.
  for (const Case& c : cases) EXPECT_EQ(run(doc, c.query), c.expected) << c.query;
}

// No children lists are filled in here, so the answers of has must come from the parent links
// alone.
TEST(QueryMatch, BrokenLinksAndCyclesAreCutOff) {
  CadDocument doc;
  doc.nodes.push_back(make_node(0, 99, "orphan"));  // parent outside the document
  doc.nodes.push_back(make_node(1, 2, "a"));        // 1 <-> 2 cycle
  doc.nodes.push_back(make_node(2, 1, "b"));
  doc.nodes.push_back(make_node(3, 1, "c"));        // a chain leading into the cycle
  doc.nodes.push_back(make_node(4, 3, "d"));
  // An instance link outside the document counts as no link, which leaves `instance_of(true)`
  // empty at the end of the test.
  doc.nodes[0].instance_of = 1234;
  using V = std::vector<NodeIndex>;
  // A parent link that leads nowhere still counts as one level of depth, but it supplies no
  // ancestor, so `within(true)` leaves node 0 out.
  EXPECT_EQ(run(doc, "depth == 1"), (V{0}));
  EXPECT_EQ(run(doc, "depth == 6"), (V{1, 2, 3, 4}));  // n + 1 for every walk into a cycle
  EXPECT_EQ(run(doc, "within(true)"), (V{1, 2, 3, 4}));
  EXPECT_EQ(run(doc, "within(name == b)"), (V{1, 2, 3, 4}));  // on a cycle a node is its own ancestor
  // Only d sits below c. The nodes on the cycle are above c, so walking up from them never reaches
  // it.
  EXPECT_EQ(run(doc, "within(name == c)"), (V{4}));
  EXPECT_EQ(run(doc, "child_of(true)"), (V{1, 2, 3, 4}));
  EXPECT_EQ(run(doc, "has(name == a)"), (V{1, 2}));
  // Walking up from d passes c, a and b, so all three have d as a descendant.
  EXPECT_EQ(run(doc, "has(name == d)"), (V{1, 2, 3}));
  EXPECT_EQ(run(doc, "instance_of(true)"), (V{}));
}

// Lowering only ASCII letters would fail here: É is C3 89 and é is C3 A9, two different byte
// pairs. The last check shows that patterns follow the same case rule as equality.
TEST(QueryMatch, UnicodeLowerCasing) {
  CadDocument doc;
  doc.nodes.push_back(make_node(0, std::nullopt, "\xC3\x89TAGE"));   // ÉTAGE
  doc.nodes.push_back(make_node(1, std::nullopt, "\xCE\xA3\xCE\xA9"));  // ΣΩ
  EXPECT_EQ(run(doc, "name == '\xC3\xA9tage'"), (std::vector<NodeIndex>{0}));
  EXPECT_EQ(run(doc, "name == '\xCF\x83\xCF\x89'"), (std::vector<NodeIndex>{1}));
  EXPECT_EQ(run(doc, "name ~= '\xC3\xA9tag'"), (std::vector<NodeIndex>{0}));
}

// A brute-force evaluation straight from the definitions, for random queries over a big document.
struct Brute {
  // Held by reference, so the document must outlive this object.
  const CadDocument& doc;
  // Lists the ancestors from the nearest upwards, without the node itself unless it lies on a
  // cycle. In a document whose links are sound, the length of the list is the node's depth, with a
  // root at 0.
  std::vector<const Node*> ancestors(std::size_t i) const {
    std::vector<const Node*> out;
    const Node* at = &doc.nodes[i];
    // The walk ends at a root or at a link outside the document. The size limit ends it on a
    // cycle, where it would otherwise run for ever.
    while (at->parent && *at->parent < doc.nodes.size() && out.size() < doc.nodes.size()) {
      at = &doc.nodes[*at->parent];
      out.push_back(at);
    }
    return out;
  }
};

TEST(QueryMatch, AgreesWithBruteForceOnAHundredThousandNodes) {
  // The fixed seed makes the generator give the same numbers on every run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  CadDocument doc;
  const std::size_t n = 100000;
  const char* kinds[] = {"IfcWall", "IfcDoor", "IfcSlab", "Part"};
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<NodeIndex> parent;
    // Every parent lies at most 20 places before its child, and the smaller modulus keeps early
    // nodes from going below 0: for i = 5 the parent is one of 0 to 4. Links that only point
    // backwards cannot form a cycle. About one node in fifty becomes another root.
    if (i > 0 && rng() % 50 != 0) parent = i - 1 - rng() % std::min<std::size_t>(i, 20);
    // The two draws in this argument list may run in either order, so the document can differ
    // between compilers. The expected answers are computed from the document itself and do not
    // depend on it.
    Node node = make_node(i, parent, "node" + std::to_string(rng() % 1000), kinds[rng() % 4]);
    node.visible = rng() % 3 != 0;
    if (rng() % 4 == 0) node.properties.push_back({"Weight", Value::real(double(rng() % 100))});
    if (i > 10 && rng() % 10 == 0) node.instance_of = rng() % i;
    doc.nodes.push_back(std::move(node));
  }
  // Runs after all nodes exist and goes up by index, so each children list comes out in ascending
  // order. Parents are always in range here, which makes the direct indexing valid.
  for (std::size_t i = 0; i < n; ++i) {
    if (auto p = doc.nodes[i].parent) doc.nodes[*p].children.push_back(i);
  }
  Brute brute{doc};
  auto is_wall = [&](std::size_t i) { return doc.nodes[i].kind == "IfcWall"; };
  auto heavy = [&](std::size_t i) {
    for (const auto& p : doc.nodes[i].properties) {
      // std::get throws on another kind of value, so Weight must stay a real in the generator
      // above.
      if (p.name == "Weight") return std::get<Value::Real>(p.value.kind).value > 50;
    }
    return false;
  };
  struct Case {
    const char* query;
    std::function<bool(std::size_t)> expected;
  } cases[] = {
      {"class == ifcwall and not visible", [&](std::size_t i) { return is_wall(i) && !doc.nodes[i].visible; }},
      {"within(class == IfcDoor)",
       [&](std::size_t i) {
         for (const Node* a : brute.ancestors(i)) {
           if (a->kind == "IfcDoor") return true;
         }
         return false;
       }},
      {"has_child(weight > 50) or instance_of(class == IfcWall)",
       [&](std::size_t i) {
         for (NodeIndex c : doc.nodes[i].children) {
           if (heavy(c)) return true;
         }
         auto t = doc.nodes[i].instance_of;
         return t && is_wall(*t);
       }},
      {"depth >= 3 and name ~= 'node1[0-9]$'",
       [&](std::size_t i) {
         const std::string& name = doc.nodes[i].name;
         // Names are node followed by 0 to 999, so the pattern reduces to node10 to node19.
         // node110 fails because the `$` allows nothing after the second digit.
         bool pattern = name.size() == 6 && name.compare(0, 5, "node1") == 0 && std::isdigit((unsigned char)name[5]);
         return brute.ancestors(i).size() >= 3 && pattern;
       }},
  };
  for (const Case& c : cases) {
    std::vector<NodeIndex> expected;
    // Candidates are collected in ascending order, so the comparison below also requires the
    // filter to return its matches in that order.
    for (std::size_t i = 0; i < n; ++i) {
      if (c.expected(i)) expected.push_back(i);
    }
    EXPECT_EQ(run(doc, c.query), expected) << c.query;
  }
  // has(x): some descendant satisfies x, checked by walking up from every satisfying node.
  std::vector<char> marked(n, 0);
  // Marking upwards from each heavy node visits only its ancestors, which is far less work than
  // searching a whole subtree for every node. A node is not marked by its own weight, since has
  // does not count the node itself.
  for (std::size_t j = 0; j < n; ++j) {
    if (!heavy(j)) continue;
    for (const Node* a : brute.ancestors(j)) marked[a->index] = 1;
  }
  std::vector<NodeIndex> expected;
  for (std::size_t i = 0; i < n; ++i) {
    if (marked[i]) expected.push_back(i);
  }
  EXPECT_EQ(run(doc, "has(weight > 50)"), expected);
}

TEST(QueryMatch, EqualityChainsAnswerAsTestedOneByOne) {
  // A chain of equality tests on one subject is answered by one set lookup; "not not" keeps a test
  // out of that path, so each query below is also evaluated term by term for comparison.
  CadDocument doc;
  // The literals are split after the accented letter because a \x escape takes in every hex digit
  // that follows, and the c of crou is one.
  const char* names[] = {"Bolt", "NUT", "washer", "\xC3\x89" "crou", "\xC3\xA9" "crou", "42", "", "true"};
  for (std::size_t i = 0; i < 64; ++i) {
    // Halving the index gives a binary tree: nodes 2 and 3 hang under 1, and 4 and 5 under 2. Node
    // 0 has to be the exception, or it would be its own parent.
    Node node = make_node(i, i == 0 ? std::nullopt : std::optional<NodeIndex>(i / 2), names[i % 8], i % 3 ? "Part" : "Assembly");
    node.visible = i % 5 != 0;
    if (i % 4 == 0) node.properties.push_back({"Tags", Value::list({Value::text("Red"), Value::integer(std::int64_t(i))})});
    // Multiples of 12 get STEEL with a trailing space and the other multiples of 6 get Steel, so
    // the two material terms in the query select different nodes.
    if (i % 6 == 0) node.properties.push_back({"Material", Value::text(i % 12 ? "Steel" : "STEEL ")});
    doc.nodes.push_back(std::move(node));
  }
  // Starts at 1 to match the parents set above, since node 0 is the root.
  for (std::size_t i = 1; i < doc.nodes.size(); ++i) doc.nodes[i / 2].children.push_back(i);
  const char* queries[] = {
      "name == bolt or name == 'nut' or name == '\xC3\xA9" "crou' or name == 42",
      "class == assembly or name == washer or class == part or name == 'true'",
      "tags == red or tags == 8 or tags == 16 or material == steel or material == 'steel '",
      "visible == TRUE or visible == 'False' or index == 3 or index == 7 or children == 0",
      "geometry == TRUE or instanced == 'false' or name == washer",
      "name == '' or name == x or within(name == bolt) or name == washer",
      "id == n1 or id == n2 or name == bolt or name ~= 'ut$'",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::string one_by_one;
    std::string q = query;
    // Prefix every top-level term with "not not": the terms are separated by " or ".
    std::size_t start = 0;
    // Turns `a or b` into `not not a or not not b`. The split is purely textual, so no query in
    // the list may contain the separator inside brackets or quotes.
    while (true) {
      std::size_t at = q.find(" or ", start);
      one_by_one += "not not " + q.substr(start, at == std::string::npos ? std::string::npos : at - start);
      if (at == std::string::npos) break;
      one_by_one += " or ";
      // Steps over the four characters of the separator.
      start = at + 4;
    }
    const std::vector<NodeIndex> grouped = run(doc, query);
    EXPECT_EQ(grouped, run(doc, one_by_one));
    // Two empty results would agree without proving anything, so every query has to select
    // something.
    EXPECT_FALSE(grouped.empty());
  }
}

// A backtracking matcher can need exponential time on nested repeats like these once the match has
// to fail, and each pattern fails on one of the two names. Answering at all within a test run
// needs matching whose time does not explode with length.
TEST(QueryMatch, PathologicalPatternOverLongNames) {
  CadDocument doc;
  doc.nodes.push_back(make_node(0, std::nullopt, std::string(200000, 'a')));
  doc.nodes.push_back(make_node(1, std::nullopt, std::string(200000, 'a') + "b"));
  EXPECT_EQ(run(doc, "name ~= '^(a+)+$'"), (std::vector<NodeIndex>{0}));
  EXPECT_EQ(run(doc, "name ~= '(a|aa)*b'"), (std::vector<NodeIndex>{1}));
}

TEST(QueryParse, OversizedPatternsAndNulBytesInErrors) {
  // Twenty thousand nested groups compile to a program far beyond any name filter's needs.
  std::string nested = "name ~= '" + std::string(20000, '(') + "a" + std::string(20000, ')') + "'";
  auto filter = Filter::parse(nested);
  ASSERT_FALSE(filter);
  // Only the prefix is compared, as rfind with position 0 tests the start of the string. The rest
  // is the regex library's own wording.
  EXPECT_EQ(filter.error().message.rfind("invalid regular expression: ", 0), 0u) << filter.error().message;
  // A NUL byte in the query is written escaped, never raw, into the message.
  auto nul = Filter::parse(std::string("name == a\0b", 12));
  ASSERT_FALSE(nul);
  // A raw NUL would cut the message short wherever it is read as a C string.
  EXPECT_EQ(nul.error().message.find('\0'), std::string::npos);
  EXPECT_EQ(nul.error().message, "unexpected character `\\0` \xE2\x80\x94 quote it if it belongs to a name");
  // The explicit length carries the text past the NUL, where construction from a plain literal
  // would stop. The open bracket makes the pattern invalid, so an error message has to be built
  // from a pattern containing that byte.
  auto nul_pattern = Filter::parse(std::string("name ~= '(\0'", 13));
  ASSERT_FALSE(nul_pattern);
  EXPECT_EQ(nul_pattern.error().message.find('\0'), std::string::npos) << nul_pattern.error().message;
}

}  // namespace
}  // namespace orvalinth_utils::query
