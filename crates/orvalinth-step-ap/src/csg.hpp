#pragma once
// CSG solids: which items are CSG primitives or trees, and their evaluation to triangle meshes.
//
// Every primitive is tessellated by the CSG component and turned into BSP polygons; boolean
// nodes combine polygon lists with the BSP boolean, and the finished list becomes one mesh.
// Everything stays in the item's own coordinates and file units. Evaluation keeps no state
// between calls and only reads the model, so any number of items may be evaluated at once.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_csg/bsp.hpp"
#include "orvalinth_csg/primitive.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::csg {

using orvalinth::math::Aabb;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using orvalinth_csg::primitive::Frame;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using Polygons = std::vector<orvalinth_csg::bsp::Polygon>;

// Trees nest at most this deep: a node below it (a cycle, or a very deep tree) gives nothing.
inline constexpr unsigned max_depth = 64;
// Segments of every curved primitive, whatever the meshing quality.
inline constexpr std::uint64_t segments = 48;
// The size of a half space that has no neighbour to be measured against.
inline constexpr double unbounded_half_space_size = 1000;

// The affine map of a replica: (a, b, c) goes to origin + a x + b y + c z; the axes may be
// scaled and need not be perpendicular.
struct ReplicaMap {
  Vec3 origin;
  Vec3 x{1, 0, 0};
  Vec3 y{0, 1, 0};
  Vec3 z{0, 0, 1};

  Vec3 apply(const Vec3& p) const noexcept { return origin + x * p.x + y * p.y + z * p.z; }
  bool operator==(const ReplicaMap&) const = default;
};

// Whether the item is a CSG solid (a primitive, a boolean result, a half space, a replica or a
// CSG_SOLID); false for other types and for a number that names no instance.
bool is_csg(const StepModel& model, EntityId item);

// The item's tree evaluated to one mesh; nothing when any piece of the tree is missing or
// malformed, or the tree nests deeper than `max_depth`. A cone's semi-angle is converted to
// radians by the file's plane-angle unit.
std::optional<Mesh> evaluate(const StepModel& model, EntityId item);

// The polygons of the node at `depth`, with `neighbour` the box of the solid it is combined
// with (the size of an unbounded half space follows from it). Each boolean node is evaluated
// once per call whatever the number of paths that reach it, and every other node once per
// neighbour box, so trees sharing operands cost their number of nodes, not their paths.
std::optional<Polygons> build(const StepModel& model, EntityId item, unsigned depth,
                              const std::optional<Aabb>& neighbour);

// The tessellated mesh of a primitive (BLOCK, RIGHT_ANGULAR_WEDGE, TORUS, SPHERE,
// RIGHT_CIRCULAR_CONE, RIGHT_CIRCULAR_CYLINDER); nothing for other types or missing data.
// `radians_per_unit` converts the cone's semi-angle.
std::optional<Mesh> leaf(const EntityRef& primitive, double radians_per_unit = 1.0);

// The frame of a primitive's AXIS1_PLACEMENT "position": its location as origin, its axis
// (made unit; (0, 0, 1) when absent or degenerate) as z.
std::optional<Frame> axis_placed(const EntityRef& primitive);

// The box of every vertex of the polygons (NaN coordinates passed over); the empty box (minimum
// +inf, maximum -inf) for no vertex.
Aabb bounds(const Polygons& polygons);

// The map of a transformation operator read by position: the last point as origin, the
// directions (made unit) as axes, the last positive real as scale; nothing without a point.
std::optional<ReplicaMap> transform(const EntityRef& op);

// The parent's polygons under the replica's operator (unchanged without a readable one); each
// mapped polygon is rebuilt, dropping those that became degenerate.
Polygons replica(const EntityRef& solid_replica, Polygons parent);

}  // namespace orvalinth_step_ap::csg
