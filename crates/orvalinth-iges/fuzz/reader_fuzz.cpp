// libFuzzer target: arbitrary bytes through the IGES reader, then what a host asks of every node
// of the document: its free curves, its mesh, its triangle estimate and its exact body.

#include <cstddef>
#include <cstdint>

#include "orvalinth/document.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_iges/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = orvalinth_iges::IgesReader().parse_document({data, size});
  if (!doc) return 0;
  for (const auto& node : doc->nodes) {
    if (const auto* curves = doc->get_curves_as_beziers(node.index)) (void)curves->size();
    (void)doc->estimate_triangles(node.index);
    if (const auto* mesh = doc->get_mesh(node.index)) (void)mesh->positions.size();
    if (auto body = orvalinth_brep::brep_of(*doc, node.index)) (void)body->extent();
  }
  return 0;
}
