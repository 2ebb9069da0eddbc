#pragma once
// Plane clipping of triangle meshes with capped cuts, and subtraction of convex openings from a
// convex body. Every operation returns a new, unwelded mesh: each kept triangle or polygon gets
// vertices of its own.

#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_brep::clip {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

struct Plane {
  Vec3 point;
  Vec3 normal;  // need not be unit for clipping; convex_planes answers unit normals
};

// Keeps the part of `mesh` behind the plane (signed distance at most a tolerance of 1e-12 times
// the mesh size). With `caps`, the cut is closed by plane faces facing along `normal`; sections
// with several loops give caps with holes. A normal of zero length returns a copy.
Mesh clip_by_plane(const Mesh& mesh, const Vec3& point, const Vec3& normal, bool caps);

// The face planes of a closed convex mesh (coplanar triangles share one plane), in triangle
// order. Absent when the mesh is not closed (its edges matched by quantised position, so
// unwelded meshes qualify), has fewer than four distinct planes, or has a position in front of
// one of its planes.
std::optional<std::vector<Plane>> convex_planes(const Mesh& mesh);

// Removes every convex cutter from the convex `base`: the triangles near a cutter are clipped
// plane by plane and their outside pieces kept whole (so T-junctions remain), and each cutter's
// faces inside the base are added reversed as the walls of the opening. Absent when the base or
// a cutter is not convex; with no cutters, a copy of the base.
std::optional<Mesh> subtract_convex_many(const Mesh& base, const std::vector<Mesh>& cutters);

}  // namespace orvalinth_brep::clip
