#pragma once
// The file's length unit (metres per unit) and plane-angle unit (radians per unit).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::units {

using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

// The factor of an SI prefix (ASCII case ignored); 1 for an empty or unknown text.
double si_prefix(std::string_view prefix) noexcept;

// Metres per unit of a unit instance; nothing when it is no length unit or does not resolve.
// A conversion-based unit whose value times its base factor is not a finite number above 0
// gives nothing, with a note naming the unit when `notes` is given.
std::optional<double> length_factor(const StepModel& model, const EntityRef& unit, unsigned depth,
                                    std::vector<std::string>* notes = nullptr);
// Radians per unit of a unit instance, by the same rules.
std::optional<double> angle_factor(const StepModel& model, const EntityRef& unit, unsigned depth,
                                   std::vector<std::string>* notes = nullptr);

struct Resolved {
  bool found = false;
  double factor = 1.0;
};

// The file's length unit: the first length unit of the first GLOBAL_UNIT_ASSIGNED_CONTEXT that
// has one, else the first LENGTH_UNIT instance that resolves; not found gives 1.0.
Resolved metres_per_unit_resolved(const StepModel& model, std::vector<std::string>* notes = nullptr);

// Radians per plane-angle unit, by the same search; 1.0 when the file states none.
double radians_per_unit(const StepModel& model, std::vector<std::string>* notes = nullptr);

}  // namespace orvalinth_step_ap::units
