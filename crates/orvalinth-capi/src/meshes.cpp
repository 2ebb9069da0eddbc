// Node meshes, the meshing run and the level-of-detail views.
#include <limits>

#include "boundary.hpp"
#include "orvalinth/realize.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

namespace {

// Hands node meshes across the C boundary as pointers and counts, runs the meshing of a whole
// scene and serves simplified levels. Calls that take a node first resolve it through
// `scene->owner`, and answer an empty view, false, -1 or 0 when there is none. The f32 and level
// views come from `scene->narrowed`, the f64 view straight from the document's mesh. A run gets
// the scene's `realized`, `realize_total` and `cancel`, the same values that the progress and
// cancel calls read and set.
std::size_t run(OrvalinthScene* scene, bool skip_surfaces) {
  orvalinth::Progress progress{scene->realized, scene->realize_total, scene->cancel};
  return orvalinth::realize_meshes(scene->document, &progress, skip_surfaces);
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT OrvalinthMeshView orvalinth_node_mesh(OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return {};
  const auto owner = scene->owner(node);
  if (!owner) return {};
  return guarded(OrvalinthMeshView{}, [&] { return scene->narrowed(*owner).view(); });
}

ORVALINTH_EXPORT OrvalinthMeshView64 orvalinth_node_mesh64(OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return {};
  const auto owner = scene->owner(node);
  if (!owner) return {};
  return guarded(OrvalinthMeshView64{}, [&] {
    OrvalinthMeshView64 view{};
    const orvalinth::Mesh* mesh = scene->document.get_mesh(*owner);
    if (mesh == nullptr || mesh->positions.empty()) return view;
    // The view exposes these arrays as flat runs of numbers, so the element types must have no
    // padding: position i starts at number 3 * i, uv i at 2 * i and colour i at 4 * i.
    static_assert(sizeof(orvalinth::math::Vec3) == 3 * sizeof(double));
    static_assert(sizeof(orvalinth::mesh::Uv) == 2 * sizeof(double));
    static_assert(sizeof(orvalinth::mesh::Rgba) == 4 * sizeof(float));
    // An attribute list is handed out only when it holds one entry per position: a host reads
    // vertex_count entries of each list it is given (a mesh joined from pieces with and without
    // uvs carries fewer uvs than positions).
    const std::size_t n = mesh->positions.size();
    view.positions = &mesh->positions.front().x;
    // n is above zero here, so `front()` is valid on a list of equal length. With 10 positions and
    // 8 uvs, the uvs pointer is null.
    view.normals = mesh->normals.size() == n ? &mesh->normals.front().x : nullptr;
    view.uvs = mesh->uvs.size() == n ? mesh->uvs.front().data() : nullptr;
    view.colors = mesh->colours.size() == n ? mesh->colours.front().data() : nullptr;
    // The pointers lead into the document's own mesh and nothing is copied, so they last only as
    // long as its vectors stay unchanged.
    view.indices = mesh->indices.data();
    view.vertex_count = low32(mesh->positions.size());
    view.index_count = low32(mesh->indices.size());
    return view;
  });
}

ORVALINTH_EXPORT bool orvalinth_node_can_mesh(const OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr || !scene->owner(node)) return false;
  // The owner test comes first, so an unresolved node returns before it is used as an index.
  return scene->instance_targets[node] == 0;
}

ORVALINTH_EXPORT bool orvalinth_node_is_meshed(const OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return false;
  const auto owner = scene->owner(node);
  if (!owner) return false;
  return guarded(false, [&] { return scene->document.is_meshed(*owner); });
}

ORVALINTH_EXPORT int64_t orvalinth_node_triangle_estimate(const OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return -1;
  const auto owner = scene->owner(node);
  if (!owner) return -1;
  return guarded<int64_t>(-1, [&]() -> int64_t {
    const auto estimate = scene->document.estimate_triangles(*owner);
    if (!estimate) return -1;
    // An estimate above the int64 maximum would turn negative in the cast and could be taken for
    // the -1 that means no estimate; 2^63 comes back as 2^63 - 1.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(*estimate > most ? most : *estimate);
  });
}

ORVALINTH_EXPORT void orvalinth_forget_meshes(OrvalinthScene* scene) {
  if (scene == nullptr) return;
  guarded(0, [&] {
    if (scene->document.geometry) scene->document.geometry->forget_meshes();
    // The count starts over together with the meshes; `realize_total` keeps its value.
    scene->realized.store(0, std::memory_order_relaxed);
    return 0;
  });
}

ORVALINTH_EXPORT size_t orvalinth_realize_all(OrvalinthScene* scene) {
  if (scene == nullptr) return 0;
  return guarded<size_t>(0, [&] { return run(scene, false); });
}

ORVALINTH_EXPORT size_t orvalinth_realize_meshes(OrvalinthScene* scene, int skip_surfaces) {
  if (scene == nullptr) return 0;
  // Any nonzero int counts as true, negative ones included.
  return guarded<size_t>(0, [&] { return run(scene, skip_surfaces != 0); });
}

ORVALINTH_EXPORT size_t orvalinth_realized(const OrvalinthScene* scene) {
  // Relaxed order suits a progress figure: the number is read whole, but seeing it gives no
  // guarantee that other data written by the run is visible to this thread.
  return scene ? scene->realized.load(std::memory_order_relaxed) : 0;
}

ORVALINTH_EXPORT size_t orvalinth_realize_total(const OrvalinthScene* scene) {
  return scene ? scene->realize_total.load(std::memory_order_relaxed) : 0;
}

ORVALINTH_EXPORT void orvalinth_cancel(OrvalinthScene* scene) {
  // Only raises the flag and returns at once, without waiting for a run to end.
  if (scene != nullptr) scene->cancel.store(true, std::memory_order_relaxed);
}

// Level k > 0 shares the full f32 mesh's vertex arrays and hands out the indices of simplified
// level k - 1.
ORVALINTH_EXPORT OrvalinthMeshView orvalinth_node_mesh_lod(OrvalinthScene* scene, uint32_t node, uint32_t level) {
  // Comes before the null test because `orvalinth_node_mesh` makes its own.
  if (level == 0) return orvalinth_node_mesh(scene, node);
  if (scene == nullptr) return {};
  const auto owner = scene->owner(node);
  if (!owner || *owner >= scene->lods.size()) return {};
  return guarded(OrvalinthMeshView{}, [&] {
    OrvalinthMeshView view = scene->narrowed(*owner).view();
    // A node with an empty mesh returns here, before its levels are asked for.
    if (view.positions == nullptr) return OrvalinthMeshView{};
    const auto& levels = scene->lods_of(*owner);
    // Level is at least 1 here, so the subtraction cannot wrap. With three simplified levels,
    // level 3 reads `levels[2]` and level 4 gets an empty view.
    if (level - 1 >= levels.size()) return OrvalinthMeshView{};
    const auto& indices = levels[level - 1].indices;
    view.indices = indices.data();
    // `vertex_count` stays that of the full mesh, since the level's indices still refer to those
    // vertices.
    view.index_count = low32(indices.size());
    return view;
  });
}

ORVALINTH_EXPORT float orvalinth_node_lod_error(OrvalinthScene* scene, uint32_t node, uint32_t level) {
  // Zero stands for the full mesh as well as for a missing node or level, so a host cannot tell
  // these apart by the error alone.
  if (scene == nullptr || level == 0) return 0;
  const auto owner = scene->owner(node);
  if (!owner || *owner >= scene->lods.size()) return 0;
  return guarded(0.0f, [&] {
    const auto& levels = scene->lods_of(*owner);
    return level - 1 < levels.size() ? static_cast<float>(levels[level - 1].error) : 0.0f;
  });
}

}  // extern "C"
