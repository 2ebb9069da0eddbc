/*
 * Reads the location, curve and surface records of a BRep text into geometry values, and tests
 * spline data for soundness. One scanner passes through all readers and moves forward as they
 * read, so the order of the reads is the order of the format. Curves and surfaces that rest on
 * another one read it by recursion, with a depth count carried along. Spline records go through
 * shared steps: poles, then knots with multiplicities, then a flat knot list, with periodic
 * directions unrolled into plain ones. The soundness tests are separate from reading, so a curve
 * or surface that has been read has not yet passed them.
 */
#include "orvalinth_brep_file/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "orvalinth/numeric.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file::geometry {

namespace {

using orvalinth::unexpected;

using detail::at_line;

// Plane and space curves share this reader: in two dimensions only x and y are taken from the text
// and z stays 0.
Read<Vec3> point(Scanner& scanner, bool three_d, std::string_view what) {
  BREP_TRY(x, scanner.real(what));
  BREP_TRY(y, scanner.real(what));
  double z = 0;
  if (three_d) {
    BREP_TRY(z_value, scanner.real(what));
    z = z_value;
  }
  return Vec3{x, y, z};
}

// In space the text gives origin, axis, x and y in that order. In the plane there is no axis, so
// it is derived from the two directions.
Read<Placement> frame(Scanner& scanner, bool three_d, std::string_view what) {
  BREP_TRY(origin, point(scanner, three_d, what));
  if (three_d) {
    BREP_TRY(axis, point(scanner, true, what));
    BREP_TRY(x, point(scanner, true, what));
    BREP_TRY(y, point(scanner, true, what));
    return Placement{origin, axis, x, y};
  }
  // The sign of the cross product of x and y picks the axis: x (1, 0) with y (0, 1) compares 0 > 1
  // and gives +Z, while y (0, -1) compares 0 > -1 and gives -Z. Parallel directions give +Z.
  BREP_TRY(x, point(scanner, false, what));
  BREP_TRY(y, point(scanner, false, what));
  // A clockwise pair of directions turns the plane's normal over.
  Vec3 axis = (y.x * x.y > x.x * y.y) ? Vec3{0, 0, -1} : Vec3{0, 0, 1};
  return Placement{origin, axis, x, y};
}

// The weights are present just for rational records, and then run parallel to the points.
struct Poles {
  std::vector<Vec3> points;
  std::optional<std::vector<double>> weights;
};

// Poles are collected as they are read: a count from the file never sizes an allocation.
Read<Poles> line_poles(Scanner& scanner, std::uint64_t count, bool rational, bool three_d) {
  Poles poles;
  // The list is created before the loop, so a rational record with no poles still counts as
  // rational.
  if (rational) poles.weights.emplace();
  for (std::uint64_t i = 0; i < count; ++i) {
    BREP_TRY(p, point(scanner, three_d, "a pole"));
    poles.points.push_back(p);
    // A weight directly follows its own pole in the text, so the two are read in turn and not as
    // separate lists.
    if (rational) {
      BREP_TRY(w, scanner.real("a weight"));
      poles.weights->push_back(w);
    }
  }
  return poles;
}

// Distinct knot values and how often each is repeated, as two parallel lists; expand turns them
// into a flat list.
struct KnotPairs {
  std::vector<double> values;
  std::vector<std::uint64_t> multiplicities;
};

// As with the poles, the lists grow with the pairs read, so a large count costs no memory up
// front.
Read<KnotPairs> knot_pairs(Scanner& scanner, std::uint64_t count) {
  KnotPairs pairs;
  for (std::uint64_t i = 0; i < count; ++i) {
    BREP_TRY(k, scanner.real("a knot"));
    BREP_TRY(m, scanner.count("a multiplicity"));
    pairs.values.push_back(k);
    pairs.multiplicities.push_back(m);
  }
  return pairs;
}

// The flat knots; past `limit` entries the expansion stops one entry over it, so that a record
// asking for more knots than any curve of its size can use stays refused without the memory.
std::vector<double> expand(const KnotPairs& pairs, std::uint64_t limit) {
  std::vector<double> flat;
  for (std::size_t i = 0; i < pairs.values.size(); ++i) {
    for (std::uint64_t m = 0; m < pairs.multiplicities[i]; ++m) {
      // Tested before the push, so the result has at most limit + 1 entries: with a limit of 5,
      // one knot of multiplicity 1000 gives 6.
      if (flat.size() > limit) return flat;
      flat.push_back(pairs.values[i]);
    }
  }
  return flat;
}

// Gives poles + 2 * degree + 2, which is above the poles + degree + 1 knots a plain spline has:
// degree 3 with 4 poles gives 12 against 8. The saturating sums keep huge counts from wrapping
// round to a small limit.
std::uint64_t knot_limit(std::uint64_t degree, std::uint64_t poles) {
  using orvalinth::sat_add;
  return sat_add(sat_add(poles, degree), sat_add(degree, std::uint64_t{2}));
}

// One direction of a B-spline record: its flat knots and, for a periodic record that could be
// unrolled, the number of leading poles (or pole rows) to repeat at the end.
std::pair<std::vector<double>, std::uint64_t> flat_knots(std::uint64_t degree, std::uint64_t poles, bool periodic,
                                                         const KnotPairs& pairs) {
  // A periodic record that cannot be unrolled falls through and is expanded like a plain one, with
  // no poles to repeat.
  if (periodic) {
    if (auto unrolled = unperiodic_knots(degree, poles, pairs.values, pairs.multiplicities)) return *unrolled;
  }
  // No curve of `poles` poles has a degree past poles - 1: a larger degree from the file (the knot
  // list is refused with it) only bounds the expansion here by the poles, so that a degree of
  // a hundred million does not make the expansion reach for gigabytes first.
  return {expand(pairs, knot_limit(std::min(degree, poles), poles)), 0};
}

// Appends the first `repeat` poles, with their weights, to match knots that were unrolled: 5 poles
// with repeat 3 end as 0, 1, 2, 3, 4, 0, 1, 2.
NurbsCurve spline_curve(std::uint64_t degree, Poles poles, std::vector<double> knots, std::uint64_t repeat) {
  // Taken before the list grows, so that just the original poles are repeated.
  std::size_t n = poles.points.size();
  for (std::uint64_t i = 0; i < repeat && i < n; ++i) {
    poles.points.push_back(poles.points[i]);
    if (poles.weights) poles.weights->push_back((*poles.weights)[i]);
  }
  return NurbsCurve::make(static_cast<std::size_t>(degree), std::move(poles.points), std::move(poles.weights),
                          std::move(knots));
}

// Reads either a matrix (kind 1) or a product of powers of earlier locations (kind 2). `written`
// holds the locations read so far, so a record can refer back but not ahead or to itself.
Read<Transform> location(Scanner& scanner, const std::vector<Transform>& written) {
  std::uint64_t kind_line = scanner.next_line();
  BREP_TRY(kind, scanner.integer("a location kind"));
  if (kind == 1) {
    double a[12];
    for (double& value : a) {
      BREP_TRY(v, scanner.real("a location"));
      value = v;
    }
    // The twelve numbers come row by row, four to a row, while Transform is filled by columns:
    // a[0], a[4], a[8] make the first one and a[3], a[7], a[11] the last.
    return Transform{{a[0], a[4], a[8]}, {a[1], a[5], a[9]}, {a[2], a[6], a[10]}, {a[3], a[7], a[11]}};
  }
  if (kind == 2) {
    Transform result = Transform::identity();
    for (;;) {
      BREP_TRY(index, scanner.integer("a location"));
      if (index == 0) break;
      BREP_TRY(power, scanner.integer("a power"));
      // Indices in the text start at 1, and 0 ends the list. A negative index turns into a huge
      // unsigned number here, so the one size test below refuses it as well.
      std::uint64_t position = static_cast<std::uint64_t>(index) - 1;
      if (position >= written.size())
        return unexpected(detail::cat({at_line(kind_line), "location ", std::to_string(index), " is not written yet"}));
      // The sign is dropped in unsigned arithmetic because the most negative integer has no
      // positive counterpart to negate to. A power of 0 leaves the result as it was.
      std::uint64_t times = power < 0 ? 0 - static_cast<std::uint64_t>(power) : static_cast<std::uint64_t>(power);
      // The power is applied by repeated composition, so this bound also limits the work one pair
      // can ask for.
      if (times > max_power)
        return unexpected(detail::cat({at_line(kind_line), "a location raised to the power ", std::to_string(power), " is past what this reads"}));
      // A negative power repeats the inverse: -2 composes it twice.
      Transform factor = power < 0 ? written[position].inverse_rigid() : written[position];
      // Each pair acts after the pairs before it (OpenCASCADE writes a shape moved and then turned
      // as the move's pair followed by the turn's).
      for (std::uint64_t i = 0; i < times; ++i) result = factor.compose(result);
    }
    return result;
  }
  return unexpected(detail::cat({at_line(kind_line), std::to_string(kind), " is not a kind of location"}));
}

}  // namespace

