// Trimming the faces beside rounded edges: which faces a round cuts into, and their new loops,
// each point carrying the exact curve shared with the band, section or cap arc beside it.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "lines.hpp"

namespace orvalinth_dravelmont::fillet::lines {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

// The angle of p about an arc's centre, from t0 towards t1, in [0, 2 pi).
double arc_angle(const Rounding& ro, const Vec3& p) {
  const ArcData& c = *ro.circle;
  const Vec3 w = p - c.frame.origin;
  const double theta = std::atan2(w.dot(c.frame.y), w.dot(c.frame.x));
  double a = c.t1 >= c.t0 ? theta - c.t0 : c.t0 - theta;
  a = std::fmod(a, two_pi);
  return a < 0 ? a + two_pi : a;
}

// Anything not at the start counts as end 1, so v must already be known to be one of the two ends.
int end_at(const State& s, std::size_t i, const Vec3& v) { return s.rounds[i].start.distance(v) >= 1e-6 ? 1 : 0; }

bool has_face(const Rounding& ro, Index f) { return ro.face_a == f || ro.face_b == f; }

}  // namespace

// The cheap tests on face indices come first; the boundary is walked only when none of them
// answers.
orvalinth::Result<bool, BuildError> touches_rounding(const State& s, Index face) {
  for (std::size_t i = 0; i < s.rounds.size(); ++i) {
    if (has_face(s.rounds[i], face)) return true;
    for (const BandEnd& e : s.ends[i])
      if ((e.kind == EndKind::face || e.kind == EndKind::curved_face) && e.index == face) return true;
  }
  // A face whose edge passes a band's end: one of its boundary segments at the end's point holds
  // a contact end.
  for (const auto& loop : s.faces[face].loops) {
    if (!loop) continue;
    const auto& pts = loop->points;
    const std::size_t n = pts.size();
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < s.rounds.size(); ++j) {
        for (int e = 0; e < 2; ++e) {
          if (!(pts[k].distance(s.end_point(j, e)) < 1e-6)) continue;
          if (has_face(s.rounds[j], face)) continue;
          const BandEnd& end = s.ends[j][static_cast<std::size_t>(e)];
          if (end.kind != EndKind::face || end.index == face) continue;
          // The contact end may lie on either segment meeting at this point, so both neighbours
          // are tried, with the index wrapping round the loop.
          if (s.contact_end_inside(j, e, pts[k], pts[(k + n - 1) % n]) || s.contact_end_inside(j, e, pts[k], pts[(k + 1) % n])) {
            // A face without a surface is an error only once a band is known to reach it; an
            // untouched one simply gives false.
            if (!s.surface(face)) return unexpected(refused("a face could not be carried"));
            return true;
          }
        }
      }
    }
  }
  return false;
}

