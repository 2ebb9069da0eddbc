#pragma once
// Flat 32-bit arrays of GPU surface descriptions, ready to upload and evaluate in a shader.
//
// Every face becomes one fixed-size `Face` record naming its surface kind and the kind's few
// parameters, plus index ranges into shared arrays of trim loops, trim points, sampled profile
// curves and packed NURBS data. A bit set marks the trim segments lying on edges that two or more
// of the packed faces share. Packing is a pure function and never fails.

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace orvalinth::gpu_pack {

using math::Vec3;
using Vec4f = std::array<float, 4>;  // the fourth component of a vector is always 0

// Surface kind codes of `Face::kind`.
enum class Kind : std::uint32_t {
  plane = 0,
  cylinder = 1,
  cone = 2,
  sphere = 3,
  torus = 4,
  revolution = 5,
  extrusion = 6,
  nurbs = 7,
  sum = 8,
};

// One packed face: 36 words of 32 bits.
struct Face {
  std::uint32_t kind = 0;
  std::uint32_t reversed = 0;    // 1: the face's normal is opposite to the surface normal
  std::uint32_t transposed = 0;  // 1 for a revolution with its parameters swapped
  std::uint32_t reserved = 0;
  Vec4f origin{};  // anchor point minus the reference point (zero for extrusions and NURBS)
  Vec4f axis_x{};
  Vec4f axis_y{};
  Vec4f axis_z{};
  Vec4f uv_box{};  // u_min, v_min, u_max, v_max
  Vec4f params{};
  std::uint32_t loop_start = 0;  // in loops
  std::uint32_t loop_count = 0;
  std::uint32_t profile_start = 0;  // in samples
  std::uint32_t profile_count = 0;
  std::uint32_t second_profile_start = 0;
  std::uint32_t second_profile_count = 0;
  std::uint32_t nurbs_start = 0;  // in floats
  std::uint32_t nurbs_len = 0;
};
static_assert(sizeof(Face) == 36 * 4 && std::is_standard_layout_v<Face>);

// The per-surface part of a face record.
struct Header {
  Kind kind = Kind::plane;
  Vec4f origin{};
  Vec4f axis_x{};
  Vec4f axis_y{};
  Vec4f axis_z{};
  Vec4f params{};
  bool transposed = false;
};

// (x, y, z, t): a curve point and its parameter.
using Sample = std::array<float, 4>;

// The six arrays, in the order a host receives them.
struct Flat {
  std::vector<Face> faces;
  std::vector<std::array<std::uint32_t, 2>> loops;  // (first point, point count)
  std::vector<std::array<float, 2>> points;         // (u, v)
  std::vector<Sample> samples;
  std::vector<float> nurbs;
  std::vector<std::uint32_t> edge_bits;  // bit k: segment from point k lies on a shared edge

  // Appends the adaptive samples of `curve` between t0 and t1 (clipped to its domain; the whole
  // domain when they do not overlap it), in absolute coordinates: between 49 and 1024 samples.
  void sample(const nurbs::geometry::Curve& curve, double t0, double t1, double tolerance);
};

// The header of one surface about `reference`.
Header header_about(const nurbs::geometry::Surface& surface, const Vec3& reference);

// The first and second profile samples of a face (revolution and extrusion profiles relative to
// `reference`, the two curves of a sum absolute); both empty for other kinds.
std::pair<std::vector<Sample>, std::vector<Sample>> profile_samples_about(const gpu_surface::GpuSurface& face,
                                                                          const Vec3& reference);

// Packs the faces in the order given, positions relative to `reference`.
Flat flat_about(const std::vector<gpu_surface::GpuSurface>& faces, const Vec3& reference);

// Packs the faces with positions left in absolute coordinates.
Flat flat(const std::vector<gpu_surface::GpuSurface>& faces);

}  // namespace orvalinth::gpu_pack
