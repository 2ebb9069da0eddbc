#pragma once
// The filter lists of the library's open and save panels.

#include <vector>

#include "orvalinth_utils/picker.hpp"

namespace orvalinth_capi::dialogs {

// Every readable format in the reader registry's order, then "Zip archive", with "All supported"
// first and "All files" last.
std::vector<orvalinth_utils::picker::Filter> open_filters();
// The six mesh formats, one extension each, nothing else.
std::vector<orvalinth_utils::picker::Filter> save_filters();

}  // namespace orvalinth_capi::dialogs
