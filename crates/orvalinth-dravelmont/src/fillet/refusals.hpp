#pragma once
// The errors with which rounding and taking rounds back refuse a body.

#include <string>
#include <string_view>

#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::fillet {

inline BuildError refused(StaticText text) { return BuildError::fixed(BuildError::Kind::fillet, text); }

}  // namespace orvalinth_dravelmont::fillet

namespace orvalinth_dravelmont::refillet {

// The message after the operation's name.
inline BuildError refused(std::string_view op, std::string_view message) {
  return BuildError::composed(BuildError::Kind::refillet, std::string(op) + ": " + std::string(message));
}

}  // namespace orvalinth_dravelmont::refillet
