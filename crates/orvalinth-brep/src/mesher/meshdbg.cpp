/*
 * Builds and writes trace lines about single faces to stderr, switched on by environment
 * variables. The text of ORVALINTH_MESHDBG is parsed once into a selection of faces. Each thread
 * notes the face it is working on through set_current_face, and current() hands that face back
 * only when the selection covers it, so the face has to be set on the same thread before anything
 * is traced. Ring dumps also need ORVALINTH_MESHDBG_RINGS. Text is built apart from the writing,
 * in line_text and ring_lines.
 */
#include "orvalinth_brep/meshdbg.hpp"

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <limits>

#include "orvalinth/env.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_brep::meshdbg {

namespace {

thread_local std::optional<std::size_t> current_face;

// An unsigned decimal: optional '+', then digits only, fitting a machine word.
std::optional<std::size_t> parse_index(std::string_view item) {
  if (!item.empty() && item.front() == '+') item.remove_prefix(1);
  if (item.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : item) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, so the value never wraps. With a 64-bit size_t,
    // 1844674407370955161 may still take the digit 5 (the maximum) but not 6.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// "all" counts only as the whole text, in either case. Items that are not numbers are dropped
// silently: "3, x,+7" selects faces 3 and 7, "all,3" only face 3. When no number remains the
// result is Off.
Wanted Wanted::parse(std::string_view text) {
  const std::string_view trimmed = orvalinth::trim(text);
  if (trimmed.size() == 3 && orvalinth::eq_ignore_ascii_case(trimmed, "all")) return Wanted{All{}};
  Faces faces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto index = parse_index(orvalinth::trim(item))) faces.indices.push_back(*index);
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals text.size(), which substr accepts; the empty item it
    // yields is then rejected by parse_index.
    start = comma + 1;
  }
  if (faces.indices.empty()) return Wanted{Off{}};
  return Wanted{std::move(faces)};
}

bool Wanted::traces(std::size_t face) const noexcept {
  if (std::holds_alternative<All>(state)) return true;
  if (const auto* faces = std::get_if<Faces>(&state)) {
    return std::find(faces->indices.begin(), faces->indices.end(), face) != faces->indices.end();
  }
  return false;
}

const Wanted& wanted() {
  // Set up once, even when threads race here, and never freed, so the reference stays valid during
  // program exit. Later changes to the environment are not seen.
  static const Wanted* const selection = [] {
    const auto value = orvalinth::env_text("ORVALINTH_MESHDBG");
    return new Wanted(value ? Wanted::parse(*value) : Wanted{Wanted::Off{}});
  }();
  return *selection;
}

// Only an unset value or exactly "0" means off; "00" or "false" switches the rings on.
bool rings_switch(const std::optional<std::string>& value) noexcept { return value && *value != "0"; }

bool rings_wanted() {
  static const bool on = rings_switch(orvalinth::env_text("ORVALINTH_MESHDBG_RINGS"));
  return on;
}

std::optional<std::size_t> current() {
  if (!current_face) return std::nullopt;
  if (!wanted().traces(*current_face)) return std::nullopt;
  return current_face;
}

void set_current_face(std::optional<std::size_t> face) noexcept { current_face = face; }

namespace {

// "(a b ...)" with `decimals` digits after the point for each value.
std::string fixed_tuple(std::initializer_list<double> values, int decimals) {
  std::string out(1, '(');
  bool first = true;
  for (const double v : values) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(orvalinth::fixed(v, decimals));
  }
  out.push_back(')');
  return out;
}

}  // namespace

std::string p2(Vec2 point) { return fixed_tuple({point.x, point.y}, 6); }

std::string p3(const Vec3& point) { return fixed_tuple({point.x, point.y, point.z}, 5); }

std::string line_text(std::size_t face, std::string_view text) {
  std::string out("[meshdbg face ");
  out.append(std::to_string(face));
  out.append("] ");
  out.append(text);
  out.push_back('\n');
  return out;
}

void line(std::size_t face, std::string_view text) {
  const std::string out = line_text(face, text);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// The heading gives the uv count, but rows stop at the shorter list: 5 uv and 3 world points give
// "5 points" and three rows.
std::vector<std::string> ring_lines(std::size_t face, std::string_view label, std::span<const Vec2> uv,
                                    std::span<const Vec3> xyz) {
  std::vector<std::string> lines;
  const std::size_t n = std::min(uv.size(), xyz.size());
  lines.reserve(n + 1);
  std::string head(label);
  head.append(": ");
  head.append(std::to_string(uv.size()));
  head.append(" points");
  lines.push_back(line_text(face, head));
  for (std::size_t i = 0; i < n; ++i) {
    std::string index = std::to_string(i);
    if (index.size() < 4) index.insert(0, 4 - index.size(), ' ');
    std::string text("  [");
    text.append(index);
    text.append("] uv ");
    text.append(p2(uv[i]));
    text.append(" world ");
    text.append(p3(xyz[i]));
    lines.push_back(line_text(face, text));
  }
  return lines;
}

void ring(std::string_view label, std::span<const Vec2> uv, std::span<const Vec3> xyz) {
  const auto face = current();
  if (!face || !rings_wanted()) return;
  for (const std::string& text : ring_lines(*face, label, uv, xyz)) std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace orvalinth_brep::meshdbg
