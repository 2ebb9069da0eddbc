// The operations of ProductGeometry (feature edges, coloured tessellation) and the mesh boolean.

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "orvalinth_csg/bsp.hpp"
#include "orvalinth_ifc/geometry.hpp"
#include "sweep.hpp"

namespace orvalinth_ifc::geometry {

namespace brep = orvalinth_brep::brep;

namespace {

// Rounds to thousandths so that nearly equal coordinates compare equal: 1.2344 and 1.2341 both
// give 1234. NaN becomes 0 and huge values are clamped before the cast, because converting a
// double outside the range of the integer is undefined.
std::int64_t quantised(double v) {
  if (!(v == v)) return 0;
  double s = std::round(v * 1000.0);
  if (s >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (s <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

}  // namespace

// Appends the feature edges of the planar and curved faces to edges, as point pairs. Each ring
// side is filed under its quantised end points along with the normal of its face. Sides with one
// face, or with two faces meeting at an angle, are kept. It adds to what edges already holds, so a
// second call would add them again.
void ProductGeometry::take_brep_edges() {
  using Key = std::array<std::int64_t, 6>;
  struct Entry {
    Vec3 a, b, n1;
    std::optional<Vec3> n2;
  };
  std::map<Key, std::size_t> index;
  std::vector<Entry> entries;
  auto walk = [&](const brep::PlanarFace& face) {
    Vec3 n = (face.normal ? *face.normal : sweep::newell(face.outer.points)).normalized_or(Vec3{0, 0, 1});
    auto ring = [&](const std::vector<Vec3>& pts) {
      if (pts.size() < 2) return;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec3& a = pts[i];
        const Vec3& b = pts[(i + 1) % pts.size()];
        std::array<std::int64_t, 3> qa{quantised(a.x), quantised(a.y), quantised(a.z)};
        std::array<std::int64_t, 3> qb{quantised(b.x), quantised(b.y), quantised(b.z)};
        // Neighbouring faces usually run along a shared side in opposite directions; ordering the
        // ends gives both the same key.
        if (qb < qa) std::swap(qa, qb);
        Key key{qa[0], qa[1], qa[2], qb[0], qb[1], qb[2]};
        auto [it, fresh] = index.emplace(key, entries.size());
        if (fresh) {
          entries.push_back({a, b, n, std::nullopt});
        } else if (!entries[it->second].n2) {
          // Only the first two faces on a side are compared; later ones change nothing.
          entries[it->second].n2 = n;
        }
      }
    };
    ring(face.outer.points);
    for (const auto& h : face.holes) ring(h.points);
  };
  for (const auto& f : faces.faces) walk(f);
  for (const auto& f : curved_faces) walk(f);
  for (const auto& e : entries)
    if (!e.n2 || std::fabs(e.n1.dot(*e.n2)) < 0.966) {
      edges.push_back(e.a);
      edges.push_back(e.b);
    }
}

Mesh ProductGeometry::plain_mesh() const {
  brep::TessellateOptions options;
  Mesh out = brep::tessellate(faces, options);
  out.append(mesh);
  return out;
}

namespace {

void weld_by(Mesh& m, const brep::TessellateOptions& options) {
  if (options.weld.mode == brep::WeldMode::vertices) m.weld(options.weld.tolerance);
  if (options.weld.mode == brep::WeldMode::positions) m.weld_positions(options.weld.tolerance);
}

}  // namespace

Mesh ProductGeometry::tessellate_colored(const brep::TessellateOptions& options,
                                         const std::unordered_map<EntityId, orvalinth::mesh::Rgba>& face_colours,
                                         const std::optional<orvalinth::mesh::Rgba>& default_colour) const {
  brep::TessellateOptions face_options = options;
  // Welding and smoothing wait until the faces are joined, since a single face has no neighbours
  // to share vertices or normals with.
  face_options.weld = {};
  face_options.smooth_normals = false;
  const orvalinth::mesh::Rgba white{1, 1, 1, 1};
  Mesh out;
  for (std::size_t i = 0; i < faces.faces.size(); ++i) {
    Mesh face = brep::tessellate_face(faces.faces[i], face_options);
    orvalinth::mesh::Rgba colour = default_colour.value_or(white);
    // face_keys runs parallel to the faces but may be shorter; a face without a key or without a
    // listed colour keeps the default, else white.
    if (i < face_keys.size() && face_keys[i])
      if (auto it = face_colours.find(*face_keys[i]); it != face_colours.end()) colour = it->second;
    face.colours.assign(face.positions.size(), colour);
    out.append(face);
  }
  weld_by(out, options);
  // Done after the first weld, which lets faces share vertices, and before the ready-made mesh is
  // appended, so that mesh is left out of the smoothing.
  if (options.smooth_normals) out.compute_smooth_normals();
  Mesh rest = mesh;
  rest.colours.assign(rest.positions.size(), default_colour.value_or(white));
  out.append(rest);
  weld_by(out, options);
  return out;
}

// Code 0 is union, 1 intersection and any other number difference, where the order of a and b
// matters. The inputs are copied because welding changes them.
Mesh mesh_boolean(const Mesh& a, const Mesh& b, std::uint8_t op) {
  Mesh ca = a, cb = b;
  ca.weld_positions(1e-6);
  cb.weld_positions(1e-6);
  auto pa = orvalinth_csg::bsp::from_mesh(ca);
  auto pb = orvalinth_csg::bsp::from_mesh(cb);
  auto kind = op == 0 ? orvalinth_csg::bsp::BooleanOp::union_ : op == 1 ? orvalinth_csg::bsp::BooleanOp::intersection
                                                                         : orvalinth_csg::bsp::BooleanOp::difference;
  Mesh out = orvalinth_csg::bsp::to_mesh(orvalinth_csg::bsp::combine(std::move(pa), std::move(pb), kind));
  out.weld(1e-6);
  return out;
}

}  // namespace orvalinth_ifc::geometry
