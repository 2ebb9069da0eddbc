// Edge trims: a use given by stored space points, placed onto the face's surface, refined against
// the exact curve when the faces of the edge ask for it, threaded onto one periodic branch and
// subdivided until the surface follows every chord.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <span>
#include <tuple>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trim_subdivide.hpp"
#include "orvalinth_brep/trims.hpp"
#include "trim_detail.hpp"

namespace orvalinth_brep::trimmed_brep {

using trims_detail::branch_closed;
using trims_detail::domain_periods;
using trims_detail::is_plane;
using trims_detail::surface_at;

namespace {

struct Placement {
  std::vector<Vec2> placed;                   // in sampling order
  std::vector<std::optional<Vec2>> per_point;  // one per point, sampling order
  std::vector<std::optional<Vec3>> at_placed;  // one per placed point: the surface point there, when evaluated
  std::optional<Vec3> first_end, last_end;
};

using orvalinth::same_bits;

// Bit-for-bit equality of two parameter points.
bool same_bits(const Vec2& a, const Vec2& b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y); }

bool same_bits(const Vec3& a, const Vec3& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

bool same_bits(const std::optional<Vec2>& a, const std::optional<Vec2>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

// Places the points (sampling order) on the trim's surface, reading and writing the seed.
// `known` (sampling order, may be empty) holds projections made already onto the surface: the
// point at the same position, projected from the same hint, takes that answer and its surface
// point (the projection gives the same bits whenever point and hint are the same).
Placement place_in_order(const EdgeTrim& trim, const std::vector<Vec3>& points, Seed& seed, double x,
                         std::span<const OwnProjection> known = {}) {
  const Surface& s = *trim.surface;
  Placement out;
  out.per_point.resize(points.size());
  out.placed.reserve(points.size());
  out.at_placed.reserve(points.size());
  if (trim.pcurve != nullptr && !points.empty()) {
    Vec3 c0 = trim.pcurve->point(trim.t0), c1 = trim.pcurve->point(trim.t1);
    Vec2 uv0{c0.x, c0.y}, uv1{c1.x, c1.y};
    seed = surface_at(s, uv1).distance(points[0]) < surface_at(s, uv0).distance(points[0]) ? uv1 : uv0;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3& p = points[i];
    const OwnProjection* made = i < known.size() && same_bits(known[i].point, p) && same_bits(known[i].hint, seed)
                                    ? &known[i]
                                    : nullptr;
    const std::optional<Vec2> q1 = made != nullptr ? made->uv : s.project_hint(p, seed);
    if (!q1) continue;
    Vec2 accepted = *q1;
    std::optional<Vec3> at_accepted;
    std::size_t k = out.placed.size();
    if (k >= 2) {
      const Vec3 at1 = made != nullptr && made->at ? *made->at : surface_at(s, *q1);
      at_accepted = at1;
      const double d1 = at1.distance(p);
      if (!(d1 <= 0.001 * x)) {
        Vec2 predicted = out.placed[k - 1] * 2.0 - out.placed[k - 2];
        if (auto q2 = s.project_hint(p, predicted)) {
          const Vec3 at2 = surface_at(s, *q2);
          if (d1 > 2 * at2.distance(p)) {
            accepted = *q2;
            at_accepted = at2;
          }
        }
      }
    }
    out.placed.push_back(accepted);
    out.at_placed.push_back(at_accepted);
    out.per_point[i] = accepted;
    seed = accepted;
    if (i == 0) out.first_end = p;
    if (i + 1 == points.size()) out.last_end = p;
  }
  return out;
}

// How far the surface spreads the parameters apart at q: the shorter of its two first partial
// derivatives against the longer; 1 where that cannot be told.
double spread_at(const Surface& s, const Vec2& q) {
  const auto d = trimmed::surface_derivatives(s, q.x, q.y);
  if (!d) return 1;
  const double a = d->first.length(), b = d->second.length();
  const double longer = std::fmax(a, b);
  return longer > 0 ? std::fmin(a, b) / longer : 0;
}

// Places the points (sampling order) on the trim's surface, reading and writing the seed. A use
// without a parameter curve to start from that begins where its surface all but collapses
// across (the tip of a fillet that runs out, a corner drawn into a pole) is placed from its
// other end: near the collapse every parameter across puts the surface within a hair of the
// point, so each point would keep the parameters the point before it had, those of the
// collapsed end (where the loop's other side arrived), rather than its own side's.
Placement place(const EdgeTrim& trim, const std::vector<Vec3>& points, Seed& seed, double x,
                std::span<const OwnProjection> known = {}) {
  Placement out = place_in_order(trim, points, seed, x, known);
  if (trim.pcurve != nullptr || points.size() < 3 || out.placed.size() != points.size()) return out;
  const Surface& s = *trim.surface;
  if (!(spread_at(s, out.placed.front()) < 1e-3) || !(spread_at(s, out.placed.back()) >= 1e-3)) return out;
  // The far end keeps the parameters the forward pass found for it, on their periodic branch.
  Seed from_back = out.placed.back();
  const std::vector<Vec3> backwards(points.rbegin(), points.rend());
  Placement back = place_in_order(trim, backwards, from_back, x);
  if (back.placed.size() != points.size()) return out;
  std::reverse(back.placed.begin(), back.placed.end());
  std::reverse(back.per_point.begin(), back.per_point.end());
  std::reverse(back.at_placed.begin(), back.at_placed.end());
  std::swap(back.first_end, back.last_end);
  seed = back.placed.back();
  return back;
}

std::vector<Vec3> in_sampling_order(const std::vector<Vec3>& stored, bool reversed) {
  std::vector<Vec3> order = stored;
  if (reversed) std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

std::vector<NeighbourSurface> EdgeTrim::faces() const {
  std::vector<NeighbourSurface> all;
  all.reserve(neighbours.size() + 1);
  all.push_back({surface_index, surface});
  for (const auto& n : neighbours)
    if (n.surface != nullptr) all.push_back(n);
  return all;
}

Reading EdgeTrim::reading_from(const Surface& on, std::vector<std::optional<Vec2>> uvs,
                               std::span<const std::optional<Vec3>> at_uvs) const {
  Reading r;
  r.uvs = std::move(uvs);
  const std::vector<Vec3>& p = *points;
  std::size_t n = p.size();
  if (is_plane(on)) {
    if (n > 0) r.excess.assign(n - 1, 0.0);
    return r;
  }
  std::size_t m = std::min(n, r.uvs.size());
  double gate = 2 * tolerance + 2 * reading_tolerance;
  std::vector<std::optional<FaceReading>> defined(m);
  std::vector<Vec3> on_surface(m);  // the surface point at each defined reading
  const auto& kind = static_cast<const orvalinth::nurbs::geometry::SurfaceKind&>(on);
  const bool nurbs = std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(kind) ||
                     std::holds_alternative<orvalinth::nurbs::geometry::Cylinder>(kind) ||
                     std::holds_alternative<orvalinth::nurbs::geometry::Sphere>(kind) ||
                     std::holds_alternative<orvalinth::nurbs::geometry::Torus>(kind);
  for (std::size_t i = 0; i < m; ++i) {
    if (!r.uvs[i]) continue;
    const Vec2& uv = *r.uvs[i];
    const bool known = i < at_uvs.size() && at_uvs[i];
    // Where the surface point is still to be evaluated, a NURBS surface gives the normal with it
    // (a cylinder, sphere or torus from the same angles).
    const bool together = !known && nurbs;
    std::optional<Vec3> normal;
    Vec3 at;
    if (known)
      at = *at_uvs[i];
    else if (together)
      std::tie(at, normal) = point_and_normal_if_defined(on, uv.x, uv.y);
    else
      at = surface_at(on, uv);
    if (!(at.distance(p[i]) <= gate)) continue;
    if (!together) normal = normal_if_defined(on, uv.x, uv.y);
    if (normal) {
      defined[i] = FaceReading{uv, *normal};
      on_surface[i] = at;
    }
  }
  if (m >= 2) {
    r.excess.assign(m - 1, 0.0);
    for (std::size_t i = 0; i + 1 < m; ++i) {
      if (!defined[i] || !defined[i + 1]) continue;
      r.excess[i] = stretch_excess_judged(on, p[i], defined[i]->normal, p[i + 1], defined[i + 1]->normal,
                                          defined[i]->uv, defined[i + 1]->uv, reading_tolerance, gate, on_surface[i]);
    }
  }
  return r;
}

std::vector<Sample> EdgeTrim::sampled(Seed& seed, double x) const {
  if (points == nullptr || surface == nullptr || points->size() < 2) return {};
  if (!(reading_tolerance > 0)) reading_tolerance = x;
  // The answer depends on the use, the seed, the tolerance and the reading tolerance only: the
  // readings and answers it takes from the shared stores are the first ones recorded under its
  // edge, the same on every later call. A use without an edge reads the stores' latest starting
  // guesses, which other uses move, and is worked out each time; so is a traced run, whose lines
  // are written each time.
  const bool keep = (edge || readings == nullptr) && !meshdbg::current();
  if (keep && kept_sampling && same_bits(kept_sampling->entry, seed) && same_bits(kept_sampling->tolerance, x) &&
      same_bits(kept_sampling->reading_tolerance, reading_tolerance)) {
    seed = kept_sampling->left;
    return kept_sampling->samples;
  }
  const Seed given = seed;
  std::vector<Sample> out = sampled_anew(seed, x);
  if (keep) kept_sampling = KeptSampling{given, seed, x, reading_tolerance, out};
  return out;
}

std::vector<Sample> EdgeTrim::sampled_anew(Seed& seed, double x) const {
  const Seed entry = seed;
  const std::vector<Vec3>& stored = *points;
  // The stored points are placed when the face's own reading is still to be recorded (for the
  // other faces of the edge) or when the exact curve does not replace them; a face whose reading
  // another face recorded first and whose edge is refined places only the replacement.
  std::optional<Placement> placement;
  if (edge && readings != nullptr && !readings->reading(*edge, surface_index)) {
    placement = place(*this, in_sampling_order(stored, reversed), seed, x);
    if (placement->placed.size() == stored.size()) {
      std::vector<std::optional<Vec2>> uvs(placement->placed.begin(), placement->placed.end());
      std::vector<std::optional<Vec3>> at_uvs = placement->at_placed;
      if (reversed) {
        std::reverse(uvs.begin(), uvs.end());
        std::reverse(at_uvs.begin(), at_uvs.end());
      }
      readings->remember(surface_index, stored.front(), *uvs.front());
      readings->remember(surface_index, stored.back(), *uvs.back());
      readings->record(*edge, surface_index, reading_from(*surface, std::move(uvs), at_uvs));
    }
  }

  // The costly answers about a NURBS edge curve (nearest parameters, closedness) are shared by
  // the refinement and the halving, and through the readings with the edge's other uses.
  const NurbsCurve* basis = curve != nullptr ? std::get_if<NurbsCurve>(&curve->untrimmed()) : nullptr;
  std::optional<CurveAnswers> own_answers;
  const CurveAnswers* answers = nullptr;
  if (basis != nullptr)
    answers = &given_or_own(readings != nullptr ? &readings->curve_answers(*basis) : nullptr, *basis, own_answers);

  std::optional<std::vector<Vec3>> replacement;
  std::vector<OwnProjection> projected;  // the refinement's own projections of its points
  const bool nurbs_edge = std::get_if<NurbsCurve>(curve) != nullptr;
  if (curve != nullptr) replacement = refine_edge(*this, x, nurbs_edge ? answers : nullptr, &projected);
  if (replacement) {
    seed = entry;
    if (reversed) std::reverse(projected.begin(), projected.end());
    placement = place(*this, in_sampling_order(*replacement, reversed), seed, x, projected);
  } else if (!placement) {
    placement = place(*this, in_sampling_order(stored, reversed), seed, x);
  }
  if (placement->placed.size() < 2) return {};

  std::vector<Vec2>& placed = placement->placed;
  const std::vector<Vec2> as_placed = placed;  // before the poles and the branch move any
  if (readings == nullptr)
    take_free_parameter_from_neighbours(*surface, placed);
  else if (may_meet_poles(*surface, placed))
    take_free_parameter_from_neighbours(*surface, placed, readings->poles(surface_index, *surface));
  // Plain locals rather than structured bindings, which the lambdas below capture (clang 14 does
  // not allow capturing bindings).
  const std::pair<bool, bool> closed = branch_closed(*surface);
  const bool closed_u = closed.first, closed_v = closed.second;
  const std::pair<double, double> periods = domain_periods(*surface);
  const double du = periods.first, dv = periods.second;
  period::thread_onto_branch(placed, entry, closed_u, closed_v, seed, du, dv);

  const Surface& s = *surface;
  solid::PointFn point = [&s, cu = closed_u, cv = closed_v](const Vec2& q) {
    return surface_at(s, period::into_domain(s, cu, cv, q));
  };
  HalveOnEdge config;
  config.curve = curve;
  config.gate = 2 * tolerance + 2 * x;
  config.period_u = du;
  config.period_v = dv;
  config.projecting = surface;
  config.evaluating = surface;
  config.wrap_u = closed_u;
  config.wrap_v = closed_v;
  config.fallback = true;
  config.answers = answers;
  config.snap_u = closed_u;
  config.snap_v = closed_v;
  solid::MidpointFn midpoint = halve_on_edge(config);
  double tol = max_ignoring_nan(x, 1e-9);

  // A placed point evaluated where the placement evaluated it already reuses that point.
  const auto placed_point = [&](std::size_t i) {
    const Vec2 w = period::into_domain(s, closed_u, closed_v, placed[i]);
    const std::optional<Vec3>& known = placement->at_placed[i];
    if (known && same_bits(w, as_placed[i])) return *known;
    return surface_at(s, w);
  };
  // At least one sample per placed point: a span that is not halved adds only its start.
  std::vector<Sample> out;
  out.reserve(placed.size());
  Sample from{placed.front(), placed_point(0)};
  for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
    const Sample to{placed[i + 1], placed_point(i + 1)};
    solid::subdivide(point, midpoint, from, to, 8, out, tol);
    from = to;
  }
  out.push_back(from);

  if (placement->first_end && placement->last_end) {
    if (out.front().point.distance(*placement->first_end) <= x) out.front().point = *placement->first_end;
    if (out.back().point.distance(*placement->last_end) <= x) out.back().point = *placement->last_end;
  }
  if (corners) {
    // The vertex's one point, where the use's ends lie within its reach.
    const double reach = max_first_wins(x, tolerance);
    if (out.front().point.distance(corners->first) <= reach) out.front().point = corners->first;
    if (out.back().point.distance(corners->second) <= reach) out.back().point = corners->second;
  }
  return out;
}

bool EdgeTrim::twists_between(const Vec3& a, const Vec3& b, double x) const {
  if (surface == nullptr) return false;
  std::vector<NeighbourSurface> all = faces();
  if (hints.size() != all.size()) hints.assign(all.size(), std::nullopt);
  double gate = 2 * tolerance + 2 * x;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Surface& s = *all[i].surface;
    if (is_plane(s)) continue;
    std::optional<FaceReading> ra, rb;
    if (auto qa = s.project_hint(a, hints[i])) {
      hints[i] = qa;
      if (auto n = normal_if_near(s, *qa, a, gate)) ra = FaceReading{*qa, *n};
    }
    if (auto qb = s.project_hint(b, hints[i])) {
      hints[i] = qb;
      if (auto n = normal_if_near(s, *qb, b, gate)) rb = FaceReading{*qb, *n};
    }
    if (ra && rb && stretch_excess_judged(s, a, ra->normal, b, rb->normal, ra->uv, rb->uv, x, gate) > 1) return true;
  }
  return false;
}

bool EdgeTrim::straight() const { return is_line_through_trims(curve); }

}  // namespace orvalinth_brep::trimmed_brep
