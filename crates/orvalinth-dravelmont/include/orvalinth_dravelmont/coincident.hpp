#pragma once
// Faces of the two operands that lie on one non-planar surface: the pairs, the surfaces both faces
// of a pair are rebuilt on, and the regions that let point location decide by that surface.

#include <array>
#include <optional>
#include <vector>

#include "orvalinth_dravelmont/clipping.hpp"

namespace orvalinth_dravelmont::boolean {

// Pairs (first solid's face, second solid's face) on one non-planar surface within the tolerance,
// in first-face then second-face order, each with the largest gap measured between them. Round
// kinds pair by same_surface; other kinds by their triangles' corners lying on the other surface
// (or beyond its open edges).
std::vector<CoincidentPair> coincident_faces(const TrimmedBrep& first, const TrimmedBrep& second,
                                             const FaceTriangles& triangles, double tolerance);

// The whole stage: pairs, substitute surfaces, both solids' neighbours, and the coincident regions
// merged per solid, sense and surface, with the planes of their planar neighbour faces.
Coincidence coincidence_of(const std::array<const TrimmedBrep*, 2>& solids,
                           const std::array<const std::vector<Polygon>*, 2>& fragments, const FaceTriangles& triangles,
                           double tolerance);

// The surface face `face` of the solid lies on; null when the face is out of range or has none.
const Surface* surface_of(const TrimmedBrep& solid, std::size_t face);

// A copy of the substitute surface of the face when there is one, else of its own surface; absent
// when it has none.
std::optional<Surface> face_surface(const std::array<const TrimmedBrep*, 2>& solids, const Coincidence& coincidence,
                                    FaceTag tag);

}  // namespace orvalinth_dravelmont::boolean
