// libFuzzer target: arbitrary bytes through the IFC reader (parse, bind, tree, styles, products,
// and every product's conversion on the workers), then every node's mesh, edges and estimate.
// Every path must end in a document or a refusal, with bounded time and memory.

#include <cstddef>
#include <cstdint>

#include "orvalinth_ifc/reader.hpp"
#include "orvalinth_step/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto* registry =
      new orvalinth_step::registry::SchemaRegistry(orvalinth_step::registry::SchemaRegistry::builtin());
  orvalinth_ifc::IfcReader reader(*registry);
  // One worker: the fuzzer's own process is the unit of parallelism.
  auto doc = reader.read_with_workers({data, size}, true, nullptr, 1);
  if (!doc) return 0;
  for (const auto& node : doc->nodes) {
    if (const auto* mesh = doc->get_mesh(node.index)) (void)mesh->positions.size();
    if (const auto* edges = doc->get_edges_as_beziers(node.index)) (void)edges->size();
    (void)doc->estimate_triangles(node.index);
  }
  return 0;
}
