// FEM surface mesh handles: a solid meshed for a solver, read through flat records and written as
// Gmsh MSH text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handles.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_brep/fem.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_msh/fem_msh.hpp"
#include "progress.hpp"

// Meshes a solid once, keeps the result in a heap handle, and lets C callers read it through flat
// records, indexed rows or MSH text. The making call also flattens node origins and the open and
// folded edge lists, so later calls only look things up and never change the handle. Pointers
// given out by the view and edge calls lead into the handle's own vectors and end with the free
// call. Failures set the last error and return null or false. The asserts pin the record layouts
// that C callers are compiled against.
static_assert(sizeof(OrvalinthDravelmontFemOptions) == 24);
static_assert(sizeof(OrvalinthDravelmontFemView) == 104);
static_assert(offsetof(OrvalinthDravelmontFemView, face_count) == 56);
static_assert(offsetof(OrvalinthDravelmontFemView, flags) == 76);
static_assert(offsetof(OrvalinthDravelmontFemView, min_angle) == 80);
static_assert(offsetof(OrvalinthDravelmontFemView, max_edge) == 96);
static_assert(sizeof(OrvalinthDravelmontFemVertex) == 40);
static_assert(offsetof(OrvalinthDravelmontFemVertex, has_position) == 32);
static_assert(sizeof(OrvalinthDravelmontFemEdge) == 56);
static_assert(offsetof(OrvalinthDravelmontFemEdge, end_vertex) == 48);
static_assert(offsetof(OrvalinthDravelmontFemEdge, flags) == 52);
// The view hands out the node and triangle lists in place.
static_assert(sizeof(orvalinth::math::Vec3) == 3 * sizeof(double));
// Callers walk the triangle list as plain 32-bit numbers, three to a triangle, so any padding
// inside Triangle would shift every triangle after the first.
static_assert(sizeof(orvalinth_brep::fem::Triangle) == 3 * sizeof(std::uint32_t));

// Sole owner of everything the read calls hand out. The flat lists are filled while the handle is
// made and must stay in step with the mesh beside them.
struct OrvalinthDravelmontFemMesh {
  orvalinth_brep::fem::FemMesh mesh;
  // Parallel to node_on_ids: entry i of both comes from the same node_on record. They are split
  // because the view exposes two plain number arrays instead of a list of pairs.
  std::vector<std::uint32_t> node_on_kinds;
  std::vector<std::uint32_t> node_on_ids;
  // Three numbers to a row, in the order a, b, edge, so row i starts at 3 * i. The folded list has
  // the same shape.
  std::vector<std::uint32_t> open_rows;
  std::vector<std::uint32_t> folded_rows;
};

namespace {

using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::have;
using orvalinth_dravelmont_capi::set_error;

// Stands for a missing face or vertex in the edge record, and is also the ceiling that count32
// clamps to.
constexpr std::uint32_t none = 0xFFFFFFFFu;

// Clamps instead of wrapping: 4294967296 items give 4294967295, where a bare cast would give 0.
std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, none)); }

