#pragma once
// What a long operation tells its caller while it runs: the phase it is in (a fixed name) and
// how far that phase has come. Callbacks receive it by value on the calling thread.

#include <cstddef>
#include <functional>
#include <string_view>

namespace orvalinth_brep::progress {

struct Progress {
  std::string_view phase;  // a fixed name of static storage, such as "meshing"
  std::size_t done = 0;
  std::size_t total = 0;

  bool operator==(const Progress&) const = default;
};

// A caller's progress callback; it may keep state between calls.
using ProgressFn = std::function<void(Progress)>;

}  // namespace orvalinth_brep::progress
