// Library-level calls: last error, version and the fixed format tables.
#include <cstdint>
#include <string>

#include "boundary.hpp"
#include "orvalinth.h"

namespace orvalinth_capi {
namespace {

struct MeshFormat {
  const char* name;
  const char* extension;
  const char* label;
};
constexpr MeshFormat mesh_formats[] = {
    {"stl", "stl", "STL (binary)"}, {"stl-ascii", "stl", "STL (ASCII)"}, {"msh", "msh", "Gmsh"},
    {"glb", "glb", "glTF (binary)"}, {"gltf", "gltf", "glTF (text)"},   {"obj", "obj", "Wavefront OBJ"},
};
constexpr std::uint32_t mesh_format_count = sizeof mesh_formats / sizeof mesh_formats[0];
}  // namespace

}  // namespace orvalinth_capi

using namespace orvalinth_capi;

extern "C" {

ORVALINTH_EXPORT const char* orvalinth_last_error(void) { return orvalinth::ffi::last_error::get(); }

ORVALINTH_EXPORT const char* orvalinth_version(void) { return "0.8.0"; }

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
