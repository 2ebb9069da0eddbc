/*
 * Collects a face's boundary rings in the surface's parameter space, along with its size in space
 * and a u/v window, as input for drawing isocurves. Rings handed in by the caller are taken as
 * they are; otherwise they are chained from the parameter curves of the face's trims. The points
 * are then lifted onto the surface to measure the face, and last the window is fitted to the outer
 * ring. The result points into the body, which has to outlive it.
 */
#include "orvalinth_brep/iso_rings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "orvalinth_brep/minmax.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// Null when the trim has no index, the index is past the end or the slot is empty, so callers test
// one pointer.
const Curve* pcurve_of(const TrimmedBrep& body, const LoopTrim& trim) {
  if (!trim.pcurve || *trim.pcurve >= body.pcurves.size() || !body.pcurves[*trim.pcurve]) return nullptr;
  return &*body.pcurves[*trim.pcurve];
}

// Equal within max(|coordinates of both|, 1) 1e-9 in parameter space.
bool same_param(const Vec2& a, const Vec2& b) {
  const double scale = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y), 1.0});
  return a.distance(b) <= scale * 1e-9;
}

}  // namespace

std::optional<IsoRings> face_rings(const TrimmedBrep& body, const TrimmedFace& face, const ParamRings* given) {
  if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface]) return std::nullopt;
  IsoRings out;
  out.surface = &*body.surfaces[*face.surface];
  const Surface& surface = *out.surface;
  std::vector<std::vector<Vec2>> slits;
  if (given != nullptr) {
    out.outer = given->outer;
    out.holes = given->holes;
  } else {
    // A trim with points but no usable pcurve would leave a gap in the chained ring, so the whole
    // face is given up before chaining starts.
    for (const Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      for (const Index t : body.loops[l].trims) {
        if (t < body.trims.size() && body.trims[t].points && pcurve_of(body, body.trims[t]) == nullptr) {
          return std::nullopt;
        }
      }
    }
    bool have_outer = false;
    for (const Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      std::vector<Vec2> points;
      for (const Index t : body.loops[l].trims) {
        if (t >= body.trims.size()) continue;
        const LoopTrim& trim = body.trims[t];
        const Curve* pcurve = pcurve_of(body, trim);
        if (pcurve == nullptr) continue;
        std::vector<Vec2> piece;
        for (const Vec3& p : pcurve->between(trim.t0, trim.t1)) piece.push_back({p.x, p.y});
        if (trim.against_edge) std::reverse(piece.begin(), piece.end());
        // Neighbouring pieces share their joint, so the second copy is dropped; the ring's
        // repeated closing point goes the same way after the trim loop.
        if (!points.empty() && !piece.empty() && same_param(piece.front(), points.back())) piece.erase(piece.begin());
        points.insert(points.end(), piece.begin(), piece.end());
      }
      if (points.size() > 2 && same_param(points.back(), points.front())) points.pop_back();
      if (points.size() < 2) continue;
      // Slits count towards the size below but are not handed back as outer or hole.
      if (body.loops[l].kind == solid::LoopKind::slit) {
        slits.push_back(std::move(points));
      } else if (!have_outer) {
        out.outer = std::move(points);
        have_outer = true;
      } else {
        out.holes.push_back(std::move(points));
      }
    }
  }

  constexpr double inf = std::numeric_limits<double>::infinity();
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  bool any = false;
  auto lift = [&](const std::vector<Vec2>& ring) {
    for (const Vec2& p : ring) {
      const Vec3 x = surface.point(p.x, p.y);
      lo = {min_ignoring_nan(lo.x, x.x), min_ignoring_nan(lo.y, x.y), min_ignoring_nan(lo.z, x.z)};
      hi = {max_ignoring_nan(hi.x, x.x), max_ignoring_nan(hi.y, x.y), max_ignoring_nan(hi.z, x.z)};
      any = true;
    }
  };
  lift(out.outer);
  for (const auto& h : out.holes) lift(h);
  for (const auto& s : slits) lift(s);
  if (any) {
    const Vec3 extent = hi - lo;
    const double size = max_ignoring_nan(max_ignoring_nan(extent.x, extent.y), extent.z);
    out.size = size > 0 ? size : 0;
  }

  const auto [ur, vr] = surface.domain();
  out.domain = {ur.first, ur.second, vr.first, vr.second};
  if (given != nullptr && !out.outer.empty()) {
    const auto [closed_u, closed_v] = surface.closed();
    for (const int axis : {0, 1}) {
      if (!(axis == 0 ? closed_u : closed_v)) continue;
      double& a = out.domain[axis == 0 ? 0 : 2];
      double& b = out.domain[axis == 0 ? 1 : 3];
      const double period = b - a;
      if (!(period > 0)) continue;
      double mn = inf, mx = -inf;
      for (const Vec2& p : out.outer) {
        mn = min_ignoring_nan(mn, axis == 0 ? p.x : p.y);
        mx = max_ignoring_nan(mx, axis == 0 ? p.x : p.y);
      }
      // Moves the window by whole periods to where the ring lies. With a domain of 0..1 and a ring
      // over 1.2..1.8 the middles are 1.5 and 0.5, so k is 1 and the window becomes 1..2.
      const double k = std::round(((mn + mx) / 2 - (a + b) / 2) / period);
      if (std::isfinite(k) && k != 0) {
        a += k * period;
        b += k * period;
      }
    }
  }
  // Along v these surfaces are straight and their domain need not match the face, so the window
  // takes the ring's own v extent. A ring of constant v keeps the domain.
  if ((std::holds_alternative<geo::Cylinder>(surface) || std::holds_alternative<geo::Cone>(surface)) &&
      !out.outer.empty()) {
    double mn = inf, mx = -inf;
    for (const Vec2& p : out.outer) {
      mn = min_ignoring_nan(mn, p.y);
      mx = max_ignoring_nan(mx, p.y);
    }
    if (mn < mx) {
      out.domain[2] = mn;
      out.domain[3] = mx;
    }
  }
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep
