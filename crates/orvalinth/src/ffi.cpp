#include "orvalinth/ffi.hpp"

#include <optional>

namespace orvalinth::ffi::last_error {
namespace {
thread_local std::optional<std::string> slot;
}  // namespace

void set(std::string message) {
  if (message.find('\0') != std::string::npos) message = "error";
  slot = std::move(message);
}

void clear() noexcept { slot.reset(); }

const char* get() noexcept { return slot ? slot->c_str() : nullptr; }

}  // namespace orvalinth::ffi::last_error
