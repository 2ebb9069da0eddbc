#include "orvalinth_dravelmont/boolean.hpp"

#include <cmath>

#include "orvalinth_dravelmont/coincident.hpp"
#include "orvalinth_dravelmont/result_faces.hpp"

namespace orvalinth_dravelmont::boolean {

namespace {

BuildError leaves_nothing(BooleanOp op) {
  switch (op) {
    case BooleanOp::join:
      return BuildError::fixed(BuildError::Kind::nothing_left, "join");
    case BooleanOp::cut:
      return BuildError::fixed(BuildError::Kind::nothing_left, "cut");
    case BooleanOp::common:
      return BuildError::fixed(BuildError::Kind::nothing_left, "common");
    case BooleanOp::split:
      break;
  }
  return BuildError::fixed(BuildError::Kind::nothing_left, "split");
}

}  // namespace

orvalinth::Result<Tagged, BuildError> combine_tagged(const TrimmedBrep& first, const TrimmedBrep& second, BooleanOp op,
                                                     const orvalinth_brep::progress::ProgressFn& progress,
                                                     double tolerance) {
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return orvalinth::unexpected(BuildError::fixed(BuildError::Kind::degenerate_dimension,
                                                   "boolean: tolerance must be positive and finite"));
  const auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress({phase, done, total});
  };

  report("meshing", 0, 2);
  auto a = polygons_of(first, 0, "the first solid", op != BooleanOp::split, tolerance);
  if (!a) return orvalinth::unexpected(std::move(a).error());
  report("meshing", 1, 2);
  auto b = polygons_of(second, 1, "the second solid", true, tolerance);
  if (!b) return orvalinth::unexpected(std::move(b).error());

  const std::array<const TrimmedBrep*, 2> solids{&first, &second};
  const FaceTriangles triangles = face_triangles(a->polygons, b->polygons);
  const Coincidence coincidence = coincidence_of(solids, {&a->polygons, &b->polygons}, triangles, tolerance);
  const std::array<std::vector<double>, 2> areas{std::move(a->areas), std::move(b->areas)};
  Clipped clipped =
      partition_and_clip(std::move(a->polygons), std::move(b->polygons), triangles, coincidence, op, tolerance, progress);

  const FaceStageInput input{solids,
                             op,
                             tolerance,
                             {areas[0], areas[1]},
                             &coincidence,
                             &triangles,
                             {clipped.first.locator ? &*clipped.first.locator : nullptr,
                              clipped.second.locator ? &*clipped.second.locator : nullptr}};
  auto setup = set_up_faces(input, std::move(clipped.kept));
  if (!setup) return orvalinth::unexpected(std::move(setup).error());

  FaceGeometry geometry(solids, coincidence, triangles, tolerance);
  FaceRun run{solids, op, tolerance, &triangles, &geometry, std::move(*setup), {}, {}, {}, {}};
  outline_faces(run, progress);
  snap_vertices(run, progress);
  build_faces(run, progress);

  if (run.face_flags.empty()) return orvalinth::unexpected(leaves_nothing(op));
  TrimmedBrep solid = std::move(run.setup.builder).finish();
  // A join, cut or common must give a closed body: an edge on one face (a lost loop, a dropped
  // entry) or on three or more is an open or torn result, not a success.
  if (op != BooleanOp::split) {
    const auto counts = solid.manifold();
    if (counts.boundary_edge_count != 0 || counts.crowded_edge_count != 0)
      return orvalinth::unexpected(BuildError::not_closed("the result", open_detail(solid)));
  }
  return Tagged{std::move(solid), std::move(run.face_flags)};
}

orvalinth::Result<TrimmedBrep, BuildError> combine_with(const TrimmedBrep& first, const TrimmedBrep& second,
                                                        BooleanOp op,
                                                        const orvalinth_brep::progress::ProgressFn& progress,
                                                        double tolerance) {
  auto tagged = combine_tagged(first, second, op, progress, tolerance);
  if (!tagged) return orvalinth::unexpected(std::move(tagged).error());
  return std::move(tagged->solid);
}

}  // namespace orvalinth_dravelmont::boolean
