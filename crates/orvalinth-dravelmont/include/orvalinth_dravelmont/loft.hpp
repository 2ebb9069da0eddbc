#pragma once
// Lofting between two planar profiles, each placed by its own frame: ruled side faces, one per
// matched pair of cubic rational Bezier pieces, from the first profile's outline to the second's,
// and a planar cap on each profile for a solid. The helpers that split a placed profile into
// sides and align two such lists are shared with the other lofting sweeps.

#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::loft {

using orvalinth::bezier::RationalBezier;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_brep::TrimmedBrep;
using profile::Profile;

using Lofted = orvalinth::Result<TrimmedBrep, BuildError>;
// Pieces in space, running in the profile's direction, each starting where the last one ends.
using Side = std::vector<RationalBezier>;

// A closed solid with a cap on each profile.
Lofted loft(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b);
// The side faces alone.
Lofted loft_open(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b);
Lofted loft_with(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b, bool solid);
// One smooth face per matched piece through every placed section (degree up to 3 across them),
// with planar caps on the first and last section when `solid`; two sections are loft_with.
Lofted loft_through(const std::vector<std::pair<Profile, Frame>>& sections, bool solid);

// The placed outer loop as sides: runs of collinear straight pieces, and runs of arcs about one
// centre, make one side each; with `close`, a straight side closes an open loop. Returns whether
// the sides close and the sides.
std::pair<bool, std::vector<Side>> sides(const Profile& profile, const Frame& frame, bool close);
// The same outline traced the other way round.
std::vector<Side> reversed_sides(const std::vector<Side>& sides);
// `other` shifted (when closed) and possibly reversed so that its side starts lie nearest to the
// reference's.
std::vector<Side> walked_like(const std::vector<Side>& reference, const std::vector<Side>& other, bool closed);
// `other` aligned to the reference for lofting: when both close, walked the same way round as
// the reference (by their areas, unless their planes are square to each other) and shifted to
// the nearest side starts; otherwise walked_like.
std::vector<Side> aligned_to(const std::vector<Side>& reference, bool reference_closed, const std::vector<Side>& other,
                             bool closed);
// Both lists made equally long by halving the longest pieces of the shorter one.
std::pair<Side, Side> matched(Side first, Side second);
// Whether the second placed profile lies in the first one's plane (within 1e-9 of the size): a
// loft between them would enclose nothing.
bool in_one_plane(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b);
// One piece as a cubic NURBS curve over [0, 1].
orvalinth::nurbs::curve::NurbsCurve bezier_curve(const RationalBezier& piece);

}  // namespace orvalinth_dravelmont::loft
