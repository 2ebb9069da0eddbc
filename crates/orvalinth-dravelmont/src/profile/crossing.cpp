/*
 * Tells whether the loops of a profile cross or touch themselves or each other. Profile::crossing
 * samples the loops into points, strips near-duplicates to form rings, and tests them pair by
 * pair, returning the first conflict found. Ring tests sort the sides by least x and sweep over
 * them, so that the side-against-side test runs just on pairs whose x spans can meet. The result
 * can be turned into text, or into an error by require_simple.
 */
#include "orvalinth_dravelmont/crossing.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orvalinth/numeric.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_dravelmont::crossing {

using orvalinth::overloaded;

std::string message(const Crossing& crossing) {
  return std::visit(overloaded{[](const Boundary&) { return std::string("the profile crosses itself"); },
                               [](const Hole& c) { return "hole " + std::to_string(c.hole) + " crosses itself"; },
                               [](const HoleBoundary& c) { return "hole " + std::to_string(c.hole) + " crosses the boundary"; },
                               [](const Holes& c) {
                                 return "holes " + std::to_string(c.first) + " and " + std::to_string(c.second) + " cross";
                               }},
                    crossing);
}

// Removes points that would make sides no longer than the tolerance. The ring is implicitly
// closed, so trailing points that repeat the first go as well, while at least one point of a
// non-empty input stays.
std::vector<Vec2> ring(std::vector<Vec2> points, double tolerance) {
  std::vector<Vec2> out;
  out.reserve(points.size());
  for (const Vec2& p : points)
    if (out.empty() || !(p.distance(out.back()) <= tolerance)) out.push_back(p);
  while (out.size() > 1 && out.back().distance(out.front()) <= tolerance) out.pop_back();
  return out;
}

// Entries carry ring number 0 or 1 and the side's index; side k runs from point k to the next, the
// last one wrapping to point 0. The sweep relies on the ascending order of least_x.
std::vector<SideEntry> sides_by_x(const std::vector<Vec2>& first, const std::vector<Vec2>* second) {
  std::vector<SideEntry> entries;
  const auto add = [&](const std::vector<Vec2>& r, std::uint32_t number) {
    for (std::size_t k = 0; k < r.size(); ++k) {
      const Vec2& a = r[k];
      const Vec2& b = r[(k + 1) % r.size()];
      entries.push_back({number, k, std::fmin(a.x, b.x), std::fmax(a.x, b.x)});
    }
  };
  add(first, 0);
  if (second) add(*second, 1);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SideEntry& a, const SideEntry& b) { return orvalinth::total_less(a.least_x, b.least_x); });
  return entries;
}

bool sides_meet(const Vec2& p0, const Vec2& p1, const Vec2& q0, const Vec2& q1, double tolerance) noexcept {
  const Vec2 d = p1 - p0, e = q1 - q0;
  // A cross product is the distance from the line times the side's length, so the tolerance is
  // scaled by length instead of dividing. For a side of length 4 and tolerance 0.1 the band is
  // 0.4, and a point 0.05 off the line gives 0.2, which counts as on it.
  const double band_d = tolerance * d.length(), band_e = tolerance * e.length();
  const auto sign = [](double side, double band) { return side > band ? 1 : (side < -band ? -1 : 0); };
  const int sq0 = sign(d.cross(q0 - p0), band_d), sq1 = sign(d.cross(q1 - p0), band_d);
  const int sp0 = sign(e.cross(p0 - q0), band_e), sp1 = sign(e.cross(p1 - q0), band_e);
  struct Box {
    double x0, x1, y0, y1;
  };
  const auto box = [](const Vec2& a, const Vec2& b) {
    return Box{std::fmin(a.x, b.x), std::fmax(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.y, b.y)};
  };
  const Box bp = box(p0, p1), bq = box(q0, q1);
  const auto within = [&](const Vec2& x, const Box& b) {
    return x.x >= b.x0 - tolerance && x.x <= b.x1 + tolerance && x.y >= b.y0 - tolerance && x.y <= b.y1 + tolerance;
  };
  // With all four ends on the other's line the signs say nothing about position along it, so
  // overlap of the widened boxes decides.
  if (sq0 == 0 && sq1 == 0 && sp0 == 0 && sp1 == 0)
    return bp.x1 + tolerance >= bq.x0 && bp.x0 <= bq.x1 + tolerance && bp.y1 + tolerance >= bq.y0 &&
           bp.y0 <= bq.y1 + tolerance;
  // Both halves are needed. The side (5, -1) to (5, 1) straddles the line of (0, 0) to (1, 0), yet
  // both ends of the latter lie on one side of it, so they do not meet.
  const bool q_touches = sq0 * sq1 < 0 || (sq0 == 0 && within(q0, bp)) || (sq1 == 0 && within(q1, bp));
  const bool p_touches = sp0 * sp1 < 0 || (sp0 == 0 && within(p0, bq)) || (sp1 == 0 && within(p1, bq));
  return q_touches && p_touches;
}

