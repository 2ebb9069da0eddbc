/*
 * Reads points and directions from STEP attributes and builds right-handed orthonormal frames from
 * them, with default axes where a direction is missing.
 */
#include "primitives.hpp"

#include <cmath>

#include "access.hpp"

namespace orvalinth_step_ap::primitives {

namespace {

Vec3 unit_or_z(const Vec3& v) {
  double len = v.length();
  // The negated comparison also catches a NaN length, which would otherwise pass into the
  // division.
  if (!(len > 1e-30)) return {0, 0, 1};
  return v / len;
}

std::optional<Vec3> direction_of(const EntityRef& entity, std::string_view attribute) {
  auto target = entity.attr_entity(attribute);
  if (!target) return std::nullopt;
  return direction(*target);
}

}  // namespace

std::optional<Vec3> coords3(const EntityRef& entity, std::string_view attribute) {
  auto list = access::list_attr(entity, attribute);
  if (!list || list->empty()) return std::nullopt;
  double c[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < list->size(); ++i) c[i] = (*list)[i].as_number().value_or(0.0);
  return Vec3{c[0], c[1], c[2]};
}

std::optional<Vec3> direction(const EntityRef& entity) {
  auto v = coords3(entity, "direction_ratios");
  if (!v) return std::nullopt;
  return unit_or_z(*v);
}

std::optional<Axis2Placement> Axis2Placement::read(const EntityRef& entity) {
  auto location = entity.attr_entity("location");
  if (!location) return std::nullopt;
  auto origin = coords3(*location, "coordinates");
  if (!origin) return std::nullopt;
  Vec3 z = direction_of(entity, "axis").value_or(Vec3{0, 0, 1});
  Vec3 r = direction_of(entity, "ref_direction").value_or(Vec3{1, 0, 0});
  Vec3 x = r - z * r.dot(z);
  if (x.length_squared() > 1e-20) {
    x = x / x.length();
  } else {
    // Reached when ref_direction is parallel to z, so a helper axis well away from z is used. With
    // axis (1, 0, 0) and no ref_direction, t is (0, 1, 0), which gives x (0, 1, 0) and y (0, 0,
    // 1).
    Vec3 t = std::abs(z.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    x = t - z * t.dot(z);
    x = x / x.length();
  }
  return Axis2Placement{*origin, x, z.cross(x), z};
}

}  // namespace orvalinth_step_ap::primitives
