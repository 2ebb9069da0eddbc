#pragma once
// Conic arcs as rational quadratic segments: a conic given by control point, end and weight, and
// three parabola builders (by vertex, axis and focal length; by focus through two points; by
// vertex through two points), each a conic segment of weight 1. Refusals are of kind
// InvalidSegment.

#include <array>
#include <utility>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::conic {

using orvalinth::math::Vec2;
using profile::Segment;

using BuiltSegment = orvalinth::Result<Segment, BuildError>;

// The four refusals of a conic, in test order: a point not finite, a bad weight, the end on the
// current point, the control point on the chord.
using ConicMessages = std::array<StaticText, 4>;

BuiltSegment conic_named(const ConicMessages& messages, const Vec2& from, const Vec2& control, const Vec2& to,
                         double weight);
// "conic_to: ..." refusals.
BuiltSegment conic(const Vec2& from, const Vec2& control, const Vec2& to, double weight);

// The parabola vertex + (s^2 / 4f) n + s p (n the unit axis, p = (n.y, -n.x)) from s = from to
// s = to: its start point and the segment. A result that is not finite is refused as a value
// that is not finite.
orvalinth::Result<std::pair<Vec2, Segment>, BuildError> parabola_arc(const Vec2& vertex, const Vec2& axis,
                                                                     double focal_length, double from, double to);
// The parabola with that focus through both ends (of the two, the one whose vertex lies between
// the ends and on the focus's side of the chord).
BuiltSegment parabola_by_focus(const Vec2& from, const Vec2& to, const Vec2& focus);
// The parabola with that vertex through both ends.
BuiltSegment parabola_by_vertex(const Vec2& from, const Vec2& to, const Vec2& vertex);

}  // namespace orvalinth_dravelmont::conic
