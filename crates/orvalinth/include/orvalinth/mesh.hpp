#pragma once
// The indexed triangle mesh: the one mesh type every tessellation produces and every writer,
// simplifier and C interface consumes.

#include <array>
#include <cstdint>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth::mesh {

using math::Transform;
using math::Vec3;

// A texture or surface coordinate pair (u, v).
using Uv = std::array<double, 2>;
// A vertex colour: red, green, blue, alpha, each in [0, 1].
using Rgba = std::array<float, 4>;
// A line segment between two model-space points.
using Segment = std::array<Vec3, 2>;

// An indexed triangle mesh. A triangle is a consecutive triple of `indices`; its front face is
// the side towards which (b - a) x (c - a) points (counter-clockwise seen from the front), so a
// closed mesh wound that way has positive signed volume.
//
// An attribute list (`normals`, `uvs`, `colours`) counts as present only when it holds exactly
// one entry per position. Every index must be below the position count: operations that read
// positions through indices check this and raise an InternalFault (see fault.hpp) before
// changing anything when it does not hold.
//
// A mesh is a plain value: copy it freely, move it between threads, read it concurrently.
struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // unit length by convention
  std::vector<Uv> uvs;
  std::vector<Rgba> colours;
  std::vector<std::uint32_t> indices;
  // The uvs are arc lengths on the surface in model units, so unit conversion scales them with
  // the positions. Meaningful only when uvs are present.
  bool world_uvs = false;

  bool operator==(const Mesh&) const = default;

  // Appends a vertex to `positions`, `normals` and `uvs` (colours untouched); returns its index,
  // the previous position count.
  std::uint32_t push_vertex(const Vec3& position, const Vec3& normal, double u, double v);

  // Appends the triangle (a, b, c) to `indices`; the indices are not checked.
  void push_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);

  // Appends three new vertices a, b, c carrying the unit face normal, and the triangle over them.
  // Returns false and changes nothing when |(b - a) x (c - a)| <= 1e-30. Neither uvs nor colours
  // are extended, so they stop being one per position if they were.
  bool push_flat_triangle(const Vec3& a, const Vec3& b, const Vec3& c);

  // Appends `other`'s vertices and triangles (its indices shifted by this mesh's position count,
  // in u32 arithmetic). Normals and uvs are appended as they are; colours, when either mesh has
  // any, are padded with opaque white so that they stay one per position. `world_uvs` follows
  // `other` when `other` has uvs. A trailing incomplete triple is carried along as it is.
  void append(const Mesh& other);
  // As append(const Mesh&); a mesh that holds nothing and has no room set aside in any list
  // takes `other`'s lists instead of copying them.
  void append(Mesh&& other);

  // Moves positions by `t`, maps normals by the cofactor of its linear part times the sign of its
  // determinant (the inverse transpose up to a positive scale, so normals stay perpendicular to
  // the surface under non-uniform scale; renormalised, (0, 0, 1) when they vanish) and, when `t`
  // mirrors (negative determinant), rewinds every triangle (a, b, c) to (a, c, b) so that
  // winding and normals agree again. uvs and colours are unchanged.
  void transform(const Transform& t);

  // Rewinds every triangle (a, b, c) to (a, c, b) and negates every normal. Applying it twice
  // restores the mesh exactly.
  void flip_winding();

  // Rewinds each triangle whose face normal points against the sum of its corners' normals.
  // Normals are not changed. Requires one normal per position.
  void orient_to_normals();

  // Replaces `normals` by the area-weighted average of the face normals around each vertex
  // index; vertices used by no proper triangle get (0, 0, 1). Only triangles sharing a vertex
  // index are averaged: weld first where smooth shading across pieces is wanted.
  void compute_smooth_normals();

  // Drops triangles with a repeated index (and a trailing incomplete triple); keeps vertices and
  // triangles whose distinct corners merely coincide in space.
  void remove_degenerate_triangles();

  // Merges vertices within `tolerance` (at least 1e-12) of each other by position alone; the first
  // vertex of each cluster survives with its own attributes. Triangles that collapse are
  // dropped. The grid is anchored at the first position with cells `tolerance` wide; a vertex
  // may be absorbed by an earlier one of its cell up to sqrt(3) * tolerance away.
  void weld_positions(double tolerance);

  // As weld_positions, but a vertex merges only with one whose normal, uv and colour agree to
  // three decimals; vertices that stay apart on a crease still collapse triangles that fold
  // onto one position.
  void weld(double tolerance);

  // The three corner positions of triangle `i`, in index order.
  std::array<Vec3, 3> triangle(std::uint64_t i) const;

  // The enclosed volume, positive for a closed mesh wound counter-clockwise seen from outside;
  // 0 for fewer than three indices. Summed relative to the box centre, so meshes far from the
  // origin keep their accuracy.
  double signed_volume() const;

  // The number of undirected index pairs whose uses in the two directions do not balance (open
  // edges, edges used twice the same way, edges of three triangles); an edge used as often one
  // way as the other is paired. 0 for a closed, consistently wound, welded mesh.
  std::uint64_t unpaired_edge_count() const;

  // Edges worth drawing on a bare mesh: open edges, edges of three or more triangles and creases
  // where the cosine between the two faces' normals is below `threshold` (callers pass 0.766,
  // about 40 degrees). Vertices are matched by position on a grid of the mesh's size x 1e-6;
  // zero-area triangles are ignored. Sorted by the matched points' numbers.
  std::vector<Segment> feature_edges(double threshold) const;

  // Stand-ins for isocurves on a mesh-only body: the cuts of its gently curved triangles by the
  // three axis planes through the centre of its box (x, then y, then z), then the sharp or open
  // edges that border its flat parts. Every polyline has exactly two points.
  std::vector<std::vector<Vec3>> axis_sections() const;
};

}  // namespace orvalinth::mesh
