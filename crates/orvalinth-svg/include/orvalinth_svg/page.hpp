#pragma once
// Page settings, page fitting and the path-data text of SVG drawings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_svg::page {

using orvalinth::math::Vec2;

using Rgb = std::array<std::uint8_t, 3>;

// In page units (SVG user units).
struct PageSettings {
  double width = 1000;
  double height = 1000;
  double margin = 0.05;     // free border per side, as a fraction of the drawing's extent
  double tolerance = 0.1;   // largest deviation of approximated curves, and largest gap in a path
  std::optional<Rgb> background;
  bool flatten_curves = false;
};

// Image point (x, y) -> page point (ox + s x, oy - s y).
struct PageFit {
  double scale = 1;
  double ox = 0;
  double oy = 0;
  Vec2 apply(const Vec2& p) const { return {ox + scale * p.x, oy - scale * p.y}; }
};

// Scales and centres the image box (lo, hi) on the page with the margin; no box gives scale 1 and
// offset (0, height).
PageFit fit_page(const std::optional<std::pair<Vec2, Vec2>>& box, const PageSettings& page);

struct Move {
  Vec2 to;
};
struct Line {
  Vec2 to;
};
struct Cubic {
  Vec2 first, second, to;
};
using Step = std::variant<Move, Line, Cubic>;

// Three decimals at most, trailing zeros and point dropped, never "-0".
std::string number(double value);
// "x,y".
std::string pair(double x, double y);
// The steps written one after another: M10,20L30.5,20C35,20 40,25 40,30.
std::string path_data(const std::vector<Step>& steps);

}  // namespace orvalinth_svg::page
