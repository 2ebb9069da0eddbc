// Derived products: SVG drawings of a node or a scene, and meshlets of a host's mesh. Where there
// is nothing to give, an export answers NULL or false with a message where it reports failures,
// a zero record where it does not.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_meshlet/dag.hpp"
#include "orvalinth_meshlet/meshlet.hpp"
#include "orvalinth_svg/svg.hpp"
#include "scene.hpp"

// A meshlet list, in the order the meshlet builder made it; immutable once built.
struct OrvalinthMeshlets {
  // The position in this vector is the number m that the meshlet accessors take, so its order must
  // not change while a host holds the handle.
  std::vector<orvalinth_meshlet::Meshlet> list;
};

using namespace orvalinth_capi;

namespace {


// Meshlet m of the handle, or nullptr for a missing handle or number.
const orvalinth_meshlet::Meshlet* meshlet_at(const OrvalinthMeshlets* meshlets, std::uint32_t m) {
  // Both checks sit here, so an accessor has only one null test to make. With 4 meshlets, m = 3 is
  // the last that resolves and m = 4 gives nullptr.
  return meshlets != nullptr && m < meshlets->list.size() ? &meshlets->list[m] : nullptr;
}

// Three floats per point, each coordinate narrowed.
void write_points(const std::vector<orvalinth::math::Vec3>& points, float* out) {
  // The caller's buffer must have room for 3 * points.size() floats, since no length is passed in.
  // Two points fill out[0] to out[5].
  for (const auto& p : points) {
    *out++ = narrow(p.x);
    *out++ = narrow(p.y);
    *out++ = narrow(p.z);
  }
}

// The checks every SVG drawing makes; the message of the first that fails.
std::optional<std::string> check_svg(const OrvalinthScene* scene, const OrvalinthSvgOptions* options) {
  // The two pointers come first because everything below reads through options, and render reads
  // through scene once this check has passed.
  if (scene == nullptr) return "svg: no scene given";
  if (options == nullptr) return "svg: no options given";
  // The size is read before the other fields, as their fixed offsets mean something only in a
  // struct of the expected layout. The match is exact: a shorter or a longer struct is refused,
  // unlike OrvalinthFemOptions, which may be a shorter prefix.
  const auto size = read_field<std::uint32_t>(options, 0);
  if (size != sizeof(OrvalinthSvgOptions)) {
    return "svg: size is " + std::to_string(size) + ", not sizeof(OrvalinthSvgOptions) -- call orvalinth_svg_options_init first";
  }
  // Names with the byte offsets of their doubles, in two groups because the rules differ: an angle
  // may be negative, a size may not. An offset here must agree with the one render reads for the
  // same field.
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
  // Negative and non-finite values were already refused in the loop above, so only the gap between
  // 0 and 1 and the top end are left. 0, 1 and 179 pass; 0.5 and 179.5 do not.
  const double fov = read_field<double>(options, 24);
  if (fov > 179 || (fov > 0 && fov < 1)) return "svg: fov must be 0 (orthographic) or between 1 and 179 degrees";
  // At least one of the three low bits must be set, otherwise the drawing would have no lines to
  // show.
  if ((read_field<std::uint32_t>(options, 80) & 7u) == 0) {
    return "svg: flags name no line set -- ORVALINTH_SVG_EDGES, CURVES or ISOCURVES";
  }
  if (read_field<std::uint32_t>(options, 4) > 1) return "svg: up must be 0 (Z) or 1 (Y)";
  return std::nullopt;
}

// 0xRRGGBB as (red, green, blue); bits 24-31 are ignored.
orvalinth_svg::Rgb rgb_of(std::uint32_t colour) {
  // The cast to eight bits drops whatever lies above each channel. 0x12AB34 gives 0x12, 0xAB and
  // 0x34.
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour)};
}

