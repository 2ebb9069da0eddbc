#include "csg.hpp"

#include <string_view>

namespace orvalinth_step_ap::csg {

bool is_csg(const orvalinth_step::StepModel& model, orvalinth_step::EntityId item) {
  auto e = model.entity(item);
  if (!e) return false;
  static constexpr std::string_view kinds[] = {"BLOCK",          "TORUS",           "SPHERE",
                                               "CSG_SOLID",      "SOLID_REPLICA",   "BOOLEAN_RESULT",
                                               "HALF_SPACE_SOLID", "BOXED_HALF_SPACE", "RIGHT_ANGULAR_WEDGE",
                                               "RIGHT_CIRCULAR_CONE", "RIGHT_CIRCULAR_CYLINDER"};
  auto type = e->type_name();
  for (auto k : kinds)
    if (type == k) return true;
  return false;
}

}  // namespace orvalinth_step_ap::csg
