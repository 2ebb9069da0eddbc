#pragma once
// From representation items to faces, bodies, wireframe curves and exact B-reps.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::geometry {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_step::EntityId;
using orvalinth_step::StepModel;

// A face instance and the placement that puts it into the space of the walked item.
using PlacedFace = std::pair<EntityId, Transform>;

// Mapped items nest at most this deep (depths 0 to 7 are walked).
inline constexpr unsigned max_mapped_depth = 7;
// Shells, solids, voids and sets nest at most this deep in one walk.
inline constexpr unsigned max_nesting = 64;

// Appends the placed faces reached from the item. Callers start at depth 0 with the identity.
// Cycles (a shell listing itself, a solid that is its own void) end at the instance already on
// the walk's path; a sub-shell shared by two shells is walked once per walk; mapped items are
// never merged, so a map placed twice gives its faces twice.
void walk_faces(const StepModel& model, EntityId item, const Transform& transform, unsigned depth,
                std::vector<PlacedFace>& out);

// The faces of one instance, without mapped items and placements.
std::vector<EntityId> collect_faces_here(const StepModel& model, EntityId id);

// The bodies of a representation: (item, name) for each item that is a CSG solid or has faces.
std::vector<std::pair<EntityId, std::string>> bodies(const StepModel& model, EntityId representation);

// The display name of an item: its untrimmed "name" unless blank or "none", else "#" and its id.
std::string item_name(const StepModel& model, EntityId item);

// One piece of a loop before it becomes a trim.
struct BoundaryRun {
  std::vector<Vec3> points;
  std::optional<std::uint64_t> edge;
  std::optional<Curve> curve;
};

// The exact curve kept for a run: conics and lines as they are, a NURBS curve only when well
// formed, a trimmed curve by its basis; nothing for other kinds.
std::optional<Curve> exact_curve(const Curve& curve);

// The body of a placed face list and its size (the largest side of its box).
std::pair<TrimmedBrep, double> faces_to_brep_placed(const StepModel& model, const std::vector<PlacedFace>& faces);

// The item's exact body, from its faces with the identity placement (possibly without faces).
TrimmedBrep brep_of_item(const StepModel& model, EntityId item);

// Whether the (edge, same sense) sequence of an edge loop cancels out completely.
bool loop_retraces(const std::vector<std::pair<EntityId, bool>>& pairs);

// The display curves of a wireframe representation: (curve id, Bezier pieces), in item order.
std::vector<std::pair<EntityId, std::vector<RationalBezier>>> wireframe_curves(const StepModel& model,
                                                                              EntityId representation);

}  // namespace orvalinth_step_ap::geometry
