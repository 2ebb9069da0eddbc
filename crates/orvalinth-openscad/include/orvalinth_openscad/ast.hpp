#pragma once
// The syntax tree of one OpenSCAD source file: a plain owned tree without source positions.
// Every node is a value; copying a node copies its whole subtree, so a copy shares nothing with
// its source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalinth_openscad::ast {

// One prefix character of an instantiation; the byte values travel unchanged to the geometry.
enum class Modifier : std::uint8_t { Disable = 0, ShowOnly = 1, Highlight = 2, Background = 3 };

enum class UnaryOp : std::uint8_t { Not = 0, Negate = 1, Plus = 2 };

enum class BinaryOp : std::uint8_t {
  Or = 0,
  And = 1,
  Equal = 2,
  NotEqual = 3,
  Less = 4,
  LessEqual = 5,
  Greater = 6,
  GreaterEqual = 7,
  Add = 8,
  Subtract = 9,
  Multiply = 10,
  Divide = 11,
  Modulo = 12,
  Power = 13,
};

struct Argument;
struct Binding;
struct Parameter;
struct ListItem;

enum class ExprKind : std::uint8_t {
  Number,
  String,
  Bool,
  Undef,
  Variable,
  Unary,
  Binary,
  Ternary,
  List,
  Range,
  Index,
  Member,
  Call,
  Let,
  Assert,
  Echo,
  FunctionLiteral,
};

// One expression. Which fields are used depends on the kind:
// - Number: number (NaN when the literal did not convert); String: text; Bool: boolean;
//   Variable: text (the name); Member: text (the member name) and operands[0] (the base).
// - Unary: unary, operands[0]; Binary: binary, operands[0] (left), operands[1] (right).
// - Ternary: operands condition, then, otherwise.
// - List: items. Range: operands start, end and, when has_step, the step as operands[2].
// - Index: operands base, index. Call: operands[0] the callee, arguments.
// - Let: bindings, operands[0] the body. Assert and Echo: arguments, and the body as
//   operands[0] when there is one. FunctionLiteral: parameters, operands[0] the body.
struct Expr {
  ExprKind kind = ExprKind::Undef;
  bool boolean = false;
  bool has_step = false;
  UnaryOp unary = UnaryOp::Not;
  BinaryOp binary = BinaryOp::Or;
  double number = 0;
  std::string text;
  std::vector<Expr> operands;
  std::vector<ListItem> items;
  std::vector<Argument> arguments;
  std::vector<Binding> bindings;
  std::vector<Parameter> parameters;
};

struct Argument {
  std::optional<std::string> name;
  Expr value;
};

struct Binding {
  std::string name;
  Expr value;
};

struct Parameter {
  std::string name;
  std::optional<Expr> fallback;  // the default value
};

enum class ListItemKind : std::uint8_t { Expression, For, If, Let, Each, ForC };

// One element of a list display: value (the expression, or the condition of If and ForC),
// bindings (For, Let; the first bindings of ForC), updates (the bindings ForC runs after each
// round) and parts (the body of For, ForC, Let and Each; then and, when present, otherwise of If).
// A binding with an empty name is a bare expression in a let, which binds nothing.
struct ListItem {
  ListItemKind kind = ListItemKind::Expression;
  Expr value;
  std::vector<Binding> bindings;
  std::vector<Binding> updates;
  std::vector<ListItem> parts;
};

struct Statement;

enum class InstantiationKind : std::uint8_t { Call, If, For, IntersectionFor, Let };

// What an instantiation statement does: name and arguments (Call), condition (If), bindings
// (For, IntersectionFor, Let), and body: the child of a Call, the body of a loop or let, then
// and (when present) otherwise of an If.
struct Instantiation {
  InstantiationKind kind = InstantiationKind::Call;
  std::string name;
  std::vector<Argument> arguments;
  Expr condition;
  std::vector<Binding> bindings;
  std::vector<Statement> body;
};

enum class StatementKind : std::uint8_t {
  Empty,
  Block,
  Include,
  Use,
  Assignment,
  ModuleDefinition,
  FunctionDefinition,
  Instantiation,
};

// One statement: statements (Block; the body of a ModuleDefinition as its only element), text
// (the path of Include and Use, the name of definitions and assignments), value (an
// assignment's value, a function's body), parameters, modifiers and instantiation.
struct Statement {
  StatementKind kind = StatementKind::Empty;
  std::string text;
  std::vector<Statement> statements;
  Expr value;
  std::vector<Parameter> parameters;
  std::vector<Modifier> modifiers;
  Instantiation instantiation;
};

}  // namespace orvalinth_openscad::ast
