#include "orvalinth_dravelmont/boolean.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <variant>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/threads.hpp"

#include "orvalinth_brep/mesher.hpp"

#include "orvalinth_dravelmont/bool_why.hpp"
#include "orvalinth_dravelmont/coincident.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"
#include "orvalinth_dravelmont/poles_bands.hpp"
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

// Whether an edge of a face lies within `tolerance` of a pole of the face's surface (a point the
// surface collapses to across its closed direction, as a sphere's poles).
bool meets_a_pole(const TrimmedBrep& solid, double tolerance) {
  for (std::size_t f = 0; f < solid.faces.size(); ++f) {
    const auto& face = solid.faces[f];
    const Surface* own = surface_of(solid, f);
    if (!own) continue;
    const Surface& surface = *own;
    const auto [closed_u, closed_v] = surface.closed();
    if (!closed_u && !closed_v) continue;
    const auto [ur, vr] = surface.domain();
    std::vector<Vec3> poles;
    for (int across = 0; across < 2; ++across) {
      if (!(across == 0 ? closed_u : closed_v)) continue;
      const auto turn = across == 0 ? ur : vr;
      const auto ends = across == 0 ? vr : ur;
      for (const double end : {ends.first, ends.second}) {
        auto at = [&](double t) { return across == 0 ? surface.point(t, end) : surface.point(end, t); };
        const Vec3 pole = at(turn.first);
        const double size = std::max({1.0, std::abs(pole.x), std::abs(pole.y), std::abs(pole.z)});
        if ((at((turn.first + turn.second) / 2) - pole).length() <= 1e-9 * size) poles.push_back(pole);
      }
    }
    if (poles.empty()) continue;
    for (Index l : face.loops) {
      if (l >= solid.loops.size()) continue;
      for (Index t : solid.loops[l].trims) {
        if (t >= solid.trims.size()) continue;
        const auto& slot = solid.trims[t].points;
        if (!slot || *slot >= solid.edge_points.size()) continue;
        for (const Vec3& p : solid.edge_points[*slot])
          for (const Vec3& pole : poles)
            if ((p - pole).length() <= tolerance) return true;
      }
    }
  }
  return false;
}

// The area a face on a sphere bounds, from its loops in the sphere's parameters (the outer loop's
// less its holes', each the integral of R^2 cos v over the loop's polygon); absent for other
// surfaces and when a loop cannot be read, projected, or winds round.
std::optional<double> sphere_face_area(const TrimmedBrep& solid, std::size_t f) {
  const auto& face = solid.faces[f];
  const Surface* own = surface_of(solid, f);
  if (!own) return std::nullopt;
  const Surface& surface = *own;
  const auto* sphere = std::get_if<orvalinth::nurbs::geometry::Sphere>(&surface);
  if (!sphere || face.loops.empty()) return std::nullopt;
  double area = 0;
  for (std::size_t k = 0; k < face.loops.size(); ++k) {
    const auto loop = loop_points(solid, face.loops[k]);
    if (!loop) return std::nullopt;
    const auto projected = project_loop(surface, loop->first);
    if (!projected || projected->turns_u != 0 || projected->turns_v != 0) return std::nullopt;
    const auto& uv = projected->params;
    const auto& points = loop->first;
    // Along a row of points on the pole itself (a whole sphere's loop) u stays put, and the polygon
    // misses what the row stands for: no area to hold the mesh to.
    auto at_pole = [&](std::size_t i) {
      return surface.point(uv[i].x + std::numbers::pi, uv[i].y).distance(points[i]) <=
             1e-12 * std::fmax(points[i].length(), 1.0);
    };
    for (std::size_t i = 0; i < uv.size() && i < points.size(); ++i)
      if (at_pole(i) && at_pole((i + 1) % uv.size())) return std::nullopt;
    double sum = 0;
    for (std::size_t i = 0; i < uv.size(); ++i) {
      const Vec2& a = uv[i];
      const Vec2& b = uv[(i + 1) % uv.size()];
      sum -= (std::sin(a.y) + std::sin(b.y)) / 2 * (b.x - a.x);
    }
    const double bounded = std::fabs(sum) * sphere->radius * sphere->radius;
    area += k == 0 ? bounded : -bounded;
  }
  return area;
}

