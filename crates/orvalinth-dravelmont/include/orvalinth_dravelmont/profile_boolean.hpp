#pragma once
// The 2-D common of two closed profiles, exact on the curves: both profiles are cut at their
// mutual hits into pieces, each piece is classified against the other profile's sampled rings,
// the pieces that bound the result are chained into loops (sharpest left turn first) and the
// loops nested into outer loops with holes. Samples only decide; the result's segments are the
// inputs' own segments or exact parts of them.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/curve_hits.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::profile_boolean {

using curve_hits::ProfileSpot;
using orvalinth::math::Vec2;
using orvalinth::nurbs::curve::NurbsCurve;
using profile::Profile;
using profile::Segment;

// One open run of a loop between two spots (a whole uncut loop runs from (loop, 0, 0) back to
// it). Loop 0 is the outer loop, loop k + 1 hole k.
struct Piece {
  std::vector<Segment> segments;
  Vec2 start;
  std::uint64_t loop_index = 0;
  ProfileSpot from, to;

  Vec2 end() const noexcept;
};

// Where a piece lies against the other profile.
enum class PieceClass : std::uint8_t { shared_opposite, shared_same, inside, outside };

using Regions = orvalinth::Result<std::vector<Profile>, BuildError>;

// The region both closed profiles cover, one profile per separate region (counter-clockwise
// outer loop, clockwise holes), largest outer area first; possibly empty.
Regions profile_common(const Profile& a, const Profile& b, double tolerance);

// The point at t along the segment (t exactly 0 and 1 give its ends).
Vec2 point_on(const Segment& segment, const Vec2& start, double t);
// The parts before and after t; a free-form segment splits into two free-form parts, or, when
// the split is refused that near an end, into the whole segment and a zero-length line. An arc
// part turning less than 1e-9 rad becomes a line.
std::pair<Segment, Segment> split_segment(const Segment& segment, const Vec2& start, double t);
// A free-form segment holding the curve (its first control point is the segment's start).
Segment nurbs_segment(const NurbsCurve& curve);
// Every loop cut at its spots into pieces, loop 0's first.
std::vector<Piece> cut(const Profile& profile, const std::vector<ProfileSpot>& spots, double tolerance);
Piece reversed_piece(const Piece& piece);
// The unit direction in which the piece leaves its start, (1, 0) when it never moves.
Vec2 start_direction(const Piece& piece, double tolerance);

// Success, or the refusal of an open ("{op}: profile {name} is open") or self-crossing profile.
orvalinth::Result<orvalinth::Unit, BuildError> check(const Profile& profile, std::string_view name);
// Outer loop counter-clockwise, holes clockwise, judged on rings within the tolerance.
Profile oriented(const Profile& profile, double tolerance);
// The loop's start, then `steps_within` points of each segment of its outer chain; a last point
// equal to the start is dropped.
std::vector<Vec2> ring_within(const Profile& loop, double tolerance);
// Every loop's ring at tolerance / 10, outer first.
std::vector<std::vector<Vec2>> rings_of(const Profile& profile, double tolerance);
// A point halfway along the piece and the unit direction there.
std::pair<Vec2, Vec2> mid_frame(const Piece& piece);
double distance_to_ring(const std::vector<Vec2>& ring, const Vec2& point);
int winding(const std::vector<Vec2>& ring, const Vec2& point);
PieceClass classify(const Piece& piece, const std::vector<std::vector<Vec2>>& rings,
                    const std::vector<std::pair<Vec2, Vec2>>& overlaps, double tolerance);
// Pieces chained end to end into closed loops; slivers dropped.
orvalinth::Result<std::vector<Profile>, BuildError> chain_pieces(std::vector<Piece> pieces, std::string_view name,
                                                                 double tolerance);
// Loops nested by containment into outer loops with holes.
Regions nest(std::vector<Profile> loops, std::string_view name, double tolerance);

}  // namespace orvalinth_dravelmont::profile_boolean
