#pragma once
// Measures of profiles shared by the profile tests.

#include <cmath>
#include <vector>

#include "orvalinth_dravelmont/profile.hpp"

namespace profile_fixtures {

using orvalinth::math::Vec2;
using orvalinth_dravelmont::profile::Polyline;
using orvalinth_dravelmont::profile::Profile;

// The shoelace area of a polyline (closed back to its first point).
inline double shoelace(const std::vector<Vec2>& pts) {
  return 0.5 * orvalinth_dravelmont::profile::twice_signed_area(pts);
}

// The net area of a profile's outline at `tolerance`: the outer loop's area less its holes',
// each taken by size.
inline double net_area(const Profile& p, double tolerance = 1e-6) {
  const std::vector<Polyline> loops = p.outline_within(tolerance);
  double area = 0.0;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const double a = std::fabs(shoelace(loops[i].points));
    area += i == 0 ? a : -a;
  }
  return area;
}

// The net area of a list of profiles.
inline double net_area(const std::vector<Profile>& ps, double tolerance = 1e-6) {
  double area = 0.0;
  for (const Profile& p : ps) area += net_area(p, tolerance);
  return area;
}

inline Profile segment_line(Vec2 a, Vec2 b) { return Profile{{orvalinth_dravelmont::profile::Line{b}}, {}, a}; }

}  // namespace profile_fixtures
