#pragma once
// The plain mesh of a body: every face triangulated into one mesh, nothing else kept. The
// kernel's closure checks read it.

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep {

// The body meshed by the full mesher (no simple route, no texture coordinates) at chordal
// `tolerance`, with triangle edges no longer than `edge_ceiling` (0: no ceiling). The per-face
// triangle counts are dropped.
orvalinth::mesh::Mesh mesh(const TrimmedBrep& body, double tolerance, double edge_ceiling);

}  // namespace orvalinth_brep