// The result meshed as it will be shown, at `tolerance`. The checks below that read it take much
// of a curved boolean's time (the displayed meshes sample curved faces four times as finely as the
// operands'), so its faces are meshed side by side.
orvalinth_brep::trimmed_brep::MeshAndCounts shown_mesh(const TrimmedBrep& solid, double tolerance) {
  return meshed_side_by_side(solid, [&] { return solid.mesh_faces(tolerance, 0); });
}

// A loop through a pole of a sphere is carried into the sphere's parameters with u free at the
// pole: the mesher may then sample the shared edge round the pole, off the line where the solids
// meet, and leave the flat face beside it out. The body is closed by its edges but not as a
// solid; such results are meshed here and refused unless they mesh closed.
std::optional<BuildError> open_through_a_pole(const TrimmedBrep& solid, double tolerance) {
  if (!meets_a_pole(solid, tolerance)) return std::nullopt;
  // A ring round a pole beside a loop through it touches that loop at the pole: the body pinches
  // there, and DRAW and the writers see two parts of the face meeting at one vertex.
  if (solid.manifold().pinch_count != 0)
    return BuildError::not_closed("the result", "it touches itself at a pole");
  // The result's own mesh as it will be shown (not the coarser operand mesh): that is the mesh
  // that must close.
  const auto meshed = shown_mesh(solid, tolerance);
  const std::size_t left_out = orvalinth_brep::trimmed_brep::faces_left_out(meshed.face_triangles);
  if (left_out != 0)
    return BuildError::not_closed("the result", std::to_string(left_out) + (left_out == 1 ? " face" : " faces") +
                                                    " through a pole cannot be meshed");
  if (orvalinth_brep::trimmed_brep::closed_solid_leaks(solid, meshed.mesh, meshed.face_triangles))
    return BuildError::not_closed("the result", "its mesh through a pole leaks");
  // The mesher may also read a loop through a pole as going round the pole the other way and
  // mesh a closed solid of the wrong region: a sphere face's mesh must have the area its loops
  // bound in the sphere's parameters.
  std::uint64_t first = 0;
  for (std::size_t f = 0; f < solid.faces.size() && f < meshed.face_triangles.size(); ++f) {
    const std::uint64_t count = meshed.face_triangles[f];
    const auto bound = sphere_face_area(solid, f);
    if (bound) {
      double meshed_area = 0;
      for (std::uint64_t t = first; t < first + count && t < meshed.mesh.indices.size() / 3; ++t) {
        const auto c = meshed.mesh.triangle(t);
        meshed_area += (c[1] - c[0]).cross(c[2] - c[0]).length() / 2;
      }
      if (!(std::fabs(meshed_area - *bound) <= 0.01 * *bound))
        return BuildError::not_closed("the result", "a face through a pole cannot be meshed");
    }
    first += count;
  }
  return std::nullopt;
}

// The edges of a solid where two different faces meet at a tangent: their outward normals (at a
// point of the edge half way along its points) lie within about three degrees of one line. `knife`
// tells whether at one of them the normals are opposite, so that the solid thins to nothing there
// (faces going on smoothly, as a face split on one plane or a rounded edge, are not knife edges);
// `apart` whether at one of them the two faces' surfaces stand more than `gap` apart: the faces
// stop there short of the line where their surfaces touch. Seams (one face on both sides) are not
// counted.
struct Tangents {
  bool knife = false;
  bool apart = false;
};

