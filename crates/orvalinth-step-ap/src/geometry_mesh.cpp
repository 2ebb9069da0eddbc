/*
 * Turns a representation item into meshes, display curves, GPU surfaces or a work figure. A CSG
 * item is evaluated to a mesh directly, or declined; for other items the path is walk_faces to
 * placed faces, faces_to_brep_placed to a body and its size, tolerances from that size, then the
 * mesher. Face order ties the steps together: the body keeps a slot for each placed face, even one
 * left out, so per-face triangle counts can be matched to the walked list by index. The functions
 * share no state beyond the model they read, so they can be called in any order.
 */
#include "geometry_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "access.hpp"
#include "csg.hpp"
#include "face.hpp"
#include "orvalinth/env.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_step_ap::geometry {

namespace tb = orvalinth_brep::trimmed_brep;

namespace {

// Starts the walk at the item itself, with the identity placement and depth 0, so the placements
// are relative to the item. The order of the result is the face index used by the body and the
// colouring.
std::vector<PlacedFace> walked(const StepModel& model, EntityId item) {
  std::vector<PlacedFace> faces;
  walk_faces(model, item, Transform::identity(), 0, faces);
  return faces;
}

// An id that resolves to no entity counts as not solid.
bool is_solid_kind(const StepModel& model, EntityId item) {
  auto e = model.entity(item);
  if (!e) return false;
  auto type = e->type_name();
  return type == "MANIFOLD_SOLID_BREP" || type == "BREP_WITH_VOIDS" || type == "FACETED_BREP";
}

std::vector<orvalinth::Polyline> polylines(std::vector<std::vector<Vec3>> lines) {
  std::vector<orvalinth::Polyline> out;
  out.reserve(lines.size());
  for (auto& l : lines) out.emplace_back(std::move(l));
  return out;
}

}  // namespace

Tolerances tolerances(const ItemMeshSettings& settings, double size) {
  // fmax returns the other argument when one is NaN, so the chordal tolerance is never below 1e-9
  // and never NaN, even for a body without points, whose size is not a usable length. The edge
  // ceiling has no such floor.
  return {std::fmax(orvalinth_brep::trimmed::curvature_tolerance(settings.quality, size), 1e-9),
          orvalinth_brep::trimmed::edge_ceiling(settings.edge_quality, size)};
}

std::pair<Mesh, std::vector<std::uint32_t>> mesh_solid_faces_placed(const StepModel& model,
                                                                    const std::vector<PlacedFace>& faces,
                                                                    const ItemMeshSettings& settings) {
  auto [body, size] = faces_to_brep_placed(model, faces);
  auto tol = tolerances(settings, size);
  auto meshed = tb::mesh_faces_reporting_uv(body, settings.simple, settings.uv_mode, tol.chordal, tol.ceiling);
  return {std::move(meshed.mesh), std::move(meshed.face_triangles)};
}

Mesh tessellate_item(const StepModel& model, EntityId item, const ItemMeshSettings& settings) {
  if (csg::is_csg(model, item)) {
    Mesh out;
    // A failed evaluation leaves the mesh empty; the caller gets no separate signal.
    if (auto evaluated = csg::evaluate(model, item)) out.append(*evaluated);
    return out;
  }
  auto mesh = mesh_solid_faces_placed(model, walked(model, item), settings).first;
  if (is_solid_kind(model, item)) return mesh;
  Mesh out;
  out.append(mesh);
  return out;
}

Built tessellate_item_built(const StepModel& model, EntityId item, const ItemMeshSettings& settings) {
  Built out;
  if (csg::is_csg(model, item)) {
    out.mesh = tessellate_item(model, item, settings);
    // CSG results have no B-rep edges, so the display edges are taken from the mesh as two-point
    // polylines; edge_ids and edge_beziers stay empty.
    for (const auto& s : out.mesh.feature_edges(0.766)) out.edge_polylines.push_back({s[0], s[1]});
    return out;
  }
  auto [body, size] = faces_to_brep_placed(model, walked(model, item));
  auto tol = tolerances(settings, size);
  auto meshed = tb::mesh_with_edge_ids_reporting_uv(body, settings.simple, settings.uv_mode, tol.chordal, tol.ceiling);
  out.mesh = std::move(meshed.mesh);
  out.edge_polylines = polylines(std::move(meshed.edge_lines));
  out.edge_ids.assign(meshed.edge_keys.begin(), meshed.edge_keys.end());
  // Uses the chordal tolerance of the mesh, so the smooth edges and the triangles are approximated
  // to the same degree.
  out.edge_beziers = body.edge_beziers(tol.chordal);
  return out;
}

