#pragma once
// The interpreter: runs the loaded program and turns its builtin module calls into a forest of
// objects, collecting echo and warning lines on the way.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_openscad/ast.hpp"
#include "orvalinth_openscad/random.hpp"
#include "orvalinth_openscad/source.hpp"
#include "orvalinth_openscad/value.hpp"

namespace orvalinth_openscad::eval {

using value::Value;

// The work one read may do; each, once passed, ends the evaluation with an error naming it.
inline constexpr std::uint64_t max_steps = std::uint64_t{1} << 28;        // evaluation steps
inline constexpr std::uint64_t max_made = std::uint64_t{1} << 26;         // list elements and string bytes
inline constexpr std::uint64_t max_objects = std::uint64_t{1} << 22;      // objects made
inline constexpr std::uint32_t max_calls = 256;                           // nested user calls
// Nested evaluations (expressions and statements within each other, across calls) the
// interpreter follows before it ends with "nesting too deep"; keeps the native stack bounded.
inline constexpr std::uint32_t max_native_depth = 20000;

inline constexpr std::uint64_t iteration_cap = 1000000;

using Arguments = std::vector<std::pair<std::optional<std::string>, Value>>;

struct Object {
  std::string name;
  Arguments arguments;
  std::vector<std::uint8_t> modifiers;
  std::vector<Object> children;
};

struct Output {
  std::vector<std::string> lines;
  std::vector<Object> objects;
};

struct Error {
  std::string message;
};

template <class T>
using Result = orvalinth::Result<T, Error>;
using Objects = std::vector<Object>;

// A scope range: indices [first, limit) into the scope stack.
using ScopeRange = std::pair<std::uint64_t, std::uint64_t>;

struct FunctionDef {
  std::optional<std::uint64_t> library;
  std::vector<ast::Parameter> parameters;
  std::shared_ptr<const ast::Expr> body;
  std::vector<ScopeRange> environment;
};

struct ModuleDef {
  std::optional<std::uint64_t> library;
  std::vector<ScopeRange> environment;
  std::vector<ast::Parameter> parameters;
  std::shared_ptr<const ast::Statement> body;
};

struct Scope {
  std::unordered_map<std::string, Value> variables;
  std::unordered_map<std::string, std::shared_ptr<const ModuleDef>> modules;
  std::unordered_map<std::string, std::shared_ptr<const FunctionDef>> functions;
};

struct Window {
  std::vector<ScopeRange> chain;
  std::uint64_t base = 0;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Scopes from this index up are visible as well: those opened by child statements while
  // they run under the window of their call.
  std::uint64_t extra_base = std::numeric_limits<std::uint64_t>::max();
};

struct Children {
  std::vector<ast::Statement> statements;
  Window window;
};

// The budgets of one evaluation (the reader uses these defaults).
struct Limits {
  std::uint64_t steps = max_steps;
  std::uint64_t made = max_made;
  std::uint64_t objects = max_objects;
};

// Runs the library units, then the main unit.
Result<Output> evaluate_sources(const source::Sources& sources, const Limits& limits = {});

// The operators on values.
Value arithmetic(ast::BinaryOp op, const Value& left, const Value& right);
Value unary(ast::UnaryOp op, Value operand);
Value index_into(const Value& base, const Value& index);
Value multiply_lists(const std::vector<Value>& left, const std::vector<Value>& right);

// Matches call arguments to parameters: one optional value per parameter.
std::vector<std::pair<std::string, std::optional<Value>>> bind_parameters(const std::vector<ast::Parameter>& parameters,
                                                                          const Arguments& arguments);

}  // namespace orvalinth_openscad::eval
