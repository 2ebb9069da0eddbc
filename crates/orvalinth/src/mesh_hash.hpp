#pragma once
// A small open-addressing table that numbers distinct keys densely in insertion order, for the
// mesh operations' per-vertex and per-edge lookups. It is used only for lookups: callers keep
// their outputs in input order or sort them, never in table order.

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "orvalinth/fault.hpp"

namespace orvalinth::mesh::detail {

// A per-process random seed, so that hostile inputs cannot aim at fixed collisions.
inline std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

// The splitmix64 finaliser.
constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Hashes a run of 64-bit words: one multiply per word, the full mix once at the end (callers
// pass `state` through mix64). The weld hashes 27 cells per new vertex, so this stays cheap.
struct WordHasher {
  std::uint64_t state;
  explicit WordHasher(std::uint64_t seed) : state(seed) {}
  void add(std::uint64_t word) noexcept {
    state = (state ^ word) * 0x9e3779b97f4a7c15ULL;
    state ^= state >> 29;
  }
};

// Maps keys to ids 0, 1, 2, ... in order of first insertion. `Hash` is a callable
// (seed, key) -> u64; `Key` needs operator==. A slot keeps the id and the high half of the
// key's hash, so most probes that miss never touch the key list.
template <class Key, class Hash>
class DenseIndex {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  explicit DenseIndex(std::size_t expected = 0) : seed_(hash_seed()) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    keys_.reserve(expected);
  }

  std::uint64_t hash(const Key& key) const { return hash_(seed_, key); }

  // The id of `key`, or npos; `h` is hash(key).
  std::uint64_t find(const Key& key, std::uint64_t h) const {
    std::size_t mask = slots_.size() - 1;
    std::uint64_t tag = h & tag_mask;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint64_t slot = slots_[i];
      if (slot == 0) return npos;
      if ((slot & tag_mask) == tag && keys_[(slot & id_mask) - 1] == key) return (slot & id_mask) - 1;
    }
  }
  std::uint64_t find(const Key& key) const { return find(key, hash(key)); }

  // The id of `key` and whether it was new; `h` is hash(key).
  std::pair<std::uint64_t, bool> insert(const Key& key, std::uint64_t h) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    std::uint64_t tag = h & tag_mask;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint64_t slot = slots_[i];
      if (slot == 0) {
        if (keys_.size() >= id_mask - 1) fault("mesh lookup table overflow: more than 2^32 - 2 keys");
        keys_.push_back(key);
        slots_[i] = tag | keys_.size();
        return {keys_.size() - 1, true};
      }
      if ((slot & tag_mask) == tag && keys_[(slot & id_mask) - 1] == key) return {(slot & id_mask) - 1, false};
    }
  }
  std::pair<std::uint64_t, bool> insert(const Key& key) { return insert(key, hash(key)); }

  const Key& key(std::uint64_t id) const { return keys_[id]; }
  std::size_t size() const noexcept { return keys_.size(); }

 private:
  static constexpr std::uint64_t id_mask = 0xFFFFFFFFULL;
  static constexpr std::uint64_t tag_mask = ~id_mask;

  void grow() {
    std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
    std::size_t mask = slots.size() - 1;
    for (std::size_t id = 0; id < keys_.size(); ++id) {
      std::uint64_t h = hash(keys_[id]);
      std::size_t i = h & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = (h & tag_mask) | (id + 1);
    }
    slots_ = std::move(slots);
  }

  std::uint64_t seed_;
  Hash hash_{};
  std::vector<std::uint64_t> slots_;  // high half of the hash | id + 1; 0 = empty
  std::vector<Key> keys_;             // by id
};

// Edges between two numbered points, smaller number first.
struct EdgeKey {
  std::uint64_t lo, hi;
  bool operator==(const EdgeKey&) const = default;
  auto operator<=>(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
  std::uint64_t operator()(std::uint64_t seed, const EdgeKey& key) const noexcept {
    WordHasher h(seed);
    h.add(key.lo);
    h.add(key.hi);
    return mix64(h.state);
  }
};

// Checks that every corner of every complete triangle is below `count`; faults before any
// operation has changed the mesh.
void check_indices(const std::vector<std::uint32_t>& indices, std::uint64_t count);

}  // namespace orvalinth::mesh::detail
