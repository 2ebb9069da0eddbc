// libFuzzer target: arbitrary bytes through the BRep text reader, then the GPU surface
// descriptions of the bodies it builds (trim loops from hostile curves, points and loops).
//
// Documents are capped at 20000 nodes and the first 16 distinct bodies are described, as the
// reader's own target caps its documents.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (orvalinth::utf8_valid_up_to(text) != size) return 0;
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model) return 0;
  auto doc = orvalinth_brep_file::document_of(std::make_shared<const orvalinth_brep_file::Model>(std::move(*model)),
                                              20000);
  if (!doc) return 0;
  std::set<const void*> seen;
  for (const auto& node : doc->nodes) {
    if (seen.size() >= 16) break;
    auto body = orvalinth_brep::brep_of(*doc, node.index);
    if (!body || !seen.insert(&*body).second) continue;
    const double tolerance = std::max(1e-4 * body->extent(), 1e-9);
    if (auto faces = orvalinth_brep_gpu::surfaces(*body, tolerance)) (void)faces->size();
  }
  return 0;
}
