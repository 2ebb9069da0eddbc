#pragma once
// From representation items to faces, bodies, wireframe curves and exact B-reps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/placement.hpp"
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
// An item whose mapped items would place more than max_placed_faces faces is no body, with a
// note naming it in `notes` when given.
std::vector<std::pair<EntityId, std::string>> bodies(const StepModel& model, EntityId representation,
                                                     std::vector<std::string>* notes = nullptr);

// The faces one walk places at most: a walk from a mapped item that would place more is not
// made at all (mapped items of mapped items multiply, so a small file could ask for billions).
inline constexpr std::uint64_t max_placed_faces = orvalinth::placement::max_placements;

// The number of faces walk_faces would place from the item, saturating, counted without placing
// any (mapped placements that fail to read are counted as if they read).
std::uint64_t placed_face_count(const StepModel& model, EntityId item, unsigned depth);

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

// The body of a placed face list and its size (the largest side of its box). A face with a
// coordinate, radius, weight or parameter that is not finite (as read, or once placed) is left
// out: it keeps its place in the face list without surface or loops, and its instance number
// goes to `non_finite` (sorted, each once) when that is given.
std::pair<TrimmedBrep, double> faces_to_brep_placed(const StepModel& model, const std::vector<PlacedFace>& faces,
                                                    std::vector<EntityId>* non_finite = nullptr);

// "#<id>: a coordinate, radius, weight or parameter is not a finite number; the <what> was left
// out", the note of an item left out for such a number.
std::string not_finite_note(EntityId id, std::string_view what);
// Adds that note to `notes` unless it is there already.
void note_not_finite(std::vector<std::string>& notes, EntityId id, std::string_view what);

// The item's exact body, from its faces with the identity placement (possibly without faces).
TrimmedBrep brep_of_item(const StepModel& model, EntityId item);

// Whether the (edge, same sense) sequence of an edge loop cancels out completely.
bool loop_retraces(const std::vector<std::pair<EntityId, bool>>& pairs);

// The display curves of a wireframe representation: (curve id, Bezier pieces), in item order.
// A curve with a number that is not finite gives no pieces, and its note goes to `notes`.
std::vector<std::pair<EntityId, std::vector<RationalBezier>>> wireframe_curves(const StepModel& model,
                                                                              EntityId representation,
                                                                              std::vector<std::string>* notes = nullptr);

}  // namespace orvalinth_step_ap::geometry
