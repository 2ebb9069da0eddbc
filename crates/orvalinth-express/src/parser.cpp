// The syntax-tree builder: runs the grammar and keeps what the schema model needs.

#include "orvalinth_express/parser.hpp"

#include "grammar.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_express::parser {

namespace {

using PegNode = orvalinth_peg::Node;
using orvalinth_peg::RuleId;

// Relies on the grammar numbering its rules with the values of `Rule`; `run` and
// `ParseError::text` cast the other way on the same assumption, so the two numberings must change
// together.
Rule rule_of(const PegNode& n) { return static_cast<Rule>(n.rule); }

// Turns parse nodes into syntax-tree items. Nodes hold only offsets, so they must come from a
// parse of the very text given here, and that text must outlive the builder. The results own
// copies of their strings.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  std::string text(const PegNode& n) const { return std::string(text_.substr(n.start, n.end - n.start)); }

  // Types and entities keep their order in the text; declarations of other kinds are dropped.
  ast::Schema schema(const PegNode& decl) const {
    ast::Schema s;
    // Only the first identifier is the name; a later one among the children must not overwrite it.
    bool named = false;
    for (const PegNode& c : decl.children) {
      switch (rule_of(c)) {
        case Rule::simple_id:
          if (!named) s.name = text(c);
          named = true;
          break;
        case Rule::schema_version:
          // The node itself is read when it has no child, otherwise its first child.
          s.version = version(c.children.empty() ? c : c.children.front());
          break;
        case Rule::decl:
          // Guards the `front()` calls below, which are undefined on an empty vector.
          if (c.children.empty()) break;
          if (rule_of(c.children.front()) == Rule::type_decl)
            s.types.push_back(type(c.children.front()));
          else if (rule_of(c.children.front()) == Rule::entity_decl)
            s.entities.push_back(entity(c.children.front()));
          break;
        default:
          break;
      }
    }
    return s;
  }

 private:
  // The version without its quotes, with a doubled quote inside reduced to one: `'it''s'` is
  // trimmed to `it''s` and comes out as `it's`.
  std::string version(const PegNode& n) const {
    std::string_view v = orvalinth::trim(text_.substr(n.start, n.end - n.start));
    while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
    while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      out += v[i];
      // The first quote of a pair is already copied, so the second is stepped over.
      if (v[i] == '\'' && i + 1 < v.size() && v[i + 1] == '\'') ++i;
    }
    return out;
  }

  // Enumerations and selects need only their identifiers, so both go through `ids`; any other
  // underlying type is read by `data_type`.
  ast::TypeDef type(const PegNode& decl) const {
    ast::TypeDef t;
    bool named = false;
    for (const PegNode& c : decl.children) {
      if (rule_of(c) == Rule::simple_id && !named) {
        t.name = text(c);
        named = true;
      } else if (rule_of(c) == Rule::underlying_type && !c.children.empty()) {
        const PegNode& u = c.children.front();
        if (rule_of(u) == Rule::enumeration_type)
          t.underlying = ast::Enumeration{ids(u)};
        else if (rule_of(u) == Rule::select_type)
          t.underlying = ast::Select{ids(u)};
        else
          t.underlying = ast::DefinedType{data_type(u)};
      }
    }
    return t;
  }

  ast::Entity entity(const PegNode& decl) const {
    ast::Entity e;
    bool named = false;
    for (const PegNode& c : decl.children) {
      switch (rule_of(c)) {
        case Rule::simple_id:
          if (!named) e.name = text(c);
          named = true;
          break;
        // Only the SUBTYPE OF part gives supertypes; the other parts of the clause are ignored.
        // Clearing first means that a later clause replaces an earlier one instead of adding to
        // it.
        case Rule::subsuper:
          e.supertypes.clear();
          for (const PegNode& part : c.children)
            if (rule_of(part) == Rule::subtype_decl) {
              e.supertypes = ids(part);
              break;
            }
          break;
        case Rule::explicit_attr:
          attributes(c, e.attributes);
          break;
        default:
          break;
      }
    }
    return e;
  }

  // One declaration may name several attributes. The names are gathered first and the items built
  // after the loop, once the type and the OPTIONAL flag are known: `a, b : OPTIONAL REAL` appends
  // a and b, both optional and each with its own copy of the type.
  void attributes(const PegNode& attr, std::vector<ast::Attribute>& out) const {
    std::vector<std::string> names;
    bool optional = false;
    ast::DataType type;
    for (const PegNode& c : attr.children) {
      if (rule_of(c) == Rule::attr_decl) {
        names.push_back(attr_name(c));
      } else if (rule_of(c) == Rule::kw_optional) {
        optional = true;
      } else if (rule_of(c) == Rule::base_type) {
        type = data_type(c);
      }
    }
    for (std::string& name : names) out.push_back(ast::Attribute{std::move(name), type, optional});
  }

  // A plain attribute is named by its whole text. For a redeclared one the last identifier among
  // the direct children wins, so a qualifier before it does not enter the name; with no such
  // identifier the name is empty.
  std::string attr_name(const PegNode& decl) const {
    if (decl.children.empty()) return {};
    const PegNode& only = decl.children.front();
    if (rule_of(only) != Rule::redeclared_attr) return text(only);
    const PegNode* last = nullptr;
    for (const PegNode& c : only.children)
      if (rule_of(c) == Rule::simple_id) last = &c;
    return last ? text(*last) : std::string();
  }

  // A base_type node (or, for a defined type, any node standing where one would) to its type.
  ast::DataType data_type(const PegNode& base) const {
    // A leaf has nothing to classify, so its own text becomes the type name.
    if (base.children.empty()) return ast::DataType::named(text(base));
    const PegNode& first = base.children.front();
    switch (rule_of(first)) {
      case Rule::simple_data_type: {
        using Kind = ast::DataType::Kind;
        // `eoi` marks a missing keyword child; it matches no case below and so ends in the named
        // default.
        Rule kw = first.children.empty() ? Rule::eoi : rule_of(first.children.front());
        switch (kw) {
          case Rule::kw_integer: return ast::DataType::simple(Kind::integer);
          case Rule::kw_real: return ast::DataType::simple(Kind::real);
          case Rule::kw_number: return ast::DataType::simple(Kind::number);
          case Rule::kw_string: return ast::DataType::simple(Kind::string);
          case Rule::kw_boolean: return ast::DataType::simple(Kind::boolean);
          case Rule::kw_logical: return ast::DataType::simple(Kind::logical);
          case Rule::kw_binary: return ast::DataType::simple(Kind::binary);
          case Rule::kw_generic: return ast::DataType::simple(Kind::generic);
          default: return ast::DataType::named(text(first));
        }
      }
      // Kind and element type are kept; other children, such as bounds, are skipped. Nested
      // aggregates recurse through `base_type`: `LIST [1:?] OF SET OF c` becomes a list whose
      // element is a set whose element is the named type c, one level of calls per aggregate.
      case Rule::aggregation_type: {
        ast::Aggregate agg;
        for (const PegNode& c : first.children) {
          switch (rule_of(c)) {
            case Rule::kw_list: agg.kind = ast::AggregateKind::list; break;
            case Rule::kw_array: agg.kind = ast::AggregateKind::array; break;
            case Rule::kw_bag: agg.kind = ast::AggregateKind::bag; break;
            case Rule::kw_set: agg.kind = ast::AggregateKind::set; break;
            case Rule::base_type: agg.element = data_type(c); break;
            default: break;
          }
        }
        return ast::DataType::aggregate(std::move(agg));
      }
      default:
        return ast::DataType::named(text(first));
    }
  }

  // Identifiers below the node in text order, with repeats kept.
  std::vector<std::string> ids(const PegNode& n) const {
    std::vector<std::string> out;
    walk(n, out);
    return out;
  }

  // A matching node is taken whole and not entered, so an identifier nested in a `named_ref` is
  // not listed twice.
  void walk(const PegNode& n, std::vector<std::string>& out) const {
    for (const PegNode& c : n.children) {
      if (rule_of(c) == Rule::simple_id || rule_of(c) == Rule::named_ref)
        out.push_back(text(c));
      else
        walk(c, out);
    }
  }

  std::string_view text_;
};

