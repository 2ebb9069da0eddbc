// Display edges: every topological edge of a body once, as cubic rational Bezier pieces.

#include <unordered_set>
#include <variant>

#include "body_access.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/trims.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace {

using orvalinth::nurbs::curve::NurbsCurve;
namespace geo = orvalinth::nurbs::geometry;

// Appends the pieces of `pieces` that overlap [a, b], clipped to it.
void collect(const std::vector<orvalinth::nurbs::curve::BezierSpan>& pieces, double a, double b,
             std::vector<RationalBezier>& out) {
  for (const auto& [piece, range] : pieces) {
    auto [p0, p1] = range;
    if (b <= p0 || a >= p1 || !(p1 - p0 > 0)) continue;
    if (a <= p0 && b >= p1) {
      out.push_back(piece);
      continue;
    }
    double s0 = std::fmin(std::fmax((a - p0) / (p1 - p0), 0.0), 1.0);
    double s1 = std::fmin(std::fmax((b - p0) / (p1 - p0), 0.0), 1.0);
    if (s1 > s0) out.push_back(isocurve::clip_bezier(piece, s0, s1));
  }
}

std::vector<RationalBezier> nurbs_edge(const NurbsCurve& curve, std::span<const Vec3> points) {
  // A curve whose knot vector cannot carry its domain draws the straight pieces.
  if (!curve.is_valid()) return straight_through(points);
  auto range = nurbs_extent(curve, points);
  if (!range) return straight_through(points);
  auto [t0, t1] = *range;
  auto pieces = curve.beziers();
  auto [d0, d1] = curve.domain();
  std::vector<RationalBezier> out;
  if (t1 > d1) {
    collect(pieces, t0, d1, out);
    collect(pieces, d0, t1 - (d1 - d0), out);
  } else {
    collect(pieces, t0, t1, out);
  }
  if (out.empty()) return straight_through(points);
  return out;
}

}  // namespace

std::vector<RationalBezier> edge_beziers_of(const Curve& curve, std::span<const Vec3> points, double tolerance) {
  // Conics are restricted to the stored stretch; NURBS edges are cut at the stored ends; the rest
  // (samples, trimmed and unsupported curves) run straight through the stored points.
  const auto conic = [&](const auto&) { return restrict(curve, points).to_beziers(tolerance); };
  const auto through = [&](const auto&) { return straight_through(points); };
  return std::visit(orvalinth::overloaded{[&](const geo::Line& c) { return conic(c); },
                                          [&](const geo::Circle& c) { return conic(c); },
                                          [&](const geo::Ellipse& c) { return conic(c); },
                                          [&](const geo::Parabola& c) { return conic(c); },
                                          [&](const geo::Hyperbola& c) { return conic(c); },
                                          [&](const NurbsCurve& c) { return nurbs_edge(c, points); },
                                          [&](const geo::Sampled& c) { return through(c); },
                                          [&](const geo::Trimmed& c) { return through(c); },
                                          [&](const geo::Unsupported& c) { return through(c); }},
                    curve);
}

std::vector<RationalBezier> TrimmedBrep::edge_beziers(double tolerance) const {
  std::vector<RationalBezier> out;
  std::unordered_set<EdgeId, orvalinth::IdHash> drawn;
  for (const LoopTrim& trim : trims) {
    if (!trim.curve) continue;
    if (trim.edge && !drawn.insert(*trim.edge).second) continue;
    const Curve* curve = curve_at(*this, trim.curve);
    if (!curve) continue;
    const std::vector<Vec3>* points = points_at(*this, trim.points);
    std::vector<RationalBezier> pieces = points && points->size() >= 2
                                             ? edge_beziers_of(*curve, *points, tolerance)
                                             : curve->to_beziers(tolerance);
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep
