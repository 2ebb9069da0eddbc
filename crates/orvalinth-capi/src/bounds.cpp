// Boxes: the document's node box, the tight placed box of exact surfaces and the scene box.
#include <cmath>
#include <limits>
#include <string>

#include "boundary.hpp"
#include "orvalinth/realize.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

namespace {

using orvalinth::math::Aabb;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;

bool is_empty(const Aabb& box) noexcept { return box.min.x > box.max.x; }

// Whether every corner coordinate is finite, also once narrowed to f32 when `narrow`.
bool finite_box(const Aabb& box, bool narrow) noexcept {
  const double limit = narrow ? double(std::numeric_limits<float>::max()) : std::numeric_limits<double>::max();
  for (double v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
    if (!(std::fabs(v) <= limit)) return false;
  return true;
}

// A box with a coordinate that is not finite (a placement scaled by 1e308, say) is handed out
// as no box: the all-zero record.
OrvalinthBox box32(const std::optional<Aabb>& box) noexcept {
  if (!box || is_empty(*box) || !finite_box(*box, true)) return {};
  return {static_cast<float>(box->min.x), static_cast<float>(box->min.y), static_cast<float>(box->min.z),
          static_cast<float>(box->max.x), static_cast<float>(box->max.y), static_cast<float>(box->max.z)};
}

OrvalinthBox64 box64(const std::optional<Aabb>& box) noexcept {
  if (!box || is_empty(*box) || !finite_box(*box, false)) return {};
  return {box->min.x, box->min.y, box->min.z, box->max.x, box->max.y, box->max.z};
}

// The placed box, refused with a message of its own when the placement takes it out of the
// finite numbers (of f32 for the single-precision exports).
std::optional<Aabb> checked_placed_box(std::optional<Aabb> box, std::uint32_t node, bool narrow) {
  if (box && !is_empty(*box) && !finite_box(*box, narrow)) {
    set_error("node bounds placed: the placement takes the box of node " + std::to_string(node) +
              " beyond the finite numbers" + (narrow ? " of single precision" : ""));
    return std::nullopt;
  }
  return box;
}

std::optional<Aabb> node_box(const OrvalinthScene* scene, std::uint32_t node) {
  if (scene == nullptr) return std::nullopt;
  const auto owner = scene->owner(node);
  if (!owner) return std::nullopt;
  const Aabb* box = scene->document.get_bounds(*owner);
  return box ? std::optional<Aabb>(*box) : std::nullopt;
}

// P · C: the convention matrix C applied first, then the placement P.
Transform placed_map(const OrvalinthScene& scene, const double* placement) {
  const Transform p = transform_of(placement);
  const auto c = scene.convention_matrix();
  const auto linear = [&](const Vec3& v) { return p.x * v.x + p.y * v.y + p.z * v.z; };
  return {linear({c[0], c[1], c[2]}), linear({c[4], c[5], c[6]}), linear({c[8], c[9], c[10]}), p.origin};
}

std::optional<Aabb> placed_box(OrvalinthScene* scene, std::uint32_t node, const double* placement) {
  if (scene == nullptr) return std::nullopt;
  const auto owner = scene->owner(node);
  if (!owner) return std::nullopt;
  const auto& samples = scene->bound_samples[*owner].get_or_init([&]() -> std::optional<orvalinth::gpu_surface::BoundSamples> {
    const auto* surfaces = scene->document.get_surfaces(*owner);
    if (surfaces == nullptr || surfaces->empty()) return std::nullopt;
    return orvalinth::gpu_surface::bound_samples(*surfaces);
  });
  if (!samples) return std::nullopt;
  return samples->bounds_under(placed_map(*scene, placement));
}

// Grows a coordinate range; a NaN never replaces a number.
void widen(double& lo, double& hi, double v) noexcept {
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

std::optional<Aabb> world_box(OrvalinthScene* scene) {
  if (scene == nullptr) return std::nullopt;
  orvalinth::realize_all(scene->document, nullptr);
  Aabb out = orvalinth::gpu_surface::empty_box();
  for (const auto& placement : scene->placements) {
    const Aabb* box = scene->document.get_bounds(placement.geometry);
    if (box == nullptr) continue;
    const Transform& t = placement.transform;
    for (int corner = 0; corner < 8; ++corner) {
      const Vec3 p{corner & 1 ? box->max.x : box->min.x, corner & 2 ? box->max.y : box->min.y,
                   corner & 4 ? box->max.z : box->min.z};
      const Vec3 moved = t.origin + t.x * p.x + t.y * p.y + t.z * p.z;
      widen(out.min.x, out.max.x, moved.x);
      widen(out.min.y, out.max.y, moved.y);
      widen(out.min.z, out.max.z, moved.z);
    }
  }
  return out;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT OrvalinthBox orvalinth_node_bounds(const OrvalinthScene* scene, uint32_t node) {
  return guarded(OrvalinthBox{}, [&] { return box32(node_box(scene, node)); });
}

ORVALINTH_EXPORT OrvalinthBox64 orvalinth_node_bounds64(const OrvalinthScene* scene, uint32_t node) {
  return guarded(OrvalinthBox64{}, [&] { return box64(node_box(scene, node)); });
}

ORVALINTH_EXPORT OrvalinthBox orvalinth_node_bounds_placed(OrvalinthScene* scene, uint32_t node,
                                                           const double placement[16]) {
  return guarded(OrvalinthBox{},
                 [&] { return box32(checked_placed_box(placed_box(scene, node, placement), node, true)); });
}

ORVALINTH_EXPORT OrvalinthBox64 orvalinth_node_bounds_placed64(OrvalinthScene* scene, uint32_t node,
                                                               const double placement[16]) {
  return guarded(OrvalinthBox64{},
                 [&] { return box64(checked_placed_box(placed_box(scene, node, placement), node, false)); });
}

ORVALINTH_EXPORT OrvalinthBox orvalinth_bounds(OrvalinthScene* scene) {
  return guarded(OrvalinthBox{}, [&] { return box32(world_box(scene)); });
}

ORVALINTH_EXPORT OrvalinthBox64 orvalinth_bounds64(OrvalinthScene* scene) {
  return guarded(OrvalinthBox64{}, [&] { return box64(world_box(scene)); });
}

}  // extern "C"
