#pragma once
// Look-ups about a solid's faces used when cut faces are rebuilt: which faces share edges, and a
// parameter point of a face on a closed surface.

#include <optional>
#include <vector>

#include "orvalinth_dravelmont/face_loops.hpp"

namespace orvalinth_dravelmont::boolean {

// One entry per face: the other faces that share an edge id with it, ascending, each once.
// Loop and trim indices past their tables are passed over.
std::vector<std::vector<Index>> neighbours(const TrimmedBrep& solid);

// The mean (u, v) of the face's outer loop projected onto `surface` (loop_points_with_params, then
// project_loop); absent unless the surface is closed in u or v, and when the face is past the
// solid's faces, has no loops, or its outer loop cannot be read or projected.
std::optional<Vec2> outer_reference(const TrimmedBrep& solid, Index face, const Surface& surface);

}  // namespace orvalinth_dravelmont::boolean
