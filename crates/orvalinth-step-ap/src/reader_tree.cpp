/*
 * Turns placed solid and wire instances into one node tree. Each instance first has its ancestor
 * path resolved to assembly nodes, then its body or curve nodes are appended below the innermost
 * one. Nodes refer to each other by index, and curves and curve_bounds run parallel to nodes, so
 * every append here goes through push.
 */
#include "reader_tree.hpp"

#include "access.hpp"

namespace orvalinth_step_ap::reader::tree {

namespace {

orvalinth::Node make_node(std::string id, std::string name, std::string kind) {
  orvalinth::Node n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.kind = std::move(kind);
  return n;
}

}  // namespace

// The index is the vector's size before the append. A given parent must already be in the tree,
// because its child list is updated here.
NodeIndex push(Tree& tree, orvalinth::Node node, std::optional<NodeIndex> parent) {
  NodeIndex index = tree.nodes.size();
  node.index = index;
  node.parent = parent;
  tree.nodes.push_back(std::move(node));
  tree.curves.emplace_back();
  tree.curve_bounds.emplace_back();
  if (parent) tree.nodes[*parent].children.push_back(index);
  else tree.roots.push_back(index);
  return index;
}

std::optional<NodeIndex> chain(Tree& tree, const std::vector<assembly::Ancestor>& ancestors) {
  std::optional<NodeIndex> current;
  for (const auto& a : ancestors) {
    // The parent's node is part of the key, so paths A, B and A, C share one A node, while B
    // placed twice under A through different relationships gives two nodes. A reused node keeps
    // the name and properties of the ancestor that first made it.
    PathKey key{current, a.representation, a.via};
    if (auto it = tree.paths.find(key); it != tree.paths.end()) {
      current = it->second;
      continue;
    }
    auto node = make_node(access::hash_id(a.representation), a.name, "assembly");
    node.properties = a.properties;
    NodeIndex index = push(tree, std::move(node), current);
    tree.paths.emplace(key, index);
    current = index;
  }
  return current;
}

void add_solid_instance(Tree& tree, const Inputs& in, const assembly::Instance& instance,
                        const std::function<void(NodeIndex, EntityId)>& on_body) {
  auto parent = chain(tree, instance.ancestors);
  bool rep_hidden = in.hidden.contains(instance.representation);
  auto found = in.bodies.find(instance.representation);
  // An instance without bodies still gets one node, with no geometry and no on_body call.
  if (found == in.bodies.end() || found->second.empty()) {
    auto node = make_node(access::hash_id(instance.representation), instance.name, "part");
    node.properties = instance.properties;
    node.transform = instance.transform;
    node.visible = !rep_hidden;
    NodeIndex index = push(tree, std::move(node), parent);
    tree.node_reps.push_back(kinematics::NodeReps::part(index, instance));
    return;
  }
  const auto& bodies = found->second;
  for (const auto& [item, body_name] : bodies) {
    auto node = make_node(access::hash_id(item), bodies.size() == 1 ? instance.name : body_name, "part");
    if (auto c = in.item_colours.find(item); c != in.item_colours.end() && c->second) node.colours.push_back(*c->second);
    node.properties = instance.properties;
    node.transform = instance.transform;
    node.has_geometry = true;
    node.visible = !rep_hidden && !in.hidden.contains(item);
    NodeIndex index = push(tree, std::move(node), parent);
    on_body(index, item);
    tree.node_reps.push_back(kinematics::NodeReps::part(index, instance));
  }
}

void add_wire_instance(Tree& tree, const Inputs& in, const assembly::Instance& instance) {
  auto parent = chain(tree, instance.ancestors);
  auto found = in.wire_curves.find(instance.representation);
  // The ancestors are already made at this point, so an instance without curves can still add
  // assembly nodes.
  if (found == in.wire_curves.end() || found->second.empty()) return;
  const auto& list = found->second;
  bool rep_hidden = in.hidden.contains(instance.representation);
  for (const auto& [curve, beziers] : list) {
    if (beziers.empty()) continue;
    // The size counts empty curves too: with two entries, one of them empty, the remaining node is
    // still named by its hash.
    auto node = make_node(access::hash_id(curve), list.size() == 1 ? instance.name : std::string("curve ") + access::hash_id(curve), "curve");
    if (auto c = in.colours.find(curve); c != in.colours.end()) node.colours.push_back(c->second);
    node.transform = instance.transform;
    node.has_geometry = true;
    node.visible = !rep_hidden && !in.hidden.contains(curve);
    NodeIndex index = push(tree, std::move(node), parent);
    // Starting from a real point keeps the origin out of the box. The box is not moved by
    // node.transform.
    orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(beziers.front().points[0]);
    for (const auto& b : beziers)
      for (const auto& p : b.points) box.add(p);
    tree.curves[index] = beziers;
    tree.curve_bounds[index] = box;
    tree.node_reps.push_back(kinematics::NodeReps::part(index, instance));
  }
}

}  // namespace orvalinth_step_ap::reader::tree
