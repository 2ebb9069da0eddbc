// Tessellation of planar polygon bodies: each face projected onto its own plane, triangulated
// by ear clipping and lifted back.

#include <cmath>
#include <cstdint>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/fill_planar.hpp"
#include "orvalinth_brep/fill_polygon.hpp"

namespace orvalinth_brep::brep {

using orvalinth::math::Vec2;

namespace {

// t.x, t.y and t.z are the images of the unit axes: the point (2, 0, 1) lands at 2 * t.x + t.z +
// t.origin.
Vec3 apply(const Transform& t, const Vec3& p) { return t.x * p.x + t.y * p.y + t.z * p.z + t.origin; }

// The triple product is the determinant of the three axes; it is negative when they swap
// handedness. A flat transform gives 0 and counts as not mirroring.
bool mirrors(const Transform& t) { return t.x.dot(t.y.cross(t.z)) < 0; }

// The unit normal of a face's outer loop, turned to its reference normal.
std::optional<Vec3> face_normal(const PlanarFace& face) {
  const auto& pts = face.outer.points;
  Vec3 n{};
  // Newell's sum over the edges, closing edge included, so concave loops and collinear corners
  // need no special case. The unit square run counter-clockwise in xy sums to (0, 0, 2), twice its
  // area.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec3& a = pts[i];
    const Vec3& b = pts[(i + 1) % pts.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const double len = n.length();
  // Written as a negation so that a NaN length is rejected along with a zero area.
  if (!(len > 1e-30)) return std::nullopt;
  n = n / len;
  if (face.normal) {
    const double r = face.normal->length();
    if (r > 1e-30 && n.dot(*face.normal) / r < 0) n = -n;
  }
  return n;
}

// The order matters: smooth normals come last, computed from the winding and vertices that
// flipping and welding leave.
void finish(Mesh& mesh, const TessellateOptions& options) {
  if (options.flip) mesh.flip_winding();
  switch (options.weld.mode) {
    case WeldMode::vertices:
      mesh.weld(options.weld.tolerance);
      break;
    case WeldMode::positions:
      mesh.weld_positions(options.weld.tolerance);
      break;
    case WeldMode::none:
      break;
  }
  if (options.smooth_normals) mesh.compute_smooth_normals();
}

}  // namespace

PlanarLoop PlanarLoop::transformed(const Transform& t) const {
  PlanarLoop out;
  out.points.reserve(points.size());
  for (const Vec3& p : points) out.points.push_back(apply(t, p));
  return out;
}

PlanarLoop PlanarLoop::reversed() const { return {std::vector<Vec3>(points.rbegin(), points.rend())}; }

PlanarFace PlanarFace::transformed(const Transform& t) const {
  const bool flip = mirrors(t);
  PlanarFace out;
  out.outer = outer.transformed(t);
  // A mirror turns the winding round; reversing the loop keeps it in step with the normal carried
  // over below.
  if (flip) out.outer = out.outer.reversed();
  out.holes.reserve(holes.size());
  for (const PlanarLoop& h : holes) {
    PlanarLoop m = h.transformed(t);
    out.holes.push_back(flip ? m.reversed() : std::move(m));
  }
  // A direction takes no origin. Its length may change here, which face_normal allows for by
  // dividing by it.
  if (normal) out.normal = t.x * normal->x + t.y * normal->y + t.z * normal->z;
  return out;
}

// Each point is measured against the last one kept, at a distance of 1e-6 (1e-12 squared). With x
// at 0, 0.6e-6 and 1.2e-6 the second goes and the third stays.
std::vector<Vec3> dedup_ring(const std::vector<Vec3>& points) {
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const Vec3& p : points) {
    if (out.empty()) {
      out.push_back(p);
      continue;
    }
    const Vec3 d = p - out.back();
    if (d.dot(d) > 1e-12) out.push_back(p);
  }
  // The ring closes implicitly, so trailing points that repeat the first one go too.
  while (out.size() > 1) {
    const Vec3 d = out.back() - out.front();
    if (!(d.dot(d) <= 1e-12)) break;
    out.pop_back();
  }
  return out;
}

// Every early return comes before the first push, so a face that can't be filled leaves the mesh
// untouched.
void append_face(Mesh& mesh, const PlanarFace& face, std::uint8_t uv_mode) {
  const std::vector<Vec3> outer = dedup_ring(face.outer.points);
  if (outer.size() <= 2) return;
  const auto normal = face_normal(face);
  if (!normal) return;
  const Vec3 n = *normal;

  // The helper axis is never that of the normal's largest component, so the cross product can't
  // vanish. For n = (0, 0, 1) it is x, giving t = (0, 1, 0) and s = (-1, 0, 0).
  Vec3 axis{1, 0, 0};
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= ay && ax >= az)
    axis = {0, 1, 0};
  else if (ay >= az)
    axis = {0, 0, 1};
  Vec3 t = n.cross(axis);
  const double tl = t.length();
  t = tl > 1e-30 ? t / tl : Vec3{0, 0, 1};
  const Vec3 s = n.cross(t);
  const Vec3 o = outer.front();
  const auto project = [&](const Vec3& q) { return Vec2{t.dot(q - o), s.dot(q - o)}; };

