// libFuzzer target: arbitrary bytes through the 3dm model reader and the document build, then
// every answer a host asks of each node (mesh, curves, points, edges, surfaces, bounds).

#include <cstddef>
#include <cstdint>

#include "orvalinth_rhino3dm/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = orvalinth_rhino3dm::Model::from_bytes({data, size});
  if (!model) return 0;
  const auto doc = orvalinth_rhino3dm::Rhino3dmReader::build(std::move(*model), 0.5f);
  for (const auto& node : doc.nodes) {
    if (const auto* mesh = doc.get_mesh(node.index)) (void)mesh->indices.size();
    (void)doc.get_curves_as_beziers(node.index);
    (void)doc.get_edges_as_beziers(node.index);
    (void)doc.get_isocurves_as_beziers(node.index);
    (void)doc.get_surfaces(node.index);
    (void)doc.get_bounds(node.index);
    (void)doc.estimate_triangles(node.index);
    if (doc.geometry) {
      (void)doc.geometry->get_points(node.index);
      (void)doc.geometry->get_edges_as_polylines(node.index);
    }
  }
  (void)doc.geometry_diagnostics();
  return 0;
}
