#include "orvalinth_brep_gpu/loops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "face_shape.hpp"
#include "orvalinth_brep/caps.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep/trim_subdivide.hpp"
#include "orvalinth_brep/trims.hpp"
#include "orvalinth_brep_gpu/exact_edge.hpp"
#include "orvalinth_brep_gpu/seam.hpp"
#include "rims.hpp"

namespace orvalinth_brep_gpu {

namespace {

using detail::along;
using detail::FaceShape;
using detail::Ring;
using orvalinth::math::Vec3;
using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::solid::Sample;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::TrimmedFace;
namespace period = orvalinth_brep::period;
namespace solid = orvalinth_brep::solid;

// Parameter points closer than this are one point.
constexpr double same_point = 1e-9;
constexpr unsigned refine_depth = 8;

struct Run {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> edge;
};

// The runs of one ring and, per ring point, whether the segment arriving there lies on a trim.
struct RingRuns {
  std::vector<Run> runs;
  std::vector<bool> on_trim;
};

struct Loop {
  LoopKind kind = LoopKind::unknown;
  Ring ring;
  RingRuns runs;
};

// Space point of a parameter pair, periodic parameters wrapped into the domain first.
Vec3 point_at(const FaceShape& shape, const Vec2& p) {
  const Vec2 q = period::into_domain(*shape.surface, shape.closed_u, shape.closed_v, p);
  return shape.surface->point(q.x, q.y);
}

// The parameter points of refined samples, then the last point.
Ring parameters_of(const std::vector<Sample>& samples, const Vec2& last) {
  Ring ring;
  ring.reserve(samples.size() + 1);
  for (const Sample& s : samples) ring.push_back(s.uv);
  ring.push_back(last);
  return ring;
}

// A trim's parameter-space curve sampled from t0 to t1, densified so that no step spans more
// than a quarter of a closed direction, and refined against the surface. Absent when a jump
// would need more than max_inserted_per_pair points (an infinite one included).
std::optional<Ring> pcurve_samples(const FaceShape& shape, const orvalinth::nurbs::geometry::Curve& pcurve,
                                   const LoopTrim& trim, double chord) {
  Ring points;
  for (const Vec3& p : pcurve.between(trim.t0, trim.t1)) points.push_back({p.x, p.y});
  if (trim.against_edge) std::reverse(points.begin(), points.end());
  if ((shape.closed_u || shape.closed_v) && points.size() > 1) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double qu = shape.closed_u && shape.u_hi > shape.u_lo ? (shape.u_hi - shape.u_lo) / 4 : inf;
    const double qv = shape.closed_v && shape.v_hi > shape.v_lo ? (shape.v_hi - shape.v_lo) / 4 : inf;
    Ring dense;
    dense.push_back(points.front());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const Vec2 a = points[i];
      const Vec2 d = points[i + 1] - a;
      const double ru = std::abs(d.x) / qu;
      const double rv = std::abs(d.y) / qv;
      const double r = std::isnan(rv) ? ru : std::max(ru, rv);
      if (r > 1) {
        // An infinite jump would need endless points: past the cap as well.
        const double m = std::ceil(r);
        if (!(m - 1 <= static_cast<double>(max_inserted_per_pair))) return std::nullopt;
        for (double k = 1; k < m; ++k) dense.push_back(a + d * (k / m));
      }
      dense.push_back(points[i + 1]);
    }
    points = std::move(dense);
  }
  if (points.size() < 2) return points;
  const solid::PointFn point = [&shape](const Vec2& q) { return point_at(shape, q); };
  std::vector<Sample> out;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    solid::subdivide(point, solid::MidpointFn{}, Sample{points[i], point(points[i])},
                     Sample{points[i + 1], point(points[i + 1])}, refine_depth, out, chord);
  }
  return parameters_of(out, points.back());
}

