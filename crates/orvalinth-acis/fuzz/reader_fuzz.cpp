// libFuzzer target: arbitrary bytes through the SAT reader, then what a host asks of every node
// of the document: its mesh with edges, free curves, edge and isocurve pieces, GPU surfaces and
// triangle estimate.
//
// Documents are capped at 20000 nodes here instead of the reader's 4000000: a small file whose
// lumps are listed by many bodies legitimately makes millions of nodes, which would only measure
// the allocator. The cap's own path is the same code.

#include <cstddef>
#include <cstdint>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_acis/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = orvalinth_acis::AcisReader::read({data, size}, true, 20000);
  if (!doc) return 0;
  for (const auto& node : doc->nodes) {
    (void)doc->estimate_triangles(node.index);
    if (const auto* mesh = doc->get_mesh(node.index)) (void)mesh->positions.size();
    if (const auto* curves = doc->get_curves_as_beziers(node.index)) (void)curves->size();
    if (const auto* edges = doc->get_edges_as_beziers(node.index)) (void)edges->size();
    if (const auto* iso = doc->get_isocurves_as_beziers(node.index)) (void)iso->size();
    if (const auto* surfaces = doc->get_surfaces(node.index)) (void)surfaces->size();
  }
  return 0;
}
