#pragma once
// Rebuilding the outlined loops inside the zones round triple points along exact intersection
// curves, so that loops outlined from mesh fragments do not stray where three surfaces meet at
// shallow angles.

#include <span>
#include <vector>

#include "orvalinth_dravelmont/joints.hpp"
#include "orvalinth_dravelmont/triple.hpp"

namespace orvalinth_dravelmont::boolean {

// Rebuilds, or leaves as they are, the loops of `outlined` inside each triple point's zone; may
// add pool vertices, entries of both face maps and corners. `geometry` answers the surface of a
// face tag; `tolerance` is the boolean's tolerance. Refusing every zone (changing nothing) is a
// valid answer: the loops stay as outlined.
void rebuild_triple_zones(std::span<const triple::Triple> triples, std::vector<OutlinedFace>& outlined,
                          Vertices& pool, VertexFaces& faces, double tolerance, IndexSet& corners,
                          VertexFaces& wide_faces, FaceGeometry& geometry);

}  // namespace orvalinth_dravelmont::boolean
