#pragma once
// Planar polygon bodies: closed shells of plane faces with holes, as faceted files deliver them,
// and their tessellation into one triangle mesh.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_brep::brep {

using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

// One ring of points; the last joins the first, and a repeated closing point is tolerated.
struct PlanarLoop {
  std::vector<Vec3> points;

  // Every point mapped by the transform's axes and origin.
  PlanarLoop transformed(const Transform& t) const;
  PlanarLoop reversed() const;
};

struct PlanarFace {
  // A reference direction only: the face's normal is computed from its outer loop and turned to
  // agree with this one. Its length does not matter.
  std::optional<Vec3> normal;
  PlanarLoop outer;
  std::vector<PlanarLoop> holes;

  // The face moved by `t`; under a mirroring transform every loop is reversed so that it keeps
  // its turning sense about the transformed normal. The reference normal is mapped by the axes
  // only, neither renormalised nor negated.
  PlanarFace transformed(const Transform& t) const;
};

struct Brep {
  std::vector<PlanarFace> faces;

  void push(PlanarFace face) { faces.push_back(std::move(face)); }
};

// Vertex welding after tessellation.
enum class WeldMode : std::uint8_t {
  none = 0,
  vertices = 1,   // coincident within the tolerance and alike in every other attribute
  positions = 2,  // coincident within the tolerance, whatever the normals and uvs
};

struct Weld {
  WeldMode mode = WeldMode::none;
  double tolerance = 0;
};

// Texture coordinates of tessellated faces.
inline constexpr std::uint8_t uv_plane = 0;       // plane coordinates in model units
inline constexpr std::uint8_t uv_unit_box = 1;    // plane coordinates scaled into [0, 1] over the face's box
inline constexpr std::uint8_t uv_plane_too = 2;   // as uv_plane
inline constexpr std::uint8_t uv_zero = 3;        // (0, 0) everywhere

struct TessellateOptions {
  Weld weld;
  // Used by the callers' curved meshing; the planar tessellation does not read them.
  float quality = 0.5f;
  float edge_quality = 0.3f;
  // Reverse every triangle after all faces are appended.
  bool flip = false;
  // Replace the vertex normals by smooth normals at the end.
  bool smooth_normals = false;
  // Kept for the callers' option records; not read here.
  bool reserved = false;
  std::uint8_t uv_mode = uv_plane;
};

// Drops points within 1e-6 of the last kept point, then closing points within 1e-6 of the first.
std::vector<Vec3> dedup_ring(const std::vector<Vec3>& points);

// Appends the face's triangles, vertices carrying the face normal and texture coordinates by
// `uv_mode`. A degenerate face (at most two distinct outer points, no plane normal, nothing
// triangulated) appends nothing.
void append_face(Mesh& mesh, const PlanarFace& face, std::uint8_t uv_mode);

Mesh tessellate(const Brep& brep, const TessellateOptions& options);
Mesh tessellate_face(const PlanarFace& face, const TessellateOptions& options);

}  // namespace orvalinth_brep::brep
