#pragma once
// Helpers that relate a trim's exact curves and surfaces to its sampled points: the stretch of a
// curve a polyline covers, parameters of points on curves and surfaces, surface poles, and the
// unwrapping of parameter polylines on closed surfaces.
//
// Plain functions of immutable values; none fails (a refusal is an absent answer) and any thread
// may call them.

#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth_brep/trim_numbers.hpp"

namespace orvalinth_brep::trimmed_brep {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;

// ---- Curves ----------------------------------------------------------------------------------
// NURBS domain d0 = knots[degree], d1 = knots[count]; span = d1 - d0. A NURBS curve is closed
// when its ends meet within 1e-9 of the diagonal of nine points sampled over the domain.

// The costly answers about one NURBS curve, worked out on first need and remembered: the global
// nearest parameter of a point (NurbsCurve::nearest_parameter, points matched by their exact
// bits) and the closed test. An edge's uses ask the same questions about the same curve many
// times over (its two faces, the halvings of neighbouring spans). The answers are those of the
// plain computation bit for bit, so any curve with the same knots, weights and points (same
// bits) may share one. Any number of threads may share one; the curve must outlive it.
class CurveAnswers {
 public:
  explicit CurveAnswers(const NurbsCurve& curve) noexcept : curve_(&curve) {}
  CurveAnswers(const CurveAnswers&) = delete;
  CurveAnswers& operator=(const CurveAnswers&) = delete;

  const NurbsCurve& curve() const noexcept { return *curve_; }
  // curve().nearest_parameter(p).
  double nearest(const Vec3& p) const;
  // The diagonal of the box of nine points over the domain, at least 1e-9.
  double closed_test_size() const;
  // Whether the curve's ends meet within 1e-9 of closed_test_size().
  bool closed() const;
  // Whether `other` has exactly this curve's degree, knots, weights and points (bit patterns).
  bool answers_for(const NurbsCurve& other) const noexcept;

 private:
  const NurbsCurve* curve_;
  mutable orvalinth::ShortLock lock_;
  mutable std::unordered_map<solid::PointKey, double, solid::PointKeyHash> nearest_;
  mutable std::optional<double> size_;
  mutable std::optional<bool> closed_;
};

// `given` when there is one, else fresh answers for `curve` made in `own`.
const CurveAnswers& given_or_own(const CurveAnswers* given, const NurbsCurve& curve, std::optional<CurveAnswers>& own);

// The curve point at t, where t may have run less than one span past d1 (a range across the seam).
Vec3 nurbs_point(const NurbsCurve& curve, double t);

// The parameter range (t0 < t1) the run of points covers. On a closed curve a run across the
// seam gives t1 > d1 (less than one span past it). Absent for an empty range. At least one point;
// two when the first lies at the seam.
std::optional<std::pair<double, double>> nurbs_extent(const NurbsCurve& curve, std::span<const Vec3> points);
std::optional<std::pair<double, double>> nurbs_extent(const CurveAnswers& curve, std::span<const Vec3> points);

// The parameter of `p` on the curve, preferring a local answer within span/8 of `hint` when that
// lies about as near as the global nearest parameter.
double parameter_toward(const NurbsCurve& curve, const Vec3& p, double hint);
double parameter_toward(const CurveAnswers& curve, const Vec3& p, double hint);

// The parameter of `p` on the curve inside [min(ta, tb), max(ta, tb)] (relative slack 1e-9);
// wraps angles and seams into the range. Absent for sampled, trimmed and unsupported curves and
// for points outside the range.
// `nurbs`, when given, answers for the curve (a NURBS curve).
std::optional<double> param_on(const Curve& curve, const Vec3& p, double ta, double tb,
                               const CurveAnswers* nurbs = nullptr);

// The curve point halfway (in parameter; the shorter way round a conic) between `a` and `b`,
// both of which must lie on the curve within `tolerance`.
// `basis`, when given, answers for the curve's untrimmed basis (a NURBS curve).
std::optional<Vec3> curve_between(const Curve& curve, const Vec3& a, const Vec3& b, double tolerance,
                                  const CurveAnswers* basis = nullptr);

// The curve cut to the stretch from points.front() to points.back() (at least one point): a
// line between them, a conic with the angle or parameter range between them (the direction
// of a circle taken from the middle point), any other kind unchanged.
Curve restrict(const Curve& curve, std::span<const Vec3> points);

// One straight cubic piece per segment; empty for fewer than two points.
std::vector<RationalBezier> straight_through(std::span<const Vec3> points);

// ---- Surfaces --------------------------------------------------------------------------------

// The unit normal at (u, v); absent at a cone's apex, on a surface of revolution's axis, at a
// degenerate NURBS point, or where the normal vanishes.
std::optional<Vec3> normal_if_defined(const Surface& surface, double u, double v);
// (surface.point(u, v), normal_if_defined(surface, u, v)), the same bits; a NURBS surface answers
// both from one evaluation.
std::pair<Vec3, std::optional<Vec3>> point_and_normal_if_defined(const Surface& surface, double u, double v);
// normal_if_defined at uv where the surface point there lies within `gate` of q; none otherwise.
std::optional<Vec3> normal_if_near(const Surface& surface, const Vec2& uv, const Vec3& q, double gate);

// The parameters of a point on or near the surface. With a hint on a free-form surface, a damped
// Newton search from the hint (accepted within `tolerance`), else the surface's own projection.
std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& point, std::optional<Vec2> hint,
                                      double tolerance);
