/*
 * Implements the functions a script can call by name without defining them. The interpreter asks
 * is_builtin first; call then drops named arguments, keeps the positional ones in order and picks
 * the branch that matches the name. A missing argument reads as undef through arg, and an
 * unsuitable one gives an undef result, as there is no error channel here. Nothing is remembered
 * between calls.
 */
#include "orvalinth_openscad/builtin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvalinth/text.hpp"

namespace orvalinth_openscad::builtin {

using value::compare;
using value::Kind;
using value::Ordering;

namespace {

// Radians in one degree: the trigonometric branches of call multiply by it going in, and the
// inverse functions divide by it coming out.
constexpr double degree = 0.017453292519943295;

// A name added here needs a branch in call, which otherwise answers undef. "rands" has none,
// because the interpreter handles it before consulting this table, with the generator it keeps.
constexpr std::array<std::string_view, 38> names = {
    "abs", "sign", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "floor", "ceil", "round", "ln",
    "log", "exp", "sqrt", "pow", "min", "max", "norm", "cross", "len", "concat", "reverse", "str", "chr",
    "ord", "search", "lookup", "is_undef", "is_bool", "is_num", "is_string", "is_list", "is_function",
    "version", "version_num", "rands",
};

// Reading past the end gives a shared undef, so callers need no size check. It is not destroyed,
// so the returned reference stays valid.
const Value& arg(const std::vector<Value>& values, std::size_t k) {
  static const Value* undef = new Value();
  return k < values.size() ? values[k] : *undef;
}

Value math1(const std::vector<Value>& p, double (*f)(double)) {
  const Value& x = arg(p, 0);
  if (!x.is_number()) return {};
  return Value::number(f(x.as_number()));
}

// Casting a double outside the integer range is undefined, so both ends saturate and NaN becomes
// 0. The upper constant rounds to 2^63 as a double, one past the largest integer, hence the >=
// test.
std::int64_t to_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

void push_code_point(std::string& out, double x) {
  std::int64_t c = to_i64(x);
  // Fractions were cut toward zero, so 65.9 counts as 65. Negative numbers, values past the
  // Unicode range and surrogates add nothing to the text.
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
  orvalinth::utf8_push(out, static_cast<char32_t>(c));
}

// Gives the index of the first match as a list of one number, or an empty list. In a string
// haystack the index counts characters, not bytes, and a needle that is not exactly one character
// finds nothing.
std::vector<Value> single_search(const Value& v, const Value& haystack) {
  std::vector<Value> out;
  if (haystack.is_string()) {
    if (!v.is_string()) return out;
    auto needle = value::characters(v.as_string());
    if (needle.size() != 1) return out;
    auto chars = value::characters(haystack.as_string());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (chars[i] == needle[0]) {
        out.push_back(Value::number(static_cast<double>(i)));
        break;
      }
    }
    return out;
  }
  if (!haystack.is_list()) return out;
  const auto& list = haystack.as_list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* e = &list[i];
    // A row is matched by its first entry, so looking for "b" in [["a", 1], ["b", 2]] gives [1].
    // An empty list has no first entry and is compared as itself.
    if (e->is_list() && !e->as_list().empty()) e = &e->as_list().front();
    bool match;
    if (e->is_undef()) {
      match = v.is_undef();
    } else if (e->kind() == Kind::Range) {
      match = v.kind() == Kind::Range && e->as_range()[0] == v.as_range()[0] && e->as_range()[1] == v.as_range()[1] &&
              e->as_range()[2] == v.as_range()[2];
    } else {
      match = compare(*e, v) == Ordering::Equal;
    }
    if (match) {
      out.push_back(Value::number(static_cast<double>(i)));
      break;
    }
  }
  return out;
}

}  // namespace

bool is_builtin(std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// A single list argument supplies the candidates, so max([1, 5]) and max(1, 5) agree. Non-numbers
// are passed over, the earlier of two equal values is kept, and the answer is undef when there is
// no number.
Value extremum(const std::vector<Value>& values, bool max) {
  const std::vector<Value>* candidates = &values;
  if (values.size() == 1 && values[0].is_list()) candidates = &values[0].as_list();
  const Value* best = nullptr;
  for (const Value& v : *candidates) {
    if (!v.is_number()) continue;
    if (!best) {
      best = &v;
      continue;
    }
    Ordering o = compare(*best, v);
    if (max ? o == Ordering::Less : o == Ordering::Greater) best = &v;
  }
  return best ? *best : Value();
}

Value chr(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) {
    if (v.is_number()) {
      push_code_point(out, v.as_number());
    } else if (v.is_list()) {
      for (const Value& e : v.as_list()) {
        if (e.is_number()) push_code_point(out, e.as_number());
      }
    } else if (v.kind() == Kind::Range) {
      for (double x : v.range_values(eval::iteration_cap)) push_code_point(out, x);
    }
  }
  return Value::string(std::move(out));
}