Read<std::vector<Transform>> locations(Scanner& scanner, std::uint64_t count) {
  std::vector<Transform> list;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The list is passed while it is being filled: the third location can refer to 1 and 2.
    BREP_TRY(l, location(scanner, list));
    list.push_back(l);
  }
  return list;
}

// Knots of a single Bezier span over 0 to 1. Called with count = degree + 1, degree 3 gives four
// zeros and four ones.
std::vector<double> clamped(std::uint64_t degree, std::uint64_t count) {
  std::vector<double> knots(static_cast<std::size_t>(degree + 1), 0.0);
  knots.insert(knots.end(), static_cast<std::size_t>(count), 1.0);
  return knots;
}

// Rewrites periodic knots as plain ones by adding degree + 1 - first knots at both ends, shifted
// by one period, and returns that number as the poles to repeat. For degree 2, knots 0, 1, 2, 3 of
// multiplicity 1 and 3 poles, it adds -2, -1 in front and 4, 5 behind: 8 knots for 3 + 2 poles.
// Input that does not fit the periodic form gives nothing.
std::optional<std::pair<std::vector<double>, std::uint64_t>> unperiodic_knots(
    std::uint64_t degree, std::uint64_t poles, const std::vector<double>& values,
    const std::vector<std::uint64_t>& multiplicities) {
  std::size_t pairs = std::min(values.size(), multiplicities.size());
  if (pairs < 2 || degree < 1) return std::nullopt;
  std::uint64_t first = multiplicities[0], last = multiplicities[pairs - 1];
  // The first and last knots are the same place on the closed curve, so their multiplicities must
  // agree. The upper bound keeps `extra` below from going under zero.
  if (first < 1 || first != last || first > degree + 1) return std::nullopt;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    // Values must strictly increase, since repeats belong in the multiplicities. Written as a
    // negated comparison, the test also turns NaN away.
    if (!std::isfinite(values[i]) || (i > 0 && !(values[i] > values[i - 1]))) return std::nullopt;
    // A wrapped sum could match the pole count by chance; a saturated one stays large.
    total = orvalinth::sat_add(total, multiplicities[i]);
  }
  // The last knot repeats the first, so its copies bring no poles of their own.
  if (total - last != poles) return std::nullopt;
  double period = values[pairs - 1] - values[0];
  // Two finite ends can still lie an infinite distance apart, as -1e308 and 1e308 do.
  if (!(period > 0) || !std::isfinite(period)) return std::nullopt;
  KnotPairs stored{values, multiplicities};
  // With total as the limit nothing is cut off. The list stays small too: poles is at least
  // `first`, which equals `last`, so total is at most twice the poles.
  std::vector<double> flat = expand(stored, total);
  std::uint64_t extra = degree + 1 - first;
  // With extra no larger than poles, the first loop below starts at index 0 or later and the
  // second ends at total or before.
  if (extra > poles) return std::nullopt;
  // flat[total - last] is the last knot's first copy; flat[first] the first knot after the first.
  std::vector<double> knots;
  knots.reserve(flat.size() + 2 * extra);
  for (std::uint64_t i = total - last - extra; i < total - last; ++i) knots.push_back(flat[i] - period);
  knots.insert(knots.end(), flat.begin(), flat.end());
  for (std::uint64_t i = first; i < first + extra; ++i) knots.push_back(flat[i] + period);
  return std::pair{std::move(knots), extra};
}

