#pragma once
// Display isocurves of B-rep faces: lines of constant u or v across every curved face, clipped
// to the face's rings in parameter space and drawn as exact curves where the surface has them,
// else as refined polylines on the surface. Also the Bezier clipping shared with display edges.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/bezier.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::isocurve {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;

// The part of `bezier` between its local parameters s0 and s1 (each clamped into [0, 1]), by
// de Casteljau splits in homogeneous coordinates. The weights are those the splits produce;
// a control point whose weight is not above 1e-12 in magnitude is left undivided.
RationalBezier clip_bezier(const RationalBezier& bezier, double s0, double s1);

// Samples per isocurve line (steps of 1/48 of its free range).
inline constexpr unsigned line_samples = 49;

// One run of an isocurve inside a face.
struct IsoSpan {
  std::optional<double> u;        // the fixed u of a u-line
  std::optional<double> v;        // the fixed v of a v-line
  std::pair<double, double> range;  // the free parameter's sampled range
  unsigned first = 0, last = 0;   // the run's first and last inside sample (first < last)
  std::optional<double> start;    // free parameter where the line enters before `first`
  std::optional<double> end;      // free parameter where the line leaves after `last`

  // The free parameter of sample i.
  double sample(unsigned i) const;
  // The span's parameter points: the entry, the inside samples, the exit.
  std::vector<Vec2> points() const;
};

// The runs of count interior lines per direction (plus the box edges) inside the rings, u-lines
// first. `evaluate` serves only the closedness test.
std::vector<IsoSpan> face_iso_spans(const std::function<Vec3(double, double)>& evaluate, const std::vector<Vec2>& outer,
                                    const std::vector<std::vector<Vec2>>& holes, std::pair<double, double> u_range,
                                    std::pair<double, double> v_range, double size, unsigned count);

// Whether (u, v) lies within `tolerance` of a segment of the closed ring (false for fewer than
// two points).
bool on_ring(const std::vector<Vec2>& ring, double u, double v, double tolerance);

// The step parameter s in [0, 1] where the step from p (outside) to q (inside) meets the rings,
// the largest of all hits; none when no segment is hit.
std::optional<double> crossing(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes, Vec2 p,
                               Vec2 q);

// The exact space curve of a span where the surface kind has one.
std::optional<Curve> isocurve_of(const Surface& surface, const IsoSpan& span);

// The span as exact Bezier pieces (possibly none at all); absent when there is no exact form.
std::optional<std::vector<RationalBezier>> isocurve_beziers_of(const Surface& surface, const IsoSpan& span,
                                                               double tolerance);

// The isocurves of every face that is not flat, `count` interior lines per direction, as cubic
// rational Bezier pieces: faces in body order, u-lines before v-lines, spans in order.
std::vector<RationalBezier> isocurve_beziers(const orvalinth_brep::TrimmedBrep& body, unsigned count, double tolerance);

}  // namespace orvalinth_brep::isocurve
