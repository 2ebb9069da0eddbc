/*
 * Gathers the ids of everything that switched-off layers reach. hidden_items picks the layers and
 * expand descends from their assigned items, with refs and attr_or_at reading the references. One
 * set is shared by all layers and serves both as the result and as the record of what was visited.
 */
#include "visibility.hpp"

#include <vector>

#include "access.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_ifc::visibility {

using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using orvalinth_step::Value;

namespace {

// The attribute by name, or by its position when the bound schema does not name it.
std::optional<Value> attr_or_at(const EntityRef& e, std::string_view name, std::size_t position) {
  const auto& names = e.model().attr_names(e.record().type_sym);
  bool declared = false;
  for (const auto& n : names)
    if (orvalinth::eq_ignore_ascii_case(n, name)) declared = true;
  // For a declared name the result of attr stands, even when it is empty; the position is not
  // tried.
  if (declared) return e.attr(name);
  auto params = e.params();
  if (params.size() <= position) return std::nullopt;
  return params[position];
}

std::vector<EntityId> refs(const EntityRef& e, std::string_view name, std::size_t position) {
  std::vector<EntityId> out;
  auto v = attr_or_at(e, name, position);
  if (!v) return out;
  // A lone reference counts as a list of one; list members that are not references are dropped.
  if (auto r = v->as_ref()) {
    out.push_back(*r);
    return out;
  }
  for (const auto& m : access::list_members(e.model(), *v))
    if (auto r = m.as_ref()) out.push_back(*r);
  return out;
}

void expand(const StepModel& model, EntityId id, std::uint32_t depth, std::unordered_set<EntityId>& set) {
  if (depth > 8) return;
  // An id already present is not descended again, which stops cycles and repeated work on shared
  // items.
  if (!set.insert(id).second) return;
  auto e = model.entity(id);
  if (!e) return;
  for (EntityId item : refs(*e, "Items", 3)) expand(model, item, depth + 1, set);
  if (orvalinth::eq_ignore_ascii_case(e->type_name(), "IFCMAPPEDITEM")) {
    // The geometry lies two references away, through the map to its representation; the map's own
    // id is not added.
    if (auto source = access::ref_of(*e, "MappingSource"))
      if (auto map = model.entity(*source))
        if (auto rep = access::ref_of(*map, "MappedRepresentation")) expand(model, *rep, depth + 1, set);
  }
}

}  // namespace

std::unordered_set<EntityId> hidden_items(const StepModel& model) {
  std::unordered_set<EntityId> set;
  for (const auto& layer : model.by_type("IFCPRESENTATIONLAYERWITHSTYLE")) {
    auto on = attr_or_at(layer, "LayerOn", 4);
    // Only an explicit false hides: a missing or unknown LayerOn leaves the layer's items visible.
    if (!on || on->as_logical() != orvalinth_step::value::logical_false) continue;
    for (EntityId item : refs(layer, "AssignedItems", 2)) expand(model, item, 0, set);
  }
  return set;
}

}  // namespace orvalinth_ifc::visibility
