#include "spatial.hpp"

#include "access.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_ifc::spatial {

using orvalinth_step::StepModel;

std::string SpatialNode::label() const {
  if (name) {
    auto t = orvalinth::trim(*name);
    if (!t.empty()) return std::string(t);
  }
  if (long_name) {
    auto t = orvalinth::trim(*long_name);
    if (!t.empty()) return std::string(t);
  }
  return access::hash_id(id);
}

std::uint64_t SpatialTree::intern(const StepModel& model, EntityId id) {
  if (auto it = index.find(id); it != index.end()) return it->second;
  SpatialNode node;
  node.id = id;
  if (auto e = model.entity(id)) {
    node.type_name = std::string(e->type_name());
    if (auto v = e->attr("Name"); v && v->kind() == orvalinth_step::ValueKind::str)
      node.name = std::string(*model.value_str(*v));
    if (auto v = e->attr("LongName"); v && v->kind() == orvalinth_step::ValueKind::str)
      node.long_name = std::string(*model.value_str(*v));
  } else {
    node.type_name = "<missing>";
  }
  nodes.push_back(std::move(node));
  index.emplace(id, nodes.size() - 1);
  return nodes.size() - 1;
}

namespace {

// The root of every node's tree, kept as a union-find so that the cycle test of a link costs
// almost nothing: a child being linked has no parent, so it is an ancestor of the parent exactly
// when it is the parent's root. Walking the parent chain instead makes a long chain quadratic.
struct Roots {
  std::vector<std::uint64_t> up;
  std::uint64_t find(std::uint64_t i) {
    while (i < up.size() && up[i] != i) {
      up[i] = up[up[i]] < up.size() ? up[up[i]] : up[i];
      i = up[i];
    }
    return i;
  }
  void grow(std::size_t n) {
    while (up.size() < n) up.push_back(up.size());
  }
};

}  // namespace

SpatialTree SpatialTree::build(const StepModel& model) {
  static constexpr std::string_view relations[][3] = {
      {"IfcRelAggregates", "RelatingObject", "RelatedObjects"},
      {"IfcRelNests", "RelatingObject", "RelatedObjects"},
      {"IfcRelContainedInSpatialStructure", "RelatingStructure", "RelatedElements"},
      {"IfcRelVoidsElement", "RelatingBuildingElement", "RelatedOpeningElement"},
      {"IfcRelAssignsToProduct", "RelatingProduct", "RelatedObjects"},
  };
  SpatialTree tree;
  Roots roots;
  for (const auto& rel : relations) {
    for (const auto& r : model.by_type(rel[0])) {
      auto parent = access::ref_of(r, rel[1]);
      if (!parent) continue;
      auto children = access::ref_list(r, rel[2]);
      if (children.empty()) continue;
      std::uint64_t p = tree.intern(model, *parent);
      for (EntityId child : children) {
        std::uint64_t c = tree.intern(model, child);
        roots.grow(tree.nodes.size());
        if (c == p || tree.nodes[c].parent) continue;
        if (roots.find(p) == c) continue;
        tree.nodes[c].parent = p;
        tree.nodes[p].children.push_back(c);
        roots.up[c] = roots.find(p);
      }
    }
  }
  for (std::uint64_t i = 0; i < tree.nodes.size(); ++i)
    if (!tree.nodes[i].parent) tree.roots.push_back(i);
  return tree;
}

}  // namespace orvalinth_ifc::spatial