Value cross(const Value& a, const Value& b) {
  if (!a.is_list() || !b.is_list()) return {};
  auto read = [](const std::vector<Value>& l, std::array<double, 3>& x, std::array<bool, 3>& has) {
    for (std::size_t i = 0; i < 3; ++i) {
      has[i] = i < l.size() && l[i].is_number();
      x[i] = has[i] ? l[i].as_number() : 0;
    }
  };
  std::array<double, 3> x{}, y{};
  std::array<bool, 3> hx{}, hy{};
  read(a.as_list(), x, hx);
  read(b.as_list(), y, hy);
  // The first operand decides the form. Three leading numbers need three in the second and give a
  // vector; two need a second operand without a third number and give a plain number, so [1, 0]
  // and [0, 1] give 1.
  if (!hx[0] || !hx[1]) return {};
  if (hx[2]) {
    if (!(hy[0] && hy[1] && hy[2])) return {};
    return Value::list({Value::number(x[1] * y[2] - x[2] * y[1]), Value::number(x[2] * y[0] - x[0] * y[2]),
                        Value::number(x[0] * y[1] - x[1] * y[0])});
  }
  if (hy[0] && hy[1] && !hy[2]) return Value::number(x[0] * y[1] - x[1] * y[0]);
  return {};
}

Value lookup(const Value& key, const Value& table) {
  if (!key.is_number() || !table.is_list()) return {};
  std::vector<std::pair<double, double>> rows;
  for (const Value& e : table.as_list()) {
    if (!e.is_list() || e.as_list().size() < 2) continue;
    const auto& l = e.as_list();
    if (!l[0].is_number() || !l[1].is_number()) continue;
    rows.emplace_back(l[0].as_number(), l[1].as_number());
  }
  if (rows.empty()) return {};
  std::stable_sort(rows.begin(), rows.end(), [](const auto& p, const auto& q) {
    // Comparing with < is not a valid sort order once a NaN is present. The bits read as an
    // integer already order positive doubles; negative ones are flipped so that larger magnitudes
    // sort lower, which puts -0.0 at -1, just below 0.0 at 0.
    auto key_of = [](double d) {
      std::int64_t i;
      std::memcpy(&i, &d, sizeof i);
      return i < 0 ? ~i ^ std::numeric_limits<std::int64_t>::min() : i;
    };
    return key_of(p.first) < key_of(q.first);
  });
  double k = key.as_number();
  // Keys beyond the table take the value of the nearer end. A NaN key fails these tests and those
  // in the loop and ends as undef.
  if (k <= rows.front().first) return Value::number(rows.front().second);
  if (k >= rows.back().first) return Value::number(rows.back().second);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    auto [x0, y0] = rows[i];
    auto [x1, y1] = rows[i + 1];
    if (x0 <= k && k <= x1) {
      // Between (0, 0) and (10, 100) the key 2.5 gives t = 0.25 and the result 25. Equal keys
      // would divide by zero, so t is 0 there.
      double t = x0 == x1 ? 0 : (k - x0) / (x1 - x0);
      return Value::number(y0 + (y1 - y0) * t);
    }
  }
  return {};
}

// A string needle is searched character by character and a list element by element, each with its
// own list of hits: "ab" in "cab" gives [[1], [2]]. Another kind of needle gives one flat list.
Value search(const Value& needle, const Value& haystack) {
  if (needle.is_string()) {
    std::vector<Value> out;
    for (auto c : value::characters(needle.as_string())) {
      out.push_back(Value::list(single_search(Value::string(std::string(c)), haystack)));
    }
    return Value::list(std::move(out));
  }
  if (needle.is_list()) {
    std::vector<Value> out;
    for (const Value& e : needle.as_list()) out.push_back(Value::list(single_search(e, haystack)));
    return Value::list(std::move(out));
  }
  return Value::list(single_search(needle, haystack));
}