// The surface's point at the low corner of its domain, which invert_for_normal measures its
// stopping distance by; callers inverting many points on one surface pass it in.
Vec3 low_corner(const Surface& surface);
std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& point, std::optional<Vec2> hint,
                                      double tolerance, const Vec3& low_corner);
// The same, also giving the surface point at the answer when the search worked it out on the way
// (the point evaluated there, bit for bit); none otherwise.
std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& point, std::optional<Vec2> hint,
                                      double tolerance, const Vec3& low_corner, std::optional<Vec3>& at_answer);
// The same, with the surface point at the hint when the caller has it (the point evaluated there,
// bit for bit: the answer point of the inversion before), which the search then starts from
// instead of evaluating it again.
std::optional<Vec2> invert_for_normal(const Surface& surface, const Vec3& point, std::optional<Vec2> hint,
                                      double tolerance, const Vec3& low_corner, std::optional<Vec3>& at_answer,
                                      const std::optional<Vec3>& at_hint);

struct Poles {
  std::optional<double> apex;   // v of a cone's apex
  double apex_tolerance = 0;    // half-width in v around the apex
  // The domain sides u = u_a, u = u_b, v = v_a, v = v_b that collapse to one point.
  std::array<bool, 4> collapsed{false, false, false, false};

  bool any() const noexcept { return apex || collapsed[0] || collapsed[1] || collapsed[2] || collapsed[3]; }
};

// Pole lines (sphere: both v sides; NURBS: by sampling) and the apex of a cone.
Poles poles_of(const Surface& surface);

// Whether any of the parameter points may lie on a pole of the surface: false without points and
// for a NURBS surface's points that all keep more than 1e-6 of the domain's width off its sides
// (where its poles lie); answered without finding the poles.
bool may_meet_poles(const Surface& surface, std::span<const Vec2> points);

// Gives points on a pole the free parameter of their nearest regular neighbour (the earlier one
// on a tie), so that a parameter polygon runs along a pole instead of jumping.
void take_free_parameter_from_neighbours(const Surface& surface, std::vector<Vec2>& points);
// The same with the surface's poles known (poles_of(surface)).
void take_free_parameter_from_neighbours(const Surface& surface, std::vector<Vec2>& points, const Poles& poles);

// Moves the points by whole periods in each closed direction so that consecutive points stay on
// one branch; absent when the polyline winds around the surface (ends more than half a period
// apart in a closed direction).
std::optional<std::vector<Vec2>> unwrapped_unless_winding(const Surface& surface, std::vector<Vec2> points);

}  // namespace orvalinth_brep::trimmed_brep
