#pragma once
// IFC surfaces as exact surfaces placed by a similarity transform: planes, cylinders, cones,
// spheres, tori and B-spline surfaces.

#include <optional>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::surface {

// The surface of an entity under `transform` (item to product coordinates), or nothing when the
// entity is not one of the kinds read, misses a dimension, or the transform is not a similarity
// without mirror. Plane angles are multiplied by `angle_scale`.
std::optional<orvalinth::nurbs::geometry::Surface> surface_of_at(const orvalinth_step::StepModel& model,
                                                                 orvalinth_step::EntityId id,
                                                                 const orvalinth::math::Transform& transform,
                                                                 double angle_scale);

}  // namespace orvalinth_ifc::surface