ColoredMesh tessellate_item_reporting_colored(const StepModel& model, EntityId item, const ItemMeshSettings& settings,
                                              const styling::ColourMap& colours, bool colors_wanted,
                                              const std::optional<orvalinth::Rgba>& item_colour,
                                              bool isocurves_wanted) {
  ColoredMesh out;
  // A CSG item ends here with its counts at zero, no leaks, no vertex colours and chordal 0. The
  // isocurves passed to the check are still empty, so it judges the built mesh and edges alone.
  if (csg::is_csg(model, item)) {
    out.built = tessellate_item_built(model, item, settings);
    if (!finite_built(out.built, out.isocurves)) {
      out.built = Built{};
      out.non_finite_body = true;
    }
    return out;
  }
  // Kept beside the body because the colouring below needs the entity id of each body face, which
  // the body does not store.
  auto faces = walked(model, item);
  // A plain local rather than a structured binding: the tasks below capture the body, and clang 14
  // does not allow capturing bindings.
  const std::pair<TrimmedBrep, double> placed = faces_to_brep_placed(model, faces, &out.non_finite_faces);
  const TrimmedBrep& body = placed.first;
  auto tol = tolerances(settings, placed.second);
  out.chordal = tol.chordal;
  // The isocurves and edge curves do not depend on the mesh: on a shared run another worker
  // draws them meanwhile.
  tb::EdgeMesh meshed;
  // The two tasks may run at once: both only read the body, and they write to different objects,
  // one to meshed, the other to the isocurves and edge Beziers of out. Anything added to either
  // task must keep that separation.
  orvalinth::parallel_for(2, [&](std::size_t task) {
    if (task == 0) {
      meshed = tb::mesh_with_edge_ids_reporting_uv(body, settings.simple, settings.uv_mode, tol.chordal, tol.ceiling);
    } else {
      if (isocurves_wanted) out.isocurves = orvalinth_brep::isocurve::isocurve_beziers(body, 1, tol.chordal);
      out.built.edge_beziers = body.edge_beziers(tol.chordal);
    }
  });
  Mesh& mesh = meshed.mesh;

  if (colors_wanted) {
    // One entry per vertex, white until a face paints over it.
    mesh.colours.assign(mesh.positions.size(), orvalinth::Rgba{1, 1, 1, 1});
    const std::size_t n = std::min(faces.size(), meshed.face_triangles.size());
    const std::size_t index_count = mesh.indices.size();
    std::size_t first = 0;  // the first index of the face's triangles
    for (std::size_t i = 0; i < n; ++i) {
      // Triangles lie in the index list face after face, so a running sum finds each face's span.
      // With counts 2, 0 and 3 the spans are [0, 6), [6, 6) and [6, 15). The sum must advance
      // before the continue below, or an unstyled face would shift the colours of those after it.
      // Both ends are clamped to the index list.
      const std::size_t count = meshed.face_triangles[i];
      const std::size_t begin = std::min(first, index_count);
      const std::size_t end = std::min(first + 3 * count, index_count);
      first += 3 * count;
      std::optional<orvalinth::Rgba> colour;
      if (!colours.empty()) {
        if (auto it = colours.find(faces[i].first); it != colours.end()) colour = it->second;
      }
      // The face's own style wins over the item colour; with neither, its vertices are not
      // painted.
      if (!colour) colour = item_colour;
      if (!colour) continue;
      for (std::size_t k = begin; k < end; ++k) {
        auto v = mesh.indices[k];
        // A vertex shared by two coloured faces ends up with the colour of the later one.
        if (v < mesh.colours.size()) mesh.colours[v] = *colour;
      }
    }
  }

  out.empty = static_cast<std::uint64_t>(tb::faces_left_out(meshed.face_triangles));
  // Must run before the move below: mesh refers to meshed.mesh, which is emptied when handed to
  // out.
  out.leaks = tb::closed_solid_leaks(body, mesh, meshed.face_triangles, meshed.extent, meshed.same_bits);
  out.regionless = meshed.refused_pieces;
  out.built.mesh = std::move(mesh);
  out.built.edge_polylines = polylines(std::move(meshed.edge_lines));
  out.built.edge_ids.assign(meshed.edge_keys.begin(), meshed.edge_keys.end());
  // Finite input can still overflow on the way (coordinates near the largest double): such a
  // body is left out whole rather than handed on with infinities in it.
  if (!finite_built(out.built, out.isocurves)) {
    // Only geometry is dropped. The counts, leaks, chordal tolerance and list of left-out faces
    // still describe the attempt.
    out.built = Built{};
    out.isocurves.clear();
    out.non_finite_body = true;
  }
  return out;
}

