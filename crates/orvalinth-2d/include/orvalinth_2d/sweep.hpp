#pragma once
// Regions swept into closed triangle meshes: straight along +z, or about the z axis.

#include <string>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_2d/region.hpp"

namespace orvalinth_2d::sweep {

using region::Region;

// The most triangles one rotational sweep may make; more segments are lowered with a note.
inline constexpr std::uint64_t max_sweep_triangles = std::uint64_t{1} << 20;

// End scale (x, y) and twist (degrees) reached at the top.
struct Growth {
  double sx = 1, sy = 1, twist = 0;
};

// The region swept by `height` along +z (from -height/2 when centred), in max(slices, 1) bands.
orvalinth::mesh::Mesh linear(const Region& region, const Growth& growth, std::uint64_t slices, bool centre,
                             double height, std::vector<std::string>* notes = nullptr);

// The region (x the distance from the axis, y the height) turned about the z axis by `angle`
// degrees (clamped to -360 .. 360) in max(segments, 3) steps; capped unless it turns fully.
// Negative angles turn the other way round with the same outward facing.
orvalinth::mesh::Mesh rotate(const Region& region, std::uint64_t segments, double angle,
                             std::vector<std::string>* notes = nullptr);

}  // namespace orvalinth_2d::sweep
