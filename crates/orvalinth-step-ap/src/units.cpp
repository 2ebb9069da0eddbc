/*
 * Finds how many metres or radians one unit of a STEP file stands for. The length and angle
 * functions are thin wrappers that hand a Quantity to shared code, so both follow the same rules.
 * The search takes candidate units in order and factor resolves each, following conversion-based
 * units down to an SI unit and multiplying on the way back. A failed search still gives a usable
 * 1.0.
 */
#include "units.hpp"

#include <cmath>

#include "access.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_step_ap::units {

namespace {

struct Quantity {
  std::string_view unit_type;  // LENGTH_UNIT or PLANE_ANGLE_UNIT
  std::string_view si_name;    // metre or radian
  std::string_view label;      // for notes
};

constexpr Quantity length{"LENGTH_UNIT", "metre", "length"};
constexpr Quantity angle{"PLANE_ANGLE_UNIT", "radian", "plane angle"};

bool has_part(const EntityRef& unit, std::string_view type) {
  for (const auto& [name, params] : unit.parts())
    if (orvalinth::eq_ignore_ascii_case(name, type)) return true;
  return false;
}

// A null list turns notes off. Repeated text is dropped because search can meet one unit twice,
// first through a context and then by its type.
void note_once(std::vector<std::string>* notes, std::string text) {
  if (!notes) return;
  for (const auto& n : *notes)
    if (n == text) return;
  notes->push_back(std::move(text));
}

std::optional<double> factor(const StepModel& model, const EntityRef& unit, unsigned depth, const Quantity& q,
                             std::vector<std::string>* notes) {
  // Conversion units in a file may refer to each other in a loop, and this limit ends the
  // recursion: from depth 0, at most 8 units are visited.
  if (depth >= 8) return std::nullopt;
  if (has_part(unit, "SI_UNIT")) {
    auto name = unit.attr_str("name");
    // The quantity is decided here, at the SI end of the chain, by either the unit type or the SI
    // name. A length search that ends at a plain radian gives nothing.
    if (has_part(unit, q.unit_type) || (name && orvalinth::eq_ignore_ascii_case(*name, q.si_name))) {
      auto prefix = unit.attr_str("prefix");
      return prefix ? si_prefix(*prefix) : 1.0;
    }
    return std::nullopt;
  }
  if (!has_part(unit, "CONVERSION_BASED_UNIT")) return std::nullopt;
  auto measure = unit.attr_entity("conversion_factor");
  if (!measure) return std::nullopt;
  auto raw = measure->attr("value_component");
  if (!raw) return std::nullopt;
  auto value = access::untyped(model, *raw).as_number();
  if (!value) return std::nullopt;
  auto base_unit = measure->attr_entity("unit_component");
  if (!base_unit) return std::nullopt;
  // The stated value counts base units, so the factors multiply: an inch given as 25.4 millimetres
  // is 25.4 * 0.001 = 0.0254 metres.
  auto base = factor(model, *base_unit, depth + 1, q, notes);
  if (!base) return std::nullopt;
  double f = *value * *base;
  if (!std::isfinite(f) || !(f > 0)) {
    // A zero, negative or overflowing factor would scale every length or angle of the file
    // into nonsense: the unit is passed over as if it had none.
    note_once(notes, "the " + std::string(q.label) + " unit #" + std::to_string(unit.id()) +
                         " has a conversion factor that is not a finite number above 0; it was ignored");
    return std::nullopt;
  }
  return f;
}

Resolved search(const StepModel& model, const Quantity& q, std::vector<std::string>* notes) {
  for (EntityRef ctx : model.by_type("GLOBAL_UNIT_ASSIGNED_CONTEXT")) {
    auto list = access::list_attr(ctx, "units");
    // A context without a unit list, or whose units are all of another quantity, is passed over,
    // so a later context can still supply the answer.
    if (!list) continue;
    for (const auto& v : *list) {
      auto unit = ctx.resolve(v);
      if (!unit) continue;
      if (auto f = factor(model, *unit, 0, q, notes)) return {true, *f};
    }
  }
  for (EntityRef unit : model.by_type(q.unit_type))
    if (auto f = factor(model, unit, 0, q, notes)) return {true, *f};
  // The flag tells this fallback from a real factor of 1.
  return {false, 1.0};
}

}  // namespace

double si_prefix(std::string_view prefix) noexcept {
  struct Entry {
    std::string_view name;
    double factor;
  };
  static constexpr Entry table[] = {{"EXA", 1e18},  {"PETA", 1e15},  {"TERA", 1e12}, {"GIGA", 1e9},
                                    {"MEGA", 1e6},  {"KILO", 1e3},   {"HECTO", 100}, {"DECA", 10},
                                    {"DECI", 0.1},  {"CENTI", 0.01}, {"MILLI", 0.001}, {"MICRO", 1e-6},
                                    {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
  for (const auto& e : table)
    if (orvalinth::eq_ignore_ascii_case(prefix, e.name)) return e.factor;
  return 1.0;
}

std::optional<double> length_factor(const StepModel& model, const EntityRef& unit, unsigned depth,
                                    std::vector<std::string>* notes) {
  return factor(model, unit, depth, length, notes);
}

std::optional<double> angle_factor(const StepModel& model, const EntityRef& unit, unsigned depth,
                                   std::vector<std::string>* notes) {
  return factor(model, unit, depth, angle, notes);
}

Resolved metres_per_unit_resolved(const StepModel& model, std::vector<std::string>* notes) {
  return search(model, length, notes);
}

double radians_per_unit(const StepModel& model, std::vector<std::string>* notes) {
  // The found flag is dropped, so the caller cannot tell a file that states radians from one that
  // states no angle unit.
  return search(model, angle, notes).factor;
}

}  // namespace orvalinth_step_ap::units
