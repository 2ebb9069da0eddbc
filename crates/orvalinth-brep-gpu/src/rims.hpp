#pragma once
// Faces of closed surfaces without a usable outer loop: the whole surface with holes (one period
// wide window whose seam misses every hole) and bands between two rims that each run across a
// whole period. Internal steps of build_loops.

#include <optional>
#include <vector>

#include "face_shape.hpp"
#include "orvalinth_brep/bands.hpp"

namespace orvalinth_brep_gpu::detail {

// The face taken as its whole surface: the surface's boundary ring as outer, the loops that
// enclose area as holes, and the tiny loops (rims, seam traces) that only guide the window.
struct WholeSurface {
  Ring outer;
  std::vector<Ring> holes;
  std::vector<Ring> tiny;
};

// Whether every kept loop is a hole or tiny and does not run across a seam; then the surface's
// whole-domain ring with the loops sorted into holes and tiny loops. Absent otherwise.
std::optional<WholeSurface> whole_surface_test(const FaceShape& shape, const std::vector<Ring>& rings);

// Places the window's seam in the widest gap between the holes (or at a tiny loop inside it) on
// every closed axis. False when the route must be abandoned: a hole wraps a whole period, no gap
// is left, or a hole of a general surface lies outside the domain. Changes `whole` either way.
bool whole_surface_window(const FaceShape& shape, WholeSurface& whole);

// Two straight rims of equal length across one axis become one band rectangle replacing the
// outer ring (the rims that were holes leave the holes). False when no axis has such a pair.
bool stitch_straight_rims(const FaceShape& shape, Ring& outer, std::vector<Ring>& holes);

// Applies a band plan to the rings: the two rims joined into one outer ring, first rim then the
// second. Ring numbers, insertion indices and the second rim's start are checked against the
// rings; a plan naming a ring that does not exist changes nothing (false).
bool apply_band_plan(const orvalinth_brep::period::BandPrep& plan, double period, Ring& outer,
                     std::vector<Ring>& holes);

// The band route when no straight rims were found: plans with period::band_prep and applies the
// plan. False when the rings form no band.
bool join_band(const FaceShape& shape, Ring& outer, std::vector<Ring>& holes);

}  // namespace orvalinth_brep_gpu::detail
