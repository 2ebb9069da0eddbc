/*
 * Looks up the project's unit assignment and turns its length and plane-angle units into factors
 * to metres and radians. Units::from_model walks the assigned units and asks unit_factor for each
 * one of those two kinds; unit_factor follows conversion-based units, whose numbers measure_value
 * reads, down to an SI unit scaled by si_prefix. A failed lookup is no error: the field concerned
 * keeps its default of 1.0.
 */
#include "units.hpp"

#include <cmath>

#include "access.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_ifc::units {

using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

double si_prefix(std::string_view prefix) {
  static constexpr std::pair<std::string_view, double> table[] = {
      {"EXA", 1e18},  {"PETA", 1e15}, {"TERA", 1e12},  {"GIGA", 1e9},   {"MEGA", 1e6},  {"KILO", 1e3},
      {"HECTO", 1e2}, {"DECA", 1e1},  {"DECI", 1e-1},  {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
      {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
  if (prefix.empty()) return 1.0;
  // The table holds capitals only, so "milli" is raised to "MILLI" before the search and gives
  // 1e-3.
  std::string upper = orvalinth::to_upper_ascii(prefix);
  for (const auto& [name, factor] : table)
    if (upper == name) return factor;
  return 1.0;
}

std::optional<double> measure_value(const StepModel& model, const EntityRef& measure) {
  auto v = measure.attr("ValueComponent");
  if (!v) return std::nullopt;
  if (auto n = v->as_number()) return n;
  // A number wrapped in a type name, as in IFCRATIOMEASURE(25.4), is not a plain number itself;
  // its first inner value is read, and an empty wrapper gives nothing.
  if (v->kind() == orvalinth_step::ValueKind::typed) {
    auto inner = model.values(*v->as_span());
    if (!inner.empty()) return inner.front().as_number();
  }
  return std::nullopt;
}

std::optional<double> unit_factor(const StepModel& model, EntityId unit, std::uint32_t depth) {
  // Also ends the recursion when a unit's component leads back to the unit itself.
  if (depth > 7) return std::nullopt;
  auto e = model.entity(unit);
  if (!e) return std::nullopt;
  std::string_view type = e->type_name();
  if (type == "IFCSIUNIT") {
    auto prefix = access::text_of(*e, "Prefix");
    return prefix ? si_prefix(*prefix) : 1.0;
  }
  if (type == "IFCCONVERSIONBASEDUNIT" || type == "IFCCONVERSIONBASEDUNITWITHOFFSET") {
    auto factor_ref = access::ref_of(*e, "ConversionFactor");
    if (!factor_ref) return std::nullopt;
    auto measure = model.entity(*factor_ref);
    if (!measure) return std::nullopt;
    auto value = measure_value(model, *measure);
    if (!value) return std::nullopt;
    // Stays 1 when the component is absent or has no factor, so the measure then counts as already
    // in the SI base. With a component in millimetres, an inch of 25.4 gives 25.4 * 1e-3 = 0.0254.
    double component = 1.0;
    if (auto c = access::ref_of(*measure, "UnitComponent"))
      if (auto f = unit_factor(model, *c, depth + 1)) component = *f;
    return *value * component;
  }
  return std::nullopt;
}

namespace {

std::optional<EntityId> assignment_of(const StepModel& model) {
  // A project's own assignment takes precedence; other contexts are asked only when no project
  // refers to one.
  for (EntityRef p : model.by_type("IfcProject"))
    if (auto r = access::ref_of(p, "UnitsInContext")) return r;
  for (EntityRef p : model.by_supertype("IfcContext"))
    if (auto r = access::ref_of(p, "UnitsInContext")) return r;
  return std::nullopt;
}

}  // namespace

Units Units::from_model(const StepModel& model) {
  Units out;
  auto assignment_id = assignment_of(model);
  if (!assignment_id) return out;
  auto assignment = model.entity(*assignment_id);
  if (!assignment) return out;
  auto list = assignment->attr("Units");
  if (!list || list->kind() != orvalinth_step::ValueKind::list) return out;
  for (const auto& member : access::list_members(model, *list)) {
    auto id = member.as_ref();
    if (!id) continue;
    auto unit = model.entity(*id);
    if (!unit) continue;
    auto kind = access::text_of(*unit, "UnitType");
    if (!kind || kind->empty()) continue;
    std::string upper = orvalinth::to_upper_ascii(*kind);
    // Other kinds, such as areas, get a null field and are skipped. If a kind is listed twice, the
    // last usable unit wins.
    double* field = upper == "LENGTHUNIT" ? &out.length : upper == "PLANEANGLEUNIT" ? &out.plane_angle : nullptr;
    if (!field) continue;
    auto factor = unit_factor(model, *id, 0);
    // A unit with no factor at all is skipped without a note, unlike one whose factor is unusable.
    if (!factor) continue;
    // A factor of zero would make every length zero metres, and one that is not finite spoils
    // every product: such a unit is passed over and the search goes on.
    if (!std::isfinite(*factor) || *factor <= 0) {
      out.notes.push_back("the " + upper + " " + access::hash_id(*id) +
                          " of the file's IfcUnitAssignment has no usable factor (it must be a finite number above 0); "
                          "it is ignored");
      continue;
    }
    *field = *factor;
    // One usable unit of either kind sets this, so the other factor may still be the default.
    out.stated = true;
  }
  return out;
}

}  // namespace orvalinth_ifc::units
