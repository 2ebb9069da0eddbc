#pragma once
// Sketch trimming: a profile's outer chain cut where cutters cross or touch it
// (Profile::pieces_cut_by, Profile::trim in profile.hpp).

#include <cstdint>

#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont::sketch_trim {

// One place where the chain is cut: the point, the segment and the parameter on it.
struct Cut {
  orvalinth::math::Vec2 point;
  std::uint64_t segment = 0;
  double t = 0;
};

}  // namespace orvalinth_dravelmont::sketch_trim
