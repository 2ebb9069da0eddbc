// libFuzzer target: bodies read from arbitrary bytes (STEP when the bytes begin like a STEP file,
// OpenCASCADE BRep text otherwise), each combined with a cuboid across its middle by join, cut,
// common and split. Every combination must end in a solid or a BuildError, in bounded time and
// memory, however broken the body's coordinates, point lists or indices are; a result carries one
// face flag per face.
//
// The tolerance is a hundredth of the body's extent, and bodies that would mesh into more than
// 20000 triangles at it are passed over: the mesher's cost is not what this target measures.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

#include "file_bodies.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont::boolean::BooleanOp;

void combine_with_cuboid(const TrimmedBrep& body) {
  const double extent = body.extent();
  if (!(extent > 0) || !std::isfinite(extent)) return;
  const Vec3 centre = orvalinth_dravelmont_fuzz::edge_point_centre(body);
  const double tolerance = 0.01 * extent;
  if (body.estimate_triangles(tolerance, 0) > 20000) return;
  auto cuboid = orvalinth_dravelmont::primitive::cuboid(extent / 2, extent / 3, extent);
  if (!cuboid) return;
  auto placed = orvalinth_dravelmont::transform::translate(*cuboid, centre);
  if (!placed) return;
  for (const BooleanOp op : {BooleanOp::join, BooleanOp::cut, BooleanOp::common, BooleanOp::split}) {
    auto result = orvalinth_dravelmont::boolean::combine_tagged(body, *placed, op, nullptr, tolerance);
    if (result && result->face_flags.size() != result->solid.faces.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvalinth_dravelmont_fuzz::for_each_file_body(data, size, [](const TrimmedBrep& body) { combine_with_cuboid(body); });
  return 0;
}