// A trim's stored edge points (or their exact resampling) projected onto the surface, threaded
// onto one branch and refined on the exact edge. `hint` is the loop's running hint.
Ring edge_samples(const FaceShape& shape, const TrimmedBrep& body, const LoopTrim& trim,
                  const std::vector<Vec3>& stored, double tolerance, double chord, std::optional<Vec2>& hint) {
  std::vector<Vec3> points = stored;
  if (trim.against_edge) std::reverse(points.begin(), points.end());
  if (auto exact = exact_edge_points(body, trim, points, tolerance)) points = std::move(*exact);
  const Surface& surface = *shape.surface;
  const std::optional<Vec2> anchor = hint;
  Ring uv;
  for (const Vec3& p : points) {
    if (auto q = surface.project_hint(p, hint)) {
      uv.push_back(*q);
      hint = q;
    }
  }
  if (uv.size() < 2) return uv;
  orvalinth_brep::trimmed_brep::take_free_parameter_from_neighbours(surface, uv);
  const bool gu = !shape.analytic && shape.closed_u;
  const bool gv = !shape.analytic && shape.closed_v;
  period::thread_onto_branch(uv, anchor, gu, gv, hint, shape.pu, shape.pv);

  const orvalinth::nurbs::geometry::Curve* curve =
      trim.curve && *trim.curve < body.edge_curves.size() ? &body.edge_curves[*trim.curve] : nullptr;
  double edge_tolerance = 0;
  if (trim.edge) {
    if (auto it = body.edge_tolerances.find(*trim.edge); it != body.edge_tolerances.end()) edge_tolerance = it->second;
  }
  orvalinth_brep::trimmed_brep::HalveOnEdge config;
  config.curve = curve;
  config.gate = 2 * (edge_tolerance + tolerance);
  config.period_u = shape.pu;
  config.period_v = shape.pv;
  config.projecting = &surface;
  config.evaluating = &surface;
  config.wrap_u = gu;
  config.wrap_v = gv;
  config.snap_u = gu;
  config.snap_v = gv;
  const solid::MidpointFn midpoint = orvalinth_brep::trimmed_brep::halve_on_edge(config);
  const solid::PointFn point = [&shape](const Vec2& q) { return point_at(shape, q); };
  std::vector<Sample> out;
  for (std::size_t i = 0; i + 1 < uv.size(); ++i) {
    solid::subdivide_on_edge(point, midpoint, Sample{uv[i], point(uv[i])}, Sample{uv[i + 1], point(uv[i + 1])},
                             refine_depth, out, chord);
  }
  return parameters_of(out, uv.back());
}

// Appends a trim's samples to the loop's ring, skipping points on the ring's last point, and
// records the trim's run from the ring's last point before it.
void append_trim(Loop& loop, const Ring& samples, std::optional<std::uint64_t> edge) {
  if (samples.empty()) return;
  Ring& ring = loop.ring;
  const std::uint64_t start = ring.empty() ? 0 : ring.size() - 1;
  const bool gap = ring.empty() || !(samples.front().distance(ring.back()) <= same_point);
  bool first = true;
  std::size_t added = 0;
  for (const Vec2& s : samples) {
    if (!ring.empty() && s.distance(ring.back()) <= same_point) continue;
    ring.push_back(s);
    loop.runs.on_trim.push_back(!(gap && first));
    first = false;
    ++added;
  }
  if (added > 0) loop.runs.runs.push_back({start, ring.size() - start, edge});
}

// min(1e-9 max(1, R), 1e-6 D) over the rings' points in space: R the largest distance from the
// origin, D the diagonal of their box.
double pole_tolerance(const FaceShape& shape, const std::vector<const Ring*>& rings) {
  double r = 0;
  Vec3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  bool any = false;
  for (const Ring* ring : rings) {
    for (const Vec2& p : *ring) {
      const Vec3 s = point_at(shape, p);
      r = std::fmax(r, s.length());
      lo = {std::fmin(lo.x, s.x), std::fmin(lo.y, s.y), std::fmin(lo.z, s.z)};
      hi = {std::fmax(hi.x, s.x), std::fmax(hi.y, s.y), std::fmax(hi.z, s.z)};
      any = true;
    }
  }
  const double d = any ? hi.distance(lo) : 0;
  const double big = 1e-9 * std::fmax(1, r);
  const double t = std::min(big, 1e-6 * d);
  return std::isnan(t) ? big : t;
}

