#pragma once
// The node query language: text filters over a document's nodes.
//
//   class == IfcWall and not visible        name ~= bolt        depth <= 2
//   props.Material == Steel                 index in (1, 3, 5)  has(class == IfcDoor)
//   instance_of(name == Wheel)              "Pset_WallCommon.LoadBearing" == true
//
// Keywords, field names and relation names are case-insensitive. Filter::parse turns a text
// into a Filter or a ParseError naming the byte where the problem lies; Filter::matches gives
// the indices of the matching nodes. Text comparisons use full Unicode lower-casing; patterns
// are case-insensitive, unanchored and run in linear time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/result.hpp"

namespace re2 {
class RE2;
}

namespace orvalinth_utils::query {

// Tokens of the query text.
struct Tok {
  struct Ident { std::string text; };
  struct Str { std::string text; };
  struct Num { double value = 0; };
  struct Eq {}; struct Ne {}; struct Lt {}; struct Le {}; struct Gt {}; struct Ge {};
  struct Match {}; struct LParen {}; struct RParen {}; struct Comma {}; struct Dot {};
  using Kind = std::variant<Ident, Str, Num, Eq, Ne, Lt, Le, Gt, Ge, Match, LParen, RParen, Comma, Dot>;
  Kind kind;
};

struct Spanned {
  Tok tok;
  std::uint64_t start = 0;  // byte offset of the token's first byte
  std::uint64_t len = 0;    // its length in bytes
};

struct ParseError {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t len = 0;  // 0 at the end of the text
  // "<message> (at byte <start>)"
  std::string display() const;
};

// The lexer alone (exposed for tests).
orvalinth::Result<std::vector<Spanned>, ParseError> lex(std::string_view text);

enum class NodeField { class_, name, id, visible, geometry, index, depth, children, instanced };
std::optional<NodeField> node_field_from_name(std::string_view name);
const char* node_field_name(NodeField field) noexcept;

enum class Relation { within, child_of, has, has_child, instance_of, instanced_by };
enum class CmpOp { eq, ne, lt, le, gt, ge };

struct Literal {
  struct Text { std::string text; std::string lower; };  // lower: the full Unicode lower-case form
  struct Num { double value = 0; };
  struct Bool { bool value = false; };
  std::variant<Text, Num, Bool> kind;
};

struct Subject {
  struct Field { NodeField field; };
  struct Prop { std::string name; std::string lower; };
  struct Props {};
  std::variant<Field, Prop, Props> kind;
};

struct Test {
  struct Exists {};
  struct Cmp { Literal literal; CmpOp op; };
  struct In { std::vector<Literal> literals; };
  struct Match { std::size_t regex; };
  std::variant<Exists, Cmp, In, Match> kind;
};

// The expression tree. Chains of "or" and "and" are held as one node with all their operands
// (evaluated left to right), so a long chain needs no deep tree; nesting through parentheses,
// "not" and relations is limited to max_nesting levels.
struct Expr {
  struct Or { std::vector<Expr> operands; };
  struct And { std::vector<Expr> operands; };
  struct Not { std::unique_ptr<Expr> inner; };
  struct Const { bool value = false; };
  struct Rel { Relation relation; std::unique_ptr<Expr> inner; };
  struct Check { Subject subject; Test test; };
  std::variant<Or, And, Not, Const, Rel, Check> kind;
};

inline constexpr std::size_t max_nesting = 256;

class Filter {
 public:
  static orvalinth::Result<Filter, ParseError> parse(std::string_view text);

  // Indices of the matching nodes, ascending. Never fails.
  std::vector<orvalinth::NodeIndex> matches(const orvalinth::CadDocument& document) const;

  const Expr& expr() const noexcept { return expr_; }

  Filter(Filter&&) noexcept;
  Filter& operator=(Filter&&) noexcept;
  ~Filter();

 private:
  Filter() = default;
  friend class Parser;
  std::vector<std::unique_ptr<re2::RE2>> regexes_;
  Expr expr_;
};

// Full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace orvalinth_utils::query
