// Library-level calls of the viewer plug-in: ABI version, name and last error.
#include <cstdint>
#include <string>

#include "orvalinth_terminal.h"

#define ORVALINTH_VIEWER_EXPORT __attribute__((visibility("default")))

namespace orvalinth_terminal {
namespace {
thread_local std::string last_error;
}  // namespace

// Stores a message; each NUL byte inside it becomes a space so the whole text reads as one C string.
void set_error(std::string message) {
  for (char& c : message) {
    if (c == '\0') c = ' ';
  }
  last_error = std::move(message);
}

void clear_error() noexcept { last_error.clear(); }

}  // namespace orvalinth_terminal

extern "C" {

ORVALINTH_VIEWER_EXPORT uint32_t orvalinth_viewer_abi_version(void) { return 0x10000; }

ORVALINTH_VIEWER_EXPORT const char* orvalinth_viewer_name(void) { return "orvalinth-terminal 0.8.0"; }

ORVALINTH_VIEWER_EXPORT const char* orvalinth_viewer_last_error(void) {
  return orvalinth_terminal::last_error.c_str();
}

}  // extern "C"
