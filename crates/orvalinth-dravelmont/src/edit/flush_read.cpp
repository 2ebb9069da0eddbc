// The face readers of the flush module: working copies of faces, per-face triangles and shapes.

#include <cmath>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/flush.hpp"

namespace orvalinth_dravelmont::flush {

namespace geo = orvalinth::nurbs::geometry;

// The result is all or nothing: one face without a surface, without loops or with an unreadable
// loop empties it, so on success entry f always belongs to body.faces[f].
std::optional<std::vector<Rebuilt>> read_faces(const TrimmedBrep& body) {
  std::vector<Rebuilt> out;
  out.reserve(body.faces.size());
  for (Index f = 0; f < body.faces.size(); ++f) {
    const Surface* surface = face_surface(body, f);
    if (!surface) return std::nullopt;
    const auto& face = body.faces[f];
    if (face.loops.empty()) return std::nullopt;
    Rebuilt r{*surface, {}, face.reversed};
    r.loops.reserve(face.loops.size());
    for (Index l : face.loops) {
      auto read = boolean::loop_points_with_params(body, l);
      if (!read) return std::nullopt;
      Loop loop;
      loop.points = std::move(read->points);
      loop.segs.reserve(read->curves.size());
      // Each curve entry yields one segment in order, with a Chord where there is no curve, so
      // segs keeps the indexing of read->curves.
      for (const auto& curve : read->curves) {
        if (curve) loop.segs.emplace_back(seg::Edge{*curve});
        else loop.segs.emplace_back(seg::Chord{});
      }
      r.loops.push_back(std::move(loop));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The caller must keep 3 * k + 2 inside mesh.indices, since only the vertex numbers read from
// there are checked.
std::optional<FaceTriangle> mesh_triangle(const orvalinth::mesh::Mesh& mesh, std::size_t k) {
  FaceTriangle t;
  Vec3 sum{0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const std::size_t v = mesh.indices[3 * k + c];
    // The mesher never names a vertex it did not make; a triangle that did is passed over.
    if (v >= mesh.positions.size()) return std::nullopt;
    t.corners[c] = mesh.positions[v];
    if (v < mesh.normals.size()) sum += mesh.normals[v];
  }
  const double length = sum.length();
  // Normals that are missing or cancel out leave a sum near zero, so +Z stands in instead of a
  // division by almost nothing.
  t.normal = length > 1e-30 ? sum / length : Vec3{0, 0, 1};
  return t;
}

std::vector<std::vector<FaceTriangle>> face_triangles(const TrimmedBrep& body, double tolerance) {
  const auto meshed = body.mesh_with_edges_reporting_uv(true, 3, tolerance, 0.0);
  const auto& mesh = meshed.mesh;
  std::vector<std::vector<FaceTriangle>> out(body.faces.size());
  const std::size_t triangles = mesh.indices.size() / 3;
  // Triangles lie in face order, so next runs on across faces: counts of 2 and 3 give face 0
  // triangles 0-1 and face 1 triangles 2-4. It advances even past a dropped triangle, which keeps
  // later faces aligned.
  std::size_t next = 0;
  for (std::size_t f = 0; f < out.size() && f < meshed.face_triangles.size(); ++f) {
    for (std::uint32_t k = 0; k < meshed.face_triangles[f] && next < triangles; ++k, ++next)
      if (auto t = mesh_triangle(mesh, next)) out[f].push_back(*t);
  }
  return out;
}

std::optional<FaceShape> on(const TrimmedBrep& body, Index face) {
  const Surface* surface = face_surface(body, face);
  if (!surface) return std::nullopt;
  const bool reversed = body.faces[face].reversed;
  if (const auto* p = std::get_if<geo::Plane>(surface)) {
    // The offset uses the flipped normal, so both change sign together: z (0,0,1) through (0,0,5)
    // gives 5, reversed (0,0,-1) gives -5.
    const Vec3 normal = reversed ? -p->frame.z : p->frame.z;
    return FaceShape{shape::Plane{normal, normal.dot(p->frame.origin)}};
  }
  if (const auto* c = std::get_if<geo::Cylinder>(surface))
    return FaceShape{shape::Cylinder{reversed, c->frame.origin, c->frame.z, c->radius}};
  if (const auto* k = std::get_if<geo::Cone>(surface)) {
    const double t = std::tan(k->half_angle);
    // The apex distance divides by t, so a nearly cylindrical or non-finite slope has no usable
    // apex.
    if (!std::isfinite(t) || std::fabs(t) < 1e-12) return std::nullopt;
    // With radius 2 and t 0.5 the apex sits 4 behind the origin along z; with t -0.5 it sits 4
    // ahead and the opening turns to -z, so the stored slope is positive.
    const Vec3 apex = k->frame.origin - k->frame.z * (k->radius / t);
    const Vec3 opening = std::signbit(t) ? -k->frame.z : k->frame.z;
    return FaceShape{shape::Cone{reversed, apex, opening, std::fabs(t)}};
  }
  if (const auto* s = std::get_if<geo::Sphere>(surface))
    return FaceShape{shape::Sphere{reversed, s->frame.origin, s->radius}};
  if (const auto* t = std::get_if<geo::Torus>(surface))
    return FaceShape{shape::Torus{reversed, t->frame.origin, t->frame.z, t->major_radius, t->minor_radius}};
  return std::nullopt;
}

}  // namespace orvalinth_dravelmont::flush