  std::vector<Vec3> lifted(outer);
  std::vector<Vec2> outer2;
  outer2.reserve(outer.size());
  for (const Vec3& q : outer) outer2.push_back(project(q));
  std::vector<std::vector<Vec2>> holes2;
  for (const PlanarLoop& h : face.holes) {
    std::vector<Vec3> ring = dedup_ring(h.points);
    if (ring.size() <= 2) continue;
    std::vector<Vec2> r;
    r.reserve(ring.size());
    for (const Vec3& q : ring) r.push_back(project(q));
    holes2.push_back(std::move(r));
    // Corners keep their original 3D positions, outer ring first and then each kept hole, the same
    // order as `flat`; uv and triangle indices rely on that.
    lifted.insert(lifted.end(), ring.begin(), ring.end());
  }

  const auto triangles = polygon::triangulate(outer2, holes2);
  if (triangles.empty()) return;

  std::vector<Vec2> flat(outer2);
  for (const auto& h : holes2) flat.insert(flat.end(), h.begin(), h.end());

  std::vector<Vec2> uv(flat.size());
  if (uv_mode == uv_unit_box) {
    Vec2 lo = flat.front(), hi = flat.front();
    for (const Vec2& p : flat) {
      lo = {orvalinth::inline_fmin(lo.x, p.x), orvalinth::inline_fmin(lo.y, p.y)};
      hi = {orvalinth::inline_fmax(hi.x, p.x), orvalinth::inline_fmax(hi.y, p.y)};
    }
    double sx = hi.x - lo.x, sy = hi.y - lo.y;
    // A box without extent divides by 1 instead of 0. Otherwise, with x from -2 to 6, a point at 0
    // gets u = 2 / 8 = 0.25.
    if (std::fabs(sx) < 1e-12) sx = 1;
    if (std::fabs(sy) < 1e-12) sy = 1;
    for (std::size_t i = 0; i < flat.size(); ++i) uv[i] = {(flat[i].x - lo.x) / sx, (flat[i].y - lo.y) / sy};
  } else if (uv_mode != uv_zero) {
    uv = flat;
  }

  // Triangle indices start at 0 for each face: with 4 vertices already in the mesh, (0, 1, 2)
  // becomes (4, 5, 6).
  const auto base = static_cast<std::uint32_t>(mesh.positions.size());
  for (std::size_t i = 0; i < lifted.size(); ++i) mesh.push_vertex(lifted[i], n, uv[i].x, uv[i].y);
  for (const auto& tri : triangles) mesh.push_triangle(base + tri[0], base + tri[1], base + tri[2]);
}

Mesh tessellate(const Brep& brep, const TessellateOptions& options) {
  Mesh mesh;
  // Faces share no vertices as they are appended; only the weld in finish, run once over the whole
  // mesh, can join them.
  for (const PlanarFace& f : brep.faces) append_face(mesh, f, options.uv_mode);
  finish(mesh, options);
  return mesh;
}

Mesh tessellate_face(const PlanarFace& face, const TessellateOptions& options) {
  Mesh mesh;
  append_face(mesh, face, options.uv_mode);
  finish(mesh, options);
  return mesh;
}

}  // namespace orvalinth_brep::brep
