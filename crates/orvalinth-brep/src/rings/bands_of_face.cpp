/*
 * Builds single closed rings on a parametric surface, either round a parameter window or from two
 * rims that each wind round a closed direction and bound a strip between them. Parameters and
 * space points travel as parallel lists, so reversals, rotations and closing points are applied to
 * both. Rims are first put on a continuous branch and given a direction, then shifted by whole
 * periods, and only then joined by refined connectors, which would otherwise run across extra
 * laps. Both joins work on copies, so a failed one leaves the caller's rings as they were.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth_brep/bands.hpp"
#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/minmax.hpp"
#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep/stations.hpp"
#include "orvalinth_brep/trim_subdivide.hpp"
#include "ring_detail.hpp"

namespace orvalinth_brep::solid {

using ring_detail::low_and_width;
using ring_detail::wrapped_point;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr unsigned depth = 8;

// The refined segment from p to q: the subdivision's samples, then q.
std::vector<Sample> connector(const PointFn& point, Vec2 p, Vec2 q, double tolerance) {
  std::vector<Sample> out;
  const Sample a{p, point(p)};
  const Sample b{q, point(q)};
  subdivide_trim(point, a, b, depth, out, tolerance);
  out.push_back(b);
  return out;
}

void append(RingEntry& ring, const Sample& s) {
  ring.uv.push_back(s.uv);
  ring.points.push_back(s.point);
}

// Its own inverse, so the same call takes a ring into the working frame for axis 1 and back out of
// it.
Vec2 swapped(Vec2 p) { return {p.y, p.x}; }

// Moves every point after the first onto its predecessor's branch along x.
void unwrap_x(std::vector<Vec2>& uv, double w) {
  // Each step is reduced to at most half a period: with w 360 the pair 350, 10 has d = -340,
  // rounds to -1 turn and becomes 350, 370. A point is measured from its already moved
  // predecessor, so the loop must run forwards, and w must not be zero.
  for (std::size_t i = 1; i < uv.size(); ++i) {
    const double d = uv[i].x - uv[i - 1].x;
    uv[i].x = uv[i - 1].x + d - std::round(d / w) * w;
  }
}

double mean(const std::vector<Vec2>& uv, bool x) {
  // An empty list gives 0 / 0, a NaN, which is why two_rim_band turns away empty rims first.
  double sum = 0;
  for (const Vec2& p : uv) sum += x ? p.x : p.y;
  return sum / static_cast<double>(uv.size());
}

// Drops the closing point, rotates both lists left by `by`, and appends the new first point.
void rotate_closed(RingEntry& ring, std::size_t by) {
  // The closing point comes off first so that it does not end up inside the lap: A B C D A rotated
  // by 2 becomes C D A B C. The new closing parameter is a plain copy without a period added, so a
  // winding ring needs its branch rebuilt afterwards, as stitch_band does with rethread.
  if (ring.uv.size() < 2) return;
  ring.uv.pop_back();
  if (!ring.points.empty()) ring.points.pop_back();
  std::rotate(ring.uv.begin(), ring.uv.begin() + static_cast<std::ptrdiff_t>(by % ring.uv.size()), ring.uv.end());
  if (!ring.points.empty()) {
    std::rotate(ring.points.begin(), ring.points.begin() + static_cast<std::ptrdiff_t>(by % ring.points.size()),
                ring.points.end());
  }
  ring.uv.push_back(ring.uv.front());
  if (!ring.points.empty()) ring.points.push_back(ring.points.front());
}

void reverse(RingEntry& ring) {
  std::reverse(ring.uv.begin(), ring.uv.end());
  std::reverse(ring.points.begin(), ring.points.end());
}

}  // namespace

// Walks the four sides twice: first at even samples, which give the window's size and show which
// sides collapse to a point, then at the corners and stations, refining between neighbours.
RingEntry window_ring(const Patch& surface, const Window& window, std::size_t count, bool wrapped, double tolerance,
                      double edge_ceiling) {
  const std::size_t m = std::max<std::size_t>(count / 4, 1);
  const PointFn point = [&](const Vec2& p) { return wrapped ? wrapped_point(surface, p) : surface.point(p.x, p.y); };
  struct Side {
    Vec2 start, end;
  };
  const Side sides[4] = {{{window.a0, window.b0}, {window.a1, window.b0}},
                         {{window.a1, window.b0}, {window.a1, window.b1}},
                         {{window.a1, window.b1}, {window.a0, window.b1}},
                         {{window.a0, window.b1}, {window.a0, window.b0}}};
  std::vector<std::vector<Vec2>> side_uv(4);
  std::vector<std::vector<Vec3>> side_xyz(4);
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (int s = 0; s < 4; ++s) {
    for (std::size_t i = 0; i < m; ++i) {
      // start + i (end - start) / m, the start corner included, the end corner not.
      const Vec2 q{sides[s].start.x + static_cast<double>(i) * (sides[s].end.x - sides[s].start.x) / static_cast<double>(m),
                   sides[s].start.y + static_cast<double>(i) * (sides[s].end.y - sides[s].start.y) / static_cast<double>(m)};
      const Vec3 x = point(q);
      side_uv[static_cast<std::size_t>(s)].push_back(q);
      side_xyz[static_cast<std::size_t>(s)].push_back(x);
      lo = {min_ignoring_nan(lo.x, x.x), min_ignoring_nan(lo.y, x.y), min_ignoring_nan(lo.z, x.z)};
      hi = {max_ignoring_nan(hi.x, x.x), max_ignoring_nan(hi.y, x.y), max_ignoring_nan(hi.z, x.z)};
    }
  }
  const Vec3 extent = hi - lo;
  const double size = max_ignoring_nan(max_ignoring_nan(extent.x, extent.y), extent.z);
  // The limit for a collapsed side is relative to the largest box extent: an extent of 200 gives
  // 2e-4.
  const double pole_eps = size * 1e-6;
  // The window may run backwards in either direction, so its ends are sorted for this query while
  // the walk below keeps the original direction.
  const auto [us, vs] = filler_stations(surface, std::min(window.a0, window.a1), std::min(window.b0, window.b1),
                                        std::max(window.a0, window.a1), std::max(window.b0, window.b1), tolerance,
                                        edge_ceiling);
  std::vector<Vec2> corners;
  for (int s = 0; s < 4; ++s) {
    const auto& uv = side_uv[static_cast<std::size_t>(s)];
    const auto& xyz = side_xyz[static_cast<std::size_t>(s)];
    const bool pole =
        std::all_of(xyz.begin(), xyz.end(), [&](const Vec3& x) { return (x - xyz.front()).length() <= pole_eps; });
    if (pole) {
      // The points of a collapsed side coincide in space, so the even samples are what keeps its
      // extent present in the parameters.
      corners.insert(corners.end(), uv.begin(), uv.end());
      continue;
    }
    const Side& side = sides[s];
    corners.push_back(side.start);
    const bool along_u = s % 2 == 0;
    const double a = along_u ? side.start.x : side.start.y;
    const double b = along_u ? side.end.x : side.end.y;
    const auto& stations = along_u ? us : vs;
    const double low = std::min(a, b), high = std::max(a, b);
    std::vector<double> inner;
    for (const double t : stations) {
      if (low < t && t < high) inner.push_back(t);
    }
    // A side from 3 to 0 with inner stations 1, 2 needs them as 2, 1, or the ring would double
    // back on itself.
    if (a > b) std::reverse(inner.begin(), inner.end());
    for (const double t : inner) corners.push_back(along_u ? Vec2{t, side.start.y} : Vec2{side.start.x, t});
  }
  corners.push_back(corners.front());

  const double t = max_ignoring_nan(tolerance, 1e-9);
  std::vector<Sample> samples;
  Sample previous{corners[0], point(corners[0])};
  for (std::size_t i = 1; i < corners.size(); ++i) {
    const Sample next{corners[i], point(corners[i])};
    subdivide_trim(point, previous, next, depth, samples, t);
    previous = next;
  }
  // Each refined segment leaves out its end, where the next one starts, so the last corner is
  // added here and the ring ends on a repeat of its first point.
  samples.push_back(previous);
  RingEntry ring{LoopKind::outer, {}, {}};
  ring.uv.reserve(samples.size());
  ring.points.reserve(samples.size());
  for (const Sample& s : samples) append(ring, s);
  return ring;
}

// Brings both rims into a frame where the winding runs along x, orders them as a and b, makes both
// run upwards and lines b up with a. The band is then a forwards, a connector, b backwards and a
// connector home. Nothing is returned when a rim is empty or does not wind, or when the rims
// cross.
std::optional<RingEntry> two_rim_band(const Patch& surface, const RingEntry& first, const RingEntry& second,
                                      unsigned axis, bool reversed, double tolerance) {
  const auto [cu, cv] = surface.closed();
  const auto [ur, vr] = surface.param_domain();
  const double w = low_and_width(axis == 0 ? ur : vr).second;
  const double cw = low_and_width(axis == 0 ? vr : ur).second;
  const bool closed_across = axis == 0 ? cv : cu;
  if (!(w > 0)) return std::nullopt;
  auto frame = [&](const RingEntry& ring) {
    RingEntry out = ring;
    if (axis == 1) {
      for (Vec2& p : out.uv) p = swapped(p);
    }
    unwrap_x(out.uv, w);
    return out;
  };
  RingEntry copies[2] = {frame(first), frame(second)};
  double span[2];
  for (int k = 0; k < 2; ++k) {
    if (copies[k].uv.empty()) return std::nullopt;
    span[k] = copies[k].uv.back().x - copies[k].uv.front().x;
    // A winding rim runs more than half a period from end to end even without its closing point;
    // the negated test also turns away a NaN.
    if (!(std::abs(span[k]) > w * 0.5)) return std::nullopt;
  }
  int a_index = 0;
  if (closed_across) {
    // Across a second closed direction neither rim is the lower one, so their directions decide,
    // and they must be opposite. For axis 0 with reversed unset, the rim with the positive run
    // becomes a; setting reversed or using axis 1 flips that choice, and both together cancel out.
    if ((span[0] > 0) == (span[1] > 0)) return std::nullopt;
    a_index = (span[0] > 0) != (reversed == (axis == 1)) ? 1 : 0;
  } else {
    a_index = mean(copies[1].uv, false) < mean(copies[0].uv, false) ? 1 : 0;
  }
  RingEntry a = std::move(copies[a_index]);
  RingEntry b = std::move(copies[1 - a_index]);
  for (RingEntry* rim : {&a, &b}) {
    if (rim->uv.back().x < rim->uv.front().x) reverse(*rim);
    // A rim such as 0, 90, 180, 270 with w 360 gets 360 appended, together with its first space
    // point. The factor just below one lets a full turn with rounding error pass as complete.
    if (0.999999999 * w > rim->uv.back().x - rim->uv.front().x) {
      rim->uv.push_back({rim->uv.front().x + w, rim->uv.front().y});
      rim->points.push_back(rim->points.front());
    }
  }
  // Starts b at the vertex nearest to a's start modulo the period, which keeps the connectors
  // short along the winding. With w 360, a starting at 10 and a vertex at 350, r is 340 and the
  // distance is min(340, 20) = 20.
  if (b.uv.size() >= 3) {
    const bool spans = b.uv.back().x - b.uv.front().x >= 0.999999999 * w;
    const std::size_t n = spans ? b.uv.size() - 1 : b.uv.size();
    std::size_t j = 0;
    double best = inf;
    for (std::size_t i = 0; i < n; ++i) {
      double r = std::fmod(b.uv[i].x - a.uv.front().x, w);
      if (r < 0) r += w;
      const double d = std::min(r, w - r);
      if (d < best) {
        best = d;
        j = i;
      }
    }
    if (j > 0) {
      // The closing duplicate must go before the rotation; the lap is then unwrapped across its
      // old joint and closed again one period on.
      if (spans) {
        b.uv.pop_back();
        b.points.pop_back();
      }
      std::rotate(b.uv.begin(), b.uv.begin() + static_cast<std::ptrdiff_t>(j), b.uv.end());
      std::rotate(b.points.begin(), b.points.begin() + static_cast<std::ptrdiff_t>(j), b.points.end());
      unwrap_x(b.uv, w);
      b.uv.push_back({b.uv.front().x + w, b.uv.front().y});
      b.points.push_back(b.points.front());
    }
  }
  // Only whole periods are added, so b keeps its place on the surface: means of 180 for a and 540
  // for b with w 360 move b by -360.
  const double kx = std::round((mean(a.uv, true) - mean(b.uv, true)) / w) * w;
  if (kx != 0) {
    for (Vec2& p : b.uv) p.x += kx;
  }
  if (closed_across && cw != 0) {
    // Puts b's mean less than one period above a's: with a at 8, b at 3 and a period of 10, the
    // floor is -1 and b moves to 13.
    const double ky = std::floor((mean(b.uv, false) - mean(a.uv, false)) / std::abs(cw)) * std::abs(cw);
    if (ky != 0) {
      for (Vec2& p : b.uv) p.y -= ky;
    }
  }
  if (period::rims_cross(a.uv, b.uv, w)) return std::nullopt;

  // Evaluation wraps along the winding direction only, in the surface's own frame.
  const PointFn point = [&](const Vec2& p) {
    return wrapped_point(surface, axis == 1 ? swapped(p) : p, axis == 0, axis == 1);
  };
  RingEntry band{LoopKind::outer, a.uv, a.points};
  // The connectors end on the rims' own points, not on the surface evaluated there: a rim's
  // points are its edge's, shared with the neighbouring face, and a copy a rounding away would
  // leave a crack at the joint.
  auto across = connector(point, a.uv.back(), b.uv.back(), tolerance);
  if (b.points.size() == b.uv.size()) across.back().point = b.points.back();
  // Index 0 is the connector's start, which the band already holds.
  for (std::size_t i = 1; i < across.size(); ++i) append(band, across[i]);
  for (std::size_t i = b.uv.size(); i-- > 0;) append(band, {b.uv[i], b.points[i]});
  auto back = connector(point, b.uv.front(), a.uv.front(), tolerance);
  if (a.points.size() == a.uv.size()) back.back().point = a.points.front();
  for (std::size_t i = 1; i < back.size(); ++i) append(band, back[i]);
  if (axis == 1) {
    for (Vec2& p : band.uv) p = swapped(p);
  }
  if (band.uv.size() < 3) return std::nullopt;
  return band;
}

namespace {

double& axis_of(Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }

// Closes a copy on its own branch along one direction of period w, and starts a winding copy
// where its lap spreads least.
void close_on_branch(RingEntry& ring, int axis, double w) {
  // The closing point is the first one moved a period in the direction of travel: with w 360, 0 ..
  // 270 closes at 360, and 270 .. 0 closes at -90. A ring whose ends are at most half a period
  // apart does not wind and is left alone.
  if (ring.uv.empty()) return;
  const double d = axis_of(ring.uv.back(), axis) - axis_of(ring.uv.front(), axis);
  if (w * 0.5 < std::abs(d) && std::abs(d) < w * 0.999999999) {
    Vec2 closing = ring.uv.front();
    axis_of(closing, axis) += std::copysign(w, d);
    ring.uv.push_back(closing);
    ring.points.push_back(ring.points.front());
  }
  const std::size_t n = ring.uv.size();
  if (!(std::abs(d) > w * 0.5) || n < 4 || ring.points.size() != n || !std::isfinite(w)) return;
  const double lap = axis_of(ring.uv.back(), axis) - axis_of(ring.uv.front(), axis);
  // Restarting moves points by the lap, which names the same surface points only if the lap is one
  // whole period.
  if (!(std::abs(std::abs(lap) - w) <= w * 1e-9)) return;
  double step = 0;
  for (std::size_t i = 1; i < n; ++i) {
    step = max_ignoring_nan(step, std::abs(axis_of(ring.uv[i], axis) - axis_of(ring.uv[i - 1], axis)));
  }
  // The extent of the lap started at split s (points s .. n - 2, then 0 .. s - 1 moved by the
  // lap): from running minima and maxima of the prefix and the suffix, so the search over every
  // split stays linear.
  const std::size_t m = n - 1;
  std::vector<double> head_lo(m + 1, inf), head_hi(m + 1, -inf), tail_lo(m + 1, inf), tail_hi(m + 1, -inf);
  for (std::size_t k = 0; k < m; ++k) {
    const double x = axis_of(ring.uv[k], axis) + lap;
    head_lo[k + 1] = min_ignoring_nan(head_lo[k], x);
    head_hi[k + 1] = max_ignoring_nan(head_hi[k], x);
  }
  for (std::size_t k = m; k-- > 0;) {
    const double x = axis_of(ring.uv[k], axis);
    tail_lo[k] = min_ignoring_nan(tail_lo[k + 1], x);
    tail_hi[k] = max_ignoring_nan(tail_hi[k + 1], x);
  }
  auto extent_of = [&](std::size_t s) {
    return max_ignoring_nan(tail_hi[s], head_hi[s]) - min_ignoring_nan(tail_lo[s], head_lo[s]);
  };
  const double whole = extent_of(0);
  // Only a lap that overruns the period by more than its longest step is restarted. With w 10, the
  // lap 0, -2, -4, -6, -4, -2, 0, 2, 4, 6, 8, 10 has extent 14, above 12; started at its 2 it
  // stays within 2 .. 10, extent 8, and closes at 12.
  if (!(whole > w + step)) return;
  std::size_t best_split = 0;
  double best = whole;
  for (std::size_t s = 1; s + 2 <= n; ++s) {
    const double e = extent_of(s);
    if (e < best) {
      best = e;
      best_split = s;
    }
  }
  if (best_split == 0) return;
  RingEntry out{ring.kind, {}, {}};
  for (std::size_t k = best_split; k + 1 < n; ++k) append(out, {ring.uv[k], ring.points[k]});
  for (std::size_t k = 0; k < best_split; ++k) {
    Vec2 p = ring.uv[k];
    axis_of(p, axis) += lap;
    append(out, {p, ring.points[k]});
  }
  Vec2 closing = ring.uv[best_split];
  axis_of(closing, axis) += lap;
  append(out, {closing, ring.points[best_split]});
  ring = std::move(out);
}

}  // namespace

// Plans on the parameters alone, then replays the plan on parameters and space points together. On
// success the two rims are removed and the band goes to the end of the list, so indices the caller
// holds may no longer fit; on false the list is unchanged.
bool stitch_band(std::vector<RingEntry>& rings, const Patch& surface, double tolerance) {
  const auto [cu, cv] = surface.closed();
  const auto [ur, vr] = surface.param_domain();
  // A width of zero marks a direction that is not closed.
  const double w_u = cu ? std::abs(ur.second - ur.first) : 0;
  const double w_v = cv ? std::abs(vr.second - vr.first) : 0;
  std::vector<RingEntry> copies = rings;
  for (auto& copy : copies) {
    if (w_u > 0) close_on_branch(copy, 0, w_u);
    if (w_v > 0) close_on_branch(copy, 1, w_v);
  }
  std::vector<std::vector<Vec2>> uv;
  std::vector<std::vector<Vec3>> xyz;
  uv.reserve(copies.size());
  xyz.reserve(copies.size());
  for (auto& copy : copies) {
    uv.push_back(std::move(copy.uv));
    xyz.push_back(std::move(copy.points));
  }
  const auto plan = period::band_prep(uv, false, w_u, w_v);
  if (!plan) return false;
  period::replay_band_prep(*plan, uv, &xyz);
  const auto& join = plan->join;
  const int axis = static_cast<int>(join.axis);
  RingEntry a{LoopKind::unknown, uv[join.first_rim], xyz[join.first_rim]};
  RingEntry b{LoopKind::unknown, uv[join.second_rim], xyz[join.second_rim]};
  // a has to run up and b down, so that the end of each lies across from the start of the other.
  if (join.first_runs_down) reverse(a);
  if (join.second_runs_up) reverse(b);
  if (!b.uv.empty()) {
    // The order matters: start counts along b as already reversed, the rotation leaves a jump at
    // the old joint for rethread to mend, and the shift then moves the lap as a whole.
    rotate_closed(b, join.start);
    if (join.span > 0 && b.uv.size() >= 2) period::rethread(b.uv, axis, join.span);
    for (Vec2& p : b.uv) axis_of(p, axis) += join.shift;
  }
  const period::PathSampler sampler = [&](Vec2 from, Vec2 to) {
    const PointFn point = [&](const Vec2& p) { return wrapped_point(surface, p); };
    std::vector<std::pair<Vec2, Vec3>> out;
    for (const Sample& s : connector(point, from, to, tolerance)) out.emplace_back(s.uv, s.point);
    return out;
  };
  RingEntry band{LoopKind::unknown, a.uv, a.points};
  auto seam = [&](Vec2 from, Vec2 to) {
    const auto [su, sx] = period::seam_step(sampler, from, to);
    for (std::size_t i = 0; i < su.size(); ++i) append(band, {su[i], sx[i]});
  };
  const bool both = !a.uv.empty() && !b.uv.empty();
  if (both) seam(a.uv.back(), b.uv.front());
  for (std::size_t i = 0; i < b.uv.size(); ++i) append(band, {b.uv[i], b.points[i]});
  if (both) seam(b.uv.back(), a.uv.front());
  const std::size_t hi = std::max(join.first_rim, join.second_rim);
  const std::size_t lo = std::min(join.first_rim, join.second_rim);
  // The higher index goes first, since erasing the lower one would move the other rim down a
  // place.
  rings.erase(rings.begin() + static_cast<std::ptrdiff_t>(hi));
  rings.erase(rings.begin() + static_cast<std::ptrdiff_t>(lo));
  rings.push_back(std::move(band));
  return true;
}

}  // namespace orvalinth_brep::solid
