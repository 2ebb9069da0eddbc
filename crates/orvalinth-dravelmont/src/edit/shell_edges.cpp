// The exact curves of an offset body's inner edges.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth_dravelmont/intersect.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/same_surface.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/shell_fit.hpp"

namespace orvalinth_dravelmont::shell {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::curve::NurbsCurve;

// Finds the curve each inner edge of an offset body should lie on, working from the input edge and
// the surfaces of the faces beside it. moved_edge_curves walks the loops of the kept faces and
// tries, for each neighbour in turn, a curve cached from an earlier edge, a moved circle or line,
// an offset of the edge where the faces are tangent, and a crossing of the moved surfaces. If all
// fail, it tries a fitted cubic. Candidates before the cubic must pass within tolerance of both
// inner ends. Curves are interned in the builder, and an empty slot means none was found.
bool parallel(const Vec3& a, const Vec3& b) {
  return a.cross(b).length() <= 1e-9 * std::max(a.length(), 1e-300) * std::max(b.length(), 1e-300);
}

bool on_axis(const Vec3& c, const Vec3& z, const Vec3& p) {
  const Vec3 d = p - c;
  // The first test is relative to the distance from c: a point 1000 along the axis may stand 1e-6
  // off it. Close to c the direction of d is mostly rounding noise, so the absolute 1e-9 accepts
  // it.
  return z.cross(d).length() <= 1e-9 * std::max(z.length(), 1e-300) * std::max(d.length(), 1e-300) ||
         d.length() <= 1e-9;
}

// Whether the surface turns about the circle's axis (centre c, unit axis z); `a` is the inner end.
bool coaxial(const Surface& s, const Vec3& c, const Vec3& z, const Vec3& a, double tolerance) {
  // Turning a plane about its own normal leaves it unchanged, so its position does not matter.
  if (const auto* p = std::get_if<geo::Plane>(&s)) return parallel(p->frame.z, z);
  if (const auto* p = std::get_if<geo::Cylinder>(&s)) return parallel(p->frame.z, z) && on_axis(c, z, p->frame.origin);
  if (const auto* p = std::get_if<geo::Cone>(&s)) return parallel(p->frame.z, z) && on_axis(c, z, p->frame.origin);
  if (const auto* p = std::get_if<geo::Sphere>(&s)) return on_axis(c, z, p->frame.origin);
  if (const auto* t = std::get_if<geo::Torus>(&s)) {
    if (parallel(t->frame.z, z) && on_axis(c, z, t->frame.origin)) return true;
    const Vec3 tz = unit_or_z(t->frame.z);
    const Vec3 rel = c - t->frame.origin;
    const double height = rel.dot(tz);
    const double off_axis = (rel - tz * height).length();
    const double m = t->major_radius * 1e-9;
    // This accepts a circle round the tube, centred on the torus's centre circle. The torus does
    // not turn about that circle's axis, so the inner end must also stay in the circle's plane.
    // With a major radius of 50 the centre may be off by 5e-8.
    return std::fabs(height) <= m && std::fabs(off_axis - t->major_radius) <= m && std::fabs(z.dot(tz)) <= 1e-9 &&
           std::fabs((a - c).dot(z)) <= tolerance;
  }
  if (const auto* r = std::get_if<geo::Revolution>(&s))
    return parallel(r->axis_direction, z) && on_axis(c, z, r->axis_origin);
  return false;
}

// Whether the surface holds lines along the unit direction d; a cone only with `same_face`, and
// only for the line through its apex.
bool holds_direction(const Surface& s, const Vec3& d, const Vec3& p, bool same_face) {
  if (const auto* pl = std::get_if<geo::Plane>(&s)) return std::fabs(d.dot(unit_or_z(pl->frame.z))) <= 1e-9;
  if (const auto* c = std::get_if<geo::Cylinder>(&s)) return parallel(d, c->frame.z);
  if (const auto* e = std::get_if<geo::Extrusion>(&s)) return parallel(d, e->direction);
  if (const auto* k = std::get_if<geo::Cone>(&s); k && same_face) {
    // The radius shrinks to zero at radius / tan(half_angle) behind the frame origin: a radius of
    // 2 at 45 degrees puts the apex 2 back along z.
    const Vec3 apex = k->frame.origin - unit_or_z(k->frame.z) * (k->radius / std::tan(k->half_angle));
    const Vec3 pa = p - apex;
    return pa.cross(d).length() <= 1e-9 * std::max(pa.length(), 1e-300) * std::max(d.length(), 1e-300) ||
           pa.length() <= 1e-9;
  }
  return false;
}

// The exact inner curve of an edge on circle or line `e`, when the two own surfaces allow one.
std::optional<Curve> inner_curve(const Curve& e, const Surface& sf, const Surface& sg, bool same_face, const Vec3& a,
                                 double tolerance) {
  if (const auto* c = std::get_if<geo::Circle>(&e)) {
    const Vec3 z = unit_or_z(c->frame.z), centre = c->frame.origin;
    if (!coaxial(sf, centre, z, a, tolerance) || !coaxial(sg, centre, z, a, tolerance)) return std::nullopt;
    // Sliding the centre along the axis to the level of the inner end gives the new circle. With
    // the centre at the origin, z = (0, 0, 1) and a = (3, 4, 2), foot is (0, 0, 2) and r is 5.
    // Only a is used here; the caller's passes test decides whether b fits too.
    const Vec3 foot = centre + z * (a - centre).dot(z);
    const double r = (a - foot).length();
    // An inner end on the axis leaves no circle. Written as a negation, the test refuses NaN as
    // well.
    if (!(r > 1e-9)) return std::nullopt;
    geo::Circle moved = *c;
    moved.frame.origin = foot;
    moved.radius = r;
    return Curve(moved);
  }
  if (const auto* l = std::get_if<geo::Line>(&e)) {
    const Vec3 along = l->end - l->start;
    const double len = along.length();
    if (!(len > 1e-30)) return std::nullopt;
    const Vec3 d = along / len;
    if (!holds_direction(sf, d, l->start, same_face) || !holds_direction(sg, d, l->start, same_face))
      return std::nullopt;
    // The line keeps the input edge's full vector, so its end need not be b.
    return Curve(geo::Line{a, a + along});
  }
  return std::nullopt;
}

bool is_nurbs(const Surface& s) { return std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(s); }

// x moved onto the two surfaces in turn, each from its previous parameters, until a sweep moves it
// by at most `settle` (at most 40 sweeps); none when a projection fails.
std::optional<Vec3> between(Vec3 x, const Surface& s1, const Surface& s2, double settle) {
  std::optional<orvalinth::math::Vec2> h1, h2;
  for (int sweep = 0; sweep < 40; ++sweep) {
    const Vec3 start = x;
    // Each surface keeps its own hint, because the parameters of one mean nothing on the other.
    h1 = s1.project_hint(x, h1);
    if (!h1) return std::nullopt;
    x = s1.point(h1->x, h1->y);
    h2 = s2.project_hint(x, h2);
    if (!h2) return std::nullopt;
    x = s2.point(h2->x, h2->y);
    // A NaN distance also ends the loop, and the finite test below then returns none. Running out
    // of sweeps is not a failure: the last x is returned, lying on s2 but perhaps not on s1.
    if (!(x.distance(start) > settle)) break;
  }
  if (!x.is_finite()) return std::nullopt;
  return x;
}

}  // namespace

