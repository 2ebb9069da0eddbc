#pragma once
// The grid filler: a trimmed face piece filled with triangles whose interior vertices lie on a
// grid of u and v stations, with measures of how well the triangles cover the piece.

#include <cstdint>
#include <limits>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::grid {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

// A closed ring in a surface's parameter space with the space points known for it. `points` may
// be shorter than `params` or empty; missing space points are evaluated on the surface.
struct Ring {
  std::vector<Vec2> params;
  std::vector<Vec3> points;
};

struct GridFill {
  Mesh mesh;
  // Parameter area of the triangles over the area the rings enclose (1 when they enclose none).
  double fill_ratio = 0;
  // Parameter box of the triangles over the outer ring's box; 0 when there are no triangles.
  double box_ratio = 0;
};

// Fills the piece bounded by `outer` and `holes` over the grid of `us` x `vs` (ascending; on a
// closed surface repeated across the periods the piece spans): grid points inside the rings and
// clear of them (sliver guard, and the rim fold guard within `reach`) join the ring points in the
// constrained filler. Texture coordinates by `uv_mode` (none for uv::no_uvs). An outer ring of
// fewer than three points, or station lists that would repeat beyond the grid point cap, give an
// empty mesh with both ratios 0, which callers read as a failed grid; so does a piece whose
// triangulation would hold more than `triangle_limit` triangles.
GridFill grid_fill_measured(const trimmed::Patch& patch, const Ring& outer, const std::vector<Ring>& holes,
                            const std::vector<double>& us, const std::vector<double>& vs, double reach,
                            std::uint8_t uv_mode,
                            std::size_t triangle_limit = std::numeric_limits<std::size_t>::max());

}  // namespace orvalinth_brep::grid
