// Face marks: faces remembered by a point and a normal, and found again after an edit.

#include "orvalinth_dravelmont/face_marks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "edit/push_pull_error.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"

namespace orvalinth_dravelmont::flush {

namespace {

using orvalinth::unexpected;

// The mesh tolerance of a body: 2e-4 of the largest side of the box of its edge points (its
// extent when that box is empty or a point), never below 1e-9.
double mark_tolerance(const TrimmedBrep& body) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  orvalinth::math::Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& list : body.edge_points)
    for (const Vec3& p : list) box.add(p);
  const Vec3 sides = box.size();
  double size = std::fmax(sides.x, std::fmax(sides.y, sides.z));
  if (!(std::isfinite(size) && size > 0)) size = body.extent();
  return std::fmax(size * 2e-4, 1e-9);
}

}  // namespace

// The simple route without texture coordinates or edge ceiling; the shared edges' polylines are
// not wanted, only the triangles.
MarkMesh::MarkMesh(const TrimmedBrep& body) : tolerance_(mark_tolerance(body)) {
  // The whole body at a fine tolerance, most of a face push's time on a large body: its faces
  // meshed side by side.
  auto meshed = meshed_side_by_side(
      body, [&] { return orvalinth_brep::trimmed_brep::mesh_faces_reporting_uv(body, true, 3, tolerance_, 0.0); });
  mesh_ = std::move(meshed.mesh);
  const std::size_t triangles = mesh_.indices.size() / 3;
  const std::size_t count = std::min(body.faces.size(), meshed.face_triangles.size());
  first_.assign(count + 1, 0);
  std::size_t next = 0;
  for (std::size_t f = 0; f < count; ++f) {
    next = std::min(triangles, next + meshed.face_triangles[f]);
    first_[f + 1] = next;
  }
}

std::optional<FaceTriangle> MarkMesh::triangle(std::size_t k) const { return mesh_triangle(mesh_, k); }

orvalinth::Result<std::vector<FaceMark>, BuildError> face_marks(const TrimmedBrep& body, std::span<const Index> faces,
                                                               std::optional<MarkMesh>* meshed) {
  if (faces.empty()) return unexpected(refused("no faces to push"));
  const std::size_t count = body.faces.size();
  for (Index f : faces)
    if (f >= count)
      return unexpected(refused("no face " + std::to_string(f) + " -- the solid has " + std::to_string(count)));

  const auto read = read_faces(body);
  const double s = read ? scale_of(*read) : 1.0;
  std::vector<Index> marked;
  std::vector<bool> taken(count, false);
  for (Index f : faces) {
    if (taken[f]) continue;
    marked.push_back(f);
    taken[f] = true;
    if (!read) continue;
    const auto shape = on(body, f);
    if (!shape || std::holds_alternative<shape::Plane>(*shape)) continue;
    for (Index k : moving_with(body, *read, f, *shape, s * 1e-6, s * 1e-9)) taken[k] = true;
  }

  std::optional<MarkMesh> own;
  std::optional<MarkMesh>& kept = meshed ? *meshed : own;
  const MarkMesh& triangles = kept.emplace(body);
  std::vector<FaceMark> marks;
  marks.reserve(marked.size());
  for (Index f : marked) {
    std::optional<FaceTriangle> best;
    double largest = 0;
    if (f < triangles.faces())
      for (auto [k, end] = triangles.span_of(f); k < end; ++k) {
        const auto t = triangles.triangle(k);
        if (!t) continue;
        const double size = (t->corners[1] - t->corners[0]).cross(t->corners[2] - t->corners[0]).length();
        // Among equal sizes the later triangle wins.
        if (!best || !orvalinth::total_less(size, largest)) {
          best = t;
          largest = size;
        }
      }
    if (!best) return unexpected(refused("face " + std::to_string(f) + " meshes to nothing"));
    const Vec3 centroid = (best->corners[0] + best->corners[1] + best->corners[2]) * 0.3333333333333333;
    marks.push_back(FaceMark{f, centroid, best->normal});
  }
  return marks;
}

orvalinth::Result<Index, BuildError> FaceMark::find(const TrimmedBrep& body) const { return find(MarkMesh(body)); }

orvalinth::Result<Index, BuildError> FaceMark::find(const MarkMesh& triangles) const {
  const double t = triangles.tolerance();
  std::optional<Index> found;
  double nearest = 0;
  for (Index f = 0; f < triangles.faces(); ++f)
    for (auto [k, end] = triangles.span_of(f); k < end; ++k) {
      const auto read = triangles.triangle(k);
      if (!read) continue;
      const FaceTriangle& tri = *read;
      // A triangle facing exactly the other way still passes.
      if (std::fabs(tri.normal.dot(normal)) < 0.966) continue;
      const double d = boolean::closest_on_triangle(point, tri.corners[0], tri.corners[1], tri.corners[2]).distance;
      // Farther than four mesh tolerances, or not a number (a triangle with corners beyond the
      // double range), is no match.
      if (!(d <= 4 * t)) continue;
      if (!found || d < nearest) {
        found = f;
        nearest = d;
      }
    }
  if (!found)
    return unexpected(refused("face " + std::to_string(face) + " is gone -- an earlier face's push took it away"));
  return *found;
}

}  // namespace orvalinth_dravelmont::flush
