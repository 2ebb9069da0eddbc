/*
 * Gathers the ids of the items that a STEP file's invisibility instances hide. For each instance,
 * invisible_items takes the hidden value and collect walks it, going down through nested lists and
 * layer assignments. All instances add to one result set, so an item hidden twice appears once.
 */
#include "visibility.hpp"

#include "access.hpp"

namespace orvalinth_step_ap::visibility {

using orvalinth_step::Value;
using orvalinth_step::ValueKind;

namespace {

std::optional<Value> last_ref_param(const orvalinth_step::EntityRef& e) {
  auto params = e.params();
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->kind() == ValueKind::ref) return *it;
  return std::nullopt;
}

std::optional<Value> first_list_param(const orvalinth_step::EntityRef& e) {
  for (const auto& p : e.params())
    if (p.kind() == ValueKind::list) return p;
  return std::nullopt;
}

}  // namespace

// Each reference is followed once per invisibility (the visited set) and nesting stops at depth
// 8, so reference cycles and deep lists in the file end the walk.
void collect(const StepModel& model, const Value& value, unsigned depth, IdSet& visited, IdSet& out) {
  if (depth > 8) return;
  if (auto id = value.as_ref()) {
    if (!visited.insert(*id).second) return;
    auto e = model.entity(*id);
    if (!e) return;
    auto type = e->type_name();
    if (type == "STYLED_ITEM" || type == "OVER_RIDING_STYLED_ITEM") {
      auto item = e->attr("item");
      // If the named attribute is missing or is not a reference, the last reference among the
      // parameters stands in. The item it points at is hidden, not the id of the styled item.
      if (!item || item->kind() != ValueKind::ref) item = last_ref_param(*e);
      if (!item) return;
      out.insert(*item->as_ref());
    } else if (type == "PRESENTATION_LAYER_ASSIGNMENT" || type == "PRESENTATION_LAYER_WITH_ASSOCIATED_STYLE") {
      auto items = e->attr("assigned_items");
      if (!items) items = first_list_param(*e);
      if (!items) return;
      // A layer passes the hiding on to its assigned items, and its own id is not added.
      collect(model, *items, depth + 1, visited, out);
    } else {
      out.insert(*id);
    }
    return;
  }
  if (value.kind() == ValueKind::list)
    for (const auto& element : model.values(*value.as_span())) collect(model, element, depth + 1, visited, out);
}

IdSet invisible_items(const StepModel& model) {
  IdSet out;
  for (const char* type : {"INVISIBILITY", "CONTEXT_DEPENDENT_INVISIBILITY", "CONTEXT_INDEPENDENT_INVISIBILITY"}) {
    for (auto e : model.by_type(type)) {
      auto value = e.attr("invisible_items");
      if (!value) {
        // Without the named attribute the first parameter is used, and an instance without
        // parameters hides nothing.
        auto params = e.params();
        if (params.empty()) continue;
        value = params.front();
      }
      IdSet visited;
      collect(model, *value, 0, visited, out);
    }
  }
  return out;
}

}  // namespace orvalinth_step_ap::visibility
