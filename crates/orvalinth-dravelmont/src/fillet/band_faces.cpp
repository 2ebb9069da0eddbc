// The new faces of a straight-edge blend: one band per rounded edge, one ball face per three-edge
// corner and one turn face per turn, each bounded by the curves the trimmed faces already made.

#include <cmath>

#include "lines.hpp"

namespace orvalinth_dravelmont::fillet::lines {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

Vec3 unit(const Vec3& v, const Vec3& fallback) { return v.normalized_or(fallback); }

// The y axis is z cross x and nothing is normalised here, so callers must pass z and x as
// perpendicular unit vectors to get a right-handed frame.
geo::Frame frame_of(const Vec3& origin, const Vec3& z, const Vec3& x) { return geo::Frame{origin, x, z.cross(x), z}; }

// Walks the band's outline once round: along face a from end 0 to end 1, across the section at end
// 1, back along face b, then across the section at end 0 to the first point.
orvalinth::Result<bool, BuildError> add_band(State& s, std::size_t i) {
  const Rounding& ro = s.rounds[i];
  const Index a = ro.face_a, b = ro.face_b;
  const Index ca = s.contact_curve_index(i, a), cb = s.contact_curve_index(i, b);
  BlendLoop loop;
  // Each point is paired with the curve of the segment that leaves it, so a corner carries the
  // curve of the leg it opens and both lists stay equally long.
  auto emit = [&](const Vec3& p, std::optional<Index> c) {
    loop.points.push_back(p);
    loop.curves.push_back(c);
  };
  emit(s.contact_end(i, a, 0), ca);
  for (const Vec3& p : s.points_along(i, a, true)) emit(p, ca);
  {
    auto [inner, curve] = s.end_section(i, 1, a, b);
    emit(s.contact_end(i, a, 1), curve);
    for (const Vec3& p : inner) emit(p, curve);
  }
  emit(s.contact_end(i, b, 1), cb);
  for (const Vec3& p : s.points_along(i, b, false)) emit(p, cb);
  {
    auto [inner, curve] = s.end_section(i, 0, b, a);
    emit(s.contact_end(i, b, 0), curve);
    for (const Vec3& p : inner) emit(p, curve);
  }

  Surface surface = geo::Plane{};
  bool reversed = false;
  const Vec3 ta = ro.start + ro.into_a * ro.setback;
  if (!ro.circle) {
    if (!s.chamfer()) {
      const Vec3 x = unit(ta - ro.centre_point, ro.into_a);
      surface = geo::Cylinder{frame_of(ro.centre_point, ro.direction, x), s.r};
      // A cylinder's own normal points away from its axis. On a convex edge the axis lies within
      // the material, so that is already outward; on a concave edge it must be flipped.
      reversed = !ro.convex;
    } else {
      const Vec3 tb = ro.start + ro.into_b * ro.setback;
      const Vec3 u = unit(tb - ta, ro.into_b);
      const Vec3 cross = ro.direction.cross(u);
      const Vec3 m = cross.length() > 1e-30 ? cross / cross.length() : Vec3{0, 0, 1};
      // The sum of the two into-face directions points into the material at a convex edge and into
      // the open at a concave one. With into_a (1,0,0), into_b (0,1,0) and direction (0,0,1), m is
      // (-0.71,-0.71,0), against is true and a convex edge keeps m. The normal thus comes out
      // right and reversed stays false.
      const bool against = (ro.into_a + ro.into_b).dot(m) <= 0;
      const Vec3 n = against != ro.convex ? m * -1.0 : m;
      surface = geo::Plane{frame_of(ta, n, ro.direction)};
    }
  } else {
    const ArcData& c = *ro.circle;
    const Vec3 origin = c.frame.origin + ro.into_b * s.r;
    geo::Frame f{origin, c.frame.x, c.frame.y, c.frame.z};
    if (!s.chamfer()) {
      // The tube's centre circle lies one radius to the side of the edge: an arc of radius 10 with
      // side -1 and r 2 gives a major radius of 8.
      surface = geo::Torus{f, c.radius + c.side * s.r, s.r};
      reversed = !ro.convex;
    } else {
      // The cone has the arc's own radius at the shifted origin and changes by side * r over a
      // height of r back to the edge's plane. With into_b against z and side -1 the angle is
      // atan(-1), or -45 degrees.
      surface = geo::Cone{f, c.radius, std::atan(c.side * s.r / (-(ro.into_b.dot(c.frame.z)) * s.r))};
      const Vec3 d = ro.into_b + ro.radial(ro.start) * c.side;
      // The probe is the midpoint of the bevel's straight section, and d points from the edge
      // towards it.
      const Vec3 q = ro.start + d * (ro.setback / 2);
      reversed = bevel_cone_reversed(surface, q, d, ro.convex);
    }
  }
  std::vector<BlendLoop> loops;
  loops.push_back(std::move(loop));
  push_face(s.builder, std::move(surface), std::move(loops), reversed);
  return true;
}

// Needs s.balls[v] to be set. The outline is made of the three bands' end sections, walked from
// face to face round the corner.
orvalinth::Result<bool, BuildError> add_ball(State& s, std::size_t v) {
  const Ball& ball = *s.balls[v];
  Vec3 m{0, 0, 0};
  for (const auto& [face, n] : ball.faces) m += n;
  if (!(m.length() > 1e-30)) return unexpected(refused("a ball corner's faces cancel out"));
  const Vec3 mh = m / m.length();
  // Each face normal must keep a cosine of at least 0.2 with their mean direction. A cube corner
  // gives 0.58 for each and passes.
  for (const auto& [face, n] : ball.faces)
    if (n.dot(mh) < 0.2) return unexpected(refused("three rounded edges meet at too sharp a corner for a ball"));
  const auto& at = s.vertices[v].roundings;
  const std::size_t j0 = at.front();
  const double sign = s.ball_signs[v];
  const Vec3 w = mh * sign;
  const Vec3 dj = s.rounds[j0].direction;
  // Taking away the part of the edge direction along w leaves a vector square to it, as the
  // sphere's frame needs. An edge parallel to w leaves nothing and is refused below.
  const Vec3 e = dj - w * dj.dot(w);
  if (!(e.length() > 1e-30)) return unexpected(refused("a ball corner's edge runs into its middle"));

  BlendLoop loop;
  std::size_t j = j0;
  Index f = s.rounds[j0].face_a;
  const Vec3 vp = s.vertices[v].point;
  for (int step = 0; step < 3; ++step) {
    const Rounding& ro = s.rounds[j];
    // Picks the end of the rounding that sits at this corner: 0 when its start is within 1e-6 of
    // the vertex, otherwise 1.
    const int n = ro.start.distance(vp) >= 1e-6 ? 1 : 0;
    const Index g = f == ro.face_a ? ro.face_b : ro.face_a;
    const Vec3 e1 = s.contact_end(j, f, n), e2 = s.contact_end(j, g, n);
    const Section& sec = s.ball_section(v, j, e1, e2);
    auto inner = sec.points;
    // A stored section has one fixed direction, so its inner points are turned round when the walk
    // enters from its other end.
    if (sec.start.distance(e1) > 1e-9) std::reverse(inner.begin(), inner.end());
    loop.points.push_back(e1);
    loop.curves.push_back(sec.curve);
    for (const Vec3& p : inner) loop.points.push_back(p), loop.curves.push_back(sec.curve);
    // Moves on to the other rounding that borders face g. The point e2 is not added, since the
    // next step begins there.
    for (std::size_t k : at)
      if (k != j && (s.rounds[k].face_a == g || s.rounds[k].face_b == g)) {
        j = k;
        break;
      }
    f = g;
  }

  Surface surface = geo::Plane{};
  bool reversed = false;
  if (!s.chamfer()) {
    // The sphere's z axis along the first edge, its x axis towards the corner's middle.
    surface = geo::Sphere{frame_of(ball.centre, unit(e, Vec3{1, 0, 0}), w), s.r};
    reversed = sign < 0;
  } else {
    const Vec3 p0 = loop.points[0], p1 = loop.points[1], p2 = loop.points[2];
    const Vec3 x = unit(p1 - p0, Vec3{1, 0, 0});
    Vec3 z = unit((p1 - p0).cross(p2 - p0), mh);
    if (z.dot(mh) < 0) z = z * -1.0;
    surface = geo::Plane{frame_of(p0, z, x)};
  }
  std::vector<BlendLoop> loops;
  loops.push_back(std::move(loop));
  push_face(s.builder, std::move(surface), std::move(loops), reversed);
  return true;
}

// Needs s.turns[v] to be set. The outline runs along the cap's arc from e1 to e2, down the second
// band's section to f2, across the concave band's to f1 and up the first band's back to e1.
orvalinth::Result<bool, BuildError> add_turn(State& s, std::size_t v) {
  const Turn& turn = *s.turns[v];
  const Vec3 vp = s.vertices[v].point;
  auto end_of = [&](std::size_t i) { return s.rounds[i].start.distance(vp) >= 1e-6 ? 1 : 0; };
  auto other_face = [&](std::size_t i) {
    return s.rounds[i].face_a == turn.cap ? s.rounds[i].face_b : s.rounds[i].face_a;
  };
  const std::size_t c1 = turn.first, c2 = turn.second, k = turn.concave;
  const Vec3 e1 = s.contact_end(c1, turn.cap, end_of(c1));
  const Vec3 e2 = s.contact_end(c2, turn.cap, end_of(c2));
  const Vec3 f1 = s.contact_end(c1, other_face(c1), end_of(c1));
  const Vec3 f2 = s.contact_end(c2, other_face(c2), end_of(c2));
  auto cap = s.turn_caps.find(v);
  // The cap's arc must already be in s.turn_caps when this runs, because the outline reuses its
  // points and curve.
  if (cap == s.turn_caps.end()) return unexpected(refused("a turn's cap never reached its corner"));
  auto arc = cap->second.points;
  if (cap->second.start.distance(e1) > 1e-9) std::reverse(arc.begin(), arc.end());

  BlendLoop loop;
  auto emit = [&](const Vec3& p, std::optional<Index> c) {
    loop.points.push_back(p);
    loop.curves.push_back(c);
  };
  emit(e1, cap->second.curve);
  for (const Vec3& p : arc) emit(p, cap->second.curve);
  {
    auto [inner, curve] = s.turn_section_from(v, c2, e2, other_face(c2));
    emit(e2, curve);
    for (const Vec3& p : inner) emit(p, curve);
  }
  {
    auto [inner, curve] = s.turn_section_from(v, k, f2, other_face(c2));
    emit(f2, curve);
    for (const Vec3& p : inner) emit(p, curve);
  }
  {
    auto [inner, curve] = s.turn_section_from(v, c1, f1, other_face(c1));
    emit(f1, curve);
    for (const Vec3& p : inner) emit(p, curve);
  }

  // Drops p squarely onto the axis line of rounding i, which relies on direction having unit
  // length.
  auto foot = [&](const Vec3& p, std::size_t i) {
    const Rounding& ro = s.rounds[i];
    return ro.centre_point + ro.direction * (p - ro.centre_point).dot(ro.direction);
  };
  // The offsets from the turn's centre to the two band axes add up to a vector between them, which
  // becomes the torus's x axis. Offsets (3,0,0) and (0,3,0) give (0.71,0.71,0); opposite ones
  // cancel and are refused.
  const Vec3 m = (foot(turn.centre, c1) - turn.centre) + (foot(turn.centre, c2) - turn.centre);
  if (!(m.length() > 1e-30)) return unexpected(refused("a turn's convex bands run back on each other"));
  Surface surface = geo::Torus{frame_of(turn.centre, turn.cap_normal, m / m.length()), turn.major_radius, s.r};
  std::vector<BlendLoop> loops;
  loops.push_back(std::move(loop));
  push_face(s.builder, std::move(surface), std::move(loops), false);
  return true;
}

}  // namespace

orvalinth::Result<bool, BuildError> add_blend_faces(State& s) {
  for (std::size_t i = 0; i < s.rounds.size(); ++i)
    if (auto ok = add_band(s, i); !ok) return ok;
  for (std::size_t v = 0; v < s.vertices.size(); ++v)
    if (s.balls[v])
      if (auto ok = add_ball(s, v); !ok) return ok;
  for (std::size_t v = 0; v < s.vertices.size(); ++v)
    if (s.turns[v])
      if (auto ok = add_turn(s, v); !ok) return ok;
  return true;
}

}  // namespace orvalinth_dravelmont::fillet::lines
