#include "orvalinth_brep/grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth/numeric.hpp"
#include "orvalinth_brep/minmax.hpp"

namespace orvalinth_brep::grid {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// cos 7.5 degrees.
constexpr double cos_coarsest_turn = 0.9914448613738104;
// A cosine no turn falls below: the turning test off.
constexpr double no_turning = -2;

// A limit that is not positive (NaN included) is no limit.
double limit_or_none(double limit) { return limit > 0 ? limit : inf; }

// Points of one station along the cross stations, filled in as they are first asked for (the
// tests below stop at the first cross station that decides, so later ones may never be needed).
// A view into a Columns store; a point is read only once its flag is set.
struct Column {
  Vec3* at;
  char* known;
  Vec3 get(PointFn point, double t, std::span<const double> cross, std::size_t j) {
    if (!known[j]) {
      at[j] = point(t, cross[j]);
      known[j] = 1;
    }
    return at[j];
  }
};

// The columns of one station list, in fixed slots: one for the middle of each depth of halving
// (a middle is read only by the halvings below it, which have run before its depth is halved
// again) and two for the ends of a gap, which trade places from gap to gap. Taken once per
// list, so the halvings allocate nothing; a slot taken again starts with every flag clear.
class Columns {
 public:
  static constexpr std::size_t end_slot = deepest_split + 1;
  explicit Columns(std::size_t n)
      : n_(n), at_((deepest_split + 3) * n), known_((deepest_split + 3) * n, 0) {}
  Column fresh(std::size_t slot) {
    char* known = known_.data() + slot * n_;
    std::fill(known, known + n_, char{0});
    return {at_.data() + slot * n_, known};
  }

 private:
  std::size_t n_;
  std::vector<Vec3> at_;
  std::vector<char> known_;
};

// Whether the span a..b splits; `left` and `right` hold the points of a and b met so far and
// gain those this test evaluates, `middle` (empty) gains the middle's. The outcome is the same
// as evaluating every point afresh: a point at given parameters is always the same.
bool splits(PointFn point, std::span<const double> cross, double a, double b, double chord_limit, double step_limit,
            double tolerance, double cos_turn, Column& left, Column& right, Column& middle) {
  const bool turning = cos_turn > no_turning;
  if (std::abs(b - a) > step_limit) return true;
  const double m = (a + b) * 0.5;
  // Evaluated lazily, cross station by cross station: the outcome is the same as evaluating all
  // three lists first, since the tests run in cross-station order and the first that holds wins.
  for (std::size_t j = 0; j < cross.size(); ++j) {
    const Vec3 p0 = left.get(point, a, cross, j);
    const Vec3 p1 = right.get(point, b, cross, j);
    const Vec3 pm = middle.get(point, m, cross, j);
    if ((p1 - p0).length() > chord_limit) return true;
    if ((pm - (p0 + p1) * 0.5).length() > tolerance) return true;
  }
  if (turning) {
    for (std::size_t j = 0; j < cross.size(); ++j) {
      const Vec3 c = middle.at[j] - left.at[j];
      const Vec3 g = right.at[j] - middle.at[j];
      const double lc = c.length(), lg = g.length();
      if (lc > tolerance && lg > tolerance && lc * cos_turn * lg > c.dot(g)) return true;
    }
  }
  return false;
}

void refine(PointFn point, std::span<const double> cross, unsigned depth, std::vector<double>& out, double a, double b,
            double chord_limit, double step_limit, double tolerance, double cos_turn, Column& left, Column& right,
            Columns& columns) {
  if (depth > deepest_split || out.size() >= station_budget) return;
  Column middle = columns.fresh(depth);
  if (!splits(point, cross, a, b, chord_limit, step_limit, tolerance, cos_turn, left, right, middle)) return;
  const double m = (a + b) * 0.5;
  refine(point, cross, depth + 1, out, a, m, chord_limit, step_limit, tolerance, cos_turn, left, middle, columns);
  out.push_back(m);
  refine(point, cross, depth + 1, out, m, b, chord_limit, step_limit, tolerance, cos_turn, middle, right, columns);
}

void refine(PointFn point, std::span<const double> cross, unsigned depth, std::vector<double>& out, double a, double b,
            double chord_limit, double step_limit, double tolerance, double cos_turn) {
  Columns columns(cross.size());
  Column left = columns.fresh(Columns::end_slot), right = columns.fresh(Columns::end_slot + 1);
  refine(point, cross, depth, out, a, b, chord_limit, step_limit, tolerance, cos_turn, left, right, columns);
}

std::vector<double> stations(PointFn point, std::span<const double> cross, std::span<const double> breaks, double a,
                             double b, double chord_limit, double step_limit, double tolerance, double cos_turn) {
  const double lo = min_ignoring_nan(a, b);
  const double hi = max_ignoring_nan(a, b);
  std::vector<double> sorted;
  sorted.reserve(breaks.size() + 2);
  for (const double t : breaks) {
    if (lo < t && t < hi) sorted.push_back(t);
  }
  sorted.push_back(lo);
  sorted.push_back(hi);
  std::stable_sort(sorted.begin(), sorted.end(), orvalinth::total_less);
  std::vector<double> out;
  out.reserve(sorted.size());
  out.push_back(sorted[0]);
  // A break's points serve the gaps on both its sides: the right end's slot becomes the next
  // gap's left end, and the old left slot, cleared, its right end.
  Columns columns(cross.size());
  std::size_t left_slot = Columns::end_slot;
  Column left = columns.fresh(left_slot);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] == sorted[i - 1]) continue;
    const std::size_t right_slot = 2 * Columns::end_slot + 1 - left_slot;
    Column right = columns.fresh(right_slot);
    refine(point, cross, 0, out, sorted[i - 1], sorted[i], chord_limit, step_limit, tolerance, cos_turn, left, right,
           columns);
    out.push_back(sorted[i]);
    left = right;
    left_slot = right_slot;
  }
  return out;
}

}  // namespace

