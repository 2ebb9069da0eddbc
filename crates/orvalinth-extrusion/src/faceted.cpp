// The faceted mesh of an extrusion: flat walls between placed polylines, ear-clipped caps.

#include <algorithm>
#include <cmath>

#include "orvalinth_brep/fill_polygon.hpp"
#include "orvalinth_extrusion/extrusion.hpp"
#include "orvalinth_extrusion/profile.hpp"

namespace orvalinth_extrusion {

namespace {

using orvalinth::mesh::Mesh;

// Shoelace sum, positive for a counter-clockwise ring; the modulo closes the ring from the last
// point to the first. The unit square drawn from (0, 0) through (1, 0) gives crosses 0, 1, 1, 0
// and so an area of 1.
double signed_area(const std::vector<Vec2>& points) {
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) sum += points[i].cross(points[(i + 1) % points.size()]);
  return 0.5 * sum;
}

}  // namespace

// Gives each triangle three vertices of its own that carry the face normal, so neighbouring walls
// share no vertex and shade flat. The order a, b, c decides which way the normal points.
void add_tri(Mesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 n = (b - a).cross(c - a);
  const double length = n.length();
  // A triangle with no area has no direction to normalise; the fixed axis avoids dividing by zero.
  const Vec3 normal = length > 1e-30 ? n / length : Vec3{0, 0, 1};
  mesh.push_vertex(a, normal, 0, 0);
  mesh.push_vertex(b, normal, 0, 0);
  mesh.push_vertex(c, normal, 0, 0);
  const auto k = static_cast<std::uint32_t>(mesh.positions.size() - 3);
  mesh.push_triangle(k, k + 1, k + 2);
}

Mesh Extrusion::mesh(std::vector<std::string>* notes) const {
  Mesh out;
  bool finite = finite_ring(outer);
  for (const auto& hole : holes) finite = finite && finite_ring(hole);
  if (!finite) {
    if (notes) notes->push_back("extrusion: a profile point is not finite; nothing is made");
    return out;
  }
  const double tolerance = flatten_tolerance(outer);
  std::vector<Vec2> outer_points = flatten_loop(outer, tolerance).points;
  if (outer_points.size() < 3 || extrusion_vector.length_squared() == 0) return out;
  std::vector<std::vector<Vec2>> hole_points;
  for (const auto& hole : holes) hole_points.push_back(flatten_loop(hole, tolerance).points);
  std::uint64_t s = std::max<std::uint64_t>(slices, 1);

  // The wall windings below count on the outer ring running counter-clockwise and the holes
  // clockwise, which puts the material on the left of each ring.
  if (signed_area(outer_points) < 0) std::reverse(outer_points.begin(), outer_points.end());
  for (auto& hole : hole_points) {
    if (signed_area(hole) > 0) std::reverse(hole.begin(), hole.end());
  }
  Vec3 n = z_axis.length() > 1e-30 ? z_axis / z_axis.length() : Vec3{0, 0, 1};
  // Extruding against the frame's z axis would turn the walls inside out, so their windings are
  // swapped, and n is flipped to point along the extrusion.
  const bool reversed = extrusion_vector.dot(n) < 0;
  if (reversed) n = -n;
  const bool open = loop_is_open(outer);

  // Wall segments per row, ring by ring, and the bound on the whole mesh.
  std::vector<const std::vector<Vec2>*> rings{&outer_points};
  for (const auto& hole : hole_points) rings.push_back(&hole);
  std::uint64_t segments = 0, cap_points = 0;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const std::size_t len = rings[r]->size();
    if (len < 2) continue;
    // An open outer ring gets no wall between its last and first point; holes are taken as closed.
    segments += (r == 0 && open) ? len - 1 : len;
    if (len >= 3) cap_points += r == 0 ? len : len + 2;  // each hole's bridge adds two
  }
  const std::uint64_t cap_triangles = (cap_start ? cap_points : 0) + (cap_end ? cap_points : 0);
  if (cap_triangles + 2 * segments > max_sweep_triangles) {
    if (notes) {
      notes->push_back("extrusion: " + std::to_string(segments) + " wall segments make more than " +
                       std::to_string(max_sweep_triangles) + " triangles; nothing is made");
    }
    return out;
  }
  // The check above leaves room for at least one slice, so this cannot come out as zero. The caps
  // are counted first, as their size does not depend on the slices.
  const std::uint64_t fitting = (max_sweep_triangles - cap_triangles) / (2 * segments);
  if (s > fitting) {
    if (notes) {
      notes->push_back("extrusion: " + std::to_string(s) + " slices would make more than " +
                       std::to_string(max_sweep_triangles) + " triangles; " + std::to_string(fitting) + " used");
    }
    s = fitting;
  }

  for (std::size_t r = 0; r < rings.size(); ++r) {
    const std::vector<Vec2>& ring = *rings[r];
    const std::size_t len = ring.size();
    if (len < 2) continue;
    const std::size_t m = (r == 0 && open) ? len - 1 : len;
    std::vector<Vec3> a(len), b(len);
    for (std::size_t i = 0; i < len; ++i) a[i] = place(ring[i].x, ring[i].y, 0);
    for (std::uint64_t j = 0; j < s; ++j) {
      // The last row divides s by s and gets exactly 1, the same v the end cap is placed with, so
      // the rim positions agree.
      const double v = static_cast<double>(j + 1) / static_cast<double>(s);
      for (std::size_t i = 0; i < len; ++i) b[i] = place(ring[i].x, ring[i].y, v);
      for (std::size_t i = 0; i < m; ++i) {
        const std::size_t i1 = (i + 1) % len;
        if (reversed) {
          add_tri(out, a[i], b[i], a[i1]);
          add_tri(out, a[i1], b[i], b[i1]);
        } else {
          add_tri(out, a[i], a[i1], b[i]);
          add_tri(out, a[i1], b[i1], b[i]);
        }
      }
      std::swap(a, b);
    }
  }

  const std::vector<orvalinth_brep::polygon::Triple> triangles =
      orvalinth_brep::polygon::triangulate(outer_points, hole_points);
  // The triples index the outer points followed by the holes, so the vertices have to be written
  // in that same order.
  std::vector<Vec2> cap = outer_points;
  for (const auto& hole : hole_points) {
    if (hole.size() >= 3) cap.insert(cap.end(), hole.begin(), hole.end());
  }
  auto write_cap = [&](double v, bool end) {
    const auto k = static_cast<std::uint32_t>(out.positions.size());
    const Vec3 normal = end ? n : -n;
    for (const Vec2& p : cap) out.push_vertex(place(p.x, p.y, v), normal, 0, 0);
    // Upwards, the end cap keeps the triangulation's winding and the start cap flips it; downwards
    // it is the other way round.
    const bool keep = end != reversed;
    for (const auto& t : triangles) {
      if (keep) {
        out.push_triangle(k + t[0], k + t[1], k + t[2]);
      } else {
        out.push_triangle(k + t[0], k + t[2], k + t[1]);
      }
    }
  };
  if (cap_start) write_cap(0, false);
  if (cap_end) write_cap(1, true);
  out.uvs.clear();
  return out;
}

}  // namespace orvalinth_extrusion
