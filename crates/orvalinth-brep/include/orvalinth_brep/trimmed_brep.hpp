#pragma once
// The trimmed B-rep body: the one exact body form that every exact reader builds, the mesher
// meshes, every kernel operation returns and the exact writers write.
//
// A body is a plain record of public lists with no invariant kept by the type: builders start
// from an empty body and push into the lists, keeping the conventions below. Once built it is
// read-only and shared between threads (and between the two libraries) as a
// `orvalinth::Counted<const TrimmedBrep>`; operations that change a body work on a copy.
//
// Builder conventions:
//  1. Every present index lies inside its list. The services skip loop and trim indices outside
//     their lists; a surface or pcurve index outside its list is treated as an absent entry.
//  2. A pcurve's x and y are the surface parameters (u, v) of the face's surface; a trim is the
//     stretch [t0, t1] of its pcurve, sampled with `Curve::between`.
//  3. When `oriented` is set, in the (u, v) plane an outer loop of a face that is not `reversed`
//     runs counter-clockwise and its inner loops clockwise; `reversed` swaps both senses.
//  4. All uses of one edge carry the same `LoopTrim::edge`; in a closed shell every edge id
//     occurs exactly twice.
//  5. Stored polylines and pcurve stretches run in the edge's direction; a use the other way
//     sets `LoopTrim::against_edge`.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/counted.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_brep {

using Index = std::uint64_t;
using EdgeId = std::uint64_t;

namespace solid {
// How a loop bounds its face. `slit` encloses no area; `unknown`: the face's first loop counts
// as outer and any other as inner.
enum class LoopKind : std::uint8_t { outer, inner, slit, unknown };
}  // namespace solid

namespace manifold {
struct Analysis;
struct Counts;
}  // namespace manifold

namespace space_edges {
class ForWriting;
}

namespace trimmed_brep {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Aabb;
using orvalinth::math::Transform;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;

// One use of an edge by a loop.
struct LoopTrim {
  std::optional<Index> pcurve;  // into TrimmedBrep::pcurves
  std::optional<Index> points;  // into TrimmedBrep::edge_points
  std::optional<EdgeId> edge;   // the topological edge; absent for a use no other trim shares
  std::optional<Index> curve;   // into TrimmedBrep::edge_curves
  double t0 = 0;                // the stretch of the pcurve, in either order
  double t1 = 0;
  // The loop runs through this use against its stored points and pcurve stretch.
  bool against_edge = false;

  bool operator==(const LoopTrim&) const = default;
};

struct TrimmedLoop {
  std::vector<Index> trims;  // into TrimmedBrep::trims, in loop order
  solid::LoopKind kind = solid::LoopKind::unknown;

  bool operator==(const TrimmedLoop&) const = default;
};

struct TrimmedFace {
  std::optional<Index> surface;  // into TrimmedBrep::surfaces
  std::vector<Index> loops;      // into TrimmedBrep::loops; outer first when kinds are unknown
  bool reversed = false;         // the outward side is opposite to the surface normal

  bool operator==(const TrimmedFace&) const = default;
};

// A loop as a polygon in its face's parameter plane (closing segment implied).
struct LiftedLoop {
  bool outer = false;
  std::vector<Vec2> points;
};

// Results of the mesh operations (defined in mesher.hpp, which callers of those members include).
struct FaceMesh;
struct EdgeMesh;
struct FemMesh;
struct MeshAndCounts;
struct MeshAndEdges;
struct MeshEdgesCounts;

// The exact body. Plain owned data only: copying copies deeply (the clone), moving is cheap.
// The hash containers serve lookups only; nothing depends on their iteration order.
struct TrimmedBrep {
  std::optional<Aabb> bounds;                      // a known enclosing box, when the builder has one
  std::vector<std::optional<Curve>> pcurves;       // parameter-space trim curves (x = u, y = v)
  std::vector<std::vector<Vec3>> edge_points;      // sampled edge polylines, in edge direction
  std::vector<Curve> edge_curves;                  // exact 3-D edge curves
  std::vector<std::optional<Surface>> surfaces;    // face surfaces
  std::vector<LoopTrim> trims;
  std::vector<TrimmedLoop> loops;
  std::vector<TrimmedFace> faces;
  std::vector<std::string> notes;                  // what the builder left unconverted, each once
  std::unordered_map<EdgeId, double, orvalinth::IdHash> edge_tolerances;
  std::unordered_map<Index, std::array<Vec3, 2>, orvalinth::IdHash> trim_ends;  // trim index -> (start, end) vertex
  std::unordered_set<EdgeId, orvalinth::IdHash> on_curve_edges;       // edges whose stored points lie on their curve
  bool nurbs_only_grid = false;  // only NURBS faces may take the mesher's grid route
  bool oriented = false;         // loops follow the orientation convention

  // The largest side of an axis-aligned box of the body: the known box when usable, else the
  // stored edge points together with samples of the curved faces' parameter boxes (or of whole
  // surfaces). 0 when no finite positive size is found. Computed afresh on every call.
  double extent() const;

  // max(extent() * 1e-9, 1e-12): the length below which an edge has collapsed to a point.
  double collapse_length() const;

