#pragma once
// Station lists by adaptive span refinement: a parameter span is halved while the surface,
// sampled along a few cross lines, is not followed closely enough by straight chords. Generic
// over the caller's point function (span parameter t, cross parameter c) -> point; the caller
// fixes the direction by how it takes its two arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth_brep/memo_table.hpp"

namespace orvalinth_brep::grid {

using orvalinth::math::Vec3;

// A non-owning reference to a callable (t, c) -> Vec3; the callable must outlive the reference.
class PointFn {
 public:
  using Plain = Vec3 (*)(double, double);

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, PointFn> && !std::is_function_v<F> &&
             std::is_invocable_r_v<Vec3, const F&, double, double>)
  PointFn(const F& f) noexcept  // NOLINT(google-explicit-constructor): passed as a plain argument
      : object_(static_cast<const void*>(&f)), call_([](const PointFn& self, double t, double c) -> Vec3 {
          return (*static_cast<const F*>(self.object_))(t, c);
        }) {}
  PointFn(Plain f) noexcept  // NOLINT(google-explicit-constructor)
      : plain_(f), call_([](const PointFn& self, double t, double c) -> Vec3 { return self.plain_(t, c); }) {}

  Vec3 operator()(double t, double c) const { return call_(*this, t, c); }

 private:
  const void* object_ = nullptr;
  Plain plain_ = nullptr;
  Vec3 (*call_)(const PointFn&, double, double);
};

// The storage of remembered points, which may outlive the RememberedPoints that filled it and
// serve the next surface's once cleared, so that surface after surface fills the same memory.
class PointColumns {
 public:
  // Forgets every point, keeping the storage.
  void clear() {
    cross_.clear();
    columns_.clear();
    points_.clear();
  }

 private:
  friend class RememberedPoints;
  // The parameters come from files: their bits are mixed under a seed.
  struct KeyHash {
    std::uint64_t seed = orvalinth::fresh_hash_seed();
    std::size_t operator()(std::uint64_t k) const noexcept {
      return static_cast<std::size_t>(orvalinth::seeded_mix(k, seed));
    }
  };
  struct Point {
    Vec3 at;
    bool known = false;
  };
  // The bits of the cross stations, in their order.
  std::vector<std::uint64_t> cross_;
  // The column of each station t (by its bits): its points from points_[column * cross_.size()].
  MemoTable<std::uint64_t, std::uint32_t, KeyHash> columns_;
  std::vector<Point> points_;
};

// A point function that remembers the points it has given at the cross stations `cross`, for
// station lists drawn more than once over one surface (with different limits, say): a point at
// given parameters is always the same, so the lists come out as they would from `point` itself.
// The points of one station t are kept together, a column along the cross stations filled in as
// they are asked for, and found by one lookup of t; a point off the cross stations is evaluated
// each time. Keeps its points in `storage` (cleared first) when given one, else in its own. Not
// for sharing between threads.
class RememberedPoints {
 public:
  RememberedPoints(PointFn point, std::span<const double> cross);
  RememberedPoints(PointFn point, std::span<const double> cross, PointColumns& storage);
  RememberedPoints(const RememberedPoints&) = delete;
  RememberedPoints& operator=(const RememberedPoints&) = delete;
  Vec3 operator()(double t, double c) const;

 private:
  // Clears the storage and keeps the cross stations' bits.
  void start(std::span<const double> cross);

  PointFn point_;
  // Made only when no storage is given.
  std::optional<PointColumns> own_;
  PointColumns& store_;
};

// The most stations a list reaches through refinement, and the deepest halving.
inline constexpr std::size_t station_budget = 2000;
inline constexpr unsigned deepest_split = 15;
// The turning test's own limit: 7.5 degrees.
inline constexpr double coarsest_turn = 7.5 * 0.017453292519943295;

// Appends to `out` the interior stations of the span a..b (not a or b), left half first. A span
// is halved while it is longer than `step_limit`, a chord between its ends at some cross
// station is longer than `chord_limit` (a 3-D length), the surface at its middle stands more
// than `tolerance` off the chord, or (with `turning`) the sampled polyline turns by more than
// 7.5 degrees with both halves longer than the tolerance. Limits that are not positive mean no
// limit; NaN never splits. Stops past depth 15 or once `out` holds 2000 stations.
void refine_span(PointFn point, std::span<const double> cross, unsigned depth, std::vector<double>& out, double a,
                 double b, double chord_limit, double step_limit, double tolerance, bool turning);

// The ascending station list of a..b: both ends, every break strictly inside, and what
// refine_span adds to each gap (the 2000-station budget is shared by all gaps). A positive
// `turn` (radians, below pi) adds the turning test at that angle in place of 7.5 degrees.
std::vector<double> adaptive_stations(PointFn point, std::span<const double> cross, std::span<const double> breaks,
                                      double a, double b, double chord_limit, double step_limit, double tolerance,
                                      double turn = 0);

// The turn a body's stations may make at chordal `tolerance` when the body's box diagonal is
// `size`: proportional to tolerance / size, 7.5 degrees at 1/217 of the size (quality 0.5) and
// about 2.44 degrees at 1/667 (quality 1), and never less than that. A curve whose radius is
// small beside the body, and so already within the tolerance with few stations, then keeps the
// share of its area and volume the quality asks for. 0 (no turning test) when the ratio is not
// positive and finite.
inline constexpr double turn_per_relative_tolerance = 28.4;
inline constexpr double finest_turn = turn_per_relative_tolerance / 667;
double turn_limit(double tolerance, double size);

// adaptive_stations with the turning test and no step limit.
std::vector<double> adaptive_stations_turning(PointFn point, std::span<const double> cross,
                                              std::span<const double> breaks, double a, double b, double chord_limit,
                                              double tolerance);

}  // namespace orvalinth_brep::grid
