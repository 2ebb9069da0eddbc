#pragma once
// Rebuilding cut faces: the rings that survive of a face are nested into faces with holes, on
// planes and on surfaces that close on themselves; and look-ups about a solid's faces: which faces
// share edges, and a parameter point of a face on a closed surface.

#include <optional>
#include <utility>
#include <vector>

#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/poles_bands.hpp"

namespace orvalinth_dravelmont::boolean {

// One entry per face: the other faces that share an edge id with it, ascending, each once.
// Loop and trim indices past their tables are passed over.
std::vector<std::vector<Index>> neighbours(const TrimmedBrep& solid);

// The mean (u, v) of the face's outer loop projected onto `surface` (loop_points_with_params, then
// project_loop); absent unless the surface is closed in u or v, and when the face is past the
// solid's faces, has no loops, or its outer loop cannot be read or projected.
std::optional<Vec2> outer_reference(const TrimmedBrep& solid, Index face, const Surface& surface);

// Nests closed rings lying on one surface into faces: even-depth rings become outer rings with the
// rings directly inside them as holes (parameter polygons, even-odd rule). On closed surfaces rings
// that run round are first joined into band loops along seams, with caps round poles, and with an
// inside point (parameters of a point inside the kept part) a surface kept whole less holes gets
// an outer ring of its own. Returns the faces and the exact seam curves their seam edges take.
// `reference` is an alignment target for surfaces closed in v only and is overwritten on
// surfaces closed in u; `crossings`, when given, receives where band polylines cross the seam.
// With `stitch_level_rings`, rings through a pole that do not wind round are stitched round it
// too (by default only those that wind round are). Rings need at least two points; shorter ones take no part. Never fails: when a ring cannot be
// projected, the ring of largest box is the outer ring of one face and all others its holes.
std::pair<std::vector<NestedFace>, std::vector<Seam>> nest(const Surface& surface,
                                                           std::vector<std::vector<Vec3>> rings,
                                                           std::optional<Vec2>& reference,
                                                           std::optional<Vec2> inside,
                                                           std::vector<SeamCrossing>* crossings,
                                                           bool stitch_level_rings = false);

}  // namespace orvalinth_dravelmont::boolean
