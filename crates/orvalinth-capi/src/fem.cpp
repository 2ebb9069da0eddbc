// FEM mesh handles: a node's exact body (or, without one, its triangle mesh) meshed for a solver,
// held in a handle the host owns, read through flat records and written as Gmsh MSH text.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "orvalinth_brep/fem.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_msh/fem_msh.hpp"
#include "scene.hpp"

namespace orvalinth_capi::fem {

using orvalinth_brep::fem::FemCensusRow;
using orvalinth_brep::fem::FemMesh;

using orvalinth_brep::fem::flat_census;

// The view hands out the node and triangle lists as flat arrays.
static_assert(sizeof(orvalinth::math::Vec3) == 3 * sizeof(double));
static_assert(sizeof(orvalinth_brep::fem::Triangle) == 3 * sizeof(std::uint32_t));

// A length as the records hold it: saturated at 0xFFFFFFFF.
std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu)); }

}  // namespace orvalinth_capi::fem

// The mesh together with what the C records need in another shape: node tags split into two arrays
// and census rows flattened. The view and edge calls hand out pointers into these members, so
// nothing may resize them after from_fem; only msh_text changes later.
struct OrvalinthFemMesh {
  orvalinth_brep::fem::FemMesh mesh;
  // Runs parallel to node_indices: entry n of both describes node n.
  std::vector<std::uint32_t> node_kinds;
  std::vector<std::uint32_t> node_indices;
  // Three numbers per row, in the order from, to, FEM edge; folded_rows has the same layout.
  std::vector<std::uint32_t> open_rows;
  std::vector<std::uint32_t> folded_rows;
  // Guards msh_text alone. The other members are filled before the host gets the handle and are
  // only read afterwards.
  std::mutex msh_lock;
  std::optional<std::string> msh_text;

  // Builds the flat arrays while the mesh is still intact and moves it into the handle last;
  // moving it earlier would leave nothing to read the tags and census rows from. The caller takes
  // ownership of the result.
  static OrvalinthFemMesh* from_fem(orvalinth_brep::fem::FemMesh mesh) {
    auto* handle = new OrvalinthFemMesh;
    handle->node_kinds.reserve(mesh.node_on.size());
    handle->node_indices.reserve(mesh.node_on.size());
    for (const auto& tag : mesh.node_on) {
      handle->node_kinds.push_back(static_cast<std::uint32_t>(tag.kind));
      handle->node_indices.push_back(tag.index);
    }
    handle->open_rows = orvalinth_brep::fem::flat_census(mesh.open_edges);
    handle->folded_rows = orvalinth_brep::fem::flat_census(mesh.folded_edges);
    handle->mesh = std::move(mesh);
    return handle;
  }
};

using namespace orvalinth_capi;

namespace orvalinth_capi::fem {

// Row i of a flattened census list into the three outputs; `name` is "open edge" or "folded edge".
bool census_row(const std::vector<std::uint32_t>& rows, const char* name, std::uint32_t i, std::uint32_t* from,
                std::uint32_t* to, std::uint32_t* fem_edge) {
  // The outputs are checked before the row number, and nothing is written unless both checks pass.
  if (from == nullptr || to == nullptr || fem_edge == nullptr) {
    set_error(std::string("fem mesh ") + name + ": null output");
    return false;
  }
  // Computed in 64 bits because 32 would wrap: for i = 0xFFFFFFFF the sum would come to 0 and pass
  // the test. With 6 stored numbers, i = 1 needs 6 and passes, while i = 2 needs 9 and is refused.
  if (3 * std::uint64_t{i} + 3 > rows.size()) {
    set_error("no " + std::string(name) + " " + std::to_string(i) + ": this mesh has " +
              std::to_string(rows.size() / 3));
    return false;
  }
  *from = rows[3 * std::size_t{i}];
  *to = rows[3 * std::size_t{i} + 1];
  *fem_edge = rows[3 * std::size_t{i} + 2];
  // Success wipes the message of an earlier call, so a host reading the last error does not take
  // an old one for this call's.
  clear_error();
  return true;
}

}  // namespace orvalinth_capi::fem