// The leading number picks the record's layout. `three_d` decides how many coordinates its points
// have and is handed on to a basis curve, along with a raised depth.
Read<Curve> curve(Scanner& scanner, bool three_d, unsigned depth) {
  std::uint64_t kind_line = scanner.next_line();
  BREP_TRY(kind, scanner.integer("a curve kind"));
  // Kinds 8 and 9 read another curve by recursion, so the limit keeps a long chain in the text
  // from using up the stack. At depth max_nesting one more such curve is accepted, and its basis
  // must then be of another kind.
  if (depth > max_nesting && (kind == 8 || kind == 9))
    return unexpected(detail::cat({at_line(kind_line), "curves nested more than ", std::to_string(max_nesting), " deep"}));
  switch (kind) {
    case 1: {
      BREP_TRY(origin, point(scanner, three_d, "a line"));
      BREP_TRY(direction, point(scanner, three_d, "a line"));
      return Curve{Line{origin, direction}};
    }
    case 2: {
      BREP_TRY(f, frame(scanner, three_d, "a circle"));
      BREP_TRY(r, scanner.real("a radius"));
      return Curve{Circle{f, r}};
    }
    case 3: {
      BREP_TRY(f, frame(scanner, three_d, "an ellipse"));
      BREP_TRY(major, scanner.real("a radius"));
      BREP_TRY(minor, scanner.real("a radius"));
      return Curve{Ellipse{f, major, minor}};
    }
    case 4: {
      BREP_TRY(f, frame(scanner, three_d, "a parabola"));
      BREP_TRY(focal, scanner.real("a focal length"));
      return Curve{Parabola{f, focal}};
    }
    case 5: {
      BREP_TRY(f, frame(scanner, three_d, "a hyperbola"));
      BREP_TRY(major, scanner.real("a radius"));
      BREP_TRY(minor, scanner.real("a radius"));
      return Curve{Hyperbola{f, major, minor}};
    }
    case 6: {
      BREP_TRY(rational, scanner.integer("a Bezier"));
      BREP_TRY(degree, scanner.count("a degree"));
      // The poles are read before the knots are built, so a degree larger than the text has poles
      // for ends here and not in a large allocation.
      BREP_TRY(poles, line_poles(scanner, degree + 1, rational != 0, three_d));
      return Curve{spline_curve(degree, std::move(poles), clamped(degree, degree + 1), 0)};
    }
    case 7: {
      BREP_TRY(rational, scanner.integer("a B-spline"));
      BREP_TRY(periodic, scanner.integer("a B-spline"));
      BREP_TRY(degree, scanner.count("a degree"));
      BREP_TRY(pole_count, scanner.count("a pole count"));
      BREP_TRY(knot_count, scanner.count("a knot count"));
      BREP_TRY(poles, line_poles(scanner, pole_count, rational != 0, three_d));
      BREP_TRY(pairs, knot_pairs(scanner, knot_count));
      // Uses the number of poles read, which has to happen before the poles are moved into the
      // curve below.
      auto [knots, repeat] = flat_knots(degree, poles.points.size(), periodic != 0, pairs);
      return Curve{spline_curve(degree, std::move(poles), std::move(knots), repeat)};
    }
    case 8: {
      BREP_TRY(first, scanner.real("a trimmed curve"));
      BREP_TRY(last, scanner.real("a trimmed curve"));
      BREP_TRY(basis, curve(scanner, three_d, depth + 1));
      return Curve{TrimmedCurve{first, last, std::make_shared<const Curve>(std::move(basis))}};
    }
    case 9: {
      BREP_TRY(distance, scanner.real("an offset"));
      // A plane record has no direction in the text, so the plane's normal +Z stands in; reading
      // three numbers here would swallow the start of the basis curve.
      Vec3 direction{0, 0, 1};
      if (three_d) {
        BREP_TRY(d, point(scanner, true, "an offset"));
        direction = d;
      }
      BREP_TRY(basis, curve(scanner, three_d, depth + 1));
      return Curve{OffsetCurve{distance, direction, std::make_shared<const Curve>(std::move(basis))}};
    }
    default:
      return unexpected(detail::cat({at_line(kind_line), std::to_string(kind), " is not a kind of curve"}));
  }
}

