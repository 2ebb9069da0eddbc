#pragma once
// Text as exact glyph outlines: every line and curve of a glyph kept as a line or a cubic Bezier
// (quadratics raised exactly), never flattened. Contours are nested into shapes, an outer contour
// with its holes, as the polyline path nests its regions.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_text/font.hpp"
#include "orvalinth_text/text.hpp"

namespace orvalinth_text {

// One step of a glyph contour in model units, from where the previous one ended.
struct LinePiece {
  Vec2 to;
  bool operator==(const LinePiece&) const = default;
};
struct CubicPiece {
  Vec2 c1, c2, to;
  bool operator==(const CubicPiece&) const = default;
};
using Piece = std::variant<LinePiece, CubicPiece>;

// A closed glyph contour: at least two pieces, the last ending exactly on `start`.
struct Contour {
  std::vector<Piece> pieces;
  Vec2 start;

  // The start, then the end of each line and `steps` points of each cubic (the last its end); a
  // last point within 1e-12 of the first is dropped.
  std::vector<Vec2> sample(std::uint64_t steps) const;
  // Every point the contour is made of (start and control points) moved by `by`.
  void shift(const Vec2& by);
};

// One separate glyph region.
struct Shape {
  Contour outer;
  std::vector<Contour> holes;
};

// The exact shapes of a line of text in the style's font (font::load of `style.font`, its face
// index included); empty when that font does not parse.
std::vector<Shape> shapes(std::string_view text, const Style& style);
// The exact shapes of a line of text set in a parsed face.
std::vector<Shape> shapes_with(std::string_view text, const Style& style, const font::Face& face);

namespace glyph {

// Collects one glyph's outline as exact contours, coordinates scaled from font units.
struct ExactWalker final : font::OutlineBuilder {
  std::vector<Contour> contours;
  std::optional<std::vector<Piece>> open;  // the contour being drawn, none before the first move
  Vec2 start;
  double scale = 1;

  void move_to(float x, float y) override;
  void line_to(float x, float y) override;
  void quad_to(float x1, float y1, float x, float y) override;
  void curve_to(float x1, float y1, float x2, float y2, float x, float y) override;
  void close() override;

  // Ends the open contour: a closing line when its end misses the start by more than 1e-12,
  // else its last end set exactly onto the start; kept with two pieces or more.
  void finish();

 private:
  Vec2 current() const;
};

}  // namespace glyph

}  // namespace orvalinth_text