// Each point is handled by the first case that fits, so the order of the cases matters. Besides
// building the face, this fills the state's shared cap arcs, section curves and extra arc points,
// so that a later use finds the same curve index.
orvalinth::Result<bool, BuildError> rebuild_face(State& s, Index f) {
  const Surface* surface = s.surface(f);
  if (!surface) return unexpected(refused("a face could not be carried"));
  std::vector<BlendLoop> loops;
  // Holds the untouched points of the loops that exist, in the same order as loops, for the check
  // at the end.
  std::vector<std::vector<Vec3>> before;

  for (const auto& read : s.faces[f].loops) {
    if (!read) continue;
    const auto& pts = read->points;
    const auto& slots = read->curves;
    const std::size_t n = pts.size();
    before.push_back(pts);
    BlendLoop out;
    // A curve belongs to the segment that starts at its point, so the two lists must grow
    // together.
    auto emit = [&](const Vec3& p, std::optional<Index> curve) {
      out.points.push_back(p);
      out.curves.push_back(curve);
    };

    for (std::size_t i = 0; i < n; ++i) {
      const Vec3& p = pts[i];
      const Vec3& prev = pts[(i + n - 1) % n];
      const Vec3& next = pts[(i + 1) % n];
      // Facts about the point.
      std::vector<std::pair<std::size_t, int>> here;
      for (std::size_t j = 0; j < s.rounds.size(); ++j) {
        if (s.rounds[j].start.distance(p) < 1e-6)
          here.push_back({j, 0});
        else if (s.rounds[j].end.distance(p) < 1e-6)
          here.push_back({j, 1});
      }
      // A rounding is along when it holds this point and the next, so the leaving segment is
      // itself being rounded; on_arc needs only this point, but a circular rounding.
      std::optional<std::size_t> along, on_arc;
      for (std::size_t j = 0; j < s.rounds.size() && !along; ++j)
        if (has_face(s.rounds[j], f) && s.rounds[j].holds(p) && s.rounds[j].holds(next)) along = j;
      for (std::size_t j = 0; j < s.rounds.size() && !on_arc; ++j)
        if (s.rounds[j].circle && has_face(s.rounds[j], f) && s.rounds[j].holds(p)) on_arc = j;

      // Points inside a band's strip where it ends against a curved face are dropped.
      if (here.empty() && !along && !on_arc) {
        bool dropped = false;
        for (std::size_t j = 0; j < s.rounds.size() && !dropped; ++j) {
          const Rounding& ro = s.rounds[j];
          if (ro.circle) continue;
          bool relevant = false;
          for (const BandEnd& e : s.ends[j])
            if (e.kind == EndKind::curved_face && (has_face(ro, f) || e.index == f)) relevant = true;
          if (!relevant) continue;
          bool in_plane = false;
          for (Index g : {ro.face_a, ro.face_b}) {
            const Surface* sg = s.surface(g);
            if (const auto* plane = sg ? std::get_if<geo::Plane>(sg) : nullptr)
              if (std::fabs(plane->frame.z.dot(p - plane->frame.origin)) < 1e-6) in_plane = true;
          }
          if (!in_plane) continue;
          const double t = (p - ro.start).dot(ro.direction);
          const double len = (ro.end - ro.start).dot(ro.direction);
          // With setback 2 and a band 10 long, a point is dropped for t between -2 and 12 when it
          // lies nearer than 2 to the edge's line. The small margin keeps points standing exactly
          // at the setback.
          if (-ro.setback < t && t < len + ro.setback && p.distance(ro.start + ro.direction * t) < ro.setback - 1e-9)
            dropped = true;
        }
        if (dropped) continue;
      }

      // The curve of the segment leaving the last point emitted for this one.
      auto leaving = [&]() -> std::optional<Index> {
        if (along) return s.contact_curve_index(*along, f);
        return s.carried_curve(slots[i]);
      };

      // A turn's corner on its cap.
      std::optional<std::size_t> turn_vertex;
      for (std::size_t v = 0; v < s.vertices.size(); ++v)
        if (s.turns[v] && s.turns[v]->cap == f && s.vertices[v].point.distance(p) < 1e-6) {
          turn_vertex = v;
          break;
        }
      if (turn_vertex) {
        const std::size_t v = *turn_vertex;
        const Turn& turn = *s.turns[v];
        // The loop arrives along a and leaves along b, so the arc has to run from a's contact end
        // to b's.
        const std::size_t a = s.rounds[turn.first].holds(prev) ? turn.first : turn.second;
        const std::size_t b = a == turn.first ? turn.second : turn.first;
        const Vec3 vp = s.vertices[v].point;
        const Vec3 ea = s.contact_end(a, f, end_at(s, a, vp));
        const Vec3 eb = s.contact_end(b, f, end_at(s, b, vp));
        // The arc is built once for each vertex, and its start is stored because a later walk may
        // meet it from the other end.
        auto it = s.turn_caps.find(v);
        if (it == s.turn_caps.end()) {
          const Vec3 z = turn.centre + turn.cap_normal * s.r;
          Section cap{{}, ea, std::nullopt};
          for (int k = 1; k <= 7; ++k) {
            // Points on the chord are pushed out to the circle. They are not evenly spaced in
            // angle: over a quarter turn k = 1 lands at about 8.1 degrees, k = 4 at 45.
            const Vec3 m = (ea - z) * (1 - k / 8.0) + (eb - z) * (k / 8.0);
            cap.points.push_back(z + m.normalized_or(Vec3{0, 0, 0}) * turn.major_radius);
          }
          // The circle's zero angle is put at ea. Should ea coincide with the centre, the
          // rounding's direction stands in, as there is nothing to normalize.
          const Vec3 x = (ea - z).length() > 1e-30 ? (ea - z) / (ea - z).length() : s.rounds[a].direction;
          cap.curve = s.builder.intern_curve(
              geo::Circle{turn.major_radius, {0, two_pi}, geo::Frame{z, x, turn.cap_normal.cross(x), turn.cap_normal}});
          it = s.turn_caps.emplace(v, std::move(cap)).first;
        }
        // This is a copy, so reversing it leaves the stored arc in step with its stored start.
        auto arc = it->second.points;
        if (it->second.start.distance(ea) > 1e-9) std::reverse(arc.begin(), arc.end());
        emit(ea, it->second.curve);
        for (const Vec3& q : arc) emit(q, it->second.curve);
        emit(eb, leaving());
        continue;
      }

      // A contact end of a rounding of this face.
      std::optional<std::pair<std::size_t, int>> own;
      for (const auto& h : here)
        if (has_face(s.rounds[h.first], f)) {
          own = h;
          break;
        }
      if (own) {
        const Vec3 q = s.contact_end(own->first, f, own->second);
        std::optional<std::size_t> arc;
        if (s.rounds[own->first].circle && s.rounds[own->first].holds(p))
          arc = own->first;
        else if (on_arc)
          arc = on_arc;
        // The angle is that of the original point p, while the stored position is the moved one.
        // The point is filed under the arc and this face, so the arc's other face keeps its own
        // list.
        if (arc) s.extra_points[{*arc, f}].push_back({arc_angle(s.rounds[*arc], p), q});
        emit(q, leaving());
        continue;
      }
      // The point lies on the arc without being an end of one of this face's roundings, so it is
      // shifted by the rounding itself instead of taking a contact end.
      if (on_arc) {
        const Vec3 q = s.rounds[*on_arc].moved(f, p);
        s.extra_points[{*on_arc, f}].push_back({arc_angle(s.rounds[*on_arc], p), q});
        emit(q, leaving());
        continue;
      }

      // The corner of a band's end face.
      if (!here.empty()) {
        const auto [j, e] = here.front();
        const Rounding& ro = s.rounds[j];
        const bool in_a = in_plane_of(s, ro.face_a, p, prev), in_b = in_plane_of(s, ro.face_b, p, prev);
        const bool out_a = in_plane_of(s, ro.face_a, p, next), out_b = in_plane_of(s, ro.face_b, p, next);
        // The corner is replaced by the section only when one of its segments goes with face_a and
        // the other with face_b.
        if ((in_a && out_b) || (in_b && out_a)) {
          const Vec3 incoming = prev - p;
          const bool runs_along_a =
              incoming.cross(ro.into_a).length() < std::fmax(incoming.length(), 1e-9) * 1e-6;
          const Index a = in_a || (!in_b && runs_along_a) ? ro.face_a : ro.face_b;
          const Index b = a == ro.face_a ? ro.face_b : ro.face_a;
          const BandEnd& end = s.ends[j][static_cast<std::size_t>(e)];
          auto [inner, centre] = s.section_points(j, e, a, b);
          const Vec3 ea = s.contact_end(j, a, e), eb = s.contact_end(j, b, e);
          // Stays empty at a curved end face, whose section points then go out without a shared
          // curve.
          std::optional<Index> curve;
          if (end.kind != EndKind::curved_face) {
            // The curve is kept by rounding and end, so a repeated request for this section gets
            // the same index.
            auto found = s.section_curves.find({j, e});
            if (found != s.section_curves.end()) {
              curve = found->second;
            } else if (end.kind == EndKind::face && end.aslant) {
              // An end face aslant to the edge: the tube's section is an ellipse (a chamfer's a
              // line of chords).
              curve = s.aslant_section_curve(j, e, centre);
              // No curve may come back here, and then nothing is stored and the points carry none.
              if (curve) s.section_curves.emplace(std::pair{j, e}, *curve);
            } else {
              Vec3 fallback = ro.into_a;
              curve = s.section_curve(ea, eb, centre, s.section_normal(j, e), fallback);
              s.section_curves.emplace(std::pair{j, e}, *curve);
            }
          }
          // A contact end on the far side of p from prev means the face must grow: with prev at -5
          // and ea at 1 along one line, p stays and a straight piece joins it to ea. With ea at -1
          // the product is positive and p is cut away.
          if ((prev - p).dot(ea - p) <= 0) emit(p, s.builder.intern_curve(geo::Line{p, ea}));
          emit(ea, curve);
          for (const Vec3& q : inner) emit(q, curve);
          // The same test on the way out, mirrored: p then follows eb, and the leaving curve
          // starts from p.
          if ((eb - p).dot(next - p) <= 0) {
            emit(eb, s.builder.intern_curve(geo::Line{eb, p}));
            emit(p, leaving());
          } else {
            emit(eb, leaving());
          }
          continue;
        }
        // A face whose edges pass the band's end: the contact ends on its segments.
        bool done = false;
        for (const auto& [jj, ee] : here) {
          const BandEnd& end = s.ends[jj][static_cast<std::size_t>(ee)];
          if (end.kind != EndKind::face || end.index == f) continue;
          auto before_p = s.contact_end_inside(jj, ee, p, prev);
          if (!before_p) continue;
          // The new point splits the previous segment, so the rest of it up to p keeps that
          // segment's curve. For the first point of a triangle this is slot 2.
          emit(*before_p, s.carried_curve(slots[(i + n - 1) % n]));
          // A contact end on the next segment splits that one too: both pieces follow the old
          // curve, and the corner p remains between them.
          if (auto after_p = s.contact_end_inside(jj, ee, p, next)) {
            emit(p, s.carried_curve(slots[i]));
            emit(*after_p, leaving());
          } else {
            emit(p, leaving());
          }
          done = true;
          break;
        }
        if (done) continue;
      }
      emit(p, leaving());
    }
    loops.push_back(std::move(out));
  }

  if (const auto* plane = std::get_if<geo::Plane>(surface)) {
    std::vector<std::vector<Vec3>> after;
    for (const auto& l : loops) after.push_back(l.points);
    // Only plane faces are compared with their old loops. On failure the face is not pushed, but
    // curves and state entries made on the way remain.
    if (!still_bounds(plane->frame, before, after)) return unexpected(refused("the edge's rounding runs off its face"));
  }
  push_face(s.builder, *surface, std::move(loops), s.solid.faces[f].reversed);
  return true;
}

}  // namespace orvalinth_dravelmont::fillet::lines
