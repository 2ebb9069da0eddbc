// Recursive-descent parsing of query texts into filters.
#include <re2/re2.h>

#include "orvalinth/text.hpp"
#include "orvalinth_utils/query.hpp"

namespace orvalinth_utils::query {

using orvalinth::unexpected;

namespace {

// Parses query tokens into an expression tree and collects the compiled patterns in the filter
// being built. Filter::parse lexes the text, hands the tokens to a Parser and stores the tree once
// the whole input has been accepted. The grammar descends from "or" through "and" and "not" to
// parentheses, constants, relations and single checks, so "or" binds loosest. The methods share
// one token position and one nesting counter, and the first error is passed up through the
// results.
const char* const field_names[] = {"class", "name", "id", "visible", "geometry", "index", "depth", "children",
                                   "instanced"};

bool is_numeric(NodeField f) { return f == NodeField::index || f == NodeField::depth || f == NodeField::children; }
bool is_boolean(NodeField f) {
  return f == NodeField::visible || f == NodeField::geometry || f == NodeField::instanced;
}

struct Relations {
  const char* name;
  Relation relation;
};
constexpr Relations relation_names[] = {{"within", Relation::within},           {"child_of", Relation::child_of},
                                        {"has", Relation::has},                 {"has_child", Relation::has_child},
                                        {"instance_of", Relation::instance_of}, {"instanced_by", Relation::instanced_by}};

}  // namespace

std::optional<NodeField> node_field_from_name(std::string_view name) {
  const std::string lower = orvalinth::to_lower_ascii(name);
  for (std::size_t i = 0; i < std::size(field_names); ++i) {
    // The position in the table is cast to the enumerator, and `node_field_name` casts back, so
    // the table must keep the order of `NodeField`.
    if (lower == field_names[i]) return static_cast<NodeField>(i);
  }
  return std::nullopt;
}

const char* node_field_name(NodeField field) noexcept { return field_names[static_cast<int>(field)]; }

template <class T>
using ParseResult = orvalinth::Result<T, ParseError>;

class Parser {
 public:
  Parser(std::string_view text, std::vector<Spanned> tokens, Filter& filter)
      : text_(text), tokens_(std::move(tokens)), filter_(filter) {}

  // Succeeds only if the expression uses up the tokens: `visible visible` fails at the second
  // word.
  ParseResult<Expr> parse_all() {
    if (tokens_.empty()) return unexpected(ParseError{"expected a field name", 0, 0});
    auto expr = parse_or();
    if (!expr) return expr;
    if (pos_ < tokens_.size()) return error("unexpected trailing input");
    return expr;
  }

 private:
  const Spanned* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  template <class K>
  bool at() const {
    return peek() && std::holds_alternative<K>(peek()->tok.kind);
  }
  bool at_keyword(std::string_view word) const {
    const Spanned* t = peek();
    if (!t) return false;
    const auto* ident = std::get_if<Tok::Ident>(&t->tok.kind);
    return ident && orvalinth::eq_ignore_ascii_case(ident->text, word);
  }
  // An error at the current token, or at the end of the text.
  orvalinth::Unexpected<ParseError> error(std::string message) const {
    // Errors point at the token not yet taken, so whether `pos_` moves before or after a check
    // decides what gets marked.
    if (const Spanned* t = peek()) return unexpected(ParseError{std::move(message), t->start, t->len});
    return unexpected(ParseError{std::move(message), text_.size(), 0});
  }
  orvalinth::Unexpected<ParseError> error_at(std::string message, const Spanned& t) const {
    return unexpected(ParseError{std::move(message), t.start, t.len});
  }

  // Parentheses, "not" and relations nest at most max_nesting levels deep.
  orvalinth::Unexpected<ParseError> nesting_error() const {
    return error("the query nests more than " + std::to_string(max_nesting) + " levels deep");
  }

  // Lowers the counter when the scope ends, so the many early error returns need no cleanup of
  // their own.
  struct Nest {
    std::size_t& depth;
    explicit Nest(std::size_t& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
  };

  // An operand after "or", "and" or "not": a failure that took no token names the keyword.
  template <class F>
  ParseResult<Expr> operand_after(const char* keyword, F&& parse) {
    const std::size_t before = pos_;
    auto expr = parse();
    // If the operand took no token, its error is replaced by one naming the keyword. After some
    // progress the operand's own error is more precise and is kept.
    if (!expr && pos_ == before) return error(std::string("expected an expression after `") + keyword + "`");
    return expr;
  }