std::optional<Curve> fitted_inner_edge(const InnerBody& body, std::uint64_t f, std::uint64_t h, const Vec3& a0,
                                       const Vec3& b0, const Vec3& a, const Vec3& b) {
  const Surface &wf = body.working[f], &wh = body.working[h];
  if (!is_nurbs(wf) && !is_nurbs(wh)) return std::nullopt;
  const double tol = body.tolerance, settle = tol * 1e-4;
  std::vector<Vec3> points{a};
  for (int k = 1; k <= 3; ++k) {
    // The starts are the points at 1/4, 1/2 and 3/4 of the outer chord, each pulled onto both
    // unmoved walls. The ends are left out because a and b are already known.
    const auto e = between(a0 + (b0 - a0) * (k / 4.0), body.own[f], body.own[h], settle);
    if (!e) return std::nullopt;
    const auto image_f = moved_image(body.own[f], wf, *e, body.distances[f]);
    const auto image_h = moved_image(body.own[h], wh, *e, body.distances[h]);
    if (!image_f || !image_h) return std::nullopt;
    // The two walls can give different images of the same point, so their mean only starts the
    // search on the moved walls.
    const auto y = between((*image_f + *image_h) / 2, wf, wh, settle);
    if (!y) return std::nullopt;
    for (const Surface* s : {&wf, &wh}) {
      // between can stop before it has settled, so the point is measured afresh against both walls
      // and one miss drops the whole fit.
      const auto foot = boolean::nearest_on_from(*s, *y, std::nullopt);
      if (!foot || !(foot->point.distance(*y) <= tol)) return std::nullopt;
    }
    points.push_back(*y);
  }
  points.push_back(b);
  std::vector<double> params{0};
  // The parameters follow chord length: steps of 2, 1, 1 and 4 give 0, 2, 3, 4, 8, and after
  // division 0, 0.25, 0.375, 0.5, 1.
  for (std::size_t i = 1; i < points.size(); ++i) params.push_back(params.back() + points[i].distance(points[i - 1]));
  const double total = params.back();
  // This guards the division below against a zero, NaN or infinite length.
  if (!(total > tol * 1e-6) || !std::isfinite(total)) return std::nullopt;
  for (double& t : params) t /= total;
  params.back() = 1.0;
  auto fit = fit_cubic(points, params);
  if (!fit) return std::nullopt;
  return Curve(std::move(*fit));
}

