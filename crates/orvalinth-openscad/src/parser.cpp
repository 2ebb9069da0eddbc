/*
 * Turns OpenSCAD source text into a list of syntax tree statements, or into an error message, by
 * recursive descent with backtracking. Rule methods work on one shared cursor: on success it
 * stands after the text they matched, on failure a guard puts it back so that the caller can try
 * the next alternative. The guards also keep the furthest failure and the rules expected there,
 * from which the message is built. Depth and node limits set flags that end the whole parse, which
 * is why callers test `stopped()` before going on to another alternative. `parse` runs all this
 * through `deep_stack::run`, because the recursion follows the nesting of the text.
 */
#include "orvalinth_openscad/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "orvalinth/text.hpp"
#include "orvalinth_peg/peg.hpp"
#include "deep_stack.hpp"

namespace orvalinth_openscad::parser {

using namespace ast;

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that `is_hex_digit` accepted; anything else would fall into the last line
// and give a meaningless number. 'c' gives 2 + 10 = 12.
std::uint32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  return static_cast<std::uint32_t>(c - 'A' + 10);
}

// Codes that are not characters append nothing, so an escape naming one vanishes from the string
// without failing the literal.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
  orvalinth::utf8_push(out, static_cast<char32_t>(code));
}

// Indexed by the numeric value of a Rule, both here and in `rule_name`, so the order has to follow
// the enumerators; a swapped pair would put the wrong names into error messages.
constexpr std::string_view rule_names[] = {
    "EOI", "WHITESPACE", "COMMENT", "line_comment", "block_comment",
    "file", "statement", "empty_statement", "block", "include_directive", "use_directive", "angle_path",
    "module_definition", "function_definition", "assignment", "parameters", "parameter", "instantiation", "modifier",
    "instantiation_kind", "if_statement", "for_statement", "intersection_for_statement", "let_statement",
    "call_statement", "child", "bindings", "binding", "arguments", "argument", "named_argument",
    "expression", "ternary", "logic_or", "logic_and", "equality", "relational", "additive", "multiplicative",
    "or_op", "and_op", "equality_op", "relational_op", "additive_op", "multiplicative_op", "unary", "unary_op",
    "power", "postfix", "postfix_op", "index_suffix", "member_suffix", "call_suffix", "primary", "grouping",
    "let_expression", "assert_expression", "echo_expression", "function_literal", "bracketed", "range",
    "list_items", "list_item", "comprehension", "for_comprehension", "if_comprehension", "let_comprehension",
    "each_comprehension", "identifier", "name_char", "boolean", "undef_literal", "number", "string",
    "string_inner", "string_char",
};
// Catches an entry added or dropped, but not two entries in the wrong order.
static_assert(std::size(rule_names) == 76);

