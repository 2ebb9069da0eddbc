#include "sweep.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth_brep/fill_planar.hpp"

namespace orvalinth_ifc::sweep {

using orvalinth_brep::brep::PlanarFace;

Vec3 newell(const std::vector<Vec3>& ring) {
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec3& a = ring[i];
    const Vec3& b = ring[(i + 1) % ring.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

namespace {

void quad(Mesh& m, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  m.push_flat_triangle(a, b, c);
  m.push_flat_triangle(a, c, d);
}

void cap(Mesh& m, const std::vector<std::vector<Vec3>>& rings, bool reverse) {
  if (rings.empty() || rings.front().size() < 3) return;
  PlanarFace face;
  face.outer.points = rings.front();
  for (std::size_t i = 1; i < rings.size(); ++i)
    if (rings[i].size() >= 3) face.holes.push_back({rings[i]});
  if (reverse) {
    face.outer = face.outer.reversed();
    for (auto& h : face.holes) h = h.reversed();
  }
  orvalinth_brep::brep::append_face(m, face, orvalinth_brep::brep::uv_zero);
}

// Turns the mesh outward when its volume came out negative (a left-handed frame or a profile
// turned the other way).
void outward(Mesh& m) {
  if (m.signed_volume() < 0) m.flip_winding();
}

}  // namespace

std::optional<Mesh> along(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                          const std::vector<Vec3>& directrix, const Vec3& reference) {
  if (outer.size() < 3 || directrix.empty()) return std::nullopt;
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(directrix.front());
  for (const auto& p : directrix) box.add(p);
  double tol = 1e-9 * (box.max - box.min).length();
  std::vector<Vec3> p;
  for (const auto& q : directrix)
    if (p.empty() || (q - p.back()).length() > tol) p.push_back(q);
  if (p.size() < 2) return std::nullopt;
  const std::size_t segs = p.size() - 1;
  std::vector<Vec3> t(segs), d(p.size()), n(segs), b(segs);
  for (std::size_t k = 0; k < segs; ++k) t[k] = (p[k + 1] - p[k]).normalized_or(Vec3{0, 0, 1});
  d[0] = t[0];
  for (std::size_t k = 1; k < segs; ++k) {
    Vec3 s = t[k - 1] + t[k];
    if (!(s.length() > 1e-6)) return std::nullopt;
    d[k] = s / s.length();
  }
  d[segs] = t[segs - 1];
  Vec3 r0 = reference - t[0] * reference.dot(t[0]);
  if (r0.length() > 1e-6) {
    n[0] = r0 / r0.length();
  } else {
    Vec3 e = std::fabs(t[0].x) >= std::fabs(t[0].y) && std::fabs(t[0].x) >= std::fabs(t[0].z) ? Vec3{0, 1, 0}
             : std::fabs(t[0].y) >= std::fabs(t[0].z)                                          ? Vec3{0, 0, 1}
                                                                                                : Vec3{1, 0, 0};
    n[0] = t[0].cross(e).normalized_or(Vec3{0, 0, 1});
  }
  for (std::size_t k = 1; k < segs; ++k) {
    Vec3 m = n[k - 1] - d[k] * (2 * n[k - 1].dot(d[k]));
    m = m - t[k] * m.dot(t[k]);
    n[k] = m.normalized_or(Vec3{0, 0, 1});
  }
  for (std::size_t k = 0; k < segs; ++k) b[k] = t[k].cross(n[k]);

  auto place = [&](const Vec3& q, std::size_t k, std::size_t joint) {
    Vec3 x = p[k] + n[k] * q.x + b[k] * q.y;
    double denom = t[k].dot(d[joint]);
    if (std::fabs(denom) < 1e-12) return x;
    return x + t[k] * ((p[joint] - x).dot(d[joint]) / denom);
  };
  std::vector<std::vector<Vec3>> rings;
  rings.push_back(outer);
  for (const auto& h : holes)
    if (h.size() >= 3) rings.push_back(h);
  Mesh mesh;
  std::vector<std::vector<Vec3>> start_cap, end_cap;
  for (const auto& ring : rings) {
    std::vector<Vec3> first_row, last_row;
    for (std::size_t k = 0; k < segs; ++k) {
      std::vector<Vec3> a, c;
      for (const auto& q : ring) {
        a.push_back(place(q, k, k));
        c.push_back(place(q, k, k + 1));
      }
      for (std::size_t i = 0; i < ring.size(); ++i) {
        std::size_t j = (i + 1) % ring.size();
        quad(mesh, a[i], a[j], c[j], c[i]);
      }
      if (k == 0) first_row = a;
      if (k + 1 == segs) last_row = c;
    }
    start_cap.push_back(first_row);
    end_cap.push_back(last_row);
  }
  cap(mesh, start_cap, true);
  cap(mesh, end_cap, false);
  outward(mesh);
  return mesh;
}

std::optional<Mesh> revolve(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                            const Vec3& axis_point, const Vec3& axis, double angle, std::uint64_t steps) {
  if (outer.size() < 3 || steps == 0 || !std::isfinite(angle)) return std::nullopt;
  Vec3 k = axis.normalized_or(Vec3{0, 0, 1});
  std::vector<std::vector<Vec3>> rings{outer};
  for (const auto& h : holes)
    if (h.size() >= 3) rings.push_back(h);
  // Every point must lie on one side of the axis in the profile plane.
  Vec3 plane = newell(outer).normalized_or(Vec3{0, 0, 1});
  Vec3 side_dir = k.cross(plane);
  int side = 0;
  for (const auto& ring : rings)
    for (const auto& q : ring) {
      double s = (q - axis_point).dot(side_dir);
      int sgn = s > 1e-9 ? 1 : s < -1e-9 ? -1 : 0;
      if (sgn == 0) continue;
      if (side == 0) side = sgn;
      if (sgn != side) return std::nullopt;
    }
  auto rotate = [&](const Vec3& q, double a) {
    Vec3 v = q - axis_point;
    double c = std::cos(a), s = std::sin(a);
    return axis_point + v * c + k.cross(v) * s + k * (k.dot(v) * (1 - c));
  };
  bool whole = std::fabs(std::fabs(angle) - 2 * std::numbers::pi) < 1e-9;
  Mesh mesh;
  std::vector<std::vector<Vec3>> start_cap, end_cap;
  for (const auto& ring : rings) {
    std::vector<Vec3> prev = ring;
    for (std::uint64_t i = 1; i <= steps; ++i) {
      double a = angle * static_cast<double>(i) / static_cast<double>(steps);
      std::vector<Vec3> next;
      if (whole && i == steps) {
        next = ring;
      } else {
        for (const auto& q : ring) next.push_back(rotate(q, a));
      }
      for (std::size_t j = 0; j < ring.size(); ++j) {
        std::size_t jn = (j + 1) % ring.size();
        quad(mesh, prev[j], prev[jn], next[jn], next[j]);
      }
      prev = std::move(next);
    }
    start_cap.push_back(ring);
    end_cap.push_back(prev);
  }
  if (!whole) {
    cap(mesh, start_cap, true);
    cap(mesh, end_cap, false);
  }
  mesh.remove_degenerate_triangles();
  outward(mesh);
  return mesh;
}

}  // namespace orvalinth_ifc::sweep
