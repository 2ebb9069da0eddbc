// libFuzzer target: arbitrary bytes as a font file, through the collection header, the face
// parser, the name records and text laid out in every face that parses, as polylines and as
// exact outlines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvalinth_text/exact.hpp"
#include "orvalinth_text/font.hpp"
#include "orvalinth_text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t count = std::min<std::uint32_t>(orvalinth_text::font::face_count(data, size), 4);
  std::size_t touched = 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    auto face = orvalinth_text::font::Face::parse(std::vector<std::uint8_t>(data, data + size), index);
    if (!face) continue;
    for (const auto& name : face->names()) touched += name.text ? name.text->size() : 0;
    orvalinth_text::Style style;
    style.halign = "center";
    style.valign = "top";
    for (const auto& region : orvalinth_text::set("Hello, oiA \xE2\x82\xAC\xF0\x9F\x99\x82", style, *face)) {
      touched += region.outer.size() + region.holes.size();
    }
    // The exact path: every contour closed, its pieces finite or not, sampled once.
    for (const auto& shape : orvalinth_text::shapes_with("OB8i\xC2\xAE \xE2\x82\xAC", style, *face)) {
      touched += shape.outer.sample(2).size() + shape.holes.size();
      for (const auto& hole : shape.holes) touched += hole.pieces.size();
    }
  }
  return touched == static_cast<std::size_t>(-1) ? 1 : 0;
}
