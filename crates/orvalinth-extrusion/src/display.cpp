// Display edges and isocurves of extrusions.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth_extrusion/extrusion.hpp"
#include "orvalinth_extrusion/profile.hpp"

namespace orvalinth_extrusion {

// Traces each flagged profile point from the start to the end of the sweep, one polyline per
// point. Points past the end of the shorter list are ignored.
std::vector<std::vector<Vec3>> Extrusion::sweep_lines(const std::vector<Vec2>& points, const std::vector<bool>& flags,
                                                      double row_edge, float quality) const {
  std::vector<std::vector<Vec3>> lines;
  const double extent = size();
  for (std::size_t i = 0; i < points.size() && i < flags.size(); ++i) {
    if (!flags[i]) continue;
    const Vec3 corner{points[i].x, points[i].y, 0};
    // All four control points sit on the corner, so this wall has no width and patch_rows
    // subdivides only for the path of that one point, which bends when the extrusion is twisted.
    const Wall wall({RationalBezier{{corner, corner, corner, corner}, {1, 1, 1, 1}}}, *this, false);
    std::vector<Vec3> line;
    for (double v : patch_rows(wall, extent, row_edge, quality)) {
      line.push_back(place(points[i].x, points[i].y, std::clamp(v, 0.0, 1.0)));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Lists, ring by ring, the rims at both ends and then the lines swept by the flagged points. The
// canonical loops serve only to find the row length, so these lines are divided by the same limit
// as the rows of the curved mesh.
std::vector<std::vector<Vec3>> Extrusion::edges(float quality) const {
  const auto [outer_ring, hole_rings] = canonical_loops();
  const double edge = row_edge(outer_ring, hole_rings, quality);
  std::vector<std::vector<Vec3>> out;
  for (const ProfileRing& ring : profile_rings(quality)) {
    if (ring.points.size() <= 1) continue;
    for (double v : {0.0, 1.0}) {
      std::vector<Vec3> line;
      for (const Vec2& p : ring.points) line.push_back(place(p.x, p.y, v));
      // A closed ring does not repeat its first point, so the rim has to be closed here.
      if (ring.closed) line.push_back(line.front());
      out.push_back(std::move(line));
    }
    for (auto& line : sweep_lines(ring.points, ring.flags, edge, quality)) out.push_back(std::move(line));
  }
  return out;
}

// The rims are the exact profile segments placed at either end, all of them ahead of the swept
// lines. Each swept line becomes one straight Bezier per station interval, so five stations give
// four curves.
std::vector<RationalBezier> Extrusion::edge_curves(float quality) const {
  const auto [outer_ring, hole_rings] = canonical_loops();
  const double edge = row_edge(outer_ring, hole_rings, quality);
  std::vector<RationalBezier> out;
  std::vector<const std::vector<RationalBezier>*> rings{&outer_ring};
  for (const auto& hole : hole_rings) rings.push_back(&hole);
  for (const auto* ring : rings) {
    for (double v : {0.0, 1.0}) {
      const Ring placed = placed_ring(*this, *ring, v);
      out.insert(out.end(), placed.begin(), placed.end());
    }
  }
  for (const ProfileRing& ring : profile_rings(quality)) {
    if (ring.points.size() <= 1) continue;
    for (const auto& line : sweep_lines(ring.points, ring.flags, edge, quality)) {
      for (std::size_t i = 1; i < line.size(); ++i) out.push_back(RationalBezier::line(line[i - 1], line[i]));
    }
  }
  return out;
}

std::vector<Vec3> ring_isocurves(const std::vector<Vec3>& base, bool closed, const Vec3& extrusion_vector, double t) {
  std::vector<Vec3> ring;
  ring.reserve(base.size() + 1);
  for (const Vec3& p : base) ring.push_back(p + extrusion_vector * t);
  if (closed && !ring.empty()) ring.push_back(ring.front());
  return ring;
}

// Draws copies of each ring along the sweep and straight lines through its smooth points. A count
// of zero gives nothing, and rings of two points or fewer are skipped.
std::vector<std::vector<Vec3>> Extrusion::isocurves(std::uint64_t count) const {
  std::vector<std::vector<Vec3>> out;
  if (count == 0) return out;
  const double tolerance = flatten_tolerance(outer);
  std::vector<const std::vector<RationalBezier>*> rings{&outer};
  for (const auto& hole : holes) rings.push_back(&hole);
  for (const auto* ring : rings) {
    const FlatLoop flat = flatten_loop(*ring, tolerance);
    const std::size_t n = flat.points.size();
    if (n <= 2) continue;
    std::vector<Vec3> base;
    for (const Vec2& p : flat.points) base.push_back(origin + x_axis * p.x + y_axis * p.y);
    const bool closed = !loop_is_open(*ring);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
      // Corners are left out, so a ring made only of corners, such as a plain polygon, has no
      // isocurves at all.
      if (!flat.corners[i]) kept.push_back(i);
    }
    if (kept.empty()) continue;
    out.push_back(ring_isocurves(base, closed, extrusion_vector, 0));
    // The inner copies divide the sweep evenly: a count of 3 puts them at 0.25, 0.5 and 0.75,
    // between the two end rings.
    for (std::uint64_t k = 1; k <= count; ++k) {
      out.push_back(ring_isocurves(base, closed, extrusion_vector,
                                   static_cast<double>(k) / static_cast<double>(count + 1)));
    }
    out.push_back(ring_isocurves(base, closed, extrusion_vector, 1));
    double turning = 0;
    for (std::size_t j : kept) {
      // Adding n before subtracting keeps the unsigned index from wrapping below zero at the first
      // point.
      const Vec3 a = base[j] - base[(n + j - 1) % n];
      const Vec3 b = base[(j + 1) % n] - base[j];
      const double la = a.length(), lb = b.length();
      // Rounding can push the dot product just past 1, where acos would return NaN, hence the
      // clamp. Zero-length steps have no direction and add no turning.
      if (la > 1e-30 && lb > 1e-30) turning += std::acos(std::clamp((a / la).dot(b / lb), -1.0, 1.0));
    }
    // The number of lines follows how far the smooth parts turn: a full circle has four quarters,
    // so a count of 2 gives 8 lines. A slight bend still counts as one quarter, and there are at
    // least two lines.
    const auto quarters = static_cast<std::uint64_t>(std::fmax(std::round(turning / (std::numbers::pi / 2)), 1.0));
    const std::uint64_t lines = std::max<std::uint64_t>(count * quarters, 2);
    const std::uint64_t kept_count = kept.size();
    for (std::uint64_t l = 0; l < lines; ++l) {
      // Spreads the lines evenly over the kept points: 32 points and 4 lines pick 0, 8, 16 and 24.
      const std::size_t u = kept[static_cast<std::size_t>(l * kept_count / lines)];
      out.push_back({base[u], base[u] + extrusion_vector});
    }
  }
  return out;
}

}  // namespace orvalinth_extrusion
