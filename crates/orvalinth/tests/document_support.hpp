#pragma once
// Small documents, geometries and readers shared by the document, registry and meshing tests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/registry.hpp"

namespace orvalinth::doc_testing {

using math::Vec3;

// A closed box [0, sx] x [0, sy] x [0, sz] moved by `offset`: 8 shared corners, 12 triangles
// wound counter-clockwise seen from outside, one normal per corner pointing away from the centre.
inline Mesh box_mesh(const Vec3& offset = {}, const Vec3& size = {1, 1, 1}) {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    const Vec3 unit{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)};
    m.positions.push_back(offset + Vec3{unit.x * size.x, unit.y * size.y, unit.z * size.z});
    m.normals.push_back((unit - Vec3{0.5, 0.5, 0.5}).normalized_or({0, 0, 1}));
  }
  const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    m.push_triangle(q[0], q[1], q[2]);
    m.push_triangle(q[0], q[2], q[3]);
  }
  return m;
}

// A document of `count` root nodes, node i meshed by `mesher(i)`.
template <class F>
CadDocument document_of(std::uint64_t count, F mesher) {
  CadDocument doc;
  std::vector<MeshGeometry::Mesher> meshers;
  for (std::uint64_t i = 0; i < count; ++i) {
    Node node;
    node.index = i;
    node.has_geometry = true;
    doc.nodes.push_back(node);
    doc.roots.push_back(i);
    meshers.push_back([mesher, i] { return mesher(i); });
  }
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::make(std::move(meshers), "test"));
  return doc;
}

// A geometry with fixed answers for node 0 that counts what it is asked.
class FixedGeometry final : public CadGeometry {
 public:
  std::optional<Mesh> mesh;
  std::optional<std::vector<RationalBezier>> curves, edges, isocurves;
  std::optional<std::vector<Polyline>> polylines;
  std::optional<std::vector<Vec3>> points;
  std::optional<math::Aabb> bounds;
  std::optional<std::vector<gpu_surface::GpuSurface>> surfaces;
  BodyHandle body;
  mutable std::atomic<int> mesh_asks{0};
  int forget_all_calls = 0;
  std::vector<NodeIndex> forget_calls;

  template <class T>
  static const T* at0(NodeIndex node, const std::optional<T>& value) {
    return node == 0 && value ? &*value : nullptr;
  }
  const Mesh* get_mesh(NodeIndex node) const override {
    ++mesh_asks;
    return at0(node, mesh);
  }
  const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex n) const override { return at0(n, curves); }
  const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex n) const override { return at0(n, edges); }
  const std::vector<Polyline>* get_edges_as_polylines(NodeIndex n) const override { return at0(n, polylines); }
  const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex n) const override {
    return at0(n, isocurves);
  }
  const std::vector<Vec3>* get_points(NodeIndex n) const override { return at0(n, points); }
  void forget_meshes() override { ++forget_all_calls; }
  bool is_meshed(NodeIndex n) const override { return n == 0 && mesh.has_value(); }
  void forget_mesh(NodeIndex n) override { forget_calls.push_back(n); }
  std::optional<std::uint64_t> estimate_triangles(NodeIndex) const override { return std::nullopt; }
  const std::vector<gpu_surface::GpuSurface>* get_surfaces(NodeIndex n) const override { return at0(n, surfaces); }
  BodyHandle get_brep(NodeIndex n) const override { return n == 0 ? body : BodyHandle{}; }
  const math::Aabb* get_bounds(NodeIndex n) const override { return at0(n, bounds); }
  std::string_view get_generator(NodeIndex) const override { return "fixed"; }
};

// A reader that returns one node holding a box mesh, in a unit of `metres_per_unit`.
class BoxReader final : public CadReader {
 public:
  explicit BoxReader(std::string label = {}, double metres_per_unit = 1) : label_(std::move(label)), mpu_(metres_per_unit) {}
  Result<CadDocument, CadError> parse_document(Bytes) const override {
    CadDocument doc = document_of(1, [](std::uint64_t) { return box_mesh({1, 2, 3}, {1, 2, 4}); });
    doc.metres_per_unit = mpu_;
    doc.nodes[0].transform.origin = {1, 2, 3};
    return doc;
  }
  std::string label() const override { return label_; }

 private:
  std::string label_;
  double mpu_;
};

}  // namespace orvalinth::doc_testing