// Makes the same call as the coloured mesh does, so given its chordal value the curves match those
// it would have drawn. An empty list means there are none to draw; nullopt means one was not
// finite.
std::optional<std::vector<RationalBezier>> item_isocurves(const TrimmedBrep& body, double chordal) {
  auto isocurves = orvalinth_brep::isocurve::isocurve_beziers(body, 1, chordal);
  if (!orvalinth::nurbs::geometry::is_finite(isocurves)) return std::nullopt;
  return isocurves;
}

bool finite_built(const Built& built, const std::vector<RationalBezier>& isocurves) {
  return orvalinth::nurbs::geometry::is_finite(built) && orvalinth::nurbs::geometry::is_finite(isocurves);
}

std::optional<std::vector<orvalinth::gpu_surface::GpuSurface>> surfaces_of_item(const StepModel& model, EntityId item,
                                                                                 const ItemMeshSettings& settings) {
  const bool why = orvalinth::env_text("ORVALINTH_SURFACE_WHY").has_value();
  if (csg::is_csg(model, item)) {
    if (why) std::fputs("[surface-why] body is CSG (boolean result)\n", stderr);
    return std::nullopt;
  }
  const auto faces = walked(model, item);
  if (faces.empty()) {
    if (why) std::fputs("[surface-why] body has no faces\n", stderr);
    return std::nullopt;
  }
  auto [body, size] = faces_to_brep_placed(model, faces);
  return orvalinth_brep_gpu::surfaces(body, tolerances(settings, size).chordal);
}

namespace {

// A face's share of its body's meshing (tb::face_work), read off the face's surface entity: the
// figure a reader that has the body works out from it (tb::mesh_work).
std::uint64_t face_work(const StepModel& model, EntityId face_id) {
  const auto resolved = face::resolve(model, face_id);
  if (!resolved) return 1;
  auto surface = resolved->face.attr_entity("face_geometry");
  if (!surface) surface = resolved->face.attr_entity("basis_surface");
  if (!surface) return 1;
  // Zero stands for a degree that is missing, not an integer or below 1; the face then counts as
  // one plain unit.
  const auto degree = [&](const char* name) -> std::uint64_t {
    const auto v = surface->attr(name);
    const auto d = v ? v->as_int() : std::nullopt;
    return d && *d >= 1 ? static_cast<std::uint64_t>(*d) : 0;
  };
  const std::uint64_t du = degree("u_degree"), dv = degree("v_degree");
  if (du == 0 || dv == 0) return 1;
  // The control net's rows (u) and the length of its first row (v).
  const auto rows = access::list_attr(*surface, "control_points_list");
  if (!rows || rows->empty() || (*rows)[0].kind() != orvalinth_step::ValueKind::list) return 1;
  const auto first = (*rows)[0].as_span();
  if (!first) return 1;
  // Only the first row is measured, so the net is taken as rectangular: 4 rows whose first holds 7
  // points pass as 4 and 7.
  return tb::face_work(du, dv, rows->size(), model.values(*first).size());
}

}  // namespace

std::uint64_t mesh_work(const StepModel& model, EntityId item) {
  // A CSG tree is meshed as one piece: one unit of work, whatever its size.
  if (csg::is_csg(model, item)) return 1;
  std::uint64_t work = 0;
  // The sum saturates instead of wrapping, so a huge item cannot appear cheap. An item without
  // faces gives 0.
  for (const auto& [face, placement] : walked(model, item))
    work = orvalinth::sat_add<std::uint64_t>(work, face_work(model, face));
  return work;
}

// Builds the whole body to get its size and tolerances but does not mesh it, so it costs more than
// mesh_work, which reads only a few attributes per face.
std::optional<std::uint64_t> estimate_item(const StepModel& model, EntityId item, const ItemMeshSettings& settings) {
  if (csg::is_csg(model, item)) return std::nullopt;
  auto [body, size] = faces_to_brep_placed(model, walked(model, item));
  auto tol = tolerances(settings, size);
  return tb::estimate_triangles(body, tol.chordal, tol.ceiling);
}

}  // namespace orvalinth_step_ap::geometry
