#pragma once
// What the conversion of one IFC product leaves behind: polygon faces, a triangle mesh, edge and
// isocurve segments, generator kinds and notes on the items it could not convert; the settings
// every conversion shares; and the triangle-mesh boolean.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/fill_planar.hpp"
#include "orvalinth_step/value.hpp"

namespace orvalinth_ifc::geometry {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using orvalinth_step::EntityId;

// Shared read-only by every conversion of one read.
struct ConversionSettings {
  std::uint64_t max_depth = 8;    // mapped items nested in each other
  double length_scale = 1.0;      // applied to every product when not exactly 1
  double angle_scale = 1.0;       // radians per plane-angle unit of the file
  std::uint32_t circle_segments = 32;  // per full turn of circles and ellipses
  std::uint32_t span_segments = 8;     // per knot span of B-splines and per three-point arc
  bool apply_placement = false;   // convert products in file coordinates instead of their own
};

// An item that was not converted, or not wholly.
struct Unsupported {
  std::string entity;  // the item's type name; empty for a dangling reference
  const char* note = "";
  EntityId id = 0;
};

struct ProductGeometry {
  orvalinth_brep::brep::Brep faces;  // polygons of flat faces and face sets, product coordinates
  Mesh mesh;                         // triangles, product coordinates
  std::vector<Vec3> isocurves;       // straight segments, two points each
  std::vector<Vec3> edges;           // straight segments, two points each
  std::vector<std::string> generators;  // each kind once, in first-met order
  std::vector<orvalinth_brep::brep::PlanarFace> curved_faces;  // planar copies of meshed curved faces
  std::vector<Unsupported> unsupported;
  std::vector<std::optional<EntityId>> face_keys;   // per polygon: the IFC face
  std::vector<std::optional<EntityId>> face_items;  // per polygon: the representation item

  // Appends the feature edges of the polygon faces (boundary edges, and edges whose two faces
  // meet at more than about 15 degrees) to `edges`.
  void take_brep_edges();
  // The display mesh with one colour per vertex: each polygon face in its key's colour, else the
  // default colour, else opaque white; the mesh part in the default colour.
  Mesh tessellate_colored(const orvalinth_brep::brep::TessellateOptions& options,
                          const std::unordered_map<EntityId, orvalinth::mesh::Rgba>& face_colours,
                          const std::optional<orvalinth::mesh::Rgba>& default_colour) const;
  // The polygon faces tessellated (no welding, flipping or smoothing) with the mesh appended.
  Mesh plain_mesh() const;
};

// The BSP boolean of two triangle meshes: 0 union, 1 intersection, 2 difference. Both copies are
// welded by position within 1e-6 first, the result within 1e-6 after.
Mesh mesh_boolean(const Mesh& a, const Mesh& b, std::uint8_t op);

}  // namespace orvalinth_ifc::geometry
