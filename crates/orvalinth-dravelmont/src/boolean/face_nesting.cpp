#include "orvalinth_dravelmont/face_nesting.hpp"

#include <algorithm>
#include <unordered_map>

#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::boolean {

std::vector<std::vector<Index>> neighbours(const TrimmedBrep& solid) {
  std::unordered_map<orvalinth_brep::EdgeId, std::vector<Index>, orvalinth::IdHash> faces_of_edge;
  for (Index f = 0; f < solid.faces.size(); ++f)
    for (Index loop : solid.faces[f].loops) {
      if (loop >= solid.loops.size()) continue;
      for (Index t : solid.loops[loop].trims)
        if (t < solid.trims.size() && solid.trims[t].edge) faces_of_edge[*solid.trims[t].edge].push_back(f);
    }
  std::vector<std::vector<Index>> out(solid.faces.size());
  for (auto& [edge, faces] : faces_of_edge) {
    // One entry per face before pairing: a face using an edge many times must not make the pairs
    // quadratic in its uses.
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (Index a : faces)
      for (Index b : faces)
        if (a != b) out[a].push_back(b);
  }
  for (auto& entry : out) {
    std::sort(entry.begin(), entry.end());
    entry.erase(std::unique(entry.begin(), entry.end()), entry.end());
  }
  return out;
}

std::optional<Vec2> outer_reference(const TrimmedBrep& solid, Index face, const Surface& surface) {
  const auto [closed_u, closed_v] = surface.closed();
  if (!closed_u && !closed_v) return std::nullopt;
  if (face >= solid.faces.size() || solid.faces[face].loops.empty()) return std::nullopt;
  const auto loop = loop_points_with_params(solid, solid.faces[face].loops.front());
  if (!loop) return std::nullopt;
  const auto projected = project_loop(surface, loop->points);
  if (!projected) return std::nullopt;
  Vec2 sum{0, 0};
  for (const Vec2& uv : projected->params) sum += uv;
  if (projected->params.empty()) return sum;
  return sum / static_cast<double>(projected->params.size());
}

}  // namespace orvalinth_dravelmont::boolean
