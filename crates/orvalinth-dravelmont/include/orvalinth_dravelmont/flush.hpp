#pragma once
// Editing solids face by face: the face readers shared by the face edits (working copies of the
// faces, the triangles of each face, the analytic shape a face lies on) and the merging of flush
// faces, which joins neighbouring faces lying on one surface into one face, drops the vertices
// left on straight edges and rebuilds the body exactly.
//
// All tests of the merge scale with s, the largest absolute coordinate of any loop point of the
// body (at least 1): two shapes are one surface within s * 1e-6, points are one point within
// s * 1e-9. Every function only reads its input body. Neighbour searches go through grids of
// those tolerances, so the work grows with the number of loop points, not with its square.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont::flush {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

// What runs along one segment of a loop.
namespace seg {
// The body's exact edge curve with this index (in `edge_curves`).
struct Edge {
  Index curve = 0;
  bool operator==(const Edge&) const = default;
};
// A straight line between the segment's end points, made when the face is assembled.
struct Line {
  bool operator==(const Line&) const = default;
};
// No curve: the topology builder joins the two points by a chord edge.
struct Chord {
  bool operator==(const Chord&) const = default;
};
}  // namespace seg
using Seg = std::variant<seg::Edge, seg::Line, seg::Chord>;

// A closed loop: segment i runs from point i to point i + 1, the last back to the first. Both
// lists have the same length.
struct Loop {
  std::vector<Vec3> points;
  std::vector<Seg> segs;
};

// One face as the face edits work on it: a copy of its surface, its loops (the outer loop first,
// then the holes in the face's order) and its reversed flag.
struct Rebuilt {
  Surface surface;
  std::vector<Loop> loops;
  bool reversed = false;
};

// The analytic surface a face lies on.
namespace shape {
// The points x with normal . x = offset; the normal already turned by the face's reversed flag.
struct Plane {
  Vec3 normal;
  double offset = 0;
};
struct Cylinder {
  bool reversed = false;
  Vec3 origin;
  Vec3 axis;
  double radius = 0;
};
// `opening` is the unit direction from the apex into the cone; `slope` the radius gained per unit
// of height along it.
struct Cone {
  bool reversed = false;
  Vec3 apex;
  Vec3 opening;
  double slope = 0;
};
struct Sphere {
  bool reversed = false;
  Vec3 centre;
  double radius = 0;
};
struct Torus {
  bool reversed = false;
  Vec3 centre;
  Vec3 axis;
  double major = 0;
  double minor = 0;
};
}  // namespace shape
using FaceShape = std::variant<shape::Plane, shape::Cylinder, shape::Cone, shape::Sphere, shape::Torus>;

// One triangle of a face's mesh: corners in the mesh's winding order and a unit normal.
struct FaceTriangle {
  Vec3 corners[3];
  Vec3 normal;
};

// Every face in face order, its loops read as points with an edge-curve index per segment (a
// chord where the segment has none). Nothing when a face has no surface or no loop, or a loop
// cannot be read.
std::optional<std::vector<Rebuilt>> read_faces(const TrimmedBrep& body);

// The triangles of the body's mesh (simple route, no edge ceiling) at the tolerance, per face in
// face order. A triangle's normal is the normalised sum of its vertex normals, (0, 0, 1) when that
// sum vanishes.
std::vector<std::vector<FaceTriangle>> face_triangles(const TrimmedBrep& body, double tolerance);
// Triangle k of a body's mesh read as face_triangles reads it; none when a corner names no vertex
// of the mesh.
std::optional<FaceTriangle> mesh_triangle(const orvalinth::mesh::Mesh& mesh, std::size_t k);

// The shape of face `face` (below the body's face count): a plane, cylinder, cone, sphere or
// torus; none for any other surface, a missing surface, or a cone whose half-angle has a tangent
// that is not finite or below 1e-12 in size.
std::optional<FaceShape> on(const TrimmedBrep& body, Index face);

// Whether two shapes are one surface within `tolerance`: planes facing the same way at the same
// offset; cylinders, cones, spheres and tori of the same sense and size on one axis or centre
// (cylinder and torus axes may point either way).
bool same(const FaceShape& a, const FaceShape& b, double tolerance);

// Whether two faces share an edge: a segment of `a` longer than `tolerance` and a segment of `b`
// along the same line within `tolerance`, running the other way, overlapping by more than it.
bool touching(std::span<const Loop> a, std::span<const Loop> b, double tolerance);

// The faces that move together with face `face` (below faces.size()): the faces reached from it
// through shared edges whose shapes agree with `face_shape`, the face itself first, then in the
// order a walk over the list finds them (each step trying the faces in index order).
std::vector<Index> moving_with(const TrimmedBrep& body, std::span<const Rebuilt> faces, Index face,
                               const FaceShape& face_shape, double shape_tolerance, double touching_tolerance);

// One loop joining two rims of a cylinder or cone placed by `frame`: each rim must wind once
// around the axis, the two in opposite senses. The joined loop runs round the first rim from its
// first point lined up with a point of the second (same direction from the axis within
// `tolerance`), crosses by a straight seam, runs round the second and crosses back. Nothing when
// the rims do not wind so or no points line up.
std::optional<Loop> band(double tolerance, const Frame& frame, const Loop& first, const Loop& second);

// Two unit axes square to the unit normal and to each other (u, v with v = normal x u).
std::pair<Vec3, Vec3> basis(const Vec3& normal);

// The faces built into a new body (weld 1e-6, coincident chord edges merged). `body` supplies the
// edge curves that seg::Edge segments name; an index past its curves gives a chord.
TrimmedBrep assemble(const TrimmedBrep& body, std::span<const Rebuilt> faces);

// The body with every group of flush neighbouring faces merged into one face and the vertices
// left on straight edges removed; nothing when no group merged and no vertex was removed, or when
// the faces cannot be read.
std::optional<TrimmedBrep> rebuilt(const TrimmedBrep& body);

// `rebuilt`, or an unchanged copy of the body when it gives nothing. Never fails.
TrimmedBrep merge_flush(const TrimmedBrep& body);

// s for the given faces: the largest absolute coordinate of their loop points, at least 1.
double scale_of(std::span<const Rebuilt> faces);

}  // namespace orvalinth_dravelmont::flush
