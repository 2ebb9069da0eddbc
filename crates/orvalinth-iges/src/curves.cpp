// Curves of an IGES file sampled into polylines: circular arcs, composites, conic arcs, copious
// data, lines and rational B-splines, and the transformation chains that place them.
#include <algorithm>
#include <cmath>

#include "orvalinth/polyline.hpp"
#include "orvalinth_iges/geometry.hpp"
#include "support.hpp"

namespace orvalinth_iges::geometry {

using entity::Entity;
using value::integer_at;
using value::number_at;

namespace detail {

bool usable_knots(std::span<const double> knots) noexcept {
  for (std::size_t i = 0; i < knots.size(); ++i) {
    // Equal neighbours are allowed, as repeated knots are normal. NaN needs this test of its own
    // because it would pass the order comparison below.
    if (!std::isfinite(knots[i])) return false;
    if (i > 0 && knots[i] < knots[i - 1]) return false;
  }
  return true;
}

bool usable_weights(std::span<const double> weights) noexcept {
  return std::all_of(weights.begin(), weights.end(), [](double w) { return std::isfinite(w) && w > 0; });
}

bool finite_points(std::span<const Vec3> points) noexcept {
  return std::all_of(points.begin(), points.end(),
                     [](const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); });
}

std::vector<std::pair<double, Vec3>> sample_refined(double t0, double t1, std::uint64_t n,
                                                    const std::function<Vec3(double)>& eval, double tol) {
  std::vector<double> params;
  params.reserve(n + 1);
  // The last parameter is t1 itself, so rounding can't move the end of the curve.
  for (std::uint64_t i = 0; i <= n; ++i)
    params.push_back(i == n ? t1 : t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(n));
  const auto samples = orvalinth::flatten::refine_params<double>(
      std::span<const double>(params), eval, [](double a, double b) { return (a + b) / 2; }, tol, 8);
  return orvalinth::flatten::simplify_params(samples, tol);
}

// Reads `length` numbers from the cursor on without checking bounds, so the caller must know that
// many values are present. After a failure the cursor stands past the bad value, and `out` keeps
// the numbers read before it.
bool read_numbers(std::span<const value::Value> values, std::size_t& cursor, std::uint64_t length,
                  std::vector<double>& out) {
  out.reserve(out.size() + length);
  for (std::uint64_t i = 0; i < length; ++i) {
    auto v = value::number(values[cursor++]);
    if (!v) return false;
    out.push_back(*v);
  }
  return true;
}

// Estimates the size as the diagonal of the box around nine evenly spaced points. Callers multiply
// their relative tolerance by it, and the lower bound of 1e-9 keeps a curve shrunk to a point from
// giving a size of zero.
double curve_size(double t0, double t1, const std::function<Vec3(double)>& eval) {
  orvalinth::math::Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i <= 8; ++i) {
    const Vec3 p = eval(t0 + i * (t1 - t0) / 8);
    lo = lo.min(p);
    hi = hi.max(p);
  }
  double d2 = 0;
  for (double d : {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z})
    if (std::isfinite(d)) d2 += d * d;
  return std::max(std::sqrt(d2), 1e-9);
}

std::optional<std::int64_t> pointer_at(std::span<const value::Value> values, std::size_t i) noexcept {
  auto p = integer_at(values, i);
  // Zero stands for "no pointer" and is reported like a missing value.
  if (!p || *p == 0) return std::nullopt;
  return p;
}

}  // namespace detail

namespace {


Vec3 at(const Entity& e, std::size_t i) {
  return {number_at(e.params, i).value_or(0), number_at(e.params, i + 1).value_or(0),
          number_at(e.params, i + 2).value_or(0)};
}

// Cumulative lengths along the points: the parameter of curves without one of their own.
std::vector<double> lengths(const std::vector<Vec3>& points) {
  std::vector<double> out;
  out.reserve(points.size());
  double s = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Points (0,0), (3,4) and (3,10) get the parameters 0, 5 and 11. A repeated point gets the
    // same parameter as the one before it.
    if (i > 0) s += (points[i] - points[i - 1]).length();
    out.push_back(s);
  }
  return out;
}

