#pragma once
// The reading library's side of the C boundary: the per-thread last-error slot and the guard
// around every export that can fail.

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "orvalinth/ffi.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_capi {

// Stores a message in the calling thread's slot; a message holding a NUL byte is stored as "error".
inline void set_error(std::string message) { orvalinth::ffi::last_error::set(std::move(message)); }
// Empties the calling thread's slot.
inline void clear_error() noexcept { orvalinth::ffi::last_error::clear(); }

// The nearest finite float to a double: a finite value beyond the float range (a coordinate of
// 1e200, say) becomes the largest float of its sign instead of an infinity, so that no f32 view
// hands out an infinity the f64 data does not hold. NaN stays NaN.
inline float narrow(double value) noexcept {
  constexpr double largest = std::numeric_limits<float>::max();
  if (value > largest && value <= std::numeric_limits<double>::max()) return std::numeric_limits<float>::max();
  if (value < -largest && value >= -std::numeric_limits<double>::max()) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

// Whether a caller's NUL-terminated text is valid UTF-8.
inline bool is_utf8(const char* text) noexcept {
  const std::string_view view(text);
  return orvalinth::utf8_valid_up_to(view) == view.size();
}

// A field of a caller's record at a byte offset, read without binding a reference to the record
// (so that a record of the wrong type or alignment is never undefined behaviour).
template <class T>
T read_field(const void* record, std::size_t offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

// Runs an export's body; an internal fault becomes the last error "panicked: ..." and the
// export returns `failure` (the host's process is never ended by a fault; exhausted memory is).
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  return orvalinth::ffi::guarded(failure, std::forward<F>(body), [](std::string text) { set_error(std::move(text)); });
}

}  // namespace orvalinth_capi
