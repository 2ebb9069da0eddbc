#pragma once
// FEM surface meshing: a trimmed body (or a plain triangle mesh) turned into a finite-element
// surface mesh with welded nodes, triangles that know their B-rep face, a tag per node saying
// whether it sits on a B-rep vertex, edge or face, every B-rep edge as a chain of nodes, the
// node on each B-rep vertex, a census of open and folded mesh edges and element-quality figures,
// all under a caller-given placement.
//
// Every call is self-contained and runs on the calling thread (the progress callback too); the
// body or mesh is only read, so calls may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/fem_quality.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::fem {

using orvalinth::mesh::Mesh;
using progress::Progress;
using progress::ProgressFn;

// The most elements a FEM mesh may have: a body whose area, at the options' max_size, would
// need more (estimated before meshing) is refused as bad input.
inline constexpr std::uint64_t max_elements = std::uint64_t{1} << 24;

struct FemOptions {
  double tolerance = 0.01;  // chordal tolerance in body units; finite and > 0
  double max_size = 0;      // largest element size; 0 for no bound; finite and >= 0
};

struct FemError {
  struct NoTriangles {
    bool operator==(const NoTriangles&) const = default;
  };
  struct BadInput {
    std::string text;
    bool operator==(const BadInput&) const = default;
  };
  std::variant<NoTriangles, BadInput> kind;

  // "the body meshes to no triangles" or "bad FEM mesh input: " and the held text.
  std::string text() const;
  bool operator==(const FemError&) const = default;
};

// The exact weld of a triangle soup: nodes are positions equal bit for bit (0.0 and -0.0 join).
struct WeldedMesh {
  std::vector<Vec3> nodes;
  std::vector<Triangle> triangles;
  std::vector<std::uint32_t> triangle_faces;
  std::vector<std::uint32_t> node_faces;  // the face of the first triangle using the node
};

// What a node sits on. The codes are those the C interface hands out.
enum class NodeOnKind : std::uint32_t { vertex = 0, edge = 1, face = 2 };

struct NodeOn {
  NodeOnKind kind = NodeOnKind::face;
  std::uint32_t index = 0;  // analysis vertex, FEM edge (position in `edges`) or B-rep face
  bool operator==(const NodeOn&) const = default;
};

// One B-rep edge as chains of nodes.
struct FemEdge {
  std::vector<std::uint32_t> nodes;  // walking order; the runs concatenated
  std::vector<std::uint32_t> runs;   // where each run starts in `nodes`
  std::size_t edge = 0;              // the B-rep edge id
  std::uint32_t face = 0;            // the face of the edge's first use
  std::optional<std::uint32_t> other_face;  // the face of its second use
  std::uint32_t start = 0;                  // analysis vertex at the start of the first use
  std::optional<std::uint32_t> end;         // at its end; absent when equal to `start`
  bool closed = false;                      // one run that closes on itself
  bool seam = false;                        // one face occurs more than once among the uses
  bool operator==(const FemEdge&) const = default;
};

struct FemMesh {
  std::vector<Vec3> nodes;
  std::vector<Triangle> triangles;
  std::vector<std::uint32_t> triangle_faces;
  std::vector<NodeOn> node_on;
  std::vector<FemEdge> edges;  // ascending by B-rep edge id
  std::vector<std::uint32_t> vertex_nodes;  // per analysis vertex, its node or 0xFFFFFFFF
  std::vector<std::optional<Vec3>> vertices;
  std::vector<FemCensusRow> open_edges;
  std::vector<FemCensusRow> folded_edges;
  double min_angle = 0;  // degrees
  double longest_edge = 0;
  std::uint32_t face_count = 0;
  std::uint32_t worst_triangle = 0;
  bool closed = false;     // a census was taken and found nothing
  bool from_mesh = false;  // made from a plain mesh
};

inline constexpr std::uint32_t no_node = 0xFFFFFFFF;

// The FEM mesh of a body under a placement. fem_mesh_with reports ("meshing", 0, 1),
// ("meshing", 1, 1), ("welding", 0, 1) and ("welding", 1, 1) on success.
orvalinth::Result<FemMesh, FemError> fem_mesh(const TrimmedBrep& body, const Transform& placement,
                                             const FemOptions& options);
orvalinth::Result<FemMesh, FemError> fem_mesh_with(const TrimmedBrep& body, const Transform& placement,
                                                  const FemOptions& options, const ProgressFn& progress);

// The FEM mesh of a plain mesh (positions and indices only): one face, no B-rep edges or
// vertices, and a census taken whatever the mesh's topology.
orvalinth::Result<FemMesh, FemError> fem_mesh_of_mesh(const Mesh& mesh, const Transform& placement);

// The exact weld: `faces[t]` is the face of triangle t of `mesh` (n triangles). Triangles that
// collapse (or name a position that does not exist) are dropped with their face; nodes no kept
// triangle uses are dropped.
WeldedMesh weld_and_build(const Mesh& mesh, std::span<const std::uint32_t> faces, std::size_t n);

// The topology stage of fem_mesh_with, on the welded mesh in body coordinates.
struct Topology {
  std::vector<NodeOn> node_on;
  std::vector<FemEdge> edges;
  std::vector<std::uint32_t> vertex_nodes;
  std::vector<std::optional<Vec3>> vertices;
  std::vector<std::vector<std::uint32_t>> node_edges;  // per node, its FEM edges ascending
  bool proper_solid = false;
};

// Tags the nodes, chains the edges and matches the vertices. `raw_positions` are the mesher's
// positions before the weld and `point_edges` its table of the edges through each boundary point.
Topology attach_topology(const TrimmedBrep& body, double tolerance, std::span<const Vec3> raw_positions,
                         const solid::PointEdges& point_edges, const WeldedMesh& welded);

// The census finder over per-node edge lists: the first edge of `a`'s list also in `b`'s.
std::optional<std::uint32_t> shared_edge(const std::vector<std::vector<std::uint32_t>>& node_edges, std::uint32_t a,
                                         std::uint32_t b);

}  // namespace orvalinth_brep::fem
