// Collision fits of node meshes: one fit per geometry node, kept until a call asks for another
// hull triangle limit, copied out into the C records.
#include <cstring>

#include "boundary.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

namespace orvalinth_capi {

Fitted Fitted::of(const orvalinth::Mesh& mesh, std::uint32_t limit) {
  Fitted out;
  out.fit = orvalinth::collision::fit(mesh, limit);
  out.points.reserve(out.fit.hull_points.size() * 3);
  for (const auto& p : out.fit.hull_points) {
    out.points.push_back(narrow(p.x));
    out.points.push_back(narrow(p.y));
    out.points.push_back(narrow(p.z));
  }
  out.limit = limit;
  return out;
}

}  // namespace orvalinth_capi

namespace {

// Runs `copy` on the node's fit made with the triangle limit (0: the default), fitting or
// refitting first under the slot's mutex; false when the node has no geometry or no mesh.
template <class Copy>
bool with_fit(OrvalinthScene* scene, std::uint32_t node, std::uint32_t limit, Copy&& copy) {
  if (scene == nullptr) return false;
  const auto owner = scene->owner(node);
  if (!owner || !scene->collisions) return false;
  if (limit == 0) limit = orvalinth::collision::default_hull_triangle_limit;
  FitSlot& slot = scene->collisions[*owner];
  std::lock_guard lock(slot.lock);
  if (!slot.fitted || slot.fitted->limit != limit) {
    const orvalinth::Mesh* mesh = scene->document.get_mesh(*owner);
    if (mesh == nullptr) return false;
    slot.fitted = Fitted::of(*mesh, limit);
  }
  copy(*slot.fitted);
  return true;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT bool orvalinth_node_collision(OrvalinthScene* scene, uint32_t node, uint32_t max_hull_vertices,
                                               OrvalinthCollision* out) {
  if (out == nullptr || scene == nullptr || read_field<std::uint32_t>(out, 0) < sizeof(OrvalinthCollision)) {
    return false;
  }
  return guarded(false, [&] {
    return with_fit(scene, node, max_hull_vertices, [&](const Fitted& fitted) {
      const auto& fit = fitted.fit;
      OrvalinthCollision record{};
      record.size = sizeof(OrvalinthCollision);
      record.shape = static_cast<std::uint32_t>(fit.kind);
      record.reserved = 0;
      record.axis = fit.axis;
      std::memcpy(record.frame, fit.frame.data(), sizeof record.frame);
      std::memcpy(record.half_extents, fit.half_extents.data(), sizeof record.half_extents);
      record.radius = fit.radius;
      record.length = fit.length;
      record.fit_error = fit.error;
      record.hull_vertex_count = low32(fitted.points.size() / 3);
      record.hull_index_count = low32(fit.hull_indices.size());
      std::memcpy(out, &record, sizeof record);
    });
  });
}

ORVALINTH_EXPORT OrvalinthHull orvalinth_node_collision_hull(OrvalinthScene* scene, uint32_t node,
                                                             uint32_t max_hull_vertices) {
  return guarded(OrvalinthHull{}, [&] {
    OrvalinthHull hull{};
    with_fit(scene, node, max_hull_vertices, [&](const Fitted& fitted) {
      if (fitted.points.empty()) return;
      hull.points = fitted.points.data();
      hull.indices = fitted.fit.hull_indices.data();
      hull.vertex_count = low32(fitted.points.size() / 3);
      hull.index_count = low32(fitted.fit.hull_indices.size());
    });
    return hull;
  });
}

}  // extern "C"
