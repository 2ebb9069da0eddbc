#pragma once
// The openNURBS curve classes: line, arc, polyline, NURBS and poly curves (nested to any of
// these), each decoded to a sample polyline with parameters and cubic rational pieces.

#include <optional>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_rhino3dm/archive.hpp"

namespace orvalinth_rhino3dm::curve {

// Poly curves hold nested class chunks; deeper nesting than this fails the curve, so a hostile
// file cannot exhaust the stack.
inline constexpr int max_depth = 32;

struct Sampled {
  std::vector<orvalinth::math::Vec3> points;
  std::vector<double> params;  // one per point
  std::vector<orvalinth::bezier::RationalBezier> beziers;
  std::optional<orvalinth::nurbs::curve::NurbsCurve> nurbs;   // NURBS and line curves
  std::optional<orvalinth::nurbs::curve::NurbsCurve> joined;  // a poly curve's pieces joined
  std::optional<orvalinth::nurbs::geometry::Curve> exact;     // line, arc or NURBS
};

// The exact form's cubic pieces with their intervals mapped onto (t0, t1); nothing without an
// exact form of degree 3 or less over a non-empty domain.
std::optional<std::vector<orvalinth::nurbs::curve::BezierSpan>> exact_pieces(const Sampled& s, double t0, double t1);

// The curve as the core's exact curve: its NURBS form, else its sample polyline.
orvalinth::nurbs::geometry::Curve profile(Sampled s);

// Whether the class is one of the six curve classes.
bool reads(const Uuid& cls);
// The decoded curve; nothing for another class or a record that fails to decode.
std::optional<Sampled> sampled(const Uuid& cls, Archive data, int depth = 0);
// The curve of the nested class chunk at the archive's cursor; the cursor moves past it.
Read<Sampled> nested_curve(Archive& a, int depth);
// Control points as NURBS records store them: dim values (and a weight when rational) each; x, y
// and z divided by a weight that is not 0.
struct Poles {
  std::vector<orvalinth::math::Vec3> points;
  std::vector<double> weights;  // empty unless rational
  bool finite() const;
};
Read<Poles> poles(Archive& a, std::uint32_t dim, bool rational, std::uint64_t count);
// Finite and non-decreasing.
bool ordered_knots(const std::vector<double>& knots);

// The full knot vector of a stored one (order + poles - 2 knots, ends repeated once).
Read<std::vector<double>> knots(Archive& a, std::uint32_t order, std::uint32_t poles);

}  // namespace orvalinth_rhino3dm::curve
