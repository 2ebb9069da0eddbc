#pragma once
// Helpers shared by the mesher's passes.

#include <span>
#include <string>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/meshdbg.hpp"

namespace orvalinth_brep::solid::detail {

// Writes a trace line for the traced face; the text is built only then.
template <class F>
void trace(F&& text) {
  if (const auto face = meshdbg::current()) meshdbg::line(*face, std::forward<F>(text)());
}

// "[1, 2, 3]".
inline std::string list_text(const std::vector<std::size_t>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(values[i]);
  }
  return s + "]";
}

// The parameter box of points, NaN coordinates ignored (all NaN when none is usable).
struct ParamBox {
  double umin = NAN, vmin = NAN, umax = NAN, vmax = NAN;
};
inline ParamBox param_box(std::span<const orvalinth::math::Vec2> points) {
  ParamBox b;
  for (const auto& p : points) {
    b.umin = std::fmin(b.umin, p.x);
    b.umax = std::fmax(b.umax, p.x);
    b.vmin = std::fmin(b.vmin, p.y);
    b.vmax = std::fmax(b.vmax, p.y);
  }
  return b;
}

}  // namespace orvalinth_brep::solid::detail
