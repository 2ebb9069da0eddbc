#pragma once
// Texture coordinates of face meshes: lengths on the surface, so a texture repeats at one size in
// model units however the surface is parameterised.

#include <array>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::uv {

using orvalinth::math::Vec2;
using trimmed::Patch;

// The texture-coordinate mode that asks for none.
inline constexpr std::uint8_t no_uvs = 3;

// Axis selectors of axis_lengths and cumulative.
inline constexpr int along_u = 1;
inline constexpr int along_v = 0;

inline constexpr std::size_t table_side = 33;
// Cumulative arc lengths, 33 rows of 33 entries, row by row; each row starts at 0.
using Table = std::array<double, table_side * table_side>;

struct Metric {
  struct Uniform {
    double su, sv;
  };
  struct Tables {
    Table u, v;
  };
  std::variant<Uniform, Tables> form = Uniform{1, 1};
};

// One coordinate pair per point (surface lengths along u and v from the points' box corner), or
// an empty list for mode no_uvs or no points.
std::vector<Vec2> face_uvs(const Patch& patch, const std::vector<Vec2>& points, std::uint8_t mode);

// (mean length of three isolines along the axis, the larger of the spread of their lengths and
// the spread of their 24 chords).
std::pair<double, double> axis_lengths(const Patch& patch, int axis, double umin, double vmin, double umax,
                                       double vmax);

// The 33 x 33 table of cumulative arc lengths along the axis.
Table cumulative(const Patch& patch, int axis, double umin, double vmin, double umax, double vmax);

// Bilinear lookup: `a` along a row, `b` across rows, both in [0, 1].
double lookup(const Table& table, double a, double b);

}  // namespace orvalinth_brep::uv
