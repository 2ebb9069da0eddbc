#pragma once
// Small helpers shared by the face-ring sources.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::solid::ring_detail {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// Writes a trace line for the traced face; the text is built only then.
template <class F>
void trace(F&& text) {
  if (const auto face = meshdbg::current()) meshdbg::line(*face, std::forward<F>(text)());
}

// (smaller end, width) of a domain direction.
inline std::pair<double, double> low_and_width(std::pair<double, double> range) {
  const double lo = range.second < range.first ? range.second : range.first;
  const double hi = range.second < range.first ? range.first : range.second;
  return {lo, hi - lo};
}

// x wrapped into [lo, lo + width) by a floating remainder.
inline double wrap_into(double x, double lo, double width) {
  double r = std::fmod(x - lo, width);
  if (r < 0) r += width;
  return lo + r;
}

// The surface point at p with each closed direction of positive width wrapped into the domain.
inline Vec3 wrapped_point(const trimmed::Patch& surface, Vec2 p, bool wrap_u = true, bool wrap_v = true) {
  const auto [cu, cv] = surface.closed();
  const auto [ur, vr] = surface.param_domain();
  const auto [ulo, uw] = low_and_width(ur);
  const auto [vlo, vw] = low_and_width(vr);
  if (wrap_u && cu && uw > 0) p.x = wrap_into(p.x, ulo, uw);
  if (wrap_v && cv && vw > 0) p.y = wrap_into(p.y, vlo, vw);
  return surface.point(p.x, p.y);
}

// The shoelace area of a ring, closing pair included: positive when counter-clockwise.
inline double signed_area(const std::vector<Vec2>& ring) {
  double sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) sum += ring[i].cross(ring[(i + 1) % ring.size()]);
  return sum / 2;
}

}  // namespace orvalinth_brep::solid::ring_detail
