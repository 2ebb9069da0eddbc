#pragma once
// STEP surface entities to exact surfaces, placed by a transform.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::surface {

using orvalinth::math::Transform;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::surface::NurbsSurface;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using Exact = orvalinth::nurbs::geometry::Surface;

// A kind the reader builds whose data gives no usable surface (named by the entity kind).
struct Refused {
  std::string what;
};
// A kind the reader does not build.
struct Unsupported {
  std::string what;
};
// A missing or malformed attribute.
struct Error {
  std::string what;
};

// What reading a surface gives: an exact surface, refused, unsupported or an error.
struct Surface {
  std::variant<Exact, Refused, Unsupported, Error> value;

  static std::optional<Surface> none() { return std::nullopt; }
  const Exact* exact() const noexcept { return std::get_if<Exact>(&value); }
  // The text of a refused, unsupported or error answer.
  std::string_view why() const noexcept;

  // The surface of the entity placed by `placement`.
  static Surface read_placed(const EntityRef& entity, const Transform& placement);
  // As read_placed, with a cone's semi-angle converted to radians by the file's angle unit.
  static Surface read_at(const StepModel& model, const EntityRef& entity, const Transform& placement);
};

// The frame mapped by the transform: origin as a point, axes as directions.
Frame frame_of(const Frame& frame, const Transform& t);

// The profile of a swept surface; nothing when it does not read or is unsupported.
std::optional<Curve> swept_profile(const StepModel& model, const EntityRef& entity);

// The knot vector of one direction of a B-spline surface.
std::optional<std::vector<double>> surface_knots(const EntityRef& entity, std::string_view knots,
                                                 std::string_view mults, std::int64_t degree, std::size_t count);

// The B-spline surface data of any B-spline surface form, placed; unchecked.
std::optional<NurbsSurface> bspline_surface(const EntityRef& entity, const Transform& placement);

}  // namespace orvalinth_step_ap::surface
