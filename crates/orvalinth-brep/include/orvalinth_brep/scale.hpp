#pragma once
// Uniform scaling of exact bodies and curves about the world origin. The body comes out exactly
// the old one multiplied by the factor: surfaces, edge curves, edge points and the parameter-space
// trim curves all change with it (parameters that are lengths scale, angles do not). The caller
// guarantees a positive finite factor.

#include <string>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep {

// The refusal of a conic parameter-space trim whose face's parameters scale unevenly.
inline constexpr const char* no_exact_scale_text = "a uv conic trim on a cylinder or cone has no exact scaled form";

// A copy of `body` scaled by `factor`, or the first refusal: no_exact_scale_text, or the text of
// an unsupported curve met among the trim curves, the swept surfaces' profiles or the edge
// curves. A parameter curve used by faces whose parameters scale differently is split into one
// copy per scale pair. Bounds are cleared; edge tolerances and trim ends scale too.
orvalinth::Result<TrimmedBrep, std::string> scaled(const TrimmedBrep& body, double factor);

}  // namespace orvalinth_brep

namespace orvalinth_brep::transform {

using orvalinth::nurbs::geometry::Curve;

// A space curve scaled about the origin: points, radii, semi-axes and focal lengths by `factor`;
// parameter ranges, axes, weights and knots kept. Fails with an unsupported curve's text.
orvalinth::Result<Curve, std::string> scale_curve(const Curve& curve, double factor);

// A parameter-space curve with u scaled by `su` and v by `sv` (the third coordinate kept). Conics
// scale only when su == sv; otherwise they fail with no_exact_scale_text. Unchanged when both
// factors are exactly 1.
orvalinth::Result<Curve, std::string> scale_uv_curve(const Curve& curve, double su, double sv);

}  // namespace orvalinth_brep::transform
