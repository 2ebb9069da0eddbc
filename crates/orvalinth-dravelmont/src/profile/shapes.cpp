// The builders of common profile shapes.

#include <cmath>
#include <numbers>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::profile {

namespace {

using orvalinth::math::Vec3;

BuildError invalid(StaticText text) { return BuildError::fixed(BuildError::Kind::invalid_segment, text); }

// A host's count can ask for billions of vertices; past this many the builders refuse rather than
// try to allocate them.
constexpr std::uint64_t most_vertices = 1000000;

}  // namespace

// Counter-clockwise about the origin from the lower left corner. The last line ends exactly on the
// start.
Profile Profile::rect(double width, double height) {
  const double w = width / 2, h = height / 2;
  return Profile{{Line{{w, -h}}, Line{{w, h}}, Line{{-w, h}}, Line{{-w, -h}}}, {}, {-w, -h}};
}

// The length is measured over the round ends: length 10 and radius 2 give k = 3, so the cap
// centres lie 6 apart and the tips 5 from the centre. k stays non-negative while the radius is at
// most half the length.
Profile Profile::slot(double centre_x, double centre_y, double length, double radius) {
  const double k = length / 2 - radius, cx = centre_x, cy = centre_y, r = radius;
  return Profile{{Line{{cx + k, cy - r}}, Arc{{cx + k, cy + r}, {cx + k, cy}, true}, Line{{cx - k, cy + r}},
                  Arc{{cx - k, cy - r}, {cx - k, cy}, true}},
                 {},
                 {cx - k, cy - r}};
}

// Two half turns, counter-clockwise from (radius, 0) over (-radius, 0) and back.
Profile Profile::circle(double radius) {
  return Profile{{Arc{{-radius, 0}, {0, 0}, true}, Arc{{radius, 0}, {0, 0}, true}}, {}, {radius, 0}};
}

Profile Profile::polygon(std::span<const Vec2> points) { return lines_profile(points); }

BuiltProfile Profile::regular_polygon(std::uint64_t sides, double centre_x, double centre_y, double radius,
                                      double start_angle) {
  // Refused before the reserve below, which would otherwise ask for memory in proportion to the
  // count.
  if (sides > most_vertices)
    return orvalinth::unexpected(BuildError::fixed_owned(
        BuildError::Kind::invalid_segment,
        "regular_polygon: a polygon has at most 1000000 sides, not " + std::to_string(sides)));
  // Counts of 0, 1 and 2 are raised to a triangle rather than refused.
  const std::uint64_t m = sides >= 4 ? sides : 3;
  std::vector<Vec2> vertices;
  vertices.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i) {
    // The index stops at m - 1, so the first vertex is not repeated: four sides from angle 0 give
    // 0, 90, 180 and 270 degrees.
    const double theta = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(m) + start_angle;
    vertices.push_back({centre_x + radius * std::cos(theta), centre_y + radius * std::sin(theta)});
  }
  return lines_profile(vertices);
}

BuiltProfile Profile::star(std::uint64_t points, double centre_x, double centre_y, double outer_radius,
                           double inner_radius, double start_angle) {
  if (!std::isfinite(centre_x) || !std::isfinite(centre_y) || !std::isfinite(outer_radius) || !std::isfinite(start_angle))
    return orvalinth::unexpected(invalid("star: the centre, the outer radius and the angle must be finite"));
  if (!(inner_radius > 0) || !std::isfinite(inner_radius))
    return orvalinth::unexpected(invalid("star: the inner radius must be positive and finite"));
  // Both radii are finite here, so a plain comparison is enough, and the positive inner radius
  // makes the outer one positive as well.
  if (outer_radius <= inner_radius) return orvalinth::unexpected(invalid("star: the inner radius must be under the outer"));
  if (points > most_vertices)
    return orvalinth::unexpected(BuildError::fixed_owned(
        BuildError::Kind::invalid_segment, "star: a star has at most 1000000 points, not " + std::to_string(points)));
  const std::uint64_t m = points >= 4 ? points : 3;
  std::vector<Vec2> vertices;
  vertices.reserve(2 * m);
  for (std::uint64_t k = 0; k < 2 * m; ++k) {
    const double r = k % 2 == 0 ? outer_radius : inner_radius;
    // Tips and notches alternate at half the tip spacing. With five points the step is 36 degrees,
    // so the tips at even k are 72 degrees apart.
    const double theta = std::numbers::pi * static_cast<double>(k) / static_cast<double>(m) + start_angle;
    vertices.push_back({centre_x + r * std::cos(theta), centre_y + r * std::sin(theta)});
  }
  return lines_profile(vertices);
}