Samples from_pairs(const std::vector<std::pair<double, Vec3>>& pairs) {
  Samples s;
  s.points.reserve(pairs.size());
  s.params.reserve(pairs.size());
  for (const auto& [t, p] : pairs) {
    s.params.push_back(t);
    s.points.push_back(p);
  }
  return s;
}

Samples arc_samples(const Entity& e, const Sampling& sampling) {
  const double zt = number_at(e.params, 0).value_or(0);
  const double cx = number_at(e.params, 1).value_or(0), cy = number_at(e.params, 2).value_or(0);
  const double sx = number_at(e.params, 3).value_or(0), sy = number_at(e.params, 4).value_or(0);
  const double ex = number_at(e.params, 5).value_or(0), ey = number_at(e.params, 6).value_or(0);
  const double r2 = (sx - cx) * (sx - cx) + (sy - cy) * (sy - cy);
  const double r = std::sqrt(r2);
  // Written as a negation so that a NaN radius is refused together with a zero one.
  if (!(r2 > 0) || !std::isfinite(r)) return {};
  const double a0 = std::atan2(sy - cy, sx - cx);
  // The end point supplies only an angle, as the radius comes from the start. The arc runs
  // counterclockwise: from 90 degrees to 0 the end becomes 360, a sweep of 270, and equal start
  // and end angles give a full circle.
  double a1 = std::atan2(ey - cy, ex - cx);
  // Adding a turn at a time ends: both angles lie in [-pi, pi].
  while (a1 <= a0) a1 += detail::two_pi;
  const double segments = static_cast<double>(std::max<std::uint64_t>(sampling.segments, 2));
  // `segments` counts a full turn, so 32 segments put 8 on a quarter circle. Even a tiny arc
  // starts with 2.
  const auto n = static_cast<std::uint64_t>(std::max(std::ceil(segments * (a1 - a0) / detail::two_pi), 2.0));
  const auto eval = [&](double t) { return Vec3{cx + r * std::cos(t), cy + r * std::sin(t), zt}; };
  return from_pairs(detail::sample_refined(a0, a1, n, eval, sampling.tolerance * r));
}

Samples bspline_samples(const Entity& e, const Sampling& sampling) {
  auto curve = curve_of(e);
  if (!curve) return {};
  const auto [t0, t1] = curve->domain();
  const auto eval = [&](double t) { return curve->point(t); };
  const double tol = sampling.tolerance * detail::curve_size(t0, t1, eval);
  const std::uint64_t n = 2 * std::max<std::uint64_t>(sampling.segments, 2);
  return from_pairs(detail::sample_refined(t0, t1, n, eval, tol));
}

Samples by_length(std::vector<Vec3> points) {
  Samples s;
  // The lengths are taken before the points are moved away.
  s.params = lengths(points);
  s.points = std::move(points);
  return s;
}

// Members visited by one top-level call: a composite tree of empty members can be as wide as a
// doubling one without making a single point.
constexpr std::uint64_t max_member_visits = std::uint64_t{1} << 20;

// The state shared by the mutual recursion of sample and composite_samples. Once `spent` is set,
// each level gives up in turn and the caller gets an empty curve instead of a truncated one.
struct Walk {
  const Model& model;
  const Sampling& sampling;
  std::vector<std::uint64_t> path;  // composites being sampled, outermost first
  std::uint64_t points_left;        // for this curve
  std::uint64_t visits_left;
  bool spent = false;               // a limit was reached: the curve gives nothing
};

Samples sample(Walk& walk, const Entity& e);

