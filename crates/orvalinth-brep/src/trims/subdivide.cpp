/*
 * Refines a trim's span between two samples by recursive halving, appending the samples in order
 * from a towards b. Three entry points share one recursion and differ in the split test and in
 * whether a finder may place the midpoint. The last function builds such a finder: it aims at an
 * edge curve or the chord's middle, projects that target onto one surface and evaluates the result
 * on another.
 */
#include "orvalinth_brep/trim_subdivide.hpp"

#include <cmath>

#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep/stations.hpp"
#include "orvalinth_brep/trims.hpp"

namespace orvalinth_brep::solid {

namespace {

// Which test splits a span: the chord test alone (the finder only places the midpoint), or the
// finder's edge point first (split when the parameter middle strays from both halves through it).
enum class Rule { chord, edge_point };

// Each leaf span appends only its start, so neighbouring spans never repeat a joint and the caller
// must add the final b itself. A depth of 3 gives at most 8 samples.
void halve(const PointFn& point, const MidpointFn& midpoint, const Sample& a, const Sample& b, unsigned depth,
           std::vector<Sample>& out, double tolerance, Rule rule) {
  if (depth == 0) {
    out.push_back(a);
    return;
  }
  Vec2 um = (a.uv + b.uv) * 0.5;
  Vec3 pm = point(um);
  Vec3 c = (a.point + b.point) * 0.5;
  // Every test is "greater than", so a NaN distance stops the halving.
  std::optional<Sample> m;
  bool split = false;
  if (rule == Rule::chord) {
    split = pm.distance(c) > tolerance;
    if (split && midpoint) m = midpoint(a, b);
  } else {
    if (midpoint) m = midpoint(a, b);
    split = m ? min_ignoring_nan(distance_to_segment(pm, a.point, m->point),
                                 distance_to_segment(pm, m->point, b.point)) > tolerance
              : pm.distance(c) > tolerance;
  }
  if (!split) {
    out.push_back(a);
    return;
  }
  // With no finder, or one that declined, the split falls back to the parameter middle already
  // evaluated.
  if (!m) m = Sample{um, pm};
  halve(point, midpoint, a, *m, depth - 1, out, tolerance, rule);
  halve(point, midpoint, *m, b, depth - 1, out, tolerance, rule);
}

}  // namespace

void subdivide(const PointFn& point, const MidpointFn& midpoint, const Sample& a, const Sample& b, unsigned depth,
               std::vector<Sample>& out, double tolerance) {
  halve(point, midpoint, a, b, depth, out, tolerance, Rule::chord);
}

void subdivide_trim(const PointFn& point, const Sample& a, const Sample& b, unsigned depth, std::vector<Sample>& out,
                    double tolerance) {
  halve(point, MidpointFn{}, a, b, depth, out, tolerance, Rule::chord);
}

void subdivide_on_edge(const PointFn& point, const MidpointFn& midpoint, const Sample& a, const Sample& b,
                       unsigned depth, std::vector<Sample>& out, double tolerance) {
  halve(point, midpoint, a, b, depth, out, tolerance, Rule::edge_point);
}

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed_brep {

using solid::Sample;

solid::MidpointFn halve_on_edge(HalveOnEdge config) {
  return [config](const Sample& a, const Sample& b) -> std::optional<Sample> {
    if (config.projecting == nullptr || config.evaluating == nullptr) return std::nullopt;
    double half = b.point.distance(a.point) / 2;
    Vec3 c = (a.point + b.point) * 0.5;
    Vec3 target = c;
    std::optional<Vec3> on_edge;
    if (config.curve != nullptr) on_edge = curve_between(*config.curve, a.point, b.point, config.gate, config.answers);
    // An edge point half a chord or more from the chord's middle is rejected; coincident ends make
    // half zero, so none passes.
    if (on_edge && on_edge->distance(c) < half) {
      target = *on_edge;
    } else if (!config.fallback) {
      return std::nullopt;
    }
    Vec2 um = (a.uv + b.uv) * 0.5;
    auto evaluate = [&](const Vec2& q) {
      // Wrapping applies to the evaluation only; the stored uv stays unwrapped, on the branch of
      // its neighbours.
      Vec2 w = period::into_domain(*config.evaluating, config.wrap_u, config.wrap_v, q);
      return config.evaluating->point(w.x, w.y);
    };
    std::optional<Sample> best;
    double best_distance = 0;
    const Vec2 guesses[3] = {um, a.uv, b.uv};
    for (int i = 0; i < 3; ++i) {
      // The end parameters serve as further guesses only while no candidate lies within the gate.
      if (i > 0 && best && best_distance <= config.gate) break;
      auto q = config.projecting->project_hint(target, guesses[i]);
      if (!q) continue;
      // Shifts by whole periods to the branch nearest um: with period 10, um.x 9.8 and q->x 0.1,
      // the result is 10.1.
      if (config.snap_u && config.period_u > 0) q->x += std::round((um.x - q->x) / config.period_u) * config.period_u;
      if (config.snap_v && config.period_v > 0) q->y += std::round((um.y - q->y) / config.period_v) * config.period_v;
      Vec3 p = evaluate(*q);
      double d = p.distance(target);
      if (!best || d < best_distance) {
        best = Sample{*q, p};
        best_distance = d;
      }
    }
    if (!best) return std::nullopt;
    Vec3 pm = evaluate(um);
    // With fallback, the candidate may miss its target by no more than the parameter middle misses
    // the chord's.
    double limit = config.fallback ? pm.distance(c) : config.gate;
    // The strict comparisons also refuse spans whose ends coincide in space or in uv.
    if (best->point.distance(target) <= limit && best->point.distance(pm) < half &&
        best->uv.distance(um) < b.uv.distance(a.uv))
      return best;
    return std::nullopt;
  };
}

}  // namespace orvalinth_brep::trimmed_brep
