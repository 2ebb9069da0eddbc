#pragma once
// Push and pull of one face of a solid along its outward normal: a planar face by a prism joined
// to the solid (outward) or cut from it (inward), a face on a cylinder, cone, sphere or torus by a
// change of radius; flush faces merged afterwards.

#include "orvalinth/result.hpp"
#include <span>

#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/flush.hpp"

namespace orvalinth_dravelmont::flush {

// Whether the face lies on a cylinder, cone, sphere or torus (those move by a change of radius).
bool is_round(const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face);

// The body with face `face` moved by `distance` along its outward normal. The prism of a planar
// face follows the face's outward side, the reversed flag included; a positive distance joins it,
// any other cuts it. A round face moves by `offset_face` (tolerance and progress unused).
orvalinth::Result<orvalinth_brep::TrimmedBrep, BuildError> push_pull_with(
    const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face,
    const orvalinth_brep::progress::ProgressFn& progress, double distance, double tolerance);

// Face `face`, on a cylinder, cone, sphere or torus, moved by `distance` along its outward normal
// by a change of radius: the face and every face on the same surface joined to it move as one,
// the planar faces around them (every face touching them must be planar) keep their planes and
// meet the moved surface in new circles or ellipses. A positive distance makes a face that is not
// reversed larger and a reversed one (a hole's wall) smaller. Refusals name what stands in the way.
orvalinth::Result<orvalinth_brep::TrimmedBrep, BuildError> offset_face(const orvalinth_brep::TrimmedBrep& body,
                                                                      orvalinth_brep::Index face, double distance);

// Whether the loops of one planar face, seen in the plane placed by `placement`, cross each other
// (segments sharing no end within `tolerance`) or no longer nest (a hole's first point outside the
// outer loop, or the outer loop's first point inside a hole).
bool tangled(std::span<const Loop> loops, const Frame& placement, double tolerance);

}  // namespace orvalinth_dravelmont::flush
