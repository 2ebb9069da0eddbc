// libFuzzer target: arbitrary bytes through the whole STEP read (parse, bind, product tree,
// colours, visibility, units, kinematics), then every node's exact body, mesh (CSG trees
// included), curves, bounds and GPU surfaces.

#include <cstddef>
#include <cstdint>

#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {
const orvalinth_step_ap::StepApReader& reader() {
  static const auto* r = new orvalinth_step_ap::StepApReader(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = reader().read(orvalinth::Bytes(data, size), true, true, nullptr);
  if (!doc) {
    (void)doc.error().message();
    return 0;
  }
  std::size_t touched = doc->diagnostics.size();
  for (const auto& n : doc->nodes) {
    if (auto body = doc->get_brep(n.index)) ++touched;
    if (doc->get_mesh(n.index)) ++touched;
    if (doc->get_curves_as_beziers(n.index)) ++touched;
    if (doc->get_bounds(n.index)) ++touched;
    if (doc->geometry->get_surfaces(n.index)) ++touched;
    (void)doc->geometry->get_generator(n.index);
  }
  (void)doc->geometry->diagnostics();
  return touched == static_cast<std::size_t>(-1) ? 1 : 0;
}
