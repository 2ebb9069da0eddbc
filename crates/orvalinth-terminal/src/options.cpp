/*
 * Turns the raw record, colour and title pointers of the C interface into checked C++ values.
 * read_record comes first and lays the caller's bytes over the defaults, so protocol_refusal and
 * decode can read any field of a short record. protocol_refusal has to be asked before decode's
 * result is used, because decode has no way to report an unknown name.
 */
#include "options.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace orvalinth_terminal {

// read_record and the view call copy this record as plain bytes cut at a caller's size, so a field
// that moved would be misread by callers built against the old layout.
static_assert(sizeof(OrvalinthViewerOptions) == 56);
static_assert(offsetof(OrvalinthViewerOptions, size) == 0);
static_assert(offsetof(OrvalinthViewerOptions, y_up) == 4);
static_assert(offsetof(OrvalinthViewerOptions, azimuth) == 8);
static_assert(offsetof(OrvalinthViewerOptions, elevation) == 16);
static_assert(offsetof(OrvalinthViewerOptions, zoom) == 24);
static_assert(offsetof(OrvalinthViewerOptions, width) == 32);
static_assert(offsetof(OrvalinthViewerOptions, height) == 36);
static_assert(offsetof(OrvalinthViewerOptions, no_edges) == 40);
static_assert(offsetof(OrvalinthViewerOptions, protocol) == 48);

namespace {
// 0.5 gives 127.5 and so 128. NaN slips through both comparisons and is caught after scaling,
// since converting it to an integer is undefined.
std::uint8_t channel(float c) {
  float v = c;
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  const float scaled = std::round(v * 255.0f);
  if (std::isnan(scaled)) return 0;
  return static_cast<std::uint8_t>(scaled > 255.0f ? 255.0f : scaled);
}

}  // namespace

OrvalinthViewerOptions default_record() {
  OrvalinthViewerOptions r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  // NaN stands for "not given", because 0 is a valid angle.
  r.azimuth = r.elevation = r.zoom = std::nan("");
  r.protocol = nullptr;
  return r;
}

// The caller's first min(size, 56) bytes over the defaults, size then set to 56.
OrvalinthViewerOptions read_record(const OrvalinthViewerOptions* options) {
  OrvalinthViewerOptions r = default_record();
  if (options != nullptr) {
    std::uint32_t size;
    std::memcpy(&size, options, sizeof size);
    // A size of 24 brings in both angles and leaves zoom at NaN, which decode turns into 1; a size
    // of 0 leaves all the defaults.
    std::memcpy(&r, options, std::min<std::size_t>(size, sizeof r));
    r.size = sizeof r;
  }
  return r;
}

Options decode(const OrvalinthViewerOptions& r) {
  Options o;
  if (std::isfinite(r.azimuth)) o.azimuth = r.azimuth;
  if (std::isfinite(r.elevation)) o.elevation = r.elevation;
  if (r.width != 0) o.width = std::min(r.width, 8192u);
  if (r.height != 0) o.height = std::min(r.height, 8192u);
  o.zoom = std::isfinite(r.zoom) && r.zoom > 0 ? r.zoom : 1.0;
  o.y_up = r.y_up == 1;
  // Only the lowest bit counts: 2 keeps the edges, 3 removes them.
  o.edges = (r.no_edges & 1u) == 0;
  if (r.protocol != nullptr) o.protocol = parse_protocol(utf8_lossy(r.protocol));
  return o;
}

std::optional<std::string> protocol_refusal(const OrvalinthViewerOptions& r, const char* operation) {
  if (r.protocol == nullptr) return std::nullopt;
  const std::string text = utf8_lossy(r.protocol);
  if (trim_white_space(text).empty() || parse_protocol(text)) return std::nullopt;
  return std::string(operation) + ": unknown protocol " + quoted_input(text) +
         "; give sixel, kitty or blocks, or NULL for automatic choice";
}

std::optional<Rgb> colour_of(const float* color) {
  if (color == nullptr) return std::nullopt;
  return Rgb{channel(color[0]), channel(color[1]), channel(color[2])};
}

std::string clean_title(const char* title) {
  if (title == nullptr) return {};
  const std::string text = utf8_lossy(title);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    std::size_t len = utf8_decode(text, pos, c);
    if (len == 0) len = 1;  // cannot happen after the lossy decoding
    // Tested on decoded characters, not bytes: the second byte of "À" is 128 and would be mistaken
    // for a control.
    if (!(c <= 31 || (c >= 127 && c <= 159))) out.append(text, pos, len);
    pos += len;
  }
  return out;
}

}  // namespace orvalinth_terminal
