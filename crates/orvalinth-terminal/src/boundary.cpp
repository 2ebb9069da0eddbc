/*
 * Keeps one error string per thread; guarded empties it on entry, and set_panic clears it again if
 * storing the fault's text throws.
 */
#include "boundary.hpp"

namespace orvalinth_terminal {

std::string& last_error() {
  thread_local std::string slot;
  return slot;
}

void set_error(std::string message) {
  for (char& c : message) {
    if (c == '\0') c = ' ';
  }
  last_error() = std::move(message);
}

void set_panic(const char* text) noexcept {
  try {
    set_error(std::string("orvalinth-terminal panicked: ") + text);
  } catch (...) {
    last_error().clear();
  }
}

}  // namespace orvalinth_terminal
