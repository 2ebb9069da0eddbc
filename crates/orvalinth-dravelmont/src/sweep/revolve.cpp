/*
 * Sweeps a planar profile about an axis and writes the resulting faces into a Topology. A call
 * first checks the angle and the sampled profile and settles the weld tolerance, then turns the
 * segments into plans that hold a curve, its sample parameters and flags for touching the axis.
 * Lateral builds the swept faces from those plans, with small flat pieces where a segment reaches
 * the axis, and a closed sweep short of a full turn also gets planar end caps. Planning must come
 * before building, and both must be given the same angle. Open sweeps take the same route with
 * fewer checks and no end caps.
 */
#include "orvalinth_dravelmont/revolve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

#include "orvalinth/basis.hpp"
#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::frame {

// Builds a plane's frame from its outline and normal: the origin is the first point, or the zero
// point when the list is empty. The third axis keeps the normal at the length it came with.
orvalinth::nurbs::geometry::Frame plane_frame(std::span<const orvalinth::math::Vec3> points,
                                              const orvalinth::math::Vec3& normal) {
  using orvalinth::math::Vec3;
  const Vec3 origin = points.empty() ? Vec3{0, 0, 0} : points.front();
  const Vec3 x = orvalinth::math::orthonormal_basis(normal).first;
  const double length = normal.length();
  // A normal too short to divide by falls back to the z direction, so y is still computed from a
  // finite vector.
  const Vec3 unit = length > 1e-30 ? normal / length : Vec3{0, 0, 1};
  return {origin, x, unit.cross(x), normal};
}

}  // namespace orvalinth_dravelmont::frame

namespace orvalinth_dravelmont::revolve {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::nurbs::curve::NurbsCurve;
using profile::Arc;
using profile::Line;
using Kind = BuildError::Kind;

constexpr double pi = std::numbers::pi;
// Two pi plus 1e-9, so a full turn that rounding has pushed slightly over is still accepted. The
// tests that set `full` use the same 1e-9.
constexpr double largest_angle = 6.283185308179586;
constexpr std::size_t steps = extrude::sample_steps;

BuildError sweep_error(StaticText text) { return BuildError::fixed(Kind::degenerate_sweep, text); }

// The two tables below fill these fields by position, so a new or moved field must be matched in
// both.
struct Texts {
  StaticText angle_not_positive, angle_too_large, invalid_spline, not_finite, crosses_axis, too_small;
};
constexpr Texts closed_texts{
    "revolve: angle must be positive and finite",
    "revolve: angle must not exceed a full turn",
    "revolve: a free-form segment is not an evaluable NURBS curve",
    "revolve: the profile has a point that is not finite",
    "revolve: the profile crosses the axis",
    "revolve: the profile has a feature smaller than the weld tolerance",
};
constexpr Texts open_texts{
    "revolve_open: angle must be positive and finite",
    "revolve_open: angle must not exceed a full turn",
    "revolve_open: a free-form segment is not an evaluable NURBS curve",
    "revolve_open: the profile has a point that is not finite",
    "revolve_open: the profile crosses the axis",
    "revolve_open: the profile has a feature smaller than the weld tolerance",
};

// The axis frame of one revolve.
struct AxisFrame {
  // `direction` must have unit length, because foot and turn use it without dividing. `radial` is
  // where the profile's x axis points at angle zero.
  Vec3 origin, direction, radial;
  // Projects p onto the axis. With the axis along z through the zero point, (3, 0, 5) gives (0, 0,
  // 5).
  Vec3 foot(const Vec3& p) const { return origin + direction * (p - origin).dot(direction); }
  // p turned about the axis by `angle`, right-handedly about the direction.
  Vec3 turned(const Vec3& p, double angle) const { return origin + turn(p - origin, angle); }
  // Rodrigues' rotation of a vector, with no origin involved, so it also serves for frame axes. At
  // a quarter turn c is 0 and s is 1, which takes a w perpendicular to the axis to direction x w.
  Vec3 turn(const Vec3& w, double angle) const {
    const double c = std::cos(angle), s = std::sin(angle);
    return w * c + direction.cross(w) * s + direction * (direction.dot(w) * (1 - c));
  }
};

// The outer loop comes first and the holes follow; check_samples relies on that when it takes the
// front ring.
std::vector<std::vector<Vec2>> sampled_rings(const Profile& profile) {
  std::vector<std::vector<Vec2>> rings{profile.points(steps)};
  for (const Profile& hole : profile.holes) rings.push_back(hole.points(steps));
  return rings;
}

// Whether a ring has a corner on the axis (within `tolerance`) between two sides that both leave
// it off the axis and towards the same side along it (a cone's tip between two sides). A turn
// short of a full one cuts such a tip at each side's first sample off the axis, at two heights,
// and the end caps' outline from one cut down the axis to the other then crosses the other side:
// the caps cross themselves and the body does not close.
bool pointed_corner_on_axis(std::span<const Vec2> ring, double tolerance) {
  const std::size_t n = ring.size();
  if (n < 3) return false;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec2& at = ring[k];
    if (!(std::fabs(at.x) < tolerance)) continue;
    const Vec2& before = ring[k == 0 ? n - 1 : k - 1];
    const Vec2& after = ring[k + 1 == n ? 0 : k + 1];
    // A neighbour that is itself on the axis means a side running along it, which is not a tip.
    if (!(std::fabs(before.x) >= tolerance) || !(std::fabs(after.x) >= tolerance)) continue;
    // Equal signs mean both sides leave the same way along the axis. From a corner at height 0,
    // neighbours at heights 2 and 1 give 2 and count, while 2 and -1 give -2 and do not. A side
    // square to the axis gives 0 and does not count either.
    if ((before.y - at.y) * (after.y - at.y) > 0) return true;
  }
  return false;
}

