// Joining open pieces into one chain, and closing loops.

#include <cmath>
#include <list>
#include <string>

#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::profile {

namespace {

BuildError chain_error(std::string message) {
  return BuildError::composed(BuildError::Kind::chain, "chain: " + std::move(message));
}

// One loop closed by the rule of closed_by; its own holes are not carried.
Profile close_one(const Profile& loop, std::optional<double> tolerance) {
  // The copy drops the holes, so closed_by has to add them back itself.
  Profile out{loop.segments, {}, loop.start};
  if (out.segments.empty()) return out;
  const Vec2 end = out.end();
  // The comparison is exact on purpose: a loop that already ends on its start keeps its last
  // segment unchanged.
  if (end.x == out.start.x && end.y == out.start.y) return out;
  const double tol = tolerance ? *tolerance : closing_tolerance(out.segments, out.start);
  // A small gap is absorbed by moving the last end, a larger one is bridged by a straight line.
  // With start (0, 0) and tolerance 0.01, an end at (0.005, 0) is moved, while an end at (3, 0)
  // gains a Line back to the start.
  if (end.distance(out.start) <= tol)
    out.segments.back() = out.segments.back().ending_at(out.start);
  else
    out.segments.push_back(Line{out.start});
  return out;
}

}  // namespace

// Grows one chain from piece 0, whose direction is kept. Each round takes the lowest-numbered
// waiting piece that touches either end, then rescans from the front, because a piece passed over
// earlier may fit the longer chain.
BuiltProfile Profile::chain(std::span<const Profile> pieces, double tolerance) {
  if (pieces.empty()) return orvalinth::unexpected(chain_error("no pieces"));
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return orvalinth::unexpected(chain_error("the tolerance must be positive and finite"));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Profile& p = pieces[i];
    if (p.segments.empty()) return orvalinth::unexpected(chain_error("piece " + std::to_string(i) + " has no segments"));
    if (!p.holes.empty())
      return orvalinth::unexpected(
          chain_error("piece " + std::to_string(i) + " has holes -- a chain is one line of segments"));
    // Such a piece would match a chain end with both of its own ends, so its direction would be
    // arbitrary.
    if (p.end().distance(p.start) <= tolerance)
      return orvalinth::unexpected(chain_error("piece " + std::to_string(i) +
                                               " is closed on its own -- there is nothing to join it to"));
  }

  Profile out{pieces[0].segments, {}, pieces[0].start};
  Vec2 chain_end = out.end();
  std::list<std::size_t> waiting;
  for (std::size_t i = 1; i < pieces.size(); ++i) waiting.push_back(i);
  const auto within = [tolerance](const Vec2& a, const Vec2& b) { return a.distance(b) <= tolerance; };
  while (!waiting.empty()) {
    const Vec2 u = out.start, v = chain_end;
    auto found = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      const Profile& p = pieces[*it];
      const Vec2 f = p.start, g = p.end();
      if (within(f, v) || within(g, v) || within(g, u) || within(f, u)) {
        found = it;
        break;
      }
    }
    // The error names the first piece still waiting, though others may be stranded with it.
    if (found == waiting.end())
      return orvalinth::unexpected(chain_error("piece " + std::to_string(waiting.front()) + " does not meet the others"));
    const Profile& p = pieces[*found];
    waiting.erase(found);
    const Vec2 f = p.start, g = p.end();
    // The branch order settles ties: appending beats prepending, so a piece that closes the loop
    // goes at the tail. For a chain (0,0) to (1,0), a piece (1,1) to (1,0) is reversed and
    // appended.
    if (within(f, v)) {
      out.segments.insert(out.segments.end(), p.segments.begin(), p.segments.end());
    } else if (within(g, v)) {
      const Profile r = p.reversed();
      out.segments.insert(out.segments.end(), r.segments.begin(), r.segments.end());
    } else if (within(g, u)) {
      out.segments.insert(out.segments.begin(), p.segments.begin(), p.segments.end());
      // Segments store no start of their own, so prepending must move the chain's start as well.
      out.start = f;
    } else {
      const Profile r = p.reversed();
      out.segments.insert(out.segments.begin(), r.segments.begin(), r.segments.end());
      out.start = g;
    }
    // Joints are not snapped: a segment begins at the actual end of the one before it.
    chain_end = out.end();
  }
  // Unlike closed_by, a wider gap is left open and no line is added.
  if (!(chain_end.x == out.start.x && chain_end.y == out.start.y) && chain_end.distance(out.start) <= tolerance)
    out.segments.back() = out.segments.back().ending_at(out.start);
  return out;
}

// Without a given tolerance, the outer loop and each hole derive their own from their own
// segments.
Profile Profile::closed_by(std::optional<double> tolerance) const {
  Profile out = close_one(*this, tolerance);
  for (const Profile& hole : holes) out.holes.push_back(close_one(hole, tolerance));
  return out;
}

}  // namespace orvalinth_dravelmont::profile
