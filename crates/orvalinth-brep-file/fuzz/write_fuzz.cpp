// libFuzzer target: arbitrary BRep text read, its root body converted, and that body written back
// as BRep text, as a scene saved from a hostile file would be. Every path must end in text or a
// refusal, with bounded time and memory.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return 0;
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  if (!body) return 0;
  auto written = orvalinth_brep_file::write::write_breps(std::vector<const orvalinth_brep::TrimmedBrep*>{&*body});
  if (written) {
    // What we write reads back.
    auto again = orvalinth_brep_file::Model::parse(*written);
    if (!again) __builtin_trap();
  }
  return 0;
}
