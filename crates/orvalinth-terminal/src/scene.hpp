#pragma once
// The viewer's scene: meshes and polylines transformed into one world frame, stored in single
// precision relative to the first point ever added, with one colour per mesh.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common.hpp"

namespace orvalinth_terminal {

struct Polyline {
  std::uint32_t start = 0;    // first point in `polyline_points`
  std::uint32_t count = 0;    // number of points, at least 2
  std::optional<Rgb> colour;  // absent: the default line colour chosen per frame
};

// Storage the rasteriser reuses from frame to frame: view positions and view normals.
struct ViewCache {
  std::vector<Vec3f> positions;
  std::vector<Vec3f> normals;
};

inline constexpr Rgb default_mesh_colour{186, 190, 200};

class Scene {
 public:
  Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene();

  // Adds a triangle mesh. `positions` holds x, y, z per vertex (a trailing incomplete vertex is
  // ignored), `normals` the same layout or nothing, `indices` three per triangle. Triples with an
  // index past this call's vertices are skipped. `transform` is a column-major 4 x 4 matrix
  // (translation in elements 12 to 14), null for the identity. Fewer than 3 floats or 3 indices
  // change nothing.
  void add_mesh(std::span<const float> positions, const float* normals, std::size_t normal_count,
                std::span<const std::uint32_t> indices, const double* transform, std::optional<Rgb> colour);

  // Adds polylines: `counts` gives the points of each line in turn, taken from the front of
  // `points`. Lines with fewer than 2 points are dropped but consume their points. Counts that
  // run past the points are an internal fault (the C interface checks them first).
  void add_polylines(std::span<const float> points, std::span<const std::uint32_t> counts,
                     const double* transform, std::optional<Rgb> colour);

  // The simplified copy for moving views with grid cell `cell`, built once per scene state by
  // the first caller (others wait); null when clustering does not pay.
  const Scene* simplified_copy(float cell) const;

  // Takes the view cache out of the scene (leaving it empty) and puts one back.
  ViewCache take_view_cache() const;
  void store_view_cache(ViewCache cache) const;

  std::string title;
  std::optional<std::array<double, 3>> origin;
  std::vector<Vec3f> positions;
  std::vector<Vec3f> normals;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::uint32_t> triangle_mesh;
  // Index into `colours` per mesh. Held in 32 bits so that scenes with more than 65,536
  // distinct colours keep every mesh's own colour (render quantises large colour sets).
  std::vector<std::uint32_t> mesh_colour;
  std::vector<Rgb> colours;
  std::unordered_map<std::uint32_t, std::uint32_t> colour_index;
  std::vector<Vec3f> polyline_points;
  std::vector<Polyline> polylines;
  Vec3f bounds_min;
  Vec3f bounds_max;

 private:
  friend std::unique_ptr<Scene> cluster(const Scene& scene, float cell);

  Vec3f store_point(const double* m, float x, float y, float z);
  void reset_simplified();

  mutable std::mutex cache_mutex_;
  mutable ViewCache view_cache_;
  mutable std::mutex simplified_mutex_;
  mutable bool simplified_ready_ = false;
  mutable std::unique_ptr<Scene> simplified_;
};

// Vertex clustering on a uniform grid of cell size `cell`; null when it does not at least halve
// the triangle count.
std::unique_ptr<Scene> cluster(const Scene& scene, float cell);

}  // namespace orvalinth_terminal