Tangents tangent_edges(const TrimmedBrep& solid, double gap) {
  constexpr double tangent_cosine = 0.9986;
  struct FirstUse {
    std::size_t face;
    Vec3 at;
  };
  std::unordered_map<EdgeId, FirstUse, orvalinth::IdHash> first_use;
  // The foot of p on face f's surface and the outward normal there.
  auto foot_of = [&](std::size_t f, const Vec3& p) -> std::optional<std::pair<Vec3, Vec3>> {
    const Surface* surface = surface_of(solid, f);
    if (!surface) return std::nullopt;
    const auto uv = surface->project_hint(p, std::nullopt);
    if (!uv) return std::nullopt;
    const Vec3 n = surface->normal(uv->x, uv->y);
    const double length = n.length();
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    return std::pair{surface->point(uv->x, uv->y), n * ((solid.faces[f].reversed ? -1 : 1) / length)};
  };
  Tangents found;
  for (std::size_t f = 0; f < solid.faces.size(); ++f)
    for (Index l : solid.faces[f].loops) {
      if (l >= solid.loops.size()) continue;
      for (Index t : solid.loops[l].trims) {
        if (t >= solid.trims.size()) continue;
        const auto& trim = solid.trims[t];
        if (!trim.edge || !trim.points || *trim.points >= solid.edge_points.size()) continue;
        const auto& points = solid.edge_points[*trim.points];
        if (points.empty()) continue;
        const auto [it, fresh] = first_use.try_emplace(*trim.edge, FirstUse{f, points[points.size() / 2]});
        if (fresh || it->second.face == f) continue;
        const auto a = foot_of(it->second.face, it->second.at);
        if (!a) continue;
        const auto b = foot_of(f, a->first);
        if (!b || !(std::fabs(a->second.dot(b->second)) >= tangent_cosine)) continue;
        found.knife = found.knife || a->second.dot(b->second) < 0;
        if (!(a->first.distance(b->first) <= gap)) {
          found.apart = true;
          return found;
        }
      }
    }
  return found;
}

// Where one solid touches the other from inside along a line, the faces of the result meet there
// at a tangent (along a knife edge in a cut, smoothly in a common). The line is found from the
// operands' meshes only: unless their stations fall on it, the faces stop short of it where those
// meshes cross, their surfaces still apart there, and the result misses a sliver of both faces or
// keeps a sliver it should not (its own mesh often no longer closes). Such results are refused
// naming the operation; others with a knife edge are meshed as they will be shown (at `shown`) and
// refused unless that mesh closes.
std::optional<BuildError> open_at_a_tangent(const TrimmedBrep& solid, BooleanOp op, double tolerance, double shown) {
  const Tangents tangents = tangent_edges(solid, 0.01 * tolerance);
  if (!tangents.knife && !tangents.apart) return std::nullopt;
  if (!tangents.apart) {
    const auto meshed = shown_mesh(solid, shown);
    if (orvalinth_brep::trimmed_brep::faces_left_out(meshed.face_triangles) == 0 &&
        !orvalinth_brep::trimmed_brep::closed_solid_leaks(solid, meshed.mesh, meshed.face_triangles))
      return std::nullopt;
  }
  const char* detail = tangents.apart
                           ? "two of its faces meet at a tangent, and stop short of the line where they touch"
                           : "two of its faces meet at a tangent, and its mesh does not close there";
  switch (op) {
    case BooleanOp::join:
      return BuildError::not_closed("the join", detail);
    case BooleanOp::cut:
      return BuildError::not_closed("the cut", detail);
    case BooleanOp::common:
      return BuildError::not_closed("the common", detail);
    case BooleanOp::split:
      break;
  }
  return std::nullopt;
}

}  // namespace

orvalinth::Result<TrimmedBrep, BuildError> closed_result(TrimmedBrep solid, BooleanOp op) {
  // A join, cut or common must give a closed body: an edge on one face (a lost loop, a dropped
  // entry) or on three or more is an open or torn result, not a success.
  if (op != BooleanOp::split) {
    const auto counts = solid.manifold();
    if (counts.boundary_edge_count != 0 || counts.crowded_edge_count != 0)
      return orvalinth::unexpected(BuildError::not_closed("the result", open_detail(solid)));
  }
  return solid;
}

namespace {

// Whether a face of either operand lies on a surface that collapses to a point (a sphere's
// poles, a cone's apex): only then can a result be refused through a pole and tried again.
bool has_a_pole(const std::array<const TrimmedBrep*, 2>& solids) {
  for (const TrimmedBrep* solid : solids)
    for (std::size_t f = 0; f < solid->faces.size(); ++f)
      if (const Surface* surface = surface_of(*solid, f); surface && !domain_poles(*surface).empty()) return true;
  return false;
}

// What the stages from snapping on change in a run (the rest they only read), as outlining left
// it.
struct Outlined {
  std::vector<OutlinedFace> outlined;
  std::vector<bool> face_flags;
  std::array<CurveMap, 2> curve_maps;
  std::vector<Vec3> snapped;
  VertexFaces wide_faces;
  Topology builder;

