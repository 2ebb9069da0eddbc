#pragma once
// The unit cube [0, 1]^3 as six GPU surfaces: planar faces with outward normals, each bounded by
// the unit square in its parameters, with one edge run per side sharing edge ids between faces.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "orvalinth/gpu_surface.hpp"

namespace brep_file_test {

inline std::vector<orvalinth::gpu_surface::GpuSurface> gpu_cube() {
  namespace core = orvalinth::nurbs::geometry;
  using orvalinth::math::Vec3;
  const core::Frame frames[] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
  };
  std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, std::uint64_t> ids;
  std::vector<orvalinth::gpu_surface::GpuSurface> faces;
  for (const auto& f : frames) {
    orvalinth::gpu_surface::GpuSurface s;
    s.surface = core::Surface{core::Plane{f}};
    s.outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (std::uint64_t k = 0; k < 4; ++k) {
      const auto a = s.outer[k], b = s.outer[(k + 1) % 4];
      const Vec3 pa = f.place(a.x, a.y), pb = f.place(b.x, b.y);
      const std::array<double, 3> qa{pa.x, pa.y, pa.z}, qb{pb.x, pb.y, pb.z};
      const std::uint64_t fresh = ids.size();
      const auto id = ids.emplace(std::pair{std::min(qa, qb), std::max(qa, qb)}, fresh).first->second;
      s.edge_runs.push_back({id, 0, k, 2});
    }
    s.uv_box = {0, 0, 1, 1};
    faces.push_back(std::move(s));
  }
  return faces;
}

}  // namespace brep_file_test
