#pragma once
// Closure of solids is judged on a triangle mesh whose vertices are welded by position, so that
// coincident vertices of neighbouring faces count as one and the triangles form one surface where
// the faces meet. The boolean's own closure test welds the same way.

#include "orvalinth/mesh.hpp"

namespace orvalinth_dravelmont::closure {

using orvalinth::mesh::Mesh;

// A copy of `mesh` (every attribute and index) with positions welded at 1e-6 of its box diagonal,
// never below 1e-15. NaN coordinates do not widen the box. A mesh without a finite box (no
// positions, or an infinite coordinate) comes back unwelded: no tolerance fits it.
Mesh welded_for_closure(const Mesh& mesh);

}  // namespace orvalinth_dravelmont::closure
