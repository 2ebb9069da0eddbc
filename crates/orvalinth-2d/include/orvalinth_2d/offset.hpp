#pragma once
// Offsets of regions outward or inward with round, mitred or chamfered corners.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvalinth_2d/region.hpp"

namespace orvalinth_2d::offset {

using region::Region;
using region::Vec2;

// Corner treatments: an arc of the given fragment count per full turn, the mitre point while it
// stays within limit x the distance, or the two edge points.
struct Round {
  std::uint64_t fragments = 0;
};
struct Miter {
  double limit = 2.0;
};
struct Chamfer {};
using OffsetJoin = std::variant<Round, Miter, Chamfer>;

// The region grown (positive distance) or shrunk, whatever its outer ring's orientation; holes
// running the outer ring's way are turned round first so that they shrink as the region grows.
// Rings that collapse or turn inside out are dropped; empty when the outer ring goes, has no
// area or a point is not finite.
Region offset(const Region& region, const OffsetJoin& join, double distance, std::vector<std::string>* notes = nullptr);

// One ring moved by the signed distance (to the right of the direction of travel for d > 0);
// nothing when it collapses.
std::optional<std::vector<Vec2>> offset_ring(double d, const OffsetJoin& join, const std::vector<Vec2>& ring);

}  // namespace orvalinth_2d::offset