  template <class Node>
  ParseResult<Expr> chain(const char* keyword, ParseResult<Expr> (Parser::*operand)()) {
    // A lone operand is returned without a wrapper. Several go into one flat node, so `a or b or
    // c` is a single Or with three operands, which lets the evaluator group equality tests across
    // the chain.
    auto first = (this->*operand)();
    if (!first) return first;
    if (!at_keyword(keyword)) return first;
    Node node;
    node.operands.push_back(std::move(*first));
    while (at_keyword(keyword)) {
      ++pos_;
      auto next = operand_after(keyword, [&] { return (this->*operand)(); });
      if (!next) return next;
      node.operands.push_back(std::move(*next));
    }
    return Expr{std::move(node)};
  }

  ParseResult<Expr> parse_or() { return chain<Expr::Or>("or", &Parser::parse_and); }
  ParseResult<Expr> parse_and() { return chain<Expr::And>("and", &Parser::parse_unary); }

  ParseResult<Expr> parse_unary() {
    if (at_keyword("not")) {
      ++pos_;  // taken first, so that the nesting error is not reported as a missing operand
      if (depth_ >= max_nesting) return nesting_error();
      Nest nest(depth_);
      // Recursing into itself allows `not not a`, and it binds tighter than "and": `not a and b`
      // means `(not a) and b`.
      auto inner = operand_after("not", [&] { return parse_unary(); });
      if (!inner) return inner;
      return Expr{Expr::Not{std::make_unique<Expr>(std::move(*inner))}};
    }
    return parse_primary();
  }

  ParseResult<Expr> parse_primary() {
    const Spanned* t = peek();
    if (t && std::holds_alternative<Tok::LParen>(t->tok.kind)) {
      ++pos_;
      // Checked before recursing, so the depth of calls stays bounded whatever the length of the
      // text.
      if (depth_ >= max_nesting) return nesting_error();
      Nest nest(depth_);
      auto inner = parse_or();
      if (!inner) return inner;
      if (!at<Tok::RParen>()) return error("expected `)`");
      ++pos_;
      return inner;
    }
    if (at_keyword("true") || at_keyword("false")) {
      // Has to be read before the position moves on.
      const bool value = at_keyword("true");
      ++pos_;
      return Expr{Expr::Const{value}};
    }
    if (t) {
      if (const auto* ident = std::get_if<Tok::Ident>(&t->tok.kind)) {
        // Relation names win over property names in bare form. A property called `has` can still
        // be reached as `"has"` or `props.has`.
        for (const Relations& r : relation_names) {
          if (orvalinth::eq_ignore_ascii_case(ident->text, r.name)) return parse_relation(r.relation, ident->text);
        }
      }
    }
    return parse_check();
  }

  ParseResult<Expr> parse_relation(Relation relation, const std::string& typed) {
    // From here on the name is taken as a relation; a missing parenthesis is an error, not a
    // reason to try a property.
    ++pos_;
    if (!at<Tok::LParen>()) return error("`" + typed + "()` needs a `(`");
    ++pos_;
    if (depth_ >= max_nesting) return nesting_error();
    Nest nest(depth_);
    // Caught here so that `has()` gets a hint of its own instead of a complaint about a missing
    // field name.
    if (at<Tok::RParen>()) {
      ++pos_;
      return error("`" + typed + "()` needs an expression \xE2\x80\x94 `" + typed + "(true)` matches any node with one");
    }
    auto inner = parse_or();
    if (!inner) return inner;
    if (!at<Tok::RParen>()) return error("expected `)`");
    ++pos_;
    return Expr{Expr::Rel{relation, std::make_unique<Expr>(std::move(*inner))}};
  }

  static std::string dotted_message() {
    return "a property name containing a dot must be quoted whole, as in `\"Pset_WallCommon.LoadBearing\"`";
  }

