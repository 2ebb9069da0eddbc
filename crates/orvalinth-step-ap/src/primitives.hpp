#pragma once
// Points, directions and placement frames read from STEP entities. Coordinates stay in the
// file's own length unit.

#include <optional>
#include <string_view>

#include "orvalinth/math.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::primitives {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth_step::EntityRef;

// A right-handed orthonormal frame read from AXIS2_PLACEMENT_3D, AXIS2_PLACEMENT_2D or
// AXIS1_PLACEMENT: y is always z x x.
struct Axis2Placement {
  Vec3 origin{0, 0, 0};
  Vec3 x{1, 0, 0};
  Vec3 y{0, 1, 0};
  Vec3 z{0, 0, 1};

  // The frame of the entity's "location", "axis" and "ref_direction"; nothing when the location
  // does not read as a point.
  static std::optional<Axis2Placement> read(const EntityRef& entity);

  // The same frame as a transform (axes, then origin).
  Transform transform() const noexcept { return {x, y, z, origin}; }
};

// The first three elements of a list attribute as a point (integers as reals, other elements
// and missing ones 0); nothing when the attribute is absent, not a list, or empty.
std::optional<Vec3> coords3(const EntityRef& entity, std::string_view attribute);

// The "direction_ratios" of a DIRECTION as a unit vector ((0, 0, 1) when degenerate).
std::optional<Vec3> direction(const EntityRef& entity);

}  // namespace orvalinth_step_ap::primitives
