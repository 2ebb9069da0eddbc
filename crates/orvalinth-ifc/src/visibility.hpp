#pragma once
// Instances switched off by presentation layers with style whose LayerOn is false.

#include <unordered_set>

#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::visibility {

// The hidden instances: what hiding layers assign, and what those contain (items, mapped
// representations and their items), nine levels deep.
std::unordered_set<orvalinth_step::EntityId> hidden_items(const orvalinth_step::StepModel& model);

}  // namespace orvalinth_ifc::visibility
