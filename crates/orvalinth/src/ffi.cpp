#include "orvalinth/ffi.hpp"

#include <optional>

#include "orvalinth/text.hpp"

namespace orvalinth::ffi::last_error {
namespace {
thread_local std::optional<std::string> slot;
}  // namespace

void set(std::string message) {
  if (message.find('\0') != std::string::npos) message = "error";
  // A host shows or logs this as one line: never several lines, runs of blanks or megabytes.
  slot = one_line_message(message);
}

void clear() noexcept { slot.reset(); }

const char* get() noexcept { return slot ? slot->c_str() : nullptr; }

}  // namespace orvalinth::ffi::last_error
