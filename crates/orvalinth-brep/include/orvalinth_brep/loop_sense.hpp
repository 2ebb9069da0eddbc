#pragma once
// Whether a face loop runs the way its face expects: counter-clockwise in the face's parameter
// plane for an outer loop, clockwise for a hole, both senses swapped on a reversed face. The
// writers use it for the loop senses of exact faces.

#include <cstdint>

#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep {

enum class LoopSense : std::uint8_t { against_face, with_face, unknown };

// The sense of body loop `loop` on face `face`, from the signed area of the loop lifted into the
// face's parameter plane (from its pcurves when every trim has one, else by projection).
// `unknown` for a face out of range, a loop that cannot be lifted (slits among them) or one whose
// area is at most 1e-9 of its parameter box.
LoopSense loop_runs_with_its_face(const TrimmedBrep& body, Index face, Index loop);

}  // namespace orvalinth_brep
