/*
 * Tells whether an environment variable asks for diagnostics, and writes text to stderr.
 */
#include "orvalinth_dravelmont/bool_why.hpp"

#include <cstdio>

#include "orvalinth/env.hpp"

namespace orvalinth_dravelmont::boolean {

bool why_on() { return orvalinth::env_text("ORVALINTH_BOOL_WHY").has_value(); }

// Does not check why_on itself, and adds no newline.
void why_write(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

}  // namespace orvalinth_dravelmont::boolean
