#pragma once
// The node tree of a STEP document: assembly nodes per distinct ancestor path, part nodes per
// placed body, curve nodes per placed wireframe curve.

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assembly.hpp"
#include "kinematics.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "styling.hpp"
#include "visibility.hpp"

namespace orvalinth_step_ap::reader::tree {

using orvalinth::NodeIndex;
using orvalinth::RationalBezier;
using orvalinth_step::EntityId;

// One assembly level: the node of the path above it (none at the top), its representation and
// the relationship that places it. Equal keys mean equal paths from the top down.
struct PathKey {
  std::optional<NodeIndex> parent;
  EntityId representation = 0;
  std::optional<EntityId> via;
  auto operator<=>(const PathKey&) const = default;
};
using RepBodies = std::unordered_map<EntityId, std::vector<std::pair<EntityId, std::string>>, orvalinth::IdHash>;
using RepCurves =
    std::unordered_map<EntityId, std::vector<std::pair<EntityId, std::vector<RationalBezier>>>, orvalinth::IdHash>;

// What the tree is made from.
struct Inputs {
  const orvalinth_step::StepModel& model;
  visibility::IdSet hidden;
  std::unordered_map<EntityId, std::optional<orvalinth::Rgba>, orvalinth::IdHash> item_colours;
  RepBodies bodies;
  RepCurves wire_curves;
  const styling::ColourMap& colours;
};

// The tree and the per-node data that goes with it.
struct Tree {
  std::vector<orvalinth::Node> nodes;
  std::vector<NodeIndex> roots;
  std::map<PathKey, NodeIndex> paths;
  std::map<NodeIndex, orvalinth::MeshGeometry::SharedBuiltBuilder> built;
  std::map<NodeIndex, orvalinth::MeshGeometry::CurveBuilder> isocurves;
  std::map<NodeIndex, orvalinth::MeshGeometry::SurfaceBuilder> surfaces;
  std::map<NodeIndex, orvalinth::MeshGeometry::BodyProvider> breps;
  std::map<NodeIndex, orvalinth::MeshGeometry::Estimator> estimators;
  std::map<NodeIndex, orvalinth::MeshGeometry::Estimator> work;  // the body's geometry::mesh_work
  std::vector<std::optional<std::vector<RationalBezier>>> curves;  // one per node
  std::vector<std::optional<orvalinth::math::Aabb>> curve_bounds;  // one per node
  std::vector<kinematics::NodeReps> node_reps;
};

// Appends the node as the parent's last child (or as a root) and returns its index.
NodeIndex push(Tree& tree, orvalinth::Node node, std::optional<NodeIndex> parent);

// Finds or makes the assembly nodes of the ancestors; the innermost one's index, if any.
std::optional<NodeIndex> chain(Tree& tree, const std::vector<assembly::Ancestor>& ancestors);

// The part nodes of one solid instance; `on_body` is called for each body node made.
void add_solid_instance(Tree& tree, const Inputs& in, const assembly::Instance& instance,
                        const std::function<void(NodeIndex, EntityId)>& on_body);

// The curve nodes of one wireframe instance.
void add_wire_instance(Tree& tree, const Inputs& in, const assembly::Instance& instance);

}  // namespace orvalinth_step_ap::reader::tree
