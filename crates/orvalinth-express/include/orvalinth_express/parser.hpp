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
  EOI, WHITESPACE, COMMENT, block_comment, tail_remark, id_char, simple_id, named_ref,
  string_literal, paren_group, raw_expr,
  KW_SCHEMA, KW_END_SCHEMA, KW_TYPE, KW_END_TYPE, KW_ENTITY, KW_END_ENTITY, KW_FUNCTION,
  KW_END_FUNCTION, KW_PROCEDURE, KW_END_PROCEDURE, KW_RULE, KW_END_RULE, KW_CONSTANT,
  KW_END_CONSTANT, KW_SUBTYPE_CONSTRAINT, KW_END_SUBTYPE_CONSTRAINT, KW_USE, KW_REFERENCE,
  KW_FROM, KW_AS, KW_ABSTRACT, KW_SUPERTYPE, KW_SUBTYPE, KW_OF, KW_OPTIONAL, KW_DERIVE,
  KW_INVERSE, KW_UNIQUE, KW_WHERE, KW_FOR, KW_SELF, KW_ENUMERATION, KW_EXTENSIBLE, KW_BASED_ON,
  KW_WITH, KW_GENERIC_ENTITY, KW_GENERIC, KW_SELECT, KW_LIST, KW_ARRAY, KW_BAG, KW_SET,
  KW_FIXED, KW_INTEGER, KW_REAL, KW_NUMBER, KW_STRING, KW_BOOLEAN, KW_LOGICAL, KW_BINARY,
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
  Rule rule = Rule::EOI;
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

// Parses EXPRESS text into its syntax tree; a syntax error gives Error::Kind::Parse with the
// six-line report.
orvalinth::Result<ast::ExpressFile, error::Error> parse_str(std::string_view text);

}  // namespace orvalinth_express::parser
