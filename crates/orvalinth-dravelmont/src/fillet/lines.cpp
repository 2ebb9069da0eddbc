// Rounding straight edges and partial arcs in one pass: a rounding record per edge, then the ends
// and corners, the faces the rounds cut into, and the bands, balls and turns.

#include "lines.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvalinth_dravelmont::fillet {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using lines::State;
using orvalinth::unexpected;

bool is_plane(const Surface* s) { return s && std::holds_alternative<geo::Plane>(*s); }

// Works out the cross-section at the edge's midpoint from the directions into the two faces there.
// circle stays unset, which marks the record as straight for the State methods.
orvalinth::Result<Rounding, BuildError> straight_rounding(const State& s, const Edge& row, const geo::Line& line) {
  std::vector<Index> planes;
  for (Index f : row.faces)
    if (is_plane(s.surface(f))) planes.push_back(f);
  if (row.faces.size() != 2 || planes.size() != 2)
    return unexpected(refused("a straight edge to round must lie between two planes"));
  Rounding out;
  out.face_a = planes[0];
  out.face_b = planes[1];
  const Vec3 p0 = line.start, p1 = line.end;
  const double len = (p1 - p0).length();
  if (!(len > 1e-30)) return unexpected(refused("the edge has no length"));
  const Vec3 d = (p1 - p0) / len;
  const Vec3 m = (p0 + p1) * 0.5;
  const Vec3 n_a = outward(*s.surface(out.face_a), s.solid.faces[out.face_a].reversed, m);
  const Vec3 n_b = outward(*s.surface(out.face_b), s.solid.faces[out.face_b].reversed, m);
  auto into_a = into_face(s.solid, out.face_a, m, d, n_a);
  if (!into_a) return unexpected(into_a.error());
  auto into_b = into_face(s.solid, out.face_b, m, d, n_b);
  if (!into_b) return unexpected(into_b.error());
  // The angle between the faces, 90 degrees at a cube's edge. The clamp stops rounding error from
  // pushing the product past 1, where acos gives NaN.
  const double theta = std::acos(std::clamp(into_a->dot(*into_b), -1.0, 1.0));
  if (theta <= 1e-6 || theta >= 3.141591653589793)
    return unexpected(refused("the faces are flat across this edge: nothing to round"));
  // Distance from the edge to where the band touches each face. An arc of radius r in a wedge of
  // angle theta touches at r / tan(theta / 2), so r = 1 at 60 degrees gives 1.73; a chamfer takes
  // r itself as the distance.
  out.setback = s.chamfer() ? s.r : s.r / std::tan(theta / 2);
  // A setback the builders' weld would swallow gives faces without area.
  if (!(out.setback >= smallest_setback))
    return unexpected(refused("the radius is too small to build at the weld tolerance"));
  Vec3 bisector = *into_a + *into_b;
  if (!(bisector.length() > 1e-30)) return unexpected(refused("the faces fold back on each other"));
  bisector = bisector / bisector.length();
  out.start = p0;
  out.end = p1;
  out.direction = d;
  out.into_a = *into_a;
  out.into_b = *into_b;
  // A point on the rounding tube's axis, r from both planes: at 90 degrees with r = 2 it is 2.83
  // from the edge. The corner turns are computed from it.
  out.centre_point = p0 + bisector * (s.r / std::sin(theta / 2));
  // At a convex edge, stepping into face_a goes behind face_b's plane: on a cube into_a is
  // opposite to n_b and the product is -1.
  out.convex = into_a->dot(n_b) < 0;
  return out;
}

// Describes the section at the arc's middle; tangents at its ends are derived later from circle.
// centre_point is not set here, and the three-edge corners that read it refuse circular edges.
orvalinth::Result<Rounding, BuildError> arc_rounding(const State& s, const Edge& row, const geo::Circle& c) {
  if (row.faces.size() != 2) return unexpected(refused("a circular edge to round must lie between two faces"));
  std::optional<Index> plane, cylinder;
  for (Index f : row.faces)
    if (!plane && is_plane(s.surface(f))) plane = f;
  for (Index f : row.faces) {
    const Surface* sf = s.surface(f);
    if (f != plane && sf && std::holds_alternative<geo::Cylinder>(*sf)) cylinder = f;
  }
  if (!plane || !cylinder)
    return unexpected(refused("a circular edge to round must lie between a plane and a cylinder"));
  const Vec3 n_p = std::get<geo::Plane>(*s.surface(*plane)).frame.z;
  const Vec3 n_c = c.frame.z;
  if (n_p.cross(n_c).length() > 1e-6)
    return unexpected(refused("a circular edge to round must lie between a plane and a cylinder square to it"));
  const auto [t0, t1] = c.range;
  auto point = [&](double t) { return c.frame.origin + (c.frame.x * std::cos(t) + c.frame.y * std::sin(t)) * c.radius; };
  const Vec3 p = point((t0 + t1) / 2);
  Vec3 u = (p - c.frame.origin) - n_c * (p - c.frame.origin).dot(n_c);
  u = u.normalized_or(c.frame.x);
  Vec3 t = n_c.cross(u);
  if (t1 < t0) t = t * -1.0;
  const Vec3 n_plane = outward(*s.surface(*plane), s.solid.faces[*plane].reversed, p);
  const Vec3 n_cyl = outward(*s.surface(*cylinder), s.solid.faces[*cylinder].reversed, p);
  auto into_a = into_face(s.solid, *plane, p, t, n_plane);
  if (!into_a) return unexpected(into_a.error());
  auto into_b = into_face(s.solid, *cylinder, p, t, n_cyl);
  if (!into_b) return unexpected(into_b.error());
  // 1 when the plane's face lies outside the circle, -1 when inside; the band meets the plane at
  // radius + side * r. A disc of radius 5 rounded by 2 leaves 3, while rounding by 5 leaves 0 and
  // is refused.
  const double side = into_a->dot(u) >= 0 ? 1.0 : -1.0;
  if (!(c.radius + side * s.r > 1e-6)) return unexpected(refused("the radius is bigger than the circular edge's own"));
  Rounding out;
  out.circle = ArcData{c.frame, c.radius, t0, t1, *plane, side};
  out.start = point(t0);
  out.end = point(t1);
  out.direction = t;
  out.face_a = *plane;
  out.face_b = *cylinder;
  out.into_a = *into_a;
  out.into_b = *into_b;
  // Plane and cylinder meet at a right angle, where r / tan(45 degrees) is r.
  out.setback = s.r;
  out.convex = into_a->dot(n_cyl) < 0;
  return out;
}

}  // namespace

