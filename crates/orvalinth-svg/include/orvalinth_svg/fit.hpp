#pragma once
// Polynomial cubic chains that stay within a tolerance of a rational cubic segment of the image
// plane, for SVG path data, which has no rational curves.

#include <variant>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth_svg::fit {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;

struct Line {
  Vec2 end;
};
struct Cubic {
  Vec2 first, second, end;
};
// One piece of a fitted path; each starts where the previous ends.
using Segment = std::variant<Line, Cubic>;

// The cubic (start, first control, second control, end) with the segment's ends and end tangents.
using Candidate = std::array<Vec2, 4>;

// Whether the candidate lies within `tolerance` of the segment at t = 1/8 .. 7/8.
bool fits(const Candidate& candidate, const RationalBezier& segment, double tolerance);

// Appends cubic pieces replacing `segment` (halved at most 12 levels deep); start with depth 0.
void fit_into(const RationalBezier& segment, unsigned depth, std::vector<Segment>& out, double tolerance);

}  // namespace orvalinth_svg::fit
