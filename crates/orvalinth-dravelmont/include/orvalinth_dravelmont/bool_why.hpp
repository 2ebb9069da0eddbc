#pragma once
// The boolean's decision trace: "[bool-why]" lines on standard error while ORVALINTH_BOOL_WHY is
// set (to any valid text, the empty text and "0" included). The switch is read afresh at every
// use; tracing never changes a result.

#include <string_view>

namespace orvalinth_dravelmont::boolean {

// Whether ORVALINTH_BOOL_WHY is set now.
bool why_on();

// Writes one finished line (its line break included) to standard error in one write.
void why_write(std::string_view line);

}  // namespace orvalinth_dravelmont::boolean
