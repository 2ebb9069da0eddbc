// Saving node meshes and whole scenes.
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_brep_file/document.hpp"
#include "orvalinth_gltf/gltf.hpp"
#include "orvalinth_obj/obj.hpp"
#include "scene.hpp"
#include "writers.hpp"

namespace orvalinth_capi {

// Saves single node meshes and whole scenes, both through the shared `check` and with the winding
// following the scene's convention. For a mirrored scene a node mesh is copied with the last two
// corners of each triangle swapped, so 0 1 2 becomes 0 2 1, while positions and normals stay as
// they are. Scene writers get a winding flag or, for brep, just the document. Failures set an
// error message and return false.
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
  // A node without an owner and an owner without a mesh both end in the same message below.
  const orvalinth::Mesh* mesh = owner ? scene->document.get_mesh(*owner) : nullptr;
  if (mesh == nullptr) {
    set_error("node " + std::to_string(node) + " has no mesh to write");
    return false;
  }
  // Held in a local because `writer` is a plain pointer obtained from it and is used until the
  // save has finished.
  const auto writers = mesh_writers();
  const orvalinth::MeshWriter* writer = writers->writer(format);
  if (writer == nullptr) {
    set_error("no mesh writer is registered as " + orvalinth::quoted_input(format));
    return false;
  }
  // Only a mirrored scene pays for a copy of the mesh; the document's own mesh is not changed.
  const auto saved = scene->convention.mirrored ? save_with(*writer, wound_counter_clockwise(*mesh), path)
                                                : save_with(*writer, *mesh, path);
  if (!saved) {
    set_error(saved.error().message());
    return false;
  }
  return true;
}

bool save_scene(OrvalinthScene* scene, const char* path_text, const char* format) {
  if (!check(scene, path_text, format)) return false;
  const std::string path(path_text);
  const std::string_view name(format);
  const std::uint8_t winding = scene->convention.mirrored ? 1 : 0;
  // Starts as success and is replaced by the chosen writer's result. Failures that are not I/O
  // errors set their own message and return early, so what reaches the end is a write result.
  orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> saved = orvalinth::Unit{};
  // Names are matched exactly, so `GLB` falls through to the refusal at the end. Both names share
  // one writer, told apart by the last argument.
  if (name == "glb" || name == "gltf") {
    saved = orvalinth_gltf::save_document(scene->document, winding, path, name == "glb");
  } else if (name == "obj") {
    // The material library goes beside the OBJ under its mtllib name; a path that already names
    // that .mtl file would have the library overwrite the OBJ just written.
    if (orvalinth_obj::library_path(path) == path) {
      set_error("obj: " + path +
                " ends in .mtl, so the material library would overwrite the OBJ file itself; save the OBJ under "
                "another extension");
      return false;
    }
    saved = orvalinth_obj::save_document_obj(scene->document, path, winding);
  } else if (name == "brep") {
    // The whole text is built in memory before the file is touched, so a document that cannot be
    // expressed leaves an existing file as it was.
    auto text = orvalinth_brep_file::document::write_document(scene->document);
    if (!text) {
      set_error("brep: " + text.error().message());
      return false;
    }
    saved = orvalinth::write_file(path, *text);
  } else {
    set_error("no scene writer is registered as " + orvalinth::quoted_input(format) + " (glb, gltf, obj, brep)");
    return false;
  }
  if (!saved) {
    // Adds the path to the plain I/O error for the host.
    set_error(orvalinth::CadError::write_error(std::move(saved.error()), path).message());
    return false;
  }
  return true;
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
