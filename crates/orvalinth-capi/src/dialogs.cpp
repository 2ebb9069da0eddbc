// File dialogs: the parent window check, the filters and the per-thread picked path.
#include "dialogs.hpp"

#include <cstring>

#include "boundary.hpp"
#include "document.hpp"
#include "orvalinth.h"
#include "orvalinth/text.hpp"

namespace orvalinth_capi::dialogs {

// The reader formats keep their order and the archive entry is appended after them. The two true
// arguments add the catch-all entries that save_filters leaves out.
std::vector<orvalinth_utils::picker::Filter> open_filters() {
  std::vector<orvalinth_utils::picker::Format> formats;
  for (const auto& format : document::all_formats()) formats.push_back({format.name, format.extensions});
  formats.push_back({"Zip archive", {"zip"}});
  return orvalinth_utils::picker::filters::build(formats, true, true);
}

std::vector<orvalinth_utils::picker::Filter> save_filters() {
  std::vector<orvalinth_utils::picker::Format> formats;
  // Walks the exported mesh format table, so a row added there appears in the save panel too. STL
  // shows up twice, with one extension under two labels.
  for (std::uint32_t i = 0; i < orvalinth_mesh_format_count(); ++i) {
    formats.push_back({orvalinth_mesh_format_label(i), {orvalinth_mesh_format_extension(i)}});
  }
  return orvalinth_utils::picker::filters::build(formats, false, false);
}

}  // namespace orvalinth_capi::dialogs

using namespace orvalinth_capi;

namespace {

// Owns the text behind the returned pointer. Only the next successful pick on the same thread
// replaces it; a cancelled or failed one leaves it alone.
thread_local std::optional<std::string> last_picked;

// A NULL default_name selects the open panel, any other value the save panel.
const char* pick(const OrvalinthWindow* parent, const char* default_name) {
  // Cancelling and failing both return NULL. Clearing first lets the host tell them apart, as only
  // a failure leaves a message.
  clear_error();
  const void* view = nullptr;
  if (parent != nullptr) {
    const auto kind = read_field<std::uint32_t>(parent, 0);
    const auto handle = read_field<void*>(parent, 8);
    // An AppKit parent needs a handle. ORVALINTH_WINDOW_NONE goes on without a parent, whatever
    // its handle holds.
    if (kind == ORVALINTH_WINDOW_APPKIT && handle != nullptr) {
      view = handle;
    } else if (kind != ORVALINTH_WINDOW_NONE) {
      set_error(
          "the window kind is unknown or unsupported on this build, its handle is null, or (for Wayland) its display "
          "is missing");
      return nullptr;
    }
  }
  auto picked = default_name == nullptr
                    ? orvalinth_utils::picker::open(dialogs::open_filters(), view)
                    : orvalinth_utils::picker::save(dialogs::save_filters(), orvalinth::utf8_lossy(default_name), view);
  if (!picked) {
    set_error(std::move(picked.error()));
    return nullptr;
  }
  if (!*picked) return nullptr;  // cancelled
  std::string path = orvalinth::utf8_lossy(**picked);
  if (path.find('\0') != std::string::npos) {
    set_error("the chosen path is not representable as a C string");
    return nullptr;
  }
  last_picked = std::move(path);
  return last_picked->c_str();
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT const char* orvalinth_pick_file(const OrvalinthWindow* parent) {
  return guarded<const char*>(nullptr, [&] { return pick(parent, nullptr); });
}

ORVALINTH_EXPORT const char* orvalinth_pick_save(const OrvalinthWindow* parent, const char* default_name) {
  // NULL must not reach pick here, where it would bring up the open panel.
  return guarded<const char*>(nullptr, [&] { return pick(parent, default_name ? default_name : ""); });
}

}  // extern "C"
