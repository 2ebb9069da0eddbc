#pragma once
// Small documents for the C interface tests, built on the standard mesh geometry.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/registry.hpp"

namespace capi_test {

// A closed tetrahedron (4 triangles), moved by `offset` along x.
inline orvalinth::Mesh tetrahedron(double offset = 0) {
  orvalinth::Mesh mesh;
  mesh.positions = {{offset, 0, 0}, {offset + 1, 0, 0}, {offset, 1, 0}, {offset, 0, 1}};
  mesh.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return mesh;
}

// One node per entry; a true entry has a tetrahedron mesh whose builder counts its runs in
// `builds` (when given). Nodes are roots unless the caller links them.
inline orvalinth::CadDocument document_of(const std::vector<bool>& meshed, std::atomic<int>* builds = nullptr,
                                          std::string generator = "test mesher") {
  orvalinth::CadDocument document;
  std::vector<orvalinth::MeshGeometry::Mesher> meshers;
  for (std::size_t i = 0; i < meshed.size(); ++i) {
    orvalinth::Node node;
    node.index = i;
    node.name = "node " + std::to_string(i);
    node.has_geometry = meshed[i];
    document.nodes.push_back(node);
    document.roots.push_back(i);
    if (meshed[i]) {
      meshers.push_back([builds, i] {
        if (builds) builds->fetch_add(1);
        return tetrahedron(static_cast<double>(i));
      });
    } else {
      meshers.emplace_back();
    }
  }
  document.geometry = std::make_unique<orvalinth::MeshGeometry>(orvalinth::MeshGeometry::make(std::move(meshers), generator));
  return document;
}

// A reader that answers every parse with a document of `nodes` meshed nodes; the bytes' length
// becomes a document property so that tests can see what reached it.
class TestReader final : public orvalinth::CadReader {
 public:
  static inline int nodes = 3;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override {
    auto document = document_of(std::vector<bool>(static_cast<std::size_t>(nodes), true));
    document.properties.push_back({"Bytes", orvalinth::Value::integer(static_cast<std::int64_t>(bytes.size()))});
    document.properties.push_back(orvalinth::Property::text("Schema", "TEST_SCHEMA"));
    return document;
  }
  std::string label() const override { return "Test"; }
};

inline std::unique_ptr<orvalinth::CadReader> make_test_reader() { return std::make_unique<TestReader>(); }

}  // namespace capi_test
