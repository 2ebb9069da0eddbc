#pragma once
// IFC curves as polylines in their own coordinates (file units): lines, circles, ellipses,
// trimmed and composite curves, B-spline curves and indexed poly curves. A curve gives its points
// or one failure text.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_ifc/geometry.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_ifc::curve {

using orvalinth::math::Vec3;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

using Points = orvalinth::Result<std::vector<Vec3>, const char*>;

// The polyline of a curve entity; a call at depth 8 or more fails.
Points points_at(const StepModel& model, EntityId id, const geometry::ConversionSettings& settings,
                 std::uint32_t depth);
// A conic (IfcCircle or IfcEllipse) sampled from `start` over `sweep` radians.
Points conic_arc(const StepModel& model, const EntityRef& conic, std::uint32_t circle_segments, double start,
                 double sweep);
// A closed boundary: the curve's points without closing repeats, at least three of them.
Points curve_ring(const StepModel& model, EntityId id, const geometry::ConversionSettings& settings);
// The points of an IfcCartesianPointList (2-D or 3-D); nothing when unreadable, an empty list
// when it holds no point.
std::optional<std::vector<Vec3>> point_list(const StepModel& model, EntityId id);
// The arc from p1 through p2 to p3 on the circle through the three points, in their plane, as
// max(segments, 2) + 1 points; three collinear points are returned as they are.
std::vector<Vec3> arc_through(const Vec3& p1, const Vec3& p2, const Vec3& p3, std::uint32_t segments);

}  // namespace orvalinth_ifc::curve
