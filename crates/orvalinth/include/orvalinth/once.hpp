#pragma once
// Once-filled slots for lazily computed, cached answers.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "orvalinth/fault.hpp"
#include "orvalinth/threads.hpp"

namespace orvalinth {

// Thread-safe once-filled slot: one thread fills it, other askers wait for that fill.
// A fill that throws leaves the slot empty, so a later ask tries again. An asker on a shared
// run's worker runs the tasks the filling thread posts to the run while it waits.
template <class T>
class OnceLock {
 public:
  OnceLock() = default;
  OnceLock(const OnceLock&) = delete;
  OnceLock& operator=(const OnceLock&) = delete;

  template <class F>
  const T& get_or_init(F&& make) {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    std::unique_lock lock(fill_, std::try_to_lock);
    while (!lock.owns_lock()) {
      if (ready_.load(std::memory_order_acquire)) return *value_;
      // The filler and where its fill began, read so that the two belong together (a later
      // fill by the same thread only narrows what is helped with).
      const void* filler = filler_.load(std::memory_order_acquire);
      const std::uint64_t posts = filler_posts_.load(std::memory_order_acquire);
      if (filler != filler_.load(std::memory_order_acquire)) continue;
      if (SharedWork::help_owner({filler, posts}))
        (void)lock.try_lock();
      else
        lock.lock();
    }
    if (!ready_.load(std::memory_order_relaxed)) {
      filler_posts_.store(SharedWork::posts_so_far(), std::memory_order_release);
      filler_.store(SharedWork::thread_mark(), std::memory_order_release);
      struct Clear {
        std::atomic<const void*>& filler;
        ~Clear() { filler.store(nullptr, std::memory_order_release); }
      } clear{filler_};
      value_.emplace(std::forward<F>(make)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  // The filled value, or nullptr while the slot is empty.
  const T* get() const noexcept { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // Empties the slot. The caller guarantees that nobody else uses it meanwhile.
  void reset() noexcept {
    ready_.store(false, std::memory_order_relaxed);
    value_.reset();
  }

 private:
  std::mutex fill_;
  std::atomic<const void*> filler_{nullptr};  // the thread_mark of the thread filling the slot
  std::atomic<std::uint64_t> filler_posts_{0};  // its posts_so_far when the fill began
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

// Single-thread once-filled slot; a fill that asks for the same slot again is a fault.
template <class T>
class OnceCell {
 public:
  template <class F>
  const T& get_or_init(F&& make) {
    if (value_) return *value_;
    if (filling_) fault("OnceCell filled re-entrantly");
    filling_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{filling_};
    value_.emplace(std::forward<F>(make)());
    return *value_;
  }
  const T* get() const noexcept { return value_ ? &*value_ : nullptr; }
  void reset() noexcept { value_.reset(); }

 private:
  std::optional<T> value_;
  bool filling_ = false;
};

}  // namespace orvalinth
