/*
 * Describes a face by geometry instead of by index, and finds it again in a body whose faces may
 * be numbered differently. face_ref records a point on the surface, the outward normal, a reach
 * and the surface kind; find_face filters faces by these and ranks the rest by their distance from
 * the point. Loop, trim and point indices out of range are skipped, so an incomplete body yields
 * fewer points or no result.
 */
#include "orvalinth_dravelmont/face_ref.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "orvalinth/overloaded.hpp"
#include "orvalinth_dravelmont/workplane.hpp"

namespace orvalinth_dravelmont {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth_brep::solid::LoopKind;

using orvalinth::overloaded;

// These numbers are stored in FaceRef::kind and compared by find_face, so they must stay distinct,
// and renumbering them would break references made earlier.
std::uint8_t kind_of(const geo::Surface& surface) {
  return std::visit(overloaded{
                        [](const geo::Plane&) -> std::uint8_t { return 0; },
                        [](const geo::Cylinder&) -> std::uint8_t { return 1; },
                        [](const geo::Cone&) -> std::uint8_t { return 2; },
                        [](const geo::Sphere&) -> std::uint8_t { return 3; },
                        [](const geo::Torus&) -> std::uint8_t { return 4; },
                        [](const orvalinth::nurbs::surface::NurbsSurface&) -> std::uint8_t { return 5; },
                        [](const geo::Revolution&) -> std::uint8_t { return 6; },
                        [](const geo::Extrusion&) -> std::uint8_t { return 7; },
                        [](const geo::Sum&) -> std::uint8_t { return 8; },
                    },
                    static_cast<const geo::SurfaceKind&>(surface));
}

// Even-odd containment with a ray towards increasing u.
bool contains(const std::vector<Vec2>& polygon, const Vec2& p) {
  bool inside = false;
  std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& a = polygon[i];
    const Vec2& b = polygon[(i + 1) % n];
    // The strict test on both ends counts a vertex level with p on one side only, so a ray through
    // a shared vertex is not counted twice. It also skips horizontal edges, which keeps the
    // divisor from being zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// One loop of a face in the surface's parameter plane.
struct Polygon {
  std::vector<Vec2> points;
  bool hole = false;
};

// How far the reference point lies from the face: 0 inside it, else the distance to its nearest
// boundary point (infinite without any).
double distance_to_face(const TrimmedBrep& body, Index face, const geo::Surface& surface, const Vec3& point,
                        const Vec2& first_uv) {
  std::vector<Polygon> polygons;
  for (Index l : body.faces[face].loops) {
    if (l >= body.loops.size()) continue;
    Polygon polygon;
    polygon.hole = body.loops[l].kind == LoopKind::inner;
    std::optional<Vec2> last;
    for (Index t : body.loops[l].trims) {
      if (t >= body.trims.size()) continue;
      const auto& trim = body.trims[t];
      if (!trim.points || *trim.points >= body.edge_points.size()) continue;
      const auto& list = body.edge_points[*trim.points];
      for (std::size_t k = 0; k < list.size(); ++k) {
        // Points are stored in the edge's direction, so a trim running against it is read
        // backwards; otherwise the polygon would jump between trims and cross itself.
        const Vec3& p = trim.against_edge ? list[list.size() - 1 - k] : list[k];
        auto uv = surface.project_hint(p, last);
        if (!uv) continue;
        polygon.points.push_back(*uv);
        last = uv;
      }
    }
    // Fewer than three points enclose no area.
    if (polygon.points.size() > 2) polygons.push_back(std::move(polygon));
  }
  if (!polygons.empty()) {
    // The point is projected with a boundary point as hint, to be compared with polygons that were
    // themselves projected by hints; first_uv serves only if that fails.
    auto uv = surface.project_hint(point, polygons[0].points[0]);
    Vec2 at = uv ? *uv : first_uv;
    for (const Polygon& outer : polygons) {
      if (outer.hole || !contains(outer.points, at)) continue;
      bool in_hole = false;
      for (const Polygon& hole : polygons)
        if (hole.hole && contains(hole.points, at)) in_hole = true;
      if (!in_hole) return 0;
      // A point inside a hole is outside the face, so the search stops and the boundary distance
      // below decides.
      break;
    }
  }
  double best = std::numeric_limits<double>::infinity();
  for (const Vec3& p : boundary_points(body, face)) best = std::fmin(best, p.distance(point));
  return best;
}

}  // namespace

// Gathers points for distance measurements only: trim direction is ignored, and points shared by
// neighbouring trims appear more than once.
std::vector<Vec3> boundary_points(const TrimmedBrep& body, Index face) {
  std::vector<Vec3> out;
  if (face >= body.faces.size()) return out;
  for (Index l : body.faces[face].loops) {
    if (l >= body.loops.size()) continue;
    for (Index t : body.loops[l].trims) {
      if (t >= body.trims.size()) continue;
      const auto& points = body.trims[t].points;
      if (!points || *points >= body.edge_points.size()) continue;
      const auto& list = body.edge_points[*points];
      out.insert(out.end(), list.begin(), list.end());
    }
  }
  return out;
}

std::optional<FaceRef> face_ref(const TrimmedBrep& body, Index face) {
  const geo::Surface* surface = face_surface(body, face);
  if (!surface) return std::nullopt;
  auto centroid = face_centroid(body, face);
  if (!centroid) return std::nullopt;
  // The centroid of a curved face can lie off its surface, so the reference point is its
  // projection. It may still fall outside the face, as in a ring, which is why find_face also
  // accepts faces at a distance.
  auto uv = surface->project(*centroid);
  if (!uv) return std::nullopt;
  auto normal = face_outward_normal(body, face);
  if (!normal) return std::nullopt;
  double len = normal->length();
  // Written as a negation so that a NaN length is refused too.
  if (!(len > 1e-30)) return std::nullopt;
  double largest = 0;
  for (const Vec3& p : boundary_points(body, face)) {
    double d = p.distance(*centroid);
    if (d > largest) largest = d;  // NaN distances never win
  }
  FaceRef ref;
  ref.point = surface->point(uv->x, uv->y);
  ref.normal = *normal / len;
  // If the furthest boundary point is 3 from the centroid, the reach is 6. The floor keeps it
  // positive for a face without boundary points.
  ref.reach = std::fmax(2 * largest, 1e-9);
  ref.kind = kind_of(*surface);
  return ref;
}

std::optional<Index> find_face(const TrimmedBrep& body, const FaceRef& reference, std::optional<Index> hint,
                               double tolerance) {
  // With a reach of 100 and a tolerance of 1e-6, t is 1e-4, so large faces get a wider margin.
  double t = std::fmax(tolerance, 1e-6 * reference.reach);  // a NaN on either side is passed over
  std::optional<Index> best;
  double best_distance = 0;
  for (Index f = 0; f < body.faces.size(); ++f) {
    const geo::Surface* surface = face_surface(body, f);
    if (!surface || kind_of(*surface) != reference.kind) continue;
    auto uv = surface->project(reference.point);
    if (!uv) continue;
    if (!(surface->point(uv->x, uv->y).distance(reference.point) <= t)) continue;
    Vec3 n = surface->normal(uv->x, uv->y);
    if (body.faces[f].reversed) n = -n;
    // For unit normals this allows a tilt of about 26 degrees and refuses a face on the same
    // surface that looks the other way.
    if (!(n.dot(reference.normal) >= 0.9)) continue;
    double d = distance_to_face(body, f, *surface, reference.point, *uv);
    if (!std::isfinite(d)) continue;
    // A later face must be nearer by more than t to win; within t the earlier index stays, unless
    // the later face is the hint. With t = 0.001 and a best of 0.5, a face at 0.498 wins, while
    // one at 0.4995 wins only as the hint.
    if (!best) {
      best = f;
      best_distance = d;
    } else if (d < best_distance - t ||
               (std::fabs(d - best_distance) <= t && hint && *hint == f && *best != f)) {
      best = f;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace orvalinth_dravelmont
