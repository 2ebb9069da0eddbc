#pragma once
// A small parsing-expression-grammar engine.
//
// A Grammar is built once from expressions (literals, ranges, sequences, ordered choices,
// repetitions, negative lookahead, rule references) and then run by `parse` over UTF-8 text.
// Its execution model:
// - Ordered choice is settled once an alternative succeeds; repetitions are greedy and
//   possessive; a failed element leaves the position and the nodes as they were.
// - Rule kinds: a Normal rule makes a node (children: the nodes its body made) and takes part in
//   error reporting; a Silent rule does neither; an Atomic rule makes a leaf node and, while its
//   body runs, sets the atomic flag, under which nothing skips, makes nodes or reports;
//   SilentAtomic is a silent rule that sets the atomic flag (whitespace and comment rules).
// - Implicit skipping: while the atomic flag is clear, the whitespace rule (zero or more times)
//   and then comment rules each followed by whitespace (zero or more times) are skipped between
//   consecutive elements of a sequence and between consecutive repetitions.
// - Failure record: the furthest position where a reporting rule failed (or, inside a negative
//   lookahead, succeeded), with the rules expected and unexpected there.
// A Grammar is immutable once built and may be shared by parses on several threads.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"

namespace orvalinth_peg {

using RuleId = std::uint16_t;
inline constexpr RuleId no_rule = 0xFFFF;

enum class RuleKind : std::uint8_t { normal, silent, atomic, silent_atomic };

// One successful match of a node-making rule: its byte span and its children in text order.
struct Node {
  RuleId rule = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<Node> children;
};

// Why a parse failed: the furthest position of a reporting rule's failure and the rules
// expected and unexpected there, each sorted by rule id without duplicates. `too_deep` is set
// instead when rule calls nested deeper than the parse allows; the position is then where the
// call that went too deep started.
struct Failure {
  std::size_t position = 0;
  std::vector<RuleId> expected;
  std::vector<RuleId> unexpected;
  bool too_deep = false;
};

class Grammar {
 public:
  using Expr = std::uint32_t;

  Expr literal(std::string_view text);             // exact bytes
  Expr literal_nocase(std::string_view text);      // ASCII letters compared without case
  Expr range(char32_t low, char32_t high);         // one character in [low, high]
  Expr any();                                      // one character
  // The characters before the next occurrence of `text` (which stays unconsumed); fails when
  // `text` does not occur at or after the position. Equivalent to (!text ANY)* followed by a
  // test for `text`, but each parse answers it in amortised linear time, so a scan for a
  // terminator that never comes is not repeated from every later start.
  Expr until(std::string_view text);
  Expr start_of_input();
  Expr end_of_input();
  Expr seq(std::initializer_list<Expr> items);
  Expr choice(std::initializer_list<Expr> alternatives);
  Expr opt(Expr e);
  Expr star(Expr e);
  Expr plus(Expr e);
  Expr not_(Expr e);                               // negative lookahead
  Expr and_(Expr e);                               // positive lookahead
  Expr ref(RuleId rule);

  Grammar() = default;
  Grammar(Grammar&&) noexcept = default;
  Grammar& operator=(Grammar&&) noexcept = default;

  // Defines rule `id` (ids need not be defined in order; gaps are allowed). All rules are
  // defined before the first parse. A memoised rule
  // remembers its outcome per position for calls made under the atomic flag, where a call
  // has no effect but its end position; it keeps scans over unbalanced text from repeating.
  // When a memoised rule's body is a repetition, a scan that reaches a position where an
  // earlier call of the same rule started takes that call's end instead of scanning on (the
  // rest of a repetition depends only on where it stands).
  void define(RuleId id, std::string name, RuleKind kind, Expr body, bool memoise = false);
  // The rules used by the implicit skip; either may be no_rule.
  void set_skip(RuleId whitespace, RuleId comment);

  std::string_view name(RuleId id) const;
  std::size_t rule_count() const noexcept { return rules_.size(); }

 private:
  friend class Parser;
  enum class Op : std::uint8_t { literal, literal_no_case, range, any, until, start, end, seq, choice, opt, star, plus, not_, and_, ref };
  struct ExprNode {
    Op op;
    std::uint32_t a = 0;  // literal offset / first child index / child expr / rule
    std::uint32_t b = 0;  // literal length / child count
    char32_t low = 0, high = 0;
  };
  struct RuleDef {
    std::string name;
    RuleKind kind = RuleKind::silent;
    Expr body = 0;
    bool defined = false;
    bool memoise = false;
  };
  // The bytes a rule's match can begin with, and whether it may match the empty text
  // (conservative: "may"). Lets calls that cannot report anything fail without running.
  struct FirstSet {
    std::bitset<256> bytes;
    bool nullable = true;
  };
  Expr push(ExprNode node);
  Expr list(Op op, std::initializer_list<Expr> items);
  const std::vector<FirstSet>& first_sets() const;
  FirstSet expr_first(Expr e, std::vector<unsigned char>& state) const;
  FirstSet rule_first(RuleId id, std::vector<unsigned char>& state) const;

  std::vector<ExprNode> exprs_;
  std::vector<Expr> children_;
  std::string literals_;
  std::vector<RuleDef> rules_;
  RuleId whitespace_ = no_rule;
  RuleId comment_ = no_rule;
  // Computed once, on the first parse, for all threads.
  std::unique_ptr<std::once_flag> analysed_ = std::make_unique<std::once_flag>();
  mutable std::vector<FirstSet> first_;
};

struct Options {
  // Deepest nesting of rule calls; beyond it the parse fails with Failure::too_deep.
  std::size_t max_depth = 1000;
};

// Runs `start` from position 0 with a fresh state. Success does not require the whole text to
// be consumed. Returns the top-level nodes in text order.
orvalinth::Result<std::vector<Node>, Failure> parse(const Grammar& grammar, RuleId start, std::string_view text,
                                                   const Options& options = {});

// The six-line report of a failure: " --> L:C", gutter, "L | <line>", underline with a caret,
// gutter, " = <message>", where the message names the unexpected and expected rules.
std::string format_failure(const Grammar& grammar, const Failure& failure, std::string_view text);

}  // namespace orvalinth_peg
