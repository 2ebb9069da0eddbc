// Tessellated CSG primitives.

#include "orvalinth_csg/primitive.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth_csg/bsp.hpp"

namespace orvalinth_csg::primitive {

namespace {

// Triangles a round primitive makes for n segments (before degenerate ones vanish).
std::uint64_t triangles_for(RoundShape shape, std::uint64_t n) {
  // Each case must match the loops of its builder: a frustum step pushes two cap and two side
  // triangles, and the other two push two triangles per quad. The sphere's ring count, max(n / 2,
  // 2), repeats the one in `sphere`, so change both together. With n = 8 that is 4 rings and 2 * 8
  // * 4 = 64 triangles.
  switch (shape) {
    case RoundShape::frustum: return 4 * n;
    case RoundShape::sphere: return 2 * n * std::max<std::uint64_t>(n / 2, 2);
    case RoundShape::torus: return 2 * n * n;
  }
  return n;
}

const char* shape_name(RoundShape shape) {
  switch (shape) {
    case RoundShape::frustum: return "frustum";
    case RoundShape::sphere: return "sphere";
    case RoundShape::torus: return "torus";
  }
  return "primitive";
}

// The angle of step i out of n, with the step after the last one closing on angle 0 exactly.
double ring_angle(std::uint64_t i, std::uint64_t n, double full) {
  // Without this, sin(2 * pi) in doubles comes out slightly off zero, and the last step would miss
  // the first corner by a few bits, leaving a seam.
  if (i >= n) return 0;
  return static_cast<double>(i) * full / static_cast<double>(n);
}

// Splits the quad along the a-c diagonal. Both triangles keep the a, b, c, d order, so callers
// must list corners counter-clockwise as seen from outside.
void push_quad(Mesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  mesh.push_flat_triangle(a, b, c);
  mesh.push_flat_triangle(a, c, d);
}

}  // namespace

// Returns the requested count, raised to at least 3, if its triangles fit the limit; otherwise it
// bisects for the largest count that does. This works because `triangles_for` never falls as n
// grows. A note is written only when the count is lowered, not when it is raised to 3, and `notes`
// may be null.
std::uint64_t bounded_segments(RoundShape shape, std::uint64_t segments, std::vector<std::string>* notes) {
  std::uint64_t n = std::max<std::uint64_t>(segments, 3);
  // Every count within the bound lies below 2^21, where the products cannot overflow.
  constexpr std::uint64_t ceiling = std::uint64_t{1} << 21;
  if (n < ceiling && triangles_for(shape, n) <= max_primitive_triangles) return n;
  std::uint64_t lo = 3, hi = std::min(n, ceiling);
  while (lo < hi) {
    // The midpoint rounds up so that `lo = mid` always makes progress: with lo = 3 and hi = 4,
    // rounding down would give 3 again and loop forever.
    std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (triangles_for(shape, mid) <= max_primitive_triangles) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  if (notes) {
    notes->push_back(std::string(shape_name(shape)) + ": " + std::to_string(segments) +
                     " segments would make more than " + std::to_string(max_primitive_triangles) + " triangles; " +
                     std::to_string(lo) + " used");
  }
  return lo;
}

// Builds a right-handed frame around the normalized axis; an axis that is too short, or whose
// length is NaN, becomes +z.
Frame Frame::from_axis(const Vec3& origin, const Vec3& axis) {
  double length = axis.length();
  Vec3 z = length > 1e-30 ? axis / length : Vec3{0, 0, 1};
  double ax = std::fabs(z.x), ay = std::fabs(z.y), az = std::fabs(z.z);
  Vec3 reference;
  // The reference is a world axis other than the one z leans to most, so the cross product cannot
  // collapse. For z = (0, 0, 1) it is (1, 0, 0), which gives x = (0, 1, 0) and y = (-1, 0, 0).
  if (ax >= ay && ax >= az) {
    reference = {0, 1, 0};
  } else if (ay < az) {
    reference = {1, 0, 0};
  } else {
    reference = {0, 0, 1};
  }
  Vec3 x = z.cross(reference).normalized_or({0, 0, 1});
  return {origin, x, z.cross(x), z};
}

// The frame's origin is one corner, not the centre. The quads face outward for positive sizes in a
// right-handed frame.
Mesh block(const Frame& frame, double sx, double sy, double sz) {
  auto p = [&](int i, int j, int k) { return frame.at(i * sx, j * sy, k * sz); };
  Mesh mesh;
  push_quad(mesh, p(0, 0, 0), p(0, 1, 0), p(1, 1, 0), p(1, 0, 0));
  push_quad(mesh, p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1));
  push_quad(mesh, p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1));
  push_quad(mesh, p(0, 1, 0), p(0, 1, 1), p(1, 1, 1), p(1, 1, 0));
  push_quad(mesh, p(0, 0, 0), p(0, 0, 1), p(0, 1, 1), p(0, 1, 0));
  push_quad(mesh, p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1));
  return mesh;
}