// The options the record's size covers; a size under 8 is refused.
bool options_of(const OrvalinthDravelmontFemOptions* record, orvalinth_brep::fem::FemOptions& out) {
  // No record leaves the caller's FemOptions as it was constructed, so its own defaults apply.
  if (record == nullptr) return true;
  std::uint64_t size = 0;
  // The size is read alone and first, because until it is known no byte past the eighth may be
  // touched.
  std::memcpy(&size, record, sizeof size);
  if (size < 8) {
    set_error("fem_mesh: OrvalinthDravelmontFemOptions.size is " + std::to_string(size) +
              ", which is shorter than the struct has ever been; call orvalinth_dravelmont_fem_options_init, or "
              "set it to sizeof(OrvalinthDravelmontFemOptions), or pass NULL for defaults");
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  // A field is taken only if the record reaches its end. A size of 16 sets tolerance and leaves
  // max_size at its default, 24 sets both, and bytes beyond 24 are ignored.
  if (size >= 16) std::memcpy(&out.tolerance, bytes + offsetof(OrvalinthDravelmontFemOptions, tolerance), 8);
  if (size >= 24) std::memcpy(&out.max_size, bytes + offsetof(OrvalinthDravelmontFemOptions, max_size), 8);
  return true;
}

// Row `index` of a flat census list. The row's end is computed in 64 bits, so no u32 index can
// wrap past the check.
bool census_row(const OrvalinthDravelmontFemMesh* mesh, bool open, std::uint32_t index, std::uint32_t* a,
                std::uint32_t* b, std::uint32_t* edge) {
  const std::string op = open ? "fem_mesh_open_edge" : "fem_mesh_folded_edge";
  // The comma runs set_error and then yields false as the return value; the same form is used
  // throughout for failures.
  if (mesh == nullptr) return set_error(op + ": null FEM mesh"), false;
  if (a == nullptr || b == nullptr || edge == nullptr) return set_error(op + ": null output"), false;
  const std::vector<std::uint32_t>& rows = open ? mesh->open_rows : mesh->folded_rows;
  // With 6 numbers stored, index 1 needs 6 and passes, while index 2 needs 9 and is refused with a
  // count of 2. Index 4294967295 needs 12884901888 here; in 32 bits the sum would wrap to 0 and
  // pass.
  if (std::uint64_t{index} * 3 + 3 > rows.size()) {
    set_error(op + ": no " + (open ? "open edge " : "folded edge ") + std::to_string(index) + ": this mesh has " +
              std::to_string(rows.size() / 3));
    return false;
  }
  // The outputs are written only past this point, so a refused call leaves all three as they were.
  const std::size_t at = std::size_t{index} * 3;
  *a = rows[at];
  *b = rows[at + 1];
  *edge = rows[at + 2];
  return true;
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT void orvalinth_dravelmont_fem_options_init(OrvalinthDravelmontFemOptions* options) {
  if (options == nullptr) return;
  // Storing the full size makes options_of read both fields back. The caller can then change one
  // value and keep the other default.
  const OrvalinthDravelmontFemOptions defaults{sizeof(OrvalinthDravelmontFemOptions), 0.01, 0.0};
  std::memcpy(options, &defaults, sizeof defaults);
}

ORVALINTH_EXPORT OrvalinthDravelmontFemMesh* orvalinth_dravelmont_fem_mesh(const OrvalinthDravelmontSolid* solid,
                                                                           const double* placement,
                                                                           const OrvalinthDravelmontFemOptions* options,
                                                                           OrvalinthDravelmontProgressFn progress,
                                                                           void* user) {
  return guarded<OrvalinthDravelmontFemMesh*>(nullptr, [&]() -> OrvalinthDravelmontFemMesh* {
    // All input is checked before meshing starts, in the order solid, options, placement, and the
    // first failure decides the message.
    if (!have(solid, "fem_mesh")) return nullptr;
    orvalinth_brep::fem::FemOptions fem_options;
    if (!options_of(options, fem_options)) return nullptr;
    // Without a placement this default-constructed transform is what the mesher receives.
    orvalinth::math::Transform place;
    if (placement != nullptr) {
      // The placement is read as 12 doubles, so the caller's array must hold at least that many.
      auto frame = orvalinth_dravelmont_abi::frame_from(placement, 12, "fem_mesh: placement");
      if (!frame) return set_error(frame.error()), nullptr;
      place = {frame->x, frame->y, frame->z, frame->origin};
    }
    // A named local, so that the reporter outlives the meshing call that uses its sink.
    orvalinth_dravelmont_capi::Reporter reporter(progress, user);
    auto made = orvalinth_brep::fem::fem_mesh_with(*solid->solid.brep, place, fem_options, reporter.sink());
    if (!made) {
      const auto& error = made.error();
      // Bad input is reported with its own text; every other kind of error falls back to the
      // general wording.
      const auto* bad = std::get_if<orvalinth_brep::fem::FemError::BadInput>(&error.kind);
      return set_error("fem_mesh: " + (bad ? bad->text : error.text())), nullptr;
    }
    auto* handle = new OrvalinthDravelmontFemMesh;
    handle->node_on_kinds.reserve(made->node_on.size());
    handle->node_on_ids.reserve(made->node_on.size());
    for (const auto& on : made->node_on) {
      handle->node_on_kinds.push_back(static_cast<std::uint32_t>(on.kind));
      handle->node_on_ids.push_back(on.index);
    }
    // Both lists, like the node origins above, are taken from the result before it is moved into
    // the handle. Moving first would leave them to be built from emptied vectors.
    handle->open_rows = orvalinth_brep::fem::flat_census(made->open_edges);
    handle->folded_rows = orvalinth_brep::fem::flat_census(made->folded_edges);
    handle->mesh = std::move(*made);
    return handle;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_fem_mesh_view(const OrvalinthDravelmontFemMesh* mesh,
                                                         OrvalinthDravelmontFemView* out) {
  return guarded(false, [&] {
    if (mesh == nullptr) return set_error("fem_mesh_view: null FEM mesh"), false;
    if (out == nullptr) return set_error("fem_mesh_view: null output"), false;
    const auto& m = mesh->mesh;
    // Filled as a zeroed local and copied out whole at the end, so the caller's record changes
    // only on success.
    OrvalinthDravelmontFemView v{};
    // Points at the x of the first node; node i then starts 3 * i doubles further on. An empty
    // list gives null with a count of 0, because front() may not be called on an empty vector.
    v.nodes = m.nodes.empty() ? nullptr : &m.nodes.front().x;
    v.node_count = count32(m.nodes.size());
    v.triangles = m.triangles.empty() ? nullptr : m.triangles.front().data();
    v.triangle_count = count32(m.triangles.size());
    v.triangle_faces = m.triangle_faces.empty() ? nullptr : m.triangle_faces.data();
    v.node_on_kinds = mesh->node_on_kinds.empty() ? nullptr : mesh->node_on_kinds.data();
    v.node_on_ids = mesh->node_on_ids.empty() ? nullptr : mesh->node_on_ids.data();
    v.face_count = m.face_count;
    v.edge_count = count32(m.edges.size());
    v.vertex_count = count32(m.vertex_nodes.size());
    v.open_edge_count = count32(m.open_edges.size());
    v.folded_edge_count = count32(m.folded_edges.size());
    // Bit 0 means the mesh is closed; the other bits stay 0.
    v.flags = static_cast<std::uint16_t>(m.closed ? 1 : 0);
    v.min_angle = m.min_angle;
    v.worst_triangle = m.worst_triangle;
    v.max_edge = m.longest_edge;
    std::memcpy(out, &v, sizeof v);
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_fem_mesh_vertex(const OrvalinthDravelmontFemMesh* mesh, uint32_t index,
                                                           OrvalinthDravelmontFemVertex* out) {
  return guarded(false, [&] {
    if (mesh == nullptr) return set_error("fem_mesh_vertex: null FEM mesh"), false;
    if (out == nullptr) return set_error("fem_mesh_vertex: null output"), false;
    const auto& m = mesh->mesh;
    if (index >= m.vertex_nodes.size())
      return set_error("fem_mesh_vertex: no FEM vertex " + std::to_string(index) + ": this mesh has " +
                       std::to_string(m.vertex_nodes.size())),
             false;
    OrvalinthDravelmontFemVertex v{};
    v.node = m.vertex_nodes[index];
    // Positions are a separate list that may be shorter than vertex_nodes or hold an empty entry.
    // In both cases the call still succeeds, with the coordinates at 0 and has_position false.
    if (index < m.vertices.size() && m.vertices[index]) {
      v.x = m.vertices[index]->x;
      v.y = m.vertices[index]->y;
      v.z = m.vertices[index]->z;
      v.has_position = true;
    }
    std::memcpy(out, &v, sizeof v);
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_fem_mesh_edge(const OrvalinthDravelmontFemMesh* mesh, uint32_t index,
                                                         OrvalinthDravelmontFemEdge* out) {
  return guarded(false, [&] {
    if (mesh == nullptr) return set_error("fem_mesh_edge: null FEM mesh"), false;
    if (out == nullptr) return set_error("fem_mesh_edge: null output"), false;
    const auto& m = mesh->mesh;
    if (index >= m.edges.size())
      return set_error("fem_mesh_edge: no FEM edge " + std::to_string(index) + ": this mesh has " +
                       std::to_string(m.edges.size())),
             false;
    const auto& e = m.edges[index];
    OrvalinthDravelmontFemEdge r{};
    r.id = count32(e.edge);
    // Node and run lists are lent, not copied, so they stay readable after this call for as long
    // as the mesh handle lives.
    r.nodes = e.nodes.empty() ? nullptr : e.nodes.data();
    r.node_count = count32(e.nodes.size());
    r.run_starts = e.runs.empty() ? nullptr : e.runs.data();
    r.run_count = count32(e.runs.size());
    r.face = e.face;
    // An edge without a second face reports the none value, which callers must test before using
    // it as an index. The end vertex below follows the same rule.
    r.other_face = e.other_face.value_or(none);
    r.start_vertex = e.start;
    r.end_vertex = e.end.value_or(none);
    // Closed is bit 0 and seam is bit 8, so a closed seam edge gives 0x101.
    r.flags = static_cast<std::uint16_t>((e.closed ? 1 : 0) | (e.seam ? 0x100 : 0));
    std::memcpy(out, &r, sizeof r);
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_fem_mesh_open_edge(const OrvalinthDravelmontFemMesh* mesh, uint32_t index,
                                                              uint32_t* a, uint32_t* b, uint32_t* edge) {
  // True selects the open list and the matching operation name in messages; the folded call passes
  // false.
  return guarded(false, [&] { return census_row(mesh, true, index, a, b, edge); });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_fem_mesh_folded_edge(const OrvalinthDravelmontFemMesh* mesh,
                                                                uint32_t index, uint32_t* a, uint32_t* b,
                                                                uint32_t* edge) {
  return guarded(false, [&] { return census_row(mesh, false, index, a, b, edge); });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_fem_mesh_msh_text(const OrvalinthDravelmontFemMesh* mesh) {
  return guarded<char*>(nullptr, [&]() -> char* {
    if (mesh == nullptr) return set_error("fem_mesh_msh_text: null FEM mesh"), nullptr;
    auto text = orvalinth_msh::to_string_fem(mesh->mesh);
    if (!text) return set_error("fem_mesh_msh_text: " + text.error().display()), nullptr;
    // A C reader stops at the first NUL, so such a text would arrive cut short without notice; it
    // is refused instead.
    if (text->find('\0') != std::string::npos) return set_error("fem_mesh_msh_text: the text contains a NUL"), nullptr;
    // Allocated with malloc because the caller releases it through
    // orvalinth_dravelmont_string_free, which calls std::free. The extra byte holds the
    // terminator.
    char* out = static_cast<char*>(std::malloc(text->size() + 1));
    if (out == nullptr) throw std::bad_alloc();
    std::memcpy(out, text->c_str(), text->size() + 1);
    return out;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_fem_mesh_save_msh(const OrvalinthDravelmontFemMesh* mesh,
                                                             const char* path) {
  return guarded(false, [&] {
    if (mesh == nullptr) return set_error("fem_mesh_save_msh: null FEM mesh"), false;
    if (path == nullptr) return set_error("fem_mesh_save_msh: null path"), false;
    const std::string_view view(path);
    // The path passes only if the valid UTF-8 prefix reaches its full length; a bad byte at offset
    // 4 of a 9-byte path gives 4 and is refused before anything is saved.
    if (orvalinth::utf8_valid_up_to(view) != view.size())
      return set_error("fem_mesh_save_msh: path is not UTF-8"), false;
    auto saved = orvalinth_msh::save_fem(mesh->mesh, path);
    if (!saved) return set_error(std::string("fem_mesh_save_msh: ") + path + ": " + saved.error().display()), false;
    return true;
  });
}

// Null is allowed. Pointers taken from the view or edge records must not be used afterwards.
ORVALINTH_EXPORT void orvalinth_dravelmont_fem_mesh_free(OrvalinthDravelmontFemMesh* mesh) { delete mesh; }

}  // extern "C"
