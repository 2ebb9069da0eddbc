#pragma once
// Loops of faces on closed surfaces (cylinders, cones, spheres, tori) that cross the surface's
// seam get a vertex exactly on the seam, so that the faces nested from them split there cleanly.

#include <array>
#include <vector>

#include "orvalinth_dravelmont/joints.hpp"

namespace orvalinth_dravelmont::boolean {

// Puts a vertex on the seam into every loop segment of `outlined` that crosses the seam of its
// face's closed surface (appending its position to `snapped`, and its faces to `wide_faces`),
// into every loop that runs along that segment. `groups` gives each key's inside point.
void cross_seams(std::vector<OutlinedFace>& outlined, std::vector<Vec3>& snapped, const VertexFaces& faces,
                 VertexFaces& wide_faces, const Groups& groups, const std::array<const TrimmedBrep*, 2>& solids,
                 FaceGeometry& geometry, double tolerance);

}  // namespace orvalinth_dravelmont::boolean
