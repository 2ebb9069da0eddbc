// libFuzzer target: bodies read from arbitrary bytes (STEP when the bytes begin like a STEP file,
// OpenCASCADE BRep text otherwise), each intersected with a cuboid across its middle. Every body
// must end in an intersection or a refusal, in bounded time and memory, however broken its
// coordinates, point lists or indices are.
//
// The tolerance is a hundredth of the body's extent and bodies that would mesh into more than
// 200000 triangles at it are passed over: the mesher's cost is not what this target measures.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/section.hpp"
#include "orvalinth_dravelmont/transform.hpp"

#include "file_bodies.hpp"

namespace {

using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth::math::Vec3;

void intersect_with_cuboid(const TrimmedBrep& body) {
  const double extent = body.extent();
  if (!(extent > 0) || !std::isfinite(extent)) return;
  const Vec3 centre = orvalinth_dravelmont_fuzz::edge_point_centre(body);
  const double tolerance = 0.01 * extent;
  if (body.estimate_triangles(tolerance, 0) > 200000) return;
  auto cuboid = orvalinth_dravelmont::primitive::cuboid(extent / 2, extent / 3, extent);
  if (!cuboid) return;
  auto placed = orvalinth_dravelmont::transform::translate(*cuboid, centre);
  if (!placed) return;
  auto result = orvalinth_dravelmont::section::intersect_bodies_with(body, *placed, nullptr, tolerance);
  if (result)
    for (const auto& chain : result->chains)
      if (chain.exact.size() != chain.points.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvalinth_dravelmont_fuzz::for_each_file_body(data, size, [](const TrimmedBrep& body) { intersect_with_cuboid(body); });
  return 0;
}