  // The (low, high) range of v covered by the pcurves of a face on a cylinder or cone; absent
  // for other faces or when the range is empty.
  std::optional<std::pair<double, double>> axis_extent(const TrimmedFace& face) const;

  // One loop of a face as a polygon in the face's parameter plane, with whether it is the
  // face's outer loop. With `from_pcurves` the pcurves are sampled when every trim has one;
  // otherwise the loop's space points are projected onto the surface. Absent for a slit, a
  // loop that winds around a closed surface, or one that cannot be placed.
  std::optional<LiftedLoop> loop_lifted(Index face, Index loop, bool from_pcurves) const;

  // True when at least one trim carries an edge id and every id occurs exactly twice.
  static bool encloses_a_solid(std::span<const LoopTrim> trims);

  // Makes the faces of this body's mesh agree in orientation, flipping whole faces. The mesh's
  // triangles are grouped by slot: `counts[s]` consecutive triangles show face `face_ids[s]`.
  // Acts only on bodies that pass encloses_a_solid.
  void orient_faces_together(orvalinth::mesh::Mesh& mesh, std::span<const std::uint32_t> counts,
                             std::span<const Index> face_ids) const;
  // As above with `same_bits` the list pole::first_at_same_bits(mesh.positions) gives, when an
  // earlier pass over the same positions has it (one of another length is not used).
  void orient_faces_together(orvalinth::mesh::Mesh& mesh, std::span<const std::uint32_t> counts,
                             std::span<const Index> face_ids, std::span<const std::uint32_t> same_bits) const;

  // The body meshed (see mesher.hpp for the arguments and results).
  FaceMesh mesh_faces_reporting_uv(bool simple, std::uint8_t uv_mode, double tolerance, double edge_ceiling) const;
  EdgeMesh mesh_with_edge_ids_reporting_uv(bool simple, std::uint8_t uv_mode, double tolerance,
                                           double edge_ceiling) const;
  FemMesh fem_raw(double tolerance, double max_size) const;
  MeshAndCounts mesh_faces(double tolerance, double edge_ceiling) const;
  MeshAndCounts mesh_faces_with(bool simple, double tolerance, double edge_ceiling) const;
  MeshAndEdges mesh_with_edges(bool simple, double tolerance, double edge_ceiling) const;
  MeshEdgesCounts mesh_with_edges_reporting_uv(bool simple, std::uint8_t uv_mode, double tolerance,
                                               double edge_ceiling) const;
  // The plain mesh: mesh_faces_reporting_uv without the simple route or texture coordinates.
  orvalinth::mesh::Mesh mesh(double tolerance, double edge_ceiling) const;
  // Roughly how many triangles the body meshes into, without meshing.
  std::uint64_t estimate_triangles(double tolerance, double edge_ceiling) const;

  // The topology rebuilt from the geometry and the edge ids (see manifold.hpp).
  orvalinth_brep::manifold::Analysis analyse() const;
  // face, edge, vertex, boundary-edge, crowded-edge and pinch counts.
  orvalinth_brep::manifold::Counts manifold() const;

  // A moved (possibly mirrored) copy; the error is the text of an unsupported curve met in a
  // surface or an edge curve. Faces whose surface orientation a mirror reverses are toggled.
  orvalinth::Result<TrimmedBrep, std::string> transformed(const Transform& transform) const;

  // Every topological edge once, as cubic rational Bezier pieces, following its exact curve
  // over the stretch its stored points cover. `tolerance` reaches only the conversion of
  // conics. Pieces of one edge are contiguous; edges follow the order of their first trim.
  std::vector<RationalBezier> edge_beziers(double tolerance) const;

  // The body the exact writers write: this body when every edge has stored points and a
  // usable exact curve, else a completed copy (see space_edges.hpp).
  orvalinth_brep::space_edges::ForWriting with_space_edges_for_writing() const;
};

// The pieces of one edge: `curve` restricted to the stretch `points` cover (at least two).
std::vector<RationalBezier> edge_beziers_of(const Curve& curve, std::span<const Vec3> points, double tolerance);

// The surface of face `face`, or null when there is no such face or its surface index names no
// surface (absent, past the list, or an empty slot).
inline const Surface* face_surface(const TrimmedBrep& body, std::size_t face) {
  if (face >= body.faces.size()) return nullptr;
  const auto& index = body.faces[face].surface;
  if (!index || *index >= body.surfaces.size() || !body.surfaces[*index]) return nullptr;
  return &*body.surfaces[*index];
}

}  // namespace trimmed_brep

using trimmed_brep::TrimmedBrep;

// The node's body when it is a TrimmedBrep: the document's shared block itself, with one more
// reference; empty otherwise.
orvalinth::Counted<const TrimmedBrep> brep_of(const orvalinth::CadDocument& document, orvalinth::NodeIndex node);

}  // namespace orvalinth_brep

// Bodies are freed by whichever library drops the last reference.
template <>
void orvalinth::counted_destroy<orvalinth_brep::trimmed_brep::TrimmedBrep>(void* block) noexcept;

// The result types of analyse, manifold and with_space_edges_for_writing, so that callers of
// those members need no further include.
#include "orvalinth_brep/manifold.hpp"     // IWYU pragma: export
#include "orvalinth_brep/space_edges.hpp"  // IWYU pragma: export
