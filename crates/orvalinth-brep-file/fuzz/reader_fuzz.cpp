// libFuzzer target: arbitrary bytes through the BRep text reader, then the answers a host asks of
// the document (stored meshes, exact bodies and their extents).
//
// Documents are capped at 20000 nodes here instead of the reader's 4000000: a small file whose
// shapes are shared at many locations legitimately unfolds into millions of nodes (about 1.5 KB
// each), which would only measure the allocator. The cap's own path is the same code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (orvalinth::utf8_valid_up_to(text) != size) {
    (void)orvalinth_brep_file::BrepReader().parse_document({data, size});
    return 0;
  }
  auto model = orvalinth_brep_file::Model::parse(text);
  if (!model) return 0;
  auto doc = orvalinth_brep_file::document_of(std::make_shared<const orvalinth_brep_file::Model>(std::move(*model)),
                                              20000);
  if (!doc) return 0;
  std::size_t touched = 0;
  for (const auto& node : doc->nodes) {
    if (touched++ > 64) break;
    if (const auto* mesh = doc->get_mesh(node.index)) (void)mesh->positions.size();
    if (auto body = orvalinth_brep::brep_of(*doc, node.index)) (void)body->extent();
  }
  return 0;
}
