#include "orvalinth_brep/face_rings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/minmax.hpp"
#include "orvalinth_brep/stations.hpp"
#include "ring_detail.hpp"

namespace orvalinth_brep::solid {

using ring_detail::trace;

namespace {

// "[Some(3), None]".
std::string edge_list(const FaceLoop& loop) {
  std::string out("[");
  for (std::size_t i = 0; i < loop.trims.size(); ++i) {
    if (i > 0) out.append(", ");
    const auto edge = loop.trims[i]->edge();
    if (edge) {
      out.append("Some(");
      out.append(std::to_string(*edge));
      out.push_back(')');
    } else {
      out.append("None");
    }
  }
  out.push_back(']');
  return out;
}

// Takes back the space points a rejected ring fixed for its edges, so that the faces across
// those edges sample them for themselves rather than take points of a ring nobody meshes.
void withdraw_fixed(RingStores stores, const SampledRing& failed) {
  const auto held =
      stores.fixed_lock != nullptr ? std::unique_lock(*stores.fixed_lock) : std::unique_lock<orvalinth::ShortLock>();
  for (const EdgeId id : failed.fixed_edges) stores.fixed.erase(id);
}

// One loop sampled into a ring: a first attempt, and when it does not close, a second one from
// the seed one lap leaves and a third unseeded one.
SampledRing sample_loop(const FaceLoop& loop, const Patch& surface, RingStores stores, const RingSettings& settings) {
  const Seed seed;
  const std::span<const Trim* const> trims(loop.trims);
  SampledRing ring = ring_shared_from(trims, surface, stores.fixed, seed, settings, stores.straight, stores.provenance,
                                      stores.fixed_lock);
  if (ring.closed) return ring;
  trace([&] {
    return "loop did not close on its own branch (" + std::to_string(ring.uv.size()) +
           " points): sampled again from the seed one lap names, then unseeded";
  });
  withdraw_fixed(stores, ring);
  Seed lap_seed = seed;
  for (const Trim* trim : loop.trims) (void)trim->samples(lap_seed, settings.tolerance);
  ring = ring_shared_from(trims, surface, stores.fixed, lap_seed, settings, stores.straight, stores.provenance,
                          stores.fixed_lock);
  if (ring.closed) return ring;
  withdraw_fixed(stores, ring);
  return ring_shared_from(trims, surface, stores.fixed, seed, settings, stores.straight, stores.provenance,
                          stores.fixed_lock);
}

// Moves every ring that winds round a closed direction by whole periods so that its smallest
// coordinate lies in [lo, lo + period).
void into_domain_turn(std::vector<RingEntry>& rings, const Patch& surface) {
  const auto [cu, cv] = surface.closed();
  const auto [ur, vr] = surface.param_domain();
  for (const int axis : {0, 1}) {
    if (!(axis == 0 ? cu : cv)) continue;
    const auto range = axis == 0 ? ur : vr;
    const double width = std::abs(range.second - range.first);
    if (!std::isfinite(width) || width == 0) continue;
    const double lo = min_ignoring_nan(range.first, range.second);
    auto at = [axis](Vec2& p) -> double& { return axis == 0 ? p.x : p.y; };
    for (auto& ring : rings) {
      if (ring.uv.empty()) continue;
      if (!(std::abs(at(ring.uv.back()) - at(ring.uv.front())) > width * 0.5)) continue;
      double smallest = std::numeric_limits<double>::infinity();
      for (Vec2& p : ring.uv) smallest = min_ignoring_nan(smallest, at(p));
      const double k = std::floor((smallest - lo) / width + 1e-6);
      if (!std::isfinite(k) || k == 0) continue;
      for (Vec2& p : ring.uv) at(p) -= k * width;
    }
  }
}

// How far, in chordal tolerances, a ring may stray from its edges before the face is left out.
constexpr double ring_stray_tolerances = 8;

// The first step of a ring whose parameters do not follow its space points: the surface at the
// step's parameter midpoint lies farther from the chord of the two points than `bound` and than
// the chord is long (an arc sags from its chord by at most half the chord, and points fixed for
// finite-element sizes may lie an arc apart). A patch folded on itself can take an edge's points
// at parameters on another sheet of the fold, where each point alone sits on the surface but the
// parameters between them run far off, and a fill of such a ring would bridge across the fold.
std::optional<std::size_t> stray_step(const Patch& surface, const SampledRing& ring, double bound) {
  if (ring.uv.empty() || ring.points.empty()) return std::nullopt;
  const std::size_t n = std::min(ring.uv.size(), ring.points.size());
  // The closing step of a ring that winds round a closed direction spans a whole period.
  const auto [cu, cv] = surface.closed();
  const std::size_t steps = cu || cv ? n - 1 : n;
  for (std::size_t i = 0; i < steps; ++i) {
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    const Vec2 m{(ring.uv[i].x + ring.uv[j].x) / 2, (ring.uv[i].y + ring.uv[j].y) / 2};
    const double off = distance_to_segment(ring_detail::wrapped_point(surface, m), ring.points[i], ring.points[j]);
    if (off > bound && off > ring.points[i].distance(ring.points[j])) return i;
  }
  return std::nullopt;
}

}  // namespace

bool closes_through_a_pole(const Patch& surface, std::span<const Vec2> uv, std::span<const Vec3> points) {
  if (uv.empty() || points.empty()) return false;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double f = 0;
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const Vec3& p : points) {
    f = max_ignoring_nan(f, p.length());
    lo = {min_ignoring_nan(lo.x, p.x), min_ignoring_nan(lo.y, p.y), min_ignoring_nan(lo.z, p.z)};
    hi = {max_ignoring_nan(hi.x, p.x), max_ignoring_nan(hi.y, p.y), max_ignoring_nan(hi.z, p.z)};
  }
  const bool empty_box = !(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z);
  const double e = empty_box ? 0 : (hi - lo).length() * 1e-6;
  const double t = min_ignoring_nan(max_ignoring_nan(f, 1) * 1e-9, e);
  if ((points.back() - points.front()).length() > t) return false;
  Vec2 m{(uv.front().x + uv.back().x) / 2, (uv.front().y + uv.back().y) / 2};
  const Vec3 at = ring_detail::wrapped_point(surface, m);
  return (at - points.front()).length() <= t;
}

