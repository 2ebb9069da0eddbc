#pragma once
// The reference-counted block in which bodies are shared between the two libraries:
//   one malloc'ed block { atomic<uint64_t> strong; uint64_t weak (always 1); T value; }
// with `value` at offset 16. C sees &value; the strong count is the word 16 bytes before it.
// Either library may drop the last reference, so the block is freed with std::free and the
// value's destructor must not depend on which library runs it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace orvalinth {

struct CountedHeader {
  std::atomic<std::uint64_t> strong;
  std::uint64_t weak;
};
static_assert(sizeof(CountedHeader) == 16);

// Destroys the value of a block whose strong count reached zero and frees the block.
// Declared for every T; a component that shares a T defines the specialisation
// (usually as `counted_destroy_default<T>`), so holders need only a forward declaration of T.
template <class T>
void counted_destroy(void* block) noexcept;

template <class T>
void counted_destroy_default(void* block) noexcept {
  auto* value = reinterpret_cast<T*>(static_cast<unsigned char*>(block) + 16);
  value->~T();
  std::free(block);
}

template <class T>
class Counted {
 public:
  using Value = std::remove_const_t<T>;

  Counted() noexcept = default;
  Counted(const Counted& other) noexcept : value_(other.value_) { retain(); }
  Counted(Counted&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Counted& operator=(Counted other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Counted() { release(); }

  // Builds a new block holding a value made from `args`; the block starts with one reference.
  template <class... Args>
  static Counted make(Args&&... args) {
    static_assert(alignof(Value) <= 16);
    void* block = std::malloc(16 + sizeof(Value));
    if (block == nullptr) throw std::bad_alloc();
    auto* header = new (block) CountedHeader{{1}, 1};
    try {
      new (static_cast<unsigned char*>(block) + 16) Value(std::forward<Args>(args)...);
    } catch (...) {
      header->~CountedHeader();
      std::free(block);
      throw;
    }
    Counted c;
    c.value_ = reinterpret_cast<T*>(static_cast<unsigned char*>(block) + 16);
    return c;
  }

  // Takes one more reference to the block whose value is at `value` (as handed to C).
  static Counted retain_raw(T* value) noexcept {
    Counted c;
    c.value_ = value;
    c.retain();
    return c;
  }
  // Adopts a reference the caller already owns (the count is not changed).
  static Counted adopt_raw(T* value) noexcept {
    Counted c;
    c.value_ = value;
    return c;
  }
  // Gives up this holder's reference without dropping it; the caller now owns it.
  T* into_raw() noexcept { return std::exchange(value_, nullptr); }
  // Drops one reference of a raw value pointer (NULL ignored).
  static void release_raw(T* value) noexcept { adopt_raw(value); }

  T* get() const noexcept { return value_; }
  T& operator*() const noexcept { return *value_; }
  T* operator->() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  std::uint64_t strong_count() const noexcept {
    return value_ ? header()->strong.load(std::memory_order_relaxed) : 0;
  }

 private:
  CountedHeader* header() const noexcept {
    return reinterpret_cast<CountedHeader*>(
        reinterpret_cast<unsigned char*>(const_cast<Value*>(value_)) - 16);
  }
  void retain() noexcept {
    if (value_) header()->strong.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (!value_) return;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not model stand-alone fences: the same ordering as one operation.
    const bool last = header()->strong.fetch_sub(1, std::memory_order_acq_rel) == 1;
#else
    const bool last = header()->strong.fetch_sub(1, std::memory_order_release) == 1;
    if (last) std::atomic_thread_fence(std::memory_order_acquire);
#endif
    if (last) counted_destroy<Value>(header());
    value_ = nullptr;
  }

  T* value_ = nullptr;
};

}  // namespace orvalinth
