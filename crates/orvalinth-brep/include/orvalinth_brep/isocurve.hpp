#pragma once
// Display isocurves of B-rep faces and the Bezier clipping they share with the display edges.

#include "orvalinth/bezier.hpp"

namespace orvalinth_brep::isocurve {

using orvalinth::bezier::RationalBezier;

// The part of `bezier` between its local parameters s0 and s1 (each clamped into [0, 1]), by
// de Casteljau splits in homogeneous coordinates. The weights are those the splits produce;
// a control point whose weight is not above 1e-12 in magnitude is left undivided.
RationalBezier clip_bezier(const RationalBezier& bezier, double s0, double s1);

}  // namespace orvalinth_brep::isocurve
