#pragma once
// Small value types shared by the trims and the face rings: the sample of a boundary use, the
// sampling seed of a loop and exact bit-pattern keys of space points.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth_brep/minmax.hpp"

namespace orvalinth_brep::solid {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// One point of a boundary use: the parameter point on the face's surface and its space point.
struct Sample {
  Vec2 uv;
  Vec3 point;

  bool operator==(const Sample&) const = default;
};

// The sampling cursor of a loop: where the previous use ended, on the branch of its samples.
using Seed = std::optional<Vec2>;

// A space point as the bit patterns of its coordinates: equal only for exact copies (0.0 and
// -0.0 differ).
using PointKey = std::array<std::uint64_t, 3>;

inline PointKey point_key(const Vec3& p) noexcept {
  return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(p.z)};
}

// Bit-for-bit equality of two space points.
inline bool same_point(const Vec3& a, const Vec3& b) noexcept { return point_key(a) == point_key(b); }

// Seeded hash of a point key (see orvalinth::IdHash for why keys from files are seeded).
struct PointKeyHash {
  orvalinth::IdHash mix;
  std::size_t operator()(const PointKey& k) const noexcept {
    std::size_t h = mix(k[0]);
    h = mix(k[1] ^ (h * 0x9e3779b97f4a7c15ULL));
    return mix(k[2] ^ (h * 0x9e3779b97f4a7c15ULL));
  }
};

}  // namespace orvalinth_brep::solid