// Keeps the edge runs of ring `k` on their points after a point was inserted at index i into a
// ring of length `before`.
void shift_runs(std::vector<EdgeRun>& runs, std::uint64_t k, std::uint64_t i, std::uint64_t before) {
  for (EdgeRun& run : runs) {
    if (run.ring != k) continue;
    const std::uint64_t start = run.start;
    if (start >= i) ++run.start;
    if (run.count > 1 && before > 0 && (before + i - start - 1) % before < run.count - 1) ++run.count;
  }
}

// Unwraps a ring across the seams and closes a remaining period jump across a pole, keeping the
// runs of ring `k` in step.
void seam_and_pole(const FaceShape& shape, Ring& ring, const std::vector<bool>& on_trim, double tolerance,
                   std::vector<EdgeRun>& runs, std::uint64_t k) {
  unwrap_across_seam(ring, shape.seam_periods());
  const std::uint64_t before = ring.size();
  const auto inserted = close_across_a_pole(ring, shape.seam_periods(), *shape.surface, on_trim, tolerance);
  std::uint64_t length = before;
  for (std::uint64_t i : inserted) shift_runs(runs, k, i, length++);
}

// Whether a single loop on a closed surface closes across a pole: its unwrapped ends differ by
// more than half a period somewhere, and closing across a pole brings them within half a period.
bool closes_across_a_pole(const FaceShape& shape, const Ring& ring) {
  Ring unwrapped = ring;
  unwrap_across_seam(unwrapped, shape.seam_periods());
  const double tolerance = pole_tolerance(shape, {&unwrapped});
  Ring closed = unwrapped;
  close_across_a_pole(closed, shape.seam_periods(), *shape.surface, {}, tolerance);
  if (unwrapped.empty() || closed.empty()) return false;
  bool open = false, shut = true;
  for (int axis = 0; axis < 2; ++axis) {
    if (!shape.closed(axis)) continue;
    const double half = shape.period(axis) / 2;
    if (std::abs(along(unwrapped.back(), axis) - along(unwrapped.front(), axis)) > half) open = true;
    if (!(std::abs(along(closed.back(), axis) - along(closed.front(), axis)) <= half)) shut = false;
  }
  return open && shut;
}

}  // namespace

