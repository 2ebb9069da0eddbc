#pragma once
// Flat drawings for `import`: DXF and SVG files read into regions that `linear_extrude` and
// `rotate_extrude` sweep, as OpenSCAD reads them. The outlines of a drawing fill even-odd: an
// outline inside an odd number of others is a hole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_2d/region.hpp"

namespace orvalinth_openscad::imports {

using orvalinth::math::Vec2;
using orvalinth_2d::region::Region;

// The most outline points one drawing may give (curves included, after their segmenting).
inline constexpr std::uint64_t max_drawing_points = std::uint64_t{1} << 22;

struct DrawingOptions {
  // The resolution that segments circles, arcs and ellipses.
  double fn = 0, fa = 12, fs = 2;
  // DXF: only entities on this layer when set; points become (p - origin) x scale.
  std::optional<std::string> layer;
  Vec2 origin{0, 0};
  double scale = 1;
  // The most outline points the drawing may give.
  std::uint64_t most_points = max_drawing_points;
};

// Whether `import` reads the file named so as a flat drawing (.dxf, .svg in any case).
bool is_drawing(std::string_view name);

// The regions of a DXF or SVG drawing; the error says what is wrong.
orvalinth::Result<std::vector<Region>, std::string> read_drawing(std::string_view name, std::string_view bytes,
                                                                 const DrawingOptions& options);

// Closed outlines (each at least three points) filled even-odd: counterclockwise outer rings,
// each with the clockwise holes directly inside it. Outlines are taken not to cross one another.
std::vector<Region> even_odd(std::vector<std::vector<Vec2>> rings);

}  // namespace orvalinth_openscad::imports
