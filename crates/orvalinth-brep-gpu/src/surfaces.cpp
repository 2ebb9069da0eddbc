/*
 * Turns the faces of a body into GPU surfaces: the trim loops, their bounds and the surface, with
 * sums and extrusions converted to NURBS where that succeeds. One face that cannot be read or
 * built gives up the whole body, while a face without area only leaves an empty entry. The second
 * function drops those entries, so its positions need not match the body's face indices.
 */
#include "orvalinth_brep_gpu/surfaces.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "orvalinth/env.hpp"
#include "orvalinth_brep_gpu/loops.hpp"

namespace orvalinth_brep_gpu {

namespace {

namespace geo = orvalinth::nurbs::geometry;

// One trace line on standard error.
void trace(bool on, const std::string& line) {
  if (!on) return;
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The variant's index picks the name, so the name table must keep the order of the alternatives.
std::string kind_name(const Surface& surface) { return std::string(geo::surface_kind_names[surface.index()]); }

}  // namespace

std::optional<std::vector<std::optional<GpuSurface>>> face_surfaces(const orvalinth_brep::TrimmedBrep& body,
                                                                    double tolerance) {
  const bool tracing = orvalinth::env_text("ORVALINTH_SURFACE_WHY").has_value();
  std::vector<std::optional<GpuSurface>> out;
  out.reserve(body.faces.size());
  const double loop_tolerance = 0.1 * tolerance;
  for (const auto& face : body.faces) {
    if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface]) {
      trace(tracing, "[surface-why] face with no readable surface");
      return std::nullopt;
    }
    // A copy, because the conversions below replace the surface while the body stays unchanged.
    Surface surface = *body.surfaces[*face.surface];
    if (std::holds_alternative<geo::Sum>(surface)) {
      if (auto nurbs = surface.sum_as_nurbs()) surface = std::move(*nurbs);
    }
    // Comes after the sum conversion so that its result meets the degree limit too.
    if (const auto* nurbs = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&surface)) {
      const std::size_t du = nurbs->degree_u, dv = nurbs->degree_v;
      if (du > max_gpu_degree || dv > max_gpu_degree) {
        trace(tracing, "[surface-why] unsupported surface: Nurbs of degree (" + std::to_string(du) + ", " +
                           std::to_string(dv) + "), over " + std::to_string(max_gpu_degree));
        return std::nullopt;
      }
    }
    auto loops = build_loops(body, face, surface, loop_tolerance);
    if (!loops) {
      trace(tracing, "[surface-why] build_loops failed on " + kind_name(surface));
      return std::nullopt;
    }
    const auto box = GpuSurface::trim_bounds(loops->outer, loops->holes);
    const bool u_open = box[0] < box[2];
    // Both tests ask for a strict minimum below maximum, so NaN bounds count as collapsed as well.
    if (!u_open || !(box[1] < box[3])) {
      trace(tracing, std::string("[surface-skip] zero-area (") + (u_open ? "v" : "u") + " collapsed) " +
                         kind_name(surface) + " face");
      out.emplace_back();
      continue;
    }
    if (std::holds_alternative<geo::Extrusion>(surface)) {
      // The conversion covers only the v range the loops use, so it has to wait for their bounds.
      // The margin widens it at both ends: v from 2 to 5 gives m = 0.3 and the range 1.7 to 5.3.
      // The floor of 1e-6 keeps a margin on very thin faces.
      const double m = std::max(0.1 * (box[3] - box[1]), 1e-6);
      if (auto nurbs = surface.extrusion_as_nurbs_over(box[1] - m, box[3] + m)) surface = std::move(*nurbs);
    }
    out.emplace_back(GpuSurface{std::move(loops->outer), std::move(loops->holes), std::move(loops->edge_runs),
                                std::move(surface), box, tolerance, face.reversed});
  }
  return out;
}

std::optional<std::vector<GpuSurface>> surfaces(const orvalinth_brep::TrimmedBrep& body, double tolerance) {
  auto all = face_surfaces(body, tolerance);
  if (!all) return std::nullopt;
  std::vector<GpuSurface> out;
  out.reserve(all->size());
  for (auto& face : *all) {
    if (face) out.push_back(std::move(*face));
  }
  return out;
}

}  // namespace orvalinth_brep_gpu
