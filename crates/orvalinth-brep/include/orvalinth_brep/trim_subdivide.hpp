#pragma once
// Span subdivision of sampled boundaries: a span between two samples is halved in parameter
// space until the surface point at its parameter middle lies near the middle of its space
// chord, at most `depth` times (8 halvings give at most 256 pieces). A midpoint finder may place
// the inserted sample on the exact edge curve instead of at the parameter middle.
//
// A distance that compares as NaN never splits a span. Plain functions, one thread per call.

#include <functional>
#include <optional>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trim_numbers.hpp"
#include "orvalinth_brep/trims.hpp"

namespace orvalinth_brep::solid {

// Space point of a parameter point; may wrap the parameters for evaluation only.
using PointFn = std::function<Vec3(const Vec2&)>;
// The sample that should replace the parameter middle of the span a-b, when there is one.
using MidpointFn = std::function<std::optional<Sample>(const Sample& a, const Sample& b)>;

// Appends a and every sample inserted between a and b, in order; b itself is not appended.
// Splits while |point(middle) - chord middle| > tolerance; `midpoint` (may be empty) supplies the
// inserted sample when it answers.
void subdivide(const PointFn& point, const MidpointFn& midpoint, const Sample& a, const Sample& b, unsigned depth,
               std::vector<Sample>& out, double tolerance);

// subdivide without a midpoint finder.
void subdivide_trim(const PointFn& point, const Sample& a, const Sample& b, unsigned depth, std::vector<Sample>& out,
                    double tolerance);

// Like subdivide, but when the finder answers an edge point P the span is split exactly when
// the parameter middle's surface point lies farther than `tolerance` from both halves a-P, P-b.
void subdivide_on_edge(const PointFn& point, const MidpointFn& midpoint, const Sample& a, const Sample& b,
                       unsigned depth, std::vector<Sample>& out, double tolerance);

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed_brep {

using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Surface;

// What the exact-edge midpoint finder works with. Periods of 0 or less are not periodic.
struct HalveOnEdge {
  const Curve* curve = nullptr;         // the exact edge curve, may be absent
  double gate = 0;                      // distance within which a point lies on the edge or face
  double period_u = 0, period_v = 0;
  const Surface* projecting = nullptr;  // surface the target is projected onto
  const Surface* evaluating = nullptr;  // surface the answer is evaluated on
  bool wrap_u = false, wrap_v = false;  // wrap parameters into the domain before evaluating
  bool fallback = false;                // aim at the chord middle when the curve gives no point
  bool snap_u = false, snap_v = false;  // move answers onto the branch of the parameter middle
  const CurveAnswers* answers = nullptr;  // remembered answers for the curve's NURBS basis, if any
};

// The midpoint finder: the exact edge point between the two samples (or the chord middle with
// the fallback), projected onto the surface near the parameter middle; it refuses answers that
// stray from the target, the span or the parameter middle.
solid::MidpointFn halve_on_edge(HalveOnEdge config);

}  // namespace orvalinth_brep::trimmed_brep
