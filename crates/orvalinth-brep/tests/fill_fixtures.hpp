#pragma once
// Planar polygon bodies and mesh measures shared by the planar body and clipping tests.

#include <cmath>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/fill_planar.hpp"

namespace fill_fixtures {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using orvalinth_brep::brep::Brep;
using orvalinth_brep::brep::PlanarFace;

// The six faces of the box [lo, hi], loops counter-clockwise seen from outside, each with its
// outward reference normal. With `repeat_first`, every loop lists its first point again at the end.
inline Brep box_body(const Vec3& lo, const Vec3& hi, bool repeat_first = false) {
  const auto corner = [&](int i) { return Vec3{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; };
  const struct {
    int c[4];
    Vec3 n;
  } faces[] = {
      {{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}}, {{0, 1, 5, 4}, {0, -1, 0}},
      {{2, 6, 7, 3}, {0, 1, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}},
  };
  Brep b;
  for (const auto& f : faces) {
    PlanarFace face;
    face.normal = f.n;
    for (int i : f.c) face.outer.points.push_back(corner(i));
    if (repeat_first) face.outer.points.push_back(corner(f.c[0]));
    b.push(face);
  }
  return b;
}

inline Mesh box_mesh(const Vec3& lo, const Vec3& hi) { return tessellate(box_body(lo, hi), {}); }

inline double surface_area(const Mesh& m) {
  double s = 0;
  for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
    const auto [a, b, c] = m.triangle(t);
    s += 0.5 * (b - a).cross(c - a).length();
  }
  return s;
}

}  // namespace fill_fixtures
