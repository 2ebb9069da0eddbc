/*
 * Turns a string into filled profiles, one for each shape the text layout returns, with that
 * shape's holes attached. The style is checked first and then copied into the layout's own style;
 * the shapes come from the supplied font bytes if there are any, else from the layout alone.
 * Contours are rebuilt as line and cubic segments and wound to a fixed sense, outer outlines
 * counter-clockwise and holes clockwise. A failure at any point returns an invalid_segment error
 * instead of a partial list.
 */
#include "orvalinth_dravelmont/text.hpp"

#include <cmath>

#include "orvalinth/overloaded.hpp"

namespace orvalinth_dravelmont::text {

using orvalinth::math::Vec2;

namespace {

BuildError invalid(StaticText message) { return BuildError::fixed(BuildError::Kind::invalid_segment, message); }

// A cubic is judged by its control points as well as its end, because those can overflow on their
// own; other segments are judged by their end point. Holes are reached by recursion.
bool all_finite(const Profile& p) {
  const auto ok = [](const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); };
  if (!ok(p.start)) return false;
  for (const profile::Segment& s : p.segments) {
    if (const auto* b = std::get_if<profile::Bezier>(&s.kind)) {
      if (!ok(b->c1) || !ok(b->c2) || !ok(b->to)) return false;
    } else if (!ok(s.end(p.start))) {
      return false;
    }
  }
  for (const Profile& h : p.holes)
    if (!all_finite(h)) return false;
  return true;
}

}  // namespace

Profile oriented(const orvalinth_text::Contour& contour, bool ccw) {
  Profile p{{}, {}, contour.start};
  for (const orvalinth_text::Piece& piece : contour.pieces)
    std::visit(orvalinth::overloaded{[&](const orvalinth_text::LinePiece& l) { p.segments.push_back(profile::Line{l.to}); },
                                     [&](const orvalinth_text::CubicPiece& c) {
                                       p.segments.push_back(profile::Bezier{c.c1, c.c2, c.to});
                                     }},
               piece);
  // The sampled outline only serves to find the winding, by the sign of its area; the profile
  // keeps its exact curves and is reversed if the sense is not the wanted one. An area of zero
  // counts as clockwise.
  const double area = profile::twice_signed_area(contour.sample(8));
  const bool is_ccw = area > 0;
  return is_ccw == ccw ? p : p.reversed();
}

orvalinth::Result<std::vector<Profile>, BuildError> text(std::string_view text, const TextStyle& style) {
  const BuildError bad_size = invalid("text: the size must be positive and finite");
  // Written as a negated comparison so that a NaN, for which size > 0 is false, is refused as
  // well.
  if (!(style.size > 0) || !std::isfinite(style.size)) return orvalinth::unexpected(bad_size);
  if (!(style.spacing > 0) || !std::isfinite(style.spacing))
    return orvalinth::unexpected(invalid("text: the spacing must be positive and finite"));
  if (style.halign != "left" && style.halign != "center" && style.halign != "right")
    return orvalinth::unexpected(invalid("text: halign is left, center or right"));
  if (style.valign != "baseline" && style.valign != "bottom" && style.valign != "center" && style.valign != "top")
    return orvalinth::unexpected(invalid("text: valign is baseline, bottom, center or top"));
  if (style.direction != "ltr" && style.direction != "rtl")
    return orvalinth::unexpected(invalid("text: direction is ltr or rtl"));

  orvalinth_text::Style layout;
  layout.font = style.family;
  layout.halign = style.halign;
  layout.valign = style.valign;
  layout.direction = style.direction;
  layout.size = style.size;
  layout.spacing = style.spacing;

  std::vector<orvalinth_text::Shape> shapes;
  if (style.font) {
    const std::optional<orvalinth_text::font::Face> face = orvalinth_text::font::Face::from_bytes(*style.font);
    if (!face) return orvalinth::unexpected(invalid("text: the font bytes are not a font"));
    shapes = orvalinth_text::shapes_with(text, layout, *face);
  } else {
    shapes = orvalinth_text::shapes(text, layout);
  }

  std::vector<Profile> out;
  out.reserve(shapes.size());
  for (const orvalinth_text::Shape& shape : shapes) {
    std::vector<Profile> holes;
    for (const orvalinth_text::Contour& hole : shape.holes) holes.push_back(oriented(hole, false));
    Profile outer = oriented(shape.outer, true);
    // The holes go in before the finite check, so that one call covers the outer outline and its
    // holes.
    outer.holes = std::move(holes);
    // A finite size can still scale a glyph past the largest double; such outlines are refused
    // rather than handed on with infinite coordinates.
    if (!all_finite(outer)) return orvalinth::unexpected(bad_size);
    out.push_back(std::move(outer));
  }
  return out;
}

}  // namespace orvalinth_dravelmont::text

namespace orvalinth_dravelmont::profile {

orvalinth::Result<std::vector<Profile>, BuildError> Profile::text(std::string_view text,
                                                                  const ::orvalinth_dravelmont::text::TextStyle& style) {
  return ::orvalinth_dravelmont::text::text(text, style);
}

}  // namespace orvalinth_dravelmont::profile
