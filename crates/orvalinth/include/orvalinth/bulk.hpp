#pragma once
// An allocator for large working lists. A list of several megabytes is mapped on its own,
// aligned to 2 MiB and marked for huge pages where the system offers them, so that filling it
// takes one page fault per 2 MiB instead of one per 4 KiB: on a fresh process or a fresh list,
// first touches of new memory can cost more than the work done on it. Smaller lists come from
// operator new.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvalinth::bulk {

inline constexpr std::size_t huge_page = std::size_t{2} << 20;
inline constexpr std::size_t mapped_from = std::size_t{4} << 20;

template <class T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
    if (bytes >= mapped_from) {
      std::size_t length = round_up(bytes);
      void* raw = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      // Keep the aligned part only.
      auto base = reinterpret_cast<std::uintptr_t>(raw);
      std::uintptr_t aligned = (base + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
      if (aligned > base) ::munmap(raw, aligned - base);
      std::size_t tail = base + length + huge_page - (aligned + length);
      if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
      ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
      return reinterpret_cast<T*>(aligned);
    }
#endif
    return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
    if (bytes >= mapped_from) {
      ::munmap(p, round_up(bytes));
      return;
    }
#endif
    ::operator delete(p, std::align_val_t{alignof(T)});
  }

  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static std::size_t round_up(std::size_t bytes) { return (bytes + huge_page - 1) & ~(huge_page - 1); }
};

// A vector whose storage is a BulkAllocator's.
template <class T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

}  // namespace orvalinth::bulk
