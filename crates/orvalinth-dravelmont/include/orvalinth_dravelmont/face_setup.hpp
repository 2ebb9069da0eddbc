#pragma once
// The stage between clipping and outlining of a two-solid operation: the kept fragments grouped by
// face key, slivers dropped, whole faces found, corners welded into the vertex pool and rings, the
// faces at every pool vertex, the refusal of a result that would touch itself, the corner set and
// a fresh result builder. Per call, on the calling thread; reports no progress.

#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/joints.hpp"

namespace orvalinth_dravelmont::boolean {

// What clipping and the earlier stages hand over. Borrowed for the call.
struct FaceStageInput {
  std::array<const TrimmedBrep*, 2> solids{};
  BooleanOp op = BooleanOp::join;
  double tolerance = 0;  // positive and finite
  // Per solid, the meshed area of each face.
  std::array<std::span<const double>, 2> areas;
  const Coincidence* coincidence = nullptr;
  const FaceTriangles* triangles = nullptr;
  // Per solid, the locator over its mesh (none for the first operand of a split).
  std::array<const Locator*, 2> locators{};
};

struct FaceSetup {
  std::vector<FaceKey> keys;  // the groups' keys in key order
  Groups groups;
  FaceTagSet whole_faces;
  Welded welded;  // the vertex pool, each key's rings, the faces at each vertex, the mesh vertices
  // The face lists of vertices on both solids, widened by neighbouring faces passing through them.
  VertexFaces wide_faces;
  std::unordered_map<PoolIndex, std::uint32_t, orvalinth::IdHash> vertex_uses;
  IndexSet corners;  // pool vertices at an end of an input edge
  double fine = 0;   // 0.001 of the tolerance
  Topology builder;  // empty, welding at eps
};

// Runs the stage on the fragments clipping kept (consumed). Fails only with NonManifold naming the
// operation, when a join, cut or common would leave the solids meeting at a vertex where none of
// their faces was cut.
orvalinth::Result<FaceSetup, BuildError> set_up_faces(const FaceStageInput& in, std::vector<Polygon> kept);

}  // namespace orvalinth_dravelmont::boolean