// A grammar holding only the rule names, for the shared six-line failure report.
const orvalinth_peg::Grammar& names_grammar() {
  // Built on first use and deliberately not deleted, so the reference stays valid until the
  // program ends. The rules share one empty literal as their body, since only their names are read
  // for the report.
  static const orvalinth_peg::Grammar* grammar = [] {
    auto* g = new orvalinth_peg::Grammar();
    auto empty = g->literal("");
    for (std::size_t i = 0; i < std::size(rule_names); ++i) {
      g->define(static_cast<orvalinth_peg::RuleId>(i), std::string(rule_names[i]), orvalinth_peg::RuleKind::normal, empty);
    }
    return g;
  }();
  return *grammar;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The outcome of one expression attempt, kept under its start position. `end` and `value` mean
// something only when `ok` is true.
struct Memo {
  bool ok = false;
  std::size_t end = 0;
  Expr value;
};

// Parses one text once: the cursor, counters and flags are not reset between runs. The text is
// held as a view and has to outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  // The causes are checked in order. An exhausted budget has its own message, too much nesting is
  // reported at the place where the limit was passed, and otherwise the furthest position reached
  // is reported with the rules expected there.
  orvalinth::Result<std::vector<Statement>, std::string> run() {
    std::vector<Statement> out;
    if (file(out)) return out;
    if (budget_exceeded_) {
      return orvalinth::unexpected("syntax budget exceeded: more than " + std::to_string(max_syntax_nodes) +
                                   " syntax nodes");
    }
    orvalinth_peg::Failure failure;
    if (too_deep_) {
      failure.position = deep_position_;
      failure.too_deep = true;
    } else {
      failure.position = furthest_;
      for (Rule r : expected_) failure.expected.push_back(static_cast<orvalinth_peg::RuleId>(r));
      // The same rule can be listed more than once after several attempts at one position.
      // `std::unique` removes only neighbours, so the list is sorted first.
      std::sort(failure.expected.begin(), failure.expected.end());
      failure.expected.erase(std::unique(failure.expected.begin(), failure.expected.end()), failure.expected.end());
    }
    return orvalinth::unexpected(orvalinth_peg::format_failure(names_grammar(), failure, t_));
  }

 private:
  // The failure bookkeeping of one rule call: where it started and how many rules were listed
  // at that position then.
  struct Guard {
    // Created as the first step of a rule, before the cursor moves, because `start` is where
    // `fail` returns to.
    Parser& p;
    Rule rule;
    std::size_t start;
    std::size_t count0;
    Guard(Parser& parser, Rule r)
        : p(parser), rule(r), start(parser.pos_), count0(parser.furthest_ == parser.pos_ ? parser.expected_.size() : 0) {}
    // Rewinds the cursor, notes the rule as expected and returns false, so that a rule can end
    // with `return g.fail()`. Simply returning false would leave the cursor in the middle of a
    // half-matched rule.
    bool fail() {
      p.pos_ = start;
      p.record(rule, start, count0);
      return false;
    }
  };

  // Raises a nesting level for the duration of a rule; false when the text nests too deep.
  struct Nest {
    // The destructor takes the weight off again on every way out, including when the check failed,
    // so the counters balance however the rule ends.
    Parser& p;
    std::uint32_t weight;
    bool ok;
    Nest(Parser& parser, std::uint32_t w) : p(parser), weight(w) {
      p.nesting_ += w;
      p.tree_ += w;
      ok = p.check_depth();
    }
    ~Nest() {
      p.nesting_ -= weight;
      p.tree_ -= weight;
    }
  };

  // Neither flag is cleared once set. After a rule fails, this tells "no match, try another
  // alternative" from "give up"; without the test a parse over its limits would go on
  // backtracking.
  bool stopped() const noexcept { return too_deep_ || budget_exceeded_; }

  // `nesting_` counts the rules that are open at the moment, while `tree_` also counts chains of
  // operators and suffixes, which deepen the tree without deeper nesting. Only the first violation
  // stores its position, since later calls return at the top.
  bool check_depth() {
    if (stopped()) return false;
    if (nesting_ > max_nesting || tree_ > max_tree_depth) {
      too_deep_ = true;
      deep_position_ = pos_;
      return false;
    }
    return true;
  }

  // Nodes of attempts that were abandoned count too, because the number is not lowered on
  // backtracking. The limit therefore bounds work done, not just the size of the finished tree.
  bool count_node() {
    if (++nodes_ > max_syntax_nodes) budget_exceeded_ = true;
    return !budget_exceeded_;
  }

  // Decides which names an error shows. If exactly one name was added at p while the rule ran,
  // that more specific one stays; otherwise the names added since the rule began are replaced by
  // the rule's own. When all alternatives of a statement fail on their first character, for
  // instance, their several names shrink to "statement".
  void record(Rule rule, std::size_t p, std::size_t count0) {
    if (stopped()) return;
    std::size_t now = furthest_ == p ? expected_.size() : 0;
    if (now == count0 + 1) return;
    if (p == furthest_) {
      expected_.resize(std::min(count0, expected_.size()));
    } else if (p > furthest_) {
      // A failure further on makes the earlier expectations irrelevant: the text parsed up to
      // there in at least one reading.
      expected_.clear();
      furthest_ = p;
    }
    if (p == furthest_) expected_.push_back(rule);
  }

  bool at_end() const noexcept { return pos_ >= t_.size(); }
  // Gives a NUL past the end, so character tests need no bounds check. A NUL byte in the text
  // looks the same, which is why code that must know the end asks `at_end`.
  char peek(std::size_t ahead = 0) const noexcept {
    return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : '\0';
  }

  // Matches exactly at the cursor and skips no white space; callers do that where the grammar
  // allows it. On failure the cursor has not moved.
  bool lit(std::string_view s) {
    if (t_.substr(pos_).starts_with(s)) {
      pos_ += s.size();
      return true;
    }
    return false;
  }

  // A keyword that must not run on into a longer name.
  bool word(std::string_view s) {
    // Keeps "undefined" from being read as undef followed by "ined". Rules that use plain `lit`
    // for their keyword rely on the next token, mostly an opening parenthesis, to reject longer
    // names.
    std::size_t save = pos_;
    if (!lit(s)) return false;
    if (!at_end() && is_name_char(peek())) {
      pos_ = save;
      return false;
    }
    return true;
  }

  // Where the block comment opened just before `from` ends, or npos; remembers where a search
  // failed, so unclosed comment marks cost one scan in all.
  std::size_t comment_end(std::size_t from) {
    // If no end mark follows some position, none follows a later one, so the search can be skipped
    // from there on.
    if (from >= no_comment_end_from_) return std::string_view::npos;
    std::size_t at = t_.find("*/", from);
    if (at == std::string_view::npos) no_comment_end_from_ = from;
    return at;
  }

  void skip() {
    // Loops until nothing more matches, since white space and comments may alternate in any order.
    for (;;) {
      while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++pos_;
      if (peek() == '/' && peek(1) == '/') {
        pos_ += 2;
        while (!at_end() && peek() != '\n' && peek() != '\r') ++pos_;
        continue;
      }
      if (peek() == '/' && peek(1) == '*') {
        std::size_t at = comment_end(pos_ + 2);
        if (at != std::string_view::npos) {
          pos_ = at + 2;
          continue;
        }
      }
      return;
    }
  }

  // ---- lexical rules ----

  bool identifier(std::string& out) {
    // A single leading '$' is allowed and stays part of the name, but needs a name to follow.
    // Keywords are not excluded, so rules that start with one have to be tried before a plain
    // name.
    Guard g(*this, Rule::identifier);
    std::size_t start = pos_;
    if (peek() == '$') ++pos_;
    if (at_end() || !is_name_start(peek())) return g.fail();
    while (!at_end() && is_name_char(peek())) ++pos_;
    out.assign(t_.substr(start, pos_ - start));
    return true;
  }

  // Accepts "5", "5." and ".5" but not a lone point. A sign is not part of the number; `unary`
  // handles it as an operator.
  bool number(double& out) {
    Guard g(*this, Rule::number);
    std::size_t start = pos_;
    if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
      if (peek() == '.') {
        ++pos_;
        while (is_digit(peek())) ++pos_;
      }
    } else if (peek() == '.' && is_digit(peek(1))) {
      ++pos_;
      while (is_digit(peek())) ++pos_;
    } else {
      return g.fail();
    }
    if (peek() == 'e' || peek() == 'E') {
      // The exponent belongs to the number only if digits follow. In "2em" the cursor goes back to
      // the "e", leaving 2 as the number.
      std::size_t save = pos_;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (is_digit(peek())) {
        while (is_digit(peek())) ++pos_;
      } else {
        pos_ = save;
      }
    }
    std::string_view text = t_.substr(start, pos_ - start);
    double value = std::numeric_limits<double>::quiet_NaN();
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity and underflow as zero, as a decimal conversion gives them.
      bool tiny = false;
      // On a range error `from_chars` leaves the value unset, so it is chosen here by the sign of
      // the exponent: 1e-400 becomes 0 and 1e400 becomes infinity.
      std::size_t e = text.find_first_of("eE");
      if (e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-') tiny = true;
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
      value = std::numeric_limits<double>::quiet_NaN();
    }
    out = value;
    return true;
  }

  // Scans with a local index and collects into a local string, so an unterminated literal leaves
  // cursor and `out` untouched. Line breaks inside the quotes are taken as they are.
  bool string_literal(std::string& out) {
    Guard g(*this, Rule::string);
    if (peek() != '"') return g.fail();
    std::size_t i = pos_ + 1;
    std::string text;
    for (;;) {
      if (i >= t_.size()) return g.fail();
      char c = t_[i];
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= t_.size()) return g.fail();
        char n = t_[i + 1];
        // \x7F (first digit 0-7), \uFFFF and \U10FFFF name a character by its code; one that
        // is not a character (0, surrogates, past U+10FFFF) gives nothing. Any other escaped
        // character stands for itself.
        std::size_t digits = n == 'x' ? 2 : n == 'u' ? 4 : n == 'U' ? 6 : 0;
        // An escape with too few hex digits, or \x with a first digit above 7, is not an error: it
        // drops to the switch below, where the letter stands for itself. So "\x41" gives 4 * 16 +
        // 1 = 65, the letter A, while "\x4" followed by the closing quote gives the two characters
        // x4.
        if (digits && i + 2 + digits <= t_.size() &&
            std::all_of(t_.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        t_.begin() + static_cast<std::ptrdiff_t>(i + 2 + digits), is_hex_digit) &&
            (n != 'x' || t_[i + 2] <= '7')) {
          std::uint32_t code = 0;
          for (std::size_t k = 0; k < digits; ++k) code = code * 16 + hex_value(t_[i + 2 + k]);
          append_utf8(text, code);
          i += 2 + digits;
          continue;
        }
        switch (n) {
          case 'n': text += '\n'; break;
          case 'r': text += '\r'; break;
          case 't': text += '\t'; break;
          default: text += n; break;
        }
        i += 2;
        continue;
      }
      text += c;
      ++i;
    }
    pos_ = i + 1;
    out = std::move(text);
    return true;
  }

  // Goes through `word`, so "trueish" fails here and can still be read as a variable name.
  bool boolean_literal(bool& out) {
    Guard g(*this, Rule::boolean);
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return g.fail();
  }

  bool undef_literal() {
    Guard g(*this, Rule::undef_literal);
    if (word("undef")) return true;
    return g.fail();
  }

  bool angle_path(std::string& out) {
    Guard g(*this, Rule::angle_path);
    if (peek() != '<') return g.fail();
    // Remembers from where no '>' follows, as `comment_end` does for comments, so that many
    // unmatched '<' do not each scan the rest of the text.
    if (pos_ + 1 >= no_angle_end_from_) return g.fail();
    std::size_t at = t_.find('>', pos_ + 1);
    if (at == std::string_view::npos) {
      no_angle_end_from_ = std::min(no_angle_end_from_, pos_ + 1);
      return g.fail();
    }
    // Takes the slice with its brackets and strips them, including repeated opening ones:
    // "<<a.scad>" gives "a.scad".
    std::string_view path = t_.substr(pos_, at + 1 - pos_);
    while (!path.empty() && path.front() == '<') path.remove_prefix(1);
    while (!path.empty() && path.back() == '>') path.remove_suffix(1);
    out.assign(path);
    pos_ = at + 1;
    return true;
  }

  // ---- file and statements ----

  bool file(std::vector<Statement>& out) {
    Guard g(*this, Rule::file);
    for (;;) {
      // Saved before the white space, so that a failed attempt does not move the cursor; the space
      // is skipped again before the test for the end.
      std::size_t save = pos_;
      skip();
      Statement s;
      if (!statement(s)) {
        pos_ = save;
        break;
      }
      out.push_back(std::move(s));
      // The cursor does not go back before a finished top-level statement, so the remembered
      // expressions are of no more use. Clearing them keeps memory to what a single statement
      // needs.
      memo_.clear();
    }
    if (stopped()) return false;
    skip();
    {
      // A separate guard puts the end of input among the expected rules when text is left over.
      Guard e(*this, Rule::EOI);
      if (!at_end()) {
        e.fail();
        return g.fail();
      }
    }
    return true;
  }

  // Tries the alternatives in a fixed order, and `out` is filled only by the one that matches.
  // Assignments and calls both begin with a name: for "cube(1);" the assignment fails at the
  // missing '=', the cursor returns, and the instantiation reads the name again.
  bool statement(Statement& out) {
    Guard g(*this, Rule::statement);
    Nest nest(*this, 1);
    if (!nest.ok || !count_node()) return false;
    if (empty_statement()) {
      out.kind = StatementKind::Empty;
      return true;
    }
    if (stopped()) return false;
    if (block(out)) return true;
    if (stopped()) return false;
    // No `stopped()` test is needed after the two directives, as they read only a keyword and a
    // path and touch neither the depth nor the node count.
    if (directive(Rule::include_directive, "include", out)) {
      out.kind = StatementKind::Include;
      return true;
    }
    if (directive(Rule::use_directive, "use", out)) {
      out.kind = StatementKind::Use;
      return true;
    }
    if (module_definition(out)) return true;
    if (stopped()) return false;
    if (function_definition(out)) return true;
    if (stopped()) return false;
    if (assignment(out)) return true;
    if (stopped()) return false;
    if (instantiation(out)) return true;
    if (stopped()) return false;
    return g.fail();
  }

  bool empty_statement() {
    Guard g(*this, Rule::empty_statement);
    if (lit(";")) return true;
    return g.fail();
  }

  bool block(Statement& out) {
    Guard g(*this, Rule::block);
    if (!lit("{")) return g.fail();
    std::vector<Statement> inner;
    // Ends without an error at the first thing that is not a statement. Whether that was the end
    // of the block or a mistake is decided by the closing brace below.
    statements_until_close(inner);
    if (stopped()) return false;
    skip();
    if (!lit("}")) return g.fail();
    out.kind = StatementKind::Block;
    out.statements = std::move(inner);
    return true;
  }

  void statements_until_close(std::vector<Statement>& inner) {
    for (;;) {
      std::size_t save = pos_;
      skip();
      Statement s;
      if (!statement(s)) {
        pos_ = save;
        return;
      }
      inner.push_back(std::move(s));
    }
  }

  // Leaves the kind to the caller. No semicolon is consumed, so one written after the path becomes
  // an empty statement of its own.
  bool directive(Rule rule, std::string_view keyword, Statement& out) {
    Guard g(*this, rule);
    if (!lit(keyword)) return g.fail();
    skip();
    std::string path;
    if (!angle_path(path)) return g.fail();
    out.text = std::move(path);
    return true;
  }

  bool module_definition(Statement& out) {
    Guard g(*this, Rule::module_definition);
    if (!word("module")) return g.fail();
    skip();
    std::string name;
    if (!identifier(name)) return g.fail();
    std::vector<Parameter> params;
    if (!parenthesised_parameters(params)) return g.fail();
    skip();
    // The body is any single statement, so braces are optional: with them it is one Block, without
    // them, say, one instantiation.
    Statement body;
    if (!statement(body)) return g.fail();
    out.kind = StatementKind::ModuleDefinition;
    out.text = std::move(name);
    out.parameters = std::move(params);
    out.statements.push_back(std::move(body));
    return true;
  }

  // "(" parameters? ")"
  bool parenthesised_parameters(std::vector<Parameter>& params) {
    // May leave the cursor part-way when it fails; the calling rule rewinds through its own guard.
    // An empty pair of parentheses is valid and leaves the list empty.
    skip();
    if (!lit("(")) return false;
    std::size_t save = pos_;
    skip();
    if (!parameters(params)) pos_ = save;
    if (stopped()) return false;
    skip();
    return lit(")");
  }

  bool function_definition(Statement& out) {
    Guard g(*this, Rule::function_definition);
    if (!word("function")) return g.fail();
    skip();
    std::string name;
    if (!identifier(name)) return g.fail();
    std::vector<Parameter> params;
    if (!parenthesised_parameters(params)) return g.fail();
    skip();
    if (!lit("=")) return g.fail();
    skip();
    Expr body;
    if (!expression(body)) return g.fail();
    skip();
    if (!lit(";")) return g.fail();
    out.kind = StatementKind::FunctionDefinition;
    out.text = std::move(name);
    out.parameters = std::move(params);
    out.value = std::move(body);
    return true;
  }

  // For "a == b;" the first '=' matches, but no expression can start with the second, so the rule
  // fails as a whole and rewinds.
  bool assignment(Statement& out) {
    Guard g(*this, Rule::assignment);
    std::string name;
    if (!identifier(name)) return g.fail();
    skip();
    if (!lit("=")) return g.fail();
    skip();
    Expr value;
    if (!expression(value)) return g.fail();
    skip();
    if (!lit(";")) return g.fail();
    out.kind = StatementKind::Assignment;
    out.text = std::move(name);
    out.value = std::move(value);
    return true;
  }

  // One or more items separated by commas, with one trailing comma allowed. It fails only if the
  // first item does or a limit is hit, so callers for which the list is optional deal with
  // emptiness themselves.
  template <class Item, class F>
  bool list_of(Rule rule, std::vector<Item>& out, F&& item) {
    Guard g(*this, rule);
    Item first;
    if (!item(first)) return g.fail();
    out.push_back(std::move(first));
    for (;;) {
      std::size_t save = pos_;
      skip();
      if (!lit(",")) {
        pos_ = save;
        break;
      }
      skip();
      Item next;
      if (!item(next)) {
        // Goes back to before the comma, not after it, so that the trailing-comma step below can
        // take it. In "a, b," the second comma is first tried as a separator and then accepted
        // there; in "a,,b" one comma is taken and the caller fails on the other.
        pos_ = save;
        break;
      }
      out.push_back(std::move(next));
    }
    if (stopped()) return false;
    std::size_t save = pos_;
    skip();
    if (!lit(",")) pos_ = save;
    return true;
  }

  bool parameters(std::vector<Parameter>& out) {
    return list_of(Rule::parameters, out, [this](Parameter& p) { return parameter(p); });
  }

  bool parameter(Parameter& out) {
    Guard g(*this, Rule::parameter);
    if (!identifier(out.name)) return g.fail();
    std::size_t save = pos_;
    skip();
    if (lit("=")) {
      skip();
      Expr value;
      if (expression(value)) {
        out.fallback = std::move(value);
        return true;
      }
      if (stopped()) return false;
    }
    // Reached without a default, or with an '=' that no expression follows. In the latter case the
    // '=' is left in the text, and the caller fails on it when it looks for a comma or
    // parenthesis.
    pos_ = save;
    return true;
  }

  // `unnamed` lets a binding be a bare expression (an empty name), as the let forms accept
  // with a warning.
  bool bindings(std::vector<Binding>& out, bool unnamed = false) {
    return list_of(Rule::bindings, out, [this, unnamed](Binding& b) { return binding(b, unnamed); });
  }

  bool binding(Binding& out, bool unnamed) {
    Guard g(*this, Rule::binding);
    if (identifier(out.name)) {
      skip();
      if (lit("=")) {
        skip();
        if (expression(out.value)) return true;
      }
    }
    if (stopped()) return false;
    // The named form may have consumed a name, and stored it, before it failed. Both are undone
    // before the same text is tried as a bare expression.
    pos_ = g.start;
    out.name.clear();
    if (unnamed && expression(out.value)) return true;
    return g.fail();
  }

  bool arguments(std::vector<Argument>& out) {
    return list_of(Rule::arguments, out, [this](Argument& a) { return argument(a); });
  }

  // The named form goes first, since a plain expression would accept the name and stop at the '='.
  // In "f(a == b)" it takes the first '=', finds no expression at the second and fails, and the
  // whole is then read as one positional value.
  bool argument(Argument& out) {
    Guard g(*this, Rule::argument);
    if (named_argument(out)) return true;
    if (stopped()) return false;
    out.name.reset();
    if (expression(out.value)) return true;
    return g.fail();
  }

  bool named_argument(Argument& out) {
    Guard g(*this, Rule::named_argument);
    std::string name;
    if (!identifier(name)) return g.fail();
    skip();
    if (!lit("=")) return g.fail();
    skip();
    if (!expression(out.value)) return g.fail();
    out.name = std::move(name);
    return true;
  }

  // "(" bindings ")" for the keyword forms.
  // The let forms also take no bindings at all and bare expressions among them.
  bool parenthesised_bindings(std::vector<Binding>& out, bool let_form = false) {
    skip();
    if (!lit("(")) return false;
    skip();
    // Only the let forms may be empty; for a loop, "()" goes on to `bindings` and fails there.
    if (let_form && lit(")")) return true;
    if (!bindings(out, let_form)) return false;
    skip();
    return lit(")");
  }

  // "(" arguments? ")"
  bool parenthesised_arguments(std::vector<Argument>& out) {
    // Unlike the two helpers for parameters and bindings, this one does not skip white space
    // before the parenthesis: its callers have already done so.
    if (!lit("(")) return false;
    std::size_t save = pos_;
    skip();
    if (!arguments(out)) {
      out.clear();
      pos_ = save;
    }
    if (stopped()) return false;
    skip();
    return lit(")");
  }

  bool instantiation(Statement& out) {
    Guard g(*this, Rule::instantiation);
    std::vector<Modifier> modifiers;
    bool first = true;
    for (;;) {
      // The last round of this loop fails by design. Its guard notes that a modifier could have
      // stood here, and the cursor returns to before the white space skipped in that round.
      std::size_t save = pos_;
      if (!first) skip();
      Guard m(*this, Rule::modifier);
      char c = peek();
      if (c == '*' || c == '!' || c == '#' || c == '%') {
        ++pos_;
        modifiers.push_back(c == '*' ? Modifier::Disable : c == '!' ? Modifier::ShowOnly
                                                     : c == '#' ? Modifier::Highlight : Modifier::Background);
        first = false;
        continue;
      }
      m.fail();
      pos_ = save;
      break;
    }
    if (!first) skip();
    Instantiation inst;
    if (!instantiation_kind(inst)) return g.fail();
    out.kind = StatementKind::Instantiation;
    out.modifiers = std::move(modifiers);
    out.instantiation = std::move(inst);
    return true;
  }

  // The keyword forms come before the call because `call_statement` would accept "for" or "let" as
  // a module name. The reverse mix-up sorts itself out: in "format(1)" the "for" matches, the
  // missing parenthesis fails the loop, and the call then reads the whole name.
  bool instantiation_kind(Instantiation& out) {
    Guard g(*this, Rule::instantiation_kind);
    if (if_statement(out)) return true;
    if (stopped()) return false;
    if (loop_statement(Rule::for_statement, "for", InstantiationKind::For, out)) return true;
    if (stopped()) return false;
    if (loop_statement(Rule::intersection_for_statement, "intersection_for", InstantiationKind::IntersectionFor, out)) {
      return true;
    }
    if (stopped()) return false;
    if (loop_statement(Rule::let_statement, "let", InstantiationKind::Let, out)) return true;
    if (stopped()) return false;
    if (call_statement(out)) return true;
    if (stopped()) return false;
    return g.fail();
  }

  bool if_statement(Instantiation& out) {
    Guard g(*this, Rule::if_statement);
    if (!lit("if")) return g.fail();
    skip();
    if (!lit("(")) return g.fail();
    skip();
    Expr condition;
    if (!expression(condition)) return g.fail();
    skip();
    if (!lit(")")) return g.fail();
    skip();
    Statement then;
    if (!statement(then)) return g.fail();
    out.kind = InstantiationKind::If;
    out.condition = std::move(condition);
    // `body` holds the statement for true first and, if there is an else, the other one second;
    // its size tells the two cases apart.
    out.body.push_back(std::move(then));
    std::size_t save = pos_;
    skip();
    // An inner if reaches this point before the outer one, so an else belongs to the nearest if:
    // in "if (a) if (b) x(); else y();" it goes with b.
    if (word("else")) {
      skip();
      Statement otherwise;
      if (statement(otherwise)) {
        out.body.push_back(std::move(otherwise));
        return true;
      }
      if (stopped()) return false;
    }
    pos_ = save;
    return true;
  }

  bool loop_statement(Rule rule, std::string_view keyword, InstantiationKind kind, Instantiation& out) {
    Guard g(*this, rule);
    if (!lit(keyword)) return g.fail();
    std::vector<Binding> bs;
    // Passing true for let alone is what permits empty and unnamed bindings there and refuses them
    // in loops.
    if (!parenthesised_bindings(bs, kind == InstantiationKind::Let)) return g.fail();
    skip();
    Statement body;
    if (!statement(body)) return g.fail();
    out.kind = kind;
    out.bindings = std::move(bs);
    out.body.push_back(std::move(body));
    return true;
  }

  bool call_statement(Instantiation& out) {
    Guard g(*this, Rule::call_statement);
    std::string name;
    if (!identifier(name)) return g.fail();
    skip();
    std::vector<Argument> args;
    if (!parenthesised_arguments(args)) return g.fail();
    skip();
    Statement child;
    {
      // A call needs something after its arguments. In "cube(1);" the semicolon itself is the
      // child, stored as an Empty statement; in "translate(v) cube(1);" the child is the whole
      // second call. `body` therefore holds exactly one statement for calls.
      Guard c(*this, Rule::child);
      bool ok = empty_statement();
      if (ok) {
        child.kind = StatementKind::Empty;
      } else {
        if (stopped()) return false;
        ok = statement(child);
      }
      if (!ok) {
        if (stopped()) return false;
        c.fail();
        return g.fail();
      }
    }
    out.kind = InstantiationKind::Call;
    out.name = std::move(name);
    out.arguments = std::move(args);
    out.body.push_back(std::move(child));
    return true;
  }

  // ---- expressions ----

  bool expression(Expr& out) {
    // Results are remembered by start position because the grammar tries the same expression in
    // several readings. In "[[[1]]]" each bracket is first tried as a range and then as a list;
    // parsing the inside anew both times would double the work with every level.
    std::size_t start = pos_;
    if (auto it = memo_.find(start); it != memo_.end()) {
      Guard g(*this, Rule::expression);
      if (!it->second.ok) return g.fail();
      // The value is moved out, so the entry has to go; a further attempt at this position parses
      // again and stores a new one. Failures stay in the table, since there is nothing to use up.
      out = std::move(it->second.value);
      pos_ = it->second.end;
      memo_.erase(it);
      return true;
    }
    Guard g(*this, Rule::expression);
    Nest nest(*this, 1);
    if (!nest.ok) return false;
    bool ok = ternary(out);
    // A parse cut short by a limit says nothing about the text, so it is not stored.
    if (stopped()) return false;
    Memo& m = memo_[start];
    m.ok = ok;
    if (!ok) return g.fail();
    m.end = pos_;
    // A copy, because the caller takes `out` while the table keeps its own for a later attempt.
    m.value = out;
    return true;
  }

  // False means that the node budget is used up. Callers then leave at once and do not try another
  // reading.
  bool make(Expr& e, ExprKind kind) {
    e.kind = kind;
    return count_node();
  }

  bool ternary(Expr& out) {
    Guard g(*this, Rule::ternary);
    Expr condition;
    // The condition is read one level down, but both branches are full expressions, which makes
    // the operator group to the right: "a ? b : c ? d : e" is a ? b : (c ? d : e).
    if (!binary(Rule::logic_or, condition)) return g.fail();
    std::size_t save = pos_;
    skip();
    if (lit("?")) {
      skip();
      Expr then, otherwise;
      if (expression(then)) {
        skip();
        if (lit(":")) {
          skip();
          if (expression(otherwise)) {
            Expr t;
            if (!make(t, ExprKind::Ternary)) return false;
            t.operands.push_back(std::move(condition));
            t.operands.push_back(std::move(then));
            t.operands.push_back(std::move(otherwise));
            out = std::move(t);
            return true;
          }
        }
      }
      if (stopped()) return false;
    }
    // Without a complete "? :" the condition alone is the result, and the cursor returns to just
    // after it. A stray '?' is thus left for the caller to fail on.
    pos_ = save;
    out = std::move(condition);
    return true;
  }

  // The operator rule of a level at the current position, or false.
  bool binary_operator(Rule level, BinaryOp& op) {
    // Guarding under the operator's own rule lets error messages say which kinds of operator could
    // have followed.
    Rule rule = level == Rule::logic_or ? Rule::or_op
                : level == Rule::logic_and ? Rule::and_op
                : level == Rule::equality ? Rule::equality_op
                : level == Rule::relational ? Rule::relational_op
                : level == Rule::additive ? Rule::additive_op
                                          : Rule::multiplicative_op;
    Guard g(*this, rule);
    switch (level) {
      case Rule::logic_or:
        if (lit("||")) return op = BinaryOp::Or, true;
        break;
      case Rule::logic_and:
        if (lit("&&")) return op = BinaryOp::And, true;
        break;
      case Rule::equality:
        if (lit("==")) return op = BinaryOp::Equal, true;
        if (lit("!=")) return op = BinaryOp::NotEqual, true;
        break;
      case Rule::relational:
        // The two-character forms have to come first; testing "<" before "<=" would leave the "="
        // behind as the start of the right operand.
        if (lit("<=")) return op = BinaryOp::LessEqual, true;
        if (lit(">=")) return op = BinaryOp::GreaterEqual, true;
        if (lit("<")) return op = BinaryOp::Less, true;
        if (lit(">")) return op = BinaryOp::Greater, true;
        break;
      case Rule::additive:
        if (lit("+")) return op = BinaryOp::Add, true;
        if (lit("-")) return op = BinaryOp::Subtract, true;
        break;
      default:
        if (lit("*")) return op = BinaryOp::Multiply, true;
        if (lit("/")) return op = BinaryOp::Divide, true;
        if (lit("%")) return op = BinaryOp::Modulo, true;
        break;
    }
    return g.fail();
  }

  // This chain is the precedence table: each level takes its operands from the next tighter one,
  // ending at the prefix operators. In 1 + 2 * 3 the additive level gets 2 * 3 as one operand.
  bool operand(Rule level, Expr& out) {
    switch (level) {
      case Rule::logic_or: return binary(Rule::logic_and, out);
      case Rule::logic_and: return binary(Rule::equality, out);
      case Rule::equality: return binary(Rule::relational, out);
      case Rule::relational: return binary(Rule::additive, out);
      case Rule::additive: return binary(Rule::multiplicative, out);
      default: return unary(out);
    }
  }

  // One infix level: operands folded from the left.
  bool binary(Rule level, Expr& out) {
    Guard g(*this, level);
    Expr left;
    if (!operand(level, left)) return g.fail();
    std::uint32_t added = 0;
    for (;;) {
      std::size_t save = pos_;
      skip();
      BinaryOp op;
      if (!binary_operator(level, op)) {
        pos_ = save;
        break;
      }
      skip();
      // Folding from the left puts the tree so far under each new node, so every operator adds a
      // level although the parser does not recurse. 1 - 2 - 3 becomes (1 - 2) - 3, and a long
      // chain would otherwise escape the depth limit.
      ++tree_;
      ++added;
      if (!check_depth()) break;
      Expr right;
      if (!operand(level, right)) {
        // Steps back to before the operator and keeps what has been folded so far: "1 +" gives 1,
        // and the caller then meets the "+".
        pos_ = save;
        break;
      }
      Expr b;
      if (!make(b, ExprKind::Binary)) break;
      b.binary = op;
      b.operands.push_back(std::move(left));
      b.operands.push_back(std::move(right));
      left = std::move(b);
    }
    // All ways out of the loop pass here, so the levels are given back before the limit flags are
    // looked at.
    tree_ -= added;
    if (stopped()) return false;
    out = std::move(left);
    return true;
  }

  bool unary(Expr& out) {
    Guard g(*this, Rule::unary);
    // Prefix operators are collected in a list and not by recursion, so a long run of them uses no
    // stack.
    std::vector<UnaryOp> ops;
    for (;;) {
      std::size_t save = pos_;
      if (!ops.empty()) skip();
      Guard u(*this, Rule::unary_op);
      char c = peek();
      if (c == '!' || c == '-' || c == '+') {
        ++pos_;
        ops.push_back(c == '!' ? UnaryOp::Not : c == '-' ? UnaryOp::Negate : UnaryOp::Plus);
        continue;
      }
      u.fail();
      pos_ = save;
      break;
    }
    if (!ops.empty()) skip();
    // Capping at one more than the limit still trips the depth check, and keeps a huge run from
    // overflowing the 32-bit counter.
    auto added = static_cast<std::uint32_t>(std::min<std::size_t>(ops.size(), max_tree_depth + 1));
    tree_ += added;
    bool deep_ok = check_depth();
    Expr operand_expr;
    bool ok = deep_ok && power(operand_expr);
    tree_ -= added;
    if (stopped()) return false;
    if (!ok) return g.fail();
    // Applied from the last to the first, since the operator next to the operand binds tightest:
    // "-!x" becomes Negate(Not(x)). The operand comes from `power`, so -2^2 is -(2^2).
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      Expr u;
      if (!make(u, ExprKind::Unary)) return false;
      u.unary = *it;
      u.operands.push_back(std::move(operand_expr));
      operand_expr = std::move(u);
    }
    out = std::move(operand_expr);
    return true;
  }

  bool power(Expr& out) {
    Guard g(*this, Rule::power);
    Expr base;
    if (!postfix(base)) return g.fail();
    std::size_t save = pos_;
    skip();
    if (lit("^")) {
      skip();
      // The exponent goes back through `unary`, which allows 2^-1 and groups to the right: 2^3^2
      // is 2^(3^2). That is real recursion, so it counts as nesting.
      Nest nest(*this, 1);
      if (!nest.ok) return false;
      Expr exponent;
      if (unary(exponent)) {
        Expr b;
        if (!make(b, ExprKind::Binary)) return false;
        b.binary = BinaryOp::Power;
        b.operands.push_back(std::move(base));
        b.operands.push_back(std::move(exponent));
        out = std::move(b);
        return true;
      }
      if (stopped()) return false;
    }
    pos_ = save;
    out = std::move(base);
    return true;
  }

  // Wraps the value in one more node for each suffix, the last one outermost: "a[0].x(1)" becomes
  // a Call of a Member of an Index of a. As in `binary`, the chain counts towards the tree depth
  // but not the nesting.
  bool postfix(Expr& out) {
    Guard g(*this, Rule::postfix);
    Expr value;
    if (!primary(value)) return g.fail();
    std::uint32_t added = 0;
    for (;;) {
      std::size_t save = pos_;
      skip();
      if (!postfix_op(value)) {
        pos_ = save;
        break;
      }
      ++tree_;
      ++added;
      if (!check_depth()) break;
    }
    tree_ -= added;
    if (stopped()) return false;
    out = std::move(value);
    return true;
  }

  // One suffix applied to `value` in place.
  bool postfix_op(Expr& value) {
    // `value` is moved only once a suffix has been read to its end, so after a failure the caller
    // still holds the expression as it was.
    Guard g(*this, Rule::postfix_op);
    {
      Guard s(*this, Rule::index_suffix);
      if (lit("[")) {
        skip();
        Expr index;
        if (expression(index)) {
          skip();
          if (lit("]")) {
            Expr e;
            if (!make(e, ExprKind::Index)) return false;
            e.operands.push_back(std::move(value));
            e.operands.push_back(std::move(index));
            value = std::move(e);
            return true;
          }
        }
        if (stopped()) return false;
      }
      s.fail();
    }
    {
      Guard s(*this, Rule::member_suffix);
      if (lit(".")) {
        skip();
        std::string name;
        if (identifier(name)) {
          Expr e;
          if (!make(e, ExprKind::Member)) return false;
          e.text = std::move(name);
          e.operands.push_back(std::move(value));
          value = std::move(e);
          return true;
        }
      }
      s.fail();
    }
    {
      Guard s(*this, Rule::call_suffix);
      std::vector<Argument> args;
      if (parenthesised_arguments(args)) {
        Expr e;
        if (!make(e, ExprKind::Call)) return false;
        e.operands.push_back(std::move(value));
        e.arguments = std::move(args);
        value = std::move(e);
        return true;
      }
      if (stopped()) return false;
      s.fail();
    }
    return g.fail();
  }

  bool primary(Expr& out) {
    Guard g(*this, Rule::primary);
    // Counts the node for whichever form matches below; literals, lists, let, function literals
    // and variables do not call `make` themselves.
    if (!count_node()) return false;
    double x;
    if (number(x)) {
      out.kind = ExprKind::Number;
      out.number = x;
      return true;
    }
    std::string s;
    if (string_literal(s)) {
      out.kind = ExprKind::String;
      out.text = std::move(s);
      return true;
    }
    bool b;
    if (boolean_literal(b)) {
      out.kind = ExprKind::Bool;
      out.boolean = b;
      return true;
    }
    if (undef_literal()) {
      out.kind = ExprKind::Undef;
      return true;
    }
    if (bracketed(out)) return true;
    if (stopped()) return false;
    if (let_expression(out)) return true;
    if (stopped()) return false;
    if (assert_or_echo(Rule::assert_expression, "assert", ExprKind::Assert, out)) return true;
    if (stopped()) return false;
    if (assert_or_echo(Rule::echo_expression, "echo", ExprKind::Echo, out)) return true;
    if (stopped()) return false;
    if (function_literal(out)) return true;
    if (stopped()) return false;
    // Has to follow the keyword forms, or "true" and "undef" would become variables. In turn
    // "letter" reaches this point because the let form finds no parenthesis after its keyword.
    if (identifier(s)) {
      out.kind = ExprKind::Variable;
      out.text = std::move(s);
      return true;
    }
    {
      Guard gr(*this, Rule::grouping);
      if (lit("(")) {
        skip();
        // Parentheses leave no node of their own: the inner expression becomes the result, and
        // grouping shows only in the shape of the tree.
        if (expression(out)) {
          skip();
          if (lit(")")) return true;
        }
        if (stopped()) return false;
      }
      gr.fail();
    }
    return g.fail();
  }

  bool let_expression(Expr& out) {
    Guard g(*this, Rule::let_expression);
    if (!lit("let")) return g.fail();
    std::vector<Binding> bs;
    if (!parenthesised_bindings(bs, true)) return g.fail();
    skip();
    Expr body;
    if (!expression(body)) return g.fail();
    out.kind = ExprKind::Let;
    out.bindings = std::move(bs);
    out.operands.push_back(std::move(body));
    return true;
  }

  bool assert_or_echo(Rule rule, std::string_view keyword, ExprKind kind, Expr& out) {
    Guard g(*this, rule);
    if (!lit(keyword)) return g.fail();
    skip();
    std::vector<Argument> args;
    if (!parenthesised_arguments(args)) return g.fail();
    out.kind = kind;
    out.arguments = std::move(args);
    // The expression after the parentheses is optional. `operands` holds it if present and is
    // empty otherwise, and the cursor then stays right behind the parenthesis.
    std::size_t save = pos_;
    skip();
    Expr body;
    if (expression(body)) {
      out.operands.push_back(std::move(body));
    } else {
      if (stopped()) return false;
      pos_ = save;
    }
    return true;
  }

  bool function_literal(Expr& out) {
    Guard g(*this, Rule::function_literal);
    if (!lit("function")) return g.fail();
    std::vector<Parameter> params;
    if (!parenthesised_parameters(params)) return g.fail();
    skip();
    Expr body;
    if (!expression(body)) return g.fail();
    out.kind = ExprKind::FunctionLiteral;
    out.parameters = std::move(params);
    out.operands.push_back(std::move(body));
    return true;
  }

  bool bracketed(Expr& out) {
    Guard g(*this, Rule::bracketed);
    if (!lit("[")) return g.fail();
    // Remembered for the empty list: with "[]" neither a range nor a first item matches, and
    // parsing goes on from here to the closing bracket. Other unreadable content also gets that
    // far and fails on the missing bracket.
    std::size_t inside = pos_;
    skip();
    Expr result;
    bool got = false;
    // Range comes first, because a list would accept its first expression and then fail at the
    // colon. If it is a list after all, the first item is mostly taken from the remembered
    // expressions.
    if (range(result)) {
      got = true;
    } else {
      if (stopped()) return false;
      std::vector<ListItem> items;
      if (list_items(items)) {
        result.kind = ExprKind::List;
        result.items = std::move(items);
        got = true;
      } else if (stopped()) {
        return false;
      }
    }
    if (!got) {
      pos_ = inside;
      result.kind = ExprKind::List;
    }
    skip();
    if (!lit("]")) return g.fail();
    out = std::move(result);
    return true;
  }

  bool range(Expr& out) {
    Guard g(*this, Rule::range);
    Expr start, second, third;
    if (!expression(start)) return g.fail();
    skip();
    if (!lit(":")) return g.fail();
    skip();
    if (!expression(second)) return g.fail();
    out.kind = ExprKind::Range;
    std::size_t save = pos_;
    skip();
    // Only a second colon shows that the middle value was a step. "[0:2:10]" reads 0, 2, 10 and
    // stores 0, 10, 2 with `has_step` set; "[0:5]" stores 0, 5.
    bool step = false;
    if (lit(":")) {
      skip();
      if (expression(third)) {
        step = true;
      } else {
        if (stopped()) return false;
        pos_ = save;
      }
    } else {
      pos_ = save;
    }
    // Stored as start, end and then the step.
    out.operands.push_back(std::move(start));
    if (step) {
      out.has_step = true;
      out.operands.push_back(std::move(third));
      out.operands.push_back(std::move(second));
    } else {
      out.operands.push_back(std::move(second));
    }
    return true;
  }

  bool list_items(std::vector<ListItem>& out) {
    return list_of(Rule::list_items, out, [this](ListItem& item) { return list_item(item); });
  }

  bool list_item(ListItem& out) {
    Guard g(*this, Rule::list_item);
    Nest nest(*this, 1);
    if (!nest.ok || !count_node()) return false;
    // Comprehensions go before expressions, so "[let (a = 1) a]" gives a Let item and not an
    // expression item holding a let. This is what allows a generator to follow such a let.
    if (comprehension(out)) return true;
    if (stopped()) return false;
    // The failed attempt may have written to the item, so it starts afresh.
    out = ListItem{};
    if (expression(out.value)) {
      out.kind = ListItemKind::Expression;
      return true;
    }
    return g.fail();
  }

  // "(" bindings ")" of a generator, or the C-style "(" bindings ";" condition ";" bindings ")".
  bool for_head(ListItem& out) {
    // Both forms begin with bindings, and the character after them decides: a parenthesis ends the
    // generator form, a semicolon starts the form with a condition, kept in `value`, and
    // `updates`. On failure the item may be half filled; the caller clears it.
    skip();
    if (!lit("(")) return false;
    skip();
    if (!bindings(out.bindings)) return false;
    skip();
    if (lit(")")) {
      out.kind = ListItemKind::For;
      return true;
    }
    if (!lit(";")) return false;
    skip();
    if (!expression(out.value)) return false;
    skip();
    if (!lit(";")) return false;
    skip();
    if (!bindings(out.updates)) return false;
    skip();
    if (!lit(")")) return false;
    out.kind = ListItemKind::ForC;
    return true;
  }

  bool comprehension(ListItem& out) {
    Guard g(*this, Rule::comprehension);
    {
      // Each alternative has its own guard, so a failed one rewinds and is listed under its own
      // name before the next begins.
      Guard f(*this, Rule::for_comprehension);
      if (lit("for") && for_head(out)) {
        skip();
        ListItem body;
        if (list_item(body)) {
          out.parts.push_back(std::move(body));
          return true;
        }
      }
      if (stopped()) return false;
      out = ListItem{};
      f.fail();
    }
    {
      // A comprehension in parentheses: how a nested if keeps its else from the outer one.
      Guard f(*this, Rule::comprehension);
      if (lit("(")) {
        Nest nest(*this, 1);
        if (!nest.ok) return false;
        skip();
        if (comprehension(out)) {
          skip();
          if (lit(")")) return true;
        }
        if (stopped()) return false;
      }
      out = ListItem{};
      f.fail();
    }
    {
      Guard f(*this, Rule::if_comprehension);
      if (lit("if")) {
        skip();
        if (lit("(")) {
          skip();
          Expr condition;
          if (expression(condition)) {
            skip();
            if (lit(")")) {
              skip();
              ListItem then;
              if (list_item(then)) {
                // The item is written only after condition and body have been read, so this
                // alternative, unlike the loop above, has nothing to clear when it fails.
                out.kind = ListItemKind::If;
                out.value = std::move(condition);
                out.parts.push_back(std::move(then));
                std::size_t save = pos_;
                skip();
                if (word("else")) {
                  skip();
                  ListItem otherwise;
                  if (list_item(otherwise)) {
                    out.parts.push_back(std::move(otherwise));
                    return true;
                  }
                  if (stopped()) return false;
                }
                // No else, or one without an item after it: the cursor returns to the end of the
                // first branch, and `parts` holds just that one.
                pos_ = save;
                return true;
              }
            }
          }
        }
      }
      if (stopped()) return false;
      f.fail();
    }
    {
      Guard f(*this, Rule::let_comprehension);
      if (lit("let") && parenthesised_bindings(out.bindings, true)) {
        skip();
        ListItem body;
        if (list_item(body)) {
          out.kind = ListItemKind::Let;
          out.parts.push_back(std::move(body));
          return true;
        }
      }
      if (stopped()) return false;
      // The bindings are read straight into the item, so a let that turns out not to be one has to
      // remove them before "each" is tried.
      out.bindings.clear();
      f.fail();
    }
    {
      Guard f(*this, Rule::each_comprehension);
      if (word("each")) {
        skip();
        ListItem inner;
        if (list_item(inner)) {
          out.kind = ListItemKind::Each;
          out.parts.push_back(std::move(inner));
          return true;
        }
      }
      if (stopped()) return false;
      f.fail();
    }
    return g.fail();
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  // The furthest position at which a rule failed; `expected_` lists the rules wanted at that
  // position and is emptied when it moves on.
  std::size_t furthest_ = 0;
  std::vector<Rule> expected_;
  std::uint32_t nesting_ = 0;
  // At least as large as `nesting_`, since whatever raises that raises this too, while operator
  // and suffix chains raise only this one.
  std::uint32_t tree_ = 0;
  std::uint64_t nodes_ = 0;
  bool too_deep_ = false;
  bool budget_exceeded_ = false;
  std::size_t deep_position_ = 0;
  // The maximum means that no search has failed yet, so the first one is always made.
  std::size_t no_comment_end_from_ = std::numeric_limits<std::size_t>::max();
  std::size_t no_angle_end_from_ = std::numeric_limits<std::size_t>::max();
  std::unordered_map<std::size_t, Memo> memo_;
};

}  // namespace

// A value outside the table gives "?" and does not read past its end.
std::string_view rule_name(Rule rule) {
  auto i = static_cast<std::size_t>(rule);
  return i < std::size(rule_names) ? rule_names[i] : std::string_view("?");
}

orvalinth::Result<std::vector<Statement>, std::string> parse(std::string_view text) {
  // Empty until the parser has run. The lambda fills it by reference, so the dereference at the
  // end relies on `run` returning true only after the lambda has finished.
  std::optional<orvalinth::Result<std::vector<Statement>, std::string>> result;
  if (!deep_stack::run([&] {
        Parser parser(text);
        result.emplace(parser.run());
      })) {
    return orvalinth::unexpected(std::string("no thread could be started for the parser"));
  }
  return std::move(*result);
}

}  // namespace orvalinth_openscad::parser
