#pragma once
// Subdivision control nets: Catmull-Clark refinement with sharp edges (creases and boundary
// edges) and corner vertices, into a smooth triangle mesh, control wires and refined wires.
// Everything here is a pure function of its input; any thread may call it.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"

namespace orvalinth_subd {

using orvalinth::math::Vec3;

enum class VertexTag : std::uint8_t { smooth = 0, crease = 1, corner = 2 };

// Refinement stops before a step that would make more faces than this.
inline constexpr std::uint64_t max_faces = std::uint64_t{1} << 22;
// And never refines more often than this.
inline constexpr std::uint32_t max_levels = 6;

// A net during refinement: one tag per position, creases stored with the smaller index first.
struct Cage {
  std::vector<Vec3> positions;
  std::vector<VertexTag> tags;
  std::vector<std::vector<std::uint32_t>> faces;
  std::vector<std::array<std::uint32_t, 2>> creases;  // sorted, each pair smaller index first

  // One Catmull-Clark step. The caller supplies faces whose indices are below the position count.
  Cage refine() const;
  // The number of faces the next step makes (the sum of the face sizes).
  std::uint64_t next_face_count() const noexcept;
};

// A control net as a decoder produces it.
struct ControlNet {
  std::vector<Vec3> positions;
  std::vector<VertexTag> tags;  // ignored (all smooth) unless one per position
  std::vector<std::vector<std::uint32_t>> faces;
  std::vector<std::array<std::uint32_t, 2>> creases;

  // Whether every face index names a position (what refinement, meshing and wires need).
  bool well_formed() const noexcept;
  Cage cage() const;
  // The cage refined min(levels, 6) times (fewer when a step would pass max_faces), its faces
  // fanned into triangles, with smooth normals. Empty for a net that is not well formed.
  // `face_limit` stands in for max_faces (tests).
  orvalinth::mesh::Mesh subdivide(std::uint32_t levels, std::uint64_t face_limit = max_faces) const;
  // Every edge of the refined cage once, as a segment.
  std::vector<std::array<Vec3, 2>> grid(std::uint32_t levels, std::uint64_t face_limit = max_faces) const;
  // The segments of grid as two-point polylines.
  std::vector<std::vector<Vec3>> isocurves(std::uint32_t levels) const;
  // Every edge of the control net's faces once, in the order first met.
  std::vector<std::array<std::uint32_t, 2>> edges() const;
};

}  // namespace orvalinth_subd