// Runs the engine from `rule`. On failure the engine's rule ids are mapped to `Rule` in the same
// order, so callers see no engine types.
orvalinth::Result<std::vector<PegNode>, ParseError> run(Rule rule, std::string_view text) {
  auto nodes = orvalinth_peg::parse(express_grammar(), static_cast<RuleId>(rule), text);
  if (nodes) return std::move(*nodes);
  const orvalinth_peg::Failure& f = nodes.error();
  ParseError e;
  e.position = f.position;
  e.too_deep = f.too_deep;
  for (RuleId id : f.expected) e.expected.push_back(static_cast<Rule>(id));
  for (RuleId id : f.unexpected) e.unexpected.push_back(static_cast<Rule>(id));
  return orvalinth::unexpected(std::move(e));
}

// Copies the subtree recursively. Offsets are unchanged, so the result still refers to positions
// in the parsed text.
parser::Node convert(const PegNode& n) {
  parser::Node out{rule_of(n), n.start, n.end, {}};
  out.children.reserve(n.children.size());
  for (const PegNode& c : n.children) out.children.push_back(convert(c));
  return out;
}

}  // namespace

// Rebuilds the engine's failure from this error, undoing the mapping in `run`, so that the engine
// can format it. `input` must be the text that was parsed, since `position` refers to it.
std::string ParseError::text(std::string_view input) const {
  orvalinth_peg::Failure f;
  f.position = position;
  f.too_deep = too_deep;
  for (Rule r : expected) f.expected.push_back(static_cast<RuleId>(r));
  for (Rule r : unexpected) f.unexpected.push_back(static_cast<RuleId>(r));
  return orvalinth_peg::format_failure(express_grammar(), f, input);
}

orvalinth::Result<std::vector<parser::Node>, ParseError> ExpressParser::parse(Rule rule, std::string_view text) {
  auto nodes = run(rule, text);
  if (!nodes) return orvalinth::unexpected(std::move(nodes.error()));
  std::vector<parser::Node> out;
  for (const PegNode& n : *nodes) out.push_back(convert(n));
  return out;
}

// The text is needed only during the call. A failure is formatted here, while the input is at
// hand. Schemas are looked for among the direct children of the top nodes and kept in text order.
orvalinth::Result<ast::ExpressFile, error::Error> parse_str(std::string_view text) {
  auto nodes = run(Rule::file, text);
  if (!nodes) return orvalinth::unexpected(error::Error::parse(nodes.error().text(text)));
  ast::ExpressFile file;
  Builder builder(text);
  for (const PegNode& top : *nodes)
    for (const PegNode& c : top.children)
      if (rule_of(c) == Rule::schema_decl) file.schemas.push_back(builder.schema(c));
  return file;
}

}  // namespace orvalinth_express::parser
