/*
 * Judges display names by blankness and one placeholder word.
 */
#include "access.hpp"

#include "orvalinth/text.hpp"

namespace orvalinth_step_ap::access {

// The word test sees untrimmed text, so " none " passes.
bool usable_name(std::string_view name) noexcept {
  return !orvalinth::trim(name).empty() && !(name.size() == 4 && orvalinth::eq_ignore_ascii_case(name, "none"));
}

}  // namespace orvalinth_step_ap::access
