/*
 * Reads single attributes of an entity into plain C++ values, turning a missing attribute or a
 * value of the wrong kind into an empty result or false, so that callers need no error path; the
 * list readers share list_members, which hands out a span instead of a copy.
 */
#include "access.hpp"

namespace orvalinth_ifc::access {

std::string hash_id(EntityId id) {
  std::string out(1, '#');
  out += std::to_string(id);
  return out;
}

std::optional<EntityId> ref_of(const EntityRef& entity, std::string_view name) {
  auto v = entity.attr(name);
  if (!v) return std::nullopt;
  return v->as_ref();
}

std::span<const Value> list_members(const StepModel& model, const Value& value) {
  // The kind is tested first because as_span() is dereferenced unchecked below.
  if (value.kind() != orvalinth_step::ValueKind::list) return {};
  return model.values(*value.as_span());
}

std::vector<EntityId> ref_list(const EntityRef& entity, std::string_view name) {
  std::vector<EntityId> out;
  auto v = entity.attr(name);
  if (!v) return out;
  if (auto r = v->as_ref()) {
    out.push_back(*r);
    return out;
  }
  for (const Value& m : list_members(entity.model(), *v))
    if (auto r = m.as_ref()) out.push_back(*r);
  return out;
}

std::vector<double> f64_list(const EntityRef& entity, std::string_view name) {
  std::vector<double> out;
  auto v = entity.attr(name);
  if (!v) return out;
  for (const Value& m : list_members(entity.model(), *v))
    if (auto n = m.as_number()) out.push_back(*n);
  return out;
}

std::optional<std::string> text_of(const EntityRef& entity, std::string_view name) {
  auto v = entity.attr(name);
  if (!v) return std::nullopt;
  if (auto t = entity.model().value_str(*v)) return std::string(*t);
  return std::nullopt;
}

bool is_false(const EntityRef& entity, std::string_view name) {
  auto v = entity.attr(name);
  // An absent flag also gives false here, so callers that test a flag this way treat it like .T.
  return v && v->as_logical() == orvalinth_step::value::logical_false;
}

std::optional<double> number_of(const StepModel& model, const Value& value) {
  if (auto n = value.as_number()) return n;
  // Only the first value inside the wrapper is looked at: IFCLENGTHMEASURE(2.5) gives 2.5, and an
  // empty wrapper gives nothing.
  if (value.kind() == orvalinth_step::ValueKind::typed) {
    auto inner = model.values(*value.as_span());
    if (!inner.empty()) return inner.front().as_number();
  }
  return std::nullopt;
}

}  // namespace orvalinth_ifc::access
