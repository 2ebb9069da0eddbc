// libFuzzer target: arbitrary BRep text read, its root body converted, and that body written as
// STEP with a body, a face and an edge colour, as the kernel writes an imported body. Every path
// must end in text or a refusal, with bounded time and memory, and the text must parse as STEP.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  static const auto ap242 = registry.get("ap242_managed_model_based_3d_engineering_mim_lf");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return 0;
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  if (!body) return 0;
  namespace w = orvalinth_step_ap::write;
  w::Colours colours;
  colours.body = w::Rgb{0.5, 0.25, 1};
  if (!body->faces.empty()) colours.faces = {w::Rgb{0, 1, 0}};
  if (!body->trims.empty()) colours.edges = {w::Rgb{0, 0, 1}};
  const w::ColouredBody bodies[] = {{&*body, colours}};
  auto written = w::write_breps_coloured(bodies, *ap242, 1, 0);
  if (written) {
    // What we write parses.
    auto again = orvalinth_step::StepModel::parse(*written);
    if (!again) __builtin_trap();
  }
  return 0;
}