// The refusals that follow the area and spline tests: non-finite points, a profile on both sides
// of the axis (it would sweep through itself), and features the weld would close.
std::optional<BuildError> check_samples(const std::vector<std::vector<Vec2>>& rings, double tolerance,
                                        const Texts& texts, bool closed, double& weld) {
  // Points within the tolerance of the axis set neither flag, so a profile may touch the axis from
  // one side.
  bool below = false, above = false;
  for (const auto& ring : rings)
    for (const Vec2& p : ring) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return sweep_error(texts.not_finite);
      below = below || p.x < -tolerance;
      above = above || p.x > tolerance;
    }
  if (below && above) return sweep_error(texts.crosses_axis);
  // The weld is set before the size test because that test measures against it. It is also handed
  // back to the caller, which must not use it when an error is returned.
  weld = sweep_common::weld_for(rings, INFINITY);
  // A closed profile is tested over its rings together, an open one just along its single ring,
  // against twice the weld.
  const bool small = closed ? sweep_common::has_feature_below(rings, weld)
                            : sweep_common::neighbours_too_close(rings.front(), 2 * weld, false);
  if (small) return sweep_error(texts.too_small);
  return std::nullopt;
}

// Reads three numbers of a point and three of a direction, and normalises the direction. The
// negated comparison also refuses a NaN length. The radial is just some perpendicular, which the
// planners replace when the caller supplies one.
std::optional<AxisFrame> axis_frame(const Axis& axis) {
  const Vec3 origin{axis[0], axis[1], axis[2]};
  const Vec3 direction{axis[3], axis[4], axis[5]};
  const double length = direction.length();
  if (!(length > 1e-30) || !std::isfinite(length)) return std::nullopt;
  const Vec3 d = direction / length;
  return AxisFrame{origin, d, orvalinth::math::orthonormal_basis(d).first};
}

// Edges along a swept circle: 24 for a full turn, in proportion for less, and at least 2. A
// quarter turn gives 24 * 0.25 = 6; an angle of 0.01 gives 1 after rounding up and is raised to 2.
std::size_t angular_steps(double angle) {
  return std::max<std::size_t>(2, std::size_t(std::ceil(24 * std::fmin(1.0, std::fmax(0.0, angle / (2 * pi))))));
}

// The faces of one loop's plans.
struct Lateral {
  // The topology and the axis are held by reference, so both must outlive this object. `angle` and
  // `full` have to agree with the values the plans were made with.
  Topology& topology;
  const AxisFrame& axis;
  double angle;
  bool full;
  // Working lists reused from plan to plan: the lateral face's loop (points, curve slots and
  // parameters) and its two circle runs. A revolve of many segments otherwise allocates and
  // frees these once a face.
  CarriedLoop loop{};
  std::vector<Vec3> run_a{}, run_b{};

  // Closes the small round opening left where a full turn stops short of the axis. The ring must
  // not repeat its first point, and its edges all lie on the one circle in `slot`.
  void polar_cap(std::span<const Vec3> ring, const Vec3& normal, Index slot) {
    topology.build_face(geo::Surface(geo::Plane{frame::plane_frame(ring, normal)}), ring, CurveSlots(ring.size(), slot),
                        {}, std::nullopt, false);
  }

  // The partial-turn counterpart: an arc of points closed through the apex on the axis. A ring of
  // 7 points has 6 edges on the circle and two straight ones, giving 8 slots for the 8 points of
  // the loop.
  void polar_sector(std::span<const Vec3> ring, const Vec3& apex, const Vec3& normal, Index slot) {
    std::vector<Vec3> loop(ring.begin(), ring.end());
    loop.push_back(apex);
    CurveSlots slots(ring.size() - 1, slot);
    slots.push_back(topology.intern_curve(Curve(geo::Line{ring.back(), apex})));
    slots.push_back(topology.intern_curve(Curve(geo::Line{apex, ring.front()})));
    topology.build_face(geo::Surface(geo::Plane{frame::plane_frame(ring, normal)}), loop, slots, {}, std::nullopt,
                        false);
  }

  // The circle swept by p, with parameter 0 at p itself and running to `angle`. It divides by the
  // distance to the axis, so p must be off it; plan_segment moves the end parameters away from the
  // axis for this reason.
  Curve end_circle(const Vec3& p) const {
    const Vec3 foot = axis.foot(p);
    const double rho = p.distance(foot);
    const Vec3 x = (p - foot) / rho;
    return Curve(geo::Circle{rho, {0, angle}, geo::Frame{foot, x, axis.direction.cross(x), axis.direction}});
  }

