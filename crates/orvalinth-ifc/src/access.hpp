#pragma once
// Small readers of IFC attributes over the entity store: references, lists of numbers, texts and
// logicals, each with the defaults the IFC reader falls back to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::access {

using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using orvalinth_step::Value;

// "#" and the instance number.
std::string hash_id(EntityId id);

// The instance an attribute refers to, when the attribute is a reference (dangling or not).
std::optional<EntityId> ref_of(const EntityRef& entity, std::string_view name);
// The instance numbers an attribute refers to: one for a single reference, the references of a
// list in list order (other members passed over), none for anything else.
std::vector<EntityId> ref_list(const EntityRef& entity, std::string_view name);
// The numbers (integers and reals) of a list attribute, other members passed over; empty when
// the attribute is not a list.
std::vector<double> f64_list(const EntityRef& entity, std::string_view name);
// The members of a list value; empty for any other value.
std::span<const Value> list_members(const StepModel& model, const Value& value);
// The attribute as text when it is a string (or binary, or an enumeration name).
std::optional<std::string> text_of(const EntityRef& entity, std::string_view name);
// True only when the attribute is the logical .F.
bool is_false(const EntityRef& entity, std::string_view name);
// A typed value's first inner number, or the number itself.
std::optional<double> number_of(const StepModel& model, const Value& value);

}  // namespace orvalinth_ifc::access