// The drawing of one node (or of the scene when node is absent); its text or the message.
orvalinth::Result<std::string, std::string> render(const OrvalinthScene* scene, std::optional<std::uint32_t> node,
                                                   const OrvalinthSvgOptions* options) {
  // Every field read further down relies on this check: the null tests, the layout and the ranges
  // are not repeated.
  if (auto refused = check_svg(scene, options)) return orvalinth::unexpected(std::move(*refused));
  // Stays empty for a whole scene, and that is what picks the kind of drawing at the end. A node
  // number the scene cannot resolve ends the call here and never falls through to drawing the
  // scene.
  std::optional<orvalinth::NodeIndex> owner;
  if (node) {
    owner = scene->owner(*node);
    if (!owner) return orvalinth::unexpected("svg: no node " + std::to_string(*node));
  }
  const auto flags = read_field<std::uint32_t>(options, 80);
  // Zero stands for "use the default" in the fields read through this: a width of 0 becomes 1000,
  // a width of 250 stays 250. Negative values cannot arrive, as check_svg refuses them.
  const auto above_zero = [&](std::size_t offset, double fallback) {
    const double value = read_field<double>(options, offset);
    return value > 0 ? value : fallback;
  };
  const orvalinth_svg::View view{read_field<double>(options, 8), read_field<double>(options, 16),
                                 read_field<double>(options, 24), read_field<std::uint32_t>(options, 4) == 1};
  const orvalinth_svg::CurveSelection selection{(flags & ORVALINTH_SVG_EDGES) != 0, (flags & ORVALINTH_SVG_CURVES) != 0,
                                                (flags & ORVALINTH_SVG_ISOCURVES) != 0};
  orvalinth_svg::PageSettings page;
  page.width = above_zero(32, 1000);
  page.height = above_zero(40, 1000);
  // Read directly and not through above_zero, so a margin of 0 is kept as 0 and not replaced by a
  // default.
  page.margin = read_field<double>(options, 48);
  page.tolerance = above_zero(56, 0.1);
  // All bits set means no background, and page.background keeps its initial state. White stays
  // expressible because rgb_of ignores the top byte: 0x00FFFFFF paints a white page.
  const auto background = read_field<std::uint32_t>(options, 76);
  if (background != 0xFFFFFFFFu) page.background = rgb_of(background);
  page.flatten_curves = (flags & ORVALINTH_SVG_POLYLINES) != 0;
  orvalinth_svg::Stroke stroke;
  stroke.width = above_zero(64, 1.0);
  stroke.colour = rgb_of(read_field<std::uint32_t>(options, 72));
  if (!owner) return orvalinth_svg::document_with(scene->document, view, selection, page, stroke).checked_text();
  // One node's curves as stored, in a group named after the node asked for (not its owner).
  auto drawing = orvalinth_svg::node_with(scene->document, *owner, view, selection, page, stroke);
  // The owner can be a different node from the one asked for, so the group is renamed with the
  // host's own number. This needs node_with to have returned at least one group.
  drawing.groups.front().name = "node-" + std::to_string(*node);
  return drawing.checked_text();
}

// Renders first, then parks the text in the scene, so that a plain pointer can be returned without
// the host having to free it. A failed call leaves the scene's earlier text in place.
const char* svg_text(OrvalinthScene* scene, std::optional<std::uint32_t> node, const OrvalinthSvgOptions* options) {
  auto text = render(scene, node, options);
  if (!text) {
    set_error(std::move(text.error()));
    return nullptr;
  }
  // The host sees a C string, which would end early at an embedded NUL, so such a text is refused
  // and not cut short.
  if (text->find('\0') != std::string::npos) {
    set_error("svg: the text holds a NUL");
    return nullptr;
  }
  // The lock covers only the swap of the stored text, not the rendering. Node and scene drawings
  // share this one slot, so the next successful text call on the same scene replaces the string
  // behind the returned pointer; a host that needs it longer must copy it first.
  std::lock_guard lock(scene->svg_lock);
  scene->svg_text = std::move(*text);
  return scene->svg_text->c_str();
}