Samples composite_samples(Walk& walk, const Entity& e) {
  const auto n = integer_at(e.params, 0);
  if (!n || *n <= 0) return {};
  if (walk.path.size() >= max_composite_depth) return {};
  // The composite goes on the path before its members are looked at, so one that lists itself is
  // skipped. The loop below leaves only by break, never by return, so the matching pop_back is
  // always reached.
  walk.path.push_back(e.sequence);
  std::vector<Vec3> joined;
  bool failed = false;
  // The second condition ends the loop at the number of values present, whatever count the entity
  // claims.
  for (std::int64_t k = 1; k <= *n && static_cast<std::size_t>(k) < e.params.size() + 1; ++k) {
    if (walk.visits_left == 0) walk.spent = true;
    if (walk.spent) {
      failed = true;
      break;
    }
    // A visit is charged before the pointer is resolved, so missing and empty members use up the
    // limit too.
    --walk.visits_left;
    const auto p = integer_at(e.params, static_cast<std::size_t>(k));
    if (!p) continue;
    const Entity* member = walk.model.find(*p);
    // A member already being sampled on this path would repeat without end.
    if (member == nullptr || std::find(walk.path.begin(), walk.path.end(), member->sequence) != walk.path.end())
      continue;
    Samples part = sample(walk, *member);
    // Checked before the insert, so the joined list never grows past points_left. Members are not
    // charged one by one: points_left stays unchanged during the walk and caps the list at every
    // level.
    if (walk.spent || joined.size() + part.points.size() > walk.points_left) {
      walk.spent = true;
      failed = true;
      break;
    }
    // Where one member ends at the start of the next, the shared point stays in twice, and
    // by_length gives both copies the same parameter.
    joined.insert(joined.end(), part.points.begin(), part.points.end());
  }
  walk.path.pop_back();
  if (failed) return {};
  return by_length(std::move(joined));
}

// Samples one entity in its own coordinates and then applies its transformation chain. Members of
// a composite come through here first, so they are already placed by their own matrices when the
// composite's matrix moves the joined points. The parameters are not recomputed afterwards:
// lengths are those measured before this entity's transformation.
Samples sample(Walk& walk, const Entity& e) {
  Samples s;
  switch (e.kind) {
    case 100: s = arc_samples(e, walk.sampling); break;
    case 102: s = composite_samples(walk, e); break;
    case 104: s = by_length(conic_arc(e, walk.sampling.segments, walk.sampling.tolerance)); break;
    case 106: {
      std::vector<Vec3> points;
      for (const Vec2& p : copious(e)) points.push_back({p.x, p.y, 0});
      s = by_length(std::move(points));
      break;
    }
    // A line needs only its two ends, with parameters 0 and 1.
    case 110: s = {{at(e, 0), at(e, 3)}, {0.0, 1.0}}; break;
    case 126: s = bspline_samples(e, walk.sampling); break;
    default: return {};
  }
  if (s.points.size() > walk.points_left) {
    walk.spent = true;
    return {};
  }
  const Transform t = chain(walk.model, e.transform);
  if (t != Transform::identity())
    for (Vec3& p : s.points) p = t.apply_point(p);
  return s;
}

}  // namespace

Transform chain(const Model& model, std::optional<std::uint64_t> pointer) {
  Transform result = Transform::identity();
  std::vector<std::uint64_t> visited;
  // Every step adds a new pointer to `visited`, so a ring of matrices ends.
  while (pointer) {
    if (std::find(visited.begin(), visited.end(), *pointer) != visited.end()) break;
    visited.push_back(*pointer);
    const Entity* m = model.find_sequence(*pointer);
    // A pointer to something other than a matrix ends the chain, and the matrices gathered so far
    // still count.
    if (m == nullptr || m->kind != 124) break;
    const auto r = [&](std::size_t i, double fallback) { return number_at(m->params, i).value_or(fallback); };
    Transform matrix;
    // The twelve values are stored row by row, three rotation entries and then a translation, so
    // each axis is a column and takes every fourth value. The fallbacks are those of the identity,
    // so a missing value leaves its part unchanged.
    matrix.x = {r(0, 1), r(4, 0), r(8, 0)};
    matrix.y = {r(1, 0), r(5, 1), r(9, 0)};
    matrix.z = {r(2, 0), r(6, 0), r(10, 1)};
    matrix.origin = {r(3, 0), r(7, 0), r(11, 0)};
    // The entity's own matrix acts first, and each matrix further along the chain is applied
    // around the result.
    result = matrix.compose(result);
    pointer = m->transform;
  }
  return result;
}

Samples sampled_curve(const Model& model, const Entity& entity, const Sampling& sampling, SampleBudget* budget) {
  Walk walk{model, sampling, {}, max_curve_points, max_member_visits};
  // A shared budget can only lower the fixed limits, never raise them.
  if (budget != nullptr) {
    walk.points_left = std::min(walk.points_left, budget->points);
    walk.visits_left = std::min(walk.visits_left, budget->visits);
  }
  Samples s = sample(walk, entity);
  if (budget != nullptr) {
    if (walk.spent) {
      *budget = {};
    } else {
      budget->points -= std::min(budget->points, static_cast<std::uint64_t>(s.points.size()));
      budget->visits -= std::min(budget->visits, max_member_visits - walk.visits_left);
    }
  }
  if (walk.spent) return {};
  return s;
}

