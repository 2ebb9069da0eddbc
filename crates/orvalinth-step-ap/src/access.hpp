#pragma once
// Small readers of STEP values shared by the modules of the reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::access {

using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using orvalinth_step::Value;

// Only a stored logical .F. is false; .T., .U., an absent attribute or any other value is true.
inline bool stored_false(const std::optional<Value>& v) noexcept {
  if (!v) return false;
  auto l = v->as_logical();
  return l && *l == orvalinth_step::value::logical_false;
}

// The elements of a list (or typed) value; empty for any other kind.
inline std::span<const Value> elements(const StepModel& model, const Value& v) noexcept {
  auto span = v.as_span();
  if (!span || v.kind() != orvalinth_step::ValueKind::list) return {};
  return model.values(*span);
}

// The elements of a list attribute, or nothing when the attribute is absent or not a list.
inline std::optional<std::span<const Value>> list_attr(const EntityRef& e, std::string_view name) {
  auto v = e.attr(name);
  if (!v || v->kind() != orvalinth_step::ValueKind::list) return std::nullopt;
  return e.model().values(*v->as_span());
}

// The number of an Int or Real value.
inline std::optional<double> number(const Value& v) noexcept { return v.as_number(); }

// The instance a Ref value names, when it exists.
inline std::optional<EntityRef> ref_entity(const StepModel& model, const Value& v) {
  auto id = v.as_ref();
  if (!id) return std::nullopt;
  return model.entity(*id);
}

// The first inner value of a typed value (LENGTH_MEASURE(25.4) gives 25.4), or the value itself.
inline Value untyped(const StepModel& model, const Value& v) {
  if (v.kind() != orvalinth_step::ValueKind::typed) return v;
  auto inner = model.values(*v.as_span());
  return inner.empty() ? Value::null() : inner.front();
}

// Whether the instance's first type name (upper case, as the store keeps it) is exactly `type`.
inline bool is_type(const EntityRef& e, std::string_view type) { return e.type_name() == type; }

// "#" and the instance number in decimal, the node id and fallback name of an instance.
inline std::string hash_id(EntityId id) {
  std::string out(1, '#');
  out += std::to_string(id);
  return out;
}

// Whether an item's own name is usable for display: not blank once Unicode white space is
// trimmed, and not exactly the four letters "none" in any case.
bool usable_name(std::string_view name) noexcept;

// A saturating sum of non-negative counts.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace orvalinth_step_ap::access