Read<std::vector<Curve>> curves(Scanner& scanner, std::uint64_t count, bool three_d) {
  std::vector<Curve> list;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Curves of the table start at depth 0, so nesting is counted afresh for each one.
    BREP_TRY(c, curve(scanner, three_d, 0));
    list.push_back(std::move(c));
  }
  return list;
}

namespace {

// u-major poles of a patch, with one weight each when rational.
Read<Poles> patch_poles(Scanner& scanner, std::uint64_t count_u, std::uint64_t count_v, bool rational) {
  // The saturated product matters: a wrapped one could come out small, and the patch would be read
  // with too few poles for its counts.
  return line_poles(scanner, orvalinth::sat_mul(count_u, count_v), rational, true);
}

// Builds the patch from a grid where pole (i, j) sits at i * nv + j, first widening the grid in
// the directions that were unrolled.
NurbsSurface spline_surface(std::uint64_t du, std::uint64_t dv, std::uint64_t nu, std::uint64_t nv, Poles poles,
                            std::vector<double> knots_u, std::vector<double> knots_v, std::uint64_t repeat_u,
                            std::uint64_t repeat_v) {
  // The grid is indexed by nu and nv below, so the poles must really fill it. A repeat above 0 is
  // at most the poles read, so there is at least one pole, neither count is 0 and the remainders
  // are defined.
  if ((repeat_u > 0 || repeat_v > 0) && poles.points.size() == nu * nv) {
    // Unrolled periodic directions: repeat the first columns of every row, then the first rows.
    std::uint64_t cols = nv + repeat_v;
    Poles wide;
    if (poles.weights) wide.weights.emplace();
    for (std::uint64_t i = 0; i < nu + repeat_u; ++i) {
      std::uint64_t row = i % nu;
      for (std::uint64_t j = 0; j < cols; ++j) {
        // With nu = 2, nv = 3 and repeat_v = 1 the rows read 0, 1, 2, 0 and 3, 4, 5, 3; repeat_u =
        // 1 adds the first row again, already widened.
        std::uint64_t at = row * nv + j % nv;
        wide.points.push_back(poles.points[at]);
        if (poles.weights) wide.weights->push_back((*poles.weights)[at]);
      }
    }
    poles = std::move(wide);
    // The counts must grow along with the poles, or they would no longer describe the grid handed
    // over.
    nu += repeat_u;
    nv = cols;
  }
  return NurbsSurface::make(static_cast<std::size_t>(du), static_cast<std::size_t>(dv), static_cast<std::size_t>(nu),
                            static_cast<std::size_t>(nv), std::move(poles.points), std::move(poles.weights),
                            std::move(knots_u), std::move(knots_v));
}

}  // namespace

