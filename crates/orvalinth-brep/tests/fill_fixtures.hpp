#pragma once
// Planar polygon bodies and mesh measures shared by the planar body and clipping tests.

#include <cmath>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/fill_planar.hpp"
#include "orvalinth_brep/patch.hpp"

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

// The plane (u, v) -> (u, v, 0) as a patch, closed in u over (0, 2 pi) when asked.
struct FlatPatch final : orvalinth_brep::trimmed::Patch {
  Vec3 point(double u, double v) const override { return {u, v, 0}; }
  Vec3 normal(double, double) const override { return {0, 0, 1}; }
  std::optional<orvalinth_brep::trimmed::Derivatives> derivatives(double, double) const override {
    return std::pair{Vec3{1, 0, 0}, Vec3{0, 1, 0}};
  }
  bool is_flat() const override { return true; }
  std::pair<bool, bool> closed() const override { return {closed_u, false}; }
  orvalinth_brep::trimmed::ParamDomain param_domain() const override { return {{0, 2 * 3.141592653589793}, {0, 1}}; }
  bool grid_meshable() const override { return false; }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return {}; }
  bool closed_u = false;
};

inline double surface_area(const Mesh& m) {
  double s = 0;
  for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
    const auto [a, b, c] = m.triangle(t);
    s += 0.5 * (b - a).cross(c - a).length();
  }
  return s;
}

}  // namespace fill_fixtures
