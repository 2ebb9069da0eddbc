#include "orvalinth_dravelmont/seam_crossings.hpp"

namespace orvalinth_dravelmont::boolean {

// No seam crossings yet: loops crossing a seam keep their segments, and the faces nested from
// them split at the seam where nesting places it.
void cross_seams(std::vector<OutlinedFace>&, std::vector<Vec3>&, const VertexFaces&, VertexFaces&, const Groups&,
                 const std::array<const TrimmedBrep*, 2>&, FaceGeometry&, double) {}

}  // namespace orvalinth_dravelmont::boolean
