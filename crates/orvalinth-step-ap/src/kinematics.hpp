#pragma once
// Kinematic links and joints matched to the nodes of the document's tree.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "assembly.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::kinematics {

using orvalinth_step::EntityId;
using orvalinth_step::StepModel;

// What the matching knows about one node that stands for a shape representation.
struct NodeReps {
  std::optional<EntityId> parent_rep;  // the nearest enclosing assembly level's representation
  std::optional<EntityId> placed_by;   // the relationship that placed the node's representation
  std::vector<EntityId> reps;          // the product-structure representation, then the placed one
  std::size_t node = 0;

  // The record of a node made from a placed instance.
  static NodeReps part(std::size_t node, const assembly::Instance& instance);
};

// The file's links and joints; may append notes (each text at most once).
orvalinth::Kinematics read(const StepModel& model, const std::vector<orvalinth::Node>& nodes,
                           const std::vector<NodeReps>& reps, std::vector<std::string>& notes);

// Appends the text unless an equal one is already there.
void note(std::vector<std::string>& notes, std::string text);

}  // namespace orvalinth_step_ap::kinematics
