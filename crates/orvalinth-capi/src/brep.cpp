// The B-rep hand-off: counted references to a node's shared body, its manifold counts and the
// layout identifier the modelling kernel checks.
#include <limits>

#include "boundary.hpp"
#include "orvalinth_brep/layout.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

namespace {

// Clamps a 64-bit count to the 32-bit fields of the C record, so that 4294967296 becomes
// 4294967295 instead of wrapping round to 0.
std::uint32_t saturated(std::uint64_t count) noexcept {
  return count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(count);
}

}  // namespace

extern "C" {

// A non-null result carries one counted reference of its own, so the caller must hand each one
// back to orvalinth_brep_release exactly once.
ORVALINTH_EXPORT const void* orvalinth_node_brep(OrvalinthScene* scene, uint32_t node) {
  return guarded<const void*>(nullptr, [&]() -> const void* {
    if (!scene_has_node(scene, node)) return nullptr;
    const auto owner = scene->owner(node);
    // A node without an owner yields an empty handle here, so it ends in the same message as an
    // owner whose geometry has no body.
    auto body = owner ? orvalinth_brep::brep_of(scene->document, *owner) : orvalinth::Counted<const TrimmedBrep>{};
    if (!body) {
      set_error("node " + std::to_string(node) +
                " has no brep: only a B-rep body has one (STEP, ACIS, Rhino, OCCT .brep, IGES, IFC), not a mesh, a "
                "curve or a CSG body");
      return nullptr;
    }
    clear_error();
    // Gives up the handle's reference without dropping it; returning the bare address instead
    // would let the handle release the body at the end of this scope.
    return body.into_raw();
  });
}

// Ends one reference obtained from orvalinth_node_brep. The cast must name the same type that
// into_raw was called on, since the void pointer no longer carries it.
ORVALINTH_EXPORT void orvalinth_brep_release(const void* body) {
  orvalinth::Counted<const TrimmedBrep>::release_raw(static_cast<const TrimmedBrep*>(body));
}

ORVALINTH_EXPORT bool orvalinth_brep_manifold(const void* body, OrvalinthManifold* out) {
  return guarded(false, [&] {
    if (body == nullptr) {
      set_error("no brep given");
      return false;
    }
    if (out == nullptr) {
      set_error("manifold: null output");
      return false;
    }
    const auto counts = static_cast<const TrimmedBrep*>(body)->manifold();
    // Built in a local and copied out in one assignment, so a fault while counting leaves the
    // caller's record untouched.
    OrvalinthManifold record{};
    record.faces = saturated(counts.face_count);
    record.edges = saturated(counts.edge_count);
    record.vertices = saturated(counts.vertex_count);
    record.one_face_edges = saturated(counts.boundary_edge_count);
    record.many_face_edges = saturated(counts.crowded_edge_count);
    record.pinch_vertices = saturated(counts.pinch_count);
    // Both flags come from the full 64-bit counts, so the clamping of the fields above cannot
    // change them.
    record.manifold = counts.is_manifold() ? 1 : 0;
    record.closed_solid = counts.is_closed_solid() ? 1 : 0;
    *out = record;
    clear_error();
    return true;
  });
}

ORVALINTH_EXPORT const char* orvalinth_brep_layout_id(void) { return orvalinth_brep::layout_id(); }

}  // extern "C"
