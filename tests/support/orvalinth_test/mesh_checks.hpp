#pragma once
// The checks a test makes on the mesh of a solid: its surface area, and whether it closes (no
// unpaired edge once welded at a billionth of the body's size) around a positive volume.

#include <cstdint>

#include "orvalinth/mesh.hpp"

namespace orvalinth_test {

// The summed area of the mesh's triangles.
inline double area_of(const orvalinth::mesh::Mesh& mesh) {
  double area = 0;
  for (std::uint64_t t = 0; t < mesh.indices.size() / 3; ++t) {
    const auto [a, b, c] = mesh.triangle(t);
    area += 0.5 * (b - a).cross(c - a).length();
  }
  return area;
}

// The mesh welded at 1e-9 of `extent` (the body's size): its unpaired edges and signed volume.
struct Closure {
  std::uint64_t unpaired = 0;
  double volume = 0;
  bool watertight() const { return unpaired == 0 && volume > 0; }
};

inline Closure closure_of(const orvalinth::mesh::Mesh& mesh, double extent) {
  orvalinth::mesh::Mesh welded = mesh;
  welded.weld_positions(1e-9 * extent);
  return {welded.unpaired_edge_count(), welded.signed_volume()};
}

}  // namespace orvalinth_test
