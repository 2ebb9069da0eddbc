#pragma once
// IFC profile definitions as planar rings in the profile's XY plane: parameterised shapes
// (rectangles, circles, I, L, T and U shapes, rounded rectangles), arbitrary closed profiles with
// voids, centre-line profiles and derived profiles.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/fill_planar.hpp"
#include "orvalinth_ifc/geometry.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::profile {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;

struct Profile {
  orvalinth_brep::brep::PlanarLoop outer;              // counter-clockwise, not closed
  std::vector<orvalinth_brep::brep::PlanarLoop> holes;  // clockwise
  std::vector<RationalBezier> outer_exact;              // circles only; not re-oriented
  std::vector<std::vector<RationalBezier>> holes_exact;

  // The outer ring counter-clockwise and the holes clockwise in the XY plane.
  void normalize_winding();
};

// Corners in order, each sharp or rounded by a fillet radius, to one closed ring.
class RingBuilder {
 public:
  explicit RingBuilder(std::uint32_t circle_segments)
      : segments_(std::max<std::uint32_t>(circle_segments / 4, 4)) {}
  void corner(double x, double y) { rounded(x, y, 0); }
  void rounded(double x, double y, double radius);
  std::vector<Vec3> close();

 private:
  struct Corner {
    Vec3 point;
    double radius = 0;
  };
  void emit(const Corner& corner, const Vec3& next);
  std::uint32_t segments_;
  std::optional<Corner> pending_, first_;
  Vec3 previous_{0, 0, 0};
  std::vector<Vec3> points_;
};

// The profile of an IfcProfileDef entity, or the failure text.
orvalinth::Result<Profile, const char*> convert(const orvalinth_step::StepModel& model, orvalinth_step::EntityId id,
                                                const geometry::ConversionSettings& settings);

}  // namespace orvalinth_ifc::profile