// Works like curve, choosing the layout by the leading number. Surface records are always in
// space, so points, frames and basis curves are read with three coordinates.
Read<Surface> surface(Scanner& scanner, unsigned depth) {
  std::uint64_t kind_line = scanner.next_line();
  BREP_TRY(kind, scanner.integer("a surface kind"));
  // Kinds 6 and 7 rest on a curve, 10 and 11 on a surface. All hand on the same depth, so a chain
  // that passes from surfaces into curves is counted as one.
  if (depth > max_nesting && (kind == 6 || kind == 7 || kind == 10 || kind == 11))
    return unexpected(detail::cat({at_line(kind_line), "surfaces nested more than ", std::to_string(max_nesting), " deep"}));
  switch (kind) {
    case 1: {
      BREP_TRY(f, frame(scanner, true, "a plane"));
      return Surface{Plane{f}};
    }
    case 2: {
      BREP_TRY(f, frame(scanner, true, "a cylinder"));
      BREP_TRY(r, scanner.real("a radius"));
      return Surface{Cylinder{f, r}};
    }
    case 3: {
      BREP_TRY(f, frame(scanner, true, "a cone"));
      BREP_TRY(r, scanner.real("a radius"));
      BREP_TRY(angle, scanner.real("an angle"));
      return Surface{Cone{f, r, angle}};
    }
    case 4: {
      BREP_TRY(f, frame(scanner, true, "a sphere"));
      BREP_TRY(r, scanner.real("a radius"));
      return Surface{Sphere{f, r}};
    }
    case 5: {
      BREP_TRY(f, frame(scanner, true, "a torus"));
      BREP_TRY(major, scanner.real("a radius"));
      BREP_TRY(minor, scanner.real("a radius"));
      return Surface{Torus{f, major, minor}};
    }
    case 6: {
      BREP_TRY(direction, point(scanner, true, "an extrusion"));
      BREP_TRY(basis, curve(scanner, true, depth + 1));
      return Surface{Extrusion{std::make_shared<const Curve>(std::move(basis)), direction}};
    }
    case 7: {
      BREP_TRY(at, point(scanner, true, "a revolution"));
      BREP_TRY(direction, point(scanner, true, "a revolution"));
      BREP_TRY(basis, curve(scanner, true, depth + 1));
      return Surface{Revolution{std::make_shared<const Curve>(std::move(basis)), at, direction}};
    }
    case 8: {
      BREP_TRY(u_rational, scanner.integer("a Bezier"));
      BREP_TRY(v_rational, scanner.integer("a Bezier"));
      BREP_TRY(du, scanner.count("a degree"));
      BREP_TRY(dv, scanner.count("a degree"));
      // One rational direction is enough for the text to carry a weight after every pole, so the
      // two flags are joined.
      BREP_TRY(poles, patch_poles(scanner, du + 1, dv + 1, u_rational != 0 || v_rational != 0));
      return Surface{spline_surface(du, dv, du + 1, dv + 1, std::move(poles), clamped(du, du + 1),
                                    clamped(dv, dv + 1), 0, 0)};
    }
    case 9: {
      BREP_TRY(u_rational, scanner.integer("a B-spline"));
      BREP_TRY(v_rational, scanner.integer("a B-spline"));
      BREP_TRY(u_periodic, scanner.integer("a B-spline"));
      BREP_TRY(v_periodic, scanner.integer("a B-spline"));
      BREP_TRY(du, scanner.count("a degree"));
      BREP_TRY(dv, scanner.count("a degree"));
      BREP_TRY(nu, scanner.count("a pole count"));
      BREP_TRY(nv, scanner.count("a pole count"));
      BREP_TRY(ku, scanner.count("a knot count"));
      BREP_TRY(kv, scanner.count("a knot count"));
      // The text has the whole pole grid first, then the u knots, then the v knots; the scanner
      // cannot go back, so this order is fixed.
      BREP_TRY(poles, patch_poles(scanner, nu, nv, u_rational != 0 || v_rational != 0));
      BREP_TRY(pairs_u, knot_pairs(scanner, ku));
      BREP_TRY(pairs_v, knot_pairs(scanner, kv));
      // A count past the poles read (the other count 0, so none were) bounds no expansion: the
      // poles read bound both directions' knots, as a valid patch's counts do.
      const std::uint64_t read = poles.points.size();
      auto [knots_u, repeat_u] = flat_knots(du, std::min(nu, read), u_periodic != 0, pairs_u);
      auto [knots_v, repeat_v] = flat_knots(dv, std::min(nv, read), v_periodic != 0, pairs_v);
      // The counts go in as the file gave them, and spline_surface compares them with the poles
      // before it repeats any.
      return Surface{spline_surface(du, dv, nu, nv, std::move(poles), std::move(knots_u), std::move(knots_v), repeat_u,
                                    repeat_v)};
    }
    case 10: {
      double bounds[4];
      // The four bounds are kept in the order of the text, ahead of the surface they cut.
      for (double& b : bounds) {
        BREP_TRY(v, scanner.real("a trimmed surface"));
        b = v;
      }
      BREP_TRY(basis, surface(scanner, depth + 1));
      return Surface{TrimmedSurface{bounds[0], bounds[1], bounds[2], bounds[3],
                                    std::make_shared<const Surface>(std::move(basis))}};
    }
    case 11: {
      BREP_TRY(distance, scanner.real("an offset"));
      BREP_TRY(basis, surface(scanner, depth + 1));
      return Surface{OffsetSurface{distance, std::make_shared<const Surface>(std::move(basis))}};
    }
    default:
      return unexpected(detail::cat({at_line(kind_line), std::to_string(kind), " is not a kind of surface"}));
  }
}

