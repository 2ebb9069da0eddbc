#include "orvalinth_dravelmont/triple_zones.hpp"

namespace orvalinth_dravelmont::boolean {

// Every zone is refused for now: the outlined loops are kept as they are.
void rebuild_triple_zones(std::span<const triple::Triple>, std::vector<OutlinedFace>&, Vertices&, VertexFaces&, double,
                          IndexSet&, VertexFaces&, FaceGeometry&) {}

}  // namespace orvalinth_dravelmont::boolean