Value call(std::string_view name, const eval::Arguments& arguments) {
  std::vector<Value> p;
  for (const auto& a : arguments) {
    if (!a.first) p.push_back(a.second);
  }
  const Value& a0 = arg(p, 0);
  if (name == "abs") return math1(p, [](double x) { return std::fabs(x); });
  if (name == "sign") {
    if (!a0.is_number()) return {};
    double x = a0.as_number();
    return Value::number(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0);
  }
  if (name == "sin") return math1(p, [](double x) { return std::sin(x * degree); });
  if (name == "cos") return math1(p, [](double x) { return std::cos(x * degree); });
  if (name == "tan") return math1(p, [](double x) { return std::tan(x * degree); });
  if (name == "asin") return math1(p, [](double x) { return std::asin(x) / degree; });
  if (name == "acos") return math1(p, [](double x) { return std::acos(x) / degree; });
  if (name == "atan") return math1(p, [](double x) { return std::atan(x) / degree; });
  if (name == "atan2" || name == "pow") {
    const Value& a1 = arg(p, 1);
    if (!a0.is_number() || !a1.is_number()) return {};
    if (name == "pow") return Value::number(std::pow(a0.as_number(), a1.as_number()));
    return Value::number(std::atan2(a0.as_number(), a1.as_number()) / degree);
  }
  if (name == "floor") return math1(p, [](double x) { return std::floor(x); });
  if (name == "ceil") return math1(p, [](double x) { return std::ceil(x); });
  // The addend is the double just below 0.5, since 0.5 itself would carry the largest number under
  // one half up to 1. Halves still go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  if (name == "round") return math1(p, [](double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); });
  if (name == "ln") return math1(p, [](double x) { return std::log(x); });
  if (name == "log") return math1(p, [](double x) { return std::log10(x); });
  if (name == "exp") return math1(p, [](double x) { return std::exp(x); });
  if (name == "sqrt") return math1(p, [](double x) { return std::sqrt(x); });
  if (name == "min") return extremum(p, false);
  if (name == "max") return extremum(p, true);
  if (name == "norm") {
    if (!a0.is_list()) return {};
    double sum = -0.0;
    for (const Value& e : a0.as_list()) {
      if (e.is_number()) sum += e.as_number() * e.as_number();
    }
    return Value::number(std::sqrt(sum));
  }
  if (name == "cross") return cross(a0, arg(p, 1));
  if (name == "len") {
    if (a0.is_string()) return Value::number(static_cast<double>(value::characters(a0.as_string()).size()));
    if (a0.is_list()) return Value::number(static_cast<double>(a0.as_list().size()));
    return {};
  }
  if (name == "concat") {
    std::vector<Value> out;
    for (const Value& v : p) {
      // Lists and ranges are opened one level and other values added whole: concat([1, [2]], 3)
      // gives [1, [2], 3].
      if (v.is_list()) {
        out.insert(out.end(), v.as_list().begin(), v.as_list().end());
      } else if (v.kind() == Kind::Range) {
        auto items = v.iterable(eval::iteration_cap);
        out.insert(out.end(), items.begin(), items.end());
      } else {
        out.push_back(v);
      }
    }
    return Value::list(std::move(out));
  }
  if (name == "reverse") {
    if (a0.is_string()) {
      auto chars = value::characters(a0.as_string());
      std::string out;
      for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
      return Value::string(std::move(out));
    }
    if (a0.is_list()) {
      std::vector<Value> out(a0.as_list().rbegin(), a0.as_list().rend());
      return Value::list(std::move(out));
    }
    return {};
  }
  if (name == "str") {
    std::string out;
    for (const Value& v : p) value::write_plain(out, v);
    return Value::string(std::move(out));
  }
  if (name == "chr") return chr(p);
  if (name == "ord") {
    if (!a0.is_string() || a0.as_string().empty()) return {};
    std::size_t pos = 0;
    return Value::number(static_cast<double>(orvalinth::utf8_next(a0.as_string(), pos)));
  }
  if (name == "search") return search(a0, arg(p, 1));
  if (name == "lookup") return lookup(a0, arg(p, 1));
  if (name == "is_undef") return Value::boolean(p.empty() || a0.is_undef());
  if (name == "is_bool") return Value::boolean(a0.kind() == Kind::Bool);
  if (name == "is_num") return Value::boolean(a0.is_number() && !std::isnan(a0.as_number()));
  if (name == "is_string") return Value::boolean(a0.is_string());
  if (name == "is_list") return Value::boolean(a0.is_list());
  if (name == "is_function") return Value::boolean(a0.kind() == Kind::Function);
  if (name == "version") return Value::list({Value::number(2021), Value::number(1), Value::number(0)});
  if (name == "version_num") return Value::number(20210100);
  return {};
}

}  // namespace orvalinth_openscad::builtin