// Stands in for the half-space with a cube of edge 2 * size, one face centred on the frame's
// origin. With size 10 it spans z from -20 to 0, or from 0 to 20 when flipped.
Mesh half_space(const Frame& frame, bool flip, double size) {
  const double s = flip ? -1.0 : 1.0;
  const double l = size;
  // y changes sign together with z to keep the frame right-handed; negating z alone would turn the
  // faces of `block` inward.
  Frame box{frame.origin - frame.x * l - frame.y * (l * s) - frame.z * (2 * l * s), frame.x, frame.y * s,
            frame.z * s};
  return block(box, 2 * l, 2 * l, 2 * l);
}

Mesh boxed_half_space(const Frame& frame, bool flip, const Vec3& corner, double sx, double sy, double sz) {
  // The cube replaces a true half-space only while the whole box lies within `size` of the frame's
  // origin. For an origin inside the box this holds, as its diagonal is at most about 1.73 times
  // the largest side.
  const double size = 4 * std::fmax(sx, std::fmax(sy, sz));
  std::vector<bsp::Polygon> half = bsp::from_mesh(half_space(frame, flip, size));
  std::vector<bsp::Polygon> box = bsp::from_mesh(block(Frame{corner, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, sx, sy, sz));
  return bsp::to_mesh(bsp::combine(std::move(half), std::move(box), bsp::BooleanOp::intersection));
}

Mesh wedge(const Frame& frame, double dx, double dy, double dz, double top) {
  // Rejects negative and NaN widths, and also guards `std::clamp`, which requires its lower bound
  // not to exceed the upper one.
  if (!(dx >= 0)) return {};
  // With dx = 4, a top of 6 becomes 4 and gives a plain block, while -1 becomes 0 and narrows the
  // top to an edge.
  const double t = std::clamp(top, 0.0, dx);
  auto p = [&](double a, double b, double c) { return frame.at(a, b, c); };
  Mesh mesh;
  push_quad(mesh, p(0, 0, 0), p(0, dy, 0), p(dx, dy, 0), p(dx, 0, 0));
  push_quad(mesh, p(0, 0, dz), p(t, 0, dz), p(t, dy, dz), p(0, dy, dz));
  push_quad(mesh, p(0, 0, 0), p(dx, 0, 0), p(t, 0, dz), p(0, 0, dz));
  push_quad(mesh, p(0, dy, 0), p(0, dy, dz), p(t, dy, dz), p(dx, dy, 0));
  push_quad(mesh, p(0, 0, 0), p(0, 0, dz), p(0, dy, dz), p(0, dy, 0));
  push_quad(mesh, p(dx, 0, 0), p(dx, dy, 0), p(t, dy, dz), p(t, 0, dz));
  return mesh;
}

Mesh frustum(const Frame& frame, std::uint64_t segments, double height, double bottom_radius, double top_radius,
             std::vector<std::string>* notes) {
  const std::uint64_t n = bounded_segments(RoundShape::frustum, segments, notes);
  const double full = 2 * std::numbers::pi;
  auto bottom = [&](std::uint64_t i) {
    double a = ring_angle(i, n, full);
    return frame.at(bottom_radius * std::cos(a), bottom_radius * std::sin(a), 0);
  };
  auto top = [&](std::uint64_t i) {
    double a = ring_angle(i, n, full);
    return frame.at(top_radius * std::cos(a), top_radius * std::sin(a), height);
  };
  const Vec3 top_centre = frame.origin + frame.z * height;
  Mesh mesh;
  for (std::uint64_t i = 0; i < n; ++i) {
    const Vec3 p0 = bottom(i), p1 = bottom(i + 1), q0 = top(i), q1 = top(i + 1);
    // The bottom cap runs p1 before p0 so that it faces down, against the top cap. With a zero top
    // radius q0 and q1 coincide, leaving one cap and one side triangle with area per step.
    mesh.push_flat_triangle(frame.origin, p1, p0);
    mesh.push_flat_triangle(top_centre, q0, q1);
    mesh.push_flat_triangle(p0, p1, q1);
    mesh.push_flat_triangle(p0, q1, q0);
  }
  return mesh;
}

Mesh cylinder(const Frame& frame, std::uint64_t segments, double height, double radius,
              std::vector<std::string>* notes) {
  return frustum(frame, segments, height, radius, radius, notes);
}

Mesh cone(const Frame& frame, std::uint64_t segments, double height, double radius, double semi_angle,
          std::vector<std::string>* notes) {
  // The angle is in radians, measured between axis and side. Radius 5 at pi / 4 leaves a top of
  // about 2 at height 3; at height 8 the result of -3 is raised to 0, so the tip still sits at the
  // full height.
  double top = radius - std::tan(semi_angle) * height;
  top = std::isnan(top) ? 0.0 : std::fmax(top, 0.0);
  return frustum(frame, segments, height, radius, top, notes);
}

Mesh sphere(const Vec3& centre, std::uint64_t segments, double radius, std::vector<std::string>* notes) {
  const std::uint64_t n = bounded_segments(RoundShape::sphere, segments, notes);
  const std::uint64_t rings = std::max<std::uint64_t>(n / 2, 2);
  auto at = [&](std::uint64_t i, std::uint64_t j) {
    double phi = static_cast<double>(i) * std::numbers::pi / static_cast<double>(rings);
    double theta = ring_angle(j, n, 2 * std::numbers::pi);
    return centre + Vec3{radius * std::sin(phi) * std::cos(theta), radius * std::sin(phi) * std::sin(theta),
                         radius * std::cos(phi)};
  };
  Mesh mesh;
  for (std::uint64_t i = 0; i < rings; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) {
      // i runs from the +z pole down and j around the axis, which makes the quads face outward. In
      // the first ring a and d are the same pole point, so the second triangle has no area.
      push_quad(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  return mesh;
}

Mesh torus(const Frame& frame, std::uint64_t segments, double major_radius, double minor_radius,
           std::vector<std::string>* notes) {
  const std::uint64_t n = bounded_segments(RoundShape::torus, segments, notes);
  const double full = 2 * std::numbers::pi;
  auto at = [&](std::uint64_t i, std::uint64_t j) {
    // Both angles go through `ring_angle`, so the surface closes exactly around the axis and
    // around the tube.
    double theta = ring_angle(i, n, full), phi = ring_angle(j, n, full);
    double r = major_radius + minor_radius * std::cos(phi);
    return frame.at(r * std::cos(theta), r * std::sin(theta), minor_radius * std::sin(phi));
  };
  Mesh mesh;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) push_quad(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
  }
  return mesh;
}

Mesh polyhedron(const std::vector<Vec3>& points, const std::vector<std::vector<std::uint32_t>>& faces,
                bool keep_order) {
  Mesh mesh;
  for (const auto& face : faces) {
    // Fans each face from its first corner, which suits convex faces; fewer than three indices
    // yield nothing. {0, 1, 2, 3} gives (0, 1, 2) and (0, 2, 3), or (0, 2, 1) and (0, 3, 2)
    // without `keep_order`.
    for (std::size_t k = 2; k < face.size(); ++k) {
      std::uint32_t r0 = face[0], r1 = face[k - 1], r2 = face[k];
      // An index out of range drops just the triangles that use it, not the whole face.
      if (r0 >= points.size() || r1 >= points.size() || r2 >= points.size()) continue;
      if (keep_order) {
        mesh.push_flat_triangle(points[r0], points[r1], points[r2]);
      } else {
        mesh.push_flat_triangle(points[r0], points[r2], points[r1]);
      }
    }
  }
  return mesh;
}

Mesh transformed(const Mesh& mesh, const std::array<double, 12>& map) {
  // Works on a copy, so the source mesh stays unchanged.
  Mesh out = mesh;
  out.transform({{map[0], map[1], map[2]}, {map[3], map[4], map[5]}, {map[6], map[7], map[8]}, {map[9], map[10], map[11]}});
  return out;
}

}  // namespace orvalinth_csg::primitive
