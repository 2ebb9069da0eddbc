/*
 * Decides whether a loop winds the way its face expects, from the sign of the area its lifted
 * points enclose.
 */
#include "orvalinth_brep/loop_sense.hpp"

#include <cmath>

#include "orvalinth/basis.hpp"

namespace orvalinth_brep {

LoopSense loop_runs_with_its_face(const TrimmedBrep& body, Index face, Index loop) {
  if (face >= body.faces.size()) return LoopSense::unknown;
  auto lifted = body.loop_lifted(face, loop, true);
  if (!lifted || lifted->points.empty()) return LoopSense::unknown;
  auto lo = lifted->points[0], hi = lifted->points[0];
  for (const auto& p : lifted->points) {
    lo = lo.min(p);
    hi = hi.max(p);
  }
  double area = orvalinth::math::signed_area(lifted->points);
  // Negated so that a NaN area also ends as unknown, like one that is tiny against the loop's box.
  if (!(std::fabs(area) > 1e-9 * (hi.x - lo.x) * (hi.y - lo.y))) return LoopSense::unknown;
  if (body.faces[face].reversed) area = -area;
  // Inner loops must wind opposite to outer ones.
  bool with = lifted->outer ? area > 0 : area < 0;
  return with ? LoopSense::with_face : LoopSense::against_face;
}

}  // namespace orvalinth_brep
