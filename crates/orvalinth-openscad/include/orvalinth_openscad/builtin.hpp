#pragma once
// The builtin functions of the language (rands excepted, which needs the interpreter's
// generator). None fails: unusable arguments give undef.

#include <string_view>
#include <vector>

#include "orvalinth_openscad/eval.hpp"

namespace orvalinth_openscad::builtin {

using value::Value;

// Whether `name` is in the builtin name table (rands included).
bool is_builtin(std::string_view name);

Value call(std::string_view name, const eval::Arguments& arguments);

Value chr(const std::vector<Value>& values);
Value cross(const Value& a, const Value& b);
Value lookup(const Value& key, const Value& table);
Value search(const Value& needle, const Value& haystack);
Value extremum(const std::vector<Value>& values, bool max);

}  // namespace orvalinth_openscad::builtin
