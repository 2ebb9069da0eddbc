// The operators on values: arithmetic, comparisons, prefix operators, indexing and the vector
// and matrix products. None fails; combinations they do not cover give undef.
#include <cmath>
#include <limits>

#include "orvalinth_openscad/eval.hpp"

namespace orvalinth_openscad::eval {

using ast::BinaryOp;
using ast::UnaryOp;
using value::compare;
using value::Kind;
using value::Ordering;

namespace {

// Pairs elements by position and stops at the shorter list, so [1, 2, 3] + [10, 20] gives [11,
// 22]. Each pair goes back through `arithmetic`, which is how nested lists add up level by level;
// a pair it does not cover leaves undef in that slot and the rest of the list stands.
Value elementwise(BinaryOp op, const std::vector<Value>& a, const std::vector<Value>& b) {
  std::size_t n = std::min(a.size(), b.size());
  std::vector<Value> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(arithmetic(op, a[i], b[i]));
  return Value::list(std::move(out));
}

// An empty list passes, since no element fails the test. That sends [] down the matrix branches of
// `multiply_lists`, where [1, 2] * [] gives an empty list and not a number.
bool is_matrix(const std::vector<Value>& list) {
  for (const Value& v : list) {
    if (!v.is_list()) return false;
  }
  return true;
}

// In the products a non-number counts as zero, so one undef entry drops its own term and does not
// turn the whole sum into undef.
double number_or_zero(const Value& v) { return v.is_number() ? v.as_number() : 0.0; }

std::vector<double> numbers(const std::vector<Value>& list) {
  std::vector<double> out;
  out.reserve(list.size());
  for (const Value& v : list) out.push_back(number_or_zero(v));
  return out;
}

std::vector<std::vector<double>> rows(const std::vector<Value>& list) {
  std::vector<std::vector<double>> out;
  out.reserve(list.size());
  for (const Value& v : list) out.push_back(numbers(v.as_list()));
  return out;
}

// Rows may differ in length; reading past the end of a short one gives zero, which pads a ragged
// matrix.
double at(const std::vector<double>& row, std::size_t i) { return i < row.size() ? row[i] : 0.0; }

}  // namespace

// Picks one of four products by whether each side is a matrix: dot product, row vector by matrix,
// matrix by column vector, matrix by matrix. For example [1, 2] * [3, 4] is 1*3 + 2*4 = 11, and
// [1, 2] * [[1, 0], [0, 1]] is [1, 2].
Value multiply_lists(const std::vector<Value>& left, const std::vector<Value>& right) {
  bool lm = is_matrix(left), rm = is_matrix(right);
  if (!lm && !rm) {
    auto a = numbers(left), b = numbers(right);
    // Negative zero is the true identity of floating-point addition: -0.0 + -0.0 stays -0.0, while
    // a sum begun at 0.0 would lose that sign.
    double sum = -0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) sum += a[k] * b[k];
    return Value::number(sum);
  }
  if (!lm && rm) {
    auto v = numbers(left);
    auto m = rows(right);
    // The first row fixes the width of the result; longer rows are cut to it and shorter ones
    // padded by `at`.
    std::size_t w = m.empty() ? 0 : m[0].size();
    std::vector<Value> out;
    for (std::size_t c = 0; c < w; ++c) {
      double sum = -0.0;
      for (std::size_t k = 0; k < std::min(v.size(), m.size()); ++k) sum += v[k] * at(m[k], c);
      out.push_back(Value::number(sum));
    }
    return Value::list(std::move(out));
  }
  if (lm && !rm) {
    auto a = rows(left);
    auto v = numbers(right);
    std::vector<Value> out;
    for (const auto& row : a) {
      double sum = -0.0;
      for (std::size_t k = 0; k < std::min(row.size(), v.size()); ++k) sum += row[k] * v[k];
      out.push_back(Value::number(sum));
    }
    return Value::list(std::move(out));
  }
  auto a = rows(left);
  auto b = rows(right);
  std::size_t w = b.empty() ? 0 : b[0].size();
  std::size_t l = a.empty() ? 0 : a[0].size();
  // When the right side has no rows, w is 0 and the column loop does not run, so r - 1 is not
  // evaluated with r at 0, where it would wrap round.
  std::size_t r = b.size();
  std::vector<Value> out;
  for (const auto& row : a) {
    std::vector<Value> line;
    for (std::size_t c = 0; c < w; ++c) {
      double sum = -0.0;
      for (std::size_t j = 0; j < l; ++j) sum += at(row, j) * at(b[std::min(j, r - 1)], c);
      line.push_back(Value::number(sum));
    }
    out.push_back(Value::list(std::move(line)));
  }
  return Value::list(std::move(out));
}