  // Adds the swept face of one segment and, where an end touches the axis, the flat piece that
  // closes it. A segment lying along the axis sweeps no area and is skipped.
  void add(const SegmentPlan& plan) {
    if (!plan.off_axis) return;
    const double ta = plan.sample_params.front(), tb = plan.sample_params.back();
    const Vec3 pa = plan.curve.point(ta), pb = plan.curve.point(tb);
    // The slot arithmetic below reads k as the start circle, k + 1 as the end circle, k + 2 as the
    // profile curve and k + 3 as that curve turned by `angle`. These four calls must therefore
    // stay together and in this order.
    const Index k = topology.intern_curve(end_circle(pa));
    topology.intern_curve(end_circle(pb));
    topology.intern_curve(plan.curve);
    topology.intern_curve(
        std::get<0>(segment_curve_at(axis.origin, axis.direction, axis.radial, plan.segment, plan.start, angle)));
    const geo::Range domain = plan.curve.domain();
    const geo::Surface surface(
        geo::Revolution{plan.curve, axis.origin, axis.direction, domain, {0, angle}, {0, angle}, false});

    const std::size_t n = angular_steps(angle);
    const std::size_t m = plan.sample_params.size();
    std::vector<Vec2>& params = loop.params;
    if (!loop.curves) loop.curves.emplace();
    CurveSlots& slots = *loop.curves;
    std::vector<Vec3>& points = loop.points;
    params.clear();
    slots.clear();
    points.clear();
    run_a.clear();
    run_b.clear();
    // Records a corner in (angle, curve parameter) space. The slot names the curve of the edge
    // that leaves this corner towards the next one.
    auto run = [&](double u, double v, Index slot) {
      params.push_back({u, v});
      slots.push_back(slot);
    };
    // Walks the parameter rectangle once: along the start circle, up the turned curve, back along
    // the end circle and down the original curve. That makes 2n + 2m - 2 corners, so 14 for n = 6
    // and m = 2.
    for (std::size_t i = 0; i < n; ++i) run(double(i) * angle / double(n), ta, k);
    run(angle, ta, k + 3);
    for (std::size_t j = 1; j + 1 < m; ++j) run(angle, plan.sample_params[j], k + 3);
    const std::size_t b_first = params.size();
    for (std::size_t i = 0; i < n; ++i) run(angle - double(i) * angle / double(n), tb, k + 1);
    run(0, tb, k + 2);
    for (std::size_t j = m - 1; j-- > 1;) run(0, plan.sample_params[j], k + 2);
    // Starts the loop on the end circle when the start circle is the tiny one at the axis.
    // Parameters and slots must turn by the same amount to stay paired; the points are computed
    // afterwards and follow.
    if (plan.starts_on_axis && !plan.ends_on_axis) {
      std::rotate(params.begin(), params.begin() + std::ptrdiff_t(b_first), params.end());
      std::rotate(slots.begin(), slots.begin() + std::ptrdiff_t(b_first), slots.end());
    }
    for (const Vec2& uv : params) points.push_back(surface.point(uv.x, uv.y));
    // The runs A (start circle) and B (end circle) as built, whatever the listing order.
    for (std::size_t i = 0; i <= n; ++i) {
      // Run A goes from 0 up to `angle` and run B from `angle` down to 0, so they wind opposite
      // ways. Both hold n + 1 points, and on a full turn the last one repeats the first. The end
      // values are used directly rather than multiplied out, to avoid rounding.
      run_a.push_back(surface.point(i == n ? angle : double(i) * angle / double(n), ta));
      run_b.push_back(surface.point(i == n ? 0 : angle - double(i) * angle / double(n), tb));
    }

    // A parity of three conditions. A forward segment with rising parameter on the positive side
    // gives no flip, and changing any one of the three toggles it: the same segment on the
    // negative side is flipped.
    const bool flip = (plan.forward == plan.reversed_parameter) != plan.negative_side;
    const double u_mid = angle / 2, v_mid = (ta + tb) / 2;
    Vec3 n_ref = surface.normal(u_mid, v_mid);
    // The lower bound keeps a zero normal from being divided by zero.
    n_ref = n_ref / std::fmax(n_ref.length(), 1e-300);
    if (flip) n_ref = -n_ref;
    const Vec3 p_mid = surface.point(u_mid, v_mid);

    bool plane_full = false;
    bool built = false;
    // A straight segment sweeps a plane, a cylinder or a cone, and is built as that surface
    // instead of a general revolution. Arcs and splines go on to the fallback further down.
    if (const auto* line = std::get_if<geo::Line>(&plan.curve)) {
      const Vec3 p0 = line->start, p1 = line->end;
      const double length = p0.distance(p1);
      if (length > 0) {
        const Vec3& d = axis.direction;
        const double h0 = d.dot(p0 - axis.origin), h1 = d.dot(p1 - axis.origin);
        // Relative to the segment's length, so the choice of surface does not change with the
        // model's size.
        const double tol = 1e-9 * length;
        if (std::fabs(h1 - h0) <= tol) {
          // The plane's axis is pointed to the side of the reference normal, which is why the
          // plane faces below pass false as their last argument.
          const Vec3 z = n_ref.dot(d) < 0 ? -d : d;
          const Vec3 x = orvalinth::math::orthonormal_basis(z).first;
          const geo::Surface plane(geo::Plane{geo::Frame{axis.origin + d * ((h0 + h1) / 2), x, z.cross(x), z}});
          if (!full) {
            topology.build_face(plane, points, loop.curves, {}, std::nullopt, false);
          } else {
            // On a full turn the flat face is bounded by whole circles, with no seam edges. It
            // also reaches the axis by itself, so this flag later skips the polar pieces that
            // would cover the same spot twice.
            plane_full = true;
            const double ra = axis.foot(run_a[0]).distance(run_a[0]);
            const double rb = axis.foot(run_b[0]).distance(run_b[0]);
            const bool a_outer = ra >= rb;
            // The farther circle bounds the face. Taking n points leaves out the repeated closing
            // one.
            std::vector<Vec3> outer(a_outer ? run_a.begin() : run_b.begin(),
                                    (a_outer ? run_a.begin() : run_b.begin()) + std::ptrdiff_t(n));
            std::vector<Vec3> inner(a_outer ? run_b.begin() : run_a.begin(),
                                    (a_outer ? run_b.begin() : run_a.begin()) + std::ptrdiff_t(n));
            // The outer ring has to run counterclockwise about z. Run A does so about the axis
            // direction and run B does not. With z along the axis and B outside, true != false
            // reverses it; with A outside nothing changes. The inner ring winds the other way, so
            // reversing it along with the outer keeps the two opposed.
            const bool reverse = (z.dot(d) > 0) != a_outer;
            if (reverse) std::reverse(outer.begin(), outer.end());
            // The edges share one circle, so reversing the points leaves the slots correct.
            const CurveSlots outer_slots(n, a_outer ? k : k + 1);
            const bool inner_on_axis = a_outer ? plan.ends_on_axis : plan.starts_on_axis;
            // An inner circle at the axis is just the gap left by the shortened parameter, so the
            // face becomes a plain disc with no hole.
            if (inner_on_axis) {
              topology.build_face(plane, outer, outer_slots, {}, std::nullopt, false);
            } else {
              if (reverse) std::reverse(inner.begin(), inner.end());
              const std::vector<std::vector<Vec3>> holes{inner};
              const std::vector<std::optional<CurveSlots>> hole_slots{CurveSlots(n, a_outer ? k + 1 : k)};
              topology.build_face(plane, outer, outer_slots, holes, hole_slots, false);
            }
          }
          built = true;
        } else {
          const double rho0 = axis.foot(p0).distance(p0), rho1 = axis.foot(p1).distance(p1);
          // The end with the larger radius serves as the base, so a cone whose tip is on the axis
          // is not placed at its tip. The radii come from the line's true ends, not from the
          // shortened parameters.
          const bool base_is_p1 = rho0 < rho1;
          const Vec3 b = base_is_p1 ? p1 : p0, o = base_is_p1 ? p0 : p1;
          const double rho_b = base_is_p1 ? rho1 : rho0, rho_o = base_is_p1 ? rho0 : rho1;
          const double h_b = base_is_p1 ? h1 : h0, h_o = base_is_p1 ? h0 : h1;
          (void)o;
          const Vec3 r = b - axis.foot(b);
          const double r_length = r.length();
          if (r_length > 1e-30) {
            const Vec3 x = r / r_length;
            const geo::Frame placed{axis.origin + d * h_b, x, d.cross(x), d};
            // Equal radii give a cylinder, others a cone. A base radius of 2 at height 0 and a
            // radius of 1 at height 1 give atan(-1 / 1), a half angle of -45 degrees. The height
            // difference cannot be zero here, because the plane branch has taken that case.
            const geo::Surface side =
                std::fabs(rho1 - rho0) <= tol
                    ? geo::Surface(geo::Cylinder{placed, (rho0 + rho1) / 2})
                    : geo::Surface(geo::Cone{placed, rho_b, std::atan((rho_o - rho_b) / (h_o - h_b))});
            // Finds the middle point's angle and height in the new surface's frame, so that the
            // normals of both surfaces are compared at one place. If they oppose each other, the
            // face is marked reversed.
            const double v = d.dot(p_mid - placed.origin);
            const Vec3 w = p_mid - placed.origin - d * v;
            const double u = std::atan2(placed.y.dot(w), placed.x.dot(w));
            const Vec3 n_new = side.normal(u, v);
            topology.build_face(side, points, loop.curves, {}, std::nullopt, n_new.dot(n_ref) < 0);
            built = true;
          }
        }
      }
    }
    // Whatever did not become a simple surface stays a general revolution, and its loop goes along
    // with its parameters.
    if (!built) topology.face_carried_with_params(surface, loop, {}, flip);

    if (plane_full) return;
    // The closing pieces face along the axis. A forward segment that leaves the axis towards
    // positive x has a positive first step, so its piece faces against the axis direction; one
    // that returns from positive x has a negative last step and faces along it. A backward loop
    // swaps both.
    Vec3 na = plan.radial_step.first > 0 ? -axis.direction : axis.direction;
    Vec3 nb = plan.radial_step.second > 0 ? -axis.direction : axis.direction;
    if (!plan.forward) na = -na, nb = -nb;
    if (plan.starts_on_axis) {
      if (full)
        polar_cap(std::span(run_a).first(n), na, k);
      else
        polar_sector(run_a, axis.foot(pa), na, k);
    }
    if (plan.ends_on_axis) {
      if (full)
        polar_cap(std::span(run_b).first(n), nb, k + 1);
      else
        polar_sector(run_b, axis.foot(pb), nb, k + 1);
    }
  }
};

