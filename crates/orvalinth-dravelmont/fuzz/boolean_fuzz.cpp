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
#include <string_view>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_dravelmont::boolean::BooleanOp;

const orvalinth_step_ap::StepApReader& step_reader() {
  static const auto* r = new orvalinth_step_ap::StepApReader(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

void combine_with_cuboid(const TrimmedBrep& body) {
  const double extent = body.extent();
  if (!(extent > 0) || !std::isfinite(extent)) return;
  Vec3 sum;
  std::size_t count = 0;
  for (const auto& line : body.edge_points)
    for (const Vec3& p : line)
      if (p.is_finite()) {
        sum += p;
        ++count;
      }
  const Vec3 centre = count ? sum / static_cast<double>(count) : Vec3{};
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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("ISO-10303-21")) {
    auto doc = step_reader().read(orvalinth::Bytes(data, size), false, false, nullptr);
    if (!doc) return 0;
    std::size_t bodies = 0;
    for (const auto& node : doc->nodes) {
      if (bodies >= 2) break;
      if (auto body = orvalinth_brep::brep_of(*doc, node.index)) {
        ++bodies;
        combine_with_cuboid(*body);
      }
    }
    return 0;
  }
  if (orvalinth::utf8_valid_up_to(text) != size) return 0;
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return 0;
  if (auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape)) combine_with_cuboid(*body);
  return 0;
}
