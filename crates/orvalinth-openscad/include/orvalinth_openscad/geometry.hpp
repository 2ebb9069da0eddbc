#pragma once
// The geometry builder: the interpreter's object forest to coloured triangle meshes through the
// CSG, region, sweep, offset and text services. One solid per distinct look (colour, alpha,
// background, flat) within each top-level object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_2d/region.hpp"
#include "orvalinth_openscad/eval.hpp"

namespace orvalinth_openscad::geometry {

using orvalinth::math::Transform;
using orvalinth_2d::region::Region;
using Rgb = std::array<float, 3>;

// The most triangles the builder makes for one read (primitives, sweeps, hulls and boolean
// results together); passing it ends the read with an error naming it.
inline constexpr std::uint64_t max_triangles = std::uint64_t{1} << 23;

struct Solid {
  std::string name;
  orvalinth::mesh::Mesh mesh;
  std::optional<Rgb> colour;
  float alpha = 1;
  bool background = false;
  bool flat = false;
};

struct Built {
  std::vector<Solid> solids;
  std::vector<std::string> messages;  // each once, in order of first report
};

// The error is the triangle budget's message. `files` gives `import` and `surface` the files of
// the program's folder (none when absent).
orvalinth::Result<Built, std::string> build(const std::vector<eval::Object>& objects,
                                            const orvalinth::neighbours::Neighbours* files = nullptr);

// Segments of a full circle of radius r under the resolution fn, fa, fs.
std::uint64_t fragment_count(double r, double fn, double fa, double fs);

// The value-level readers of module arguments.
double radius_of(const eval::Object& object);
std::pair<std::optional<Rgb>, float> color_of(const eval::Arguments& arguments);
Transform transform_of(const eval::Arguments& arguments, const std::string& name);
Transform about_axis(const orvalinth::math::Vec3& axis, double degrees);
Region square(const eval::Arguments& arguments);
Region polygon(const eval::Arguments& arguments);
Region in_plane(const Region& region, const Transform& t);
// Whether p lies inside the ring by the even-odd rule (a point on an edge may go either way).
bool ring_contains(const std::vector<orvalinth::math::Vec2>& ring, const orvalinth::math::Vec2& p);

}  // namespace orvalinth_openscad::geometry
