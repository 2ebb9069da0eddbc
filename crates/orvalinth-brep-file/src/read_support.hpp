#pragma once
// Small helpers shared by the table readers.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "orvalinth/result.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_brep_file::detail {

// The pieces joined into one message (appending avoids a false -Wrestrict of GCC 12 on chains of
// string operator+).
inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

inline std::string at_line(std::uint64_t line) { return cat({"line ", std::to_string(line), ": "}); }

// A word of the file as a message shows it: in backticks, cut to its first 64 characters with
// "…" and escaped, so that a hostile file never makes a message of megabytes or of several lines.
inline std::string quote(std::string_view word) { return cat({"`", orvalinth::escaped_input(word), "`"}); }

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace orvalinth_brep_file::detail

// Declares `name` from a read, or returns the read's message from the enclosing reader.
#define BREP_TRY(name, expression)                                                \
  auto name##_read = (expression);                                                \
  if (!name##_read) return ::orvalinth::unexpected(std::move(name##_read).error()); \
  auto name = std::move(*name##_read)
