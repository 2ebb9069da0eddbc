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
#include "orvalinth_brep/trimmed_brep.hpp"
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
  // Also gather the exact solids (extrusion bodies, face batches, boolean trees). Without them a
  // conversion gives the same polygons, meshes, edges and notes, and costs less.
  bool keep_exact = true;
};

// An exact solid waiting to be evaluated: one body, or a boolean of two lists of them
// (op 0 union, 1 intersection, 2 difference).
struct Pending {
  enum class Kind : std::uint8_t { solid, boolean };
  Kind kind = Kind::solid;
  orvalinth_brep::TrimmedBrep solid;       // kind solid
  std::vector<Pending> first, second;      // kind boolean
  std::uint8_t op = 0;

  static Pending of(orvalinth_brep::TrimmedBrep body);
  static Pending boolean(std::vector<Pending> first, std::vector<Pending> second, std::uint8_t op);

  // Widens [lo, hi] by the edge sample points of a solid; a boolean passes the call to each
  // member of its first list (tools never widen the box).
  void bounds(Vec3& lo, Vec3& hi) const;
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

// The exact solids of a list of pending solids, evaluated depth-first with the kernel boolean;
// nothing when any boolean of the tree cannot be evaluated (operands without exactly one solid in
// a union or intersection, a kernel refusal other than "nothing left").
std::optional<std::vector<orvalinth_brep::TrimmedBrep>> resolve_all(std::vector<Pending> list);
// Each cutter in turn cuts every solid left by the earlier ones; a solid the cutter swallows is
// dropped. Nothing when the kernel refuses a cut (with ORVALINTH_VOIDDBG set, one line on standard
// error says why).
std::optional<std::vector<orvalinth_brep::TrimmedBrep>> cut_solids_by(std::vector<orvalinth_brep::TrimmedBrep> solids,
                                                                     const std::vector<orvalinth_brep::TrimmedBrep>& cutters);
// A body none of whose trims names an edge (the faces of an extrusion, or flat IFC faces bounded
// by poly loops) rebuilt with its faces joined: every loop segment becomes an edge shared with the
// other face that runs along it. Other bodies come back unchanged.
orvalinth_brep::TrimmedBrep connected(orvalinth_brep::TrimmedBrep body);
// The tolerance of one kernel call on `a` and `b`: from the diagonal d of the box of a's edge
// points, d / 217 when a face of either carries a surface, else d * 1e-5; never below 1e-9.
double boolean_tolerance(const orvalinth_brep::TrimmedBrep& a, const orvalinth_brep::TrimmedBrep& b);

}  // namespace orvalinth_ifc::geometry
