#pragma once
// STEP curve entities to exact curves, in the entity's own coordinates and the file's units.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_step/model.hpp"
#include "primitives.hpp"

namespace orvalinth_step_ap::curve {

using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

// A curve, or a short fixed text naming what is missing or malformed.
using CurveResult = orvalinth::Result<Curve, std::string>;

// The exact curve of a curve entity; kinds not built come back as unsupported curves.
CurveResult read(const StepModel& model, const EntityRef& entity);

// The conic's placement ("conic position", "conic frame" on failure).
orvalinth::Result<primitives::Axis2Placement, std::string> conic_frame(const EntityRef& entity);

// The B-spline data of any B-spline form, unchecked; the failure texts name the attribute.
orvalinth::Result<NurbsCurve, std::string> bspline_curve(const StepModel& model, const EntityRef& entity);

// The real and integer elements of a list attribute as reals; nothing when it is not a list.
std::optional<std::vector<double>> real_list(const EntityRef& entity, std::string_view attribute);

// The integer elements of a list attribute (values below 1 become 0); nothing when not a list.
std::optional<std::vector<std::size_t>> multiplicities(const EntityRef& entity, std::string_view attribute);

// The knot vector of explicit values and multiplicities: nothing when the multiplicities sum
// (saturating) to more than count + degree + 1, or when the degree is not at least 1 and below
// the control point count, so that a hostile multiplicity cannot ask for gigabytes.
std::optional<std::vector<double>> checked_knots(std::span<const double> values, std::span<const std::size_t> mults,
                                                 std::int64_t degree, std::size_t count);

// The name of the knotless form of the entity (one of `forms`), for simple and complex instances.
std::optional<std::string_view> knotless_form(const EntityRef& entity, std::span<const std::string_view> forms);

// The knots a uniform, quasi-uniform or Bezier form implies for degree p and n control points.
std::optional<std::vector<double>> implied_knots(std::string_view form, std::int64_t p, std::size_t n);

inline constexpr std::string_view curve_forms[] = {"UNIFORM_CURVE", "QUASI_UNIFORM_CURVE", "BEZIER_CURVE"};
inline constexpr std::string_view surface_forms[] = {"UNIFORM_SURFACE", "QUASI_UNIFORM_SURFACE", "BEZIER_SURFACE"};

// The PARAMETER_VALUE of a trim list ("trim_1" or "trim_2"); cartesian-point trims are ignored.
std::optional<double> parameter_trim(const EntityRef& trimmed, std::string_view name);

// The basis with a conic's range narrowed to the trims' parameters.
Curve narrow_conic(Curve basis, const EntityRef& trimmed);

}  // namespace orvalinth_step_ap::curve