Read<std::vector<Surface>> surfaces(Scanner& scanner, std::uint64_t count) {
  std::vector<Surface> list;
  for (std::uint64_t i = 0; i < count; ++i) {
    BREP_TRY(s, surface(scanner, 0));
    list.push_back(std::move(s));
  }
  return list;
}

namespace {

// Applied by sound and not by the readers above, which take higher degrees from the text.
constexpr std::size_t max_degree = 25;

// Knots must be finite and never fall; equal neighbours are allowed as multiplicities.
bool knots_sound(const std::vector<double>& knots, std::size_t degree, std::size_t count) {
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return false;
    if (i > 0 && knots[i] < knots[i - 1]) return false;
  }
  // These two knots bound the parameter range, which must have some length: degree 3 with 4 poles
  // compares knots 3 and 4. The indices are not checked here, so sound calls is_valid first.
  return knots[degree] < knots[count];
}

bool poles_sound(const std::vector<Vec3>& points, const std::vector<double>& weights) {
  for (const Vec3& p : points)
    if (!p.is_finite()) return false;
  // `!(w > 0)` refuses NaN along with zero and negative weights. An empty list, as for a curve
  // without weights, passes.
  for (double w : weights)
    if (!(w > 0) || !std::isfinite(w)) return false;
  return true;
}

}  // namespace

bool sound(const NurbsCurve& c) noexcept {
  // The order counts: the degree and is_valid are settled before knots_sound uses the degree and
  // pole count as indices.
  if (c.degree < 1 || c.degree > max_degree || !c.is_valid()) return false;
  return poles_sound(c.points, c.weights) && knots_sound(c.knots, c.degree, c.points.size());
}

bool sound(const NurbsSurface& s) noexcept {
  if (s.degree_u < 1 || s.degree_u > max_degree || s.degree_v < 1 || s.degree_v > max_degree || !s.is_valid())
    return false;
  // Each direction is tested with its own degree and pole count; the poles and weights are shared
  // and tested once.
  return poles_sound(s.points, s.weights) && knots_sound(s.knots_u, s.degree_u, s.count_u) &&
         knots_sound(s.knots_v, s.degree_v, s.count_v);
}

}  // namespace orvalinth_brep_file::geometry
