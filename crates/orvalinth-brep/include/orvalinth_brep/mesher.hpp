#pragma once
// The body mesher: every face of an exact body turned into triangles of one mesh. The faces'
// rings are built first (neighbours share the points of their common edges), then each face is
// cut into pieces, each piece filled (flat or simple filler, constrained filler, or the station
// grid), finished and appended; at the end the faces are made to agree and, on a closed body,
// to face outward.
//
// A call reads the body and keeps nothing; bodies may be meshed on several threads at once. On
// a thread of a shared run (orvalinth::SharedWork) the faces are filled on the run's workers,
// with the same result bit for bit as on one thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trim_rings.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::solid {

using orvalinth::mesh::Mesh;

// Point key (bit patterns of x, y, z) to the edges that pass through the point.
using PointEdges = std::unordered_map<PointKey, std::vector<EdgeId>, PointKeyHash>;

// What FEM meshing asks of the mesher: its element size and the map to fill.
struct FemRequest {
  double max_size = 0;
  PointEdges* point_edges = nullptr;
};

struct SolidMesh {
  Mesh mesh;
  std::vector<std::uint32_t> face_triangles;  // one per input face, in input order
  std::size_t refused_pieces = 0;             // pieces refused as degenerate
  FixedEdgePoints shared_edge_points;         // the points fixed for each shared edge
  // pole::first_at_same_bits(mesh.positions), for the body passes after the mesher; empty when
  // the positions changed after it was worked out.
  std::vector<std::uint32_t> same_bits;
};

// The most triangles the faces of a body may emit before the remaining faces are skipped.
std::size_t triangle_budget(std::size_t faces);

// Meshes the prepared faces; faces without rings, refused pieces and empty fills leave gaps
// that the counts show. Loops are sampled and the fillers' stations follow the surface at `share`
// of the tolerance.
SolidMesh mesh_solid_inner(std::span<const SolidFace> faces, bool simple, std::uint8_t uv_mode,
                           std::optional<FemRequest> fem, double tolerance, double edge_ceiling,
                           double share = ring_share);

// Whether a piece's outer ring (parameter points) is too thin to fill: both its area over the
// domain's area is under 1e-10 and its thick-to-long ratio under 1e-6. `area_ratio` and
// `thick_ratio` receive the two measures.
struct Degeneracy {
  double area_ratio = 0;
  double thick_ratio = 0;
  bool refused = false;
};
Degeneracy degeneracy(const trimmed::Patch& patch, std::span<const Vec2> outer);

// Roughly how many triangles the faces will mesh into, without meshing: flat faces count their
// boundary corners, curved faces a share of their station grid. Saturates instead of wrapping.
std::uint64_t estimate_solid(std::span<const SolidFace> faces, double tolerance, double edge_ceiling);