namespace {

// Walks the sides sorted by x; each side meets only those whose x span can reach it.
template <class Qualifies>
bool sweep(const std::vector<SideEntry>& entries, const std::vector<Vec2>* rings[2], double tolerance,
           Qualifies&& qualifies) {
  const auto side = [&](const SideEntry& e, Vec2& a, Vec2& b) {
    const std::vector<Vec2>& r = *rings[e.ring];
    a = r[e.side];
    b = r[(e.side + 1) % r.size()];
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SideEntry& e = entries[i];
    const double reach = e.greatest_x + tolerance;
    Vec2 p0, p1;
    side(e, p0, p1);
    // The inner loop may stop at the first side beyond reach because the ones after it start no
    // further left.
    for (std::size_t j = i + 1; j < entries.size() && entries[j].least_x <= reach; ++j) {
      const SideEntry& f = entries[j];
      if (!qualifies(e, f)) continue;
      Vec2 q0, q1;
      side(f, q0, q1);
      if (sides_meet(p0, p1, q0, q1, tolerance)) return true;
    }
  }
  return false;
}

}  // namespace

// Neighbouring sides share a corner and would count as meeting, so they are left out. In a
// triangle all sides are neighbours, which is why fewer than four points need no sweep.
bool ring_meets_itself(const std::vector<Vec2>& ring, double tolerance) {
  const std::size_t n = ring.size();
  if (n < 4) return false;
  const std::vector<Vec2>* rings[2] = {&ring, &ring};
  return sweep(sides_by_x(ring, nullptr), rings, tolerance, [n](const SideEntry& a, const SideEntry& b) {
    return !(b.side == (a.side + 1) % n || a.side == (b.side + 1) % n);
  });
}

bool rings_meet(const std::vector<Vec2>& a, const std::vector<Vec2>& b, double tolerance) {
  if (a.size() < 2 || b.size() < 2) return false;
  const std::vector<Vec2>* rings[2] = {&a, &b};
  // Sides of the same ring are skipped here; a ring crossing itself is a separate question.
  return sweep(sides_by_x(a, &b), rings, tolerance, [](const SideEntry& x, const SideEntry& y) { return x.ring != y.ring; });
}

orvalinth::Result<orvalinth::Unit, BuildError> require_simple(const profile::Profile& profile, std::string_view name) {
  if (auto found = profile.crossing())
    return orvalinth::unexpected(BuildError::composed(BuildError::Kind::crossing, std::string(name) + ": " + message(*found)));
  return orvalinth::Unit{};
}

}  // namespace orvalinth_dravelmont::crossing

namespace orvalinth_dravelmont::profile {

// The order of checks fixes which conflict is reported when there are several: boundary, holes by
// themselves, holes against the boundary, then pairs of holes. Curves are judged by their sampled
// points.
std::optional<Crossing> Profile::crossing() const {
  std::vector<std::vector<Vec2>> loops;
  loops.reserve(holes.size() + 1);
  loops.push_back(points(128));
  for (const Profile& hole : holes) loops.push_back(hole.points(128));
  double scale = 0.0;
  for (const auto& loop : loops)
    for (const Vec2& p : loop) scale = std::fmax(scale, std::fmax(std::fabs(p.x), std::fabs(p.y)));
  // An infinite scale would make the tolerance infinite, and then all sides would seem to meet, so
  // the search stops with no result.
  if (std::isinf(scale)) return std::nullopt;
  // The tolerance follows the largest coordinate: about 7e-13 for a profile reaching 100.
  const double tolerance = scale * 7.105427357601002e-15;
  for (auto& loop : loops) loop = crossing::ring(std::move(loop), tolerance);

  if (crossing::ring_meets_itself(loops[0], tolerance)) return crossing::Boundary{};
  // Loop 0 is the boundary, so hole numbers are one less than the loop index.
  for (std::size_t n = 1; n < loops.size(); ++n)
    if (crossing::ring_meets_itself(loops[n], tolerance)) return crossing::Hole{n - 1};
  for (std::size_t n = 1; n < loops.size(); ++n)
    if (crossing::rings_meet(loops[n], loops[0], tolerance)) return crossing::HoleBoundary{n - 1};
  for (std::size_t i = 1; i < loops.size(); ++i)
    for (std::size_t j = i + 1; j < loops.size(); ++j)
      if (crossing::rings_meet(loops[i], loops[j], tolerance)) return crossing::Holes{i - 1, j - 1};
  return std::nullopt;
}

}  // namespace orvalinth_dravelmont::profile