namespace lines {

// Null for a face number out of range or a face without a surface. The pointer leads into solid,
// so it lasts only as long as the body.
const Surface* State::surface(Index face) const {
  if (face >= solid.faces.size()) return nullptr;
  const auto& f = solid.faces[face];
  if (!f.surface || *f.surface >= solid.surfaces.size() || !solid.surfaces[*f.surface]) return nullptr;
  return &*solid.surfaces[*f.surface];
}

std::optional<std::size_t> State::vertex_at(const Vec3& p) const {
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (vertices[v].point.distance(p) < 1e-6) return v;
  return std::nullopt;
}

Vec3 State::tangent_towards(std::size_t i, const Vec3& v) const {
  const Rounding& ro = rounds[i];
  // A point that is not at the end is taken as the start. An edge from 0 to 10 along x gives +x at
  // 10 and -x at 0.
  const bool at_end = v.distance(ro.end) < 1e-6;
  if (!ro.circle) return at_end ? ro.direction : ro.direction * -1.0;
  Vec3 t = ro.circle->frame.z.cross(ro.radial(v));
  if (ro.circle->t1 < ro.circle->t0) t = t * -1.0;
  return at_end ? t : t * -1.0;
}

// Unlike tangent_towards, this keeps the sense from start to end at both ends.
Vec3 State::slide(std::size_t i, int n) const {
  const Rounding& ro = rounds[i];
  if (!ro.circle) return ro.direction;
  Vec3 t = ro.circle->frame.z.cross(ro.radial(end_point(i, n)));
  if (ro.circle->t1 < ro.circle->t0) t = t * -1.0;
  return t;
}

Vec3 State::section_normal(std::size_t i, int n) const { return slide(i, n); }

bool in_plane_of(const State& s, Index face, const Vec3& p, const Vec3& q) {
  const Surface* sf = s.surface(face);
  if (!is_plane(sf)) return true;
  const Vec3 n = std::get<geo::Plane>(*sf).frame.z;
  // The tolerance grows with the segment's length, so 10 allows an offset of 1e-5. The 1e-9 floor
  // lets two equal points pass the strict comparison.
  return std::fabs(n.dot(q - p)) < std::fmax((q - p).length(), 1e-9) * 1e-6;
}

}  // namespace lines

// Nothing reaches the builder until every edge has its record and the ends and touch tests have
// passed for the whole body. A refusal in any phase returns at once.
Blended round_lines(const TrimmedBrep& solid, std::vector<Edge> edges, BlendKind kind, double radius) {
  State s(solid, kind, radius);
  for (const Edge& row : edges) {
    // Stays as the answer when the curve is neither a line nor a circle.
    orvalinth::Result<Rounding, BuildError> made = unexpected(refused("only straight edges and circular edges can be rounded"));
    if (const auto* line = std::get_if<geo::Line>(&row.curve))
      made = straight_rounding(s, row, *line);
    else if (const auto* circle = std::get_if<geo::Circle>(&row.curve))
      made = arc_rounding(s, row, *circle);
    if (!made) return unexpected(made.error());
    s.rounds.push_back(*made);
  }
  // Every face's loops read once: the ends, touch tests and rebuilding all look them up.
  s.faces.resize(solid.faces.size());
  // A loop that cannot be read keeps an empty slot, so positions match the solid's own loop lists.
  for (Index f = 0; f < solid.faces.size(); ++f)
    for (Index loop : solid.faces[f].loops) s.faces[f].loops.push_back(boolean::loop_points_with_params(solid, loop));

  if (auto ok = lines::classify_ends(s); !ok) return unexpected(ok.error());

  std::vector<char> touched(solid.faces.size(), 0);
  for (Index f = 0; f < solid.faces.size(); ++f) {
    auto t = lines::touches_rounding(s, f);
    if (!t) return unexpected(t.error());
    touched[f] = *t;
  }
  for (Index f = 0; f < solid.faces.size(); ++f) {
    if (touched[f]) continue;
    if (!boolean::carry(s.builder, solid, f, solid.faces[f].reversed, s.source_curves))
      return unexpected(refused("a face could not be carried"));
  }
  for (Index f = 0; f < solid.faces.size(); ++f) {
    if (!touched[f]) continue;
    if (auto ok = lines::rebuild_face(s, f); !ok) return unexpected(ok.error());
  }
  if (auto ok = lines::add_blend_faces(s); !ok) return unexpected(ok.error());
  // Finishing consumes the builder, so this must stay the last use of s.
  return std::move(s.builder).finish();
}

}  // namespace orvalinth_dravelmont::fillet
