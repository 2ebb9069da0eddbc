#pragma once
// File dialogs: the filter lists offered by open and save panels, and the panels themselves.
//
// The native panels are the platform's; a platform without them (this build on Linux) answers
// every request with a clear refusal instead, so hosts can fall back to their own dialogs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"

namespace orvalinth_utils::picker {

// A format a panel offers: its label and its extensions without dot.
struct Format {
  std::string label;
  std::vector<std::string> extensions;
};

// One entry of a panel's file-type menu.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without dot; "*" for every file

  bool operator==(const Filter&) const = default;
};

namespace filters {
// "All supported" (every extension of every format, sorted by bytes, each once) when
// `all_supported` is set and there are at least two formats; then one filter per format in the
// order given; then "All files" ("*") when `all_files` is set.
std::vector<Filter> build(const std::vector<Format>& formats, bool all_supported, bool all_files);
}  // namespace filters

// The chosen path as the platform gives it, none when the user cancelled, or the reason no panel
// could be shown. `parent` is the platform's view to attach the panel to, or null.
using Picked = orvalinth::Result<std::optional<std::string>, std::string>;

// An open panel choosing one existing file (no directories).
Picked open(const std::vector<Filter>& filters, const void* parent);
// A save panel with its name field set to `default_name` (also when empty).
Picked save(const std::vector<Filter>& filters, std::string_view default_name, const void* parent);

}  // namespace orvalinth_utils::picker
