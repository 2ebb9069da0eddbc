#pragma once
// Station lists of the fillers: sorted parameter values along u or v whose cross product is a
// grid of candidate interior points. Plain functions; none fails and none evaluates a surface
// except filler_stations.

#include <cstddef>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::solid {

using orvalinth::math::Vec3;

// The largest station grid the fillers evaluate.
inline constexpr std::size_t grid_point_cap = 500000;

// `stations` merged with an even subdivision of lo..hi into max(fewest, size - 1) parts (ends
// not added), sorted by total order, near-duplicates (within |hi - lo| * 1e-9 of the last kept)
// dropped.
std::vector<double> densify(const std::vector<double>& stations, double lo, double hi, std::size_t fewest = 12);

// Thins both lists evenly so that their grid holds at most 500,000 points (each list keeps at
// least 2 entries); lists with fewer than 2 entries, or a grid under the cap, stay unchanged.
std::pair<std::vector<double>, std::vector<double>> cap_grid(std::vector<double> us, std::vector<double> vs);

// `count` evenly spread entries, first and last included, consecutive equal values once; the
// list unchanged when count >= its size or count < 2.
std::vector<double> decimate(std::vector<double> stations, std::size_t count);

// Splits every gap of at least 1.999999 times the list's even spacing over lo..hi into that
// many (rounded) equal parts.
std::vector<double> even_out(const std::vector<double>& stations, double lo, double hi);

// The grid cells the tolerance asks for over the stations' box: each gap between neighbouring
// stations counts the pieces it would take for the surface at its middle to come within the
// tolerance of the chord (that distance falls with the square of a piece's length), the worst of
// three lines across the other direction, at least one; the product of the two directions'
// sums. Stations whose refinement stopped at its budget show here as gaps still far off the
// surface. Infinite when that cannot be told (a distance that is not finite, a tolerance that
// is not positive); NaN distances are passed over.
double demanded_cells(const trimmed::Patch& patch, const std::vector<double>& us, const std::vector<double>& vs,
                      double tolerance);

// The distance from `point` to the segment a..b. Inline: the ring and trim refiners ask it of
// every point they try, often enough for the call itself to show.
inline double distance_to_segment(const Vec3& point, const Vec3& a, const Vec3& b) {
  const Vec3 d = b - a;
  const double l = d.dot(d);
  double t = 0;
  if (l > 0) {
    t = (point - a).dot(d) / l;
    // Clamped into [0, 1]; NaN stays NaN.
    if (t < 0) t = 0;
    if (t > 1) t = 1;
  }
  return (point - (a + d * t)).length();
}

// The u and v stations of the filler over the parameter box umin..umax x vmin..vmax: the bend
// lines and box ends refined against seven cross lines (chords at most 0.7071 max_size when
// that is positive; spans at most one period in a closed direction; midpoints within
// `tolerance`), then densified, except along a direction in which the surface runs straight
// while the other direction's gaps keep their width (a cylinder's rulings). A positive `turn`
// also splits spans whose sampled lines turn by more than that many radians (grid::turn_limit).
std::pair<std::vector<double>, std::vector<double>> filler_stations(const trimmed::Patch& patch, double umin,
                                                                    double vmin, double umax, double vmax,
                                                                    double tolerance, double max_size,
                                                                    double turn = 0);

}  // namespace orvalinth_brep::solid
