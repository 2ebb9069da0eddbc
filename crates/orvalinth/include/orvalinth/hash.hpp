#pragma once
// Hashes for tables keyed by values that come from files. The standard library's integer hash
// is the identity, so crafted keys (multiples of the bucket count) would all share one bucket
// and make a table quadratic; IdHash mixes the key with a random seed.
//
// The seed is a member, drawn when the hash (and so the table holding it) is made, and copied
// with the table: a body built by one library and read by the other finds its keys again,
// since both compute the same function of the seed the table carries.

#include <cstddef>
#include <cstdint>

namespace orvalinth {

// A fresh random seed: a per-thread generator seeded once from the system's entropy.
std::uint64_t fresh_hash_seed() noexcept;

// The splitmix64 finaliser over a seeded key.
inline std::uint64_t seeded_mix(std::uint64_t key, std::uint64_t seed) noexcept {
  std::uint64_t x = key + seed;
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

struct IdHash {
  std::uint64_t seed = fresh_hash_seed();

  std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(seeded_mix(key, seed)); }
};

// For keys made of several words (grid cells, coordinate bit patterns): each word is mixed in
// under the seed, so crafted coordinates cannot gather in one bucket either.
struct WordsHash {
  std::uint64_t seed = fresh_hash_seed();

  template <class Words>
  std::size_t operator()(const Words& words) const noexcept {
    std::uint64_t h = seed;
    for (auto w : words) h = seeded_mix(static_cast<std::uint64_t>(w) ^ h, seed);
    return static_cast<std::size_t>(h);
  }
};

}  // namespace orvalinth
