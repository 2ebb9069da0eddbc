// Saving node meshes and whole scenes.
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "scene.hpp"
#include "writers.hpp"

namespace orvalinth_capi {


orvalinth::Mesh wound_counter_clockwise(const orvalinth::Mesh& mesh) {
  orvalinth::Mesh out = mesh;
  for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) std::swap(out.indices[i + 1], out.indices[i + 2]);
  return out;
}

}  // namespace orvalinth_capi

using namespace orvalinth_capi;

namespace {


// The checks both saving calls start with.
bool check(const OrvalinthScene* scene, const char* path, const char* format) {
  if (path == nullptr || !is_utf8(path)) {
    set_error("no path given");
    return false;
  }
  if (format == nullptr || !is_utf8(format)) {
    set_error("no format given");
    return false;
  }
  if (scene == nullptr) {
    set_error("no scene given");
    return false;
  }
  return true;
}

bool save_mesh(OrvalinthScene* scene, std::uint32_t node, const char* path, const char* format) {
  if (!check(scene, path, format)) return false;
  const auto owner = scene->owner(node);
  const orvalinth::Mesh* mesh = owner ? scene->document.get_mesh(*owner) : nullptr;
  if (mesh == nullptr) {
    set_error("node " + std::to_string(node) + " has no mesh to write");
    return false;
  }
  const auto writers = mesh_writers();
  if (writers->writer(format) == nullptr) {
    set_error(std::string("no mesh writer is registered as \"") + format + "\"");
    return false;
  }
  const auto saved = scene->convention.mirrored ? writers->save(wound_counter_clockwise(*mesh), path, format)
                                                : writers->save(*mesh, path, format);
  if (!saved) {
    set_error(saved.error().message());
    return false;
  }
  return true;
}

// The material library beside an OBJ file: the path with its extension replaced by "mtl".
std::string mtl_path(const std::string& path) {
  const auto name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || dot <= name) return path + ".mtl";
  return path.substr(0, dot) + ".mtl";
}

bool save_scene(OrvalinthScene* scene, const char* path_text, const char* format) {
  if (!check(scene, path_text, format)) return false;
  const std::string path(path_text);
  const std::string_view name(format);
  const char* label = nullptr;
  if (name == "glb") {
    label = "glTF (binary) scene";
  } else if (name == "gltf") {
    label = "glTF (text) scene";
  } else if (name == "obj") {
    // The material library goes beside the OBJ under the same stem; a path that already names an
    // .mtl file would have the library overwrite the OBJ just written.
    if (mtl_path(path) == path) {
      set_error("obj: " + path +
                " ends in .mtl, so the material library would overwrite the OBJ file itself; save the OBJ under "
                "another extension");
      return false;
    }
    label = "Wavefront OBJ scene";
  } else if (name == "brep") {
    label = "OpenCASCADE BREP";
  } else {
    set_error(std::string("no scene writer is registered as \"") + format + "\" (glb, gltf, obj, brep)");
    return false;
  }
  set_error(orvalinth::CadError::write_error(
                orvalinth::IoErrorInfo::custom(orvalinth::IoKind::unsupported,
                                               std::string("the ") + label + " writer is not built into this library yet"),
                path)
                .message());
  return false;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT bool orvalinth_node_save_mesh(OrvalinthScene* scene, uint32_t node, const char* path,
                                               const char* format) {
  return guarded(false, [&] { return save_mesh(scene, node, path, format); });
}

ORVALINTH_EXPORT bool orvalinth_scene_save(OrvalinthScene* scene, const char* path, const char* format) {
  return guarded(false, [&] { return save_scene(scene, path, format); });
}

}  // extern "C"