// The ring of an end cap at `angle`: the plans' samples turned there, with feet on the axis
// where a plan reaches it; points closer than the weld are merged.
std::pair<std::vector<Vec3>, CurveSlots> cap_ring(Topology& topology, std::span<const SegmentPlan> plans,
                                                  const AxisFrame& axis, double angle, double weld) {
  std::vector<Vec3> points;
  CurveSlots slots;
  // Adds a point together with the curve of the edge leaving it; an empty slot stands for a
  // straight edge filled in at the end.
  auto append = [&](const Vec3& p, std::optional<Index> slot) {
    if (!points.empty() && p.distance(points.back()) < weld) {
      // The merged point is dropped but its slot is kept, because the edge that now leaves the
      // kept point is the newer one. This is how a segment's last sample, stored without a slot,
      // takes on the next segment's curve.
      slots.back() = slot;
      return;
    }
    points.push_back(p);
    slots.push_back(slot);
  };
  for (const SegmentPlan& plan : plans) {
    // A skipped segment along the axis leaves a gap between two points, which a straight edge
    // bridges below.
    if (!plan.off_axis) continue;
    const Curve curve =
        std::get<0>(segment_curve_at(axis.origin, axis.direction, axis.radial, plan.segment, plan.start, angle));
    const Index c = topology.intern_curve(curve);
    if (plan.starts_on_axis) append(axis.foot(curve.point(plan.sample_params.front())), std::nullopt);
    for (std::size_t j = 0; j < plan.sample_params.size(); ++j)
      append(curve.point(plan.sample_params[j]),
             j + 1 == plan.sample_params.size() ? std::nullopt : std::optional<Index>(c));
    if (plan.ends_on_axis) append(axis.foot(curve.point(plan.sample_params.back())), std::nullopt);
  }
  // The ring is closed implicitly, so a last point that falls on the first is removed with its
  // slot, and the edge before it now ends at the first point.
  if (points.size() >= 2 && points.back().distance(points.front()) < weld) {
    points.pop_back();
    slots.pop_back();
  }
  // Runs after the merging, when the final neighbours are known. The index wraps so that the last
  // point is joined to the first.
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!slots[i]) slots[i] = topology.intern_curve(Curve(geo::Line{points[i], points[(i + 1) % points.size()]}));
  return {std::move(points), std::move(slots)};
}

