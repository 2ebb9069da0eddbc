// libFuzzer target: arbitrary BRep text read, its root body converted, and that body written as
// SAT, as a kernel solid imported from a hostile file would be. Every path must end in text or a
// refusal, with bounded time and memory, and what is written must parse as SAT again.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvalinth_acis/model.hpp"
#include "orvalinth_acis/write.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model || !model->root) return 0;
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  if (!body) return 0;
  const std::vector<const orvalinth_brep::TrimmedBrep*> bodies{&*body};
  for (std::uint8_t unit = 0; unit < 3; unit += 2) {
    auto written = orvalinth_acis::write::write_breps(bodies, unit, 0);
    if (!written) {
      if (written.error().message().empty()) __builtin_trap();
      continue;
    }
    auto again = orvalinth_acis::Model::from_bytes(*written);
    if (!again) __builtin_trap();
  }
  return 0;
}
