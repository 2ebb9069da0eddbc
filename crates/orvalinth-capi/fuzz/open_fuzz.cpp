// libFuzzer target: hostile bytes opened through the C interface under every format name (the
// first byte picks it), then the scene walked, meshed, measured, fitted, packed and drawn as a
// host would.
#include <cstddef>
#include <cstdint>

#include "orvalinth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const formats[] = {"step", "stp", "iges", "brep", "sat", "scad", "ifc", "3dm", "zip"};
  if (size == 0) return 0;
  const char* format = formats[data[0] % (sizeof formats / sizeof formats[0])];
  OrvalinthScene* scene = orvalinth_open_memory(data + 1, size - 1, format, nullptr);
  if (scene == nullptr) {
    (void)orvalinth_last_error();
    return 0;
  }
  const std::uint32_t nodes = orvalinth_node_count(scene);
  for (std::uint32_t i = 0; i < nodes && i < 64; ++i) {
    (void)orvalinth_node_name(scene, i);
    (void)orvalinth_node_attribute(scene, i, 0);
    (void)orvalinth_node_depth(scene, i);
  }
  (void)orvalinth_realize_all(scene);
  (void)orvalinth_bounds64(scene);
  for (std::uint32_t i = 0; i < nodes && i < 64; ++i) {
    (void)orvalinth_node_mesh(scene, i);
    (void)orvalinth_node_edges(scene, i);
    OrvalinthCollision fit{};
    fit.size = sizeof fit;
    (void)orvalinth_node_collision(scene, i, 0, &fit);
    (void)orvalinth_node_collision_hull(scene, i, 0);
    (void)orvalinth_node_surfaces(scene, i);
    (void)orvalinth_node_surface_proxy_mesh(scene, i, 4);
  }
  OrvalinthSvgOptions options;
  orvalinth_svg_options_init(&options);
  options.flags = ORVALINTH_SVG_EDGES | ORVALINTH_SVG_CURVES | ORVALINTH_SVG_ISOCURVES;
  (void)orvalinth_scene_svg_text(scene, &options);
  orvalinth_close(scene);
  return 0;
}
