#pragma once
// Software rasteriser of the viewer: camera, palette plan, frames, fitting and rendering.

#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "common.hpp"
#include "scene.hpp"

namespace orvalinth_terminal {

struct Camera {
  double pan_x = 0;  // picture shift in units of the smaller frame side at the current zoom
  double pan_y = 0;
  double azimuth = 0;              // degrees, turn about the up axis
  double elevation = 0;            // degrees, height of the eye above the horizontal plane
  double zoom = 1;                 // 1: the bounding sphere spans 92 % of the smaller frame side
  double crease_angle = 35;        // degrees, threshold of the computed edges
  std::uint32_t pixel_factor = 1;  // render draws at 1/factor of the size and enlarges
  Rgb background{30, 30, 30};
  bool y_up = false;
  bool fit = false;     // tight framing of the visible content; the frame may come out lower
  bool edges = false;   // draw the line overlay
  bool moving = false;  // a preview while the user interacts; allows the simplified scene
};

// The palette plan of one frame.
struct Shades {
  std::vector<std::uint64_t> slots;  // shade ramp of each scene colour
  std::vector<Rgb> colours;          // base colour of each slot
  std::vector<Rgb> line_colours;     // at most 16, at palette indices 256 - L to 255
  std::uint64_t levels = 1;          // shade levels per slot
};

// One picture of palette indices. Index 0 is the background, 1 the ink, 2 + slot * levels +
// level a shaded surface, 256 - L + i line colour i.
struct Frame {
  std::vector<std::uint8_t> pixels;  // row-major, top row first
  std::vector<Rgb> palette;          // at most 256 entries
  double render_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Red, green, blue per pixel; an index past the palette is an internal fault.
  std::vector<std::uint8_t> rgb() const;
};

inline constexpr Rgb ink_colour{24, 24, 28};
inline constexpr Rgb light_ink_colour{235, 235, 240};

struct Drawn {
  Frame frame;
  std::uint32_t rows = 0;
};

// Zoom and pan that frame the whole scene tightly for the camera's azimuth, elevation and up
// axis at width x height pixels.
std::tuple<double, double, double> fitted(const Scene& scene, const Camera& camera, std::uint32_t width,
                                          std::uint32_t height);

// Renders a finished frame with its palette. `workers` 0 uses the platform's parallelism; the
// pixels never depend on it.
Frame render(const Scene& scene, const Camera& camera, std::uint32_t width, std::uint32_t height,
             std::size_t workers = 0);

// The scene render draws: the scene itself or, for large moving views, its simplified copy.
const Scene& for_frame(const Scene& scene, const Camera& camera, std::uint32_t width, std::uint32_t height);

// The palette plan render uses for a scene and camera.
Shades plan_shades(const Scene& scene, const Camera& camera);

// Rasterises the scene into palette indices (no palette yet). width and height at least 1.
Drawn draw(const Scene& scene, const Camera& camera, std::uint32_t width, std::uint32_t height,
           const Shades& shades, std::size_t workers = 0);

// Screen-space edges: one mark byte per pixel where a mesh outline, a crease sharper than
// `crease_cos` or a depth jump lies, on the nearer side.
std::vector<std::uint8_t> mark_edges(std::span<const std::uint32_t> ids, std::span<const Vec3f> face_normals,
                                     std::span<const float> depth, float crease_cos, float pixel_depth,
                                     std::uint32_t width, std::uint32_t height, std::size_t workers = 0);

// Draws one polyline segment of screen points (x, y, depth) into the depth and pixel buffers,
// sampled at t = k / n; only the samples that can land inside the frame are visited.
void draw_segment(Vec3f a, Vec3f b, float pixel_depth, std::uint8_t index, std::uint32_t width,
                  std::uint32_t height, std::span<float> depth, std::span<std::uint8_t> pixels);

}  // namespace orvalinth_terminal
