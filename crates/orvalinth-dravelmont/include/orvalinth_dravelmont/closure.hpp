#pragma once
// Closure of solids is judged on a triangle mesh whose vertices are welded by position, so that
// coincident vertices of neighbouring faces count as one and the triangles form one surface where
// the faces meet. The boolean's own closure test welds the same way.

#include <cstdint>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont::closure {

using orvalinth::mesh::Mesh;

// A copy of `mesh` (every attribute and index) with positions welded at 1e-6 of its box diagonal,
// never below 1e-15. NaN coordinates do not widen the box. A mesh without a finite box (no
// positions, or an infinite coordinate) comes back unwelded: no tolerance fits it.
Mesh welded_for_closure(const Mesh& mesh);

// The solid meshed at chordal `tolerance` (no edge-length ceiling) and welded as above, then the
// number of its edges not shared by exactly two triangles: open and over-shared edges alike. The
// object layer hands over a positive, finite tolerance.
std::uint64_t leaked_edges(const orvalinth_brep::TrimmedBrep& solid, double tolerance);
// The same mesh and welding; the number of edges whose uses in the two directions do not
// balance (open, wound the same way twice, or over-shared).
std::uint64_t unpaired_edges(const orvalinth_brep::TrimmedBrep& solid, double tolerance);

}  // namespace orvalinth_dravelmont::closure
