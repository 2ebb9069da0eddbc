/*
 * Turns regions into triangle meshes. The straight sweep only fills in an extrusion and lets that
 * make the mesh. The rotational sweep does its own work: it opposes the holes, limits the step
 * count, tabulates the angles, builds walls ring by ring and adds two caps when the turn is
 * partial. Walls and caps must use the same angles and the same clamping to the axis, or the mesh
 * would not close.
 */
#include "orvalinth_2d/sweep.hpp"

#include <algorithm>
#include <cmath>

#include "orvalinth_extrusion/extrusion.hpp"

namespace orvalinth_2d::sweep {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

Mesh linear(const Region& region, const Growth& growth, std::uint64_t slices, bool centre, double height,
            std::vector<std::string>* notes) {
  if (region.outer.size() < 3 || height == 0) return {};
  orvalinth_extrusion::Extrusion e;
  e.outer = orvalinth_extrusion::polygon(region.outer);
  for (const auto& hole : region.holes) e.holes.push_back(orvalinth_extrusion::polygon(hole));
  // Starting half the height below zero makes the sweep run from -height/2 to +height/2.
  e.origin = {0, 0, centre ? -0.5 * height : 0.0};
  e.extrusion_vector = {0, 0, height};
  e.end_scale = {growth.sx, growth.sy};
  e.twist = growth.twist;
  e.slices = std::max<std::uint64_t>(slices, 1);
  return e.mesh(notes);
}

Mesh rotate(const Region& input, std::uint64_t segments, double angle, std::vector<std::string>* notes) {
  if (input.outer.size() < 3) return {};
  if (!input.is_finite()) {
    if (notes) notes->push_back("rotational sweep: a region point is not finite; nothing is made");
    return {};
  }
  // With holes running against the outer ring, one winding rule makes the walls of both face away
  // from the material.
  const Region region = input.with_holes_opposed();
  if (!std::isnan(angle)) angle = std::clamp(angle, -360.0, 360.0);
  std::uint64_t n = std::max<std::uint64_t>(segments, 3);
  std::uint64_t edges = region.outer.size();
  for (const auto& hole : region.holes) edges += hole.size();
  // Upper bound for the two caps: a polygon with holes splits into points + 2 x holes - 2
  // triangles. The angle test has to match the one that adds the caps below.
  const std::uint64_t cap_room = std::fabs(angle) < 359.999 ? 2 * (edges + 2 * region.holes.size()) : 0;
  // Each edge makes two triangles per step, so a square profile turned fully has room for
  // 1,048,576 / 8 = 131,072 steps. The comparison comes first because the unsigned subtraction
  // would wrap.
  const std::uint64_t room = max_sweep_triangles > cap_room ? (max_sweep_triangles - cap_room) / (2 * edges) : 0;
  if (room == 0) {
    if (notes) notes->push_back("rotational sweep: the profile has too many points; nothing is made");
    return {};
  }
  if (n > room) {
    if (notes) {
      notes->push_back("rotational sweep: " + std::to_string(segments) + " segments would make more than " +
                       std::to_string(max_sweep_triangles) + " triangles; " + std::to_string(room) + " used");
    }
    n = room;
  }
  const double area = region::signed_area(region.outer);
  const double full = angle * 0.017453292519943295;
  // A negative angle turns the other way round: the winding is swapped so that the solid stays
  // outward.
  const bool turned_back = angle < 0;
  // A clockwise outer ring and a negative turn each flip the facing, so together they cancel out.
  const bool forward = (area > 0) != turned_back;
  auto at = [&](double r, double theta, double z) { return Vec3{r * std::cos(theta), r * std::sin(theta), z}; };
  // The turn of every step, worked out once: (cos, sin) of theta_i, the last one at the end angle.
  std::vector<std::pair<double, double>> turn(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) {
    // The last step takes the end angle itself instead of a rounded product, so the wall ends on
    // the very points the end cap computes.
    const double theta = i == n ? full : static_cast<double>(i) / static_cast<double>(n) * full;
    turn[i] = {std::cos(theta), std::sin(theta)};
  }
  auto on = [&](double r, std::uint64_t i, double z) { return Vec3{r * turn[i].first, r * turn[i].second, z}; };
  Mesh mesh;
  std::vector<const std::vector<region::Vec2>*> rings{&region.outer};
  for (const auto& hole : region.holes) rings.push_back(&hole);
  for (const auto* ring : rings) {
    for (std::size_t k = 0; k < ring->size(); ++k) {
      const region::Vec2 p = (*ring)[k], q = (*ring)[(k + 1) % ring->size()];
      // Points left of the axis are pulled onto it, and the caps do the same. On the axis p0 and
      // p1 coincide.
      const double ra = std::fmax(p.x, 0.0), rb = std::fmax(q.x, 0.0);
      for (std::uint64_t i = 0; i < n; ++i) {
        const Vec3 p0 = on(ra, i, p.y), p1 = on(ra, i + 1, p.y), q0 = on(rb, i, q.y), q1 = on(rb, i + 1, q.y);
        if (forward) {
          mesh.push_flat_triangle(p0, p1, q0);
          mesh.push_flat_triangle(q0, p1, q1);
        } else {
          mesh.push_flat_triangle(p0, q0, p1);
          mesh.push_flat_triangle(q0, q1, p1);
        }
      }
    }
  }
  if (std::fabs(angle) < 359.999) {
    const auto cap = region.triangulate();
    const std::vector<region::Vec2>& points = cap.first;
    for (const auto& t : cap.second) {
      if (t[0] >= points.size() || t[1] >= points.size() || t[2] >= points.size()) continue;
      // Region coordinates map to x and z here. A counter-clockwise triangle in that plane faces
      // -y, which is away from a positive turn, so the start cap keeps its order and the end cap
      // reverses it; a negative turn swaps both.
      auto start = [&](std::uint32_t i) { return Vec3{std::fmax(points[i].x, 0.0), 0, points[i].y}; };
      auto end = [&](std::uint32_t i) { return at(std::fmax(points[i].x, 0.0), full, points[i].y); };
      if (!turned_back) {
        mesh.push_flat_triangle(start(t[0]), start(t[1]), start(t[2]));
        mesh.push_flat_triangle(end(t[0]), end(t[2]), end(t[1]));
      } else {
        mesh.push_flat_triangle(start(t[0]), start(t[2]), start(t[1]));
        mesh.push_flat_triangle(end(t[0]), end(t[1]), end(t[2]));
      }
    }
  }
  return mesh;
}

}  // namespace orvalinth_2d::sweep
