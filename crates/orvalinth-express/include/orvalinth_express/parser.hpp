#pragma once
// The EXPRESS (ISO 10303-11) grammar and the syntax-tree builder over it.
//
// The grammar is a parsing-expression grammar of 113 rules run on orvalinth_peg. It reads
// schemas, types, entities, supertypes and explicit attributes exactly, and accepts clauses,
// constants, functions, procedures, rules and subtype constraints by their outline only.
// Parses share no state and may run on several threads at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_express/ast.hpp"
#include "orvalinth_express/error.hpp"

namespace orvalinth_express::parser {

// The rules of the grammar. The numbers order rule names inside error messages.
enum class Rule : std::uint8_t {
  eoi, whitespace, comment, block_comment, tail_remark, id_char, simple_id, named_ref,
  string_literal, paren_group, raw_expr,
  kw_schema, kw_end_schema, kw_type, kw_end_type, kw_entity, kw_end_entity, kw_function,
  kw_end_function, kw_procedure, kw_end_procedure, kw_rule, kw_end_rule, kw_constant,
  kw_end_constant, kw_subtype_constraint, kw_end_subtype_constraint, kw_use, kw_reference,
  kw_from, kw_as, kw_abstract, kw_supertype, kw_subtype, kw_of, kw_optional, kw_derive,
  kw_inverse, kw_unique, kw_where, kw_for, kw_self, kw_enumeration, kw_extensible, kw_based_on,
  kw_with, kw_generic_entity, kw_generic, kw_select, kw_list, kw_array, kw_bag, kw_set,
  kw_fixed, kw_integer, kw_real, kw_number, kw_string, kw_boolean, kw_logical, kw_binary,
  file, schema_decl, schema_version, decl, interface_spec, import_list, import_item,
  constant_decl, constant_body, type_decl, underlying_type, enumeration_type, enum_items,
  select_type, select_list, base_type, simple_data_type, precision_spec, width_spec,
  aggregation_type, bounds, bound_spec, entity_decl, subsuper, supertype_constraint,
  supertype_of, subtype_decl, explicit_attr, attr_decl, redeclared_attr, derive_clause,
  derived_attr, inverse_clause, inverse_attr, inverse_type, unique_clause, unique_rule, ref_attr,
  where_clause, domain_rule, label_def, nested_algo, algo_inner, algo_atom, function_decl,
  opaque_func, procedure_decl, opaque_proc, rule_decl, opaque_rule, subtype_constraint_decl,
  opaque_sc,
};
inline constexpr std::size_t rule_count = 113;

// The rule's name as error messages spell it.
std::string_view rule_name(Rule rule) noexcept;

// One successful match of a rule: its byte span in the text and its children in text order.
struct Node {
  Rule rule = Rule::eoi;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<Node> children;
};

// A failed parse: the furthest position where a rule failed, and the rules expected and
// unexpected there, each sorted by rule number without duplicates.
struct ParseError {
  std::size_t position = 0;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
  // Set when the text nests deeper than the parser affords; the message then says so.
  bool too_deep = false;
  // The six-line report: position, gutter, source line, underline, gutter, message.
  std::string text(std::string_view input) const;
};

// Runs the grammar from `rule` over `text` (valid UTF-8). Returns the top-level nodes; a
// successful `file` yields one node spanning the whole text. Nesting deeper than the parser
// can afford ends the parse with a parse error at the place where the depth ran out.
class ExpressParser {
 public:
  static orvalinth::Result<std::vector<Node>, ParseError> parse(Rule rule, std::string_view text);
};

// Parses EXPRESS text into its syntax tree; a syntax error gives Error::Kind::parse with the
// six-line report.
orvalinth::Result<ast::ExpressFile, error::Error> parse_str(std::string_view text);

}  // namespace orvalinth_express::parser
