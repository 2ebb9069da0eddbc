#pragma once
// Nearest points on triangles and on exact surfaces: the step with which the whole kernel puts a
// point onto a face (booleans, sectioning, profile hits, shell, thicken and face editing).
// Pure functions of their arguments; any thread may call them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth_dravelmont::boolean {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Surface;

// Which part of a triangle lies nearest a point. Edge k runs from corner k to corner (k + 1) % 3;
// `index` is 0 for the interior.
struct TriangleFeature {
  enum class Kind : std::uint8_t { corner, edge, interior };
  Kind kind = Kind::interior;
  std::uint8_t index = 0;
  bool operator==(const TriangleFeature&) const = default;
};

struct TriangleNearest {
  double distance = 0;
  TriangleFeature feature;
};

// The distance from p to the triangle (a, b, c) and the feature that is nearest. Never fails; a
// degenerate triangle (all corners equal) reports corner 0.
TriangleNearest closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// A surface point and its parameters.
struct Polished {
  Vec3 point;
  double u = 0, v = 0;
};

// Refines (u, v) towards the surface point nearest p by at most 12 Newton steps on the squared
// distance, with central-difference tangents. A step is taken only when it brings the point
// closer, so the answer is never farther from p than surface.point(u, v); steps in a closed
// direction are cut to one period, and the parameters may leave the domain. Never fails: without a
// useful step it returns the start.
Polished nearest_on_polished(const Surface& surface, const Vec3& p, double u, double v);

// The same answer, bit for bit, reading an extrusion's profile points through `memo` (kept by the
// caller for its projections onto that surface, see ProfileMemo); other surfaces ignore it.
Polished nearest_on_polished(const Surface& surface, const Vec3& p, double u, double v,
                             orvalinth::nurbs::geometry::ProfileMemo& memo);

// Surface::project_hint without a hint, then nearest_on_polished; absent when the projection fails.
std::optional<Vec3> nearest_on(const Surface& surface, const Vec3& p);

// Surface::project_hint from the hint, then nearest_on_polished; absent when the projection fails.
std::optional<Polished> nearest_on_from(const Surface& surface, const Vec3& p, std::optional<Vec2> hint);

// How far points stand off a surface along its normal: the largest height in front and the largest
// depth behind (both at least 0), each point polished onto the surface from its projection; points
// that do not project are passed over.
struct Standoff {
  double front = 0, back = 0;
};
Standoff standoff_of(const Surface& surface, std::span<const Vec3> points);

// A closed 3-D loop in a surface's parameters: one (u, v) per point, consecutive pairs at most half
// a period apart in every wrapping direction, and how often the loop winds round each closed
// direction.
struct ProjectedLoop {
  std::vector<Vec2> params;
  std::int32_t turns_u = 0;
  std::int32_t turns_v = 0;
};

// Projects every point of a closed loop (first point not repeated), each from the previous
// point's parameters, unwrapping across seams; at an axis or a pole, where u is arbitrary, a point
// takes the u of its neighbour. Absent when any point, or the closing re-projection of the first
// one, fails to project.
std::optional<ProjectedLoop> project_loop(const Surface& surface, std::span<const Vec3> points);

}  // namespace orvalinth_dravelmont::boolean
