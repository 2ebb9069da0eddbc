#pragma once
// Face boundaries: oriented faces unwrapped, edges and boundary segments sampled, trimmed-curve
// ranges read.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::face {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

// Points in walking order and the curve that carries them, when known.
struct Run {
  std::vector<Vec3> points;
  std::optional<Curve> curve;
};

struct Resolved {
  EntityRef face;
  bool reversed = false;
};

// The face under up to seven ORIENTED_FACE wrappers, with the parity of their .F. flags.
std::optional<Resolved> resolve(const StepModel& model, EntityId face);

// The failure of sample_edge when a vertex or the edge's curve holds a number that is not finite.
inline constexpr std::string_view not_finite = "edge not finite";

// The points of an ORIENTED_EDGE from its start to its end, with the edge's curve. `read`, where
// given, is the edge's curve as an earlier reading of the same edge gave it: it stands in for
// reading the curve again (the reading is a pure function of the entity).
orvalinth::Result<Run, std::string> sample_edge(const StepModel& model, const EntityRef& oriented_edge,
                                                const Curve* read = nullptr);

// The runs of a boundary curve's segments.
std::vector<Run> boundary_runs(const StepModel& model, const EntityRef& boundary);

// The TRIMMED_CURVE an instance denotes (itself, or the 3-D curve of a surface curve).
std::optional<EntityRef> trimmed_curve(const EntityRef& curve);

// A trim's parameter: a bare number, a PARAMETER_VALUE, or the first such inside a list.
std::optional<double> parameter_range(const EntityRef& trimmed, std::string_view trim);

// The parameter range a trimmed curve states, scaled by the angle factor for circles and
// ellipses and swapped against the sense.
std::optional<std::pair<double, double>> stated_range(const StepModel& model, const EntityRef& curve_entity,
                                                      const Curve& curve, double angle_factor);

// The two trim points of a trimmed curve.
std::optional<std::pair<Vec3, Vec3>> point_range(const StepModel& model, const EntityRef& curve_entity);

}  // namespace orvalinth_step_ap::face
