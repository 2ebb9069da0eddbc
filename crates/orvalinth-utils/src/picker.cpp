// File dialog filters, and the panel layer of platforms without native panels.
#include "orvalinth_utils/picker.hpp"

#include <algorithm>

namespace orvalinth_utils::picker {

namespace filters {

// Prepares the filter list for a file dialog and answers open and save requests where no panel
// exists. The list puts the merged entry first, then one entry per format in the given order, then
// the catch-all. Both dialog calls ignore their arguments and return the same error text.
std::vector<Filter> build(const std::vector<Format>& formats, bool all_supported, bool all_files) {
  std::vector<Filter> out;
  // With a single format the merged entry would only repeat that format's own.
  if (all_supported && formats.size() >= 2) {
    Filter all{"All supported", {}};
    for (const auto& format : formats) all.extensions.insert(all.extensions.end(), format.extensions.begin(), format.extensions.end());
    // std::unique drops adjacent duplicates only, hence the sort: {stp, step} and {stp} merge to
    // {step, stp}.
    std::sort(all.extensions.begin(), all.extensions.end());
    all.extensions.erase(std::unique(all.extensions.begin(), all.extensions.end()), all.extensions.end());
    out.push_back(std::move(all));
  }
  for (const auto& format : formats) out.push_back({format.label, format.extensions});
  if (all_files) out.push_back({"All files", {"*"}});
  return out;
}

}  // namespace filters

namespace {
constexpr const char* no_panels =
    "no file dialog is available: this build of the library has no native open or save panel on this platform; "
    "let the user type the path, or use the host's own dialog";
}  // namespace

Picked open(const std::vector<Filter>&, const void*) { return orvalinth::unexpected(std::string(no_panels)); }

Picked save(const std::vector<Filter>&, std::string_view, const void*) {
  return orvalinth::unexpected(std::string(no_panels));
}

}  // namespace orvalinth_utils::picker
