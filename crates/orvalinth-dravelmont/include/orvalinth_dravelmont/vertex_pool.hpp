#pragma once
// The corners of every kept fragment welded into one vertex pool, each fragment turned into a
// ring of pool indices, and for every pool vertex the faces of both solids it lies on. A vertex on
// faces of both solids lies where the solids cross; a mesh vertex of each solid welded together
// with no cut face around it is a point where the result would touch itself.
// Everything here is per call and runs on the calling thread.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/face_groups.hpp"

namespace orvalinth_dravelmont::boolean {

using PoolIndex = std::uint64_t;
// A closed list of pool indices: no two consecutive entries equal, the last different from the
// first; edge i runs from entry i to entry (i + 1) mod n.
using Ring = std::vector<PoolIndex>;
// Each key's fragments as rings; a key may have none.
using FaceRings = std::map<FaceKey, std::vector<Ring>>;
// Pool index -> the faces the vertex lies on, each once, in the order found.
using VertexFaces = std::unordered_map<PoolIndex, std::vector<FaceTag>, orvalinth::IdHash>;
using IndexSet = std::unordered_set<PoolIndex, orvalinth::IdHash>;

struct Welded {
  Vertices pool;
  FaceRings rings;
  VertexFaces faces;
  // Per solid, the pool vertices a mesh vertex of that solid was welded into.
  std::array<IndexSet, 2> mesh_vertices;
};

// Welds the corners of the groups' fragments, key by key in `keys` order, into a pool of
// tolerance `eps`: a mesh vertex met again takes its pool vertex at once; any other corner takes
// the nearest filed position within eps (on a surface closed in u, not one met on the same face
// half a period or more away), and the other positions within eps of it are merged afterwards
// (never two pool vertices that mesh vertices were welded into). Records, for each corner, its own
// face, the face of the other solid whose plane made it when it lies on that face's surface, and
// the faces of the other solid whose triangles pass within the tolerance of a mesh corner and
// whose surface lies within eps of it (through that solid's locator, when it has one).
Welded weld_rings(const Groups& groups, std::span<const FaceKey> keys, FaceGeometry& geometry,
                  const std::array<const Locator*, 2>& locators, double eps);

// Adds to each vertex's list the faces of every coincident region whose surface passes within
// 0.001 of the tolerance plus the region's slack of it.
void add_region_faces(VertexFaces& faces, const Vertices& pool, std::span<const Region> regions, double tolerance);

// A pool vertex that a mesh vertex of each solid was welded into while no face it lies on was cut
// (its list empty or only whole faces): the solids meet there without crossing.
bool touches_itself(const Welded& welded, const FaceTagSet& whole_faces);

// For the vertices on faces of both solids: their lists widened by the neighbours of their faces
// whose box (grown by the tolerance) holds them and whose surface passes within the tolerance.
VertexFaces widened_faces(const VertexFaces& faces, const Vertices& pool, FaceGeometry& geometry,
                          const std::array<std::vector<std::vector<Index>>, 2>& neighbours);

// How many keys' rings use each pool vertex.
std::unordered_map<PoolIndex, std::uint32_t, orvalinth::IdHash> count_vertex_uses(const FaceRings& rings);

// Whether the list holds a face of solid 0 and a face of solid 1.
bool on_both_solids(std::span<const FaceTag> faces) noexcept;

}  // namespace orvalinth_dravelmont::boolean
