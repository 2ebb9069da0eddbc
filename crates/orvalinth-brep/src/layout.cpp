/*
 * Returns the layout identifier set by the build as a static string, its length checked at compile
 * time.
 */
#include "orvalinth_brep/layout.hpp"

#ifndef ORVALINTH_BREP_LAYOUT_ID
#error "ORVALINTH_BREP_LAYOUT_ID is made by this component's CMakeLists.txt"
#endif

namespace orvalinth_brep {

const char* layout_id() noexcept {
  static constexpr char text[] = ORVALINTH_BREP_LAYOUT_ID;
  static_assert(sizeof text == 129, "the layout identifier has 128 characters");
  return text;
}

}  // namespace orvalinth_brep
