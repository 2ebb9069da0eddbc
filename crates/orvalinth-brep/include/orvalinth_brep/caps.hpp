#pragma once
// Faces of closed surfaces whose boundary is not an ordinary closed loop: a single winding rim
// closed by the isoline where the surface pinches to a point (a spherical cap, a cone to its
// apex), a face with no boundary covering the whole surface, and holes moved onto the outer
// ring's turn.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::period {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// The isoline of constant v, on the rim's material side, where the surface shrinks to a point,
// as a ring of max(rim size, 8) + 1 points running one full period against the rim (u values
// not wrapped). Absent when the patch is not closed in u, the rim does not wind round, or no
// pinch is found.
std::optional<std::vector<Vec2>> pinch_isoline(const trimmed::Patch& patch, const std::vector<Vec2>& rim,
                                               bool face_reversed);

// The narrowest place of a width along t > 0, bracketed by doubling probes from scale / 64 and
// then found by golden-section search: (t, width). Absent when a probe is not finite or no
// bracket is found within 64 doublings.
std::optional<std::pair<double, double>> narrowest(const std::function<double(double)>& width, double scale);

// The boundary of the whole parameter rectangle (128 points, counter-clockwise, first point not
// repeated) of a patch closed in u and either closed in v or pinched to a point at both v ends.
std::optional<std::vector<Vec2>> whole_surface_trim(const trimmed::Patch& patch);

// Moves `hole` by whole periods along `axis` (0 = u, else v) so that its mean lies within half
// a period of the middle of `outer`. Unchanged for empty rings, an unusable period, or a move
// that is not a number.
void hole_onto_outers_turn(const std::vector<Vec2>& outer, std::vector<Vec2>& hole, int axis, double period);

}  // namespace orvalinth_brep::period
