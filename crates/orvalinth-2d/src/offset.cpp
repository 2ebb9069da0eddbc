/*
 * Moves the rings of a region sideways and rebuilds their corners. The region function settles
 * orientation first, turning holes against the outer ring and giving the distance the sign of the
 * outer area, so that one signed distance serves every ring. Each ring is then moved corner by
 * corner and its new points are measured against the old ring. A ring that fails comes back as
 * nothing: for the outer ring that empties the result, for a hole it removes just that hole.
 */
#include "orvalinth_2d/offset.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth/overloaded.hpp"

namespace orvalinth_2d::offset {

namespace {

// Smallest distance from p to the closed ring, by projecting p on each edge and clamping to its
// ends. For p = (2, 1) and the edge (0, 0) to (1, 0), t is clamped from 2 to 1 and the distance is
// sqrt(2). An empty ring gives infinity.
double distance_to_ring(const Vec2& p, const std::vector<Vec2>& ring) {
  double best = INFINITY;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2 a = ring[i], b = ring[(i + 1) % ring.size()];
    const Vec2 ab = b - a;
    const double length2 = ab.length_squared();
    double d;
    // Too short an edge counts as a point, which avoids dividing by a length near zero.
    if (!(std::sqrt(length2) > 1e-12)) {
      d = p.distance(a);
    } else {
      const double t = std::clamp((p - a).dot(ab) / length2, 0.0, 1.0);
      d = p.distance(a + ab * t);
    }
    best = std::fmin(best, d);
  }
  return best;
}

}  // namespace

std::optional<std::vector<Vec2>> offset_ring(double d, const OffsetJoin& join, const std::vector<Vec2>& ring) {
  if (ring.empty()) return std::nullopt;
  std::vector<Vec2> kept;
  for (const Vec2& p : ring) {
    // Repeated points would give edges without a direction. The loop after this one does the same
    // across the closing pair.
    if (kept.empty() || !(p.distance(kept.back()) <= 1e-12)) kept.push_back(p);
  }
  while (kept.size() >= 2 && kept.back().distance(kept.front()) <= 1e-12) kept.pop_back();
  if (kept.size() < 3) return std::nullopt;
  const std::size_t n = kept.size();
  std::vector<Vec2> out;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 w = kept[i], p = kept[(i + n - 1) % n], q = kept[(i + 1) % n];
    const double la = (w - p).length(), lb = (q - w).length();
    if (!(la > 1e-12) || !(lb > 1e-12)) continue;
    const Vec2 a = (w - p) / la, b = (q - w) / lb;
    // t is the sine of the turn, positive to the left. At corner (0, 0) of the counter-clockwise
    // unit square with d = 0.1, t is 1, in is (-0.1, 0), on is (0, -0.1) and the lines meet at m =
    // (-0.1, -0.1).
    const double t = a.x * b.y - a.y * b.x;
    const Vec2 in = w + Vec2{a.y, -a.x} * d;
    const Vec2 on = w + Vec2{b.y, -b.x} * d;
    // Parallel edges have no single meeting point and t would be a divisor near zero. On a
    // straight run in and on coincide, so one is enough.
    if (std::fabs(t) < 1e-12) {
      out.push_back(on);
      continue;
    }
    // The offset lines in + s a and on + u b meet where (on - in) x b = s (a x b).
    const Vec2 m = in + a * ((on - in).cross(b) / t);
    // Here the moved edges run into each other, so their crossing is the corner whatever the join.
    // Only on the other side does a gap open that needs one.
    if (d * t <= 0) {
      out.push_back(m);
      continue;
    }
    std::visit(orvalinth::overloaded{
                   [&](const Round& r) {
                     out.push_back(in);
                     const double start = std::atan2((in - w).y, (in - w).x);
                     double sweep = std::atan2((on - w).y, (on - w).x) - start;
                     // The difference of two atan2 values may be a full turn off; the arc must run
                     // the way the corner turns.
                     if (t < 0) {
                       while (sweep > 0) sweep -= 2 * std::numbers::pi;
                     } else {
                       while (sweep < 0) sweep += 2 * std::numbers::pi;
                     }
                     const double fragments = static_cast<double>(
                         std::clamp<std::uint64_t>(r.fragments, 3, region::max_ring_points));
                     // A quarter turn with 8 fragments takes 2 steps, so one point is added
                     // between in and on.
                     const auto steps = static_cast<std::uint64_t>(
                         std::fmax(std::ceil(std::fabs(sweep) * fragments / (2 * std::numbers::pi)), 1.0));
                     for (std::uint64_t k = 1; k < steps; ++k) {
                       const double angle = start + static_cast<double>(k) * sweep / static_cast<double>(steps);
                       out.push_back(w + Vec2{std::cos(angle), std::sin(angle)} * std::fabs(d));
                     }
                     out.push_back(on);
                   },
                   [&](const Miter& miter) {
                     // The mitre reaches |d| / cos(half the turn): 1.41 |d| at a right angle, 2
                     // |d| at a turn of 120 degrees. Beyond the limit the corner is cut.
                     if ((m - w).length() <= std::fabs(d) * miter.limit) {
                       out.push_back(m);
                     } else {
                       out.push_back(in);
                       out.push_back(on);
                     }
                   },
                   [&](const Chamfer&) {
                     out.push_back(in);
                     out.push_back(on);
                   },
               },
               join);
  }
  if (out.size() < 3) return std::nullopt;
  // A point of a sound offset is at least |d| from the old ring, less some slack for rounding.
  // Shrinking the unit square by 0.6 puts a corner at (0.6, 0.6), only 0.4 from an edge, so the
  // ring is dropped.
  const double floor = std::fabs(d) * 0.999999 - 1e-12;
  for (const Vec2& p : out) {
    if (distance_to_ring(p, ring) < floor) return std::nullopt;
  }
  return out;
}

Region offset(const Region& input, const OffsetJoin& join, double distance, std::vector<std::string>* notes) {
  if (distance == 0) return input;
  if (!input.is_finite()) {
    if (notes) notes->push_back("offset: a region point is not finite; nothing is made");
    return {};
  }
  const Region region = input.with_holes_opposed();
  const double area = region::signed_area(region.outer);
  if (region.outer.empty() || area == 0) return {};
  const double sign = std::isnan(area) ? area : (area < 0 ? -1.0 : 1.0);
  // Positive d moves to the right of travel, which is outward only for a counter-clockwise ring,
  // so a clockwise one flips the sign. Holes run the other way and therefore shrink with the same
  // d.
  const double d = distance * sign;
  // Noted once here, because offset_ring lowers the count silently at each corner.
  if (const Round* round = std::get_if<Round>(&join); round && round->fragments > region::max_ring_points && notes) {
    notes->push_back("offset: " + std::to_string(round->fragments) + " fragments are more than " +
                     std::to_string(region::max_ring_points) + "; " + std::to_string(region::max_ring_points) +
                     " used");
  }
  std::optional<std::vector<Vec2>> outer = offset_ring(d, join, region.outer);
  if (!outer) return {};
  Region out;
  out.outer = std::move(*outer);
  for (const auto& hole : region.holes) {
    if (auto ring = offset_ring(d, join, hole)) out.holes.push_back(std::move(*ring));
  }
  return out;
}

}  // namespace orvalinth_2d::offset