RememberedPoints::RememberedPoints(PointFn point, std::span<const double> cross)
    : point_(point), own_(std::in_place), store_(*own_) {
  start(cross);
}

RememberedPoints::RememberedPoints(PointFn point, std::span<const double> cross, PointColumns& storage)
    : point_(point), store_(storage) {
  start(cross);
}

void RememberedPoints::start(std::span<const double> cross) {
  store_.clear();
  store_.cross_.reserve(cross.size());
  for (const double c : cross) store_.cross_.push_back(std::bit_cast<std::uint64_t>(c));
}

Vec3 RememberedPoints::operator()(double t, double c) const {
  const std::uint64_t c_bits = std::bit_cast<std::uint64_t>(c);
  const std::vector<std::uint64_t>& cross = store_.cross_;
  const std::size_t n = cross.size();
  std::size_t j = 0;
  while (j < n && cross[j] != c_bits) ++j;
  if (j == n) return point_(t, c);
  std::vector<PointColumns::Point>& points = store_.points_;
  const std::uint32_t column = store_.columns_.get(std::bit_cast<std::uint64_t>(t), [&] {
    const auto fresh = static_cast<std::uint32_t>(points.size() / n);
    // Room for a few dozen columns at first: growing one by one would copy them over and over.
    if (points.capacity() == 0) points.reserve(64 * n);
    points.resize(points.size() + n);
    return fresh;
  });
  PointColumns::Point& p = points[column * n + j];
  if (!p.known) {
    p.at = point_(t, c);
    p.known = true;
  }
  return p.at;
}

void refine_span(PointFn point, std::span<const double> cross, unsigned depth, std::vector<double>& out, double a,
                 double b, double chord_limit, double step_limit, double tolerance, bool turning) {
  refine(point, cross, depth, out, a, b, limit_or_none(chord_limit), limit_or_none(step_limit), tolerance,
         turning ? cos_coarsest_turn : no_turning);
}

double turn_limit(double tolerance, double size) {
  const double turn = turn_per_relative_tolerance * (tolerance / size);
  if (!(turn > 0) || !std::isfinite(turn)) return 0.0;
  return orvalinth::inline_fmax(turn, finest_turn);
}

std::vector<double> adaptive_stations(PointFn point, std::span<const double> cross, std::span<const double> breaks,
                                      double a, double b, double chord_limit, double step_limit, double tolerance,
                                      double turn) {
  // A turn of pi or more (NaN included) never splits, nor does one that is not positive.
  const double cos_turn = turn > 0 && turn < std::numbers::pi ? std::cos(turn) : no_turning;
  return stations(point, cross, breaks, a, b, limit_or_none(chord_limit), limit_or_none(step_limit), tolerance,
                  cos_turn);
}

std::vector<double> adaptive_stations_turning(PointFn point, std::span<const double> cross,
                                              std::span<const double> breaks, double a, double b, double chord_limit,
                                              double tolerance) {
  return stations(point, cross, breaks, a, b, limit_or_none(chord_limit), inf, tolerance, cos_coarsest_turn);
}

}  // namespace orvalinth_brep::grid
