#pragma once
// A lock for critical sections of a few hundred nanoseconds (a table lookup, an insertion) that
// several workers take at a high rate, such as the stores the mesher's workers share while they
// ring the faces of one body. A thread that finds it held spins for a while before it sleeps:
// the holder is nearly always done by then, while putting a thread to sleep and waking it costs
// a system call on each side and a wake-up that on a virtual machine can take longer than the
// work between two locks. Measured on an 8-core virtual machine: with a plain mutex, the ring
// stores' locks put the workers of a 205-face body to sleep and woke them often enough to show
// as 7 % of their samples, and bodies of 200 to 330 faces meshed 6 to 8 % faster on all cores
// with this lock, as fast as before on one.
//
// States: 0 free, 1 held, 2 held with sleepers (which the unlock then wakes). Meets the standard
// Lockable requirements, so std::lock_guard and std::unique_lock take it; it is not for
// std::condition_variable.

#include <atomic>
#include <cstdint>

namespace orvalinth {

class ShortLock {
 public:
  ShortLock() noexcept = default;
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;

  bool try_lock() noexcept {
    std::uint32_t free = 0;
    return state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void lock() noexcept {
    if (!try_lock()) lock_contended();
  }

  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  void lock_contended() noexcept {
    for (int i = 0; i < 128; ++i) {
      relax();
      if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    }
    // Sleeps while held, marking the lock as having a sleeper; taking it this way leaves it
    // marked, which costs at most one needless wake-up.
    while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
  }

  std::atomic<std::uint32_t> state_{0};
};

}  // namespace orvalinth