  ParseResult<Subject> parse_subject() {
    const Spanned* t = peek();
    if (!t) return error("expected a field name");
    if (const auto* ident = std::get_if<Tok::Ident>(&t->tok.kind)) {
      // `props.` forces a property, so `props.name` reads a property called name, while bare
      // `name` reads the node field. Without the dot, `props` stands for the property list as a
      // whole.
      if (orvalinth::eq_ignore_ascii_case(ident->text, "props")) {
        ++pos_;
        if (!at<Tok::Dot>()) return Subject{Subject::Props{}};
        ++pos_;
        const Spanned* name = peek();
        if (name) {
          if (const auto* i = std::get_if<Tok::Ident>(&name->tok.kind)) {
            ++pos_;
            return Subject{Subject::Prop{i->text, unicode_lower(i->text)}};
          }
          if (const auto* s = std::get_if<Tok::Str>(&name->tok.kind)) {
            ++pos_;
            return Subject{Subject::Prop{s->text, unicode_lower(s->text)}};
          }
        }
        return error("expected a property name after `props.`");
      }
    }
    const std::string* text = nullptr;
    // Quoting does not turn a field into a property: `"name"` still means the node field. Text
    // that names no field becomes a property, with its lowered name stored for matching.
    if (const auto* i = std::get_if<Tok::Ident>(&t->tok.kind)) text = &i->text;
    if (const auto* s = std::get_if<Tok::Str>(&t->tok.kind)) text = &s->text;
    if (text) {
      ++pos_;
      if (auto field = node_field_from_name(*text)) return Subject{Subject::Field{*field}};
      return Subject{Subject::Prop{*text, unicode_lower(*text)}};
    }
    if (std::holds_alternative<Tok::Dot>(t->tok.kind)) return error(dotted_message());
    return error("expected a field name");
  }

  ParseResult<Literal> parse_literal() {
    const Spanned* t = peek();
    if (t) {
      if (const auto* i = std::get_if<Tok::Ident>(&t->tok.kind)) {
        ++pos_;
        // Only the bare words are booleans; the quoted `'true'` falls through to text. Other bare
        // words are text, so `class == ON_Brep` needs no quotes.
        if (orvalinth::eq_ignore_ascii_case(i->text, "true")) return Literal{Literal::Bool{true}};
        if (orvalinth::eq_ignore_ascii_case(i->text, "false")) return Literal{Literal::Bool{false}};
        return Literal{Literal::Text{i->text, unicode_lower(i->text)}};
      }
      if (const auto* s = std::get_if<Tok::Str>(&t->tok.kind)) {
        ++pos_;
        return Literal{Literal::Text{s->text, unicode_lower(s->text)}};
      }
      if (const auto* num = std::get_if<Tok::Num>(&t->tok.kind)) {
        ++pos_;
        return Literal{Literal::Num{num->value}};
      }
    }
    return error("expected a value");
  }

  // A literal checked against the subject: text against a numeric field is refused.
  ParseResult<Literal> checked_literal(const Subject& subject) {
    // Remembered because `parse_literal` moves past the token that an error would have to mark.
    const std::size_t at_literal = pos_;
    auto literal = parse_literal();
    if (!literal) return literal;
    if (const auto* field = std::get_if<Subject::Field>(&subject.kind)) {
      if (is_numeric(field->field) && std::holds_alternative<Literal::Text>(literal->kind)) {
        return error_at(std::string("`") + node_field_name(field->field) + "` is a number; compare it with a number",
                        tokens_[at_literal]);
      }
    }
    return literal;
  }

