// The EXPRESS grammar on the PEG engine. Rule ids are the numbers of parser::Rule.

#include <array>

#include "grammar.hpp"

namespace orvalinth_express::parser {

namespace {

// The names of the rules, in the order of parser::Rule.
constexpr std::array<std::string_view, rule_count> rule_names = {
    "EOI", "WHITESPACE", "COMMENT", "block_comment", "tail_remark", "id_char", "simple_id",
    "named_ref", "string_literal", "paren_group", "raw_expr", "KW_SCHEMA", "KW_END_SCHEMA",
    "KW_TYPE", "KW_END_TYPE", "KW_ENTITY", "KW_END_ENTITY", "KW_FUNCTION", "KW_END_FUNCTION",
    "KW_PROCEDURE", "KW_END_PROCEDURE", "KW_RULE", "KW_END_RULE", "KW_CONSTANT", "KW_END_CONSTANT",
    "KW_SUBTYPE_CONSTRAINT", "KW_END_SUBTYPE_CONSTRAINT", "KW_USE", "KW_REFERENCE", "KW_FROM",
    "KW_AS", "KW_ABSTRACT", "KW_SUPERTYPE", "KW_SUBTYPE", "KW_OF", "KW_OPTIONAL", "KW_DERIVE",
    "KW_INVERSE", "KW_UNIQUE", "KW_WHERE", "KW_FOR", "KW_SELF", "KW_ENUMERATION", "KW_EXTENSIBLE",
    "KW_BASED_ON", "KW_WITH", "KW_GENERIC_ENTITY", "KW_GENERIC", "KW_SELECT", "KW_LIST",
    "KW_ARRAY", "KW_BAG", "KW_SET", "KW_FIXED", "KW_INTEGER", "KW_REAL", "KW_NUMBER", "KW_STRING",
    "KW_BOOLEAN", "KW_LOGICAL", "KW_BINARY", "file", "schema_decl", "schema_version", "decl",
    "interface_spec", "import_list", "import_item", "constant_decl", "constant_body", "type_decl",
    "underlying_type", "enumeration_type", "enum_items", "select_type", "select_list", "base_type",
    "simple_data_type", "precision_spec", "width_spec", "aggregation_type", "bounds", "bound_spec",
    "entity_decl", "subsuper", "supertype_constraint", "supertype_of", "subtype_decl",
    "explicit_attr", "attr_decl", "redeclared_attr", "derive_clause", "derived_attr",
    "inverse_clause", "inverse_attr", "inverse_type", "unique_clause", "unique_rule", "ref_attr",
    "where_clause", "domain_rule", "label_def", "nested_algo", "algo_inner", "algo_atom",
    "function_decl", "opaque_func", "procedure_decl", "opaque_proc", "rule_decl", "opaque_rule",
    "subtype_constraint_decl", "opaque_sc",
};

// Defines every rule by its number. Rules refer to each other through those numbers, so they may
// be used before they are defined. Choices are ordered and never revisited once an alternative has
// matched, and identifiers do not exclude keywords, so the order of alternatives matters in many
// rules below.
orvalinth_peg::Grammar build() {
  using K = orvalinth_peg::RuleKind;
  orvalinth_peg::Grammar g;
  auto r = [&](Rule rule) { return g.ref(static_cast<orvalinth_peg::RuleId>(rule)); };
  auto lit = [&](std::string_view s) { return g.literal(s); };
  // Registers a rule under its printed name. With memoise set, the result at a position is kept
  // for reuse, which costs memory and is asked for only where the same text may be scanned
  // repeatedly.
  auto def = [&](Rule rule, K kind, orvalinth_peg::Grammar::Expr body, bool memoise = false) {
    g.define(static_cast<orvalinth_peg::RuleId>(rule), std::string(rule_names[static_cast<std::size_t>(rule)]), kind,
             body, memoise);
  };
  // "X" ~ (sep ~ X)*: a separated list of at least one item.
  auto list_of = [&](Rule item) { return g.seq({r(item), g.star(g.seq({lit(","), r(item)}))}); };

  // Lexical rules.
  def(Rule::eoi, K::normal, g.end_of_input());
  def(Rule::whitespace, K::silent_atomic, g.choice({lit(" "), lit("\t"), lit("\r"), lit("\n")}));
  def(Rule::comment, K::silent_atomic, g.choice({r(Rule::block_comment), r(Rule::tail_remark)}));
  // The body of an unclosed comment would otherwise be scanned to the end of the text again
  // from every later "(*".
  def(Rule::block_comment, K::silent, g.seq({lit("(*"), g.until("*)"), lit("*)")}));
  // Stops before the line break, or at the end of the text, so a remark on the last line needs no
  // newline.
  def(Rule::tail_remark, K::silent,
      g.seq({lit("--"), g.star(g.seq({g.not_(g.choice({lit("\n"), lit("\r")})), g.any()}))}));
  def(Rule::id_char, K::silent, g.choice({g.range('a', 'z'), g.range('A', 'Z'), g.range('0', '9'), lit("_")}));
  // The first character must be a letter; digits and underscores may only follow.
  def(Rule::simple_id, K::atomic,
      g.seq({g.choice({g.range('a', 'z'), g.range('A', 'Z')}), g.star(r(Rule::id_char))}));
  // Takes at most one qualifier: "a.b" is a single reference, while in "a.b.c" the ".c" is left
  // unread.
  def(Rule::named_ref, K::atomic, g.seq({r(Rule::simple_id), g.opt(g.seq({lit("."), r(Rule::simple_id)}))}));
  // A doubled quote is tried first and counts as content, so 'it''s' is one literal. A lone quote
  // matches neither alternative and ends the loop.
  def(Rule::string_literal, K::atomic,
      g.seq({lit("'"), g.star(g.choice({lit("''"), g.seq({g.not_(lit("'")), g.any()})})), lit("'")}), true);
  // Matches balanced parentheses and keeps the content as raw text. Literals are tried before
  // single characters, so in (a, ')') the quoted parenthesis does not close the group.
  def(Rule::paren_group, K::atomic,
      g.seq({lit("("),
             g.star(g.choice({r(Rule::paren_group), r(Rule::string_literal),
                              g.seq({g.not_(g.choice({lit("("), lit(")")})), g.any()})})),
             lit(")")}),
      true);
  // Reads up to the next semicolon outside a string literal, without consuming it. It can match
  // nothing at all, so the surrounding rule must check for the terminator.
  def(Rule::raw_expr, K::atomic, g.star(g.choice({r(Rule::string_literal), g.seq({g.not_(lit(";")), g.any()})})));

  // Keywords: the rule name without "KW_", in any ASCII case, not followed by an id_char.
  for (std::size_t k = static_cast<std::size_t>(Rule::kw_schema); k <= static_cast<std::size_t>(Rule::kw_binary); ++k) {
    // Drops the three characters "KW_". This needs the keyword rules to stay contiguous in the
    // enum and each of their names to start with that prefix.
    std::string_view word = rule_names[k].substr(3);
    // The lookahead demands a word boundary; without it SET would match the start of an identifier
    // such as "settings".
    def(static_cast<Rule>(k), K::atomic, g.seq({g.literal_nocase(word), g.not_(r(Rule::id_char))}));
  }

  // File, schema and declarations.
  def(Rule::file, K::normal, g.seq({g.start_of_input(), g.plus(r(Rule::schema_decl)), r(Rule::eoi)}));
  // Each declaration opens with a keyword of its own, so the repetition stops at END_SCHEMA
  // without a lookahead.
  def(Rule::schema_decl, K::normal,
      g.seq({r(Rule::kw_schema), r(Rule::simple_id), g.opt(r(Rule::schema_version)), lit(";"), g.star(r(Rule::decl)),
             r(Rule::kw_end_schema), lit(";")}));
  def(Rule::schema_version, K::normal, r(Rule::string_literal));
  // The alternatives begin with different keywords, so here their order does not affect what is
  // accepted.
  def(Rule::decl, K::normal,
      g.choice({r(Rule::interface_spec), r(Rule::constant_decl), r(Rule::type_decl), r(Rule::entity_decl),
                r(Rule::function_decl), r(Rule::procedure_decl), r(Rule::rule_decl),
                r(Rule::subtype_constraint_decl)}));
  def(Rule::interface_spec, K::normal,
      g.seq({g.choice({r(Rule::kw_use), r(Rule::kw_reference)}), r(Rule::kw_from), r(Rule::simple_id),
             g.opt(r(Rule::schema_version)), g.opt(r(Rule::import_list)), lit(";")}));
  def(Rule::import_list, K::normal, g.seq({lit("("), list_of(Rule::import_item), lit(")")}));
  // A plain name, or a name with its local alias after AS.
  def(Rule::import_item, K::normal,
      g.seq({r(Rule::simple_id), g.opt(g.seq({r(Rule::kw_as), r(Rule::simple_id)}))}));
  // The closing END_CONSTANT would itself pass as the identifier of another constant_body, but
  // that attempt fails at the missing colon and is undone.
  def(Rule::constant_decl, K::normal,
      g.seq({r(Rule::kw_constant), g.plus(r(Rule::constant_body)), r(Rule::kw_end_constant), lit(";")}));
  def(Rule::constant_body, K::normal,
      g.seq({r(Rule::simple_id), lit(":"), r(Rule::base_type), lit(":="), r(Rule::raw_expr), lit(";")}));

  // Types.
  def(Rule::type_decl, K::normal,
      g.seq({r(Rule::kw_type), r(Rule::simple_id), lit("="), r(Rule::underlying_type), lit(";"),
             g.opt(r(Rule::where_clause)), r(Rule::kw_end_type), lit(";")}));
  // base_type comes last because its named_ref would accept the word ENUMERATION or SELECT as a
  // type name, and the declaration would then fail at the next token.
  def(Rule::underlying_type, K::normal,
      g.choice({r(Rule::enumeration_type), r(Rule::select_type), r(Rule::base_type)}));
  // The item list is optional in both forms, and ENUMERATION alone is accepted too, so code
  // reading the tree must expect a node without enum_items.
  def(Rule::enumeration_type, K::normal,
      g.seq({g.opt(r(Rule::kw_extensible)), r(Rule::kw_enumeration),
             g.opt(g.choice({g.seq({r(Rule::kw_of), r(Rule::enum_items)}),
                             g.seq({r(Rule::kw_based_on), r(Rule::named_ref),
                                    g.opt(g.seq({r(Rule::kw_with), r(Rule::enum_items)}))})}))}));
  def(Rule::enum_items, K::normal, g.seq({lit("("), list_of(Rule::simple_id), lit(")")}));
  // SELECT may stand without a list, so select_list can be absent from the node.
  def(Rule::select_type, K::normal,
      g.seq({g.opt(r(Rule::kw_extensible)), g.opt(r(Rule::kw_generic_entity)), r(Rule::kw_select),
             g.opt(r(Rule::select_list))}));
  def(Rule::select_list, K::normal, g.seq({lit("("), list_of(Rule::named_ref), lit(")")}));
  // named_ref must be last: it would take LIST or REAL as an identifier, leaving the bounds or the
  // width unread.
  def(Rule::base_type, K::normal,
      g.choice({r(Rule::aggregation_type), r(Rule::simple_data_type), r(Rule::named_ref)}));
  def(Rule::simple_data_type, K::normal,
      g.choice({r(Rule::kw_integer), g.seq({r(Rule::kw_real), g.opt(r(Rule::precision_spec))}), r(Rule::kw_number),
                g.seq({r(Rule::kw_string), g.opt(r(Rule::width_spec))}), r(Rule::kw_boolean), r(Rule::kw_logical),
                g.seq({r(Rule::kw_binary), g.opt(r(Rule::width_spec))}), r(Rule::kw_generic)}));
  // The expression in the parentheses is not analysed; the whole group is kept as text.
  def(Rule::precision_spec, K::normal, r(Rule::paren_group));
  def(Rule::width_spec, K::normal, g.seq({r(Rule::paren_group), g.opt(r(Rule::kw_fixed))}));
  // Recurses through base_type, so LIST OF SET OF x gives one aggregation_type inside another.
  // UNIQUE is accepted for LIST and ARRAY, OPTIONAL for ARRAY only, and both are tried before
  // base_type, which would otherwise read them as type names.
  def(Rule::aggregation_type, K::normal,
      g.choice({g.seq({r(Rule::kw_list), g.opt(r(Rule::bounds)), r(Rule::kw_of), g.opt(r(Rule::kw_unique)),
                       r(Rule::base_type)}),
                g.seq({r(Rule::kw_array), g.opt(r(Rule::bounds)), r(Rule::kw_of), g.opt(r(Rule::kw_optional)),
                       g.opt(r(Rule::kw_unique)), r(Rule::base_type)}),
                g.seq({r(Rule::kw_bag), g.opt(r(Rule::bounds)), r(Rule::kw_of), r(Rule::base_type)}),
                g.seq({r(Rule::kw_set), g.opt(r(Rule::bounds)), r(Rule::kw_of), r(Rule::base_type)})}));
  def(Rule::bounds, K::normal,
      g.seq({lit("["), r(Rule::bound_spec), lit(":"), r(Rule::bound_spec), lit("]")}));
  // Runs to the first colon or closing bracket outside parentheses: "[0:?]" yields "0" and "?",
  // and a bracket within "(n[1])" does not end the bound. An empty bound matches as well.
  def(Rule::bound_spec, K::atomic,
      g.star(g.choice({r(Rule::paren_group), g.seq({g.not_(g.choice({lit(":"), lit("]")})), g.any()})})));

  // Entities.
  def(Rule::entity_decl, K::normal,
      g.seq({r(Rule::kw_entity), r(Rule::simple_id), r(Rule::subsuper), lit(";"), g.star(r(Rule::explicit_attr)),
             g.opt(r(Rule::derive_clause)), g.opt(r(Rule::inverse_clause)), g.opt(r(Rule::unique_clause)),
             g.opt(r(Rule::where_clause)), r(Rule::kw_end_entity), lit(";")}));
  // Both parts are optional, so this rule always succeeds and an entity without either still gets
  // an empty subsuper node. When both occur, the supertype part must come first.
  def(Rule::subsuper, K::normal, g.seq({g.opt(r(Rule::supertype_constraint)), g.opt(r(Rule::subtype_decl))}));
  // ABSTRACT SUPERTYPE and ABSTRACT ENTITY share their first word; when the second word differs,
  // the parser goes back to ABSTRACT and tries the next alternative.
  def(Rule::supertype_constraint, K::normal,
      g.choice({g.seq({r(Rule::kw_abstract), r(Rule::kw_supertype), g.opt(r(Rule::supertype_of))}),
                g.seq({r(Rule::kw_abstract), r(Rule::kw_entity)}),
                g.seq({r(Rule::kw_supertype), g.opt(r(Rule::supertype_of))})}));
  // The expression over the subtypes is taken as one balanced group and not analysed.
  def(Rule::supertype_of, K::normal, g.seq({r(Rule::kw_of), r(Rule::paren_group)}));
  def(Rule::subtype_decl, K::normal,
      g.seq({r(Rule::kw_subtype), r(Rule::kw_of), lit("("), list_of(Rule::named_ref), lit(")")}));
  // One node can declare several attributes: "a, b : OPTIONAL REAL;" has two attr_decl children
  // sharing one type. DERIVE, WHERE or END_ENTITY would pass as an attribute name, but no comma or
  // colon follows it, so the attempt fails and the list of attributes ends there.
  def(Rule::explicit_attr, K::normal,
      g.seq({list_of(Rule::attr_decl), lit(":"), g.opt(r(Rule::kw_optional)), r(Rule::base_type), lit(";")}));
  // The redeclared form is tried first, since simple_id would accept SELF and leave the backslash
  // unread.
  def(Rule::attr_decl, K::normal, g.choice({r(Rule::redeclared_attr), r(Rule::simple_id)}));
  def(Rule::redeclared_attr, K::normal,
      g.seq({r(Rule::kw_self), lit("\\"), r(Rule::simple_id), lit("."), r(Rule::simple_id),
             g.opt(g.seq({r(Rule::kw_as), r(Rule::simple_id)}))}));

  // Entity clauses.
  def(Rule::derive_clause, K::normal, g.seq({r(Rule::kw_derive), g.plus(r(Rule::derived_attr))}));
  // The name may again be a redeclaration through SELF. The expression after the assignment sign
  // is kept as raw text.
  def(Rule::derived_attr, K::normal,
      g.seq({r(Rule::attr_decl), lit(":"), r(Rule::base_type), lit(":="), r(Rule::raw_expr), lit(";")}));
  def(Rule::inverse_clause, K::normal, g.seq({r(Rule::kw_inverse), g.plus(r(Rule::inverse_attr))}));
  // The optional qualifier first reads an identifier and then needs a dot. For "FOR x;" the dot is
  // missing, so the identifier is given back and read again as the attribute.
  def(Rule::inverse_attr, K::normal,
      g.seq({r(Rule::simple_id), lit(":"), r(Rule::inverse_type), r(Rule::kw_for),
             g.opt(g.seq({r(Rule::simple_id), lit(".")})), r(Rule::simple_id), lit(";")}));
  // The aggregate form goes first, as named_ref would accept SET or BAG as an entity name.
  def(Rule::inverse_type, K::normal,
      g.choice({g.seq({g.choice({r(Rule::kw_set), r(Rule::kw_bag)}), g.opt(r(Rule::bounds)), r(Rule::kw_of),
                       r(Rule::named_ref)}),
                r(Rule::named_ref)}));
  def(Rule::unique_clause, K::normal, g.seq({r(Rule::kw_unique), g.plus(r(Rule::unique_rule))}));
  // Without the lookahead, "END_ENTITY;" would be read as a rule with one attribute and the entity
  // would lose its end.
  def(Rule::unique_rule, K::normal,
      g.seq({g.not_(g.choice({r(Rule::kw_end_entity), r(Rule::kw_where)})), g.opt(r(Rule::label_def)),
             list_of(Rule::ref_attr), lit(";")}));
  def(Rule::ref_attr, K::normal,
      g.seq({g.opt(g.seq({r(Rule::kw_self), lit("\\"), r(Rule::simple_id), lit(".")})), r(Rule::simple_id)}));
  def(Rule::where_clause, K::normal, g.seq({r(Rule::kw_where), g.plus(r(Rule::domain_rule))}));
  // raw_expr accepts any words up to a semicolon, so the closing keyword has to be ruled out
  // first. Both END_ENTITY and END_TYPE are listed because entities and types share this clause.
  def(Rule::domain_rule, K::normal,
      g.seq({g.not_(g.choice({r(Rule::kw_end_entity), r(Rule::kw_end_type)})), g.opt(r(Rule::label_def)),
             r(Rule::raw_expr), lit(";")}));
  def(Rule::label_def, K::normal, g.seq({r(Rule::simple_id), lit(":")}));

  // Skimmed bodies. Nested declarations and their inner scans are memoised per position so
  // that unmatched FUNCTION and PROCEDURE words are not rescanned once per enclosing attempt:
  // the scan inside an unmatched FUNCTION continues right where the inner scan of the next
  // unmatched one started, and takes its end from there.
  def(Rule::nested_algo, K::atomic,
      g.choice({g.seq({r(Rule::kw_function), r(Rule::algo_inner), r(Rule::kw_end_function)}),
                g.seq({r(Rule::kw_procedure), r(Rule::algo_inner), r(Rule::kw_end_procedure)})}),
      true);
  // Stops before either closing keyword. If it is the wrong one for the opening word, nested_algo
  // fails and algo_atom reads FUNCTION or PROCEDURE as an ordinary word.
  def(Rule::algo_inner, K::atomic,
      g.star(g.seq({g.not_(g.choice({r(Rule::kw_end_function), r(Rule::kw_end_procedure)})), r(Rule::algo_atom)})),
      true);
  // Comments and literals come first so that a closing keyword inside them is passed over.
  // simple_id comes before the single character so that words are consumed whole; otherwise the
  // scan would find END_FUNCTION in the middle of "my_end_function".
  def(Rule::algo_atom, K::silent,
      g.choice({r(Rule::block_comment), r(Rule::tail_remark), r(Rule::string_literal), r(Rule::nested_algo),
                r(Rule::simple_id), g.any()}));
  // Defines a declaration and its body together. A nested function inside the body is swallowed by
  // nested_algo along with its own END_FUNCTION, so that word does not end the outer one.
  auto skimmed = [&](Rule decl, Rule keyword, Rule body, Rule end) {
    // The end keyword is tested before every atom, since algo_atom would accept it as an
    // identifier.
    def(body, K::atomic, g.star(g.seq({g.not_(r(end)), r(Rule::algo_atom)})));
    def(decl, K::normal, g.seq({r(keyword), r(Rule::simple_id), r(body), r(end), lit(";")}));
  };
  skimmed(Rule::function_decl, Rule::kw_function, Rule::opaque_func, Rule::kw_end_function);
  skimmed(Rule::procedure_decl, Rule::kw_procedure, Rule::opaque_proc, Rule::kw_end_procedure);
  skimmed(Rule::rule_decl, Rule::kw_rule, Rule::opaque_rule, Rule::kw_end_rule);
  // This body advances by string literals and single characters and does not look for nested
  // declarations. A closing keyword inside a literal is passed over.
  def(Rule::opaque_sc, K::atomic,
      g.star(g.choice({r(Rule::string_literal), g.seq({g.not_(r(Rule::kw_end_subtype_constraint)), g.any()})})));
  def(Rule::subtype_constraint_decl, K::normal,
      g.seq({r(Rule::kw_subtype_constraint), r(Rule::simple_id), r(Rule::opaque_sc),
             r(Rule::kw_end_subtype_constraint), lit(";")}));

  // Makes whitespace and comments skippable between the parts of the rules that are not atomic,
  // which is why those rules never mention them.
  g.set_skip(static_cast<orvalinth_peg::RuleId>(Rule::whitespace), static_cast<orvalinth_peg::RuleId>(Rule::comment));
  return g;
}

}  // namespace

// A number outside the table gives "?" rather than a read past its end.
std::string_view rule_name(Rule rule) noexcept {
  auto i = static_cast<std::size_t>(rule);
  return i < rule_names.size() ? rule_names[i] : std::string_view("?");
}

// Initialisation of a function-local static runs once even when several threads make the first
// call together, so parses may start at once without a lock of their own.
const orvalinth_peg::Grammar& express_grammar() {
  // Built on first use and leaked on purpose: a process-wide immutable table.
  static const orvalinth_peg::Grammar* grammar = new orvalinth_peg::Grammar(build());
  return *grammar;
}

}  // namespace orvalinth_express::parser
