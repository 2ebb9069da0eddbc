// Push and pull of a planar face: a prism along the face's outward normal, joined or cut.

#include "orvalinth_dravelmont/push_pull.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_dravelmont/sheet.hpp"
#include "edit/point_grid.hpp"

namespace orvalinth_dravelmont::flush {

namespace {

using orvalinth::unexpected;
namespace geo = orvalinth::nurbs::geometry;

// The prism's wall loop `wall` with each run of its points on the face's plane laid onto the
// face's own loop points and edges between the run's ends: the prism samples the face's edges
// afresh, and the body's faces beside them must meet the walls at the same points. The way round
// the face's loop is the one whose first step leaves the run's first point nearer the direction of
// the run's own first step. False when a run's ends are not points of one loop of the face, or the
// whole loop lies on the plane. `corners` files the face's loop points (ids into `at`) by place.
bool laid_on_face(Loop& wall, std::span<const Loop> face_loops, const grid::PointGrid& corners,
                  std::span<const std::pair<std::size_t, std::size_t>> at, const shape::Plane& plane,
                  double touching) {
  constexpr double weld = 1e-6;  // the weld of `assemble`
  const std::size_t n = wall.points.size();
  std::vector<char> low(n);
  std::size_t lows = 0;
  for (std::size_t i = 0; i < n; ++i) {
    low[i] = std::fabs(plane.normal.dot(wall.points[i]) - plane.offset) <= touching;
    lows += low[i] ? 1 : 0;
  }
  if (lows == 0) return true;
  if (lows == n) return false;
  std::size_t start = 0;
  while (!(low[start] && !low[(start + n - 1) % n])) ++start;
  // The first loop point (in loop order) within the weld of p.
  auto find = [&](const Vec3& p) -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::uint64_t first = UINT64_MAX;
    corners.around(p, weld, [&](std::uint64_t id) {
      const auto [l, q] = at[id];
      if (id < first && (face_loops[l].points[q] - p).length() <= weld) first = id;
    });
    if (first == UINT64_MAX) return std::nullopt;
    return at[first];
  };
  Loop out;
  for (std::size_t k = 0; k < n;) {
    const std::size_t i = (start + k) % n;
    std::size_t run = 1;
    if (low[i])
      while (run < n - k && low[(i + run) % n]) ++run;
    if (run == 1) {
      out.points.push_back(wall.points[i]);
      out.segs.push_back(wall.segs[i]);
      ++k;
      continue;
    }
    const std::size_t last = (i + run - 1) % n;
    const auto a = find(wall.points[i]), b = find(wall.points[last]);
    if (!a || !b || a->first != b->first || a->second == b->second) return false;
    const Loop& face_loop = face_loops[a->first];
    const std::size_t m = face_loop.points.size();
    const Vec3 from = face_loop.points[a->second];
    const Vec3 step = (wall.points[(i + 1) % n] - from).normalized_or(Vec3{});
    const Vec3 ahead = (face_loop.points[(a->second + 1) % m] - from).normalized_or(Vec3{});
    const Vec3 behind = (face_loop.points[(a->second + m - 1) % m] - from).normalized_or(Vec3{});
    if (step.dot(ahead) >= step.dot(behind)) {
      for (std::size_t q = a->second; q != b->second; q = (q + 1) % m) {
        out.points.push_back(face_loop.points[q]);
        out.segs.push_back(face_loop.segs[q]);
      }
    } else {
      for (std::size_t q = a->second; q != b->second; q = (q + m - 1) % m) {
        out.points.push_back(face_loop.points[q]);
        out.segs.push_back(face_loop.segs[(q + m - 1) % m]);
      }
    }
    out.points.push_back(face_loop.points[b->second]);
    out.segs.push_back(wall.segs[last]);
    k += run;
  }
  wall = std::move(out);
  return true;
}

// The join of a body and the prism standing on its planar face `face`, put together without the
// boolean when the body lies wholly behind the face's plane: the prism lies wholly in front of it,
// so the two meet only in the face, and the join is the body's other faces and the prism's other
// faces sharing the face's edges. Nothing when the body reaches in front of the plane (its mesh at
// the tolerance decides, as the boolean's would), the prism has no one face on the plane facing
// back, or the faces put together do not close; the boolean then does the join.
//
// The general boolean gets the same solid, but it meets the prism's walls tangent to the body's
// faces all round the face's edges and finds them again by projection; on a face bounded by
// spline edges that took seconds for a push of a few millimetres.
std::optional<TrimmedBrep> glued(const TrimmedBrep& body, Index face, const TrimmedBrep& prism, double tolerance) {
  const auto shape = on(body, face);
  const auto* plane = shape ? std::get_if<shape::Plane>(&*shape) : nullptr;
  if (!plane) return std::nullopt;
  auto ours = read_faces(body);
  auto theirs = read_faces(prism);
  if (!ours || !theirs || face >= ours->size()) return std::nullopt;
  const double touching = scale_of(*ours) * 1e-9;
  const auto meshed = body.mesh_faces(tolerance, 0);
  if (meshed.mesh.positions.empty()) return std::nullopt;
  for (const Vec3& p : meshed.mesh.positions)
    if (!(plane->normal.dot(p) - plane->offset <= touching)) return std::nullopt;
  // The prism's base: its one face on the plane, facing back into the body.
  std::optional<Index> base;
  for (Index f = 0; f < theirs->size(); ++f) {
    const auto other = on(prism, f);
    const auto* back = other ? std::get_if<shape::Plane>(&*other) : nullptr;
    if (!back || !(back->normal.dot(plane->normal) < -1 + 1e-12) ||
        !(std::fabs(back->offset + plane->offset) <= touching))
      continue;
    if (base) return std::nullopt;
    base = f;
  }
  if (!base) return std::nullopt;
  std::vector<Rebuilt> faces;
  faces.reserve(ours->size() + theirs->size() - 2);
  const std::vector<Loop> face_loops = std::move((*ours)[face].loops);
  grid::PointGrid corners(1e-5);
  std::vector<std::pair<std::size_t, std::size_t>> at;
  for (std::size_t l = 0; l < face_loops.size(); ++l)
    for (std::size_t q = 0; q < face_loops[l].points.size(); ++q) {
      corners.add(at.size(), face_loops[l].points[q]);
      at.emplace_back(l, q);
    }
  for (Index f = 0; f < ours->size(); ++f)
    if (f != face) faces.push_back(std::move((*ours)[f]));
  // The prism's edge curves follow the body's in one pool; a segment naming no curve of the prism
  // stays without one.
  TrimmedBrep pool;
  pool.edge_curves = body.edge_curves;
  const Index shift = pool.edge_curves.size();
  pool.edge_curves.insert(pool.edge_curves.end(), prism.edge_curves.begin(), prism.edge_curves.end());
  for (Index f = 0; f < theirs->size(); ++f) {
    if (f == *base) continue;
    Rebuilt moved = std::move((*theirs)[f]);
    for (Loop& loop : moved.loops)
      for (Seg& g : loop.segs)
        if (auto* e = std::get_if<seg::Edge>(&g))
          e->curve = e->curve < prism.edge_curves.size() ? e->curve + shift : std::numeric_limits<Index>::max();
    for (Loop& loop : moved.loops)
      if (!laid_on_face(loop, face_loops, corners, at, *plane, touching)) return std::nullopt;
    faces.push_back(std::move(moved));
  }
  TrimmedBrep joined = assemble(pool, faces);
  if (!joined.manifold().is_closed_solid()) return std::nullopt;
  return joined;
}

}  // namespace

