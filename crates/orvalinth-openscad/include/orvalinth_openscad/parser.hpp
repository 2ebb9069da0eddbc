#pragma once
// The OpenSCAD grammar and the syntax-tree builder: source text to top-level statements, or the
// six-line syntax-error text.
//
// The grammar is a parsing-expression grammar of 76 numbered rules matched by hand-written
// matchers: ordered choice, greedy repetition that never gives back, implicit whitespace and
// comments between the elements of every non-atomic sequence, and a syntax error that names the
// rules that failed at the furthest position. Expression results are remembered per position,
// so text that several alternatives read again (the first item of a bracket, a let form without
// a body) is read once and parsing stays linear.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_openscad/ast.hpp"

namespace orvalinth_openscad::parser {

// The rules, numbered in the order a syntax error lists them.
enum class Rule : std::uint8_t {
  EOI, WHITESPACE, COMMENT, line_comment, block_comment,
  file, statement, empty_statement, block, include_directive, use_directive, angle_path,
  module_definition, function_definition, assignment, parameters, parameter, instantiation, modifier,
  instantiation_kind, if_statement, for_statement, intersection_for_statement, let_statement, call_statement,
  child, bindings, binding, arguments, argument, named_argument,
  expression, ternary, logic_or, logic_and, equality, relational, additive, multiplicative, or_op, and_op,
  equality_op, relational_op, additive_op, multiplicative_op, unary, unary_op, power, postfix, postfix_op,
  index_suffix, member_suffix, call_suffix, primary, grouping, let_expression, assert_expression,
  echo_expression, function_literal, bracketed, range, list_items, list_item, comprehension,
  for_comprehension, if_comprehension, let_comprehension, each_comprehension,
  identifier, name_char, boolean, undef_literal, number, string, string_inner, string_char,
};

std::string_view rule_name(Rule rule);

// Deepest nesting of brackets, parentheses, blocks and bodies the parser follows; deeper text
// is the syntax error "nesting too deep".
inline constexpr std::uint32_t max_nesting = 500;
// Deepest syntax tree a file may build, counting flat runs (a long sum, a run of prefix signs,
// a chain of suffixes) one level per operator: evaluating and dropping the tree then stays
// within the stack the reader runs on.
inline constexpr std::uint32_t max_tree_depth = 10000;
// Most syntax nodes one file may make: a node takes a few hundred bytes, so that a file of
// that many (some ten megabytes of dense text) parses within about two gigabytes.
inline constexpr std::uint64_t max_syntax_nodes = std::uint64_t{1} << 22;

// The file's statements, or the six-line syntax-error text (no file name). Runs on a deep stack
// of its own when the caller is not on one.
orvalinth::Result<std::vector<ast::Statement>, std::string> parse(std::string_view text);

}  // namespace orvalinth_openscad::parser