  static Outlined of(const FaceRun& run) {
    return {run.outlined, run.face_flags, run.curve_maps, run.snapped, run.setup.wide_faces, run.setup.builder};
  }
  // Puts the run back as outlining left it; this copy stays for a later try.
  void restore(FaceRun& run) const {
    run.outlined = outlined;
    run.face_flags = face_flags;
    run.curve_maps = curve_maps;
    run.snapped = snapped;
    run.setup.wide_faces = wide_faces;
    run.setup.builder = builder;
  }
};

// Why a result was refused in a way another try may mend.
enum class Refusal : std::uint8_t { none, pole, tangent };

// The stages from snapping on, with the given nesting choices, and the checks of the result, whose
// mesh is checked at `shown` (the tolerance the caller asked for); `refused` tells whether the
// result was refused because a face through a pole did not mesh as its loops bound it, or because
// two of its faces meet at a tangent where it cannot be built.
orvalinth::Result<Tagged, BuildError> finish_run(FaceRun& run, const orvalinth_brep::progress::ProgressFn& progress,
                                                 bool stitch_level_rings, bool pole_params, double shown,
                                                 Refusal& refused) {
  refused = Refusal::none;
  const BooleanOp op = run.op;
  const double tolerance = run.tolerance;
  run.stitch_level_rings = stitch_level_rings;
  run.pole_params = pole_params;
  snap_vertices(run, progress);
  build_faces(run, progress);

  if (run.face_flags.empty()) return orvalinth::unexpected(leaves_nothing(op));
  auto solid = closed_result(std::move(run.setup.builder).finish(), op);
  if (!solid) return orvalinth::unexpected(std::move(solid).error());
  if (op != BooleanOp::split)
    if (auto open = open_through_a_pole(*solid, tolerance)) {
      refused = Refusal::pole;
      return orvalinth::unexpected(std::move(*open));
    }
  if (op != BooleanOp::split)
    if (auto open = open_at_a_tangent(*solid, op, tolerance, shown)) {
      refused = Refusal::tangent;
      return orvalinth::unexpected(std::move(*open));
    }
  return Tagged{std::move(*solid), std::move(run.face_flags)};
}

// One run of the pipeline at `tolerance` (a valid one), its result checked at `shown`, over the
// operand meshes given (made at `tolerance`; an absent one is made here).
orvalinth::Result<Tagged, BuildError> combine_at(const TrimmedBrep& first, const TrimmedBrep& second,
                                                 OperandMeshes meshes, BooleanOp op,
                                                 const orvalinth_brep::progress::ProgressFn& progress,
                                                 double tolerance, double shown, Refusal& refused) {
  refused = Refusal::none;
  const auto report = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) progress({phase, done, total});
  };

  report("meshing", 0, 2);
  std::optional<orvalinth_brep::trimmed_brep::MeshAndCounts> own_first, own_second;
  std::optional<orvalinth::Result<SolidPolygons, BuildError>> a, b;
  // A curved operand takes a while to mesh at the tolerance: when both do, the second is meshed
  // beside the first (and also when the first is refused; its refusal still comes first). With one
  // of them planar, its mesh takes less than starting a thread, and a started thread's first mesh
  // more than the caller's.
  const bool beside = !meshes.first && !meshes.second && has_curved_face(first) && has_curved_face(second);
  orvalinth::run_pair(
      beside,
      [&] {
        const auto& mesh = meshes.first ? *meshes.first : own_first.emplace(operand_mesh(first, tolerance));
        a.emplace(polygons_of(first, mesh, 0, "the first solid", op != BooleanOp::split, tolerance));
        if (*a) report("meshing", 1, 2);
      },
      [&] {
        if (!beside && !*a) return;
        const auto& mesh = meshes.second ? *meshes.second : own_second.emplace(operand_mesh(second, tolerance));
        b.emplace(polygons_of(second, mesh, 1, "the second solid", true, tolerance));
      });
  if (!*a) return orvalinth::unexpected(std::move(*a).error());
  if (!*b) return orvalinth::unexpected(std::move(*b).error());

  const std::array<const TrimmedBrep*, 2> solids{&first, &second};
  const FaceTriangles triangles = face_triangles((*a)->polygons, (*b)->polygons);
  const Coincidence coincidence = coincidence_of(solids, {&(*a)->polygons, &(*b)->polygons}, triangles, tolerance);
  const std::array<std::vector<double>, 2> areas{std::move((*a)->areas), std::move((*b)->areas)};
  Clipped clipped =
      partition_and_clip(std::move((*a)->polygons), std::move((*b)->polygons), triangles, coincidence, op, tolerance, progress);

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
  FaceRun run{solids, op, tolerance, &triangles, &geometry, std::move(*setup), {}, {}, {}, {}, false, false};
  outline_faces(run, progress);

  // The nesting choices only reach the stages from snapping on: a result refused through a pole
  // is tried again from the outlined faces, not from the meshes. Those stages only read the rest
  // of the run, so only what they change is kept for another try.
  std::optional<Outlined> outlined;
  if (op != BooleanOp::split && has_a_pole(solids)) outlined = Outlined::of(run);
  auto got = finish_run(run, progress, false, false, shown, refused);
  if (got || refused != Refusal::pole || !outlined) return got;
  if (why_on()) why_write("[bool-why] refused through a pole, faced again: " + got.error().message() + "\n");
  // The mesher read a ring through a pole, left as it stood, the wrong way round the pole: once
  // more with every such ring stitched round its pole, then with the faces through a pole carrying
  // their parameters, unstitched and stitched; the first refusal stands if all of these fail too.
  for (const auto& [stitch, params] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    Refusal again = Refusal::none;
    outlined->restore(run);
    auto retried = finish_run(run, progress, stitch, params, shown, again);
    if (retried) return retried;
    if (why_on())
      why_write(std::string("[bool-why] faced again") + (stitch ? ", stitched" : "") +
                (params ? ", with parameters" : "") + ": " + retried.error().message() + "\n");
    if (again != Refusal::pole) break;
  }
  return got;
}

}  // namespace

