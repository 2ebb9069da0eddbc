// The plug-in's C interface: scene handles, the options record, show and view, and the boundary
// that turns failures and internal faults into the calling thread's last error.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "boundary.hpp"
#include "options.hpp"
#include "orvalinth_terminal.h"
#include "scene.hpp"
#include "term.hpp"
#include "view.hpp"

// Default visibility keeps a symbol exported from the shared library even when the build hides the
// others.
#define ORVALINTH_VIEWER_EXPORT __attribute__((visibility("default")))

// C callers hold this only by pointer. orvalinth_viewer_scene_new allocates it and
// orvalinth_viewer_scene_free must release it.
struct OrvalinthViewerScene {
  orvalinth_terminal::Scene scene;
};

namespace orvalinth_terminal {
namespace {

// The count is in array elements, not vertices: null positions for 5 vertices are reported with a
// count of 15.
std::string null_array(const char* operation, const char* array, std::uint64_t count) {
  return std::string(operation) + ": " + array + " is null but its count is " + decimal(count);
}

}  // namespace
}  // namespace orvalinth_terminal

using namespace orvalinth_terminal;

extern "C" {

ORVALINTH_VIEWER_EXPORT uint32_t orvalinth_viewer_abi_version(void) { return 0x10000; }

ORVALINTH_VIEWER_EXPORT const char* orvalinth_viewer_name(void) { return "orvalinth-terminal 0.8.0"; }

// The pointer leads into the error string's own storage, so a caller that wants to keep the text
// copies it before a later error replaces it.
ORVALINTH_VIEWER_EXPORT const char* orvalinth_viewer_last_error(void) { return last_error().c_str(); }

ORVALINTH_VIEWER_EXPORT OrvalinthViewerScene* orvalinth_viewer_scene_new(const char* title) {
  return guarded<OrvalinthViewerScene*>(nullptr, [&] {
    auto* handle = new OrvalinthViewerScene;
    handle->scene.title = clean_title(title);
    return handle;
  });
}

// The checks all run before the scene is touched, so a refused call adds nothing. A null array is
// accepted as long as its count is 0.
ORVALINTH_VIEWER_EXPORT bool orvalinth_viewer_scene_add_mesh(OrvalinthViewerScene* scene,
                                                             const float* positions, const float* normals,
                                                             uint32_t vertex_count, const uint32_t* indices,
                                                             uint32_t index_count, const double* transform,
                                                             const float* color) {
  return guarded(false, [&] {
    if (scene == nullptr) {
      set_error("add_mesh: scene is null");
      return false;
    }
    // A count that is not whole triangles is a caller's mistake, refused rather than cut short.
    if (index_count % 3 != 0) {
      set_error("add_mesh: index_count " + decimal(index_count) +
                " is not a whole number of triangles (three indices each)");
      return false;
    }
    if (index_count > 0 && indices == nullptr) {
      set_error(null_array("add_mesh", "indices", index_count));
      return false;
    }
    // draw treats a vertex index out of range as an internal fault, so bad indices are refused
    // here, where the caller can still be told which one. With vertex_count 0, any index at all is
    // refused.
    for (uint32_t i = 0; i < index_count; ++i) {
      if (indices[i] >= vertex_count) {
        set_error("add_mesh: index " + decimal(indices[i]) + " is past the " + decimal(vertex_count) +
                  " vertices");
        return false;
      }
    }
    // Widened before multiplying: 1,500,000,000 vertices need 4,500,000,000 floats, which would
    // wrap in 32 bits.
    const std::uint64_t floats = std::uint64_t{3} * vertex_count;
    if (vertex_count > 0 && positions == nullptr) {
      set_error(null_array("add_mesh", "positions", floats));
      return false;
    }
    const std::span<const float> pos =
        positions ? std::span<const float>(positions, floats) : std::span<const float>();
    const std::span<const std::uint32_t> idx =
        indices ? std::span<const std::uint32_t>(indices, index_count) : std::span<const std::uint32_t>();
    // Normals are optional: a null pointer goes along with a count of 0. When given, they must
    // hold as many floats as the positions, since the same count is used for both.
    scene->scene.add_mesh(pos, normals, normals ? floats : 0, idx, transform, colour_of(color));
    return true;
  });
}

ORVALINTH_VIEWER_EXPORT bool orvalinth_viewer_scene_add_polylines(OrvalinthViewerScene* scene,
                                                                  const float* points, uint32_t point_count,
                                                                  const uint32_t* counts, uint32_t line_count,
                                                                  const double* transform,
                                                                  const float* color) {
  return guarded(false, [&] {
    if (scene == nullptr) {
      set_error("add_polylines: scene is null");
      return false;
    }
    if (line_count > 0 && counts == nullptr) {
      set_error(null_array("add_polylines", "counts", line_count));
      return false;
    }
    // Summed in 64 bits, because two counts of 2^31 would wrap to 0 in 32 bits and pass the test
    // below.
    std::uint64_t sum = 0;
    for (uint32_t i = 0; i < line_count; ++i) sum += counts[i];
    // Points left over are accepted: counts 3 and 4 pass with 10 points given and are refused with
    // 6.
    if (sum > point_count) {
      set_error("add_polylines: the counts add up to " + decimal(sum) + " points, only " +
                decimal(point_count) + " given");
      return false;
    }
    const std::uint64_t floats = std::uint64_t{3} * point_count;
    if (point_count > 0 && points == nullptr) {
      set_error(null_array("add_polylines", "points", floats));
      return false;
    }
    const std::span<const float> pts =
        points ? std::span<const float>(points, floats) : std::span<const float>();
    const std::span<const std::uint32_t> cnt =
        counts ? std::span<const std::uint32_t>(counts, line_count) : std::span<const std::uint32_t>();
    scene->scene.add_polylines(pts, cnt, transform, colour_of(color));
    return true;
  });
}

// Deleting null does nothing, so a null handle may be passed.
ORVALINTH_VIEWER_EXPORT void orvalinth_viewer_scene_free(OrvalinthViewerScene* scene) { delete scene; }

ORVALINTH_VIEWER_EXPORT bool orvalinth_viewer_show(const OrvalinthViewerScene* scene,
                                                   const OrvalinthViewerOptions* options) {
  return guarded(false, [&] {
    if (scene == nullptr) {
      set_error("show: scene is null");
      return false;
    }
    const OrvalinthViewerOptions record = read_record(options);
    // The protocol name is checked before the terminal object exists, so a misspelt name is
    // reported without any terminal traffic. decode could not report it, as it has no error
    // result.
    if (auto refused = protocol_refusal(record, "show")) {
      set_error(std::move(*refused));
      return false;
    }
    const Options decoded = decode(record);
    Posix terminal;
    const Probe probed = probe(terminal, forced_protocol(decoded.protocol));
    // decode leaves an angle empty when the caller gave none or one that is not finite; the
    // default view angles step in here.
    auto error = show_with(scene->scene, decoded, terminal, probed, decoded.azimuth.value_or(default_azimuth),
                           decoded.elevation.value_or(default_elevation));
    if (error) {
      set_error(std::move(*error));
      return false;
    }
    return true;
  });
}

ORVALINTH_VIEWER_EXPORT bool orvalinth_viewer_view(const OrvalinthViewerScene* scene,
                                                   const OrvalinthViewerOptions* options,
                                                   OrvalinthViewerOptions* out) {
  return guarded(false, [&] {
    if (scene == nullptr) {
      set_error("view: scene is null");
      return false;
    }
    // Not const, unlike in show: the final angles and zoom are written into this record before it
    // is copied to the caller, so the other fields come back as they were read.
    OrvalinthViewerOptions record = read_record(options);
    if (auto refused = protocol_refusal(record, "view")) {
      set_error(std::move(*refused));
      return false;
    }
    const Options decoded = decode(record);
    ViewOutcome outcome;
    {
      // The inner block ends the terminal object's life before the error is recorded or the
      // caller's record is written.
      Posix terminal;
      outcome = orvalinth_terminal::view(scene->scene, decoded, terminal);
    }
    if (outcome.error) {
      set_error(std::move(*outcome.error));
      return false;
    }
    // The output is written only after a successful view. Its size field must be set by the caller
    // beforehand, as it tells how many bytes may be written; below 4 not even that field fits, and
    // nothing is written.
    if (out != nullptr) {
      std::uint32_t size;
      std::memcpy(&size, out, sizeof size);
      if (size >= 4) {
        record.azimuth = outcome.azimuth;
        record.elevation = outcome.elevation;
        record.zoom = outcome.zoom;
        // An output size of 32 receives the fields up to and including zoom, while 100 is cut to
        // the 56 bytes that exist.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, sizeof record));
        std::memcpy(out, &record, n);
        // The copy above has just put 56 into the size field; this replaces it with the number of
        // bytes really written.
        std::memcpy(out, &n, sizeof n);
      }
    }
    return true;
  });
}

}  // extern "C"
