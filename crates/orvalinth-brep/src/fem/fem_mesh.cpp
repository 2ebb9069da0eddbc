// FEM surface meshing of a body and of a plain mesh: option checks, the exact weld, the
// placement and the assembly of the result.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/fem.hpp"
#include "orvalinth_brep/trim_numbers.hpp"

namespace orvalinth_brep::fem {

namespace {

using solid::PointKey;
using solid::PointKeyHash;

// The bit pattern of p with negative zeros turned into zeros.
PointKey weld_key(const Vec3& p) { return solid::point_key(Vec3{p.x + 0.0, p.y + 0.0, p.z + 0.0}); }

FemError bad_input(std::string text) { return FemError{FemError::BadInput{std::move(text)}}; }

// Triangles of side h cover a surface of area A with about A / (sqrt(3)/4 h^2) of them. The area
// comes from a coarse mesh of the body (a hundredth of its size as tolerance), which slightly
// underestimates curved surfaces, so that nothing a mesher could deliver is refused. Skipped when
// even a surface of 64 times the body's size squared would fit the budget.
std::uint64_t estimated_elements(const TrimmedBrep& body, double max_size) {
  if (!(max_size > 0)) return 0;
  const double size = body.extent();
  if (!(std::isfinite(size) && size > 0)) return 0;
  const double per_element = std::sqrt(3.0) / 4 * max_size * max_size;
  if (64 * size * size / per_element <= static_cast<double>(max_elements)) return 0;
  const orvalinth::mesh::Mesh coarse = body.mesh(size / 100, 0);
  double area = 0;
  for (std::size_t i = 0; i + 2 < coarse.indices.size(); i += 3) {
    const auto a = coarse.indices[i], b = coarse.indices[i + 1], c = coarse.indices[i + 2];
    if (a >= coarse.positions.size() || b >= coarse.positions.size() || c >= coarse.positions.size()) continue;
    const Vec3 e1 = coarse.positions[b] - coarse.positions[a], e2 = coarse.positions[c] - coarse.positions[a];
    const double twice = e1.cross(e2).length();
    if (std::isfinite(twice)) area += twice / 2;
  }
  return orvalinth::saturating_cast<std::uint64_t>(area / per_element);
}

void place(std::vector<Vec3>& nodes, std::vector<Triangle>& triangles, const Transform& t, double determinant) {
  for (Vec3& p : nodes) p = t.origin + t.x * p.x + t.y * p.y + t.z * p.z;
  if (determinant < 0)
    for (Triangle& tri : triangles) std::swap(tri[1], tri[2]);
}

// The welded mesh placed: nodes moved, triangles rewound under a mirror.
FemMesh placed(WeldedMesh welded, const Transform& t, double determinant) {
  FemMesh out;
  out.nodes = std::move(welded.nodes);
  out.triangles = std::move(welded.triangles);
  out.triangle_faces = std::move(welded.triangle_faces);
  place(out.nodes, out.triangles, t, determinant);
  return out;
}

// The census rows and `closed`.
void take_census(FemMesh& out, const EdgeFinder& finder) {
  Census c = census(out.triangles, finder);
  out.open_edges = std::move(c.open);
  out.folded_edges = std::move(c.folded);
  out.closed = out.open_edges.empty() && out.folded_edges.empty();
}

void take_quality(FemMesh& out) {
  const Quality q = quality(out.nodes, out.triangles);
  out.min_angle = q.min_angle;
  out.worst_triangle = q.worst_triangle;
  out.longest_edge = q.longest_edge;
}

}  // namespace

std::string FemError::text() const {
  return std::visit(orvalinth::overloaded{
                        [](const NoTriangles&) { return std::string("the body meshes to no triangles"); },
                        [](const BadInput& b) { return "bad FEM mesh input: " + b.text; },
                    },
                    kind);
}

WeldedMesh weld_and_build(const Mesh& mesh, std::span<const std::uint32_t> faces, std::size_t n) {
  // 1. First-met keys get the next index.
  std::unordered_map<PointKey, std::uint32_t, PointKeyHash> index_of;
  index_of.reserve(mesh.positions.size());
  std::vector<std::uint32_t> welded_index(mesh.positions.size());
  std::vector<Vec3> first_position;
  for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
    const auto [it, fresh] =
        index_of.try_emplace(weld_key(mesh.positions[v]), static_cast<std::uint32_t>(first_position.size()));
    if (fresh) first_position.push_back(mesh.positions[v]);
    welded_index[v] = it->second;
  }
  // 2. Keep the triangles whose corners stay apart.
  WeldedMesh out;
  const std::size_t count = std::min({n, mesh.indices.size() / 3, faces.size()});
  const std::size_t positions = mesh.positions.size();
  out.triangles.reserve(count);
  out.triangle_faces.reserve(count);
  first_position.shrink_to_fit();
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint32_t i0 = mesh.indices[3 * t], i1 = mesh.indices[3 * t + 1], i2 = mesh.indices[3 * t + 2];
    if (i0 >= positions || i1 >= positions || i2 >= positions) continue;
    const Triangle tri{welded_index[i0], welded_index[i1], welded_index[i2]};
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
    out.triangles.push_back(tri);
    out.triangle_faces.push_back(faces[t]);
  }
  // 3. Renumber the used indices in ascending order.
  std::vector<std::uint32_t> renumbered(first_position.size(), no_node);
  for (const Triangle& tri : out.triangles)
    for (std::uint32_t k : tri) renumbered[k] = 0;
  for (std::size_t k = 0; k < renumbered.size(); ++k) {
    if (renumbered[k] == no_node) continue;
    renumbered[k] = static_cast<std::uint32_t>(out.nodes.size());
    out.nodes.push_back(first_position[k]);
  }
  // 4. Each node takes the face of the first triangle using it.
  out.node_faces.assign(out.nodes.size(), 0);
  std::vector<bool> seen(out.nodes.size(), false);
  for (std::size_t t = 0; t < out.triangles.size(); ++t)
    for (std::uint32_t& k : out.triangles[t]) {
      k = renumbered[k];
      if (!seen[k]) {
        seen[k] = true;
        out.node_faces[k] = out.triangle_faces[t];
      }
    }
  return out;
}

