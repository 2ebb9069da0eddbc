#pragma once
// Text as planar outlines: a line of text laid out in a font and a style, each glyph's contours
// flattened and nested into regions with holes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_2d/region.hpp"
#include "orvalinth_text/font.hpp"

namespace orvalinth_text {

using orvalinth::math::Vec2;
using orvalinth_2d::region::Region;

// The most outline points one text may make; layout stops at the glyph that would exceed it,
// with a note.
inline constexpr std::uint64_t max_text_points = std::uint64_t{1} << 22;

// How a line of text is set. The words are compared exactly; any other word acts as "left",
// "baseline" and "ltr".
struct Style {
  std::string font;                  // a font request: a file path, or a family with options
  std::string halign = "left";       // "left", "center" or "right"
  std::string valign = "baseline";   // "baseline", "bottom", "center" or "top"
  std::string direction = "ltr";     // "ltr" or "rtl"
  double size = 10;
  double spacing = 1;                // a factor on every advance
  std::uint64_t fragments = 32;      // curve resolution
};

// The regions of a line of text in the style's font (resolved by font::load); empty when that
// font does not parse.
std::vector<Region> outline(std::string_view text, const Style& style, std::vector<std::string>* notes = nullptr);

// The regions of a line of text set in a parsed face.
std::vector<Region> set(std::string_view text, const Style& style, const font::Face& face,
                        std::vector<std::string>* notes = nullptr);

namespace glyph {

// Collects one glyph's outline as polylines: points scaled from font units, curves cut into
// `steps` straight pieces, points within 1e-12 of their predecessor left out.
struct Walker final : font::OutlineBuilder {
  std::vector<std::vector<Vec2>> contours;
  std::vector<Vec2> current;
  Vec2 pen{0, 0};
  double scale = 1;
  std::uint64_t steps = 2;

  void move_to(float x, float y) override;
  void line_to(float x, float y) override;
  void quad_to(float x1, float y1, float x, float y) override;
  void curve_to(float x1, float y1, float x2, float y2, float x, float y) override;
  void close() override;

  // Moves the current contour to `contours` when it has more than two points, else drops it.
  void finish();

 private:
  void add(const Vec2& p);
};

// Whether p lies inside the ring by the even-odd rule (a ray towards +x, the closing edge
// included).
bool contains(const std::vector<Vec2>& ring, const Vec2& p);

// An outer item with the items nested in it as holes.
template <class T>
struct Nested {
  T outer;
  std::vector<T> holes;
};

// Nests items, each with its test points (whose first point is the one tested; the points also
// make the ring others are tested against), taken in the given order (largest first): an item
// becomes a hole of the most recent shape whose outer ring contains its first test point while
// none of that shape's holes does, else it starts a shape of its own. Shapes come in the order
// they were started, holes in the order they were added.
template <class T>
std::vector<Nested<T>> nest(std::vector<std::pair<T, std::vector<Vec2>>> items) {
  std::vector<Nested<T>> shapes;
  std::vector<std::pair<std::vector<Vec2>, std::vector<std::vector<Vec2>>>> rings;
  for (auto& [item, points] : items) {
    bool placed = false;
    if (!points.empty()) {
      const Vec2 p = points.front();
      for (std::size_t s = shapes.size(); s-- > 0;) {
        if (!contains(rings[s].first, p)) continue;
        if (std::any_of(rings[s].second.begin(), rings[s].second.end(),
                        [&](const std::vector<Vec2>& hole) { return contains(hole, p); })) {
          continue;
        }
        shapes[s].holes.push_back(std::move(item));
        rings[s].second.push_back(std::move(points));
        placed = true;
        break;
      }
    }
    if (!placed) {
      shapes.push_back({std::move(item), {}});
      rings.push_back({std::move(points), {}});
    }
  }
  return shapes;
}

// A glyph's contours as regions: ordered by the absolute shoelace area of their points, largest
// first (stable), then nested with the contours' own points as test points.
std::vector<Region> regions(std::vector<std::vector<Vec2>> contours);

}  // namespace glyph

}  // namespace orvalinth_text
