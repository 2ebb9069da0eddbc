// libFuzzer target: arbitrary bytes through the IFC reader (parse, bind, tree, styles, products,
// and every product's conversion on the workers), then every node's mesh, edges and estimate, its
// exact body (booleans and openings cut by the kernel) and its GPU surfaces.
// Every path must end in a document or a refusal, with bounded time and memory.

#include <cstddef>
#include <cstdint>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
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
    if (auto body = doc->get_brep(node.index).as<orvalinth_brep::TrimmedBrep>()) (void)body->faces.size();
    if (const auto* surfaces = doc->get_surfaces(node.index)) (void)surfaces->size();
  }
  return 0;
}
