#pragma once
// The spatial structure of an IFC file (project, sites, buildings, storeys, the elements they
// contain, openings and assignments) gathered from its relations into one acyclic forest.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::spatial {

using orvalinth_step::EntityId;

struct SpatialNode {
  EntityId id = 0;
  std::string type_name;  // upper case; "<missing>" when the number resolves to nothing
  std::optional<std::string> name;
  std::optional<std::string> long_name;
  std::optional<std::uint64_t> parent;
  std::vector<std::uint64_t> children;  // in link order

  // The trimmed name, else the trimmed long name, else "#" and the number.
  std::string label() const;
};

struct SpatialTree {
  std::vector<SpatialNode> nodes;  // in order of first mention
  std::vector<std::uint64_t> roots;
  std::unordered_map<EntityId, std::uint64_t> index;

  // Aggregation, nesting, containment, voiding and product assignment, in that order; the first
  // link of an instance wins and a link that would close a cycle is dropped.
  static SpatialTree build(const orvalinth_step::StepModel& model);
  // The node of an instance, made on first mention.
  std::uint64_t intern(const orvalinth_step::StepModel& model, EntityId id);
};

}  // namespace orvalinth_ifc::spatial
