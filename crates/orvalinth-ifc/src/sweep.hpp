#pragma once
// Meshes of swept solids: a profile swept along a directrix polyline with mitred joints, and a
// profile revolved about an axis.

#include <optional>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_ifc::sweep {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

// The profile rings (outer counter-clockwise, holes clockwise, points in the XY plane) swept
// along the directrix: profile (x, y) maps to p + x n + y b in each segment's frame, rows meet in
// the mitre planes of the joints, and both ends are capped. The first normal is the reference
// direction made perpendicular to the first tangent. Nothing for a directrix of fewer than two
// distinct points or one that doubles back.
std::optional<Mesh> along(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                          const std::vector<Vec3>& directrix, const Vec3& reference);

// One face of a swept solid's exact body: its loops, the first the outer one, each a ring without
// its first point repeated and wound counter-clockwise about the outward normal; and its surface,
// whose normal points outward unless `reversed`.
struct SweptFace {
  std::vector<std::vector<Vec3>> loops;
  orvalinth::nurbs::geometry::Surface surface;
  bool reversed = false;
};

// The exact faces of the same sweep as `along`, the profile given by its Bezier rings (XY plane;
// an outer ring that turns clockwise, or a hole that turns counter-clockwise, is turned round):
// per Bezier and directrix segment a side face between the two mitre planes, flat for a straight
// Bezier, else on the extrusion along the segment of the Bezier's own curve; then the start and
// end caps. Every point, direction and surface is moved by `placement`. Nothing when `along`
// would give nothing, or a face has no area.
std::optional<std::vector<SweptFace>> faces(std::vector<orvalinth::bezier::RationalBezier> outer,
                                            std::vector<std::vector<orvalinth::bezier::RationalBezier>> holes,
                                            const std::vector<Vec3>& directrix, const Vec3& reference,
                                            const orvalinth::math::Transform& placement);

// The profile rings turned about the axis line (point, unit direction) by `angle` radians in
// `steps` steps, capped at both ends unless the turn is whole. Nothing when a ring crosses the
// axis.
std::optional<Mesh> revolve(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                            const Vec3& axis_point, const Vec3& axis, double angle, std::uint64_t steps);

// The Newell normal of a polyline taken as closed.
Vec3 newell(const std::vector<Vec3>& points);

}  // namespace orvalinth_ifc::sweep
