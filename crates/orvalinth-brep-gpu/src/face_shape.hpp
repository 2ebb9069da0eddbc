#pragma once
// What the trim-loop steps know of a face's surface: its closed directions, domain, periods and
// kind, and the face's and body's orientation flags. Internal to the component.

#include <cmath>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep_gpu/seam.hpp"

namespace orvalinth_brep_gpu::detail {

using orvalinth::math::Vec2;
using orvalinth::nurbs::geometry::Surface;
using Ring = std::vector<Vec2>;

struct FaceShape {
  const Surface* surface = nullptr;
  bool closed_u = false, closed_v = false;
  double u_lo = 0, u_hi = 0, v_lo = 0, v_hi = 0;
  double pu = 0, pv = 0;  // |u_hi - u_lo|, |v_hi - v_lo|
  bool analytic = false;  // plane, cylinder, cone, sphere or torus
  bool face_reversed = false;
  bool oriented = false;  // the body's loop directions may be trusted

  static FaceShape of(const Surface& surface, bool face_reversed, bool oriented) {
    FaceShape s;
    s.surface = &surface;
    const auto [cu, cv] = surface.closed();
    s.closed_u = cu;
    s.closed_v = cv;
    const auto [ur, vr] = surface.domain();
    s.u_lo = ur.first;
    s.u_hi = ur.second;
    s.v_lo = vr.first;
    s.v_hi = vr.second;
    s.pu = std::abs(s.u_hi - s.u_lo);
    s.pv = std::abs(s.v_hi - s.v_lo);
    s.analytic = surface.is_elementary();
    s.face_reversed = face_reversed;
    s.oriented = oriented;
    return s;
  }

  bool closed(int axis) const { return axis == 0 ? closed_u : closed_v; }
  double period(int axis) const { return axis == 0 ? pu : pv; }
  double lo(int axis) const { return axis == 0 ? u_lo : v_lo; }
  double hi(int axis) const { return axis == 0 ? u_hi : v_hi; }
  SeamPeriods seam_periods() const { return {closed_u, pu, closed_v, pv}; }
  // |(u_hi - u_lo) (v_hi - v_lo)| 1e-9: loops enclosing no more are tiny.
  double area_threshold() const { return std::abs((u_hi - u_lo) * (v_hi - v_lo)) * 1e-9; }
};

inline double& along(Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }
inline double along(const Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }

// (min, max) of a ring's coordinate on an axis, NaN skipped; (+inf, -inf) when nothing counts.
struct Extent {
  double min = HUGE_VAL;
  double max = -HUGE_VAL;
  double span() const { return max > min ? max - min : 0; }
};

inline Extent extent_of(const Ring& ring, int axis) {
  Extent e;
  for (const Vec2& p : ring) {
    const double x = along(p, axis);
    if (std::isnan(x)) continue;
    e.min = std::fmin(e.min, x);
    e.max = std::fmax(e.max, x);
  }
  return e;
}

inline void move_along(Ring& ring, int axis, double by) {
  for (Vec2& p : ring) along(p, axis) += by;
}

// Half the shoelace sum, closing back to the first point: positive for counter-clockwise rings.
inline double signed_area(const Ring& ring) {
  double sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % ring.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

}  // namespace orvalinth_brep_gpu::detail