// Makes every sheet of a piece (triangles joined across edges of exactly two triangles) consistent
// and turns the sheets whose triangles point against their vertex normals.
void orient_sheets(Mesh& piece);

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed_brep {

using orvalinth::mesh::Mesh;

struct FaceMesh {
  Mesh mesh;
  // One entry per body face: the triangles it owns, consecutive in face order; 0 when not meshed.
  std::vector<std::uint32_t> face_triangles;
  std::size_t refused_pieces = 0;
};

struct EdgeMesh {
  Mesh mesh;
  std::vector<std::vector<Vec3>> edge_lines;         // one per shared edge, thinned
  std::vector<std::optional<EdgeId>> edge_keys;      // parallel to edge_lines, always present
  std::vector<std::uint32_t> face_triangles;
  std::size_t refused_pieces = 0;
  double extent = 0;  // the body's extent(), as the mesher measured it
  // pole::first_at_same_bits(mesh.positions) when the mesher worked it out for its own passes
  // (the positions stay as they were since), for the leak check; empty otherwise.
  std::vector<std::uint32_t> same_bits;
};

struct FemMesh {
  Mesh mesh;
  std::vector<std::uint32_t> face_triangles;
  solid::PointEdges point_edges;
};

// The full mesh of the body: `simple` sends every piece to the simple filler, `uv_mode` 3 asks
// for no texture coordinates, `tolerance` is the chordal tolerance and `edge_ceiling` the
// longest triangle edge (0: none).
FaceMesh mesh_faces_reporting_uv(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode, double tolerance,
                                 double edge_ceiling);
// As mesh_faces_reporting_uv, with the polylines of the shared edges and their edge ids.
EdgeMesh mesh_with_edge_ids_reporting_uv(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode,
                                         double tolerance, double edge_ceiling);
// The mesh for FEM meshing, with elements no longer than `max_size` (finite and >= 0; 0 for no
// limit) and the edges through every boundary point. Any other `max_size` is a broken
// precondition (an internal fault).
FemMesh fem_raw(const TrimmedBrep& body, double tolerance, double max_size);

struct MeshAndCounts {
  Mesh mesh;
  std::vector<std::uint32_t> face_triangles;
};
struct MeshAndEdges {
  Mesh mesh;
  std::vector<std::vector<Vec3>> edge_lines;
  std::size_t refused_pieces = 0;
};
struct MeshEdgesCounts {
  Mesh mesh;
  std::vector<std::vector<Vec3>> edge_lines;
  std::vector<std::uint32_t> face_triangles;
  std::size_t refused_pieces = 0;
};

MeshAndCounts mesh_faces(const TrimmedBrep& body, double tolerance, double edge_ceiling);
// As mesh_faces, with loops sampled and the fillers' stations placed at `share` of the tolerance
// (mesh_faces: ring_share) instead; a share of 1 gives a mesh within the tolerance, coarser than
// the displayed meshes, for callers that need no more (a share that is not positive and finite,
// or above 1, is a broken precondition).
MeshAndCounts mesh_faces_sampled(const TrimmedBrep& body, double tolerance, double edge_ceiling, double share);
MeshAndCounts mesh_faces_with(const TrimmedBrep& body, bool simple, double tolerance, double edge_ceiling);
MeshAndEdges mesh_with_edges(const TrimmedBrep& body, bool simple, double tolerance, double edge_ceiling);
MeshEdgesCounts mesh_with_edges_reporting_uv(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode,
                                             double tolerance, double edge_ceiling);

// The triangle estimate of the body at the tolerance and ceiling it will be meshed with.
std::uint64_t estimate_triangles(const TrimmedBrep& body, double tolerance, double edge_ceiling);

// A face's share of meshing its body, in units of a plain face: 1, or for a B-spline face of
// the given degrees and control point counts the number of polynomial patches it is made of,
// (u count - u degree)(v count - v degree), at least 1. Measured on corpus faces: a helical
// thread face of degree 13 by 1 over 98 by 2 points (85 patches) takes about as long as a
// hundred planes, while a single-patch face of degree 8 by 1 takes about what a plane does.
// Degrees of 0 (unknown) count as a plain face.
constexpr std::uint64_t face_work(std::uint64_t u_degree, std::uint64_t v_degree, std::uint64_t u_count,
                                  std::uint64_t v_count) {
  if (u_degree == 0 || v_degree == 0 || u_count <= u_degree || v_count <= v_degree) return 1;
  // Counts beyond any a reader keeps: the figure saturates rather than wraps.
  constexpr std::uint64_t most = std::uint64_t{1} << 24;
  return std::min(u_count - u_degree, most) * std::min(v_count - v_degree, most);
}
// The cheap work figure of meshing the body that a reader gives a meshing run (see
// orvalinth::CadGeometry::mesh_work): its faces' face_work.
std::uint64_t mesh_work(const TrimmedBrep& body);

// The number of faces of `face_triangles` left without triangles.
std::size_t faces_left_out(std::span<const std::uint32_t> face_triangles);

// The diagnostic a reader adds for a node whose body meshed with faces left out, as
// "<node>: 2 faces of 10 left without triangles"; empty when none was left out.
std::string left_out_note(std::string_view node, std::span<const std::uint32_t> face_triangles);

// The edges of a body's mesh that keep it from being closed, once its vertices are welded at
// 1e-9 of the body's size: open edges (a directed edge whose reverse no triangle has) and folded
// ones (a directed edge that two or more triangles use the same way).
struct MeshLeaks {
  std::uint64_t open = 0;
  std::uint64_t folded = 0;
  bool operator==(const MeshLeaks&) const = default;
};

// The leaks of `mesh`, the body's mesh in the body's own frame, when the body is a closed solid
// by its manifold counts and every face got triangles (faces left out have a note of their
// own); none otherwise, and none when the mesh is closed.
std::optional<MeshLeaks> closed_solid_leaks(const TrimmedBrep& body, const Mesh& mesh,
                                            std::span<const std::uint32_t> face_triangles);
// As above with the body's extent() already measured (the mesher's EdgeMesh carries it), and
// `same_bits` the list pole::first_at_same_bits(mesh.positions) gives when one is at hand (else
// empty): a mesh whose sides pair up between positions of the same bits is closed as it stands,
// and is not welded to be told so.
std::optional<MeshLeaks> closed_solid_leaks(const TrimmedBrep& body, const Mesh& mesh,
                                            std::span<const std::uint32_t> face_triangles, double extent,
                                            std::span<const std::uint32_t> same_bits = {});

// The text of a reader's diagnostic for a closed solid whose mesh leaks, after the node's own
// wording, as "3 open and 0 folded mesh edges, though its body is a closed solid and every face
// got triangles".
std::string leaks_text(const MeshLeaks& leaks);

}  // namespace orvalinth_brep::trimmed_brep
