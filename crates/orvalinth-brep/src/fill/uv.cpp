// Texture coordinates from surface lengths.

#include "orvalinth_brep/fill_uv.hpp"

#include <algorithm>
#include <cmath>

#include "orvalinth/numeric.hpp"

namespace orvalinth_brep::uv {

using orvalinth::math::Vec3;

namespace {

// Joins the lambdas passed to std::visit into one callable, with one overload for each form of
// Metric.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace

// Returns the mean length of three isolines and how unevenly length is spread, so that face_uvs
// can tell whether one scale will do. Lengths 2, 2 and 2.06 have mean 2.02 and a spread of 0.06 /
// 2.02, about 0.03.
std::pair<double, double> axis_lengths(const Patch& patch, int axis, double umin, double vmin, double umax,
                                       double vmax) {
  const double du = umax - umin, dv = vmax - vmin;
  double lengths[3];
  double longest = -INFINITY, shortest = INFINITY;
  for (int l = 0; l < 3; ++l) {
    double sum = 0;
    Vec3 prev;
    for (int i = 0; i <= 8; ++i) {
      // The isolines sit at the box edges and the middle; the samples at eighths of the span.
      Vec3 p;
      if (axis == along_u)
        p = patch.point(umin + i * du / 8, l == 0 ? vmin : (l == 1 ? vmin + dv / 2 : vmax));
      else
        p = patch.point(l == 0 ? umin : (l == 1 ? umin + du / 2 : umax), vmin + i * dv / 8);
      if (i > 0) {
        const double chord = (p - prev).length();
        sum += chord;
        longest = orvalinth::inline_fmax(longest, chord);
        shortest = orvalinth::inline_fmin(shortest, chord);
      }
      prev = p;
    }
    lengths[l] = sum;
  }
  const double mean = (lengths[0] + lengths[1] + lengths[2]) / 3;
  const double lmax = orvalinth::inline_fmax(orvalinth::inline_fmax(lengths[0], lengths[1]), lengths[2]);
  const double lmin = orvalinth::inline_fmin(orvalinth::inline_fmin(lengths[0], lengths[1]), lengths[2]);
  const double spread_lengths = mean > 1e-12 ? (lmax - lmin) / mean : 0;
  // Chords from all three isolines are compared with the mean chord, mean / 8. This catches uneven
  // speed along lines whose total lengths agree.
  const double spread_chords = mean / 8 > 1e-12 ? (longest - shortest) / (mean / 8) : 0;
  // The spread of lengths wins when the comparison meets NaN.
  const double variation = spread_chords > spread_lengths ? spread_chords : spread_lengths;
  return {mean, variation};
}

// Each row holds running lengths along one isoline: entry 0 is 0 and entry i is the sum of the
// first i chords.
Table cumulative(const Patch& patch, int axis, double umin, double vmin, double umax, double vmax) {
  const double du = umax - umin, dv = vmax - vmin;
  Table t{};
  for (std::size_t g = 0; g < table_side; ++g) {
    Vec3 prev;
    double sum = 0;
    for (std::size_t i = 0; i < table_side; ++i) {
      Vec3 p;
      // Rows lie on isolines at g / 32 of the cross span; entries at i / 32 along the axis.
      if (axis == along_u)
        p = patch.point(umin + i * du / 32, vmin + g * dv / 32);
      else
        p = patch.point(umin + g * du / 32, vmin + i * dv / 32);
      if (i > 0) sum += (p - prev).length();
      t[g * table_side + i] = sum;
      prev = p;
    }
  }
  return t;
}

// Bilinear interpolation, with a along the table's axis and b across it. The index stops at 31 so
// that its neighbour 32 exists: a = 1 gives i = 31 and fa = 1, which picks the last entry exactly.
double lookup(const Table& t, double a, double b) {
  const auto index = [](double x) {
    return std::clamp<std::int64_t>(orvalinth::saturating_cast<std::int64_t>(std::floor(32 * x)), 0, 31);
  };
  const std::int64_t i = index(a), j = index(b);
  const double fa = 32 * a - static_cast<double>(i), fb = 32 * b - static_cast<double>(j);
  const auto at = [&](std::int64_t row, std::int64_t col) { return t[static_cast<std::size_t>(row * 33 + col)]; };
  return (1 - fb) * ((1 - fa) * at(j, i) + fa * at(j, i + 1)) + fb * ((1 - fa) * at(j + 1, i) + fa * at(j + 1, i + 1));
}

std::vector<Vec2> face_uvs(const Patch& patch, const std::vector<Vec2>& points, std::uint8_t mode) {
  if (mode == no_uvs || points.empty()) return {};
  double umin = NAN, umax = NAN, vmin = NAN, vmax = NAN;
  for (const Vec2& p : points) {
    umin = orvalinth::inline_fmin(umin, p.x);
    umax = orvalinth::inline_fmax(umax, p.x);
    vmin = orvalinth::inline_fmin(vmin, p.y);
    vmax = orvalinth::inline_fmax(vmax, p.y);
  }
  const double du = umax - umin, dv = vmax - vmin;
  Metric metric;
  // NaN spans fail these comparisons too. A flat or non-finite box leaves metric in its default
  // form.
  const bool usable = std::fabs(du) >= 1e-12 && std::fabs(dv) >= 1e-12 && std::isfinite(du) && std::isfinite(dv);
  if (usable) {
    const auto [lu, eu] = axis_lengths(patch, along_u, umin, vmin, umax, vmax);
    const auto [lv, ev] = axis_lengths(patch, along_v, umin, vmin, umax, vmax);
    // Up to 2 % variation, one scale per axis is used; a NaN variation fails the test and leads to
    // the tables.
    if (eu <= 0.02 && ev <= 0.02) {
      // Surface length per unit of parameter: lu = 6 over du = 2 gives su = 3, so a point 0.5 from
      // umin gets 1.5.
      double su = lu / std::fabs(du), sv = lv / std::fabs(dv);
      // A collapsed or non-finite length falls back to 1, which keeps the plain parameter
      // distance.
      if (!std::isfinite(su) || !(su > 1e-12)) su = 1;
      if (!std::isfinite(sv) || !(sv > 1e-12)) sv = 1;
      metric.form = Metric::Uniform{su, sv};
    } else {
      auto& tables = metric.form.emplace<Metric::Tables>();
      tables.u = cumulative(patch, along_u, umin, vmin, umax, vmax);
      tables.v = cumulative(patch, along_v, umin, vmin, umax, vmax);
    }
  }
  std::vector<Vec2> out;
  out.reserve(points.size());
  std::visit(overloaded{[&](const Metric::Uniform& m) {
                          for (const Vec2& p : points) out.push_back({(p.x - umin) * m.su, (p.y - vmin) * m.sv});
                        },
                        [&](const Metric::Tables& m) {
                          for (const Vec2& p : points) {
                            // The tables are filled only for a usable box, so du and dv are
                            // nonzero here.
                            const double t = std::clamp((p.x - umin) / du, 0.0, 1.0);
                            const double s = std::clamp((p.y - vmin) / dv, 0.0, 1.0);
                            // The u table has its rows across v and the v table has them across u,
                            // hence the swapped arguments.
                            out.push_back({lookup(m.u, t, s), lookup(m.v, s, t)});
                          }
                        }},
             metric.form);
  return out;
}

}  // namespace orvalinth_brep::uv
