#pragma once
// Text as planar profiles with exact glyph outlines: one profile per glyph shape, its outer loop
// counter-clockwise and its holes clockwise, made of lines and cubic Beziers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_text/exact.hpp"

namespace orvalinth_dravelmont::text {

using profile::Profile;

// The options of one text.
struct TextStyle {
  std::string family;                             // looked up when no font bytes are given
  std::optional<std::vector<std::uint8_t>> font;  // a font file's contents, used instead
  std::string halign = "left";                    // "left", "center" or "right"
  std::string valign = "baseline";                // "baseline", "bottom", "center" or "top"
  std::string direction = "ltr";                  // "ltr" or "rtl"
  double size = 10;
  double spacing = 1;
};

// One profile per glyph shape, in the text component's order. Refusals are of kind
// InvalidSegment ("text: ..."); a family whose font does not parse gives no profiles.
orvalinth::Result<std::vector<Profile>, BuildError> text(std::string_view text, const TextStyle& style);

// The contour as a profile of lines and Beziers, reversed when its 8-step samples turn the other
// way from the one wanted.
Profile oriented(const orvalinth_text::Contour& contour, bool ccw);

}  // namespace orvalinth_dravelmont::text