orvalinth::Result<FemMesh, FemError> fem_mesh(const TrimmedBrep& body, const Transform& placement,
                                             const FemOptions& options) {
  return fem_mesh_with(body, placement, options, [](Progress) {});
}

orvalinth::Result<FemMesh, FemError> fem_mesh_with(const TrimmedBrep& body, const Transform& placement,
                                                  const FemOptions& options, const ProgressFn& progress) {
  const auto report = [&](std::string_view phase, std::size_t done) {
    if (progress) progress(Progress{phase, done, 1});
  };
  // 1. Options, 2. placement.
  if (!(std::isfinite(options.tolerance) && options.tolerance > 0))
    return orvalinth::unexpected(
        bad_input("tolerance must be finite and > 0, got " + orvalinth::plain(options.tolerance)));
  if (!(std::isfinite(options.max_size) && options.max_size >= 0))
    return orvalinth::unexpected(bad_input("max_size must be finite and >= 0, got " + orvalinth::plain(options.max_size)));
  auto determinant = placement_determinant(placement);
  if (!determinant) return orvalinth::unexpected(bad_input(std::move(determinant.error())));
  // A tiny max_size asks for elements by the square of its inverse: refuse what could not be
  // made within the element budget before any of it is made.
  if (const std::uint64_t elements = estimated_elements(body, options.max_size); elements > max_elements)
    return orvalinth::unexpected(bad_input("max_size " + orvalinth::plain(options.max_size) + " asks for about " +
                                           std::to_string(elements) + " elements on this body, more than the " +
                                           std::to_string(max_elements) + " a FEM mesh may have"));

  // 3. Mesh.
  report("meshing", 0);
  trimmed_brep::FemMesh raw = body.fem_raw(options.tolerance, options.max_size);
  report("meshing", 1);
  if (raw.mesh.indices.size() < 3) return orvalinth::unexpected(FemError{FemError::NoTriangles{}});

  // 5. The face of each raw triangle, from the per-face counts.
  const std::size_t n = raw.mesh.indices.size() / 3;
  std::vector<std::uint32_t> faces;
  faces.reserve(n);
  for (std::size_t f = 0; f < raw.face_triangles.size() && faces.size() < n; ++f)
    faces.insert(faces.end(), std::min<std::size_t>(raw.face_triangles[f], n - faces.size()),
                 static_cast<std::uint32_t>(f));
  const std::uint32_t last_face =
      raw.face_triangles.empty() ? 0 : static_cast<std::uint32_t>(raw.face_triangles.size() - 1);
  faces.resize(n, last_face);

  // 6. Weld.
  report("welding", 0);
  WeldedMesh welded = weld_and_build(raw.mesh, faces, n);
  if (welded.triangles.empty()) return orvalinth::unexpected(FemError{FemError::NoTriangles{}});

  // 7. Topology in body coordinates.
  Topology topology = attach_topology(body, options.tolerance, raw.mesh.positions, raw.point_edges, welded);

  // 8. Placement.
  FemMesh out = placed(std::move(welded), placement, *determinant);
  out.vertices = std::move(topology.vertices);
  for (std::optional<Vec3>& v : out.vertices)
    if (v) *v = placement.origin + placement.x * v->x + placement.y * v->y + placement.z * v->z;

  // 9. Census, only where it means something.
  if (topology.proper_solid) {
    const auto& lists = topology.node_edges;
    take_census(out, [&](std::uint32_t a, std::uint32_t b) { return shared_edge(lists, a, b); });
  }

  // 10. Quality.
  take_quality(out);

  out.node_on = std::move(topology.node_on);
  out.edges = std::move(topology.edges);
  out.vertex_nodes = std::move(topology.vertex_nodes);
  out.face_count = static_cast<std::uint32_t>(std::min<std::size_t>(body.faces.size(), 0xFFFFFFFFu));
  out.from_mesh = false;
  report("welding", 1);
  return out;
}

orvalinth::Result<FemMesh, FemError> fem_mesh_of_mesh(const Mesh& mesh, const Transform& placement) {
  auto determinant = placement_determinant(placement);
  if (!determinant) return orvalinth::unexpected(bad_input(std::move(determinant.error())));
  if (mesh.indices.size() < 3) return orvalinth::unexpected(FemError{FemError::NoTriangles{}});
  const std::size_t n = mesh.indices.size() / 3;
  const std::vector<std::uint32_t> zeros(n, 0);
  WeldedMesh welded = weld_and_build(mesh, zeros, n);
  if (welded.triangles.empty()) return orvalinth::unexpected(FemError{FemError::NoTriangles{}});

  FemMesh out = placed(std::move(welded), placement, *determinant);
  out.node_on.assign(out.nodes.size(), NodeOn{NodeOnKind::face, 0});
  take_census(out, [](std::uint32_t, std::uint32_t) { return std::optional<std::uint32_t>{}; });
  take_quality(out);
  out.face_count = 1;
  out.from_mesh = true;
  return out;
}

}  // namespace orvalinth_brep::fem
