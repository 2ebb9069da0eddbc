#pragma once
// Meshes of representation items: the plain mesh, the mesh with its display edges, and the
// coloured mesh with isocurves and the counts of faces the mesher could not fill.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "geometry.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_step_ap/reader.hpp"
#include "styling.hpp"

namespace orvalinth_step_ap::geometry {

using orvalinth::Built;
using orvalinth::mesh::Mesh;
using reader::ItemMeshSettings;

// The chordal tolerance and edge ceiling of a body of the given size.
struct Tolerances {
  double chordal = 0;
  double ceiling = 0;
};
Tolerances tolerances(const ItemMeshSettings& settings, double size);

// The item's mesh without edges; empty when the item yields nothing.
Mesh tessellate_item(const StepModel& model, EntityId item, const ItemMeshSettings& settings);

// The body of the faces meshed by the solid mesher, with the triangles of each body face.
std::pair<Mesh, std::vector<std::uint32_t>> mesh_solid_faces_placed(const StepModel& model,
                                                                    const std::vector<PlacedFace>& faces,
                                                                    const ItemMeshSettings& settings);

// The item's mesh with edge polylines, edge Beziers and edge ids.
Built tessellate_item_built(const StepModel& model, EntityId item, const ItemMeshSettings& settings);

struct ColoredMesh {
  Built built;
  std::vector<RationalBezier> isocurves;
  std::uint64_t regionless = 0;  // pieces whose boundary encloses no region, refused by the mesher
  std::uint64_t empty = 0;       // faces that produced no triangles
  // Open and folded edges of the mesh of a closed solid whose faces all got triangles.
  std::optional<orvalinth_brep::trimmed_brep::MeshLeaks> leaks;
  std::vector<EntityId> non_finite_faces;  // faces left out for a number that is not finite
  bool non_finite_body = false;            // the whole result was dropped for one
  double chordal = 0;                      // the chordal tolerance of the mesh (0 for CSG)
};

// Whether every position, normal, uv, edge point, edge piece and isocurve is finite.
bool finite_built(const Built& built, const std::vector<RationalBezier>& isocurves);

// The item's mesh with edges and isocurves; with `colors_wanted`, one colour per vertex from the
// faces' styles (the item colour, else white, for unstyled faces). Without `isocurves_wanted` the
// isocurves are left for item_isocurves to draw when asked for, and `chordal` holds the tolerance
// they are drawn at.
ColoredMesh tessellate_item_reporting_colored(const StepModel& model, EntityId item, const ItemMeshSettings& settings,
                                              const styling::ColourMap& colours, bool colors_wanted,
                                              const std::optional<orvalinth::Rgba>& item_colour,
                                              bool isocurves_wanted = true);

// The isocurves of an item's body (as brep_of_item gives it) at the chordal tolerance its mesh
// was made with; absent when one of them is not finite.
std::optional<std::vector<RationalBezier>> item_isocurves(const TrimmedBrep& body, double chordal);

// The GPU surface descriptions of the item's faces, prepared at the chordal tolerance of its
// size; none for a CSG item, an item without faces or a body whose faces cannot all be
// described. With ORVALINTH_SURFACE_WHY set, the first two refusals are traced on standard error.
std::optional<std::vector<orvalinth::gpu_surface::GpuSurface>> surfaces_of_item(const StepModel& model, EntityId item,
                                                                                 const ItemMeshSettings& settings);

// Roughly how many triangles the item meshes into; absent for CSG items.
std::optional<std::uint64_t> estimate_item(const StepModel& model, EntityId item, const ItemMeshSettings& settings);

// The work of meshing the item's body, from the walk alone, in units of a plain face: its faces,
// B-spline faces weighed by their polynomial patches; 1 for a CSG item, which is meshed as one
// piece.
std::uint64_t mesh_work(const StepModel& model, EntityId item);

}  // namespace orvalinth_step_ap::geometry