std::optional<FaceLoops> build_loops(const TrimmedBrep& body, const TrimmedFace& face, const Surface& surface,
                                     double tolerance) {
  const FaceShape shape = FaceShape::of(surface, face.reversed, body.oriented);
  const double chord = std::max(tolerance, 1e-9);

  // Sampling the loops.
  std::vector<Loop> loops;
  bool degenerate = false, seen = false;
  for (const auto loop_index : face.loops) {
    if (loop_index >= body.loops.size()) return std::nullopt;
    const auto& source = body.loops[loop_index];
    Loop loop{source.kind, {}, {}};
    std::optional<Vec2> hint;
    for (const auto trim_index : source.trims) {
      if (trim_index >= body.trims.size()) continue;
      const LoopTrim& trim = body.trims[trim_index];
      Ring samples;
      if (trim.pcurve && *trim.pcurve < body.pcurves.size() && body.pcurves[*trim.pcurve]) {
        auto sampled = pcurve_samples(shape, *body.pcurves[*trim.pcurve], trim, chord);
        if (!sampled) continue;
        samples = std::move(*sampled);
      } else if (trim.points && *trim.points < body.edge_points.size() &&
                 body.edge_points[*trim.points].size() >= 2) {
        samples = edge_samples(shape, body, trim, body.edge_points[*trim.points], tolerance, chord, hint);
      } else {
        continue;
      }
      if (!samples.empty()) hint = samples.back();
      append_trim(loop, samples, trim.edge);
    }
    Ring& ring = loop.ring;
    if (ring.size() >= 2 && ring.front().distance(ring.back()) <= same_point) {
      ring.pop_back();
      loop.runs.on_trim.pop_back();
    } else if (!loop.runs.runs.empty()) {
      ++loop.runs.runs.back().count;
    }
    if (loop.kind == LoopKind::slit) continue;
    if (!ring.empty()) seen = true;
    if (ring.size() > 2) {
      loops.push_back(std::move(loop));
    } else if (!ring.empty()) {
      degenerate = true;
    }
  }

  // Faces without kept loops: the whole surface, or collapsed.
  if (loops.empty()) {
    if (seen) return FaceLoops{};
    const orvalinth_brep::trimmed::SurfacePatch patch(surface);
    auto whole = period::whole_surface_trim(patch);
    if (!whole) return std::nullopt;
    return FaceLoops{std::move(*whole), {}, {}};
  }

  // The whole surface with holes.
  if (!degenerate) {
    std::vector<Ring> rings;
    for (const Loop& loop : loops) rings.push_back(loop.ring);
    if (auto whole = detail::whole_surface_test(shape, rings)) {
      if (detail::whole_surface_window(shape, *whole)) {
        return FaceLoops{std::move(whole->outer), std::move(whole->holes), {}};
      }
    }
  }

  // A single loop round a closed surface that pinches to a point gets the pinch line as a second
  // loop.
  if (loops.size() == 1 && (shape.closed_u || shape.closed_v) && !closes_across_a_pole(shape, loops.front().ring)) {
    const orvalinth_brep::trimmed::SurfacePatch patch(surface);
    if (auto pinch = period::pinch_isoline(patch, loops.front().ring, face.reversed)) {
      loops.push_back(Loop{LoopKind::unknown, std::move(*pinch), {}});
    }
  }

  // Outer, holes and edge runs.
  FaceLoops out;
  out.outer = std::move(loops.front().ring);
  std::vector<std::vector<bool>> on_trim;
  on_trim.push_back(std::move(loops.front().runs.on_trim));
  for (std::size_t k = 0; k < loops.size(); ++k) {
    for (const Run& run : loops[k].runs.runs) out.edge_runs.push_back({run.edge, k, run.start, run.count});
    if (k == 0) continue;
    out.holes.push_back(std::move(loops[k].ring));
    on_trim.push_back(std::move(loops[k].runs.on_trim));
  }
  auto lengths = [&out] {
    std::vector<std::size_t> n{out.outer.size()};
    for (const Ring& h : out.holes) n.push_back(h.size());
    return n;
  };

  if (shape.closed_u || shape.closed_v) {
    // Seams and poles.
    std::vector<const Ring*> all{&out.outer};
    for (const Ring& h : out.holes) all.push_back(&h);
    const double tol = pole_tolerance(shape, all);
    seam_and_pole(shape, out.outer, on_trim[0], tol, out.edge_runs, 0);
    for (std::size_t k = 0; k < out.holes.size(); ++k) {
      Ring& hole = out.holes[k];
      seam_and_pole(shape, hole, on_trim[k + 1], tol, out.edge_runs, k + 1);
      if (shape.closed_u) period::hole_onto_outers_turn(out.outer, hole, 0, shape.pu);
      if (shape.closed_v) period::hole_onto_outers_turn(out.outer, hole, 1, shape.pv);
    }
  }
  const std::vector<std::size_t> recorded = lengths();

  // Centring general surfaces on the turn nearest the middle of the domain.
  if (!shape.analytic) {
    for (int axis = 0; axis < 2; ++axis) {
      const double P = shape.period(axis);
      if (!shape.closed(axis) || P == 0) continue;
      const detail::Extent e = detail::extent_of(out.outer, axis);
      const double c = (e.min + e.max) / 2;
      const double k = std::round((shape.lo(axis) + shape.hi(axis) - 2 * c) / (2 * P));
      if (k == 0 || !std::isfinite(k)) continue;
      detail::move_along(out.outer, axis, k * P);
      for (Ring& h : out.holes) detail::move_along(h, axis, k * P);
    }
  }

  // Rims and bands.
  if (shape.closed_u || shape.closed_v) {
    if (!detail::stitch_straight_rims(shape, out.outer, out.holes)) detail::join_band(shape, out.outer, out.holes);
  }

  if (lengths() != recorded) out.edge_runs.clear();
  return out;
}

}  // namespace orvalinth_brep_gpu