// Writes the rendered text straight to the file and leaves scene->svg_text alone, so pointers from
// earlier text calls stay as they were.
bool svg_save(OrvalinthScene* scene, std::optional<std::uint32_t> node, const char* path,
              const OrvalinthSvgOptions* options) {
  // Tested before rendering, so a bad path costs no drawing. A path that is not UTF-8 gets the
  // same message as a missing one.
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

// Sets the fields that check_svg examines to values it accepts, so a host can call this and then
// change only what it needs.
ORVALINTH_EXPORT void orvalinth_svg_options_init(OrvalinthSvgOptions* options) {
  if (options == nullptr) return;
  // check_svg compares this value with the library's own struct size and refuses any other.
  options->size = sizeof *options;
  options->up = 0;
  options->azimuth = -50;
  options->elevation = 28;
  options->fov = 0;
  // Zero width and height are not an empty page: render turns each into 1000.
  options->width = 0;
  options->height = 0;
  options->margin = 0.05;
  options->tolerance = 0.1;
  options->stroke_width = 1.0;
  options->stroke = 0x000000;
  // The all-ones value means no background at all, which is different from white.
  options->background = 0xFFFFFFFF;
  options->flags = ORVALINTH_SVG_EDGES;
}

ORVALINTH_EXPORT bool orvalinth_node_svg(OrvalinthScene* scene, uint32_t node, const char* path,
                                         const OrvalinthSvgOptions* options) {
  // The plain node number becomes a filled optional here, so node 0 is an ordinary node and not a
  // request for the whole scene.
  return guarded(false, [&] { return svg_save(scene, node, path, options); });
}

ORVALINTH_EXPORT const char* orvalinth_node_svg_text(OrvalinthScene* scene, uint32_t node,
                                                     const OrvalinthSvgOptions* options) {
  return guarded<const char*>(nullptr, [&] { return svg_text(scene, node, options); });
}

ORVALINTH_EXPORT bool orvalinth_scene_svg(OrvalinthScene* scene, const char* path, const OrvalinthSvgOptions* options) {
  // The empty optional is what asks for the whole scene.
  return guarded(false, [&] { return svg_save(scene, std::nullopt, path, options); });
}

ORVALINTH_EXPORT const char* orvalinth_scene_svg_text(OrvalinthScene* scene, const OrvalinthSvgOptions* options) {
  return guarded<const char*>(nullptr, [&] { return svg_text(scene, std::nullopt, options); });
}

// Copies the host's flat arrays into a Mesh, splits it and returns the pieces in a new handle. The
// arrays need to live only for the call; the handle belongs to the host until
// orvalinth_meshlets_free.
ORVALINTH_EXPORT OrvalinthMeshlets* orvalinth_meshlets_build(const float* positions, const float* normals,
                                                             size_t vertex_count, const uint32_t* indices,
                                                             size_t index_count, uint32_t max_triangles,
                                                             uint32_t max_vertices, int dag) {
  return guarded<OrvalinthMeshlets*>(nullptr, [&]() -> OrvalinthMeshlets* {
    if (positions == nullptr || indices == nullptr) {
      set_error("meshlets need positions and indices");
      return nullptr;
    }
    // One triangle needs three vertices, so smaller limits could not hold even a single one.
    if (max_vertices < 3 || max_triangles == 0) {
      set_error("a meshlet holds at least one triangle and three vertices");
      return nullptr;
    }
    orvalinth::Mesh mesh;
    mesh.positions.reserve(vertex_count);
    for (std::size_t v = 0; v < vertex_count; ++v) {
      // Vertex v occupies three floats from 3 * v, so vertex 2 is read from floats 6, 7 and 8. The
      // array must hold 3 * vertex_count floats.
      mesh.positions.push_back({positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]});
    }
    // Normals are optional. When given, there must be one for each position, laid out the same
    // way; when NULL, mesh.normals stays empty.
    if (normals != nullptr) {
      mesh.normals.reserve(vertex_count);
      for (std::size_t v = 0; v < vertex_count; ++v) {
        mesh.normals.push_back({normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]});
      }
    }
    mesh.indices.assign(indices, indices + index_count);
    // Zero gives the plain split and any other value the DAG build; both take the same limits and
    // yield the same list type, so the accessors serve either.
    auto list = dag == 0 ? orvalinth_meshlet::meshlets(mesh, max_triangles, max_vertices)
                         : orvalinth_meshlet::build_dag(mesh, max_triangles, max_vertices);
    // A handle from this function therefore holds at least one meshlet, and a count of 0 comes
    // only from a NULL handle.
    if (list.empty()) {
      set_error("that mesh has no triangles to split");
      return nullptr;
    }
    return new OrvalinthMeshlets{std::move(list)};
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_meshlets_count(const OrvalinthMeshlets* meshlets) {
  return meshlets ? low32(meshlets->list.size()) : 0;
}

// Deleting NULL does nothing, so a host may pass the result of a failed build.
ORVALINTH_EXPORT void orvalinth_meshlets_free(OrvalinthMeshlets* meshlets) { delete meshlets; }

// Hosts call this first to size their buffers: the positions call writes three floats for each
// vertex counted here.
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_vertex_count(const OrvalinthMeshlets* meshlets, uint32_t m) {
  const auto* meshlet = meshlet_at(meshlets, m);
  return meshlet ? low32(meshlet->mesh.positions.size()) : 0;
}

ORVALINTH_EXPORT uint32_t orvalinth_meshlet_triangle_count(const OrvalinthMeshlets* meshlets, uint32_t m) {
  const auto* meshlet = meshlet_at(meshlets, m);
  return meshlet ? low32(meshlet->mesh.indices.size() / 3) : 0;
}

// Writes nothing for a missing meshlet or a NULL buffer, and reports no error. Otherwise out must
// hold three floats per vertex.
ORVALINTH_EXPORT void orvalinth_meshlet_positions(const OrvalinthMeshlets* meshlets, uint32_t m, float* out) {
  const auto* meshlet = meshlet_at(meshlets, m);
  if (meshlet == nullptr || out == nullptr) return;
  write_points(meshlet->mesh.positions, out);
}

ORVALINTH_EXPORT void orvalinth_meshlet_normals(const OrvalinthMeshlets* meshlets, uint32_t m, float* out) {
  const auto* meshlet = meshlet_at(meshlets, m);
  // Normals are written only when there is exactly one per position, so a buffer sized from the
  // vertex count fits. In the other cases out is left untouched, and a host that must tell them
  // apart can fill it with a marker beforehand.
  if (meshlet == nullptr || out == nullptr || meshlet->mesh.positions.empty() ||
      meshlet->mesh.normals.size() != meshlet->mesh.positions.size()) {
    return;
  }
  write_points(meshlet->mesh.normals, out);
}

// Copies the whole index list, three entries per triangle, so a meshlet of 5 triangles needs room
// for 15.
ORVALINTH_EXPORT void orvalinth_meshlet_indices(const OrvalinthMeshlets* meshlets, uint32_t m, uint32_t* out) {
  const auto* meshlet = meshlet_at(meshlets, m);
  if (meshlet == nullptr || out == nullptr) return;
  std::copy(meshlet->mesh.indices.begin(), meshlet->mesh.indices.end(), out);
}

// 0 is also the answer for a missing meshlet, so check m against orvalinth_meshlets_count before
// relying on it. The same holds for the group and the error.
ORVALINTH_EXPORT uint32_t orvalinth_meshlet_level(const OrvalinthMeshlets* meshlets, uint32_t m) {
  const auto* meshlet = meshlet_at(meshlets, m);
  return meshlet ? meshlet->level : 0;
}

ORVALINTH_EXPORT uint32_t orvalinth_meshlet_group(const OrvalinthMeshlets* meshlets, uint32_t m) {
  const auto* meshlet = meshlet_at(meshlets, m);
  return meshlet ? meshlet->group : 0;
}

ORVALINTH_EXPORT float orvalinth_meshlet_error(const OrvalinthMeshlets* meshlets, uint32_t m) {
  const auto* meshlet = meshlet_at(meshlets, m);
  return meshlet ? static_cast<float>(meshlet->error) : 0.0f;
}

ORVALINTH_EXPORT uint32_t orvalinth_meshlet_child_count(const OrvalinthMeshlets* meshlets, uint32_t m) {
  const auto* meshlet = meshlet_at(meshlets, m);
  return meshlet ? low32(meshlet->children.size()) : 0;
}

// out must have room for as many entries as orvalinth_meshlet_child_count reports.
ORVALINTH_EXPORT void orvalinth_meshlet_children(const OrvalinthMeshlets* meshlets, uint32_t m, uint32_t* out) {
  const auto* meshlet = meshlet_at(meshlets, m);
  if (meshlet == nullptr || out == nullptr) return;
  std::copy(meshlet->children.begin(), meshlet->children.end(), out);
}

}  // extern "C"
