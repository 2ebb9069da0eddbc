// Text layout: glyph outlines walked into polylines, nested into regions, placed along the
// baseline and aligned.

#include <algorithm>
#include <cmath>

#include "orvalinth/text.hpp"
#include "orvalinth_brep/delaunay/trimmed.hpp"
#include "orvalinth_text/text.hpp"

namespace orvalinth_text {

namespace glyph {

// Skips a point that repeats the last one, so the polyline has no zero-length edges. The pen moves
// even then, as the next curve starts from it.
void Walker::add(const Vec2& p) {
  if (current.empty() || current.back().distance(p) > 1e-12) current.push_back(p);
  pen = p;
}

// Keeps the polyline if it has at least three points, as fewer enclose no area. Clearing
// afterwards gives the moved-from vector a known empty state and makes a repeated call harmless.
void Walker::finish() {
  if (current.size() > 2) contours.push_back(std::move(current));
  current.clear();
}

// Stores the contour in progress before starting a new one, whose first point goes in directly.
void Walker::move_to(float x, float y) {
  finish();
  pen = Vec2{x * scale, y * scale};
  current.push_back(pen);
}

void Walker::line_to(float x, float y) { add({x * scale, y * scale}); }

void Walker::quad_to(float x1, float y1, float x, float y) {
  // The start is copied because add() moves the pen while the curve is still being sampled.
  const Vec2 s = pen, c{x1 * scale, y1 * scale}, e{x * scale, y * scale};
  // Starts at 1 because the curve's start is already in the polyline. With two steps, the middle
  // point is s/4 + c/2 + e/4 and the last is exactly e.
  for (std::uint64_t j = 1; j <= steps; ++j) {
    const double t = static_cast<double>(j) / static_cast<double>(steps), u = 1 - t;
    add(s * (u * u) + c * (2 * u * t) + e * (t * t));
  }
}

// Samples the cubic as quad_to() does the quadratic, with the cubic weights; at t = 0.5 they are
// 1/8, 3/8, 3/8 and 1/8.
void Walker::curve_to(float x1, float y1, float x2, float y2, float x, float y) {
  const Vec2 s = pen, c1{x1 * scale, y1 * scale}, c2{x2 * scale, y2 * scale}, e{x * scale, y * scale};
  for (std::uint64_t j = 1; j <= steps; ++j) {
    const double t = static_cast<double>(j) / static_cast<double>(steps), u = 1 - t;
    add(s * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + e * (t * t * t));
  }
}

void Walker::close() { finish(); }

bool contains(const std::vector<Vec2>& ring, const Vec2& p) {
  return orvalinth_brep::delaunay::point_in_ring(ring, p.x, p.y);
}

// Turns one glyph's polylines into outer rings with holes. They go to nest() largest first, so an
// enclosing ring comes before its contents, and equal areas keep font order.
std::vector<Region> regions(std::vector<std::vector<Vec2>> contours) {
  std::vector<std::pair<std::vector<Vec2>, double>> sized;
  for (auto& contour : contours) {
    // Contours may run either way round, so the sign is dropped; the area must be read before the
    // contour is moved.
    const double area = std::fabs(orvalinth_2d::region::signed_area(contour));
    sized.emplace_back(std::move(contour), area);
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::pair<std::vector<Vec2>, std::vector<Vec2>>> items;
  for (auto& [contour, area] : sized) {
    // nest() takes each contour paired with sample points. Here the polyline is both, so it is
    // copied before the original is moved.
    std::vector<Vec2> points = contour;
    items.emplace_back(std::move(contour), std::move(points));
  }
  std::vector<Region> out;
  for (auto& shape : nest(std::move(items))) out.push_back({std::move(shape.outer), std::move(shape.holes)});
  return out;
}

}  // namespace glyph

namespace {

std::uint64_t point_count(const Region& region) {
  std::uint64_t n = region.outer.size();
  for (const auto& hole : region.holes) n += hole.size();
  return n;
}

// Moves the regions from index `from` on: one glyph's regions while the text is being set, or all
// of them with 0 for the final alignment.
void shift(std::vector<Region>& regions, std::size_t from, const Vec2& by) {
  for (std::size_t r = from; r < regions.size(); ++r) {
    for (Vec2& p : regions[r].outer) p = p + by;
    for (auto& hole : regions[r].holes) {
      for (Vec2& p : hole) p = p + by;
    }
  }
}

}  // namespace

std::vector<Region> set(std::string_view text, const Style& style, const font::Face& face,
                        std::vector<std::string>* notes) {
  std::vector<Region> out;
  if (text.empty()) return out;
  const double scale = style.size * 1.3888888888888888 / face.units_per_em();
  std::vector<char32_t> characters;
  for (std::size_t pos = 0; pos < text.size();) characters.push_back(orvalinth::utf8_next(text, pos));
  if (style.direction == "rtl") std::reverse(characters.begin(), characters.end());
  // Segments per curve: 32 fragments give 4, while 8 would give 1 and is raised to 2, and 400
  // would give 50 and is held at 24.
  const std::uint64_t steps = std::clamp<std::uint64_t>(style.fragments / 8, 2, 24);

  std::uint64_t points = 0;
  double pen = 0;
  for (char32_t c : characters) {
    double advance;
    if (const auto glyph = face.glyph_index(c)) {
      advance = face.advance(*glyph).value_or(0);
      glyph::Walker walker;
      walker.scale = scale;
      walker.steps = steps;
      if (face.outline(*glyph, walker)) {
        walker.finish();
        std::vector<Region> shapes = glyph::regions(std::move(walker.contours));
        std::uint64_t added = 0;
        for (const Region& r : shapes) added += point_count(r);
        // Checked before anything is added, so a glyph goes in whole or not at all. Stopping here
        // also skips its advance, so the alignment below uses the width of the text that was kept.
        if (points + added > max_text_points) {
          if (notes) {
            notes->push_back("text: the outlines would have more than " + std::to_string(max_text_points) +
                             " points; the text is cut short");
          }
          break;
        }
        points += added;
        // Remembers where this glyph's regions begin, so that the shift leaves earlier glyphs in
        // place.
        const std::size_t first = out.size();
        out.insert(out.end(), std::make_move_iterator(shapes.begin()), std::make_move_iterator(shapes.end()));
        shift(out, first, {pen, 0});
      }
    } else {
      const auto space = face.glyph_index(U' ');
      const auto space_advance = space ? face.advance(*space) : std::nullopt;
      // A character the font lacks takes the width of a space, or a quarter em if there is no
      // space glyph either.
      advance = space_advance ? *space_advance : face.units_per_em() / 4;
    }
    pen += advance * scale * style.spacing;
  }

  const double width = pen;
  double dx = 0, dy = 0;
  if (style.halign == "center") {
    dx = width * -0.5;
  } else if (style.halign == "right") {
    dx = -width;
  }
  const double a = face.ascender() * scale, d = face.descender() * scale;
  if (style.valign == "center") {
    // Puts the middle between ascender and descender at y = 0: with a = 8 and d = -2 this is -5 +
    // 2 = -3.
    dy = (a - d) * -0.5 - d;
  } else if (style.valign == "bottom") {
    dy = -d;
  } else if (style.valign == "top") {
    dy = -a;
  }
  if (dx != 0 || dy != 0) shift(out, 0, {dx, dy});
  return out;
}

// Loads the requested font and sets the text with it; a font that does not parse gives no regions
// and adds no note.
std::vector<Region> outline(std::string_view text, const Style& style, std::vector<std::string>* notes) {
  font::Loaded loaded = font::load(style.font);
  const std::optional<font::Face> face = font::Face::parse(std::move(loaded.bytes), loaded.index);
  if (!face) return {};
  return set(text, style, *face, notes);
}

}  // namespace orvalinth_text
