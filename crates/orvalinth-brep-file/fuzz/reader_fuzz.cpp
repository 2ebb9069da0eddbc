// libFuzzer target: arbitrary bytes through the BRep text reader, then the answers a host asks of
// the document (stored meshes, exact bodies and their extents).

#include <cstddef>
#include <cstdint>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = orvalinth_brep_file::BrepReader().parse_document({data, size});
  if (!doc) {
    (void)doc.error().message();
    return 0;
  }
  std::size_t touched = 0;
  for (const auto& node : doc->nodes) {
    if (touched++ > 64) break;
    if (const auto* mesh = doc->get_mesh(node.index)) (void)mesh->positions.size();
    if (auto body = orvalinth_brep::brep_of(*doc, node.index)) (void)body->extent();
  }
  return 0;
}