namespace {

// Always returns false, so the bool exports can report a NULL handle in a single return statement.
bool no_fem_mesh() {
  set_error("no FEM mesh given");
  return false;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT void orvalinth_fem_options_init(OrvalinthFemOptions* options) {
  if (options == nullptr) return;
  // orvalinth_node_fem_mesh reads this to decide which of the fields after it are present.
  options->size = sizeof *options;
  options->tolerance = 0.01;
  options->max_size = 0;
}

// Prefers the exact body and falls back to the triangle mesh only when there is none. A body that
// fails to mesh is reported as an error and does not lead to the fallback. The handle returned is
// the host's to free.
ORVALINTH_EXPORT OrvalinthFemMesh* orvalinth_node_fem_mesh(OrvalinthScene* scene, uint32_t node,
                                                           const double placement[16],
                                                           const OrvalinthFemOptions* options) {
  return guarded<OrvalinthFemMesh*>(nullptr, [&]() -> OrvalinthFemMesh* {
    if (!scene_has_node(scene, node)) return nullptr;
    orvalinth_brep::fem::FemOptions fem_options;
    // With NULL options, fem_options keeps the defaults of its own type.
    if (options != nullptr) {
      const auto size = read_field<std::uint64_t>(options, 0);
      // Anything under 8 bytes could not even hold the size field itself.
      if (size < 8) {
        set_error("OrvalinthFemOptions.size is " + std::to_string(size) +
                  ", which is shorter than the struct has ever been; call orvalinth_fem_options_init, or set it to "
                  "sizeof(OrvalinthFemOptions), or pass NULL for defaults");
        return nullptr;
      }
      // A field is read only when the stated size reaches its end: the tolerance ends at byte 16,
      // max_size at 24. A struct of 16 bytes thus sets the tolerance and leaves max_size at its
      // default, and bytes beyond 24 are ignored.
      if (size >= 16) fem_options.tolerance = read_field<double>(options, 8);
      if (size >= 24) fem_options.max_size = read_field<double>(options, 16);
    }
    const orvalinth::math::Transform place = transform_of(placement);
    const auto owner = scene->owner(node);
    // Made once because two exits use it: a node without an owner, and an owner with neither a
    // body nor a mesh.
    const std::string nothing = "node " + std::to_string(node) +
                                " has neither a brep nor a mesh to mesh for a solver: only a body with geometry has "
                                "one, not an assembly, a layer, an empty definition or a curve";
    if (!owner) {
      set_error(nothing);
      return nullptr;
    }
    // Optional because the two branches below fill it from different calls; each path that reaches
    // the error check has set it.
    std::optional<orvalinth::Result<orvalinth_brep::fem::FemMesh, orvalinth_brep::fem::FemError>> made;
    if (const auto body = orvalinth_brep::brep_of(scene->document, *owner)) {
      // Only this route takes the options. The triangle mesh fallback receives just the placement.
      made = orvalinth_brep::fem::fem_mesh(*body, place, fem_options);
    } else {
      const orvalinth::Mesh* mesh = scene->document.get_mesh(*owner);
      if (mesh == nullptr) {
        set_error(nothing);
        return nullptr;
      }
      // Under a mirrored convention the triangles first go through wound_counter_clockwise;
      // otherwise the stored mesh is used as it is.
      made = scene->convention.mirrored ? orvalinth_brep::fem::fem_mesh_of_mesh(wound_counter_clockwise(*mesh), place)
                                        : orvalinth_brep::fem::fem_mesh_of_mesh(*mesh, place);
    }
    if (!*made) {
      set_error(made->error().text());
      return nullptr;
    }
    clear_error();
    return OrvalinthFemMesh::from_fem(std::move(**made));
  });
}

// Fills one record with counts and with pointers into the handle. The host copies nothing and
// frees nothing, but the pointers end with orvalinth_fem_mesh_free.
ORVALINTH_EXPORT bool orvalinth_fem_mesh_view(const OrvalinthFemMesh* mesh, OrvalinthFemView* out) {
  if (mesh == nullptr) return no_fem_mesh();
  if (out == nullptr) {
    set_error("fem mesh view: null output");
    return false;
  }
  const auto& m = mesh->mesh;
  // Built aside and copied out at the end, so a failed call leaves the host's record untouched.
  OrvalinthFemView v{};
  // The address of the first x serves as a flat array of doubles, with node n starting at 3 * n;
  // the size assertion on Vec3 is what permits this. An empty list gives NULL, since front() needs
  // an element.
  v.nodes = m.nodes.empty() ? nullptr : &m.nodes.front().x;
  v.node_count = fem::count32(m.nodes.size());
  v.triangles = m.triangles.empty() ? nullptr : m.triangles.front().data();
  v.triangle_count = fem::count32(m.triangles.size());
  v.triangle_faces = m.triangle_faces.empty() ? nullptr : m.triangle_faces.data();
  v.node_kinds = mesh->node_kinds.empty() ? nullptr : mesh->node_kinds.data();
  v.node_indices = mesh->node_indices.empty() ? nullptr : mesh->node_indices.data();
  v.face_count = m.face_count;
  v.edge_count = fem::count32(m.edges.size());
  v.vertex_count = fem::count32(m.vertex_nodes.size());
  v.open_edge_count = fem::count32(m.open_edges.size());
  v.folded_edge_count = fem::count32(m.folded_edges.size());
  v.closed = m.closed ? 1 : 0;
  v.from_mesh = m.from_mesh ? 1 : 0;
  v.min_angle = m.min_angle;
  v.worst_triangle = m.worst_triangle;
  v.longest_edge = m.longest_edge;
  std::memcpy(out, &v, sizeof v);
  clear_error();
  return true;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_vertex(const OrvalinthFemMesh* mesh, uint32_t i, OrvalinthFemVertex* out) {
  if (mesh == nullptr) return no_fem_mesh();
  if (out == nullptr) {
    set_error("fem mesh vertex: null output");
    return false;
  }
  const auto& m = mesh->mesh;
  if (i >= m.vertex_nodes.size()) {
    set_error("no FEM vertex " + std::to_string(i) + ": this mesh has " + std::to_string(m.vertex_nodes.size()));
    return false;
  }
  OrvalinthFemVertex v{};
  v.node = m.vertex_nodes[i];
  // A vertex may have no stored position. It still reports its node, with zero coordinates and
  // has_position 0, so a host must test that flag before using the coordinates.
  if (i < m.vertices.size() && m.vertices[i]) {
    v.position[0] = m.vertices[i]->x;
    v.position[1] = m.vertices[i]->y;
    v.position[2] = m.vertices[i]->z;
    v.has_position = 1;
  }
  std::memcpy(out, &v, sizeof v);
  clear_error();
  return true;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_edge(const OrvalinthFemMesh* mesh, uint32_t i, OrvalinthFemEdge* out) {
  if (mesh == nullptr) return no_fem_mesh();
  if (out == nullptr) {
    set_error("fem mesh edge: null output");
    return false;
  }
  const auto& edges = mesh->mesh.edges;
  if (i >= edges.size()) {
    set_error("no FEM edge " + std::to_string(i) + ": this mesh has " + std::to_string(edges.size()));
    return false;
  }
  const auto& e = edges[i];
  OrvalinthFemEdge r{};
  r.edge = fem::count32(e.edge);
  // Nodes and runs are lent from the handle, not copied, and an empty list is given as NULL with a
  // count of 0.
  r.nodes = e.nodes.empty() ? nullptr : e.nodes.data();
  r.node_count = fem::count32(e.nodes.size());
  r.runs = e.runs.empty() ? nullptr : e.runs.data();
  r.run_count = fem::count32(e.runs.size());
  r.face = e.face;
  // 0xFFFFFFFF marks an edge without a second face; end uses the same marker when it is absent.
  r.other_face = e.other_face.value_or(0xFFFFFFFFu);
  r.start = e.start;
  r.end = e.end.value_or(0xFFFFFFFFu);
  r.closed = e.closed ? 1 : 0;
  r.seam = e.seam ? 1 : 0;
  std::memcpy(out, &r, sizeof r);
  clear_error();
  return true;
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_open_edge(const OrvalinthFemMesh* mesh, uint32_t i, uint32_t* from,
                                                   uint32_t* to, uint32_t* fem_edge) {
  if (mesh == nullptr) return no_fem_mesh();
  return fem::census_row(mesh->open_rows, "open edge", i, from, to, fem_edge);
}

ORVALINTH_EXPORT bool orvalinth_fem_mesh_folded_edge(const OrvalinthFemMesh* mesh, uint32_t i, uint32_t* from,
                                                     uint32_t* to, uint32_t* fem_edge) {
  if (mesh == nullptr) return no_fem_mesh();
  return fem::census_row(mesh->folded_rows, "folded edge", i, from, to, fem_edge);
}

// Takes a mutable handle because the text is kept in it. The next successful call replaces that
// text, so a host must copy it before asking again.
ORVALINTH_EXPORT const char* orvalinth_fem_mesh_msh_text(OrvalinthFemMesh* mesh) {
  if (mesh == nullptr) {
    no_fem_mesh();
    return nullptr;
  }
  return guarded<const char*>(nullptr, [&]() -> const char* {
    auto text = orvalinth_msh::to_string_fem(mesh->mesh);
    if (!text) {
      set_error("msh: " + text.error().display());
      return nullptr;
    }
    if (text->find('\0') != std::string::npos) {
      set_error("msh: the text holds a NUL");
      return nullptr;
    }
    // Taken only once the text is ready, so the lock is held just for the swap.
    std::lock_guard lock(mesh->msh_lock);
    mesh->msh_text = std::move(*text);
    clear_error();
    return mesh->msh_text->c_str();
  });
}

// Writes directly from the mesh and never touches msh_text, so it needs neither the lock nor a
// mutable handle.
ORVALINTH_EXPORT bool orvalinth_fem_mesh_save_msh(const OrvalinthFemMesh* mesh, const char* path) {
  if (mesh == nullptr) return no_fem_mesh();
  if (path == nullptr || !is_utf8(path)) {
    set_error("no path given");
    return false;
  }
  return guarded<bool>(false, [&] {
    auto saved = orvalinth_msh::save_fem(mesh->mesh, path);
    if (!saved) {
      set_error("msh: " + std::string(path) + ": " + saved.error().display());
      return false;
    }
    clear_error();
    return true;
  });
}

// Also ends the life of the pointers given out by the view, edge and MSH text calls. NULL is
// accepted and does nothing.
ORVALINTH_EXPORT void orvalinth_fem_mesh_free(OrvalinthFemMesh* mesh) { delete mesh; }

}  // extern "C"
