/*
 * Turns the mesh of a trimmed solid into flat polygons for a boolean, each carrying its plane,
 * source triangle, face and solid index. polygons_of refuses a mesh that is empty or, when
 * checked, not closed. It then works out which face owns each triangle, gathers the planes meeting
 * at each position, nudges positions onto those planes and emits a polygon per usable triangle.
 * Polygon::piece cuts fragments that inherit the parent's plane and tags, enclosed_volume measures
 * a set of fragments, and Vertices keeps positions, seams and a search grid in step.
 */
#include "orvalinth_dravelmont/polygons.hpp"

#include <cmath>
#include <string>
#include <variant>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/operand_mesh.hpp"

namespace orvalinth_dravelmont::boolean {

namespace geo = orvalinth::nurbs::geometry;

std::string_view op_text(BooleanOp op) noexcept {
  switch (op) {
    case BooleanOp::join:
      return "join";
    case BooleanOp::cut:
      return "cut";
    case BooleanOp::common:
      return "common";
    case BooleanOp::split:
      return "split";
  }
  // Reached only by a value outside the four enumerators, so such a value reads as a split.
  return "split";
}

namespace {

// "3 edges border only one face": a count with its singular or plural text; empty for 0.
void add_part(std::string& detail, std::uint64_t count, const char* one, const char* many) {
  if (count == 0) return;
  if (!detail.empty()) detail += ", ";
  detail += std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Says why a solid is open, from the face and edge counts of the solid itself rather than of its
// mesh. Two open edges and one pinch give "2 edges border only one face, 1 vertex pinches two
// parts together".
std::string open_detail(const TrimmedBrep& solid) {
  const auto counts = solid.manifold();
  if (counts.face_count == 0) return "it has no faces";
  std::string detail;
  add_part(detail, counts.boundary_edge_count, "edge borders only one face", "edges border only one face");
  add_part(detail, counts.crowded_edge_count, "edge borders three or more faces", "edges border three or more faces");
  add_part(detail, counts.pinch_count, "vertex pinches two parts together", "vertices pinch parts together");
  // With no bad count the topology is sound, so the fault must lie in the geometry of the mesh.
  if (detail.empty())
    detail =
        "every edge is shared by two faces, but its mesh does not close -- a face turned the wrong way, or a crack at "
        "this tolerance";
  return detail;
}

// The sum has twice the area as its length and points to the side from which the corners run
// counterclockwise. The unit square (0,0), (1,0), (1,1), (0,1) in the xy plane gives (0, 0, 2). No
// single corner is relied on, so collinear corners do no harm, and an empty span gives zero.
Vec3 newell_normal(std::span<const Vec3> points) noexcept {
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3& a = points[i];
    const Vec3& b = points[(i + 1) % points.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

// Fans each polygon from its first corner and adds the signed tetrahedra to the origin. The total
// is positive when corners run counterclockwise seen from outside, and it is independent of the
// origin only if the fragments close up. The flipped flag is not consulted, so the corner order
// alone sets the sign.
double enclosed_volume(std::span<const Polygon> fragments) noexcept {
  double v = 0;
  for (const Polygon& p : fragments)
    for (std::size_t i = 1; i + 1 < p.corners.size(); ++i)
      v += p.corners[0].position.dot(p.corners[i].position.cross(p.corners[i + 1].position)) / 6;
  return v;
}

std::optional<Polygon> Polygon::piece(const Polygon& parent, std::vector<Corner> corners) {
  if (corners.size() < 3) return std::nullopt;
  // newell_normal over the corners' positions in place (the same sums in the same order).
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Vec3& a = corners[i].position;
    const Vec3& b = corners[(i + 1) % corners.size()].position;
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  // Rejects slivers whose doubled area is under 1e-12; the negated comparison rejects NaN as well.
  if (!(n.length() >= 1e-12)) return std::nullopt;
  Polygon out;
  out.corners = std::move(corners);
  // The plane is copied, not recomputed from the new corners, so repeated cutting cannot make
  // fragments of one triangle drift apart in orientation or offset.
  out.normal = parent.normal;
  out.offset = parent.offset;
  out.triangle = parent.triangle;
  out.face = parent.face;
  out.flipped = parent.flipped;
  out.solid = parent.solid;
  return out;
}

namespace {

struct FacePlane {
  Vec3 n;
  double d = 0;
};

// The plane of a face on a plane surface with a usable normal.
std::optional<FacePlane> plane_of(const TrimmedBrep& solid, const orvalinth_brep::trimmed_brep::TrimmedFace& face) {
  // The surface index is optional, may be out of range, and may name an empty slot; all three must
  // be ruled out before the dereference below.
  if (!face.surface || *face.surface >= solid.surfaces.size() || !solid.surfaces[*face.surface]) return std::nullopt;
  const auto* plane = std::get_if<geo::Plane>(&*solid.surfaces[*face.surface]);
  if (!plane) return std::nullopt;
  const double len = plane->frame.z.length();
  if (!(len > 1e-30)) return std::nullopt;
  const Vec3 n = plane->frame.z / len;
  // The offset is measured along the unit normal, so n.dot(q) - d is the signed distance of q from
  // the plane.
  return FacePlane{n, n.dot(plane->frame.origin)};
}

// The greatest distance from q to the planes. fmax drops a NaN operand, so a NaN point yields 0
// and polygons_of then leaves it unmoved.
double largest_residual(const std::vector<FacePlane>& planes, const Vec3& q) {
  double r = 0;
  for (const FacePlane& p : planes) r = std::fmax(r, std::fabs(p.n.dot(q) - p.d));
  return r;
}

}  // namespace

orvalinth::Result<SolidPolygons, BuildError> polygons_of(const TrimmedBrep& solid, std::uint8_t solid_index,
                                                         StaticText label, bool check, double tolerance) {
  return polygons_of(solid, operand_mesh(solid, tolerance), solid_index, label, check, tolerance);
}

orvalinth::Result<SolidPolygons, BuildError> polygons_of(const TrimmedBrep& solid,
                                                         const orvalinth_brep::trimmed_brep::MeshAndCounts& meshed,
                                                         std::uint8_t solid_index, StaticText label, bool check,
                                                         double tolerance) {
  const auto& mesh = meshed.mesh;
  if (check) {
    bool closed = false;
    // Twelve indices are four triangles, the fewest that can enclose a volume, as in a
    // tetrahedron. Closed means that no edge is left unpaired after welding.
    if (mesh.indices.size() >= 12) closed = closure::welded_for_closure(mesh).unpaired_edge_count() == 0;
    if (!closed) return orvalinth::unexpected(BuildError::not_closed(label, open_detail(solid)));
  } else if (mesh.indices.size() < 3) {
    return orvalinth::unexpected(BuildError::fixed(BuildError::Kind::nothing_left, "split of nothing"));
  }

  const std::size_t triangle_count = mesh.indices.size() / 3;
  // The face of each triangle: the counts walked in face order, faces without triangles skipped,
  // the last face kept when the counts run out.
  std::vector<std::uint32_t> face_of(triangle_count, 0);
  {
    // Counts of 2, 0, 3 give triangles 0 and 1 to face 0 and triangles 2 to 4 to face 2. The check
    // on face + 1 keeps the walk inside the counts, and the guarded decrement stops the unsigned
    // remainder from wrapping.
    const auto& counts = meshed.face_triangles;
    std::size_t face = 0;
    std::uint64_t left = counts.empty() ? 0 : counts[0];
    for (std::size_t t = 0; t < triangle_count; ++t) {
      while (left == 0 && face + 1 < counts.size()) left = counts[++face];
      face_of[t] = static_cast<std::uint32_t>(face);
      if (left > 0) --left;
    }
  }
  std::vector<std::optional<FacePlane>> planes(solid.faces.size());
  for (std::size_t f = 0; f < solid.faces.size(); ++f) planes[f] = plane_of(solid, solid.faces[f]);
  // Every index must be tested before a position is read; a triangle that fails is skipped in both
  // loops below.
  auto valid = [&](std::size_t t) {
    for (int k = 0; k < 3; ++k)
      if (mesh.indices[3 * t + k] >= mesh.positions.size()) return false;
    return true;
  };

  // The distinct planes of the planar faces meeting at each mesh position.
  std::unordered_map<CornerKey, std::vector<FacePlane>, orvalinth::WordsHash> plane_sets;
  for (std::size_t t = 0; t < triangle_count; ++t) {
    if (face_of[t] >= planes.size() || !planes[face_of[t]] || !valid(t)) continue;
    const FacePlane& plane = *planes[face_of[t]];
    for (int k = 0; k < 3; ++k) {
      // Keyed by position, not by mesh index, so copies of a vertex held by different faces pool
      // their planes. A box corner collects three planes, a point inside a flat face just one.
      auto& list = plane_sets[corner_key(mesh.positions[mesh.indices[3 * t + k]])];
      bool known = false;
      // Coplanar faces would repeat a plane. Normals must agree in direction, and offsets may
      // differ by 1e-12 relative to their size, plus 1e-12 near zero.
      for (const FacePlane& q : list)
        known = known || (q.n.dot(plane.n) > 0.999999999999 && std::fabs(plane.d - q.d) <= (std::fabs(q.d) + 1) * 1e-12);
      if (!known) list.push_back(plane);
    }
  }
  // Tiny moves onto those planes (their common line or point), by cyclic projection.
  std::unordered_map<CornerKey, Vec3, orvalinth::WordsHash> moves;
  for (const auto& [key, list] : plane_sets) {
    const Vec3 p{std::bit_cast<double>(key[0]), std::bit_cast<double>(key[1]), std::bit_cast<double>(key[2])};
    const double r0 = largest_residual(list, p);
    if (r0 == 0) continue;
    Vec3 q = p;
    double r = r0;
    for (int round = 0; round < 64; ++round) {
      // Each step drops q onto one plane, which can lift it off the previous one, so the rounds
      // repeat until the worst distance is at rounding level. A single plane normally needs one
      // round.
      for (const FacePlane& plane : list) q = q - plane.n * (plane.n.dot(q) - plane.d);
      r = largest_residual(list, q);
      if (r <= (q.length() + 1) * 1e-15) break;
    }
    // Keeps a move only if it brings the point nearer its planes and is tiny: with a tolerance of
    // 0.01 the limit is 0.00001. Planes that meet far away or nowhere leave the mesh position as
    // it was.
    if (q.distance(p) <= 0.001 * tolerance && r < r0) moves.emplace(key, q);
  }

  SolidPolygons out;
  out.areas.assign(solid.faces.size(), 0.0);
  out.polygons.reserve(triangle_count);
  for (std::size_t t = 0; t < triangle_count; ++t) {
    if (!valid(t)) continue;
    Polygon poly;
    poly.corners.reserve(3);
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t id = mesh.indices[3 * t + k];
      Vec3 at = mesh.positions[id];
      // The lookup uses the original position, so triangles sharing the same coordinates receive
      // the same move and stay joined.
      if (!moves.empty())
        if (const auto it = moves.find(corner_key(at)); it != moves.end()) at = it->second;
      poly.corners.push_back(Corner{id, at, std::nullopt});
      poly.triangle[k] = at;
    }
    const Vec3 n = newell_normal(poly.triangle);
    const double len = n.length();
    // The first test drops near-zero triangles, the second also catches NaN, so the division below
    // has a usable length.
    if (len < 1e-12 || !(len > 1e-30)) continue;
    if (face_of[t] < out.areas.size()) out.areas[face_of[t]] += len / 2;
    poly.normal = n / len;
    poly.offset = poly.normal.dot(poly.triangle[0]);
    poly.face = face_of[t];
    poly.solid = solid_index;
    out.polygons.push_back(std::move(poly));
  }
  return out;
}

// The index is taken before the push, and positions and seams grow together, so one index serves
// both.
std::uint64_t Vertices::add(const Vec3& position) {
  const std::uint64_t index = positions.size();
  positions.push_back(position);
  seams.emplace_back();
  took(position, index);
  return index;
}

// Files an index under a position in cells two tolerances wide. Repeating the same pair changes
// nothing, while one index may be filed under several different positions.
void Vertices::took(const Vec3& position, std::uint64_t index) {
  auto& list = grid[cell_of(position, 2 * tolerance)];
  for (const auto& [at, i] : list)
    if (i == index && at.x == position.x && at.y == position.y && at.z == position.z) return;
  list.emplace_back(position, index);
}

FaceTriangles face_triangles(std::span<const Polygon> first, std::span<const Polygon> second) {
  FaceTriangles out;
  for (std::span<const Polygon> list : {first, second})
    for (const Polygon& p : list) {
      // Takes in uncut triangles alone, and the bound on solid protects the index into the
      // two-solid result.
      if (p.corners.size() != 3 || p.solid > 1) continue;
      out[p.solid][p.face].push_back({p.corners[0].position, p.corners[1].position, p.corners[2].position});
    }
  return out;
}

}  // namespace orvalinth_dravelmont::boolean
