#pragma once
// Planar regions: an outer ring with holes, each ring closed implicitly.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_2d::region {

using orvalinth::math::Vec2;

// The most points one region ring built from a count (a circle, an offset's round corners) may
// have; larger counts are lowered to it with a note.
inline constexpr std::uint64_t max_ring_points = std::uint64_t{1} << 20;

// Half the shoelace sum over consecutive points, the closing pair included; positive for
// counter-clockwise rings.
double signed_area(const std::vector<Vec2>& ring);

struct Region {
  std::vector<Vec2> outer;
  std::vector<std::vector<Vec2>> holes;

  // max(segments, 3) points on the circle of `radius`, starting on +x, counter-clockwise.
  static Region circle(std::uint64_t segments, double radius, std::vector<std::string>* notes = nullptr);
  // (0, 0), (w, 0), (w, h), (0, h).
  static Region square(double width, double height);

  // The largest distance of any point from the origin (NaN ignored); 0 without points.
  double radius() const;
  // Counter-clockwise triangles over the outer ring's points followed by those of every hole
  // of at least three points.
  std::pair<std::vector<Vec2>, std::vector<std::array<std::uint32_t, 3>>> triangulate() const;

  // Whether every coordinate is finite.
  bool is_finite() const;
  // A copy whose holes run against the outer ring (a hole running the outer ring's way is
  // reversed; the outer ring keeps its order).
  Region with_holes_opposed() const;

  bool operator==(const Region&) const = default;
};

}  // namespace orvalinth_2d::region
