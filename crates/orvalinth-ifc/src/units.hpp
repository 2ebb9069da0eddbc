#pragma once
// The file's length and plane-angle units, read from the project's unit assignment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::units {

struct Units {
  double length = 1.0;       // metres per length unit of the file
  double plane_angle = 1.0;  // radians per plane-angle unit of the file
  bool stated = false;       // a length or plane-angle factor was taken from the file
  // Units whose factor is not a finite number above zero, one note each; the search went on.
  std::vector<std::string> notes;

  // The whole search; never fails.
  static Units from_model(const orvalinth_step::StepModel& model);
};

// The scale of one unit to its SI base (metres, radians): SI units by prefix, conversion-based
// units by their measure times their component's factor, at most eight levels deep.
std::optional<double> unit_factor(const orvalinth_step::StepModel& model, orvalinth_step::EntityId unit,
                                  std::uint32_t depth);
// The number of an IfcMeasureWithUnit's ValueComponent.
std::optional<double> measure_value(const orvalinth_step::StepModel& model, const orvalinth_step::EntityRef& measure);
// The factor of an SI prefix name (1 for the empty text and for names outside the table).
double si_prefix(std::string_view prefix);

}  // namespace orvalinth_ifc::units
