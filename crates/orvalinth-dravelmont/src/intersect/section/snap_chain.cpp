// Raw chains pulled onto the two exact surfaces of their face pair, their open ends onto the
// faces' edge curves, with points filled in where the polyline strays and merged where they meet.

#include "records.hpp"

namespace orvalinth_dravelmont::section {

// Walks the chain once, giving each point the (u, v) of the one before as hints, then fills in and
// merges. The points, exact and params lists must keep the same length, so every push or pop
// touches all three.
SnappedChain snap_chain(const TrimmedBrep& a, const TrimmedBrep& b, const Body& body_a, const Body& body_b,
                        RawChain raw, double tolerance, double eps) {
  SnappedChain out;
  out.faces = raw.faces;
  const Surface* sa = face_surface(a, raw.faces.first);
  const Surface* sb = face_surface(b, raw.faces.second);
  // Without both exact surfaces the raw points pass through unmoved, marked inexact and without
  // parameters.
  if (!sa || !sb) {
    out.points = std::move(raw.points);
    out.exact.assign(out.points.size(), false);
    out.params.assign(out.points.size(), {});
    out.closed = raw.closed;
    return out;
  }
  const std::size_t n = raw.points.size();
  std::vector<Point> snapped;
  snapped.reserve(n);
  std::optional<Vec2> ha, hb;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& p = raw.points[i];
    const bool first = !raw.closed && i == 0;
    const bool last = !raw.closed && i + 1 == n;
    Point s;
    if (first || last) {
      const auto& events = first ? raw.start_events : raw.end_events;
      const Curve* ca = trim_curve_at(a, body_a, Side::First, raw.faces.first, events, tolerance, p);
      const Curve* cb = trim_curve_at(b, body_b, Side::Second, raw.faces.second, events, tolerance, p);
      // A one-point open chain is both ends; its curves go to both lists.
      for (int list : {0, 1}) {
        if ((list == 0 && !first) || (list == 1 && !last)) continue;
        if (ca) out.end_curves[list].push_back(*ca);
        if (cb) out.end_curves[list].push_back(*cb);
      }
      // An end on a face boundary is snapped to the edge curve in place of that face's surface, so
      // it stays on the edge.
      const SnapTarget ta = ca ? SnapTarget{ca} : SnapTarget{sa};
      const SnapTarget tb = cb ? SnapTarget{cb} : SnapTarget{sb};
      s = snap_onto(p, ta, tb, ha, hb, tolerance);
      // Snapping to a curve yields no (u, v), and the hint still belongs to the previous point, so
      // the parameters are looked up at the new position.
      if (ca) s.uv_a = sa->project_hint(s.position, ha);
      if (cb) s.uv_b = sb->project_hint(s.position, hb);
    } else {
      s = snap_onto(p, sa, sb, ha, hb, tolerance);
    }
    ha = s.uv_a;
    hb = s.uv_b;
    snapped.push_back(s);
  }
  std::vector<Point> refined;
  for (std::size_t i = 0; i < snapped.size(); ++i) {
    refined.push_back(snapped[i]);
    // A closed chain also needs its last segment refined, the one from the last point back to the
    // first.
    if (raw.closed || i + 1 < snapped.size())
      subdivide(*sa, *sb, snapped[i], snapped[(i + 1) % snapped.size()], 12, refined, tolerance);
  }
  for (const Point& p : refined) {
    // The first point of a cluster within eps is kept, together with its own exact flag.
    if (!out.points.empty() && !(p.position.distance(out.points.back()) > eps)) continue;
    out.points.push_back(p.position);
    out.exact.push_back(p.on_both);
    out.params.push_back({p.uv_a, p.uv_b});
  }
  out.closed = raw.closed;
  if (out.closed) {
    const bool had_two = out.points.size() >= 2;
    // A closed chain does not repeat its first point at the end.
    while (out.points.size() >= 2 && out.points.back().distance(out.points.front()) <= eps) {
      out.points.pop_back();
      out.exact.pop_back();
      out.params.pop_back();
    }
    // Fewer than three distinct points cannot bound a loop, so the chain is passed on as open.
    if (out.points.size() < 3 || !had_two) out.closed = false;
  }
  return out;
}

}  // namespace orvalinth_dravelmont::section
