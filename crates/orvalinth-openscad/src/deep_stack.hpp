#pragma once
// Work that walks deep but bounded trees recursively (the grammar, the interpreter, the
// geometry walk) runs on a thread of its own with a large stack, whatever stack the caller's
// thread has. Calls made while already on such a thread run in place.

#include <cstddef>
#include <functional>

namespace orvalinth_openscad::deep_stack {

inline constexpr std::size_t stack_bytes = std::size_t{512} << 20;

// Runs `work` on a deep stack and returns when it has finished; false when no thread could
// be started (the work has then not run).
bool run(const std::function<void()>& work);

}  // namespace orvalinth_openscad::deep_stack
