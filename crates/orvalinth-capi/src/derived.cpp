// Derived products whose builders are not part of this build yet: FEM meshes, SVG drawings,
// meshlets and collision fits. Each export checks its arguments as it always will, then answers
// as it does when there is nothing to give: NULL or false with a message where the export
// reports failures, a zero record where it does not.
#include <cmath>
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth/text.hpp"
#include "scene.hpp"

// A FEM mesh handle; none is made until the FEM mesher is part of this build.
struct OrvalinthFemMesh {};
// A meshlet list; none is made until the meshlet builder is part of this build.
struct OrvalinthMeshlets {};

using namespace orvalinth_capi;

namespace {


bool no_fem_mesh() {
  set_error("no FEM mesh given");
  return false;
}

// The checks every SVG drawing makes; the message of the first that fails.
std::optional<std::string> check_svg(const OrvalinthScene* scene, const OrvalinthSvgOptions* options) {
  if (scene == nullptr) return "svg: no scene given";
  if (options == nullptr) return "svg: no options given";
  const auto size = read_field<std::uint32_t>(options, 0);
  if (size != sizeof(OrvalinthSvgOptions)) {
    return "svg: size is " + std::to_string(size) + ", not sizeof(OrvalinthSvgOptions) -- call orvalinth_svg_options_init first";
  }
  const struct {
    const char* name;
    std::size_t offset;
  } angles[] = {{"azimuth", 8}, {"elevation", 16}},
    sizes[] = {{"fov", 24}, {"width", 32}, {"height", 40}, {"margin", 48}, {"tolerance", 56}, {"stroke_width", 64}};
  for (const auto& angle : angles) {
    if (!std::isfinite(read_field<double>(options, angle.offset))) return std::string("svg: ") + angle.name + " must be a number";
  }
  for (const auto& value : sizes) {
    const double v = read_field<double>(options, value.offset);
    if (!std::isfinite(v) || v < 0) return std::string("svg: ") + value.name + " must be a number of 0 or more";
  }
  const double fov = read_field<double>(options, 24);
  if (fov > 179 || (fov > 0 && fov < 1)) return "svg: fov must be 0 (orthographic) or between 1 and 179 degrees";
  if ((read_field<std::uint32_t>(options, 80) & 7u) == 0) {
    return "svg: flags name no line set -- ORVALINTH_SVG_EDGES, CURVES or ISOCURVES";
  }
  if (read_field<std::uint32_t>(options, 4) > 1) return "svg: up must be 0 (Z) or 1 (Y)";
  return std::nullopt;
}

// The drawing of one node (or of the scene when node is absent); its text or the message.
orvalinth::Result<std::string, std::string> render(const OrvalinthScene* scene, std::optional<std::uint32_t> node,
                                                   const OrvalinthSvgOptions* options) {
  if (auto refused = check_svg(scene, options)) return orvalinth::unexpected(std::move(*refused));
  if (node && !scene->owner(*node)) return orvalinth::unexpected("svg: no node " + std::to_string(*node));
  return orvalinth::unexpected(std::string("svg: the SVG writer is not built into this library yet"));
}

const char* svg_text(OrvalinthScene* scene, std::optional<std::uint32_t> node, const OrvalinthSvgOptions* options) {
  auto text = render(scene, node, options);
  if (!text) {
    set_error(std::move(text.error()));
    return nullptr;
  }
  if (text->find('\0') != std::string::npos) {
    set_error("svg: the text holds a NUL");
    return nullptr;
  }
  std::lock_guard lock(scene->svg_lock);
  scene->svg_text = std::move(*text);
  return scene->svg_text->c_str();
}

bool svg_save(OrvalinthScene* scene, std::optional<std::uint32_t> node, const char* path,
              const OrvalinthSvgOptions* options) {
  if (path == nullptr || !is_utf8(path)) {
    set_error("svg: no path given");
    return false;
  }
  auto text = render(scene, node, options);
  if (!text) {
    set_error(std::move(text.error()));
    return false;
  }
  auto written = orvalinth::write_file(path, *text);
  if (!written) {
    set_error("svg: " + std::string(path) + ": " + written.error().display());
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT void orvalinth_fem_options_init(OrvalinthFemOptions* options) {
  if (options == nullptr) return;
  options->size = sizeof *options;
  options->tolerance = 0.01;
  options->max_size = 0;
}

ORVALINTH_EXPORT OrvalinthFemMesh* orvalinth_node_fem_mesh(OrvalinthScene* scene, uint32_t node,
                                                           const double placement[16],
                                                           const OrvalinthFemOptions* options) {
  (void)placement;
  return guarded<OrvalinthFemMesh*>(nullptr, [&]() -> OrvalinthFemMesh* {
    if (!scene_has_node(scene, node)) return nullptr;
    if (options != nullptr) {
      const auto size = read_field<std::uint64_t>(options, 0);
      if (size < 8) {
        set_error("OrvalinthFemOptions.size is " + std::to_string(size) +
                  ", which is shorter than the struct has ever been; call orvalinth_fem_options_init, or set it to "
                  "sizeof(OrvalinthFemOptions), or pass NULL for defaults");
        return nullptr;
      }
    }
    if (!scene->owner(node)) {
      set_error("node " + std::to_string(node) +
                " has neither a brep nor a mesh to mesh for a solver: only a body with geometry has one, not an "
                "assembly, a layer, an empty definition or a curve");
      return nullptr;
    }
    set_error("node " + std::to_string(node) + ": the FEM mesher is not built into this library yet");
    return nullptr;
  });
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_view(const OrvalinthFemMesh* mesh, OrvalinthFemView* out) {
  if (mesh == nullptr) return no_fem_mesh();
  if (out == nullptr) set_error("fem mesh view: null output");
  return false;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_vertex(const OrvalinthFemMesh* mesh, uint32_t i, OrvalinthFemVertex* out) {
  if (mesh == nullptr) return no_fem_mesh();
  set_error(out == nullptr ? "fem mesh vertex: null output" : "no FEM vertex " + std::to_string(i) + ": this mesh has 0");
  return false;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_edge(const OrvalinthFemMesh* mesh, uint32_t i, OrvalinthFemEdge* out) {
  if (mesh == nullptr) return no_fem_mesh();
  set_error(out == nullptr ? "fem mesh edge: null output" : "no FEM edge " + std::to_string(i) + ": this mesh has 0");
  return false;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_open_edge(const OrvalinthFemMesh* mesh, uint32_t i, uint32_t* from,
                                                   uint32_t* to, uint32_t* fem_edge) {
  if (mesh == nullptr) return no_fem_mesh();
  set_error(from && to && fem_edge ? "no open edge " + std::to_string(i) + ": this mesh has 0"
                                   : std::string("fem mesh open edge: null output"));
  return false;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_folded_edge(const OrvalinthFemMesh* mesh, uint32_t i, uint32_t* from,
                                                     uint32_t* to, uint32_t* fem_edge) {
  if (mesh == nullptr) return no_fem_mesh();
  set_error(from && to && fem_edge ? "no folded edge " + std::to_string(i) + ": this mesh has 0"
                                   : std::string("fem mesh folded edge: null output"));
  return false;
}

ORVALINTH_EXPORT const char* orvalinth_fem_mesh_msh_text(OrvalinthFemMesh* mesh) {
  if (mesh == nullptr) no_fem_mesh();
  return nullptr;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_save_msh(const OrvalinthFemMesh* mesh, const char* path) {
  if (mesh == nullptr) return no_fem_mesh();
  if (path == nullptr) set_error("no path given");
  return false;
}

ORVALINTH_EXPORT void orvalinth_fem_mesh_free(OrvalinthFemMesh* mesh) { delete mesh; }

ORVALINTH_EXPORT void orvalinth_svg_options_init(OrvalinthSvgOptions* options) {
  if (options == nullptr) return;
  options->size = sizeof *options;
  options->up = 0;
  options->azimuth = -50;
  options->elevation = 28;
  options->fov = 0;
  options->width = 0;
  options->height = 0;
  options->margin = 0.05;
  options->tolerance = 0.1;
  options->stroke_width = 1.0;
  options->stroke = 0x000000;
  options->background = 0xFFFFFFFF;
  options->flags = ORVALINTH_SVG_EDGES;
}

ORVALINTH_EXPORT bool orvalinth_node_svg(OrvalinthScene* scene, uint32_t node, const char* path,
                                         const OrvalinthSvgOptions* options) {
  return guarded(false, [&] { return svg_save(scene, node, path, options); });
}

ORVALINTH_EXPORT const char* orvalinth_node_svg_text(OrvalinthScene* scene, uint32_t node,
                                                     const OrvalinthSvgOptions* options) {
  return guarded<const char*>(nullptr, [&] { return svg_text(scene, node, options); });
}

ORVALINTH_EXPORT bool orvalinth_scene_svg(OrvalinthScene* scene, const char* path, const OrvalinthSvgOptions* options) {
  return guarded(false, [&] { return svg_save(scene, std::nullopt, path, options); });
}

ORVALINTH_EXPORT const char* orvalinth_scene_svg_text(OrvalinthScene* scene, const OrvalinthSvgOptions* options) {
  return guarded<const char*>(nullptr, [&] { return svg_text(scene, std::nullopt, options); });
}

ORVALINTH_EXPORT OrvalinthMeshlets* orvalinth_meshlets_build(const float* positions, const float* normals,
                                                             size_t vertex_count, const uint32_t* indices,
                                                             size_t index_count, uint32_t max_triangles,
                                                             uint32_t max_vertices, int dag) {
  (void)normals, (void)vertex_count, (void)dag;
  return guarded<OrvalinthMeshlets*>(nullptr, [&]() -> OrvalinthMeshlets* {
    if (positions == nullptr || indices == nullptr) {
      set_error("meshlets need positions and indices");
    } else if (max_vertices < 3 || max_triangles == 0) {
      set_error("a meshlet holds at least one triangle and three vertices");
    } else if (index_count < 3) {
      set_error("that mesh has no triangles to split");
    } else {
      set_error("meshlets: the meshlet builder is not built into this library yet");
    }
    return nullptr;
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_meshlets_count(const OrvalinthMeshlets*) { return 0; }
ORVALINTH_EXPORT void orvalinth_meshlets_free(OrvalinthMeshlets* meshlets) { delete meshlets; }
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_vertex_count(const OrvalinthMeshlets*, uint32_t) { return 0; }
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_triangle_count(const OrvalinthMeshlets*, uint32_t) { return 0; }
ORVALINTH_EXPORT void orvalinth_meshlet_positions(const OrvalinthMeshlets*, uint32_t, float*) {}
ORVALINTH_EXPORT void orvalinth_meshlet_normals(const OrvalinthMeshlets*, uint32_t, float*) {}
ORVALINTH_EXPORT void orvalinth_meshlet_indices(const OrvalinthMeshlets*, uint32_t, uint32_t*) {}
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_level(const OrvalinthMeshlets*, uint32_t) { return 0; }
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_group(const OrvalinthMeshlets*, uint32_t) { return 0; }
ORVALINTH_EXPORT float orvalinth_meshlet_error(const OrvalinthMeshlets*, uint32_t) { return 0; }
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_child_count(const OrvalinthMeshlets*, uint32_t) { return 0; }
ORVALINTH_EXPORT void orvalinth_meshlet_children(const OrvalinthMeshlets*, uint32_t, uint32_t*) {}

// Collision fits come with the collision fitter; until it is part of this build no node has a
// fit, which these exports answer with false and the all-zero hull, the record left untouched.
ORVALINTH_EXPORT bool orvalinth_node_collision(OrvalinthScene*, uint32_t, uint32_t, OrvalinthCollision*) {
  return false;
}

ORVALINTH_EXPORT OrvalinthHull orvalinth_node_collision_hull(OrvalinthScene*, uint32_t, uint32_t) { return {}; }

}  // extern "C"
