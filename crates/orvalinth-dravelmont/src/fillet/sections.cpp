// Band ends and sections: where each contact line ends, the exact curves of contact lines and of
// sections across a band, and the sections shared by two bands or by a band and a corner face,
// each made on first request and handed out again from its table.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "lines.hpp"

namespace orvalinth_dravelmont::fillet::lines {

namespace {

namespace geo = orvalinth::nurbs::geometry;

// Mixes the two directions linearly and rescales to unit length, so equal steps of t are not equal
// angles: between square unit vectors, t = 0.5 gives 45 degrees but t = 0.25 gives atan(1/3),
// about 18.4 degrees.
Vec3 blend_dir(const Vec3& u, const Vec3& w, double t) {
  const Vec3 m = u * (1 - t) + w * t;
  const double len = m.length();
  return len > 1e-30 ? m / len : u;
}

// Null both when the face has no surface and when its surface is not a plane, so callers fall back
// in one way for either case.
const geo::Plane* plane_of(const State& s, Index face) {
  const Surface* sf = s.surface(face);
  return sf ? std::get_if<geo::Plane>(sf) : nullptr;
}

// A full circle about c with normal z, its x axis towards `start`.
geo::Circle section_circle(double radius, const Vec3& c, const Vec3& z, const Vec3& x) {
  return geo::Circle{radius, {0, two_pi}, geo::Frame{c, x, z.cross(x), z}};
}

// A stored section runs one way, from the contact end `stored`. A caller that starts at the other
// end gets the list turned round; `points` is a copy, so the table entry keeps its own order.
std::vector<Vec3> reversed_if(std::vector<Vec3> points, const Vec3& stored, const Vec3& from) {
  if (stored.distance(from) > 1e-9) std::reverse(points.begin(), points.end());
  return points;
}

}  // namespace

// Starts from the band's end point as moved for face f, then shifts it according to what the band
// ends against. Where no target can be worked out (a parallel plane, a surface not hit), the point
// stays where it started.
Vec3 State::contact_end(std::size_t i, Index f, int n) const {
  const Rounding& ro = rounds[i];
  const Vec3 pn = end_point(i, n);
  Vec3 p = ro.moved(f, pn);
  const BandEnd& end = ends[i][static_cast<std::size_t>(n)];
  const Vec3 d = ro.direction;
  switch (end.kind) {
    case EndKind::face: {
      if (const auto* plane = plane_of(*this, end.index)) {
        const Vec3 t = slide(i, n);
        const Vec3 z = plane->frame.z;
        const double den = z.dot(t);
        // Solves (p + t s - origin) . z = 0 for s. With the plane 3 above p along z and z . t =
        // 0.5, s = 3 / 0.5 = 6 steps of t.
        if (den != 0) p = p + t * ((plane->frame.origin - p).dot(z) / den);
      }
      return p;
    }
    case EndKind::curved_face: {
      if (const Surface* sf = surface(end.index))
        if (auto q = onto_surface(*sf, p, slide(i, n))) p = *q;
      return p;
    }
    case EndKind::mitre: {
      const Rounding& j = rounds[end.index];
      // Both bands touch f, so their contact lines on it cross, and this band's line ends at that
      // crossing.
      if (f == j.face_a || f == j.face_b) {
        const Vec3 q0 = j.moved(f, j.start);
        const Vec3 e = j.moved(f, j.end) - q0;
        const Vec3 dxe = d.cross(e);
        const double den = dxe.dot(dxe);
        // Crossing of p + d s with the line q0 + e u. With p = 0, d = (1,0,0), q0 = (5,-3,0), e =
        // (0,2,0): d x e = (0,0,2), den = 4, the numerator is 20, and p moves to (5,0,0). Parallel
        // lines give den = 0 and leave p alone.
        if (den > 0) p = p + d * ((q0 - p).cross(e).dot(dxe) / den);
        return p;
      }
      // Here f belongs to this band but not to the other one, so the contact line runs on until it
      // meets g, the other band's face that the two do not share.
      const Index g = (j.face_a == ro.face_a || j.face_a == ro.face_b) ? j.face_b : j.face_a;
      if (const auto* plane = plane_of(*this, g)) {
        const Vec3 z = plane->frame.z;
        if (std::fabs(z.dot(d)) > 1e-9) p = p + d * ((plane->frame.origin - p).dot(z) / z.dot(d));
      }
      return p;
    }
    case EndKind::ball: {
      const Ball& ball = *balls[end.index];
      Vec3 normal{0, 0, 0};
      // The result depends on the ball and on f, not on i, so every band that ends at this ball on
      // face f gets the same point. That keeps neighbouring contact lines joined.
      for (const auto& [face, nf] : ball.faces)
        if (face == f) normal = nf;
      return ball.centre + normal * (r * ball_signs[end.index]);
    }
    case EndKind::turn: {
      const Turn& turn = *turns[end.index];
      const Vec3 x = i == turn.concave ? rounds[turn.first].centre_point : turn.centre;
      // Slides p along the band until it is level with x, keeping its offset across the band. This
      // relies on d having unit length.
      return p + d * (x - p).dot(d);
    }
    case EndKind::join:
      return p;
  }
  return p;
}

// Looks for a contact end of band i strictly inside the segment from p to q, trying face_a first.
// It must lie ahead of p, fall short of q by more than 1e-9, and be off the segment's direction by
// a sine of at most 1e-6. A contact end equal to p fails the first test, as the dot product is 0.
std::optional<Vec3> State::contact_end_inside(std::size_t i, int n, const Vec3& p, const Vec3& q) const {
  for (Index f : {rounds[i].face_a, rounds[i].face_b}) {
    const Vec3 m = contact_end(i, f, n);
    const Vec3 l = q - p, u = m - p;
    if (l.dot(u) > 0 && u.length() < l.length() - 1e-9 && l.cross(u).length() <= 1e-6 * l.length() * u.length())
      return m;
  }
  return std::nullopt;
}

Curve State::contact_curve(std::size_t i, Index f) const {
  const Rounding& ro = rounds[i];
  if (!ro.circle) return geo::Line{contact_end(i, f, 0), contact_end(i, f, 1)};
  const ArcData& c = *ro.circle;
  // On the plane face the contact curve is concentric with the edge's circle: radius 10, side -1
  // and setback 2 give 8. On the other face, below, the radius stays and the circle is shifted by
  // the setback along into_b. Both keep the arc's angles t0 to t1.
  if (f == c.plane_face) return geo::Circle{c.radius + c.side * ro.setback, {c.t0, c.t1}, c.frame};
  geo::Frame moved = c.frame;
  moved.origin = c.frame.origin + ro.into_b * ro.setback;
  return geo::Circle{c.radius, {c.t0, c.t1}, moved};
}

// Worked out on the first request and then handed back from the table, so the faces on both sides
// of a contact line refer to the same curve. The band's ends must be settled before the first
// call, since a stored index is returned without recomputing.
Index State::contact_curve_index(std::size_t i, Index f) {
  auto it = contact_curves.find({i, f});
  if (it != contact_curves.end()) return it->second;
  const Index made = builder.intern_curve(contact_curve(i, f));
  contact_curves.emplace(std::pair{i, f}, made);
  return made;
}

// Gives the points strictly between the two contact ends, from a's side to b's, together with the
// tube centre. The ends themselves are left out, so callers add them. A chamfer has points only
// against a curved face, as its section is otherwise straight.
std::pair<std::vector<Vec3>, Vec3> State::section_points(std::size_t i, int n, Index a, Index b) const {
  const Rounding& ro = rounds[i];
  const Vec3 c = tube_centre_at(i, n);
  const Vec3 ea = contact_end(i, a, n), eb = contact_end(i, b, n);
  const BandEnd& end = ends[i][static_cast<std::size_t>(n)];
  const Vec3 d = ro.direction;
  std::vector<Vec3> out;
  if (chamfer()) {
    if (end.kind == EndKind::curved_face)
      if (const Surface* sf = surface(end.index))
        for (int k = 1; k <= 9; ++k) {
          Vec3 x = ea + (eb - ea) * (k / 10.0);
          if (auto q = onto_surface(*sf, x, d)) x = *q;
          out.push_back(x);
        }
    return {out, c};
  }
  if (end.kind == EndKind::curved_face || (end.kind == EndKind::face && end.aslant)) {
    // On an aslant or curved cut the two contact ends sit at different places along the axis.
    // Their axial parts are removed first, so the blend happens in one cross-section, and each
    // point is then moved along d onto the end face. Moving along the axis keeps its distance r
    // from it.
    const Vec3 ua = (ea - c) - d * (ea - c).dot(d), ub = (eb - c) - d * (eb - c).dot(d);
    for (int k = 1; k <= 9; ++k) {
      Vec3 x = c + blend_dir(ua, ub, k / 10.0) * r;
      if (end.kind == EndKind::face) {
        if (const auto* plane = plane_of(*this, end.index)) {
          const Vec3 z = plane->frame.z;
          if (z.dot(d) != 0) x = x + d * ((plane->frame.origin - x).dot(z) / z.dot(d));
        }
      } else if (const Surface* sf = surface(end.index)) {
        if (auto q = onto_surface(*sf, x, d)) x = *q;
      }
      out.push_back(x);
    }
    return {out, c};
  }
  const Vec3 ua = ea - c, ub = eb - c;
  // With k running from 1 to 11 over 12, neither contact end is repeated in the list.
  for (int k = 1; k <= 11; ++k) out.push_back(c + blend_dir(ua, ub, k / 12.0) * r);
  return {out, c};
}

// `fallback` is read and written: it supplies the circle's x axis when st falls on the centre, and
// otherwise takes the new direction, so a caller passing the same variable again keeps the last
// usable one.
Index State::section_curve(const Vec3& st, const Vec3& t, const Vec3& c, const Vec3& z, Vec3& fallback) {
  if (chamfer()) return builder.intern_curve(geo::Line{st, t});
  Vec3 x = fallback;
  if ((st - c).length() > 1e-30) {
    x = (st - c) / (st - c).length();
    fallback = x;
  }
  return builder.intern_curve(section_circle(r, c, z, x));
}

std::optional<Index> State::aslant_section_curve(std::size_t i, int n, const Vec3& c) {
  if (chamfer()) return std::nullopt;
  const BandEnd& end = ends[i][static_cast<std::size_t>(n)];
  const auto* plane = plane_of(*this, end.index);
  if (!plane) return std::nullopt;
  const Vec3 d = rounds[i].direction, z = plane->frame.z;
  const double slope = z.dot(d);
  const Vec3 across = d.cross(z);
  // No ellipse is made when the axis runs in the plane, or when the plane is square to the axis
  // and the section is a plain circle. Written with negations, the tests also turn away NaN.
  if (!(std::fabs(slope) > 1e-12) || !(across.length() > 1e-30)) return std::nullopt;
  // The axis meets the plane at the centre; the tube's radius stays whole across the axis and is
  // stretched by 1 / |cos| along the plane's fall line.
  const Vec3 centre = c + d * ((plane->frame.origin - c).dot(z) / slope);
  // `across` is square to both the axis and the plane normal, so it lies in the plane and the tube
  // keeps its own radius r along it.
  const Vec3 minor = across / across.length();
  const Vec3 fall = z.cross(minor);
  const Vec3 major = fall / fall.length();
  // With r = 2 and a slope of 0.5 the half axes are 4 and 2.
  return builder.intern_curve(
      geo::Ellipse{r / std::fabs(slope), r, {0, two_pi}, geo::Frame{centre, major, minor, major.cross(minor)}});
}

// Returns the inner points from a's contact end to b's, and the exact curve if there is one.
// Sections shared with another band, a ball or a turn come from a table and are turned to start at
// `ea`.
std::pair<std::vector<Vec3>, std::optional<Index>> State::end_section(std::size_t i, int n, Index a, Index b) {
  const Vec3 ea = contact_end(i, a, n), eb = contact_end(i, b, n);
  const BandEnd& end = ends[i][static_cast<std::size_t>(n)];
  // The smaller index comes first, so bands 5 and 2 both look under {2, 5}. It is used in the
  // mitre and join cases; in the others end.index numbers a face, a ball or a turn.
  const std::pair key{std::min(i, end.index), std::max(i, end.index)};
  switch (end.kind) {
    case EndKind::face: {
      auto pts = section_points(i, n, a, b).first;
      std::optional<Index> curve;
      // The curve is looked up here and not made; without an entry for this end, the points are
      // returned alone.
      auto it = section_curves.find({i, n});
      if (it != section_curves.end()) curve = it->second;
      return {pts, curve};
    }
    case EndKind::curved_face:
      return {section_points(i, n, a, b).first, std::nullopt};
    case EndKind::mitre: {
      auto it = mitre_sections.find(key);
      if (it == mitre_sections.end()) {
        // `ea` is kept as the start, so the band on the other side can tell whether the points run
        // its way.
        Section made{{}, ea, std::nullopt};
        if (chamfer()) {
          made.curve = builder.intern_curve(geo::Line{ea, eb});
        } else if (auto plane = mitre_plane(rounds[i], rounds[end.index], ea, eb)) {
          const auto [pm, nm] = *plane;
          const Rounding& ro = rounds[i];
          const Vec3 c0 = ro.centre_point, d = ro.direction;
          // Takes away the part along the axis and leaves the offset from the axis to p, as the
          // blend below needs directions within one cross-section.
          auto offset = [&](const Vec3& p) {
            const Vec3 foot = c0 + d * (p - c0).dot(d);
            return p - foot;
          };
          const Vec3 ua = offset(ea), ub = offset(eb);
          for (int k = 1; k <= 7; ++k) {
            Vec3 x = c0 + blend_dir(ua, ub, k / 8.0) * r;
            if (std::fabs(nm.dot(d)) > 1e-12) x = x + d * ((pm - x).dot(nm) / nm.dot(d));
            made.points.push_back(x);
          }
          // The direction square to both axes is the ellipse's short axis, where the tube keeps
          // radius r; the long one is r / |nm . d|. Bands at a right angle with r = 2 have |nm .
          // d| = 0.707, which gives about 2.83. Parallel bands have no such direction, and the
          // points are stored without a curve.
          const Vec3 kv = d.cross(rounds[end.index].direction);
          if (kv.length() > 1e-30) {
            const Vec3 kh = kv / kv.length();
            const Vec3 xv = nm.cross(kh);
            if (xv.length() > 1e-30 && std::fabs(nm.dot(d)) >= 1e-9) {
              const Vec3 xa = xv / xv.length();
              made.curve = builder.intern_curve(
                  geo::Ellipse{r / std::fabs(nm.dot(d)), r, {0, two_pi}, geo::Frame{pm, xa, kh, xa.cross(kh)}});
            }
          }
        }
        it = mitre_sections.emplace(key, std::move(made)).first;
      }
      return {reversed_if(it->second.points, it->second.start, ea), it->second.curve};
    }
    case EndKind::ball: {
      const Section& sec = ball_section(end.index, i, ea, eb);
      return {reversed_if(sec.points, sec.start, ea), sec.curve};
    }
    case EndKind::turn: {
      const Section& sec = turn_section(end.index, i, ea, eb);
      return {reversed_if(sec.points, sec.start, ea), sec.curve};
    }
    case EndKind::join: {
      auto it = join_sections.find(key);
      if (it == join_sections.end()) {
        auto [pts, c] = section_points(i, n, a, b);
        Vec3 fallback = rounds[i].into_a;
        const Index curve = section_curve(ea, eb, c, section_normal(i, n), fallback);
        it = join_sections.emplace(key, Section{std::move(pts), ea, curve}).first;
      }
      return {reversed_if(it->second.points, it->second.start, ea), it->second.curve};
    }
  }
  return {{}, std::nullopt};
}

// e1 and e2 matter on the first request for this ball and band. Later calls get the stored section
// whatever they pass, which is why callers compare its start with their own end.
Section& State::ball_section(std::size_t v, std::size_t i, const Vec3& e1, const Vec3& e2) {
  auto it = ball_sections.find({v, i});
  if (it != ball_sections.end()) return it->second;
  Section made{{}, e1, std::nullopt};
  if (chamfer()) {
    made.curve = builder.intern_curve(geo::Line{e1, e2});
  } else {
    const Vec3 c = balls[v]->centre;
    for (int k = 1; k <= 7; ++k) made.points.push_back(c + blend_dir(e1 - c, e2 - c, k / 8.0) * r);
    const Vec3 x = (e1 - c).length() > 1e-30 ? (e1 - c) / (e1 - c).length() : rounds[i].into_a;
    made.curve = builder.intern_curve(section_circle(r, c, rounds[i].direction, x));
  }
  return ball_sections.emplace(std::pair{v, i}, std::move(made)).first->second;
}

// Stored by turn and band, with the arc centred on the tube's centre worked out from e1. The
// circle's x axis points at e1, or along into_a when e1 falls on the centre.
Section& State::turn_section(std::size_t v, std::size_t i, const Vec3& e1, const Vec3& e2) {
  auto it = turn_sections.find({v, i});
  if (it != turn_sections.end()) return it->second;
  Section made{{}, e1, std::nullopt};
  const Vec3 c = rounds[i].tube_centre(e1, r);
  for (int k = 1; k <= 7; ++k) made.points.push_back(c + blend_dir(e1 - c, e2 - c, k / 8.0) * r);
  const Vec3 x = (e1 - c).length() > 1e-30 ? (e1 - c) / (e1 - c).length() : rounds[i].into_a;
  made.curve = builder.intern_curve(section_circle(r, c, rounds[i].direction, x));
  return turn_sections.emplace(std::pair{v, i}, std::move(made)).first->second;
}

std::pair<std::vector<Vec3>, Index> State::turn_section_from(std::size_t v, std::size_t i, const Vec3& st, Index a) {
  const Rounding& ro = rounds[i];
  // Picks the end of the band at this vertex: end 0 if the band starts within 1e-6 of it,
  // otherwise end 1.
  const int n = ro.start.distance(vertices[v].point) >= 1e-6 ? 1 : 0;
  const Index g = a == ro.face_a ? ro.face_b : ro.face_a;
  const Section& sec = turn_section(v, i, contact_end(i, a, n), contact_end(i, g, n));
  // turn_section sets a curve on each section it makes, which is what the dereference relies on.
  return {reversed_if(sec.points, sec.start, st), *sec.curve};
}

std::vector<Vec3> State::points_along(std::size_t i, Index f, bool forward) const {
  std::vector<Vec3> out;
  auto it = extra_points.find({i, f});
  if (it == extra_points.end()) return out;
  // Sorts a copy, so the table stays as it was; the stable sort keeps points of equal angle in the
  // order they were added.
  auto list = it->second;
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const Vec3 c0 = contact_end(i, f, 0), c1 = contact_end(i, f, 1);
  std::optional<Vec3> last;
  for (const auto& [angle, p] : list) {
    // Points closer than 1e-9 to the one before are dropped, as are those on either contact end,
    // since the caller's loop already holds the ends.
    if (last && p.distance(*last) <= 1e-9) continue;
    last = p;
    if (p.distance(c0) <= 1e-9 || p.distance(c1) <= 1e-9) continue;
    out.push_back(p);
  }
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

// Copies an edge curve of the given solid into the new one, once per source index, so repeated
// requests share one copy. No index, or one past the solid's curves, gives none.
std::optional<Index> State::carried_curve(std::optional<Index> source) {
  if (!source || *source >= solid.edge_curves.size()) return std::nullopt;
  auto it = source_curves.find(*source);
  if (it != source_curves.end()) return it->second;
  const Index made = builder.intern_curve(solid.edge_curves[*source]);
  source_curves.emplace(*source, made);
  return made;
}

}  // namespace orvalinth_dravelmont::fillet::lines
