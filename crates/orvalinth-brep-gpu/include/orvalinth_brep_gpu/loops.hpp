#pragma once
// The trim loops of one B-rep face as closed polygons in the parameter space of its surface:
// one outer ring, the holes, and which stretch of which ring follows which B-rep edge. The rings
// serve a GPU inside test over the face's exact surface, also on periodic surfaces (seams and
// poles handled, whole-surface faces and bands between rims given one usable outer ring).

#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep_gpu {

using orvalinth::gpu_surface::EdgeRun;
using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Surface;

struct FaceLoops {
  std::vector<Vec2> outer;               // empty when every loop of the face collapsed
  std::vector<std::vector<Vec2>> holes;
  std::vector<EdgeRun> edge_runs;        // empty when the rings had to be rebuilt
};

// A parameter jump that would need more inserted points than this between two samples of a
// parameter-space curve (or an infinite jump) makes the trim unusable: it contributes nothing.
inline constexpr std::uint64_t max_inserted_per_pair = 64;

// The face's loops on `surface` (the face's surface after any conversion) with chord tolerance
// `tolerance`. Absent when a loop index lies outside the body's loops, or when a face without
// loops lies on a surface with no whole-domain ring. A face whose loops all collapse is present
// with an empty outer ring.
std::optional<FaceLoops> build_loops(const orvalinth_brep::trimmed_brep::TrimmedBrep& body,
                                     const orvalinth_brep::trimmed_brep::TrimmedFace& face, const Surface& surface,
                                     double tolerance);

}  // namespace orvalinth_brep_gpu