  // Reads a subject and then what follows it: a comparison, an `in` list, a pattern, or nothing,
  // which makes it an existence test.
  ParseResult<Expr> parse_check() {
    auto subject = parse_subject();
    if (!subject) return unexpected(std::move(subject).error());
    const Spanned* t = peek();
    const bool props_alone = std::holds_alternative<Subject::Props>(subject->kind);
    const auto* field = std::get_if<Subject::Field>(&subject->kind);

    std::optional<CmpOp> op;
    if (t) {
      // Leaves `op` empty for tokens that aren't comparison operators, so the later branches can
      // look at them.
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Tok::Eq>) op = CmpOp::eq;
            if constexpr (std::is_same_v<K, Tok::Ne>) op = CmpOp::ne;
            if constexpr (std::is_same_v<K, Tok::Lt>) op = CmpOp::lt;
            if constexpr (std::is_same_v<K, Tok::Le>) op = CmpOp::le;
            if constexpr (std::is_same_v<K, Tok::Gt>) op = CmpOp::gt;
            if constexpr (std::is_same_v<K, Tok::Ge>) op = CmpOp::ge;
          },
          t->tok.kind);
    }
    const bool is_match = at<Tok::Match>();
    const bool is_in = at_keyword("in");
    if (props_alone && (op || is_match || is_in)) {
      return error(
          "`props` alone asks whether a node has any property; to compare one, name it, as in `props.Material == "
          "Steel`");
    }
    if (op) {
      ++pos_;
      auto literal = checked_literal(*subject);
      if (!literal) return unexpected(std::move(literal).error());
      return Expr{Expr::Check{std::move(*subject), Test{Test::Cmp{std::move(*literal), *op}}}};
    }
    if (is_in) {
      ++pos_;
      if (!at<Tok::LParen>()) return error("`in` needs a parenthesised list");
      ++pos_;
      std::vector<Literal> literals;
      // At least one literal is required, and a comma must be followed by another, so `in ()` and
      // `in (a,)` both fail with "expected a value".
      for (;;) {
        auto literal = checked_literal(*subject);
        if (!literal) return unexpected(std::move(literal).error());
        literals.push_back(std::move(*literal));
        if (at<Tok::Comma>()) {
          ++pos_;
          continue;
        }
        break;
      }
      if (!at<Tok::RParen>()) return error("expected `)`");
      ++pos_;
      return Expr{Expr::Check{std::move(*subject), Test{Test::In{std::move(literals)}}}};
    }
    if (is_match) {
      if (field && is_numeric(field->field)) {
        return error(std::string("`") + node_field_name(field->field) + "` is a number; compare it with a number");
      }
      ++pos_;
      const std::size_t at_literal = pos_;
      auto literal = parse_literal();
      if (!literal) return unexpected(std::move(literal).error());
      const auto* pattern = std::get_if<Literal::Text>(&literal->kind);
      // An unquoted number or boolean is no pattern: `~= 5` is refused, while `~= '5'` works.
      if (!pattern) return error_at("`~=` needs a pattern", tokens_[at_literal]);
      RE2::Options options;
      // Failures are returned to the caller as a ParseError, so the engine needn't log them too.
      options.set_log_errors(false);
      // A name filter needs a small program; a bound on the compiled size refuses patterns (deep
      // nesting, huge repeats) whose matching would crawl over every node.
      options.set_max_mem(std::int64_t{1} << 17);
      // The prefix makes patterns ignore letter case, in line with the text comparisons.
      auto regex = std::make_unique<RE2>("(?i)" + pattern->text, options);
      if (!regex->ok()) {
        std::string why = regex->error();
        // The engine quotes the pattern; a NUL in it is written escaped.
        for (std::size_t at = why.find('\0'); at != std::string::npos; at = why.find('\0', at + 2)) why.replace(at, 1, "\\0");
        return error_at("invalid regular expression: " + why, tokens_[at_literal]);
      }
      // Patterns are only appended, so the index stored in the test stays valid while more are
      // added.
      filter_.regexes_.push_back(std::move(regex));
      return Expr{Expr::Check{std::move(*subject), Test{Test::Match{filter_.regexes_.size() - 1}}}};
    }
    // Reached for `Pset_WallCommon.LoadBearing` without quotes: the first part was taken as a
    // property, and the dot is left over.
    if (at<Tok::Dot>()) return error(dotted_message());
    // A bare field must be boolean, because testing `name` for existence would hold for every
    // node. A bare property asks whether the node has it.
    if (field && !is_boolean(field->field)) {
      return error("this node field is always present and is not a boolean \xE2\x80\x94 compare it, as in `class == ON_Brep`");
    }
    return Expr{Expr::Check{std::move(*subject), Test{Test::Exists{}}}};
  }

  // Its size gives the position of errors at the end of the input.
  std::string_view text_;
  std::vector<Spanned> tokens_;
  // Borrowed from Filter::parse; the parser adds compiled patterns to it but doesn't set its
  // expression.
  Filter& filter_;
  std::size_t pos_ = 0;
  // Counts open parentheses, "not" operators and relations together against `max_nesting`.
  std::size_t depth_ = 0;
};

Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;
// Destroying the owned patterns needs the complete RE2 type, which is included here.
Filter::~Filter() = default;

orvalinth::Result<Filter, ParseError> Filter::parse(std::string_view text) {
  auto tokens = lex(text);
  if (!tokens) return unexpected(std::move(tokens).error());
  // Created before parsing because checks store indices into its pattern list. On an error it is
  // dropped along with the patterns compiled so far.
  Filter filter;
  Parser parser(text, std::move(*tokens), filter);
  auto expr = parser.parse_all();
  if (!expr) return unexpected(std::move(expr).error());
  filter.expr_ = std::move(*expr);
  return filter;
}

}  // namespace orvalinth_utils::query