void cap_face(Topology& topology, std::span<const SegmentPlan> outer, std::span<const std::vector<SegmentPlan>> holes,
              const AxisFrame& axis, double angle, const Vec3& normal, double weld) {
  auto [ring, slots] = cap_ring(topology, outer, axis, angle, weld);
  // An outer ring that has merged down to fewer than three points bounds no area, so the cap is
  // left out. Holes that shrink this far are dropped below, points and slots together so that the
  // lists stay aligned.
  if (ring.size() < 3) return;
  std::vector<std::vector<Vec3>> hole_rings;
  std::vector<std::optional<CurveSlots>> hole_slots;
  for (const auto& plans : holes) {
    auto [points, hole_tags] = cap_ring(topology, plans, axis, angle, weld);
    if (points.size() < 3) continue;
    hole_rings.push_back(std::move(points));
    hole_slots.push_back(std::move(hole_tags));
  }
  topology.build_face(geo::Surface(geo::Plane{frame::plane_frame(ring, normal)}), ring, slots, hole_rings, hole_slots,
                      false);
}

// Places a cap at angle 0 and one at `angle`, with normals pointing away from the swept body. With
// the axis along z, radial along x and a quarter turn, they face -y and -x. A profile on the
// negative side puts the body opposite, so both signs change.
void caps(Topology& topology, std::span<const SegmentPlan> outer, std::span<const std::vector<SegmentPlan>> holes,
          const AxisFrame& axis, double angle, double weld, bool start_cap = true, bool end_cap = true) {
  const bool negative =
      std::any_of(outer.begin(), outer.end(), [](const SegmentPlan& p) { return p.off_axis && p.negative_side; });
  const double sigma = negative ? -1 : 1;
  const Vec3 v = axis.direction.cross(axis.radial);
  const Vec3 w = axis.radial * std::cos(angle) + v * std::sin(angle);
  if (start_cap) cap_face(topology, outer, holes, axis, 0, -(axis.direction.cross(axis.radial)) * sigma, weld);
  if (end_cap) cap_face(topology, outer, holes, axis, angle, axis.direction.cross(w) * sigma, weld);
}

// What the faces of the plans add to the builder, so that it is sized once (a revolve of many
// segments otherwise spends much of its time growing and copying the builder's lists).
TopologyRoom room_for(std::span<const SegmentPlan> outer, std::span<const std::vector<SegmentPlan>> holes,
                      double angle, bool full) {
  const std::size_t n = angular_steps(angle);
  TopologyRoom room;
  std::size_t cap_trims = 0;
  auto count = [&](const SegmentPlan& plan) {
    if (!plan.off_axis) return;
    const std::size_t m = plan.sample_params.size();
    // The corner count of the loop built in Lateral::add; 24 steps and 2 samples give 50. If that
    // walk changes, this must follow.
    const std::size_t lateral = 2 * n + 2 * m - 2;
    room.faces += 1;
    room.loops += 2;
    room.trims += lateral;
    room.curves += 4;
    // Straight segments become simple surfaces, so parameter curves are counted just for the other
    // kinds.
    if (!std::holds_alternative<geo::Line>(plan.curve)) room.pcurves += lateral;
    for (const bool on_axis : {plan.starts_on_axis, plan.ends_on_axis})
      if (on_axis) {
        room.faces += 1;
        room.loops += 1;
        room.trims += n + 2;
        room.curves += 2;
      }
    // The samples of one segment plus up to two feet on the axis.
    cap_trims += m + 2;
  };
  for (const SegmentPlan& plan : outer) count(plan);
  for (const auto& plans : holes)
    for (const SegmentPlan& plan : plans) count(plan);
  // Both end caps are counted even where one or both are not built, so the reserved room may be
  // larger than needed.
  if (!full) {
    room.faces += 2;
    room.loops += 2 * (1 + holes.size());
    room.trims += 2 * cap_trims;
    room.curves += 2 * (cap_trims + outer.size());
    for (const auto& plans : holes) room.curves += 2 * plans.size();
  }
  return room;
}

std::optional<BuildError> check_angle(double angle, const Texts& texts) {
  // Written as a negated comparison so that NaN is refused along with zero and negative angles.
  if (!(angle > 0) || !std::isfinite(angle)) return sweep_error(texts.angle_not_positive);
  if (angle > largest_angle) return sweep_error(texts.angle_too_large);
  return std::nullopt;
}

}  // namespace