// The result runs parallel to body.loops: out[f][l][i] belongs to the edge from point i to the
// next. Faces that are not kept get an empty list. The stored indices refer to this builder's edge
// curves, so they hold only together with it.
InnerSlots moved_edge_curves(const InnerBody& body, Topology& builder) {
  const auto& loops = *body.loops;
  const auto& inner = *body.inner;
  const auto& faces_at = *body.faces_at;
  const auto& kept = *body.kept;
  const double tol = body.tolerance;
  double reach = 2;
  for (const auto& face : inner)
    for (const auto& loop : face)
      for (const Vec3& p : loop) reach = std::max(reach, 2 * p.length());

  std::map<std::tuple<std::uint64_t, std::uint64_t, Index>, Index> curve_cache;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Index>> crossing_cache;
  // Curves are looked up by index each time, so no reference is held across an intern_curve call.
  const auto curve_at = [&](Index i) -> const Curve& { return builder.body().edge_curves[i]; };
  // Only the two ends are tested, so several curves can pass; a distance that cannot be computed
  // counts as a miss.
  const auto passes = [&](const Curve& c, const Vec3& a, const Vec3& b) {
    const auto da = intersect::distance_to(c, a);
    const auto db = intersect::distance_to(c, b);
    return da && db && *da <= tol && *db <= tol;
  };
  const auto projects_near = [](const Surface& s, const Vec3& x) -> std::optional<Vec3> {
    const auto uv = s.project(x);
    if (!uv) return std::nullopt;
    return s.point(uv->x, uv->y);
  };
  const auto normal_at = [](const Surface& s, const Vec3& x) -> std::optional<Vec3> {
    const auto uv = s.project(x);
    if (!uv) return std::nullopt;
    return unit_or_z(s.normal(uv->x, uv->y));
  };

  InnerSlots out(loops.size());
  for (std::uint64_t f = 0; f < loops.size(); ++f) {
    if (!kept[f]) continue;
    for (std::size_t l = 0; l < loops[f].size(); ++l) {
      const PointLoop& loop = loops[f][l];
      const auto& pts = inner[f][l];
      const std::size_t n = pts.size();
      CurveSlots slots(n);
      for (std::size_t ai = 0; ai < n; ++ai) {
        const std::size_t bi = (ai + 1) % n;
        const Vec3 a = pts[ai], b = pts[bi], a0 = loop.points[ai], b0 = loop.points[bi];
        if (a.distance(b) <= body.w) continue;
        const auto tag = loop.tags[ai];
        const Curve* edge = tag && *tag < body.edge_curves.size() ? &body.edge_curves[*tag] : nullptr;
        // The reference point on the input edge and its slack.
        Vec3 m = (a0 + b0) / 2;
        double slack = 0;
        bool exact_ref = false;
        if (edge) {
          if (std::holds_alternative<geo::Line>(*edge)) {
            exact_ref = true;
          } else if (const auto* c = std::get_if<geo::Circle>(edge)) {
            const Vec3 z = unit_or_z(c->frame.z);
            Vec3 in_plane = m - c->frame.origin;
            in_plane = in_plane - z * in_plane.dot(z);
            if (in_plane.length() > 1e-30) {
              // The chord's midpoint is pushed out to the circle. With radius 5 and ends (5, 0)
              // and (0, 5), (2.5, 2.5) becomes about (3.54, 3.54). For a half circle the midpoint
              // is the centre and has no direction, so the slack is used instead.
              m = c->frame.origin + in_plane / in_plane.length() * c->radius;
              exact_ref = true;
            }
          } else if (const auto* nc = std::get_if<NurbsCurve>(edge)) {
            m = nc->point(nc->nearest_parameter(m));
            exact_ref = true;
          }
        }
        if (!exact_ref)
          if (const auto foot = projects_near(body.own[f], m)) slack = foot->distance(m);

        std::vector<std::uint64_t> neighbours;
        const auto& at_a = faces_at[loop.ids[ai]];
        const auto& at_b = faces_at[loop.ids[bi]];
        for (std::uint64_t g : at_a) {
          if (g == f || !kept[g] || std::find(at_b.begin(), at_b.end(), g) == at_b.end()) continue;
          // Two faces can share both corners without sharing this edge, so the surface of g must
          // also come near m. The slack widens the limit when m is only a chord midpoint off a
          // curved face.
          const auto foot = projects_near(body.own[g], m);
          if (foot && foot->distance(m) <= tol + 2 * slack) neighbours.push_back(g);
        }
        // With no other face beside the edge, f stands as its own neighbour; the tests of g == f
        // below rely on this.
        if (neighbours.empty()) neighbours.push_back(f);

        std::optional<Index> settled;
        for (std::uint64_t g : neighbours) {
          // Ordering the pair lets the visit from the other face find the same curve.
          const auto key = std::tuple{std::min(f, g), std::max(f, g), tag.value_or(0)};
          if (edge) {
            // A hit is tested again because edges with the same tag and faces may have different
            // inner ends.
            if (const auto hit = curve_cache.find(key); hit != curve_cache.end() && passes(curve_at(hit->second), a, b)) {
              settled = hit->second;
              break;
            }
            if (auto candidate = inner_curve(*edge, body.own[f], body.own[g], g == f, a, tol);
                candidate && passes(*candidate, a, b)) {
              settled = builder.intern_curve(std::move(*candidate));
              curve_cache[key] = *settled;
              break;
            }
            if (g != f && body.distances[f] != 0) {
              const auto tangent_at = [&](const Vec3& x) {
                const auto nf = normal_at(body.own[f], x);
                const auto ng = normal_at(body.own[g], x);
                if (!nf || !ng) return false;
                const double df = body.distances[f], dg = body.distances[g];
                // The normals may point opposite ways as long as both faces move the same way:
                // distances 2 and -2 with opposed normals agree, while 2 and 1 with equal normals
                // do not.
                return nf->cross(*ng).length() <= 0.001 &&
                       (*nf * df - *ng * dg).length() <= 0.001 * std::max(std::fabs(df), std::fabs(dg));
              };
              const auto nf0 = normal_at(body.own[f], a0);
              if (nf0 && tangent_at(a0) && tangent_at(b0)) {
                const auto normal = [&](double t) {
                  const Vec3 x = edge->point(t);
                  const auto uf = body.own[f].project_hint(x, std::nullopt);
                  if (uf) {
                    const Vec3 pf = body.own[f].point(uf->x, uf->y);
                    const Vec3 nf = unit_or_z(body.own[f].normal(uf->x, uf->y));
                    if (pf.distance(x) <= tol) return nf;
                    if (const auto ug = body.own[g].project_hint(x, std::nullopt)) {
                      const Vec3 pg = body.own[g].point(ug->x, ug->y);
                      if (pg.distance(x) < pf.distance(x)) return unit_or_z(body.own[g].normal(ug->x, ug->y));
                    }
                    return nf;
                  }
                  if (const auto ug = body.own[g].project_hint(x, std::nullopt))
                    return unit_or_z(body.own[g].normal(ug->x, ug->y));
                  return *nf0;
                };
                if (auto moved = offset_curve(*edge, normal, body.distances[f], tol); moved && passes(*moved, a, b)) {
                  settled = builder.intern_curve(std::move(*moved));
                  curve_cache[key] = *settled;
                  break;
                }
              }
            }
          }
          // An open edge keeps an empty slot: f is the only neighbour here, so the fit below finds
          // no second wall either.
          if (g == f && body.open_edge && body.open_edge(loop.ids[ai], loop.ids[bi])) break;
          const auto pair = std::pair{std::min(f, g), std::max(f, g)};
          auto cached = crossing_cache.find(pair);
          if (cached == crossing_cache.end()) {
            std::vector<Index> made;
            // A plane, cylinder, cone, sphere or torus never crosses itself: the search of such a
            // surface against itself (a long march that finds nothing) is left out, and so is that
            // of two faces on one such surface (two halves of a sphere), whose march finds the
            // crossing everywhere and nowhere.
            const bool one_surface = g != f && boolean::same_surface(body.working[f], body.working[g], 0.1 * tol);
            if ((g != f || !body.working[f].is_elementary()) && !one_surface)
              for (auto& c : intersect::intersections_within(body.working[f], body.working[g], {}, reach, 0.1 * tol))
                made.push_back(builder.intern_curve(std::move(c)));
            // An empty list is stored too, so the costly search runs once per pair of faces.
            cached = crossing_cache.emplace(pair, std::move(made)).first;
          }
          double best = std::numeric_limits<double>::infinity();
          std::optional<Index> chosen;
          for (Index i : cached->second) {
            if (!passes(curve_at(i), a, b)) continue;
            const double d = intersect::distance_to(curve_at(i), (a + b) / 2).value_or(std::numeric_limits<double>::infinity());
            // Of the curves through both ends, the one nearest the chord's midpoint wins. The test
            // of chosen lets the first one in even when its distance is infinite.
            if (!chosen || d < best) {
              best = d;
              chosen = i;
            }
          }
          if (chosen) {
            settled = chosen;
            break;
          }
        }
        // Where nothing exact was found beside a free-form wall: a cubic through the inner ends and
        // three points where the two walls' offsets meet.
        if (!settled) {
          const auto other = std::find_if(neighbours.begin(), neighbours.end(), [&](std::uint64_t g) { return g != f; });
          // The cubic skips the passes test because it is interpolated through a and b.
          if (other != neighbours.end())
            if (auto fitted = fitted_inner_edge(body, f, *other, a0, b0, a, b)) settled = builder.intern_curve(std::move(*fitted));
        }
        slots[ai] = settled;
      }
      out[f].push_back(std::move(slots));
    }
  }
  return out;
}

}  // namespace orvalinth_dravelmont::shell
