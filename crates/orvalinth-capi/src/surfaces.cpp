// GPU surfaces: packed arrays, ray picks, proxy meshes and the file-to-scene matrix.
#include "boundary.hpp"
#include "orvalinth/numeric.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

extern "C" {

ORVALINTH_EXPORT OrvalinthSurfaces orvalinth_node_surfaces(OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return {};
  const auto owner = scene->owner(node);
  if (!owner) return {};
  return guarded(OrvalinthSurfaces{}, [&] {
    const auto& flat = scene->surfaces[*owner].get_or_init([&] {
      const auto* faces = scene->document.get_surfaces(*owner);
      return faces ? orvalinth::gpu_pack::flat(*faces) : orvalinth::gpu_pack::Flat{};
    });
    OrvalinthSurfaces out{};
    if (flat.faces.empty()) return out;
    // Each array as 32-bit words: a face is 36 words, a loop two u32, a point two floats, a
    // sample four floats.
    out.faces = reinterpret_cast<const std::uint32_t*>(flat.faces.data());
    out.face_count = low32(flat.faces.size());
    out.loops = flat.loops.empty() ? nullptr : flat.loops.front().data();
    out.loop_count = low32(flat.loops.size());
    out.loop_points = flat.points.empty() ? nullptr : flat.points.front().data();
    out.loop_point_count = low32(flat.points.size());
    out.profile_samples = flat.samples.empty() ? nullptr : flat.samples.front().data();
    out.profile_sample_count = low32(flat.samples.size());
    out.nurbs = flat.nurbs.empty() ? nullptr : flat.nurbs.data();
    out.nurbs_count = low32(flat.nurbs.size());
    out.edge_bits = flat.edge_bits.empty() ? nullptr : flat.edge_bits.data();
    out.edge_bit_count = low32(flat.edge_bits.size());
    return out;
  });
}

ORVALINTH_EXPORT bool orvalinth_node_surface_pick(const OrvalinthScene* scene, uint32_t node, const double from[3],
                                                  const double to[3], double hit[3]) {
  if (scene == nullptr || from == nullptr || to == nullptr || hit == nullptr) return false;
  const auto owner = scene->owner(node);
  if (!owner) return false;
  return guarded(false, [&] {
    const auto* surfaces = scene->document.get_surfaces(*owner);
    if (surfaces == nullptr) return false;
    // The face boxes come from the samples the placed bounds keep.
    const auto& samples = scene->bound_samples[*owner].get_or_init(
        [&] { return orvalinth::gpu_surface::bound_samples(*surfaces); });
    const orvalinth::math::Vec3 a{from[0], from[1], from[2]}, b{to[0], to[1], to[2]};
    const auto found = samples ? orvalinth::gpu_surface::pick(*surfaces, *samples, a, b)
                               : orvalinth::gpu_surface::pick(*surfaces, a, b);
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
    auto& slot = scene->proxy_meshes[*owner];
    if (const Narrowed* kept = slot.get()) return kept->view();
    // Only a real answer is kept. A request that gives no mesh (no divisions, past the vertex
    // budget, no surfaces yet) answers nothing and leaves the slot free for a later request.
    const auto* faces = scene->document.get_surfaces(*owner);
    const std::uint64_t side = std::uint64_t{divisions} + 1;
    const std::uint64_t vertices =
        faces == nullptr ? 0 : orvalinth::sat_mul<std::uint64_t>(orvalinth::sat_mul(side, side), faces->size());
    if (divisions == 0 || vertices == 0 || vertices > orvalinth::gpu_surface::proxy_vertex_budget) {
      return OrvalinthMeshView{};
    }
    auto proxy = scene->document.get_surface_proxy_mesh(*owner, divisions);
    if (!proxy || proxy->positions.empty()) return OrvalinthMeshView{};
    // Two threads asking at once may both make one; the first to fill the slot is kept.
    return slot.get_or_init([&] { return Narrowed::of(*proxy); }).view();
  });
}

ORVALINTH_EXPORT void orvalinth_surface_matrix(const OrvalinthScene* scene, float out[16]) {
  if (scene == nullptr || out == nullptr) return;
  const auto matrix = scene->convention_matrix();
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(matrix[i]);
}

}  // extern "C"