// The largest absolute coordinate among the samples, holes included. The planners turn it into a
// length tolerance of 1e-9 times the larger of this and 1: a scale of 50 gives 5e-8, and 0.1 gives
// 1e-9.
double profile_scale(const Profile& profile) {
  double scale = 0;
  for (const auto& ring : sampled_rings(profile))
    for (const Vec2& p : ring) scale = std::fmax(scale, std::fmax(std::fabs(p.x), std::fabs(p.y)));
  return scale;
}

// Places a segment in space, with profile x along radial and y along direction, and returns the
// curve with its parameter range: 0 to 1 for a line, the two angles for an arc, the domain for a
// spline. The range of an arc may run downwards.
std::tuple<Curve, double, double> segment_curve(const Vec3& origin, const Vec3& direction, const Vec3& radial,
                                                const Segment& segment, const Vec2& start) {
  auto place = [&](const Vec2& p) { return origin + radial * p.x + direction * p.y; };
  if (const auto* line = std::get_if<Line>(&segment.kind))
    return {Curve(geo::Line{place(start), place(line->to)}), 0.0, 1.0};
  if (const auto* arc = std::get_if<Arc>(&segment.kind)) {
    const profile::ArcAngles a = profile::arc_angles(start, *arc);
    // Radial and direction as the frame's x and y keep the arc's profile angles valid in space.
    return {Curve(geo::Circle{
                a.radius, {a.a0, a.a1}, geo::Frame{place(arc->centre), radial, direction, radial.cross(direction)}}),
            a.a0, a.a1};
  }
  const std::optional<profile::Spline> spline = segment.spline(start);
  if (!spline) throw std::logic_error("Line and Arc are the only segments with no spline");
  std::vector<Vec3> points;
  for (const Vec2& p : spline->points) points.push_back(place(p));
  const Curve curve(NurbsCurve::make(spline->degree, std::move(points), spline->weights, spline->knots));
  const geo::Range domain = curve.domain();
  return {curve, domain.first, domain.second};
}

// The segment's curve after turning by `angle`. The parameter range is the same at any angle, so a
// plan's sample parameters can be used on the turned curve as they are.
std::tuple<Curve, double, double> segment_curve_at(const Vec3& origin, const Vec3& direction, const Vec3& radial,
                                                   const Segment& segment, const Vec2& start, double angle) {
  if (segment.is_free_form()) {
    // A spline is rebuilt on a turned radial instead of having its points rotated afterwards.
    const Vec3 turned = radial * std::cos(angle) + direction.cross(radial) * std::sin(angle);
    return segment_curve(origin, direction, turned, segment, start);
  }
  auto [curve, t0, t1] = segment_curve(origin, direction, radial, segment, start);
  // At angle zero the curve is returned untouched, so it matches the plan's own curve with no
  // rounding from a rotation.
  if (angle == 0) return {std::move(curve), t0, t1};
  const AxisFrame axis{origin, direction, radial};
  if (auto* line = std::get_if<geo::Line>(&curve)) {
    line->start = axis.turned(line->start, angle);
    line->end = axis.turned(line->end, angle);
  } else if (auto* circle = std::get_if<geo::Circle>(&curve)) {
    circle->frame.origin = axis.turned(circle->frame.origin, angle);
    circle->frame.x = axis.turn(circle->frame.x, angle);
    circle->frame.y = axis.turn(circle->frame.y, angle);
    circle->frame.z = axis.turn(circle->frame.z, angle);
  } else {
    throw std::logic_error(
        "internal error: entered unreachable code: rotate_curve is only ever called from segment_curve_at's Line/Arc "
        "arm");
  }
  return {std::move(curve), t0, t1};
}

// Works out what building a segment needs: the curve, the parameters to sample it at, whether its
// ends touch the axis, which side it is on and how it leaves and reaches the axis.
SegmentPlan plan_segment(const Segment& segment, const Vec2& start, bool forward, const Vec3& origin,
                         const Vec3& direction, const Vec3& radial, double scale, bool full) {
  std::vector<Vec2> samples;
  if (segment.is_line()) {
    samples = {start, segment.end(start)};
  } else {
    Profile one;
    one.start = start;
    one.segments.push_back(segment);
    samples = one.points(steps);
  }
  double largest = 0;
  for (const Vec2& p : samples) largest = std::fmax(largest, std::fabs(p.x));
  auto [curve, t0, t1] = segment_curve(origin, direction, radial, segment, start);
  const double tol = std::fmax(scale, 1.0) * 1e-9;
  const double span = t1 - t0;
  const double s = std::signbit(span) ? -1.0 : 1.0;
  // An end on the axis is cut back by a thousandth of the parameter span, or by 0.001 when the
  // span is below 1. The margin carries the span's sign: a line from the axis starts at 0.001, and
  // an arc from pi down to 0 starts about 0.00314 below pi.
  const double margin = std::fmax(std::fabs(span), 1.0) * 0.001 * s;
  const bool starts_on_axis = std::fabs(samples.front().x) < tol;
  const bool ends_on_axis = std::fabs(samples.back().x) < tol;
  const double t_first = starts_on_axis ? t0 + margin : t0;
  const double t_last = ends_on_axis ? t1 - margin : t1;
  std::size_t n = 1;
  // The number of parameter intervals. A line needs one. Curves get 24 on a partial turn and two
  // on a full one, or three if the curve ends where it began, because two would leave just two
  // distinct points.
  if (!segment.is_line()) n = !full ? 24 : (start.distance(segment.end(start)) < tol ? 3 : 2);
  SegmentPlan plan{{t_first}, segment, std::move(curve), start, {0, 0}, forward};
  for (std::size_t j = 1; j < n; ++j) {
    const double t = double(j) / double(n) * span + t0;
    // Multiplying by the sign makes the test work for falling parameters too. Samples that are not
    // strictly between the shortened ends are left out, so the list stays in order without
    // repeats.
    if ((t - t_first) * s > 0 && (t_last - t) * s > 0) plan.sample_params.push_back(t);
  }
  plan.sample_params.push_back(t_last);
  plan.starts_on_axis = starts_on_axis;
  plan.ends_on_axis = ends_on_axis;
  // False for a segment that stays on the axis, which the builders then skip.
  plan.off_axis = samples.size() > 1 && largest >= tol;
  plan.reversed_parameter = s < 0;
  std::size_t farthest = 0;
  // The sample farthest from the axis decides the side, since those near the axis may have either
  // sign from rounding.
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i].x) >= std::fabs(samples[farthest].x)) farthest = i;
  plan.negative_side = !samples.empty() && samples[farthest].x < 0;
  const std::size_t last = samples.size() - 1;
  // The change in x over the first and the last step. Samples at x = 0, 1, 2, 0 give 1 and -2. The
  // index limits cover a list with a single sample.
  plan.radial_step = {samples[std::min<std::size_t>(1, last)].x - samples[0].x,
                      samples[last].x - samples[last == 0 ? 0 : last - 1].x};
  return plan;
}

