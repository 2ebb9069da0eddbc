#pragma once
// Environment variables. A value that is not valid UTF-8 counts as unset.

#include <optional>
#include <string>

namespace orvalinth {

std::optional<std::string> env_text(const char* name);

// Whether a switch is on: set, non-empty and not "0".
bool env_switch(const char* name);

}  // namespace orvalinth
