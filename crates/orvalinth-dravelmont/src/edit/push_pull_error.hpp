#pragma once
// The error with which push and pull refuse a face.

#include <string>

#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::flush {

inline BuildError refused(std::string text) { return BuildError::composed(BuildError::Kind::push_pull, "push_pull: " + text); }

}  // namespace orvalinth_dravelmont::flush
