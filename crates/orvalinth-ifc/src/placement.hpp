#pragma once
// Placements, points, directions and transformation operators of IFC files as transforms. None
// of these fails: what cannot be read gives the identity or nothing, as each function says.

#include <cstdint>
#include <optional>
#include <string_view>

#include "orvalinth/math.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::placement {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

// The Coordinates of an IfcCartesianPoint (missing components 0); nothing when dangling or empty.
std::optional<Vec3> point(const StepModel& model, EntityId id);
// The unit DirectionRatios of the IfcDirection an attribute refers to; nothing when the
// attribute is no resolving reference or the direction has no length.
std::optional<Vec3> direction(const StepModel& model, const EntityRef& entity, std::string_view attribute);
// The same for a direction's own instance number.
std::optional<Vec3> direction_of(const StepModel& model, EntityId id);
// A rigid transform from an IfcAxis2Placement3D or 2D; the identity axes at the Location for
// other placements; the identity when dangling.
Transform axis_placement(const StepModel& model, EntityId id);
// The world transform of an IfcLocalPlacement through its PlacementRelTo chain, at most 64 deep.
Transform placement_chain(const StepModel& model, EntityId id, std::uint32_t depth = 0);
// An IfcCartesianTransformationOperator (any subtype) with its scales on the axes. The y axis
// follows Axis2 (made perpendicular to x and z) to whichever side Axis2 lies, so a mirroring
// operator stays a mirror.
Transform transformation_operator(const StepModel& model, EntityId id);

}  // namespace orvalinth_ifc::placement