std::optional<FaceRings> face_rings(const SolidFace& face, const Patch& surface, RingStores stores, double tolerance,
                                    double edge_ceiling, double share, bool* folded) {
  const RingSettings settings{tolerance * share, edge_ceiling};
  std::vector<RingEntry> rings;
  bool any_points = false;
  for (const FaceLoop& loop : face.loops) {
    SampledRing ring = sample_loop(loop, surface, stores, settings);
    trace([&] {
      std::string text("loop ");
      text.append(loop_kind_name(loop.kind));
      text.append(": edges ");
      text.append(edge_list(loop));
      if (ring.points.empty()) {
        text.append(", sampled to nothing (a vertex loop, or a singular trim)");
      } else {
        text.append(", ring ");
        text.append(std::to_string(ring.uv.size()));
        text.append(" points, ");
        text.append(meshdbg::p3(ring.points.front()));
        text.append(" .. ");
        text.append(meshdbg::p3(ring.points.back()));
      }
      return text;
    });
    meshdbg::ring("loop as sampled", ring.uv, ring.points);
    if (loop.kind == LoopKind::slit) continue;
    if (ring.uv.size() >= 3) {
      if (const auto step = stray_step(surface, ring, ring_stray_tolerances * tolerance)) {
        trace([&] {
          return "ring step " + std::to_string(*step) +
                 " leaves its edges: the parameters cross a fold of the surface, the face is left out";
        });
        // Its points off the edges (the surface between parameters on two sheets) would
        // otherwise become the edge points of the faces across: spikes standing out of them.
        withdraw_fixed(stores, ring);
        if (folded != nullptr) *folded = true;
        return std::nullopt;
      }
    }
    if (ring.uv.size() < 3) {
      if (!ring.uv.empty()) any_points = true;
      continue;
    }
    any_points = true;
    // Space points the sampling left out are evaluated on the surface by the reading.
    rings.push_back({loop.kind, std::move(ring.uv), std::move(ring.points)});
  }
  into_domain_turn(rings, surface);

  ReadingContext context;
  context.any_points = any_points;
  context.all_oriented = true;
  for (const FaceLoop& loop : face.loops) {
    for (const Trim* trim : loop.trims) context.all_oriented = context.all_oriented && trim->oriented();
  }
  context.reversed = face.reversed;
  context.tolerance = tolerance;
  context.edge_ceiling = edge_ceiling;
  return read_rings(std::move(rings), surface, context);
}

}  // namespace orvalinth_brep::solid
