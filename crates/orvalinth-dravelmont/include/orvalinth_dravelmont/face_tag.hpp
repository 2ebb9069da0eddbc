#pragma once
// A face of either operand of a two-solid operation.

#include <compare>
#include <cstdint>

namespace orvalinth_dravelmont::boolean {

// (solid: 0 the first operand, 1 the second; face: index in that operand's face list), ordered by
// solid, then face.
struct FaceTag {
  std::uint8_t solid = 0;
  std::uint32_t face = 0;
  auto operator<=>(const FaceTag&) const = default;
};

}  // namespace orvalinth_dravelmont::boolean
