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
                 FaceGeometry& geometry, double tolerance, bool stitch_level_rings = false);

// Loops of faces on surfaces with a pole (a sphere) that run over the pole get a vertex exactly
// on it: a loop segment whose chord passes within the tolerance of the pole, with both ends
// farther than the weld distance (1e-4 of the tolerance) from it, between two vertices that share a
// face of the other solid lying within 0.001 of the tolerance of the pole, gets a new vertex at
// the pole (appended to `snapped`, its faces to `wide_faces`) in every loop that runs along it.
// Face nesting can then take the loop round the pole on the kept side.
void pass_poles(std::vector<OutlinedFace>& outlined, std::vector<Vec3>& snapped, VertexFaces& wide_faces,
                FaceGeometry& geometry, double tolerance);

}  // namespace orvalinth_dravelmont::boolean
