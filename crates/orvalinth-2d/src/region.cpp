/*
 * Builds simple regions and answers questions about their rings. The sign of the shoelace area is
 * the one measure of orientation: with_holes_opposed compares it between rings, and offsets and
 * sweeps read it to tell inside from outside. Triangulation joins the rings into one point list
 * that the triangle indices refer to.
 */
#include "orvalinth_2d/region.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth_brep/fill_polygon.hpp"

namespace orvalinth_2d::region {

// The index wraps so that the last point pairs with the first. The unit square sums 0 + 1 + 1 + 0,
// giving an area of 1; an empty ring gives 0.
double signed_area(const std::vector<Vec2>& ring) {
  double sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) sum += ring[i].cross(ring[(i + 1) % ring.size()]);
  return 0.5 * sum;
}

Region Region::circle(std::uint64_t segments, double radius, std::vector<std::string>* notes) {
  std::uint64_t n = std::max<std::uint64_t>(segments, 3);
  if (n > max_ring_points) {
    if (notes) {
      notes->push_back("circle: " + std::to_string(segments) + " segments are more than " +
                       std::to_string(max_ring_points) + "; " + std::to_string(max_ring_points) + " used");
    }
    n = max_ring_points;
  }
  Region region;
  region.outer.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Each angle is worked out from i, so rounding does not build up and point 0 is exactly
    // (radius, 0).
    const double theta = static_cast<double>(i) * 2 * std::numbers::pi / static_cast<double>(n);
    region.outer.push_back({radius * std::cos(theta), radius * std::sin(theta)});
  }
  return region;
}

Region Region::square(double width, double height) { return {{{0, 0}, {width, 0}, {width, height}, {0, height}}, {}}; }

double Region::radius() const {
  double r = 0;
  auto visit = [&](const std::vector<Vec2>& ring) {
    for (const Vec2& p : ring) r = std::fmax(r, std::sqrt(p.x * p.x + p.y * p.y));
  };
  visit(outer);
  for (const auto& hole : holes) visit(hole);
  return r;
}

std::pair<std::vector<Vec2>, std::vector<std::array<std::uint32_t, 3>>> Region::triangulate() const {
  std::vector<Vec2> points = outer;
  for (const auto& hole : holes) {
    // This filter must agree with the holes the triangulator counts, or later indices would point
    // at the wrong ring.
    if (hole.size() >= 3) points.insert(points.end(), hole.begin(), hole.end());
  }
  return {std::move(points), orvalinth_brep::polygon::triangulate(outer, holes)};
}

bool Region::is_finite() const {
  auto finite = [](const std::vector<Vec2>& ring) {
    return std::all_of(ring.begin(), ring.end(), [](const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  };
  return finite(outer) && std::all_of(holes.begin(), holes.end(), finite);
}

Region Region::with_holes_opposed() const {
  Region out = *this;
  const double outer_area = signed_area(outer);
  for (auto& hole : out.holes) {
    const double area = signed_area(hole);
    // A ring of zero area has no direction, so nothing is reversed on its account.
    if ((outer_area > 0 && area > 0) || (outer_area < 0 && area < 0)) std::reverse(hole.begin(), hole.end());
  }
  return out;
}

}  // namespace orvalinth_2d::region
