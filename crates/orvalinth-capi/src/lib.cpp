// Library-level calls: last error, version and the fixed format tables.
#include <cstdint>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "document.hpp"
#include "orvalinth.h"
#include "scene.hpp"

namespace orvalinth_capi {
namespace {

// The name tells the formats apart, while the extension does not: both STL rows use "stl".
struct MeshFormat {
  const char* name;
  const char* extension;
  const char* label;
};
// The index a host passes is a position in this table, and the name, extension and label calls all
// share it. Reordering rows changes what an index means to a host that stored one; appending does
// not.
constexpr MeshFormat mesh_formats[] = {
    {"stl", "stl", "STL (binary)"}, {"stl-ascii", "stl", "STL (ASCII)"}, {"msh", "msh", "Gmsh"},
    {"glb", "glb", "glTF (binary)"}, {"gltf", "gltf", "glTF (text)"},   {"obj", "obj", "Wavefront OBJ"},
};
constexpr std::uint32_t mesh_format_count = sizeof mesh_formats / sizeof mesh_formats[0];

// One row of the readable-format table: the label and the extensions joined by ';'.
struct FormatRow {
  std::string label;
  std::string extensions;
};

// Rows keep the order of document::all_formats(), so one index fits both the name and the
// extensions call.
const std::vector<FormatRow>& format_rows() {
  // Built once and never freed: the texts live as long as the process.
  static const auto* rows = [] {
    auto* made = new std::vector<FormatRow>();
    for (const auto& format : document::all_formats()) {
      std::string joined;
      for (const auto& extension : format.extensions) {
        // The separator goes in before each extension but the first: a, b and c become a;b;c, and
        // a single one stays bare.
        if (!joined.empty()) joined += ';';
        joined += extension;
      }
      made->push_back({c_string(format.name), c_string(joined)});
    }
    return made;
  }();
  return *rows;
}
}  // namespace

}  // namespace orvalinth_capi

using namespace orvalinth_capi;

extern "C" {

ORVALINTH_EXPORT const char* orvalinth_last_error(void) { return orvalinth::ffi::last_error::get(); }

ORVALINTH_EXPORT const char* orvalinth_version(void) { return "0.8.0"; }

ORVALINTH_EXPORT uint32_t orvalinth_format_count(void) {
  return guarded(0u, [] { return low32(format_rows().size()); });
}

// The pointer stays valid for the whole process and must not be freed. An index at or past
// orvalinth_format_count gives NULL and sets no message here.
ORVALINTH_EXPORT const char* orvalinth_format_name(uint32_t index) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    const auto& rows = format_rows();
    return index < rows.size() ? rows[index].label.c_str() : nullptr;
  });
}

ORVALINTH_EXPORT const char* orvalinth_format_extensions(uint32_t index) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    const auto& rows = format_rows();
    return index < rows.size() ? rows[index].extensions.c_str() : nullptr;
  });
}

// This call and the three lookups below read a compile-time table and build nothing, so they do
// without the guarded wrapper that the readable-format calls use.
ORVALINTH_EXPORT uint32_t orvalinth_mesh_format_count(void) { return mesh_format_count; }

ORVALINTH_EXPORT const char* orvalinth_mesh_format(uint32_t index) {
  return index < mesh_format_count ? mesh_formats[index].name : nullptr;
}

ORVALINTH_EXPORT const char* orvalinth_mesh_format_extension(uint32_t index) {
  return index < mesh_format_count ? mesh_formats[index].extension : nullptr;
}

ORVALINTH_EXPORT const char* orvalinth_mesh_format_label(uint32_t index) {
  return index < mesh_format_count ? mesh_formats[index].label : nullptr;
}

ORVALINTH_EXPORT uint32_t orvalinth_lod_levels(void) { return 3; }

}  // extern "C"
