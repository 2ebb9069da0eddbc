#pragma once
// Collision descriptions of a triangle mesh for physics engines: an oriented box always and, for
// a closed consistently wound surface, the first simple shape that matches it (sphere, capsule,
// cylinder, box) or else a convex hull held under a triangle limit.
//
// Pure functions of their arguments; no errors are reported. Degenerate input gives an empty hull
// or an `unfitted` record.

#include <array>
#include <cstdint>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth::collision {

using math::Vec3;

namespace hull {

// One face of a growing hull. Faces are never removed: a replaced face only turns dead.
struct Face {
  std::vector<std::uint32_t> outside;  // points lying more than epsilon above the face
  std::array<std::uint32_t, 3> vertices{};  // (v1 - v0) x (v2 - v0) points out of the hull
  Vec3 normal{0, 0, 1};                     // unit; (0, 0, 1) for a degenerate triangle
  double offset = 0;                        // normal . v0
  bool alive = true;
};

// The face (i0, i1, i2) turned so that its normal points away from `interior`. The indices must
// lie within `points`.
Face outward(const std::vector<Vec3>& points, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
             const Vec3& interior);

// A convex hull: its vertices (copies of input points, in order of first use) and three indices
// per triangle, counter-clockwise seen from outside.
struct Hull {
  std::vector<Vec3> points;
  std::vector<std::uint32_t> indices;
  double protrusion = 0;  // how far the input sticks out of the hull, over its largest coordinate
};

// The exact convex hull; empty for fewer than four points or flat, linear or coincident sets.
// Points with a non-finite coordinate are passed over.
Hull build(const std::vector<Vec3>& points);

// The hull with at most `limit` triangles (at least 4 directions are used, so a limit below 4 may
// give up to 4): the exact hull when it fits, else the hull of the extreme points along
// max((limit + 4) / 2, 4) spiral directions, with the relative protrusion of the input.
Hull of(const std::vector<Vec3>& points, std::uint32_t limit);

}  // namespace hull

enum class CollisionKind : std::uint8_t {
  unfitted = 0,
  box = 1,
  sphere = 2,
  capsule = 3,
  cylinder = 4,
  hull = 5,
};

struct Collision {
  std::vector<Vec3> hull_points;           // only for `hull`
  std::vector<std::uint32_t> hull_indices;  // three per triangle, counter-clockwise from outside
  // Column-major 4x4: box axes 0, 1, 2 (unit, right-handed, by decreasing spread) and the centre.
  std::array<double, 16> frame{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<double, 3> half_extents{0, 0, 0};
  double radius = 0;  // sphere, capsule, cylinder
  double length = 0;  // capsule: between the hemisphere centres; cylinder: full height
  double error = 0;   // largest deviation over the sum of the box's edge lengths; hull: protrusion
  std::uint32_t axis = 0;  // the box axis a capsule or cylinder runs along
  std::uint8_t aux_code = 0;
  CollisionKind kind = CollisionKind::unfitted;
};

// A limit of 0 asks for this many hull triangles.
inline constexpr std::uint32_t default_hull_triangle_limit = 255;

// The collision description of a mesh's positions and triangles. `hull_triangle_limit` 0 asks for
// 255.
Collision fit(const mesh::Mesh& mesh, std::uint32_t hull_triangle_limit);

}  // namespace orvalinth::collision
