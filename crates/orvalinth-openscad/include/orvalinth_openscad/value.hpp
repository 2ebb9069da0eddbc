#pragma once
// Run-time values of the OpenSCAD interpreter: undef, booleans, numbers, strings, lists, ranges
// and function values. Strings, lists, ranges and functions live on the heap, shared by handle
// and never changed in place, so copying a value never copies its contents.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_openscad/ast.hpp"

namespace orvalinth_openscad::value {

struct Function;

// Counts what a run makes (list elements and string bytes) for the budget of one read. A
// counter installed on the thread sees every list and string made by Value::list and
// Value::string until it is removed.
struct MadeCounter {
  std::uint64_t made = 0;
};
// Installs `counter` for the current thread until the returned guard ends.
class CountMade {
 public:
  explicit CountMade(MadeCounter* counter) noexcept;
  ~CountMade();
  CountMade(const CountMade&) = delete;
  CountMade& operator=(const CountMade&) = delete;

 private:
  MadeCounter* previous_;
};

enum class Kind : std::uint8_t { Undef = 0, Bool = 1, Number = 2, String = 3, List = 4, Range = 5, Function = 6 };

enum class Ordering : std::uint8_t { Less, Equal, Greater, Unordered };

class Value {
 public:
  Value() = default;
  static Value boolean(bool b) noexcept;
  static Value number(double x) noexcept;
  static Value string(std::string text);
  static Value list(std::vector<Value> items);
  static Value range(double start, double step, double end);
  static Value function(std::shared_ptr<const Function> function);

  Kind kind() const noexcept { return kind_; }
  bool is_undef() const noexcept { return kind_ == Kind::Undef; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_list() const noexcept { return kind_ == Kind::List; }
  bool as_bool() const noexcept { return number_ != 0; }
  double as_number() const noexcept { return number_; }
  // The payloads; valid only for the matching kind.
  const std::string& as_string() const;
  const std::vector<Value>& as_list() const;
  // start, step, end.
  const double* as_range() const;
  std::shared_ptr<const Function> as_function() const;

  bool is_true() const;
  // The numbers of a range: at most cap + 1 of them; empty for any other value.
  std::vector<double> range_values(std::uint64_t cap) const;
  // What a loop sees: characters of a string, elements of a list, numbers of a range.
  std::vector<Value> iterable(std::uint64_t cap) const;

 private:
  Kind kind_ = Kind::Undef;
  double number_ = 0;  // Bool (0 or 1) and Number
  std::shared_ptr<const void> heap_;
};

// The value of a function literal: its parameters and its body, nothing captured.
struct Function {
  std::vector<ast::Parameter> parameters;
  std::shared_ptr<const ast::Expr> body;
};

Ordering compare(const Value& a, const Value& b);
// Six significant digits, as everywhere in the language's output.
std::string format_number(double x);
std::string trim_zeros(std::string text);
// The plain form (strings bare) and the echo form (strings in double quotes).
std::string plain(const Value& v);
std::string echoed(const Value& v);
void write_plain(std::string& out, const Value& v);
void write_echoed(std::string& out, const Value& v);

// Display wrapper printing the echo form.
struct Echoed {
  const Value& value;
};
std::ostream& operator<<(std::ostream& out, const Echoed& e);
std::ostream& operator<<(std::ostream& out, const Value& v);

// The characters (Unicode scalar values) of a UTF-8 text, each as its own text.
std::vector<std::string_view> characters(std::string_view text);

}  // namespace orvalinth_openscad::value