// Plans a loop's segments in order. A counterclockwise outer loop and a clockwise hole count as
// forward and the opposite windings as backward, so a profile may be drawn either way round.
std::vector<SegmentPlan> plan_loop(const Profile& loop, const Vec3& origin, const Vec3& direction, const Vec3& radial,
                                   bool outer, double scale, bool full) {
  const bool ccw = extrude::is_ccw(loop.points(steps));
  const bool forward = outer == ccw;
  std::vector<SegmentPlan> plans;
  Vec2 from = loop.start;
  for (const Segment& segment : loop.segments) {
    plans.push_back(plan_segment(segment, from, forward, origin, direction, radial, scale, full));
    from = segment.end(from);
  }
  // A loop that does not end exactly at its start is closed with a line, so the swept body has no
  // gap there.
  if (!(from.x == loop.start.x) || !(from.y == loop.start.y))
    plans.push_back(plan_segment(Line{loop.start}, from, forward, origin, direction, radial, scale, full));
  return plans;
}

Revolved revolve(const Profile& profile, const Axis& axis, double angle) {
  return revolve_checked(profile, axis, angle, true);
}

namespace {

// A closed revolve checked and planned: what its faces are built from.
struct Planned {
  // Everything is held by value, which lets a deferred build own the whole plan.
  AxisFrame frame;
  bool full;
  double weld;
  std::vector<SegmentPlan> outer;
  std::vector<std::vector<SegmentPlan>> holes;
};

// Checks a closed profile and plans it. The order matters: splines are tested before anything is
// sampled, and the samples are tested for finite values before the crossing and hole tests use
// them.
orvalinth::Result<Planned, BuildError> planned(const Profile& profile, const Axis& axis, double angle,
                                               bool test_crossing, const Vec3* radial) {
  const Texts& texts = closed_texts;
  if (auto e = check_angle(angle, texts)) return unexpected(*e);
  if (auto ok = extrude::require_sweepable(
          profile, "revolve: the profile encloses no area -- it samples to fewer than three points",
          "revolve: a hole in the profile encloses no area -- it samples to fewer than three points");
      !ok)
    return unexpected(ok.error());
  if (sweep_common::any_invalid_spline(profile))
    return unexpected(BuildError::fixed(Kind::invalid_segment, texts.invalid_spline));
  const std::vector<std::vector<Vec2>> rings = sampled_rings(profile);
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return unexpected(sweep_error(texts.not_finite));
  if (test_crossing)
    if (auto simple = crossing::require_simple(profile, "revolve"); !simple) return unexpected(simple.error());
  // A hole outside the outer loop (or in another hole) would leave the body open.
  if (sweep_common::holes_misplaced(rings))
    return unexpected(sweep_error("revolve: a hole lies outside the profile's outer loop"));
  const double scale = profile_scale(profile);
  double weld = 0;
  if (auto e = check_samples(rings, std::fmax(scale, 1.0) * 1e-9, texts, true, weld)) return unexpected(*e);
  std::optional<AxisFrame> frame = axis_frame(axis);
  if (!frame) return unexpected(BuildError::degenerate_direction());
  // Curves at angle zero are placed along this vector, so it has to be of unit length and
  // perpendicular to the axis.
  if (radial) frame->radial = *radial;

  const bool full = std::fabs(angle - 2 * pi) < 1e-9;
  if (!full)
    for (const auto& ring : rings)
      if (pointed_corner_on_axis(ring, std::fmax(scale, 1.0) * 1e-9))
        return unexpected(sweep_error(
            "revolve: the profile meets the axis at a pointed corner, which only a full turn is built from"));
  std::vector<SegmentPlan> outer =
      plan_loop(profile, frame->origin, frame->direction, frame->radial, true, scale, full);
  std::vector<std::vector<SegmentPlan>> holes;
  for (const Profile& hole : profile.holes)
    holes.push_back(plan_loop(hole, frame->origin, frame->direction, frame->radial, false, scale, full));
  return Planned{*frame, full, weld, std::move(outer), std::move(holes)};
}

// The angle must be the one the plan was made with, because sample counts and the full-turn flag
// depend on it. The cap flags have no effect on a full turn.
void build_planned(Topology& topology, const Planned& plan, double angle, bool start_cap, bool end_cap) {
  Lateral lateral{topology, plan.frame, angle, plan.full};
  for (const SegmentPlan& segment : plan.outer) lateral.add(segment);
  for (const auto& plans : plan.holes)
    for (const SegmentPlan& segment : plans) lateral.add(segment);
  if (!plan.full) caps(topology, plan.outer, plan.holes, plan.frame, angle, plan.weld, start_cap, end_cap);
}

// An open revolve checked and planned.
struct PlannedOpen {
  AxisFrame frame;
  bool full;
  double weld;
  std::vector<SegmentPlan> plans;
};

// Checks and plans an open profile. It needs at least one segment but no enclosed area, so the
// area, crossing and hole tests are absent. No closing line is added, and holes get no plans.
orvalinth::Result<PlannedOpen, BuildError> planned_open(const Profile& profile, const Axis& axis, double angle,
                                                        const Vec3* radial) {
  const Texts& texts = open_texts;
  if (auto e = check_angle(angle, texts)) return unexpected(*e);
  if (profile.segments.empty()) return unexpected(sweep_error("revolve_open: the profile has no segment to sweep"));
  if (sweep_common::any_invalid_spline(profile))
    return unexpected(BuildError::fixed(Kind::invalid_segment, texts.invalid_spline));
  const double scale = profile_scale(profile);
  double weld = 0;
  const std::vector<std::vector<Vec2>> outer_ring{profile.points(steps)};
  if (auto e = check_samples(outer_ring, std::fmax(scale, 1.0) * 1e-9, texts, false, weld)) return unexpected(*e);
  std::optional<AxisFrame> frame = axis_frame(axis);
  if (!frame) return unexpected(BuildError::degenerate_direction());
  if (radial) frame->radial = *radial;

  const bool full = std::fabs(angle - 2 * pi) < 1e-9;
  std::vector<SegmentPlan> plans;
  Vec2 from = profile.start;
  for (const Segment& segment : profile.segments) {
    SegmentPlan plan = plan_segment(segment, from, true, frame->origin, frame->direction, frame->radial, scale, full);
    // An open profile has no winding to follow, so direction is taken from the side. In
    // Lateral::add this makes the flip equal to the reversed parameter on either side: for a
    // rising parameter, (true == false) != false and (false == false) != true are both false.
    plan.forward = !plan.negative_side;
    plans.push_back(std::move(plan));
    from = segment.end(from);
  }
  return PlannedOpen{*frame, full, weld, std::move(plans)};
}

void build_planned_open(Topology& topology, const PlannedOpen& plan, double angle) {
  Lateral lateral{topology, plan.frame, angle, plan.full};
  for (const SegmentPlan& segment : plan.plans) lateral.add(segment);
}

}  // namespace

