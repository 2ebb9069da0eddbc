#pragma once
// Free-format IGES parameter lists: values separated by the parameter delimiter, ended by the
// record delimiter, with Hollerith strings ("5Hhello") taken whole whatever they hold.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/result.hpp"

namespace orvalinth_iges::value {

struct Integer {
  std::int64_t value = 0;
};
struct Real {
  double value = 0;
};
struct Text {
  std::string value;  // only from a Hollerith constant
};
struct Bool {
  bool value = false;
};
struct Empty {};  // an omitted parameter

using Value = std::variant<Integer, Real, Text, Bool, Empty>;

// The values of one parameter list (a record, or the global section after its delimiters).
// Errors: "cannot read `{}`" for a token that is no number, "`{}` is not a number" for a real out
// of the double range, "`{}` does not fit in an integer".
orvalinth::Result<std::vector<Value>, std::string> parse(std::string_view text, char32_t parameter_delimiter,
                                                        char32_t record_delimiter);

// A value read as a number: an Integer or a Real.
std::optional<double> number(const Value& v) noexcept;
// A value read as an integer: an Integer, or a Real without fraction (saturated, NaN gives 0).
std::optional<std::int64_t> integer(const Value& v) noexcept;

// The same readers on a list position; a position past the end is missing.
std::optional<double> number_at(std::span<const Value> values, std::size_t i) noexcept;
std::optional<std::int64_t> integer_at(std::span<const Value> values, std::size_t i) noexcept;
// The text of a Text value at a position; nullptr for any other kind or a missing position.
const std::string* text_at(std::span<const Value> values, std::size_t i) noexcept;

}  // namespace orvalinth_iges::value
