#pragma once
// Push and pull of one face of a solid along its outward normal: a planar face by a prism joined
// to the solid (outward) or cut from it (inward), flush faces merged afterwards.

#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/build_error.hpp"

namespace orvalinth_dravelmont::flush {

// Whether the face lies on a cylinder, cone, sphere or torus (those move by a change of radius).
bool is_round(const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face);

// The body with face `face` moved by `distance` along its outward normal. The prism of a planar
// face follows the face's outward side, the reversed flag included; a positive distance joins it,
// any other cuts it. Round faces are not moved here yet.
orvalinth::Result<orvalinth_brep::TrimmedBrep, BuildError> push_pull_with(
    const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face,
    const orvalinth_brep::progress::ProgressFn& progress, double distance, double tolerance);

}  // namespace orvalinth_dravelmont::flush