// The topology is created with the plan's weld tolerance, and its room is reserved before the
// first face is added. Passing false for `test_crossing` leaves a self-crossing profile to the
// caller.
Revolved revolve_checked(const Profile& profile, const Axis& axis, double angle, bool test_crossing) {
  auto plan = planned(profile, axis, angle, test_crossing, nullptr);
  if (!plan) return unexpected(plan.error());
  Topology topology = Topology::with_weld_tolerance(plan->weld);
  topology.reserve(room_for(plan->outer, plan->holes, angle, plan->full));
  build_planned(topology, *plan, angle, true, true);
  return std::move(topology).finish();
}

// Builds no end caps, so a partial turn leaves the cut sides open. Pieces that close an end on the
// axis are still added.
Revolved revolve_open(const Profile& profile, const Axis& axis, double angle) {
  auto plan = planned_open(profile, axis, angle, nullptr);
  if (!plan) return unexpected(plan.error());
  Topology topology = Topology::with_weld_tolerance(plan->weld);
  build_planned_open(topology, *plan, angle);
  return std::move(topology).finish();
}

// Checks and plans now but leaves the building to a callback, so a caller can put several pieces
// into one topology. The given radial fixes where angle zero lies. The topology, and with it the
// weld tolerance it was created with, comes from the caller.
orvalinth::Result<sweep_common::PieceBuild, BuildError> revolve_piece(Profile profile, const Axis& axis,
                                                                      const Vec3& radial, double angle, bool open) {
  // The plans keep the profile's segments by value, so the profile need not outlive them.
  if (open) {
    auto plan = planned_open(profile, axis, angle, &radial);
    if (!plan) return unexpected(plan.error());
    // Computed before the plan is moved into the callback.
    TopologyRoom room = room_for(plan->plans, {}, angle, plan->full);
    // The cap flags are ignored because an open sweep has no end caps.
    return sweep_common::PieceBuild{room, [plan = std::move(*plan), angle](Topology& topology, bool, bool) {
                                      build_planned_open(topology, plan, angle);
                                    }};
  }
  // The crossing test is switched off on this route, so a self-crossing profile has to be ruled
  // out by the caller.
  auto plan = planned(profile, axis, angle, false, &radial);
  if (!plan) return unexpected(plan.error());
  TopologyRoom room = room_for(plan->outer, plan->holes, angle, plan->full);
  return sweep_common::PieceBuild{room,
                                  [plan = std::move(*plan), angle](Topology& topology, bool start_cap, bool end_cap) {
                                    build_planned(topology, plan, angle, start_cap, end_cap);
                                  }};
}

}  // namespace orvalinth_dravelmont::revolve
