#pragma once
// Law expressions of SAT spline blobs: a formula in one parameter X that yields a number or a
// 3-D point, parsed into a tree and evaluated. Pure computation: any number of threads may
// evaluate one law at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_acis::law {

template <class T>
using Eval = orvalinth::Result<T, std::string>;

enum class Function : std::uint8_t { Cos, Sin, Tan, Sqrt, Exp, Abs, Norm, Dot, Cross, Dcur };

// A node of the tree; children are owned and listed left to right (three for Vec, the
// arguments for Call, one for Neg, two for the binary operators).
struct Expr {
  enum class Kind : std::uint8_t { Number, X, Edge, Vec, Call, Neg, Add, Sub, Mul, Div, Pow };
  Kind kind = Kind::Number;
  double number = 0;
  std::uint64_t edge = 0;
  Function function = Function::Cos;
  std::vector<Expr> children;

  static Expr binary(Kind kind, Expr left, Expr right);
};

using LawValue = std::variant<double, orvalinth::math::Vec3>;

class Law;

// Where DCUR finds the law of EDGEn.
class Edges {
 public:
  virtual ~Edges() = default;
  virtual const Law* edge(std::uint64_t index) const = 0;
};

// The edges of a law evaluated alone: none.
class NoEdges final : public Edges {
 public:
  const Law* edge(std::uint64_t) const override { return nullptr; }
};

// A per-file allowance of node evaluations. Laws come from files and a hostile one can ask for
// billions of evaluations; once the allowance is spent every evaluation fails.
struct Budget {
  std::uint64_t left = 0;
  bool spent = false;
};

// The evaluations every file may spend on its laws and sweeps together.
inline constexpr std::uint64_t file_budget = 100'000'000;

// The message of an evaluation refused because the budget is spent.
inline constexpr std::string_view budget_spent = "the file's laws need more evaluations than this reader spends";

class Law final : public Edges {
 public:
  // Texts longer than this are refused before parsing.
  static constexpr std::size_t max_text = 16384;

  static Eval<Law> parse(std::string_view text);

  const std::string& text() const noexcept { return text_; }
  const Expr& expr() const noexcept { return expr_; }

  // A law answers every EDGEn with itself: a sweep's rail law reaches its path this way.
  const Law* edge(std::uint64_t) const override { return this; }

  // The vector at x, with no edges; a scalar is an error.
  Eval<orvalinth::math::Vec3> point(double x, Budget* budget = nullptr) const;
  // Order 0, 1 or 2 by central differences with step 1e-4, with no edges.
  Eval<orvalinth::math::Vec3> derivative(std::uint64_t order, double x, Budget* budget = nullptr) const;

 private:
  std::string text_;
  Expr expr_;
};

// The node's value at x; `text` names the law in messages.
Eval<LawValue> eval(const Expr& node, const Edges& edges, std::string_view text, double x, Budget* budget = nullptr);

}  // namespace orvalinth_acis::law
