#pragma once
// Crossing a triangle of one body with a triangle of the other: the unit normal of a triangle,
// and the segment in which a triangle crosses the plane of the other, as an interval along the
// line where the two planes meet. Segment ends keep the triangle edge they lie on, under the keys
// the sectioning files them by. Pure functions.

#include <cstdint>
#include <optional>
#include <utility>

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont::tri_tri {

using orvalinth::math::Vec3;

// One edge of one triangle: edge k runs from corner k to corner (k + 1) % 3.
struct EdgeKey {
  std::uint32_t triangle = 0;
  std::uint8_t edge = 0;
  bool operator==(const EdgeKey&) const = default;
  auto operator<=>(const EdgeKey&) const = default;
};

// Which body of a sectioning run a triangle belongs to.
enum class Side : std::uint8_t { First, Second };

// One end of the segment in which a triangle crosses a plane.
struct IntervalEnd {
  double along = 0;  // the end point's dot product with the crossing line's direction
  Vec3 point;
  EdgeKey key;       // the triangle edge the end lies on
  double t = 0;      // its parameter along that edge, 0 at the edge's first corner
};

// The unit normal of (a, b, c); absent when the cross product is not finite or not longer than
// 1e-12 times the largest squared edge length (a test independent of scale).
std::optional<Vec3> unit_normal(const Vec3& a, const Vec3& b, const Vec3& c);

// The segment in which the triangle crosses a plane, given the corners' signed distances from it
// (exactly 0 for a corner in the plane), as the pair of ends ordered by `along` on the line of
// unit direction `direction`. An end closer to a corner than `tolerance` (measured along the
// edge) is moved onto that corner. Absent when a distance is not finite, the triangle lies
// strictly on one side or wholly in the plane.
std::optional<std::pair<IntervalEnd, IntervalEnd>> interval(const Vec3& c0, const Vec3& c1, const Vec3& c2,
                                                            const double (&distances)[3], const Vec3& direction,
                                                            std::uint32_t triangle, double tolerance);

}  // namespace orvalinth_dravelmont::tri_tri
