#pragma once
// Small helpers shared by the 3dm record readers.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_rhino3dm/archive.hpp"

namespace orvalinth_rhino3dm::detail {

// The pieces joined into one text (appending avoids a false -Wrestrict of GCC 12 on chains of
// string operator+).
inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

inline orvalinth::CadError parse_error(std::string text) { return orvalinth::CadError::parsing(std::move(text)); }

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace orvalinth_rhino3dm::detail

// Declares `name` from a read, or returns the read's error from the enclosing reader.
#define RHINO_TRY(name, expression)                                                   \
  auto name##_read = (expression);                                                    \
  if (!name##_read) return ::orvalinth::unexpected(std::move(name##_read).error()); \
  auto name = std::move(*name##_read)

// Runs a read whose value is not needed, returning its error from the enclosing reader.
#define RHINO_CHECK(expression)                                                              \
  do {                                                                                       \
    auto rhino_check_read = (expression);                                                    \
    if (!rhino_check_read) return ::orvalinth::unexpected(std::move(rhino_check_read).error()); \
  } while (false)
