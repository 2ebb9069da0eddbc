// libFuzzer driver for the planar polygon tools: the input becomes a few faces of small integer or
// raw double coordinates, which are ear-clipped, tessellated, clipped with caps and subtracted
// from one another. Every returned index must name a point of its own output, and ear clipping
// must stay within its triangle budget; any violation aborts.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvalinth_brep/fill_clip.hpp"
#include "orvalinth_brep/fill_planar.hpp"
#include "orvalinth_brep/fill_polygon.hpp"

using namespace orvalinth_brep;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  double number(bool raw) {
    if (!raw) return static_cast<double>(static_cast<std::int8_t>(byte())) / 4;
    double d = 0;
    std::uint8_t b[8];
    for (auto& x : b) x = byte();
    std::memcpy(&d, b, 8);
    return d;
  }
};

void check_mesh(const Mesh& m) {
  for (std::uint32_t i : m.indices) require(i < m.positions.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const bool raw = r.byte() & 1;
  brep::Brep body;
  std::vector<std::vector<Vec2>> rings2;
  const int faces = 1 + r.byte() % 4;
  for (int f = 0; f < faces; ++f) {
    brep::PlanarFace face;
    const int loops = 1 + r.byte() % 3;
    for (int l = 0; l < loops; ++l) {
      brep::PlanarLoop loop;
      const int n = r.byte() % 12;
      for (int i = 0; i < n; ++i) loop.points.push_back({r.number(raw), r.number(raw), r.number(raw)});
      std::vector<Vec2> flat;
      for (const Vec3& p : loop.points) flat.push_back({p.x, p.y});
      rings2.push_back(flat);
      if (l == 0)
        face.outer = loop;
      else
        face.holes.push_back(loop);
    }
    if (r.byte() & 1) face.normal = Vec3{r.number(raw), r.number(raw), r.number(raw)};
    body.push(face);
  }

  // Ear clipping of the first ring with the others as holes.
  std::size_t points = rings2[0].size();
  std::vector<std::vector<Vec2>> holes(rings2.begin() + 1, rings2.end());
  std::size_t bridged = rings2[0].size();
  for (const auto& h : holes)
    if (h.size() >= 3) points += h.size(), bridged += h.size() + 2;
  for (const auto& t : polygon::triangulate(rings2[0], holes))
    for (std::uint32_t i : t) require(i < points);
  require(polygon::triangulate(rings2[0], holes).size() <= (bridged >= 2 ? bridged - 2 : 0));

  brep::TessellateOptions options;
  options.uv_mode = r.byte() % 4;
  options.flip = r.byte() & 1;
  const Mesh mesh = brep::tessellate(body, options);
  check_mesh(mesh);

  const Vec3 point{r.number(raw), r.number(raw), r.number(raw)};
  const Vec3 normal{r.number(raw), r.number(raw), r.number(raw)};
  check_mesh(clip::clip_by_plane(mesh, point, normal, true));
  if (clip::convex_planes(mesh)) {
    const auto cut = clip::subtract_convex_many(mesh, {mesh});
    if (cut) check_mesh(*cut);
  }
  return 0;
}
