#pragma once
// The 3-D convex hull of a point set as a flat-shaded triangle mesh.

#include <cstdint>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_csg::hull {

using orvalinth::math::Vec3;

// A hull triangle: point indices wound counter-clockwise seen from outside.
struct Face {
  std::uint32_t a = 0, b = 0, c = 0;
  bool operator==(const Face&) const = default;
};

// The convex hull of `points` (exact duplicates and points with a non-finite coordinate left
// out), three own vertices per triangle with its unit normal. Fewer than four distinct points,
// or points on one line or in one plane within 1e-9 x the model size (at least 1e-9), give an
// empty mesh. The output is the same on every run.
orvalinth::mesh::Mesh hull(const std::vector<Vec3>& points);

}  // namespace orvalinth_csg::hull