bool is_round(const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face) {
  if (face >= body.faces.size()) return false;
  const auto& s = body.faces[face].surface;
  if (!s || *s >= body.surfaces.size() || !body.surfaces[*s]) return false;
  const auto& surface = *body.surfaces[*s];
  return std::holds_alternative<geo::Cylinder>(surface) || std::holds_alternative<geo::Cone>(surface) ||
         std::holds_alternative<geo::Sphere>(surface) || std::holds_alternative<geo::Torus>(surface);
}

orvalinth::Result<orvalinth_brep::TrimmedBrep, BuildError> push_pull_with(
    const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face,
    const orvalinth_brep::progress::ProgressFn& progress, double distance, double tolerance) {
  if (face < body.faces.size()) {
    const auto shape = on(body, face);
    if (shape && !std::holds_alternative<shape::Plane>(*shape)) {
      auto moved = offset_face(body, face, distance);
      if (!moved) return moved;
      if (auto merged = rebuilt(*moved)) return std::move(*merged);
      return moved;
    }
  }
  auto alone = sheet::face_sheet(body, face);
  if (!alone) return unexpected(std::move(alone.error()));
  // The prism stands on the face's outward side: a face whose outward side is against its plane's
  // z (a cut leaves the tool's faces so) is raised by the negated distance. Taking the plane's z
  // alone would put the prism inside the solid, the join would add nothing and the cut would
  // remove empty space.
  const bool reversed = body.faces[face].reversed;
  auto prism = lift::extrude_faces(*alone, reversed ? -distance : distance);
  if (!prism) return unexpected(std::move(prism.error()));
  if (distance > 0)
    if (auto joined = glued(body, face, *prism, tolerance)) {
      if (auto merged = rebuilt(*joined)) return std::move(*merged);
      return std::move(*joined);
    }
  auto combined = boolean::combine_tagged(body, *prism, distance > 0 ? boolean::BooleanOp::join : boolean::BooleanOp::cut,
                                          progress, tolerance);
  if (!combined) return unexpected(std::move(combined.error()));
  if (auto merged = rebuilt(combined->solid)) return std::move(*merged);
  return std::move(combined->solid);
}

}  // namespace orvalinth_dravelmont::flush