orvalinth::Result<Tagged, BuildError> combine_tagged(const TrimmedBrep& first, const TrimmedBrep& second, BooleanOp op,
                                                     const orvalinth_brep::progress::ProgressFn& progress,
                                                     double tolerance) {
  return combine_tagged(first, second, OperandMeshes{}, op, progress, tolerance);
}

orvalinth::Result<Tagged, BuildError> combine_tagged(const TrimmedBrep& first, const TrimmedBrep& second,
                                                     OperandMeshes meshes, BooleanOp op,
                                                     const orvalinth_brep::progress::ProgressFn& progress,
                                                     double tolerance) {
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return orvalinth::unexpected(BuildError::fixed(BuildError::Kind::degenerate_dimension,
                                                   "boolean: tolerance must be positive and finite"));
  Refusal refused = Refusal::none;
  auto got = combine_at(first, second, meshes, op, progress, tolerance, tolerance, refused);
  if (got || refused != Refusal::tangent) return got;
  // Where one solid touches the other along a line, whether the operands' meshes cross short of
  // it or meet on it follows from how their stations fall: at a half and a quarter of the
  // tolerance they fall otherwise, and a result built there holds the tolerance asked for. It is
  // taken when its mesh at that tolerance closes; otherwise the first refusal stands.
  for (const double finer : {tolerance / 2, tolerance / 4}) {
    if (!(finer > 0)) break;
    if (why_on()) why_write("[bool-why] refused at a tangent, run again at " + std::to_string(finer) + "\n");
    Refusal again = Refusal::none;
    // The meshes given were made at the tolerance asked for: a finer run makes its own.
    auto retried = combine_at(first, second, OperandMeshes{}, op, progress, finer, tolerance, again);
    if (retried) return retried;
    if (again != Refusal::tangent) break;
  }
  return got;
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
