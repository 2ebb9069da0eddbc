// Exact glyph outlines: contours of lines and cubics, nested into shapes, placed along the
// baseline and aligned.

#include "orvalinth_text/exact.hpp"

#include <algorithm>
#include <cmath>

#include "orvalinth/overloaded.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_text {

namespace {

// Both piece kinds store their own end point but not their start, which is the end of the piece
// before or the contour's start.
Vec2 end_of(const Piece& piece) {
  return std::visit([](const auto& p) { return p.to; }, piece);
}

// Signed area of the closed ring, with the modulo joining the last point back to the first. The
// unit square taken counter-clockwise sums to 2 and gives 1; clockwise it gives -1, so callers
// that want a size take the absolute value. An empty ring gives 0.
double shoelace(const std::vector<Vec2>& pts) {
  double sum = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec2& a = pts[i];
    const Vec2& b = pts[(i + 1) % pts.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

}  // namespace

// Flattens the contour into a ring: one point per line and `steps` points per cubic, evenly spaced
// in the curve parameter. With 8 steps, a line followed by a cubic back to the start gives 1 + 1 +
// 8 points, less the repeated last one, so 9.
std::vector<Vec2> Contour::sample(std::uint64_t steps) const {
  // Zero steps would divide by zero and lose the cubic's end point, so it counts as one.
  const std::uint64_t m = std::max<std::uint64_t>(steps, 1);
  std::vector<Vec2> out{start};
  Vec2 at = start;
  for (const Piece& piece : pieces) {
    std::visit(orvalinth::overloaded{[&](const LinePiece& l) { out.push_back(l.to); },
                                     [&](const CubicPiece& c) {
                                       for (std::uint64_t j = 1; j <= m; ++j) {
                                         const double t = static_cast<double>(j) / static_cast<double>(m), u = 1 - t;
                                         out.push_back(at * (u * u * u) + c.c1 * (3 * u * u * t) + c.c2 * (3 * u * t * t) +
                                                       c.to * (t * t * t));
                                       }
                                     }},
               piece);
    // Has to follow lines as well as cubics, since a cubic takes its first control point from
    // here.
    at = end_of(piece);
  }
  // The ring closes implicitly, so an end point that lands on the start is dropped.
  if (out.size() > 1 && out.back().distance(out.front()) <= 1e-12) out.pop_back();
  return out;
}

// Moving the control points along with the end points translates a cubic without changing its
// form.
void Contour::shift(const Vec2& by) {
  start = start + by;
  for (Piece& piece : pieces)
    std::visit(orvalinth::overloaded{[&](LinePiece& l) { l.to = l.to + by; },
                                     [&](CubicPiece& c) {
                                       c.c1 = c.c1 + by;
                                       c.c2 = c.c2 + by;
                                       c.to = c.to + by;
                                     }},
               piece);
}

namespace glyph {

Vec2 ExactWalker::current() const { return open && !open->empty() ? end_of(open->back()) : start; }

void ExactWalker::move_to(float x, float y) {
  // Must run before `start` is overwritten, because the previous contour is closed back to its own
  // start.
  finish();
  open.emplace();
  start = Vec2{x * scale, y * scale};
}

void ExactWalker::line_to(float x, float y) {
  if (!open) return;
  const Vec2 p{x * scale, y * scale};
  // Drops lines of no length, so they don't count as pieces in finish().
  if (p.distance(current()) <= 1e-12) return;
  open->push_back(LinePiece{p});
}

// Raises the quadratic to an equal cubic by putting each control point two thirds of the way from
// an end to the quadratic's control point. From (0,0) by (3,3) to (6,0), the controls become (2,2)
// and (4,2).
void ExactWalker::quad_to(float x1, float y1, float x, float y) {
  if (!open) return;
  const Vec2 q0 = current(), m{x1 * scale, y1 * scale}, e{x * scale, y * scale};
  open->push_back(CubicPiece{q0 + (m - q0) * (2.0 / 3.0), e + (m - e) * (2.0 / 3.0), e});
}

void ExactWalker::curve_to(float x1, float y1, float x2, float y2, float x, float y) {
  if (!open) return;
  open->push_back(CubicPiece{{x1 * scale, y1 * scale}, {x2 * scale, y2 * scale}, {x * scale, y * scale}});
}

void ExactWalker::close() { finish(); }

// Closes and stores the open contour. With nothing open it does nothing, so calling it again after
// close() adds no second copy.
void ExactWalker::finish() {
  if (!open) return;
  std::vector<Piece> pieces = std::move(*open);
  // Moving the vector out leaves the optional engaged, so it has to be reset to mark the contour
  // as ended.
  open.reset();
  const Vec2 end = pieces.empty() ? start : end_of(pieces.back());
  // A real gap gets a closing line; an end within the tolerance is snapped onto the start, so the
  // stored contour closes exactly.
  if (end.distance(start) > 1e-12) {
    pieces.push_back(LinePiece{start});
  } else if (!pieces.empty()) {
    std::visit([&](auto& p) { p.to = start; }, pieces.back());
  }
  // A bare move or one piece that returns to its own start is not kept.
  if (pieces.size() >= 2) contours.push_back(Contour{std::move(pieces), start});
}

}  // namespace glyph

std::vector<Shape> shapes_with(std::string_view text, const Style& style, const font::Face& face) {
  std::vector<Shape> out;
  if (text.empty()) return out;
  // Font units to output units: size 10 with 1000 units per em gives about 0.01389, so an advance
  // of 500 becomes about 6.94.
  const double k = style.size * 1.3888888888888888 / face.units_per_em();
  std::vector<char32_t> characters;
  for (std::size_t pos = 0; pos < text.size();) characters.push_back(orvalinth::utf8_next(text, pos));
  // Reverses code points, not shaped clusters; the pen still runs in the direction of growing x.
  if (style.direction == "rtl") std::reverse(characters.begin(), characters.end());

  double pen = 0;
  for (char32_t c : characters) {
    double advance;
    if (const auto glyph_id = face.glyph_index(c)) {
      advance = face.advance(*glyph_id).value_or(0);
      glyph::ExactWalker walker;
      walker.scale = k;
      // A glyph without contours, such as a space, adds no shapes but still moves the pen below.
      if (face.outline(*glyph_id, walker)) {
        walker.finish();
        std::vector<std::pair<Contour, std::vector<Vec2>>> sized;
        std::vector<double> areas;
        for (Contour& contour : walker.contours) {
          std::vector<Vec2> samples = contour.sample(8);
          // The samples serve for area and nesting only, while the exact pieces travel beside
          // them. The area is taken before the samples are moved away.
          areas.push_back(std::fabs(shoelace(samples)));
          sized.emplace_back(std::move(contour), std::move(samples));
        }
        std::vector<std::size_t> order(sized.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Sorts indices so that `areas` still matches `sized`. Largest first puts an enclosing
        // contour ahead of what lies inside it, and the stable sort keeps equal areas in font
        // order.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
        std::vector<std::pair<Contour, std::vector<Vec2>>> items;
        for (std::size_t i : order) items.push_back(std::move(sized[i]));
        for (auto& nested : glyph::nest(std::move(items))) {
          Shape shape{std::move(nested.outer), std::move(nested.holes)};
          shape.outer.shift({pen, 0});
          for (Contour& hole : shape.holes) hole.shift({pen, 0});
          out.push_back(std::move(shape));
        }
      }
    } else {
      const auto space = face.glyph_index(U' ');
      const auto space_advance = space ? face.advance(*space) : std::nullopt;
      // Without a space glyph the fallback is a quarter em in whole font units, such as 250 of
      // 1000.
      advance = space_advance ? *space_advance : face.units_per_em() / 4;
    }
    pen += advance * k * style.spacing;
  }

  double dx = 0, dy = 0;
  // The pen now holds the full text width, including the spacing applied to the last advance.
  if (style.halign == "right") dx = -pen;
  else if (style.halign == "center") dx = -0.5 * pen;
  // The descender is normally negative. With a = 8 and d = -2, centring gives dy = -3, so the line
  // runs from -5 to 5. Other alignment names leave the offset at zero.
  const double a = face.ascender() * k, d = face.descender() * k;
  if (style.valign == "top") dy = -a;
  else if (style.valign == "center") dy = -(a + d) / 2;
  else if (style.valign == "bottom") dy = -d;
  if (!(dx == 0) || !(dy == 0)) {
    for (Shape& shape : out) {
      shape.outer.shift({dx, dy});
      for (Contour& hole : shape.holes) hole.shift({dx, dy});
    }
  }
  return out;
}

// Hands the font bytes over to the face; a font that does not parse gives no shapes.
std::vector<Shape> shapes(std::string_view text, const Style& style) {
  font::Loaded loaded = font::load(style.font);
  const std::optional<font::Face> face = font::Face::parse(std::move(loaded.bytes), loaded.index);
  if (!face) return {};
  return shapes_with(text, style, *face);
}

}  // namespace orvalinth_text