// Works in two stages: the first switch settles logic, equality and ordering and returns, the
// second handles the numeric operators by operand kind. Or and And yield undef here, so a caller
// that wants their truth value has to work it out itself.
Value arithmetic(BinaryOp op, const Value& left, const Value& right) {
  switch (op) {
    case BinaryOp::Or:
    case BinaryOp::And:
      return {};
    case BinaryOp::Equal:
    case BinaryOp::NotEqual: {
      bool equal;
      // Undef on the left is settled before `compare` is asked: it equals undef and nothing else.
      if (left.is_undef()) {
        equal = right.is_undef();
      } else if (left.kind() == Kind::Range && right.kind() == Kind::Range) {
        // Ranges match by their three stored numbers, not by the values they run through, so
        // [0:2:5] and [0:2:4] differ although both give 0, 2, 4.
        const double* a = left.as_range();
        const double* b = right.as_range();
        equal = a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
      } else {
        equal = compare(left, right) == Ordering::Equal;
      }
      return Value::boolean(op == BinaryOp::Equal ? equal : !equal);
    }
    case BinaryOp::Less:
    case BinaryOp::LessEqual:
    case BinaryOp::Greater:
    case BinaryOp::GreaterEqual: {
      Ordering o = compare(left, right);
      // Has to come before the inner switch: LessEqual and GreaterEqual are tested there as "not
      // the opposite", which would turn Unordered into true.
      if (o == Ordering::Unordered) return Value::boolean(false);
      switch (op) {
        case BinaryOp::Less: return Value::boolean(o == Ordering::Less);
        case BinaryOp::LessEqual: return Value::boolean(o != Ordering::Greater);
        case BinaryOp::Greater: return Value::boolean(o == Ordering::Greater);
        default: return Value::boolean(o != Ordering::Less);
      }
    }
    default:
      break;
  }
  bool ln = left.is_number(), rn = right.is_number(), ll = left.is_list(), rl = right.is_list();
  switch (op) {
    case BinaryOp::Add:
      if (ln && rn) return Value::number(left.as_number() + right.as_number());
      if (ll && rl) return elementwise(op, left.as_list(), right.as_list());
      return {};
    case BinaryOp::Subtract:
      if (ln && rn) return Value::number(left.as_number() - right.as_number());
      if (ll && rl) return elementwise(op, left.as_list(), right.as_list());
      return {};
    case BinaryOp::Multiply:
      if (ln && rn) return Value::number(left.as_number() * right.as_number());
      // The scalar is applied to each element by recursion, so 2 * [1, [2, 3]] gives [2, [4, 6]].
      // The operands keep their order.
      if (ln && rl) {
        std::vector<Value> out;
        for (const Value& e : right.as_list()) out.push_back(arithmetic(op, left, e));
        return Value::list(std::move(out));
      }
      if (ll && rn) {
        std::vector<Value> out;
        for (const Value& e : left.as_list()) out.push_back(arithmetic(op, e, right));
        return Value::list(std::move(out));
      }
      if (ll && rl) return multiply_lists(left.as_list(), right.as_list());
      return {};
    case BinaryOp::Divide:
      if (ln && rn) return Value::number(left.as_number() / right.as_number());
      // Only a list over a number is covered; a number over a list falls through to undef.
      if (ll && rn) {
        std::vector<Value> out;
        for (const Value& e : left.as_list()) out.push_back(arithmetic(op, e, right));
        return Value::list(std::move(out));
      }
      return {};
    case BinaryOp::Modulo:
      // `fmod` takes the sign of the left operand: -7 % 3 is -1, not 2.
      if (ln && rn) return Value::number(std::fmod(left.as_number(), right.as_number()));
      return {};
    case BinaryOp::Power:
      if (ln && rn) return Value::number(std::pow(left.as_number(), right.as_number()));
      return {};
    default:
      return {};
  }
}

// Not works from the truth of the operand and so gives a boolean for whatever kind it gets. Negate
// recurses into lists, where an element that is neither number nor list becomes undef; Plus hands
// its operand back unchanged, whatever it is.
Value unary(UnaryOp op, Value operand) {
  switch (op) {
    case UnaryOp::Not:
      return Value::boolean(!operand.is_true());
    case UnaryOp::Negate:
      if (operand.is_number()) return Value::number(-operand.as_number());
      if (operand.is_list()) {
        std::vector<Value> out;
        for (const Value& e : operand.as_list()) out.push_back(unary(op, e));
        return Value::list(std::move(out));
      }
      return {};
    case UnaryOp::Plus:
      return operand;
  }
  return {};
}

Value index_into(const Value& base, const Value& index) {
  if (!index.is_number()) return {};
  double x = index.as_number();
  // A NaN index fails this comparison and goes on with position 0, while -0.5 is rejected here
  // before truncation could make it 0.
  if (x < 0) return {};
  std::uint64_t position = 0;
  if (!std::isnan(x)) {
    // Converting a double beyond the 64-bit range to an integer is undefined behaviour, so such an
    // index is pinned to the maximum. Smaller ones lose their fraction: 2.9 reads element 2.
    position = x >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(x);
  }
  switch (base.kind()) {
    case Kind::String: {
      auto chars = value::characters(base.as_string());
      if (position >= chars.size()) return {};
      return Value::string(std::string(chars[position]));
    }
    case Kind::List: {
      const auto& list = base.as_list();
      if (position >= list.size()) return {};
      return list[position];
    }
    case Kind::Range: {
      const double* r = base.as_range();
      // Only the element asked for is computed: the expansion with the cap is the sequence
      // start + i * step for i up to its step count.
      auto all = base.range_values(0);
      if (all.empty()) return {};
      double start = r[0], step = r[1], end = r[2];
      // n is the last valid position, not the number of elements, hence the test with > below. For
      // start 0, step 2, end 7 it is floor(7 / 2) = 3: position 3 gives 6 and position 4 gives
      // undef.
      double n = std::floor((end - start) / step);
      double count = std::min(n, static_cast<double>(iteration_cap));
      if (static_cast<double>(position) > count) return {};
      return Value::number(static_cast<double>(position) * step + start);
    }
    default:
      return {};
  }
}

}  // namespace orvalinth_openscad::eval
