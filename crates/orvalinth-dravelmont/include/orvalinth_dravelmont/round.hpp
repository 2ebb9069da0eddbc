#pragma once
// Rounding the corners of one loop: corners between two straight sides replaced by tangent arcs
// of one radius, the neighbouring lines shortened to the tangent points.

#include <string_view>

#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::round {

using profile::BuiltProfile;
using profile::Corners;
using profile::Profile;

// The loop's own segments with corners rounded, without holes. Corner i joins side i and the
// next side; an open chain has no corner at its ends, a closed loop one at its start. Without a
// corner list every corner between two lines that do not run straight on is rounded. Refusals are
// of kind Round: "round: " + label + the message.
BuiltProfile round_loop(const Profile& loop, const Corners& corners, bool open, std::string_view label, double radius);

}  // namespace orvalinth_dravelmont::round
