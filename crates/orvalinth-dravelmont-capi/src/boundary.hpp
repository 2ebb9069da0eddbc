#pragma once
// The kernel's side of the C boundary: the per-thread last-error slot and the export guard.

#include <string>

#include "orvalinth/ffi.hpp"

namespace orvalinth_dravelmont_capi {

// Stores a message in the calling thread's slot; a message holding a NUL byte is stored as "error".
inline void set_error(std::string message) { orvalinth::ffi::last_error::set(std::move(message)); }
// Empties the calling thread's slot.
inline void clear_error() noexcept { orvalinth::ffi::last_error::clear(); }

// The shell of every export that can fail: clears the last error, runs the body, and turns an
// internal fault into "panicked: ..." with `failure` returned. Exhausted memory ends the process.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  clear_error();
  return orvalinth::ffi::guarded(failure, std::forward<F>(body), [](std::string text) { set_error(std::move(text)); });
}

}  // namespace orvalinth_dravelmont_capi
