#pragma once
// Colours and transparency of styled STEP items.

#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "orvalinth/cad_geometry.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::styling {

using orvalinth::Rgba;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using ColourMap = std::unordered_map<EntityId, Rgba, orvalinth::IdHash>;
using Visited = std::unordered_set<EntityId, orvalinth::IdHash>;

// The colour of every styled item's target; over-riding styles replace plain ones.
ColourMap item_colors(const StepModel& model);

// The first colour reached from an instance through its style graph (depths 0 to 16).
std::optional<Rgba> resolve_color(const StepModel& model, const EntityRef& instance, unsigned depth, Visited& visited);

// The first transparency reached from an instance, by the same walk.
std::optional<float> resolve_transparency(const StepModel& model, const EntityRef& instance, unsigned depth,
                                          Visited& visited);

// The colour of a body item: its faces' most frequent colour, else its own.
std::optional<Rgba> item_color(const StepModel& model, const ColourMap& colours, EntityId item);

// Red, green and blue from the last three numbers, alpha 1.
Rgba rgb_from_values(std::span<const double> values);

}  // namespace orvalinth_step_ap::styling
