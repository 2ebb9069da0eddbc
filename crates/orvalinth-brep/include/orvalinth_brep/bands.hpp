#pragma once
// Bands between winding rims on closed surfaces. A face that runs once round a surface closed
// in one direction (a cylinder wall between two circles, a zone of a sphere) has two boundary
// rings that each travel one period instead of closing: winding rims. These helpers find such
// a pair, prepare it for joining along a seam through the widest free part of the period, tell
// whether two rims cross, and sample the seam step between them.
//
// A ring is a list of parameter points in traversal order without a repeated closing point.
// Axis 0 is u, 1 is v. Nothing here keeps state or touches the caller's rings.

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_brep::period {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// How two winding rims along `axis` match.
struct BandJoin {
  unsigned axis = 0;
  std::size_t first_rim = 0;   // the lower ring index
  std::size_t second_rim = 0;
  // A position on the second rim counted from its top end (the end at the top of its lap): the
  // point nearest the first rim's top end modulo `span`.
  unsigned start = 0;
  double span = 0;   // the larger of the two rims' |travel|
  double shift = 0;  // whole multiple of span putting the second rim's start on the first rim's branch
  bool first_runs_down = false;
  bool second_runs_up = false;

  bool operator==(const BandJoin&) const = default;
};

// The edits band_prep made to its copies of the two rims, for the caller to replay on its own.
struct BandPrep {
  struct Closing {
    std::size_t ring = 0;
    Vec2 point;
    bool operator==(const Closing&) const = default;
  };
  struct Insertion {
    std::size_t ring = 0;
    std::size_t segment = 0;  // between point segment and segment + 1
    double fraction = 0;
    bool operator==(const Insertion&) const = default;
  };
  std::vector<Closing> closings;      // points appended to close laps, in the order made
  std::vector<Insertion> insertions;  // points inserted on segments, in the order made
  BandJoin join;                      // of the prepared rims
  unsigned rotation = 0;              // index of the point that became the first rim's start

  bool operator==(const BandPrep&) const = default;
};

// Along u and then v: exactly two winding rims of equal travel at different across levels.
std::optional<BandJoin> band_join_on(const std::vector<std::vector<Vec2>>& rings, double period_u, double period_v);

// Prepares the two rims of band_join_on: closes their laps exactly, splits them at the seam in
// the widest part of the period the other rings leave free, starts the first rim there, with
// `align` lines the second rim up with the first rim's end, and joins again. Absent when either
// join fails.
std::optional<BandPrep> band_prep(const std::vector<std::vector<Vec2>>& rings, bool align, double period_u,
                                  double period_v);

// Replays a preparation on copies of the rims: closings, insertions (space points interpolated
// at the same fraction), then the rotation of the first rim, rethreaded with the join's span.
// `xyz` may be empty or as long as `rings`; its rings follow their parameter rings.
void replay_band_prep(const BandPrep& prep, std::vector<std::vector<Vec2>>& rings,
                      std::vector<std::vector<Vec3>>* xyz);

// Whether the lower rim (running along u) fails to lie strictly below the upper one modulo the
// u period: some segments cross or touch, or the lower rim's top point is not below the upper
// rim wherever that spans it. Near-linear in the number of points for rims that advance in u.
bool rims_cross(const std::vector<Vec2>& lower, const std::vector<Vec2>& upper, double period);

// Samples of a path on the surface between two parameter points, both ends included.
using PathSampler = std::function<std::vector<std::pair<Vec2, Vec3>>(Vec2 from, Vec2 to)>;

// The interior samples of the seam from `from` to `to` (empty when the sampler gives fewer
// than three), as parameter points and space points of equal length.
std::pair<std::vector<Vec2>, std::vector<Vec3>> seam_step(const PathSampler& sampler, Vec2 from, Vec2 to);

}  // namespace orvalinth_brep::period
