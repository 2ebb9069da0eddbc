#pragma once
// Keys of the fillers' hash tables: points compared by the exact bits of their coordinates, and
// integer cells. The hashes are seeded, since the values come from files.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth_brep::fill {

// A point's coordinates as bit patterns (so 0.0 and -0.0 differ); ordered x, then y, then z.
struct PointBits {
  std::array<std::uint64_t, 3> bits;
  bool operator==(const PointBits&) const = default;
  auto operator<=>(const PointBits&) const = default;
};

inline PointBits bits_of(const orvalinth::math::Vec3& p) noexcept {
  return {{std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(p.z)}};
}

// Hashes arrays of 64-bit words (point bits, integer cells) by chaining the seeded mixer.
struct WordsHash {
  orvalinth::IdHash h;
  template <class T, std::size_t n>
  std::size_t operator()(const std::array<T, n>& words) const noexcept {
    std::uint64_t x = 0;
    for (const T& w : words) x = h(static_cast<std::uint64_t>(w) ^ x);
    return static_cast<std::size_t>(x);
  }
  std::size_t operator()(const PointBits& p) const noexcept { return (*this)(p.bits); }
};

}  // namespace orvalinth_brep::fill
