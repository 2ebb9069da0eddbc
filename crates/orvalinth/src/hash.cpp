/*
 * Gives each call a new 64-bit hash seed from per-thread state, started once from
 * std::random_device, so threads share no state.
 */
#include "orvalinth/hash.hpp"

#include <random>

namespace orvalinth {

std::uint64_t fresh_hash_seed() noexcept {
  thread_local std::uint64_t state = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t x = state;
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace orvalinth
