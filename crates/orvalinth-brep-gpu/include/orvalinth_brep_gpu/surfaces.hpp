#pragma once
// GPU surface descriptions of a body's faces: each face's exact surface with its trim loops in
// that surface's parameter space, for a shader that evaluates the surface over the loops' box
// and discards what lies outside the outer loop or inside a hole.
//
// With the environment variable ORVALINTH_SURFACE_WHY set (to any value, empty included), every
// face that gets no description, and every failure of the whole body, is traced as one line on
// standard error beginning "[surface-why]" or "[surface-skip]". No state; any thread.

#include <cstddef>
#include <optional>
#include <vector>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep_gpu {

using orvalinth::gpu_surface::GpuSurface;

// NURBS surfaces of a higher degree in u or v have no GPU description.
inline constexpr std::size_t max_gpu_degree = 7;

// One entry per face, in face order: the face's description, or none for a face whose loops
// enclose no parameter area. Absent for the whole body when a face has no readable surface,
// carries a NURBS surface above max_gpu_degree, or has loops that cannot be built. The loops
// are built with a tenth of `tolerance`.
std::optional<std::vector<std::optional<GpuSurface>>> face_surfaces(const orvalinth_brep::TrimmedBrep& body,
                                                                    double tolerance);

// face_surfaces with the faces that got no description left out, in face order: what the
// readers hand out as a node's GPU surfaces.
std::optional<std::vector<GpuSurface>> surfaces(const orvalinth_brep::TrimmedBrep& body, double tolerance);

}  // namespace orvalinth_brep_gpu
