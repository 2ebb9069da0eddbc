// One profile with holes from separate closed loops.

#include <cmath>
#include <string>

#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::profile {

namespace {

// Builds one profile from separate closed loops, taking the loop of largest area as the boundary
// and the others as its holes. Each loop is first checked and closed, then sampled into a ring
// used for the area and containment tests. Crossings are ruled out before containment is tested,
// because only then does a single point of a loop tell on which side the whole loop lies. The
// first failed check ends the build with an error that names loops by their input number.
BuildError loops_error(std::string message) {
  return BuildError::composed(BuildError::Kind::loops, "from_loops: " + std::move(message));
}

std::string n(std::size_t i) { return std::to_string(i); }

}  // namespace

BuiltProfile Profile::from_loops(std::span<const Profile> loops) {
  if (loops.empty()) return orvalinth::unexpected(loops_error("no loops"));
  std::vector<Profile> closed;
  closed.reserve(loops.size());
  for (std::size_t j = 0; j < loops.size(); ++j) {
    const Profile& loop = loops[j];
    if (loop.segments.empty()) return orvalinth::unexpected(loops_error("loop " + n(j) + " has no segments"));
    if (!loop.holes.empty())
      return orvalinth::unexpected(loops_error("loop " + n(j) + " has holes -- give each loop on its own"));
    const Vec2 end = loop.end();
    if (!(end.distance(loop.start) <= closing_tolerance(loop.segments, loop.start)))
      return orvalinth::unexpected(loops_error("loop " + n(j) + " is open -- it does not come back to its start"));
    closed.push_back(loop.closed_by(std::nullopt));
  }

  std::vector<std::vector<Vec2>> rings;
  std::vector<double> areas;
  for (const Profile& loop : closed) {
    rings.push_back(loop.points(24));
    areas.push_back(0.5 * twice_signed_area(rings.back()));
  }
  for (std::size_t j = 0; j < closed.size(); ++j) {
    double s = 2.2250738585072014e-308;
    for (const Vec2& p : rings[j]) s = std::fmax(s, std::fmax(std::fabs(p.x), std::fabs(p.y)));
    // The limit scales with the largest coordinate, so it does not depend on units: coordinates up
    // to 1000 require an area above 0.000001. The negated comparison also rejects a NaN area.
    if (!(std::fabs(areas[j]) > 1e-12 * s * s))
      return orvalinth::unexpected(loops_error("loop " + n(j) + " encloses no area"));
  }
  // Areas are compared without sign, so a loop's direction does not matter. On a tie the later
  // loop wins: areas 4, 9, 9 pick loop 2.
  std::size_t w = 0;
  for (std::size_t j = 1; j < closed.size(); ++j)
    if (std::fabs(areas[j]) >= std::fabs(areas[w])) w = j;

  Profile out{closed[w].segments, {}, closed[w].start};
  // Taking out the boundary shifts the hole numbers. With three loops and w = 1 this holds 0 and
  // 2, so hole 1 is reported as loop 2.
  std::vector<std::size_t> input_of;  // hole position -> input loop number
  for (std::size_t j = 0; j < closed.size(); ++j)
    if (j != w) {
      out.holes.push_back(closed[j]);
      input_of.push_back(j);
    }

  if (auto found = out.crossing()) {
    using namespace crossing;
    return orvalinth::unexpected(std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, Boundary>) return loops_error("loop " + n(w) + " crosses itself");
          else if constexpr (std::is_same_v<C, Hole>) return loops_error("loop " + n(input_of[c.hole]) + " crosses itself");
          else if constexpr (std::is_same_v<C, HoleBoundary>)
            return loops_error("loop " + n(input_of[c.hole]) + " crosses loop " + n(w));
          else return loops_error("loops " + n(input_of[c.first]) + " and " + n(input_of[c.second]) + " cross");
        },
        *found));
  }

  for (std::size_t h = 0; h < input_of.size(); ++h) {
    const std::size_t j = input_of[h];
    const Vec2 q = rings[j].front();
    if (!inside_ring(rings[w], q))
      return orvalinth::unexpected(loops_error("loop " + n(j) + " lies outside loop " + n(w)));
    // Each hole is tested against every other, so nesting is found whichever of the two loops was
    // given first.
    for (std::size_t o : input_of)
      if (o != j && inside_ring(rings[o], q))
        return orvalinth::unexpected(loops_error("loop " + n(j) + " lies inside loop " + n(o) +
                                                 " -- a loop inside a hole is not supported"));
  }
  return out;
}

}  // namespace orvalinth_dravelmont::profile
