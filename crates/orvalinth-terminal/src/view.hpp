#pragma once
// The single-frame show and the interactive orbit view.

#include <cstdint>
#include <optional>
#include <string>

#include "input.hpp"
#include "raster.hpp"
#include "scene.hpp"
#include "term.hpp"

namespace orvalinth_terminal {

// The decoded options record.
struct Options {
  std::optional<double> azimuth;
  std::optional<double> elevation;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  double zoom = 1.0;
  bool y_up = false;
  bool edges = true;
  std::optional<Protocol> protocol;
};

inline constexpr double default_azimuth = -50.0;
inline constexpr double default_elevation = 28.0;

// The options' protocol, else ORVALINTH_TERMINAL_GRAPHICS (read on every call), else none.
std::optional<Protocol> forced_protocol(std::optional<Protocol> from_options);

// Picture size of the show path for a terminal size, probe and options.
std::pair<std::uint32_t, std::uint32_t> show_size(const TermSize& size, const Probe& probe,
                                                  const Options& options);
// Picture size of the interactive view below its status line.
std::pair<std::uint32_t, std::uint32_t> view_size(const TermSize& size, const Probe& probe);

// The dimmed caption written under a shown picture: title ("model" when empty), triangle count,
// orientation, encoded size, protocol and render time.
std::string caption(const std::string& title, std::uint64_t triangles, double azimuth, double elevation,
                    std::size_t encoded_bytes, Protocol protocol, double render_ms);
// The status line of the interactive view for `cols` columns.
std::string status_line(double azimuth, double elevation, double zoom, std::size_t picture_bytes,
                        double render_ms, double write_ms, std::uint32_t cols);

// Draws the scene once at the cursor with its caption. Uses only the terminal's size and write.
// Returns the write's error, if any.
std::optional<std::string> show_with(const Scene& scene, const Options& options, Terminal& terminal,
                                     const Probe& probe, double azimuth, double elevation);

struct ViewOutcome {
  std::optional<std::string> error;
  double azimuth = 0;
  double elevation = 0;
  double zoom = 1;  // relative to the framing that fits the scene
};

// The interactive view; the terminal is restored on every way out.
ViewOutcome view(const Scene& scene, const Options& options, Terminal& terminal);

}  // namespace orvalinth_terminal