// The points are control points, not points to pass through. An open spline is clamped, so it
// starts at the first and ends at the last; a closed one wraps the points round and is clamped
// afterwards.
BuiltProfile Profile::spline(std::span<const Vec2> points, std::size_t degree,
                             const std::optional<std::vector<double>>& weights, bool closed) {
  const std::size_t n = points.size();
  if (degree == 0) return orvalinth::unexpected(invalid("spline: the degree must be at least 1"));
  if (n < 2 || (n == 2 && closed))
    return orvalinth::unexpected(closed ? invalid("spline: a closed spline needs at least three points")
                                        : invalid("spline: a spline needs at least two points"));
  for (const Vec2& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      return orvalinth::unexpected(invalid("spline: every point must be finite"));
  if (weights) {
    if (weights->size() != n) return orvalinth::unexpected(invalid("spline: one weight per point, or none"));
    for (double w : *weights)
      if (!(w > 0) || !std::isfinite(w))
        return orvalinth::unexpected(invalid("spline: every weight must be positive and finite"));
  }

  Profile out;
  if (!closed) {
    // A curve of degree p needs p + 1 control points, so the degree is lowered when there are too
    // few: two points give a straight line whatever was asked.
    const std::size_t p = std::min(n - 1, degree);
    NurbsSegment segment;
    // The first point becomes the profile's start and is left out of the segment, while the
    // weights still cover all n points.
    segment.points.assign(points.begin() + 1, points.end());
    segment.weights = weights;
    segment.degree = p;
    segment.knots.assign(p + 1, 0.0);
    // Evenly spaced inner knots. Five points of degree 3 give four zeros, 1/2 and four ones, which
    // is the n + p + 1 = 9 knots the curve needs.
    for (std::size_t k = 1; k + p < n; ++k) segment.knots.push_back(static_cast<double>(k) / static_cast<double>(n - p));
    segment.knots.insert(segment.knots.end(), p + 1, 1.0);
    out.start = points.front();
    out.segments.push_back(std::move(segment));
    return out;
  }

  // Closed: the first p points repeated after the last, uniform unclamped knots, then clamped so
  // that the curve starts and ends at one point.
  const std::size_t p = std::min(n, degree);
  std::vector<Vec3> control;
  std::optional<std::vector<double>> w;
  // With four points and degree 3 the control points run 0, 1, 2, 3, 0, 1, 2. The repeated ones
  // make the curve join itself smoothly.
  for (std::size_t i = 0; i < n + p; ++i) control.push_back({points[i % n].x, points[i % n].y, 0.0});
  if (weights) {
    w.emplace();
    for (std::size_t i = 0; i < n + p; ++i) w->push_back((*weights)[i % n]);
  }
  std::vector<double> knots;
  // There are n + p control points, so n + 2p + 1 knots are needed: 0 to 10 in that example.
  for (std::size_t k = 0; k <= n + 2 * p; ++k) knots.push_back(static_cast<double>(k));
  const NurbsCurve curve = orvalinth::nurbs::clamped(NurbsCurve::make(p, std::move(control), std::move(w), std::move(knots)));
  // Taken from the clamped curve, since the wrapped one need not pass through the first given
  // point.
  out.start = {curve.points.front().x, curve.points.front().y};
  NurbsSegment segment;
  for (std::size_t i = 1; i < curve.points.size(); ++i) segment.points.push_back({curve.points[i].x, curve.points[i].y});
  segment.knots = curve.knots;
  segment.degree = p;
  // The weights are kept when at least one differs from 1; otherwise the segment stays without
  // weights.
  for (double wi : curve.weights)
    if (wi != 1.0) {
      segment.weights = curve.weights;
      break;
    }
  out.segments.push_back(std::move(segment));
  return out;
}

}  // namespace orvalinth_dravelmont::profile
