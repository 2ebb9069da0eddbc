// GPU surfaces: packed arrays, ray picks, proxy meshes and the file-to-scene matrix.
#include "boundary.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

extern "C" {

// The packing of GPU surfaces into flat arrays comes with the GPU surface packer; until it is
// part of this build every node answers the all-zero record, as a node without faces does.
ORVALINTH_EXPORT OrvalinthSurfaces orvalinth_node_surfaces(OrvalinthScene*, uint32_t) { return {}; }

ORVALINTH_EXPORT bool orvalinth_node_surface_pick(const OrvalinthScene* scene, uint32_t node, const double from[3],
                                                  const double to[3], double hit[3]) {
  if (scene == nullptr || from == nullptr || to == nullptr || hit == nullptr) return false;
  const auto owner = scene->owner(node);
  if (!owner) return false;
  return guarded(false, [&] {
    const auto* surfaces = scene->document.get_surfaces(*owner);
    if (surfaces == nullptr) return false;
    const auto found = orvalinth::gpu_surface::pick(*surfaces, {from[0], from[1], from[2]}, {to[0], to[1], to[2]});
    if (!found) return false;
    hit[0] = found->point.x;
    hit[1] = found->point.y;
    hit[2] = found->point.z;
    return true;
  });
}

ORVALINTH_EXPORT OrvalinthMeshView orvalinth_node_surface_proxy_mesh(OrvalinthScene* scene, uint32_t node,
                                                                     uint32_t divisions) {
  if (scene == nullptr) return {};
  const auto owner = scene->owner(node);
  if (!owner) return {};
  return guarded(OrvalinthMeshView{}, [&] {
    const auto& mesh = scene->proxy_meshes[*owner].get_or_init([&] {
      const auto proxy = scene->document.get_surface_proxy_mesh(*owner, divisions);
      return proxy ? Narrowed::of(*proxy) : Narrowed{};
    });
    return mesh.view();
  });
}

ORVALINTH_EXPORT void orvalinth_surface_matrix(const OrvalinthScene* scene, float out[16]) {
  if (scene == nullptr || out == nullptr) return;
  const auto matrix = scene->convention_matrix();
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(matrix[i]);
}

}  // extern "C"
