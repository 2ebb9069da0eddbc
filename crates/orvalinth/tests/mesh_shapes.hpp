#pragma once
// Small mesh builders shared by the mesh tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "orvalinth/mesh.hpp"

namespace orvalinth::mesh::testing {

using math::Vec3;

// A closed unit cube [0, 1]^3 moved by `offset`, 8 shared vertices, 12 outward-wound triangles.
inline Mesh shared_cube(const Vec3& offset = {}) {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    m.positions.push_back(offset + Vec3{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  }
  // Corner i has x = bit 0, y = bit 1, z = bit 2.
  const std::uint32_t quads[6][4] = {
      {0, 2, 3, 1},  // z = 0, facing -z
      {4, 5, 7, 6},  // z = 1
      {0, 1, 5, 4},  // y = 0
      {2, 6, 7, 3},  // y = 1
      {0, 4, 6, 2},  // x = 0
      {1, 3, 7, 5},  // x = 1
  };
  for (const auto& q : quads) {
    m.push_triangle(q[0], q[1], q[2]);
    m.push_triangle(q[0], q[2], q[3]);
  }
  return m;
}

// The same cube with vertices of its own per face: 4 per face (24) shared by the face's two
// triangles, or 3 per triangle (36). Every vertex carries its face's normal.
inline Mesh split_cube(bool per_triangle, const Vec3& offset = {}) {
  Mesh shared = shared_cube(offset);
  Mesh m;
  for (std::size_t t = 0; t < 12; ++t) {
    auto corners = shared.triangle(t);
    Vec3 n = (corners[1] - corners[0]).cross(corners[2] - corners[0]).normalized_or({0, 0, 1});
    if (per_triangle || t % 2 == 0) {
      std::uint32_t k = static_cast<std::uint32_t>(m.positions.size());
      for (const Vec3& c : corners) m.push_vertex(c, n, 0, 0);
      m.push_triangle(k, k + 1, k + 2);
      if (!per_triangle) {
        // The second triangle of the quad reuses the first's corners 0 and 2 and adds one.
        auto second = shared.triangle(t + 1);
        std::uint32_t d = m.push_vertex(second[2], n, 0, 0);
        m.push_triangle(k, k + 2, d);
      }
    }
  }
  return m;
}

// A UV sphere with `stacks` rings from the +z pole and `slices` meridians. Each ring repeats
// its first vertex at the seam, and each pole is one vertex per slice, so the mesh is open and
// has collapsed pole triangles until it is welded. Duplicates of a seam or pole vertex are moved
// by up to `jitter` per coordinate, so that the weld has to match them by distance.
inline Mesh uv_sphere(const Vec3& centre, double radius, std::uint32_t stacks, std::uint32_t slices,
                      double jitter = 0) {
  Mesh m;
  std::mt19937 random(12345);
  auto wobble = [&] { return jitter * (2.0 * (double(random()) / 4294967295.0) - 1.0); };
  for (std::uint32_t i = 0; i <= stacks; ++i) {
    double theta = std::numbers::pi * i / stacks;
    for (std::uint32_t j = 0; j <= slices; ++j) {
      double phi = 2 * std::numbers::pi * j / slices;
      Vec3 dir{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
      Vec3 p = centre + dir * radius;
      bool duplicate = j == slices || ((i == 0 || i == stacks) && j > 0);
      if (duplicate) p += Vec3{wobble(), wobble(), wobble()};
      m.push_vertex(p, dir, double(j) / slices, double(i) / stacks);
    }
  }
  for (std::uint32_t i = 0; i < stacks; ++i) {
    for (std::uint32_t j = 0; j < slices; ++j) {
      std::uint32_t v00 = i * (slices + 1) + j, v01 = v00 + 1, v10 = v00 + slices + 1, v11 = v10 + 1;
      m.push_triangle(v00, v10, v11);
      m.push_triangle(v00, v11, v01);
    }
  }
  return m;
}

}  // namespace orvalinth::mesh::testing
