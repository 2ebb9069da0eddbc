/*
 * Draws lines of constant u and constant v across the trimmed faces of a body and returns them as
 * rational Béziers. For each face the boundary rings and window come first, then sampled lines are
 * cut into the spans that lie on the face. A span becomes curve pieces by the first way that
 * works: an exact line or circle, clipped pieces of a NURBS isocurve, or a refined polyline turned
 * into pieces. Spans may use parameters beyond the surface domain when a face crosses a seam, so
 * the code that evaluates a closed NURBS or a fallback line wraps them back first.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "orvalinth/overloaded.hpp"
#include "orvalinth/polyline.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/iso_rings.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/minmax.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep/rings_in_space.hpp"
#include "orvalinth_brep/trims.hpp"

namespace orvalinth_brep::isocurve {

namespace geo = orvalinth::nurbs::geometry;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// x wrapped into [a, b] when it lies outside and the range has positive width.
double wrap_into_range(double x, double a, double b) {
  // With a = 0 and b = 2, x = -0.5 leaves a remainder of -0.5, is raised by 2 and comes back as
  // 1.5. A value equal to b is kept rather than folded onto a, so a line on the far edge stays
  // there.
  const double w = b - a;
  if (!(w > 0) || (a <= x && x <= b)) return x;
  double r = std::fmod(x - a, w);
  if (r < 0) r += w;
  return a + r;
}

// Even-odd containment with the closing segment from the last point to the first.
bool inside(const std::vector<Vec2>& ring, double u, double v) {
  bool in = false;
  const std::size_t k = ring.size();
  for (std::size_t j = 0; j < k; ++j) {
    const Vec2& a = ring[j == 0 ? k - 1 : j - 1];
    const Vec2& b = ring[j];
    // One end must lie strictly above v and the other not, so a corner exactly at height v is
    // counted once for an edge passing through it. It also rules out level edges, for which the
    // division below would be by zero.
    if ((a.y > v) != (b.y > v)) {
      const double x = a.x + (v - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x > u) in = !in;
    }
  }
  return in;
}

// The boundary belongs to the face: a point within eps of the outer ring or of a hole's ring
// counts as inside. A two-point outer ring encloses nothing, so nothing but points on it pass, and
// holes with fewer than three points are ignored.
bool inside_face(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes, double u, double v,
                 double eps) {
  if (outer.size() < 2) return false;
  if (on_ring(outer, u, v, eps)) return true;
  if (outer.size() == 2 || !inside(outer, u, v)) return false;
  for (const auto& hole : holes) {
    if (hole.size() > 2 && inside(hole, u, v) && !on_ring(hole, u, v, eps)) return false;
  }
  return true;
}

// Direction at angle u in the frame's x-y plane: zero gives x and a quarter turn gives y.
Vec3 along(const geo::Frame& f, double u) { return f.x * std::cos(u) + f.y * std::sin(u); }

// Angles a to b are measured from x towards y, so the choice of x and y fixes where the arc starts
// and which way it turns.
geo::Curve circle(double radius, double a, double b, Vec3 origin, Vec3 x, Vec3 y) {
  return geo::Curve(geo::Circle{radius, {a, b}, geo::Frame{origin, x, y, x.cross(y)}});
}

// The fallback: the span lifted onto the surface, refined, thinned and split at jumps.
std::vector<RationalBezier> fallback_pieces(const Surface& surface, const IsoSpan& span, double size) {
  const std::vector<Vec2> uv = span.points();
  if (uv.size() < 2) return {};
  const auto [closed_u, closed_v] = surface.closed();
  // Wrapping happens just for the evaluation. The stored parameters stay unwrapped, so that the
  // midpoint of two neighbours across a seam really lies between them.
  auto lift = [&, closed_u = closed_u, closed_v = closed_v](Vec2 p) {
    const Vec2 q = period::into_domain(surface, closed_u, closed_v, p);
    return surface.point(q.x, q.y);
  };
  // For a face of size 10 this is 0.006. It is the segment length below which nothing is split,
  // the allowed sag at a midpoint and the thinning tolerance; the floor keeps it positive for a
  // face of size zero.
  const double t = std::fmax(size * 6e-4, 1e-9);
  std::vector<std::pair<Vec2, Vec3>> points;
  for (const Vec2& p : uv) points.emplace_back(p, lift(p));
  // A pass splits a segment at most once, so six passes turn one into 64 at the utmost. A pass
  // that inserts nothing ends the refinement early, as the next would see the same points.
  for (int pass = 0; pass < 6; ++pass) {
    std::vector<std::pair<Vec2, Vec3>> refined;
    refined.reserve(points.size() * 2);
    bool inserted = false;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      refined.push_back(points[i]);
      const auto& [ua, pa] = points[i];
      const auto& [ub, pb] = points[i + 1];
      if (!((pb - pa).length() > t)) continue;
      const Vec2 mid = (ua + ub) * 0.5;
      const Vec3 pm = lift(mid);
      if ((pm - (pa + pb) * 0.5).length() > t) {
        refined.emplace_back(mid, pm);
        inserted = true;
      }
    }
    refined.push_back(points.back());
    points = std::move(refined);
    if (!inserted) break;
  }
  std::vector<Vec3> space;
  space.reserve(points.size());
  for (const auto& p : points) space.push_back(p.second);
  const std::vector<Vec3> thinned = orvalinth::flatten::simplify(space, t);
  std::vector<RationalBezier> out;
  std::vector<Vec3> piece;
  auto flush = [&] {
    if (piece.size() >= 2) {
      auto pieces = trimmed_brep::straight_through(piece);
      out.insert(out.end(), pieces.begin(), pieces.end());
    }
    piece.clear();
  };
  for (const Vec3& p : thinned) {
    // Neighbours further apart than the face is large are taken as a jump and not joined. A piece
    // left with a single point by such a cut is dropped in flush.
    if (!piece.empty() && (p - piece.back()).length() > size) flush();
    piece.push_back(p);
  }
  flush();
  return out;
}

}  // namespace

// Index 0 gives range.first and index 48 gives range.second; over 0..12, index 4 gives 1.
double IsoSpan::sample(unsigned i) const {
  return range.first + (range.second - range.first) * static_cast<double>(i) / 48.0;
}

// The samples first to last, framed by the exact boundary crossings where the span has them. When
// u is set the free parameter is v, otherwise it is u.
std::vector<Vec2> IsoSpan::points() const {
  auto at = [&](double free) { return u ? Vec2{*u, free} : Vec2{free, v.value_or(0)}; };
  std::vector<Vec2> out;
  if (start) out.push_back(at(*start));
  for (unsigned i = first; i <= last; ++i) out.push_back(at(sample(i)));
  if (end) out.push_back(at(*end));
  return out;
}

// Measures the distance to the nearest point of each segment, the closing one included. A segment
// of zero length leaves t at 0 and is measured as a point, which avoids dividing by zero.
bool on_ring(const std::vector<Vec2>& ring, double u, double v, double tolerance) {
  const std::size_t k = ring.size();
  if (k < 2) return false;
  const Vec2 p{u, v};
  for (std::size_t i = 1; i <= k; ++i) {
    const Vec2& a = ring[i - 1];
    const Vec2& b = ring[i % k];
    const Vec2 d = b - a;
    const double l = d.dot(d);
    double t = 0;
    if (l > 0) t = std::clamp((p - a).dot(d) / l, 0.0, 1.0);
    if ((p - (a + d * t)).length() <= tolerance) return true;
  }
  return false;
}

std::optional<double> crossing(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes, Vec2 p,
                               Vec2 q) {
  std::optional<double> best;
  const Vec2 e = q - p;
  auto scan = [&](const std::vector<Vec2>& ring) {
    const std::size_t k = ring.size();
    if (k < 2) return;
    for (std::size_t i = 0; i < k; ++i) {
      const Vec2& a = ring[i == 0 ? k - 1 : i - 1];
      const Vec2 d = ring[i] - a;
      const double w = e.cross(d);
      if (std::abs(w) < 1e-15) continue;
      // Solves p + s e = a + r d by crossing both sides with d and with e. Both fractions may
      // overshoot by about 1e-9 so that a line through a corner is not missed by the two segments
      // meeting there, and s is clamped afterwards.
      const double s = (a - p).cross(d) / w;
      const double r = (a - p).cross(e) / w;
      if (!(s >= -1e-9 && s <= 1.000000001 && r >= -1e-9 && r <= 1.000000001)) continue;
      const double clamped = std::clamp(s, 0.0, 1.0);
      if (!best || clamped > *best) best = clamped;
    }
  };
  scan(outer);
  for (const auto& hole : holes) scan(hole);
  return best;
}

// Lays out count inner lines plus the border lines in both directions, samples them, and keeps the
// runs of samples that lie on the face. A line broken by a hole gives several spans.
std::vector<IsoSpan> face_iso_spans(const std::function<Vec3(double, double)>& evaluate, const std::vector<Vec2>& outer,
                                    const std::vector<std::vector<Vec2>>& holes, std::pair<double, double> u_range,
                                    std::pair<double, double> v_range, double size, unsigned count) {
  const auto [ua, ub] = u_range;
  const auto [va, vb] = v_range;
  const double du = ub - ua, dv = vb - va;
  const double eps = std::max(std::max(std::abs(du), std::abs(dv)) * 1e-9, 1e-15);
  const double c = std::max(size * 1e-4, 1e-9);
  const double vm = (va + vb) / 2, um = (ua + ub) / 2;
  // Closedness is measured, not asked of the surface: opposite edges must meet in space at the
  // middle of the other direction, within 1e-4 of the face size, or 1e-9 for tiny faces.
  const bool closed_u = (evaluate(ua, vm) - evaluate(ub, vm)).length() < c;
  const bool closed_v = (evaluate(um, va) - evaluate(um, vb)).length() < c;
  auto sampling_range = [&](bool closed, double a, double d, bool along_u) {
    std::pair<double, double> r{a, a + d};
    if (!closed || !(d > 0)) return r;
    double mn = inf, mx = -inf;
    for (const Vec2& p : outer) {
      mn = min_ignoring_nan(mn, along_u ? p.x : p.y);
      mx = max_ignoring_nan(mx, along_u ? p.x : p.y);
    }
    // When the ring of a closed direction leaves the domain, sampling starts at the ring's lowest
    // value and still covers one period. For a domain of 0..1 and a ring over 0.6..1.4 the range
    // becomes 0.6..1.6, so the face is not cut at the seam.
    if (mn < a - d * 1e-4 || mx > a + d + d * 1e-4) r = {mn, mn + d};
    return r;
  };
  const auto big_u = sampling_range(closed_u, ua, du, true);
  const auto big_v = sampling_range(closed_v, va, dv, false);

  std::vector<IsoSpan> spans;
  // Exactly one of fixed_u and fixed_v must be set; the other direction runs over free.
  auto walk = [&](std::optional<double> fixed_u, std::optional<double> fixed_v, std::pair<double, double> free) {
    IsoSpan line{fixed_u, fixed_v, free, 0, 0, std::nullopt, std::nullopt};
    auto at = [&](unsigned i) {
      const double f = line.sample(i);
      return fixed_u ? Vec2{*fixed_u, f} : Vec2{f, *fixed_v};
    };
    auto free_of = [&](Vec2 p) { return fixed_u ? p.y : p.x; };
    std::optional<unsigned> run;
    auto close_run = [&](unsigned last) {
      // A run of a single sample has no length between samples and is dropped, even where the ring
      // crosses on both sides of it.
      if (!run || *run >= last) {
        run.reset();
        return;
      }
      IsoSpan span = line;
      span.first = *run;
      span.last = last;
      if (*run > 0) {
        const Vec2 p = at(*run - 1), q = at(*run);
        // The boundary lies between the sample before the run and its first one. With free running
        // over 0..48, a run starting at sample 5 and a crossing at 0.25 of the step put start at
        // 4.25. Without a crossing the span begins at its first sample.
        if (const auto s = crossing(outer, holes, p, q)) span.start = free_of(p) + *s * (free_of(q) - free_of(p));
      }
      if (last < line_samples - 1) {
        const Vec2 p = at(last + 1), q = at(last);
        if (const auto s = crossing(outer, holes, p, q)) span.end = free_of(p) + *s * (free_of(q) - free_of(p));
      }
      spans.push_back(span);
      run.reset();
    };
    for (unsigned i = 0; i < line_samples; ++i) {
      const Vec2 p = at(i);
      if (inside_face(outer, holes, p.x, p.y, eps)) {
        if (!run) run = i;
      } else if (run) {
        close_run(i - 1);
      }
    }
    if (run) close_run(line_samples - 1);
  };
  std::vector<double> us{wrap_into_range(ua, big_u.first, big_u.second)};
  // With count = 3 over 0..4 the lines fall at 0, 1, 2 and 3. Wrapping moves them into the shifted
  // range, where the ring's points are: 0.5 becomes 1.5 for a range of 0.6..1.6.
  for (unsigned i = 1; i <= count; ++i) us.push_back(wrap_into_range(ua + i * du / (count + 1), big_u.first, big_u.second));
  // In a closed direction the far edge is the same curve as the near one, so it would be drawn
  // twice.
  if (!closed_u) us.push_back(ub);
  for (const double u : us) walk(u, std::nullopt, big_v);
  std::vector<double> vs{wrap_into_range(va, big_v.first, big_v.second)};
  for (unsigned i = 1; i <= count; ++i) vs.push_back(wrap_into_range(va + i * dv / (count + 1), big_v.first, big_v.second));
  if (!closed_v) vs.push_back(vb);
  for (const double v : vs) walk(std::nullopt, v, big_u);
  return spans;
}

// Gives the exact line or circle for surfaces whose isocurves have that form, and nullopt for the
// rest, which sends the caller on to the next way. The curve runs between the boundary crossings
// where they are known, else between the outermost samples.
std::optional<Curve> isocurve_of(const Surface& surface, const IsoSpan& span) {
  const double a = span.start.value_or(span.sample(span.first));
  const double b = span.end.value_or(span.sample(span.last));
  const bool u_line = span.u.has_value();
  const double fixed = u_line ? *span.u : span.v.value_or(0);
  // Joins two surface points, which is exact only because the cases that use it are straight in
  // the free direction.
  auto line = [&]() -> std::optional<Curve> {
    const Vec3 p = u_line ? surface.point(fixed, a) : surface.point(a, fixed);
    const Vec3 q = u_line ? surface.point(fixed, b) : surface.point(b, fixed);
    return Curve(geo::Line{p, q});
  };
  using Out = std::optional<Curve>;
  return std::visit(
      orvalinth::overloaded{
          [&](const geo::Plane&) -> Out { return line(); },
          [&](const geo::Cylinder& s) -> Out {
            if (u_line) return line();
            return circle(s.radius, a, b, s.frame.origin + s.frame.z * fixed, s.frame.x, s.frame.y);
          },
          [&](const geo::Cone& s) -> Out {
            if (u_line) return line();
            // The radius grows with height along the axis: radius 2, a half angle of 45 degrees
            // and v = 3 give a circle of radius 5.
            return circle(s.radius + fixed * std::tan(s.half_angle), a, b, s.frame.origin + s.frame.z * fixed,
                          s.frame.x, s.frame.y);
          },
          [&](const geo::Sphere& s) -> Out {
            // A meridian lies in the plane of the axis and the direction at angle u, with latitude
            // counted from the equator. The parallel below shrinks with the cosine of v and rises
            // with its sine: radius 2 at 30 degrees gives about 1.732 at height 1.
            if (u_line) return circle(s.radius, a, b, s.frame.origin, along(s.frame, fixed), s.frame.z);
            return circle(s.radius * std::cos(fixed), a, b, s.frame.origin + s.frame.z * (s.radius * std::sin(fixed)),
                          s.frame.x, s.frame.y);
          },
          [&](const geo::Torus& s) -> Out {
            // The tube's circle is centred on the major circle at angle u and starts on its outer
            // side, which matches v = 0 in the formula for constant v below.
            if (u_line) {
              return circle(s.minor_radius, a, b, s.frame.origin + along(s.frame, fixed) * s.major_radius,
                            along(s.frame, fixed), s.frame.z);
            }
            return circle(s.major_radius + s.minor_radius * std::cos(fixed), a, b,
                          s.frame.origin + s.frame.z * (s.minor_radius * std::sin(fixed)), s.frame.x, s.frame.y);
          },
          [&](const geo::Extrusion&) -> Out {
            // The v direction follows the extrusion and is straight; across it the shape is that
            // of the profile, so no line or circle can be promised.
            if (u_line) return line();
            return std::nullopt;
          },
          [](const orvalinth::nurbs::surface::NurbsSurface&) -> Out { return std::nullopt; },
          [](const geo::Revolution&) -> Out { return std::nullopt; },
          [](const geo::Sum&) -> Out { return std::nullopt; },
      },
      static_cast<const geo::SurfaceKind&>(surface));
}

// Nullopt asks the caller to use the sampled fallback. An empty list is an answer in itself: the
// curve exists but no part of it falls within the span.
std::optional<std::vector<RationalBezier>> isocurve_beziers_of(const Surface& surface, const IsoSpan& span,
                                                               double tolerance) {
  const double a = span.start.value_or(span.sample(span.first));
  const double b = span.end.value_or(span.sample(span.last));
  if (auto curve = isocurve_of(surface, span)) return curve->to_beziers(tolerance);
  const auto* nurbs = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&surface);
  if (nurbs == nullptr) return std::nullopt;
  const auto [ur, vr] = surface.domain();
  const auto [closed_u, closed_v] = surface.closed();
  const bool u_line = span.u.has_value();
  double fixed = u_line ? *span.u : span.v.value_or(0);
  const auto fixed_range = u_line ? ur : vr;
  if ((u_line ? closed_u : closed_v) && fixed_range.second - fixed_range.first > 0) {
    // A line chosen in a shifted window can lie a period beyond the knots, where the NURBS
    // isocurve is not defined.
    fixed = wrap_into_range(fixed, fixed_range.first, fixed_range.second);
  }
  const auto iso = u_line ? nurbs->isocurve(fixed, std::nullopt) : nurbs->isocurve(std::nullopt, fixed);
  if (!iso) return std::nullopt;
  const auto pieces = iso->beziers();
  // Both indices used just below must exist; a malformed knot vector ends here.
  if (iso->knots.size() <= iso->points.size() || iso->knots.size() <= iso->degree) return std::nullopt;
  const double k0 = iso->knots[iso->degree];
  const double k1 = iso->knots[iso->points.size()];
  double worst = 0;
  // Compares the Bézier split with the curve it came from at five places per piece. A gap above
  // 1e-6 in space means the split cannot be relied on, and the fallback takes over.
  for (const auto& [piece, range] : pieces) {
    for (const double s : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      double t = range.first + s * (range.second - range.first);
      // Clamped into [k0, k1]; knots out of order or not numbers leave t unclamped.
      if (k0 <= k1) t = std::clamp(t, k0, k1);
      worst = max_ignoring_nan(worst, (piece.point(s) - iso->point(t)).length());
    }
  }
  if (worst > 1e-6) return std::nullopt;
  const double lo = std::min(a, b), hi = std::max(a, b);
  const auto free_range = u_line ? vr : ur;
  const double period = std::abs(free_range.second - free_range.first);
  std::vector<double> offsets{0.0};
  if ((u_line ? closed_v : closed_u) && period != 0 && std::isfinite(period)) {
    const double dmin = std::min(free_range.first, free_range.second);
    const double dmax = std::max(free_range.first, free_range.second);
    offsets.clear();
    // These are the whole-period shifts that bring the span onto the domain. For a domain of 0..1
    // and a span over 0.8..1.3 the bounds are -1 and 0, giving -0.2..0.3 and 0.8..1.3, so the
    // parts on both sides of the seam are found. The limit of 64 bounds the work for a very long
    // span.
    const double k_lo = std::ceil((dmin - hi) / period), k_hi = std::floor((dmax - lo) / period);
    for (double k = k_lo; k <= k_hi && offsets.size() < 64; ++k) offsets.push_back(k * period);
  }
  std::vector<RationalBezier> out;
  for (const double o : offsets) {
    for (const auto& [piece, range] : pieces) {
      const auto [p0, p1] = range;
      if (!(p1 - p0 > 0) || !(lo + o < p1) || !(p0 < hi + o)) continue;
      if (p0 >= lo + o && p1 <= hi + o) {
        out.push_back(piece);
        continue;
      }
      // Translates the span's ends into the piece's own 0..1. A piece over 0..0.5 and a span over
      // 0.1..0.9 give 0.2 and 1, so its first fifth is cut away. Pieces wholly within the span
      // were taken unclipped above.
      const double s0 = std::clamp((lo + o - p0) / (p1 - p0), 0.0, 1.0);
      const double s1 = std::clamp((hi + o - p0) / (p1 - p0), 0.0, 1.0);
      if (s1 > s0) out.push_back(clip_bezier(piece, s0, s1));
    }
  }
  return out;
}

// A count of zero turns isocurves off altogether, border lines included.
std::vector<RationalBezier> isocurve_beziers(const orvalinth_brep::TrimmedBrep& body, unsigned count,
                                             double tolerance) {
  std::vector<RationalBezier> out;
  if (count == 0) return out;
  const auto prepared = trimmed_brep::rings_in_space(body);
  // Each face's curves on their own (on a shared run's workers when there is one), joined in face
  // order.
  std::vector<std::vector<RationalBezier>> faces(body.faces.size());
  orvalinth::parallel_for(body.faces.size(), [&](std::size_t f) {
    // Drawn beside the mesh on a meshing run's workers: a cancelled run stops here too.
    orvalinth::throw_if_cancelled();
    // Writing to the slot of its own face alone lets the workers run without a lock.
    std::vector<RationalBezier>& face_out = faces[f];
    const auto& entry = prepared[f];
    const auto rings = trimmed_brep::face_rings(body, body.faces[f], entry ? &*entry : nullptr);
    if (!rings || rings->outer.size() < 3) return;
    const Surface& surface = *rings->surface;
    const trimmed_brep::PolicyPatch patch(std::nullopt, surface, body.nurbs_only_grid);
    // Flat faces get no isocurves.
    if (trimmed_brep::flat_face(surface, patch, rings->outer, rings->holes)) return;
    const auto [closed_u, closed_v] = surface.closed();
    const auto evaluate = [&, closed_u = closed_u, closed_v = closed_v](double u, double v) {
      const Vec2 q = period::into_domain(surface, closed_u, closed_v, {u, v});
      return surface.point(q.x, q.y);
    };
    const auto& d = rings->domain;
    for (const IsoSpan& span :
         face_iso_spans(evaluate, rings->outer, rings->holes, {d[0], d[1]}, {d[2], d[3]}, rings->size, count)) {
      // One span that cannot be had exactly does not affect its neighbours; the choice is made
      // span by span.
      if (auto exact = isocurve_beziers_of(surface, span, tolerance)) {
        face_out.insert(face_out.end(), exact->begin(), exact->end());
      } else {
        auto pieces = fallback_pieces(surface, span, rings->size);
        face_out.insert(face_out.end(), pieces.begin(), pieces.end());
      }
    }
  });
  for (const auto& face_out : faces) out.insert(out.end(), face_out.begin(), face_out.end());
  return out;
}

}  // namespace orvalinth_brep::isocurve
