#pragma once
// The rational B-spline surface NurbsSurface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"

namespace orvalinth::nurbs::surface {

// A rational tensor-product B-spline surface. The control net is u-major: the point with u index
// i and v index j is points[i * count_v + j]; weights run parallel to it. Not validated on
// construction; each operation applies is_valid() where it needs it. Domains
// u in [knots_u[degree_u], knots_u[count_u]], v in [knots_v[degree_v], knots_v[count_v]].
// A plain value: any number of threads may evaluate one surface at once.
struct NurbsSurface {
  std::size_t degree_u = 0;
  std::size_t degree_v = 0;
  std::size_t count_u = 0;
  std::size_t count_v = 0;
  std::vector<math::Vec3> points;
  std::vector<double> weights;
  std::vector<double> knots_u;
  std::vector<double> knots_v;

  // Stores its arguments; without weights, one weight of 1.0 per point. No checks.
  static NurbsSurface make(std::size_t degree_u, std::size_t degree_v, std::size_t count_u, std::size_t count_v,
                           std::vector<math::Vec3> points, std::optional<std::vector<double>> weights,
                           std::vector<double> knots_u, std::vector<double> knots_v);

  // Degrees >= 1, counts >= degree + 1, count_u * count_v points and weights, and
  // degree + count + 1 knots in each direction.
  bool is_valid() const noexcept;

  // The u and v domains; (0, 0) for a direction whose knot vector is too short.
  curve::ParamRange domain_u() const noexcept;
  curve::ParamRange domain_v() const noexcept;

  // The surface point at (u, v), each clamped into its domain. An invalid surface gives its
  // first control point, or (0, 0, 0) without points; a vanishing weight gives (0, 0, 0).
  // Does not allocate for degrees <= 25.
  math::Vec3 point(double u, double v) const;

  // The points at every (us[i], vs[j]) into out[i * vs.size() + j] (out holds us.size() x
  // vs.size() points), each equal to point(us[i], vs[j]) bit for bit, and cheaper: the evaluation
  // of a row of the net in v is shared by the us of one knot span.
  void grid(std::span<const double> us, std::span<const double> vs, std::span<math::Vec3> out) const;

  // point(u_lo, v), point(u_hi, v), point(u, v_lo) and point(u, v_hi), bit for bit, from shared
  // basis functions and row sums: the neighbours of a difference quotient. Does not allocate for
  // degrees <= 25.
  std::array<math::Vec3, 4> cross(double u, double v, double u_lo, double u_hi, double v_lo, double v_hi) const;

  // (dS/du, dS/dv) at (u, v) clamped into the domain; nothing for an invalid surface or a weight
  // sum not above epsilon in magnitude.
  std::optional<std::pair<math::Vec3, math::Vec3>> derivatives(double u, double v) const;

  // (S, dS/du, dS/dv) at (u, v) from one evaluation, S formed as the weighted sum over its weight
  // (equal to point() to rounding); nothing where derivatives() gives nothing. Does not allocate
  // for degrees <= 25.
  std::optional<std::array<math::Vec3, 3>> point_derivatives(double u, double v) const;

  // (point(u, v), derivatives(u, v)), bit for bit, for less: one location of the spans and, where
  // the two use the same basis functions (below degree 4, and off a Bezier span's own road above
  // it), one pass over the local net. Does not allocate for degrees <= 25.
  std::pair<math::Vec3, std::optional<std::pair<math::Vec3, math::Vec3>>> point_and_derivatives(double u,
                                                                                             double v) const;

  // The unit normal dS/du x dS/dv / |...|; nothing where a derivative vanishes against the other
  // (ratio 1e-9) or the two are parallel.
  std::optional<math::Vec3> exact_normal(double u, double v) const;

  // A unit normal, always: the exact one, else the exact one at eight nearby parameter pairs
  // (1e-5 of the domain plus 1e-9 away), else from central differences of points, else (0, 0, 1).
  math::Vec3 normal(double u, double v) const;

  // normal(us[k / vs.size()], vs[k % vs.size()]) into out[n] for each node k = nodes[n], bit for
  // bit, with each station's span and basis functions worked out once. The caller has checked
  // that out holds nodes.size() normals and that every node lies on the grid.
  void normals_at_nodes(std::span<const double> us, std::span<const double> vs, std::span<const std::uint32_t> nodes,
                        std::span<math::Vec3> out) const;

  // The iso-parameter curve at a fixed u (a curve in v) or at a fixed v (a curve in u); exactly
  // one of the two must be given. Nothing otherwise, or for an invalid surface or curve.
  std::optional<curve::NurbsCurve> isocurve(std::optional<double> u, std::optional<double> v) const;

  // The distinct knot values strictly inside each domain (u values, v values), by the rule of
  // NurbsCurve::interior_knots.
  std::pair<std::vector<double>, std::vector<double>> interior_knots() const;

  // The packed f32 form for GPU evaluation: degree_u, degree_v, count_u, count_v, knots_u,
  // knots_v, then per control point ((p - about) w, w). Not validated.
  std::vector<float> gpu_pack_about(const math::Vec3& about) const;
};

}  // namespace orvalinth::nurbs::surface
