/*
 * Decides how the loops of a face are to be understood in parameter space and returns one outer
 * ring with its holes, in parameters and in space. The readings are tried in a fixed order, and
 * the first that fits wins: the whole surface without bounds, holes in the whole surface, a band
 * between two rims, and last an outer ring with holes. On the way a lone winding rim may gain a
 * cap ring, and three or more rings may be stitched, both of which change the list that later
 * steps see. Nullopt means that no reading gave a usable outer ring.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "orvalinth/format.hpp"
#include "orvalinth_brep/caps.hpp"
#include "orvalinth_brep/face_rings.hpp"
#include "orvalinth_brep/minmax.hpp"
#include "orvalinth_brep/pinch.hpp"
#include "ring_detail.hpp"

namespace orvalinth_brep::solid {

using ring_detail::low_and_width;
using ring_detail::signed_area;
using ring_detail::trace;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// What the reading knows of the surface.
struct Frame {
  bool closed_u = false, closed_v = false;
  double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  // Signed, and negative when a domain runs downwards; tests that need a length take the absolute
  // value.
  double du = 0, dv = 0;
};

Frame frame_of(const Patch& surface) {
  Frame f;
  std::tie(f.closed_u, f.closed_v) = surface.closed();
  const auto [ur, vr] = surface.param_domain();
  f.u0 = ur.first;
  f.u1 = ur.second;
  f.v0 = vr.first;
  f.v1 = vr.second;
  f.du = f.u1 - f.u0;
  f.dv = f.v1 - f.v0;
  return f;
}

// Compares the last point with the first in unwrapped parameters. A ring of eight even steps round
// a period of 1 ends 0.875 from its start and winds; a ring that returns to where it began does
// not. An open direction cannot be wound.
bool winds(const Frame& f, const std::vector<Vec2>& uv, int axis) {
  if (uv.empty()) return false;
  if (axis == 0) return f.closed_u && std::abs(uv.back().x - uv.front().x) > std::abs(f.du) * 0.5;
  return f.closed_v && std::abs(uv.back().y - uv.front().y) > std::abs(f.dv) * 0.5;
}

FaceRings outer_only(RingEntry ring) {
  FaceRings out;
  out.outer = std::move(ring.uv);
  out.outer_points = std::move(ring.points);
  return out;
}

std::string count_list(const std::vector<std::vector<Vec2>>& holes) {
  std::string out("[");
  for (std::size_t i = 0; i < holes.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(std::to_string(holes[i].size()));
  }
  out.push_back(']');
  return out;
}

// A hole thinner than 1e-6 of its length along its principal axes.
bool sliver(const std::vector<Vec2>& hole) {
  if (hole.empty()) return true;
  const auto [thick, length] = principal_extents(hole);
  // For a length of 10 the limit is 1e-5. The tiny floor keeps the limit above zero, so a hole
  // shrunk to a point, with no length or thickness, is also a sliver.
  return thick < std::max(length, 1e-300) * 1e-6;
}

// Holes in the whole surface: every ring runs against the material; the window is placed round
// the holes along each closed direction.
std::optional<FaceRings> holes_in_whole_surface(const std::vector<RingEntry>& rings, const Patch& surface,
                                                const Frame& f, const ReadingContext& context) {
  const double eps = (std::abs(f.du) + std::abs(f.dv)) * 1e-6;
  const double area_eps = std::abs(f.du * f.dv) * 1e-9;
  for (const auto& ring : rings) {
    // A ring going round the surface bounds a band or a cap, not a hole, unless it closes through
    // a pole.
    if ((winds(f, ring.uv, 0) || winds(f, ring.uv, 1)) && !closes_through_a_pole(surface, ring.uv, ring.points)) {
      return std::nullopt;
    }
    const double area = signed_area(ring.uv);
    if (context.all_oriented) {
      // The negated comparisons also turn down an area that is not a number. Without orientation
      // the side of the material is unknown, so only rings of negligible area pass.
      if (!((context.reversed ? -area : area) <= area_eps)) return std::nullopt;
    } else if (!(std::abs(area) <= area_eps)) {
      return std::nullopt;
    }
  }
  std::vector<std::vector<Vec2>> holes;
  holes.reserve(rings.size());
  for (const auto& ring : rings) holes.push_back(ring.uv);
  Window window{std::min(f.u0, f.u1), std::max(f.u0, f.u1), std::min(f.v0, f.v1), std::max(f.v0, f.v1)};
  for (const int axis : {0, 1}) {
    double& lo = axis == 0 ? window.a0 : window.b0;
    double& hi = axis == 0 ? window.a1 : window.b1;
    const double width = hi - lo;
    auto at = [axis](Vec2& p) -> double& { return axis == 0 ? p.x : p.y; };
    if (width > 0 && (axis == 0 ? f.closed_u : f.closed_v)) {
      struct Interval {
        double start, end;
      };
      std::vector<Interval> intervals;
      std::vector<double> smallest(holes.size());
      for (std::size_t h = 0; h < holes.size(); ++h) {
        double s = inf, e = -inf;
        for (Vec2& p : holes[h]) {
          s = min_ignoring_nan(s, at(p));
          e = max_ignoring_nan(e, at(p));
        }
        if (e - s > width - eps) return std::nullopt;
        // Brings the hole's start into the first period from lo, so that the intervals can be
        // compared. A shift by whole periods leaves the points in space as they are, which is why
        // only the parameters are moved.
        const double shift = -std::floor((s - lo) / width) * width;
        for (Vec2& p : holes[h]) at(p) += shift;
        smallest[h] = s + shift;
        intervals.push_back({s + shift, e + shift});
      }
      std::stable_sort(intervals.begin(), intervals.end(),
                       [](const Interval& a, const Interval& b) { return a.start < b.start; });
      double best = -inf, best_reach = 0, reach = -inf;
      for (std::size_t i = 0; i < intervals.size(); ++i) {
        // The furthest end so far, not the end of the last interval, since a long hole can cover
        // later ones. The last gap runs on to the first hole one period up.
        reach = max_ignoring_nan(reach, intervals[i].end);
        const double next = i + 1 < intervals.size() ? intervals[i + 1].start : intervals[0].start + width;
        const double gap = next - reach;
        if (gap > best) {
          best = gap;
          best_reach = reach;
        }
      }
      if (!(best > eps)) return std::nullopt;
      // Cutting in the middle of the widest gap keeps the window's edge off the holes. With width
      // 1 and holes over 0.1..0.2 and 0.5..0.7 the gaps are 0.3 and 0.4, the cut is 0.9 and the
      // window 0.9..1.9; both holes start below the cut and move up by 1.
      const double cut = best_reach + best / 2;
      for (std::size_t h = 0; h < holes.size(); ++h) {
        if (smallest[h] < cut - eps) {
          for (Vec2& p : holes[h]) at(p) += width;
        }
      }
      lo = cut;
      hi = cut + width;
    } else {
      for (auto& hole : holes) {
        for (Vec2& p : hole) {
          // An open direction has no period to shift by, so a point outside the domain ends this
          // reading.
          if (!(at(p) >= lo - eps && at(p) <= hi + eps)) return std::nullopt;
        }
      }
    }
  }
  trace([&] {
    return "reading: every loop turns its back on the material -- holes in the whole surface, window u " +
           orvalinth::fixed(window.a0, 5) + ".." + orvalinth::fixed(window.a1, 5) + " v " +
           orvalinth::fixed(window.b0, 5) + ".." + orvalinth::fixed(window.b1, 5);
  });
  const auto whole = period::whole_surface_trim(surface);
  if (!whole) return std::nullopt;
  RingEntry outer = window_ring(surface, window, whole->size(), true, context.tolerance, context.edge_ceiling);
  if (outer.uv.size() < 3) return std::nullopt;
  FaceRings out = outer_only(std::move(outer));
  for (std::size_t h = 0; h < holes.size(); ++h) {
    // Skipping here drops the parameters and the space points together; the two lists must stay
    // paired by index.
    if (sliver(holes[h])) continue;
    out.holes.push_back(std::move(holes[h]));
    out.holes_points.push_back(rings[h].points);
  }
  return out;
}

// Rings of other kinds are not examined, so a list without an outer ring passes. An outer ring has
// to wind in one direction and must not close through a pole.
bool stitchable(const std::vector<RingEntry>& rings, const Patch& surface, const Frame& f) {
  for (const auto& ring : rings) {
    if (ring.kind != LoopKind::outer) continue;
    if (ring.uv.empty() || !(winds(f, ring.uv, 0) || winds(f, ring.uv, 1))) return false;
    if (closes_through_a_pole(surface, ring.uv, ring.points)) return false;
  }
  return true;
}

}  // namespace

std::optional<FaceRings> read_rings(std::vector<RingEntry> rings, const Patch& surface,
                                    const ReadingContext& context) {
  const Frame f = frame_of(surface);
  // One space point per parameter point: missing ones are evaluated, extra ones dropped.
  for (auto& ring : rings) {
    // Later steps index points by the position in uv and hand both on as a pair, so their lengths
    // are evened out before anything else.
    ring.points.resize(std::min(ring.points.size(), ring.uv.size()));
    for (std::size_t i = ring.points.size(); i < ring.uv.size(); ++i) {
      ring.points.push_back(surface.point(ring.uv[i].x, ring.uv[i].y));
    }
  }

  // No bound present: the whole surface, if it closes on itself.
  if (!context.any_points) {
    trace([] { return std::string("reading: no bound present -- the whole surface, if it closes on itself"); });
    const auto whole = period::whole_surface_trim(surface);
    if (!whole) return std::nullopt;
    RingEntry outer = window_ring(surface, {f.u0, f.u1, f.v0, f.v1}, whole->size(), false, context.tolerance,
                                  context.edge_ceiling);
    if (outer.uv.size() < 3) return std::nullopt;
    return outer_only(std::move(outer));
  }

  if (!rings.empty()) {
    // This reading works on copies of the parameters, so when it declines, the steps below still
    // see the rings as they came.
    if (auto whole = holes_in_whole_surface(rings, surface, f, context)) return whole;
  }

  // Winding rims: one rim runs to a cap where the surface pinches.
  if (!rings.empty() && f.closed_u && f.du != 0) {
    std::vector<std::size_t> rims;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const auto& ring = rings[i];
      if (ring.uv.size() >= 2 && winds(f, ring.uv, 0) && !closes_through_a_pole(surface, ring.uv, ring.points)) {
        rims.push_back(i);
      }
    }
    if (rims.size() == 1) {
      const std::size_t count = rings.size();
      const auto cap = period::pinch_isoline(surface, rings[rims[0]].uv, context.reversed);
      if (!cap) {
        trace([&] {
          return "reading: one winding rim among " + std::to_string(count) +
                 " rings, and no cap found on its material side";
        });
      } else {
        trace([&] {
          return "reading: one winding rim among " + std::to_string(count) + " rings, and the cap it runs to at v = " +
                 orvalinth::fixed(cap->front().y, 6) + " (" + std::to_string(cap->size()) + " points)";
        });
        const auto [lo, width] = low_and_width({f.u0, f.u1});
        // Marked inner, so that the cap is neither chosen as outer by its kind nor examined by
        // stitchable. A face with one rim and nothing else now has two rings and can be read as a
        // band below.
        RingEntry entry{LoopKind::inner, *cap, {}};
        entry.points.reserve(cap->size());
        // The wrapped u serves the evaluation alone; the stored parameters keep the cap's own u,
        // so they stay on the same turn.
        for (const Vec2& p : *cap) entry.points.push_back(surface.point(ring_detail::wrap_into(p.x, lo, width), p.y));
        rings.push_back(std::move(entry));
      }
    } else {
      trace([&] {
        return "reading: " + std::to_string(rims.size()) + " winding rims among " + std::to_string(rings.size()) +
               " rings";
      });
    }
  }

  // Two rings: a band between two rims, along u or along v.
  if (rings.size() == 2) {
    // The u direction is tried first. If neither direction gives a band, the two rings go on as an
    // outer ring and a hole.
    for (const unsigned axis : {0u, 1u}) {
      const double width = axis == 0 ? f.du : f.dv;
      if (width == 0 || !(axis == 0 ? f.closed_u : f.closed_v)) continue;
      if (auto band = two_rim_band(surface, rings[0], rings[1], axis, context.reversed, context.tolerance)) {
        trace([&] {
          return std::string("reading: a band between two rims") + (axis == 0 ? "" : " (winding v)") + ", " +
                 std::to_string(band->uv.size()) + " points round";
        });
        return outer_only(std::move(*band));
      }
    }
    trace([] { return std::string("reading: two rings, not a band either way"); });
  } else if (rings.size() >= 3 && stitchable(rings, surface, f)) {
    const std::size_t before = rings.size();
    if (stitch_band(rings, surface, context.tolerance)) {
      // Stitching has changed what the rings are, so their old kinds no longer hold; the outer
      // ring is then chosen by area.
      for (auto& ring : rings) ring.kind = LoopKind::unknown;
      trace([&] { return "reading: " + std::to_string(before) + " rims stitched into a band"; });
    }
  }

  // Outer ring and holes.
  if (rings.empty()) return std::nullopt;
  // The list's size stands for "none found". The first ring marked outer wins, and further ones
  // become holes.
  std::size_t outer = rings.size();
  for (std::size_t i = 0; i < rings.size() && outer == rings.size(); ++i) {
    if (rings[i].kind == LoopKind::outer) outer = i;
  }
  if (outer == rings.size()) {
    outer = 0;
    double largest = -1;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const double area = std::abs(signed_area(rings[i].uv));
      // Equal areas favour the later ring. Starting from -1 lets a ring of zero area be chosen,
      // and if no area compares, the first ring remains.
      if (area >= largest || rings.size() == 1) {
        largest = area;
        outer = i;
      }
    }
  }
  FaceRings out;
  out.outer = std::move(rings[outer].uv);
  out.outer_points = std::move(rings[outer].points);
  for (std::size_t i = 0; i < rings.size(); ++i) {
    if (i == outer) continue;
    out.holes.push_back(std::move(rings[i].uv));
    out.holes_points.push_back(std::move(rings[i].points));
  }
  for (const int axis : {0, 1}) {
    const double width = std::abs(axis == 0 ? f.du : f.dv);
    if (!(axis == 0 ? f.closed_u : f.closed_v) || !std::isfinite(width) || width == 0) continue;
    if (out.outer.empty()) continue;
    // Runs once the outer ring is settled, since it is the reference. Only the hole's parameters
    // are passed; its space points stay as they are.
    for (auto& hole : out.holes) period::hole_onto_outers_turn(out.outer, hole, axis, width);
  }
  trace([&] {
    return "rings: outer " + std::to_string(out.outer.size()) + " points (ring " + std::to_string(outer) +
           " of those kept), " + std::to_string(out.holes.size()) + " holes " + count_list(out.holes);
  });
  // Fewer than three points enclose no area.
  if (out.outer.size() < 3) return std::nullopt;
  return out;
}

}  // namespace orvalinth_brep::solid
