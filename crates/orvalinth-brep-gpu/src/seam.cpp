/*
 * Makes a trim ring continuous on a surface that is closed in u, v or both. Unwrapping moves each
 * point by whole periods next to its predecessor, so a ring that goes round the surface ends whole
 * periods away from its start. The pole step reads that leftover offset and shifts the tail of the
 * ring back, at a place where the jump has no length on the surface. Both change the ring in
 * place, one axis at a time.
 */
#include "orvalinth_brep_gpu/seam.hpp"

#include <cmath>
#include <optional>

#include "orvalinth_brep/period.hpp"

namespace orvalinth_brep_gpu {

namespace {

using orvalinth::math::Vec3;

bool usable(bool periodic, double period) { return periodic && period > 0 && std::isfinite(period); }

double& along(Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }
double along(const Vec2& p, int axis) { return axis == 0 ? p.x : p.y; }

// `value` moved by whole periods to within half a period of `reference` (both finite).
double onto_branch(double value, double reference, double period) {
  const double half = period / 2;
  double delta = value - reference;
  if (std::abs(delta) > 2 * period) {
    // One step for a far jump: the count of periods a one-by-one walk would take.
    const double k = std::ceil((std::abs(delta) - half) / period);
    // With period 10, reference 0 and value 47, k = ceil(42 / 10) = 5 gives -3, as five single
    // steps would.
    value += delta > 0 ? -k * period : k * period;
    delta = value - reference;
    // Rounding of a huge value may leave it a period or so off; a few more steps settle it, and
    // a value too large to hold the reference's precision is left where the step put it.
    for (int settle = 0; settle < 4 && delta > half; ++settle) value -= period, delta = value - reference;
    for (int settle = 0; settle < 4 && delta < -half; ++settle) value += period, delta = value - reference;
    return value;
  }
  while (value - reference > half) value -= period;
  while (value - reference < -half) value += period;
  return value;
}

}  // namespace

// The reference is the last finite coordinate, already moved, so shifts carry along the ring: with
// period 10, the values 9, 1, 2 become 9, 11, 12. The closing step from last to first is not
// adjusted.
void unwrap_across_seam(std::span<Vec2> ring, const SeamPeriods& periods) {
  if (ring.size() < 2) return;
  const bool takes_part[2] = {usable(periods.u_periodic, periods.u_period),
                              usable(periods.v_periodic, periods.v_period)};
  const double period[2] = {periods.u_period, periods.v_period};
  for (int axis = 0; axis < 2; ++axis) {
    if (!takes_part[axis]) continue;
    std::optional<double> last;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      double& x = along(ring[i], axis);
      if (!std::isfinite(x)) continue;
      if (i > 0 && last) x = onto_branch(x, *last, period[axis]);
      last = x;
    }
  }
}

std::vector<std::uint64_t> close_across_a_pole(std::vector<Vec2>& ring, const SeamPeriods& periods,
                                               const Surface& surface, const std::vector<bool>& on_trim,
                                               double tolerance) {
  std::vector<std::uint64_t> inserted;
  if (ring.size() < 3) return inserted;
  const bool takes_part[2] = {usable(periods.u_periodic, periods.u_period),
                              usable(periods.v_periodic, periods.v_period)};
  const double period[2] = {periods.u_period, periods.v_period};
  auto S = [&](const Vec2& p) {
    const Vec2 d = orvalinth_brep::period::into_domain(surface, periods.u_periodic, periods.v_periodic, p);
    return surface.point(d.x, d.y);
  };
  // Points a whole period apart coincide anywhere on a closed surface, so the midpoint must stay
  // in place too.
  auto collapses = [&](const Vec2& a, const Vec2& b) {
    const Vec3 sa = S(a);
    return sa.distance(S(b)) <= tolerance && sa.distance(S((a + b) / 2.0)) <= tolerance;
  };
  auto moved = [](Vec2 p, int axis, double by) {
    along(p, axis) += by;
    return p;
  };
  bool flags_valid = true;
  for (int axis = 0; axis < 2; ++axis) {
    if (!takes_part[axis]) continue;
    const double P = period[axis];
    const std::size_t n = ring.size();
    // Net turns between end and start: with P = 10, a ring from 0 to 9 gives k = -1, and J = -10
    // makes its tail end at -1.
    const double k = std::round((along(ring.front(), axis) - along(ring.back(), axis)) / P);
    if (!std::isfinite(k) || k == 0) continue;
    if (collapses(ring.back(), ring.front())) continue;
    const double J = k * P;
    auto shift_from = [&](std::size_t i) {
      for (std::size_t j = i; j < ring.size(); ++j) along(ring[j], axis) += J;
    };
    auto on_a_trim = [&](std::size_t i) { return flags_valid && i < on_trim.size() && on_trim[i]; };
    bool done = false;
    // The first pass spares the steps flagged in on_trim; the second accepts any step that
    // collapses.
    for (int pass = 0; pass < 2 && !done; ++pass) {
      for (std::size_t i = 1; i < n; ++i) {
        if (pass == 0 && on_a_trim(i)) continue;
        if (collapses(ring[i - 1], moved(ring[i], axis, J))) {
          shift_from(i);
          done = true;
          break;
        }
      }
    }
    for (std::size_t i = 2; i < n && !done; ++i) {
      const Vec2 q = ring[i - 1];
      const double c = along(q, axis);
      // Negated so that a NaN coordinate also skips the point.
      if (!(std::abs(along(ring[i - 2], axis) - c) <= 1e-9 * P && std::abs(along(ring[i], axis) - c) <= 1e-9 * P)) {
        continue;
      }
      const Vec3 sq = S(q);
      bool pole = true;
      for (int quarter = 1; quarter <= 3 && pole; ++quarter) {
        pole = S(moved(q, axis, quarter * P / 4)).distance(sq) <= tolerance;
      }
      if (!pole) continue;
      // The copy of q takes the shift, so the jump runs from q to its copy along the pole. The
      // flags go by the old indices and no longer fit for the second axis.
      ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(i), q);
      inserted.push_back(i);
      flags_valid = false;
      shift_from(i);
      done = true;
    }
  }
  return inserted;
}

}  // namespace orvalinth_brep_gpu
