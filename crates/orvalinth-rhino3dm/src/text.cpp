// Text annotations: the plain text of their rich text and their plane.
#include <cmath>

#include "orvalinth/text.hpp"
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::text {

using detail::cat;
using detail::parse_error;
using orvalinth::unexpected;

namespace {

// The next chunk's body after its version; the archive moves past the chunk.
Read<Archive> enter(Archive& a, std::string_view noun) {
  // A missing chunk is not a read error in itself, so it is turned into one here that names what
  // was expected. The version is then consumed, leaving the body at its first field.
  RHINO_TRY(chunk, a.chunk());
  if (!chunk) return unexpected(parse_error(cat({noun, " ends before it begins"})));
  Archive body = a.body(*chunk);
  RHINO_CHECK(body.chunk_version());
  return body;
}

// The record stores the origin first, while the transform takes it last, after the three axes.
Read<orvalinth::math::Transform> read_plane(Archive& a) {
  RHINO_TRY(origin, a.point3());
  RHINO_TRY(x, a.point3());
  RHINO_TRY(y, a.point3());
  RHINO_TRY(z, a.point3());
  RHINO_CHECK(a.skip(32));
  return orvalinth::math::Transform{x, y, z, origin};
}

// Plain ASCII ranges, independent of the locale: a byte above 0x7F is neither letter nor digit and
// so ends a control word.
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A single pass that tracks brace depth and drops the groups holding no visible text. Input that
// is not RTF comes back untouched, without even the trimming the RTF result gets.
std::string plain_text(const std::string& rich) {
  const std::string_view lead = orvalinth::trim(rich);
  const bool is_rtf = lead.starts_with("{\\rtf") || std::string_view(rich).starts_with("\\rtf");
  if (!is_rtf) return rich;
  std::string out;
  int depth = 0, skip_depth = 0;
  bool skipping = false;
  // Only the first call records the depth, so a second marker inside a skipped group cannot end
  // the skip early.
  auto start_skip = [&] {
    if (!skipping) {
      skipping = true;
      skip_depth = depth;
    }
  };
  const std::size_t n = rich.size();
  std::size_t i = 0;
  // Every branch consumes at least one character, so the scan ends.
  while (i < n) {
    const char c = rich[i];
    if (c == '\\') {
      if (i + 1 >= n) {
        if (!skipping) out += '\\';
        ++i;
        continue;
      }
      const char next = rich[i + 1];
      if (next == '\\' || next == '{' || next == '}') {
        if (!skipping) out += next;
        i += 2;
        continue;
      }
      // Only the backslash is consumed; the star is then met as an ordinary character and dropped,
      // because skipping is already on.
      if (next == '*') {
        start_skip();
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && letter(rich[j])) ++j;
      const std::string name = rich.substr(i + 1, j - i - 1);
      bool parameter = false;
      // A number, with or without a minus sign, belongs to the control word: `\fs20` has the name
      // fs, and its 20 must not reach the text.
      if (j < n && (rich[j] == '-' || digit(rich[j]))) {
        std::size_t k = j + (rich[j] == '-' ? 1 : 0);
        while (k < n && digit(rich[k])) ++k;
        parameter = true;
        j = k;
      }
      if (name.empty() && !parameter) {
        ++i;  // the backslash alone; the next character is an ordinary one
        continue;
      }
      // One space ends a control word and is part of it; a second space is text and is kept.
      if (j < n && rich[j] == ' ') ++j;
      if (name == "fonttbl" || name == "colortbl" || name == "pgdsctbl" || name == "generator" || name == "stylesheet")
        start_skip();
      if (!skipping) {
        if (name == "par" || name == "line") out += '\n';
        if (name == "tab") out += '\t';
      }
      i = j;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Tested before the depth goes down, since skip_depth is the depth inside the group. For a
      // group opened from depth 1 both are 2 at its closing brace. A surplus closing brace leaves
      // the depth at zero.
      if (skipping && depth == skip_depth) skipping = false;
      if (depth > 0) --depth;
    } else if (!skipping) {
      out += c;
    }
    ++i;
  }
  return std::string(orvalinth::trim(out));
}

// The chunks nest as outer, annotation, content. Entering the content moves the annotation past
// it, so the uuid and plane read afterwards are those that follow the content.
Read<geometry::Text> text(Archive data) {
  RHINO_TRY(outer, enter(data, "an ON_Text"));
  RHINO_TRY(annotation, enter(outer, "an annotation"));
  RHINO_TRY(content, enter(annotation, "a text content"));
  RHINO_TRY(rich, content.string());
  RHINO_CHECK(content.skip(152));
  // Kept as a result rather than checked, so a record that ends before the size still gives its
  // text. A failed read, zero, a negative size or NaN all become 1.0 below.
  auto size = content.f64();
  RHINO_CHECK(annotation.uuid());
  RHINO_TRY(plane, read_plane(annotation));
  geometry::Text out;
  out.text = plain_text(rich);
  out.placement = plane;
  out.size = size && *size > 0 ? *size : 1.0;
  return out;
}

}  // namespace orvalinth_rhino3dm::text
