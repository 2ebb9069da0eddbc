/*
 * Replaces corners between straight segments with tangent arcs of one radius. Profile::round
 * checks the radius, sends the outer loop through round_loop and, when no corner list is given,
 * the holes as well. round_loop works in passes over one list of sides: it closes the loop, plans
 * an arc per corner, checks that neighbouring arcs fit on the side they share, and builds segments
 * last. A refusal in an earlier pass therefore returns an error and no half-built profile.
 */
#include "orvalinth_dravelmont/round.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "orvalinth/format.hpp"

namespace orvalinth_dravelmont::round {

using orvalinth::math::Vec2;
using profile::Arc;
using profile::Line;
using profile::Segment;

namespace {

// The arc of one corner: it runs from first, on the incoming side, to second, on the outgoing one.
// Both lie setback away from the corner.
struct Plan {
  Vec2 first, second, centre;
  double setback = 0;
  bool ccw = true;
};

// A segment is evaluated from its start point, so the start is carried beside it.
struct Side {
  Segment segment;
  Vec2 start;
};

}  // namespace

BuiltProfile round_loop(const Profile& loop, const Corners& corners, bool open, std::string_view label, double radius) {
  const auto refuse = [&](const std::string& message) {
    return orvalinth::unexpected(
        BuildError::composed(BuildError::Kind::round, "round: " + std::string(label) + message));
  };
  const std::string r_text = orvalinth::plain(radius);

  std::vector<Side> sides;
  Vec2 at = loop.start;
  for (const Segment& s : loop.segments) {
    sides.push_back({s, at});
    at = s.end(at);
  }
  if (!open && !(at.x == loop.start.x && at.y == loop.start.y)) {
    // A loop closed to within rounding (a path builder keeps a gap of up to 1e-9 relative) gets
    // its last end moved onto the start: a closing side that short would make every corner next
    // to it too tight for any radius.
    double largest = std::fmax(std::fmax(1.0, loop.start.length()), at.length());
    const double tol = std::fmax(1e-9 * largest, profile::closing_tolerance(loop.segments, loop.start));
    if (!sides.empty() && at.distance(loop.start) <= tol)
      sides.back().segment = sides.back().segment.ending_at(loop.start);
    else
      sides.push_back({Line{loop.start}, at});
  }
  if (sides.empty()) return refuse("the profile has no segments");

  const std::size_t count = sides.size();
  // Corner i joins side i to side i + 1, so four sides have four corners when closed and three
  // when open.
  const std::size_t n = open ? count - 1 : count;
  std::vector<std::uint64_t> list;
  const bool listed = corners.has_value();
  // A listed corner that cannot be rounded is an error. Without a list, corners at curves and
  // straight joints are skipped instead.
  if (listed) {
    for (std::uint64_t c : *corners)
      if (c >= n)
        return refuse("no corner " + std::to_string(c) + " -- the profile has " + std::to_string(n) +
                      (n > 0 ? " (0 to " + std::to_string(n - 1) + ")" : std::string()));
    list = *corners;
  } else {
    for (std::uint64_t c = 0; c < n; ++c) list.push_back(c);
  }

  std::vector<std::optional<Plan>> plans(count);
  for (std::uint64_t i : list) {
    const Side& in = sides[i];
    const Side& out = sides[(i + 1) % count];
    if (!in.segment.is_line() || !out.segment.is_line()) {
      if (listed) return refuse("corner " + std::to_string(i) + " is not between two straight segments");
      continue;
    }
    const Vec2 a = in.start, p = out.start, nx = out.segment.end(out.start);
    const double la = (a - p).length(), ln = (nx - p).length();
    const std::string no_fit = "the radius " + r_text + " does not fit corner " + std::to_string(i);
    if (la < 1e-12 || ln < 1e-12) return refuse(no_fit);
    // Both directions point away from the corner, so a straight joint measures pi and a fold back
    // on itself 0.
    const Vec2 u1 = (a - p) / la, u2 = (nx - p) / ln;
    const double angle = std::acos(std::clamp(u1.dot(u2), -1.0, 1.0));
    if (angle > std::numbers::pi - 1e-9) {
      if (listed) return refuse("corner " + std::to_string(i) + " runs straight on -- there is nothing to round");
      continue;
    }
    // Near a fold tan(angle / 2) goes to zero and the setback would grow without bound.
    if (angle < 1e-9) return refuse(no_fit);
    // With radius 1 at a right angle, tan(45 degrees) is 1: the setback is 1 and the centre lies
    // 1.414 along the bisector.
    const double d = radius / std::tan(angle / 2);
    if (la + 1e-9 < d || ln + 1e-9 < d) return refuse(no_fit);
    const Vec2 bisector = u1 + u2;
    plans[i] = Plan{p + u1 * d, p + u2 * d, p + bisector / bisector.length() * (radius / std::sin(angle / 2)), d,
                    (p - a).cross(nx - p) > 0};
  }

  // Each arc was tested alone above, but two can share a side. On a side of length 3, two setbacks
  // of 2 fit singly, yet their sum of 4 is refused.
  for (std::size_t i = 0; i < count; ++i) {
    if (!sides[i].segment.is_line()) continue;
    double used = plans[i] ? plans[i]->setback : 0.0;
    if (i > 0 && plans[i - 1]) used += plans[i - 1]->setback;
    if (i == 0 && !open && plans[n - 1]) used += plans[n - 1]->setback;
    const double length = sides[i].start.distance(sides[i].segment.end(sides[i].start));
    if (used > length + 1e-9) return refuse("the radius " + r_text + " does not fit along segment " + std::to_string(i));
  }

  Profile result;
  // When the closing corner is rounded, the loop has to begin where that last arc ends, or it
  // would not close.
  result.start = !open && plans[n - 1] ? plans[n - 1]->second : loop.start;
  Vec2 current = result.start;
  for (std::size_t k = 0; k < count; ++k) {
    const Side& side = sides[k];
    if (side.segment.is_line()) {
      const Vec2 end = plans[k] ? plans[k]->first : side.segment.end(side.start);
      // A side wholly used up by its two arcs gets no zero-length line.
      if (end.distance(current) > 1e-12) result.segments.push_back(Line{end});
      current = end;
    } else {
      result.segments.push_back(side.segment);
      current = side.segment.end(side.start);
    }
    if (plans[k]) {
      result.segments.push_back(Arc{plans[k]->second, plans[k]->centre, plans[k]->ccw});
      current = plans[k]->second;
    }
  }
  return result;
}

}  // namespace orvalinth_dravelmont::round

namespace orvalinth_dravelmont::profile {

BuiltProfile Profile::round(const Corners& corners, bool open, double radius) const {
  // Written as a negation so that a NaN radius is refused too.
  if (!(radius > 0) || !std::isfinite(radius))
    return orvalinth::unexpected(
        BuildError::composed(BuildError::Kind::round, "round: the radius must be positive and finite"));
  auto outer = round::round_loop(*this, corners, open, "", radius);
  if (!outer) return outer;
  Profile result{std::move(outer->segments), {}, outer->start};
  // Listed corners number the outer loop, so the holes are copied unchanged.
  if (corners) {
    result.holes = holes;
  } else {
    for (std::size_t k = 0; k < holes.size(); ++k) {
      auto hole = round::round_loop(holes[k], std::nullopt, false, "hole " + std::to_string(k) + ": ", radius);
      if (!hole) return hole;
      result.holes.push_back(std::move(*hole));
    }
  }
  return result;
}

}  // namespace orvalinth_dravelmont::profile
