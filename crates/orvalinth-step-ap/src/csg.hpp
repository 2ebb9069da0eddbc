#pragma once
// CSG solids: which items are CSG primitives or trees.

#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::csg {

// Whether the item is a CSG solid (a primitive, a boolean result, a half space, a replica or a
// CSG_SOLID); false for other types and for a number that names no instance.
bool is_csg(const orvalinth_step::StepModel& model, orvalinth_step::EntityId item);

}  // namespace orvalinth_step_ap::csg
