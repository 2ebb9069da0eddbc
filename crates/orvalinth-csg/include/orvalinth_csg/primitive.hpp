#pragma once
// Tessellated solids that CSG trees start from, as closed flat-shaded triangle meshes, and the
// copy of a mesh under an affine map.
//
// Round primitives take their segment counts from files; a count that would make more than
// `max_primitive_triangles` triangles is lowered to the largest count that stays within the
// bound, and a note saying so goes to `notes` when the caller passes a list.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_csg::primitive {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

// The most triangles one primitive may make (three own vertices each).
inline constexpr std::uint64_t max_primitive_triangles = std::uint64_t{1} << 20;

// The round primitives whose triangle count grows with a segment count.
enum class RoundShape : std::uint8_t { frustum, sphere, torus };

// `segments` raised to 3 and, when the shape would then make more than
// `max_primitive_triangles` triangles, lowered to the largest count within the bound, with a
// note in `notes` (when given) saying so.
std::uint64_t bounded_segments(RoundShape shape, std::uint64_t segments, std::vector<std::string>* notes);

// A placement: a local point (a, b, c) maps to origin + a x + b y + c z. The axes are used as
// given (neither unit length nor orthogonality is checked).
struct Frame {
  Vec3 origin;
  Vec3 x{1, 0, 0};
  Vec3 y{0, 1, 0};
  Vec3 z{0, 0, 1};

  // A right-handed unit frame whose z axis points along `axis` ((0, 0, 1) for a null axis).
  static Frame from_axis(const Vec3& origin, const Vec3& axis);

  Vec3 at(double a, double b, double c) const noexcept { return origin + x * a + y * b + z * c; }
  bool operator==(const Frame&) const = default;
};

// Box with a corner at the frame's origin and extents sx, sy, sz along its axes.
Mesh block(const Frame& frame, double sx, double sy, double sz);
// A box of edge 2 size standing for the side below the frame's xy plane (above it with `flip`).
Mesh half_space(const Frame& frame, bool flip, double size);
// The half space cut down to the world-aligned box with corner `corner` and the given extents.
Mesh boxed_half_space(const Frame& frame, bool flip, const Vec3& corner, double sx, double sy, double sz);
// Base 0..dx by 0..dy, top at dz running 0..top (clamped to 0..dx); empty for a negative or NaN dx.
Mesh wedge(const Frame& frame, double dx, double dy, double dz, double top);
Mesh frustum(const Frame& frame, std::uint64_t segments, double height, double bottom_radius, double top_radius,
             std::vector<std::string>* notes = nullptr);
Mesh cylinder(const Frame& frame, std::uint64_t segments, double height, double radius,
              std::vector<std::string>* notes = nullptr);
// A cone of base radius r narrowing by tan(semi_angle) per unit height, cut off at `height`.
Mesh cone(const Frame& frame, std::uint64_t segments, double height, double radius, double semi_angle,
          std::vector<std::string>* notes = nullptr);
Mesh sphere(const Vec3& centre, std::uint64_t segments, double radius, std::vector<std::string>* notes = nullptr);
Mesh torus(const Frame& frame, std::uint64_t segments, double major_radius, double minor_radius,
           std::vector<std::string>* notes = nullptr);
// Faces fanned from their first index; with `keep_order` clear each face is reversed. Fan
// triangles with an index beyond the points are skipped.
Mesh polyhedron(const std::vector<Vec3>& points, const std::vector<std::vector<std::uint32_t>>& faces,
                bool keep_order);
// A copy of `mesh` under the affine map with columns X, Y, Z, T (twelve numbers in that order).
// Normals map by the cofactor of the linear part times the sign of its determinant, so they
// stay outward under mirrors and non-uniform scales; a mirror also rewinds every triangle.
Mesh transformed(const Mesh& mesh, const std::array<double, 12>& map);

}  // namespace orvalinth_csg::primitive
