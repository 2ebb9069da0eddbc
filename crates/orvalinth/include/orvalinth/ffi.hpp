#pragma once
// Helpers of the C boundaries of the reading library and the kernel.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#ifndef ORVALINTH_EXPORT
#define ORVALINTH_EXPORT __attribute__((visibility("default")))
#endif

namespace orvalinth::ffi {

// The text that a caught internal fault becomes: "panicked: <what>", or "panicked" when the
// fault carries no text.
inline std::string panic_text(const char* what) {
  if (what == nullptr || *what == '\0') return "panicked";
  return std::string("panicked: ") + what;
}

// Runs `body` so that no exception reaches the host. Exhausted memory ends the process;
// any other fault is passed to `on_fault` as its message and `failure` is returned.
template <class R, class F, class OnFault>
R guarded(R failure, F&& body, OnFault&& on_fault) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& e) {
    try {
      on_fault(panic_text(e.what()));
    } catch (...) {
      std::abort();
    }
  } catch (...) {
    try {
      on_fault(panic_text(nullptr));
    } catch (...) {
      std::abort();
    }
  }
  return failure;
}

// The calling thread's last-error slot of the reading library and of the kernel. Each library
// links its own copy of the core, so each has a slot of its own.
namespace last_error {
// Stores a message; one holding a NUL byte anywhere is stored as "error", any other as one line of
// at most 1 KB (one_line_message).
void set(std::string message);
// Empties the slot.
void clear() noexcept;
// The stored message, or NULL when the slot is empty.
const char* get() noexcept;
}  // namespace last_error

// Whether a caller's record of `size` bytes holds the field at [offset, offset + field_size).
constexpr bool covers(std::size_t size, std::size_t offset, std::size_t field_size) noexcept {
  return size >= offset && size - offset >= field_size;
}

// Reads the leading u32 `size` of a caller's record without binding a reference to it.
inline std::uint32_t record_size(const void* record) noexcept {
  std::uint32_t size = 0;
  std::memcpy(&size, record, sizeof size);
  return size;
}

}  // namespace orvalinth::ffi
