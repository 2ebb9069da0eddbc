#pragma once
// The stages of a boolean after face setup: outlining (whole faces carried, the other keys'
// rings outlined into loops, triple points and their zones, thinning), snapping (vertices where
// the solids meet put onto both surfaces, loops brought to agree along those lines, seam
// crossings) and facing (loops given exact edge curves, nested into faces with holes and built).
// Each runs on the calling thread over one run's state.

#include <array>
#include <optional>
#include <vector>

#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/face_setup.hpp"

namespace orvalinth_dravelmont::boolean {

// What the stages after face setup share for one call.
struct FaceRun {
  std::array<const TrimmedBrep*, 2> solids{};
  BooleanOp op = BooleanOp::join;
  double tolerance = 0;
  const FaceTriangles* triangles = nullptr;
  FaceGeometry* geometry = nullptr;  // the surface of a face tag (substitutes first)
  FaceSetup setup;
  // One entry per outlined key, in key order.
  std::vector<OutlinedFace> outlined;
  // One flag per face given to the builder, in the order added: the key's flipped value.
  std::vector<bool> face_flags;
  std::array<CurveMap, 2> curve_maps;
  // One position per pool index from snapping on; later stages append.
  std::vector<Vec3> snapped;
  // Face nesting stitches every ring through a pole round it, not only those that wind round.
  bool stitch_level_rings = false;
  // Faces through a pole are built with the parameters of their points (see facing).
  bool pole_params = false;
};

// Outlining: reports ("outlining", i, K) per key. Carries whole faces into the builder, outlines
// the rest, finds the triple points (and writes their "[bool-why]" lines), rebuilds their zones and
// keeps in every loop only the vertices that matter, dropping loops left with fewer than three.
void outline_faces(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress);

// Snapping: reports ("snapping", j, M) per vertex on faces of both solids while moving it onto
// those faces' surfaces (by at most 20 tolerances); then drops the vertices snapping folded back,
// brings the loops into agreement along the joints, writes the "[bool-loop]" lines of the key
// ORVALINTH_BOOL_LOOPS names, and puts vertices on the seams of closed surfaces.
void snap_vertices(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress);

// Facing: reports ("facing", i, N) per outlined entry, and builds each entry's faces on its
// surface with exact edge curves where an intersection curve or an edge of the input face runs
// along a segment.
void build_faces(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress);

// The finished body of a join, cut or common, or NotClosed("the result", what is open) when some
// edge borders only one face or three or more (a loop lost on the way, a face dropped); a split
// may leave an open sheet and is passed through.
orvalinth::Result<TrimmedBrep, BuildError> closed_result(TrimmedBrep solid, BooleanOp op);

// The parameters of a point inside the kept part of a key: the mean of the corners of its
// largest fragment (the later one on equal areas) projected onto `surface`; absent when the key
// has no fragments or the projection fails.
std::optional<Vec2> inside_point(const Groups& groups, const FaceKey& key, const Surface& surface);

}  // namespace orvalinth_dravelmont::boolean
