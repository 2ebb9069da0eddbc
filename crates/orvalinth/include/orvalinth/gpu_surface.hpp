#pragma once
// GPU surface descriptions of B-rep faces, and what is computed from them without meshing:
// sampled bounds under any placement, coarse proxy meshes, ray picking and line thinning.
//
// Every operation here is a pure function of its arguments; none fails. Degenerate input gives
// an empty mesh, no hit, an empty box (min x > max x) or the unchanged polyline.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth::gpu_surface {

using math::Aabb;
using math::Transform;
using math::Vec2;
using math::Vec3;

// A stretch of one trim loop that follows one B-rep edge. Point indices wrap around the loop's
// end; consecutive runs of a loop share their joining point.
struct EdgeRun {
  std::optional<std::uint64_t> edge;  // the B-rep edge id, absent when the trim has none
  std::uint64_t ring = 0;             // 0 for the outer loop, k for the k-th hole (from 1)
  std::uint64_t start = 0;            // index of the run's first point in that loop
  std::uint64_t count = 0;            // number of points of the run
};

// One face prepared for exact evaluation on the GPU: its surface and its trim loops in the
// surface's parameter space, each read as a closed polygon (the last point joins the first).
// A plain value; copies are deep.
struct GpuSurface {
  std::vector<Vec2> outer;
  std::vector<std::vector<Vec2>> holes;
  std::vector<EdgeRun> edge_runs;  // empty when the loops had to be rebuilt
  nurbs::geometry::Surface surface;
  std::array<double, 4> uv_box{0, 0, 0, 0};  // u_min, v_min, u_max, v_max of all loop points
  double tolerance = 0;                      // the chordal tolerance the face was prepared with
  bool reversed = false;                     // the face's normal is opposite to the surface's

  // (u_min, v_min, u_max, v_max) over every point of `outer` and `holes`; NaN coordinates are
  // passed over, and no point at all gives (+inf, +inf, -inf, -inf).
  static std::array<double, 4> trim_bounds(const std::vector<Vec2>& outer,
                                           const std::vector<std::vector<Vec2>>& holes) noexcept;
};

// An empty box: min (+inf, +inf, +inf), max (-inf, -inf, -inf). Tested with min.x > max.x.
Aabb empty_box() noexcept;

// Samples of one face: a grid of points inside the trim loops and every trim point, mapped onto
// the surface.
struct FaceSamples {
  // (u_steps + 1) entries per row, row by row along v: (valid, point). Invalid entries lie
  // outside the trim loops and have no meaningful point.
  std::vector<std::pair<bool, Vec3>> grid;
  std::vector<Vec3> boundary;  // the outer loop's points, then each hole's, on the surface
  std::uint64_t u_steps = 0;   // intervals along u

  // The box of the samples under `placement` (p -> origin + px x + py y + pz z, need not be
  // rigid), widened by an allowance for the surface bulging between neighbouring grid samples.
  // Empty when the face has no valid sample and no boundary point.
  Aabb bounds_under(const Transform& placement) const;
};

// Samples of every face of a node, in face order.
struct BoundSamples {
  std::vector<FaceSamples> faces;

  // The union of the faces' boxes under `placement`, empty faces skipped; empty when all are.
  Aabb bounds_under(const Transform& placement) const;
};

// Samples one face on a grid fixed per surface kind (at most 129 positions per direction).
FaceSamples face_samples(const GpuSurface& face);

// One FaceSamples per face; absent for an empty list.
std::optional<BoundSamples> bound_samples(const std::vector<GpuSurface>& faces);

// The box of every face's samples under `placement`, without keeping the samples. Absent for an
// empty list; may be the empty box when no face yields a sample.
std::optional<Aabb> surface_bounds_placed(const std::vector<GpuSurface>& faces, const Transform& placement);

// A coarse tessellation: per face an n x n grid of cells over its uv_box (n = divisions), the
// cells whose centres lie inside the trim loops meshed with two triangles each, positions and
// normals from the exact surface (normals negated and winding reversed on reversed faces).
// Empty when divisions is 0, there are no faces, or faces x (divisions + 1)^2 exceeds
// `proxy_vertex_budget` (a too-large request answers nothing); a face without inside cells adds
// nothing.
inline constexpr std::uint64_t proxy_vertex_budget = std::uint64_t{1} << 24;
mesh::Mesh proxy_mesh(const std::vector<GpuSurface>& faces, std::uint64_t divisions);

// Where the segment from `origin` to `target` first meets the faces.
struct PickHit {
  Vec3 point;
  std::uint64_t face = 0;  // position of the hit face in the list given
};

// The hit with the smallest segment parameter (the earlier face winning a tie); absent when
// there are no faces, the segment has zero or non-finite length, or nothing is hit. Points
// beyond `target` are never hit.
std::optional<PickHit> pick(const std::vector<GpuSurface>& faces, const Vec3& origin, const Vec3& target);
// The same pick with the faces' samples already taken (bound_samples of the same faces): the
// face boxes come from them instead of sampling every face again. Samples of another face count
// are passed over.
std::optional<PickHit> pick(const std::vector<GpuSurface>& faces, const BoundSamples& samples, const Vec3& origin,
                            const Vec3& target);

// Douglas-Peucker thinning without recursion: keeps both ends and every point farther than
// `tolerance` from the chord of its span. Unchanged when tolerance <= 0 or fewer than 3 points.
// The result reuses the input's storage.
std::vector<Vec3> thin_line(std::vector<Vec3> points, double tolerance);

}  // namespace orvalinth::gpu_surface
