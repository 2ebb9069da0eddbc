#pragma once
// Items hidden by INVISIBILITY instances, directly, through styled items or through layers.

#include <unordered_set>

#include "orvalinth/hash.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::visibility {

using orvalinth_step::EntityId;
using orvalinth_step::StepModel;
using IdSet = std::unordered_set<EntityId, orvalinth::IdHash>;

// The ids of every hidden item. Never fails.
IdSet invisible_items(const StepModel& model);

// Adds what one value hides; lists nested deeper than 8 levels are ignored.
void collect(const StepModel& model, const orvalinth_step::Value& value, unsigned depth, IdSet& visited, IdSet& out);

}  // namespace orvalinth_step_ap::visibility