std::vector<Vec3> space_curve(const Model& model, const Entity& entity, const Sampling& sampling) {
  return sampled_curve(model, entity, sampling, sampling.budget).points;
}

std::vector<RationalBezier> polyline_beziers(const std::vector<Vec3>& points) {
  std::vector<RationalBezier> out;
  if (points.size() < 2) return out;
  out.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec3 &p0 = points[i], &p1 = points[i + 1];
    RationalBezier b;
    // Control points at the thirds make the cubic a straight segment run at even speed: from 0 to
    // 3 they are 0, 1, 2 and 3.
    b.points = {p0, p0 + (p1 - p0) * (1.0 / 3.0), p0 + (p1 - p0) * (2.0 / 3.0), p1};
    b.weights = {1, 1, 1, 1};
    out.push_back(b);
  }
  return out;
}

std::vector<RationalBezier> curve_beziers(const Model& model, const Entity& entity, const Sampling& sampling) {
  return polyline_beziers(space_curve(model, entity, sampling));
}

// Builds the spline from values laid out as the upper index, the degree, four values not read
// here, then knots, weights and control points. Anything missing, non-numeric or unusable gives
// nothing, so callers need no checks of their own.
std::optional<NurbsCurve> curve_of(const Entity& e) {
  const auto k = integer_at(e.params, 0);
  const auto m = integer_at(e.params, 1);
  if (!k || !m || *k < 0 || *m < 1) return std::nullopt;
  // Counts are checked against the values present before anything is allocated.
  const std::uint64_t count = static_cast<std::uint64_t>(*k) + 1;
  const std::uint64_t degree = static_cast<std::uint64_t>(*m);
  // Each count is limited by itself first, so the sums below can't overflow.
  if (count > e.params.size() || degree > e.params.size()) return std::nullopt;
  const std::uint64_t knot_count = count + degree + 1;
  // With an upper index of 3 and degree 3 there are 4 points and 8 knots, so 6 + 8 + 4 + 12 = 30
  // values are needed.
  const std::uint64_t needed = 6 + knot_count + count + 3 * count;
  if (needed > e.params.size()) return std::nullopt;
  std::size_t cursor = 6;
  std::vector<double> knots, weights, coordinates;
  // The three reads share one cursor, so their order must follow the order in the file.
  if (!detail::read_numbers(e.params, cursor, knot_count, knots) || !detail::read_numbers(e.params, cursor, count, weights) ||
      !detail::read_numbers(e.params, cursor, 3 * count, coordinates))
    return std::nullopt;
  std::vector<Vec3> points;
  points.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i)
    points.push_back({coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]});
  if (!detail::usable_knots(knots) || !detail::usable_weights(weights) || !detail::finite_points(points))
    return std::nullopt;
  auto curve = NurbsCurve::make(degree, std::move(points), std::move(weights), std::move(knots));
  if (!curve.is_valid()) return std::nullopt;
  const auto [t0, t1] = curve.domain();
  // Samplers step from t0 to t1, so an empty or NaN domain is refused.
  if (!(t0 < t1)) return std::nullopt;
  return curve;
}

std::vector<Vec2> copious(const Entity& e) {
  std::vector<Vec2> out;
  const auto n = integer_at(e.params, 1);
  if (!n || *n <= 0) return out;
  const bool planar = e.form % 10 == 1;
  // In the planar case one common value precedes the pairs, so point 2 (0-based) is read from
  // values 7 and 8.
  const std::size_t first = planar ? 3 : 2, stride = planar ? 2 : 3;
  // The count is bounded by the values present.
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(*n), e.params.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t xi = first + stride * i;
    const auto x = number_at(e.params, xi), y = number_at(e.params, xi + 1);
    // A point lacking either number is dropped, so the result can be shorter than the stated
    // count.
    if (x && y) out.push_back({*x, *y});
  }
  return out;
}

}  // namespace orvalinth_iges::geometry
