#pragma once
// A body of many faces for the object layer's tests and benchmarks: unit cubes in a row, each its
// own lump.

#include <algorithm>
#include <cstdint>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace cube_rows {

// `count` unit cubes in a row, `step` apart along x, as one body of 6 * count faces (each cube its
// own lump), starting at `x0`.
inline orvalinth_brep::TrimmedBrep row_of_cubes(int count, double step, double x0) {
  orvalinth_brep::TrimmedBrep out;
  std::uint64_t next_edge = 0;
  for (int i = 0; i < count; ++i) {
    auto cube = orvalinth_dravelmont::transform::translate(*orvalinth_dravelmont::primitive::cuboid(1, 1, 1),
                                                           {x0 + i * step, 0, 0});
    const auto& b = *cube;
    const std::uint64_t points = out.edge_points.size(), curves = out.edge_curves.size(),
                        surfaces = out.surfaces.size(), trims = out.trims.size(), loops = out.loops.size(),
                        pcurves = out.pcurves.size();
    std::uint64_t most_edge = 0;
    out.edge_points.insert(out.edge_points.end(), b.edge_points.begin(), b.edge_points.end());
    out.edge_curves.insert(out.edge_curves.end(), b.edge_curves.begin(), b.edge_curves.end());
    out.surfaces.insert(out.surfaces.end(), b.surfaces.begin(), b.surfaces.end());
    out.pcurves.insert(out.pcurves.end(), b.pcurves.begin(), b.pcurves.end());
    for (auto t : b.trims) {
      if (t.points) *t.points += points;
      if (t.curve) *t.curve += curves;
      if (t.pcurve) *t.pcurve += pcurves;
      if (t.edge) {
        most_edge = std::max(most_edge, *t.edge + 1);
        *t.edge += next_edge;
      }
      out.trims.push_back(t);
    }
    for (auto l : b.loops) {
      for (auto& t : l.trims) t += trims;
      out.loops.push_back(l);
    }
    for (auto f : b.faces) {
      if (f.surface) *f.surface += surfaces;
      for (auto& l : f.loops) l += loops;
      out.faces.push_back(f);
    }
    next_edge += most_edge;
    out.oriented = b.oriented;
  }
  return out;
}

}  // namespace cube_rows
