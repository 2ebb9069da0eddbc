/*
 * Turns the fragments kept by a boolean operation into the shared state that face building reads.
 * Fragments are grouped by face and thinned of slivers, then welded into rings over one vertex
 * pool. Later steps refer to vertices by their index in that pool, so its order must stay fixed. A
 * result that touches itself ends in an error instead.
 */
#include "orvalinth_dravelmont/face_setup.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

BuildError would_touch_itself(BooleanOp op) {
  switch (op) {
    case BooleanOp::join:
      return BuildError::fixed(BuildError::Kind::non_manifold, "join");
    case BooleanOp::cut:
      return BuildError::fixed(BuildError::Kind::non_manifold, "cut");
    // Split never arrives here, as the caller skips the touch test for it.
    case BooleanOp::common:
    case BooleanOp::split:
      break;
  }
  return BuildError::fixed(BuildError::Kind::non_manifold, "common");
}

}  // namespace

orvalinth::Result<FaceSetup, BuildError> set_up_faces(const FaceStageInput& in, std::vector<Polygon> kept) {
  const double eps = eps_of(in.tolerance);
  const Coincidence& coincidence = *in.coincidence;
  FaceGeometry geometry(in.solids, coincidence, *in.triangles, in.tolerance);

  Groups groups = group_fragments(std::move(kept));
  drop_slivers(groups, geometry, in.areas, in.op, in.tolerance, eps);
  // Listed after slivers are dropped, so the keys match the groups that get welded.
  std::vector<FaceKey> keys;
  keys.reserve(groups.size());
  for (const auto& entry : groups) keys.push_back(entry.first);
  FaceTagSet whole = whole_faces_of(groups, in.areas, coincidence.neighbours, in.tolerance);

  Welded welded = weld_rings(groups, keys, geometry, in.locators, eps);
  add_region_faces(welded.faces, welded.pool, coincidence.regions, in.tolerance);
  // A sheet's split may leave it touching the tool anywhere: only solids are refused.
  if (in.op != BooleanOp::split && touches_itself(welded, whole))
    return orvalinth::unexpected(would_touch_itself(in.op));
  // Reads the vertex faces, so it follows the adding of region faces.
  VertexFaces wide = widened_faces(welded.faces, welded.pool, geometry, coincidence.neighbours);

  IndexSet corners = corners_of(*in.solids[0], *in.solids[1], welded.pool.positions, eps);
  auto uses = count_vertex_uses(welded.rings);
  // Moves groups and welded away, so whatever reads them comes earlier.
  return FaceSetup{std::move(keys),     std::move(groups), std::move(whole),   std::move(welded),
                   std::move(wide),     std::move(uses),   std::move(corners), 0.001 * in.tolerance,
                   Topology::with_weld_tolerance(eps)};
}

}  // namespace orvalinth_dravelmont::boolean
