#include "orvalinth/nurbs/curve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include "nurbs/basis_functions.hpp"
#include "nurbs/scratch.hpp"
#include "nurbs/span_points.hpp"
#include "nurbs_random.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth::nurbs::Homogeneous;
using orvalinth::nurbs::curve::BezierSpan;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::test::Random;
namespace nurbs = orvalinth::nurbs;

using orvalinth_test::expect_near;

// The curve point from the Cox-de Boor definition of the basis, independent of the span search
// and the de Boor recursion. Valid inside the domain (the right end is taken from the left).
Vec3 reference_point(const NurbsCurve& c, double t) {
  const std::size_t p = c.degree, n = c.points.size();
  const auto& k = c.knots;
  if (t >= k[n]) t = std::nextafter(k[n], k[p]);
  std::vector<double> basis(n + p, 0.0);
  for (std::size_t i = 0; i + 1 < k.size(); ++i) basis[i] = (k[i] <= t && t < k[i + 1]) ? 1.0 : 0.0;
  for (std::size_t d = 1; d <= p; ++d) {
    for (std::size_t i = 0; i + d + 1 < k.size(); ++i) {
      double left = k[i + d] - k[i], right = k[i + d + 1] - k[i + 1];
      double a = left > 0 ? (t - k[i]) / left * basis[i] : 0.0;
      double b = right > 0 ? (k[i + d + 1] - t) / right * basis[i + 1] : 0.0;
      basis[i] = a + b;
    }
  }
  Vec3 sum;
  double w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += c.points[i] * (basis[i] * c.weights[i]);
    w += basis[i] * c.weights[i];
  }
  return sum / w;
}

NurbsCurve curve_of(std::size_t degree, const std::vector<double>& knots, const std::vector<Homogeneous>& weighted) {
  NurbsCurve c;
  c.degree = degree;
  c.knots = knots;
  for (const Homogeneous& h : weighted) {
    c.points.push_back(h.project());
    c.weights.push_back(h.w);
  }
  return c;
}

std::vector<Homogeneous> weighted_points(const NurbsCurve& c) {
  std::vector<Homogeneous> out;
  for (std::size_t i = 0; i < c.points.size(); ++i) out.push_back(Homogeneous::weighted(c.points[i], c.weights[i]));
  return out;
}

// Clamped knots of degree p over [0, 1] with one stretch collapsed to below epsilon at 0.5.
std::vector<double> nurbs_curve_test_collapsed_knots(std::size_t p) {
  std::vector<double> knots(p + 1, 0.0);
  knots.push_back(0.5);
  knots.push_back(0.5 + 1e-17);
  knots.insert(knots.end(), p + 1, 1.0);
  return knots;
}

TEST(NurbsBasis, FindSpanTable) {
  const std::vector<double> knots{0, 0, 0, 1, 2, 2, 3, 4, 4, 4};  // degree 2, 7 control points
  const struct {
    double t;
    std::size_t span;
  } cases[] = {{-1, 2}, {0, 2}, {0.5, 2}, {1, 3}, {1.99, 3}, {2, 5}, {2.5, 5}, {3, 6}, {4, 6}, {9, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(nurbs::find_span(6, 2, knots, c.t), c.span);
  }
  // Knots out of order must not hang the search.
  const std::vector<double> shuffled{0, 0, 0, 3, 1, 2, 0.5, 4, 4, 4};
  EXPECT_LE(nurbs::find_span(6, 2, shuffled, 1.5), 6u);
  EXPECT_LE(nurbs::find_span(6, 2, shuffled, NAN), 6u);
}

TEST(NurbsBasis, ExpandKnots) {
  const std::vector<double> values{0, 0.5, 1, 7};
  const std::vector<std::size_t> multiplicities{4, 0, 3};
  EXPECT_EQ(nurbs::expand_knots(values, multiplicities), (std::vector<double>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_TRUE(nurbs::expand_knots(values, {}).empty());
}

TEST(NurbsBasis, HomogeneousProjectionGuardsTinyWeights) {
  EXPECT_EQ((Homogeneous{2, 4, 6, 2}).project(), Vec3(1, 2, 3));
  EXPECT_EQ((Homogeneous{2, 4, 6, 1e-17}).project(), Vec3(0, 0, 0));
  EXPECT_EQ((Homogeneous{2, 4, 6, 0}).project(), Vec3(0, 0, 0));
}

// point() against the reference at 21 parameters across the domain.
void expect_matches_reference(const NurbsCurve& c) {
  ASSERT_TRUE(c.is_valid());
  const auto [lo, hi] = c.domain();
  for (int i = 0; i <= 20; ++i) {
    double t = lo + (hi - lo) * i / 20.0;
    expect_near(c.point(t), reference_point(c, t), 1e-9);
  }
}

TEST(NurbsCurvePoint, MatchesCoxDeBoorOnRandomRationalCurves) {
  Random rng(17);
  for (int n = 0; n < 60; ++n) {
    const std::size_t p = 1 + rng.below(5);
    expect_matches_reference(orvalinth::test::random_curve(rng, p, p + 1 + rng.below(8)));
  }
}

// Degrees past the unrolled ones, up to the largest the basis road takes (25) and one past it,
// where de Boor's recursion answers; single Bezier spans and curves with interior knots.
TEST(NurbsCurvePoint, MatchesCoxDeBoorAtHighDegrees) {
  Random rng(23);
  for (std::size_t p : {6, 7, 8, 9, 12, 25, 26}) {
    SCOPED_TRACE(p);
    // The first curve is one Bezier span (Bernstein polynomials above degree 3), the others have
    // interior knots.
    for (std::size_t n = 0; n < 4; ++n)
      expect_matches_reference(orvalinth::test::random_curve(rng, p, p + 1 + (n == 0 ? 0 : 1 + rng.below(6))));
  }
}

// A span prepared once gives, at every parameter, the bits basis_functions gives, on the roads of
// both: Bezier spans (Bernstein from degree 4), interior knots of every multiplicity, degrees with
// and without a compile-time constant (from degree 4 a constant one works out the triangle two
// terms at a time), and spans too short to evaluate (both refuse); the first
// derivatives agree between a degree known at run time and one known at compile time.
TEST(NurbsBasis, PreparedSpanMatchesBasisFunctionsBitForBit) {
  Random rng(29);
  std::vector<std::vector<double>> knot_vectors;
  for (std::size_t p : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 25}) {
    for (std::size_t extra : {0, 1, 3, 9}) knot_vectors.push_back(orvalinth::test::random_knots(rng, p, p + 1 + extra, -2.0, 3.0));
    // Two spans joined by a knot of multiplicity p - 1, as exported CAD splines carry them.
    std::vector<double> joined(p + 1, 0.0);
    joined.insert(joined.end(), p - 1, 0.4375);
    joined.insert(joined.end(), p + 1, 1.0);
    knot_vectors.push_back(joined);
    // A stretch collapsed to below epsilon inside the triangle.
    knot_vectors.push_back(nurbs_curve_test_collapsed_knots(p));
    // An interior knot of -0: at its span's end (t = +0) the right differences there are -0, and
    // the triangle's first sum 0 + (-0) is +0 where a sum left out would keep -0.
    std::vector<double> negative_zero(p + 1, -1.0);
    negative_zero.push_back(-0.0);
    negative_zero.insert(negative_zero.end(), p + 1, 1.0);
    knot_vectors.push_back(negative_zero);
  }
  for (const std::vector<double>& knots : knot_vectors) {
    // The degree is the multiplicity of the first knot less one.
    std::size_t p = 0;
    while (knots[p + 1] == knots[0]) ++p;
    const std::size_t last = knots.size() - p - 2;
    SCOPED_TRACE(testing::Message() << "degree " << p << ", " << knots.size() << " knots");
    for (std::size_t k = p; k <= last; ++k) {
      nurbs::detail::SpanBasis prepared;
      double probe[nurbs::detail::basis_degree_limit + 1];
      const bool usable = prepared.prepare(p, k, knots.data());
      ASSERT_EQ(usable, nurbs::detail::basis_functions(p, k, knots.data(), knots[k], probe));
      if (!usable) continue;
      // Across the span and a quarter of it past either end, where some functions turn negative
      // and products of either sign meet in the sums.
      for (int i = -3; i <= 15; ++i) {
        const double t = knots[k] + (knots[k + 1] - knots[k]) * i / 12.0;
        double expected[nurbs::detail::basis_degree_limit + 1], got[nurbs::detail::basis_degree_limit + 1],
            constant[nurbs::detail::basis_degree_limit + 1];
        ASSERT_TRUE(nurbs::detail::basis_functions(p, k, knots.data(), t, expected));
        prepared.at(p, t, got);
        nurbs::detail::with_degree(p, [&](auto d) { prepared.at(d, t, constant); });
        double cad[nurbs::detail::basis_degree_limit + 1];
        nurbs::detail::with_cad_degree(p, [&](auto d) { prepared.at(d, t, cad); });
        for (std::size_t r = 0; r <= p; ++r) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[r]), std::bit_cast<std::uint64_t>(expected[r])) << r;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(constant[r]), std::bit_cast<std::uint64_t>(expected[r])) << r;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(cad[r]), std::bit_cast<std::uint64_t>(expected[r])) << r;
        }
        // The derivatives too, at a degree known at run time and at compile time.
        double n_run[nurbs::detail::basis_degree_limit + 1], dn_run[nurbs::detail::basis_degree_limit + 1];
        double n_cad[nurbs::detail::basis_degree_limit + 1], dn_cad[nurbs::detail::basis_degree_limit + 1];
        const bool run = nurbs::detail::basis_with_derivatives(p, k, knots.data(), t, n_run, dn_run);
        ASSERT_EQ(run, nurbs::detail::with_cad_degree(p, [&](auto d) {
          return nurbs::detail::basis_with_derivatives(d, k, knots.data(), t, n_cad, dn_cad);
        }));
        for (std::size_t r = 0; run && r <= p; ++r) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(n_cad[r]), std::bit_cast<std::uint64_t>(n_run[r])) << r;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(dn_cad[r]), std::bit_cast<std::uint64_t>(dn_run[r])) << r;
        }
      }
    }
  }
}

namespace remembered_basis_test {

// The answer of a remembered basis against basis_functions at the same arguments, bit for bit.
void expect_same_bits(nurbs::detail::RememberedBasis& remembered, std::size_t p, std::size_t k, const double* knots,
                      double t) {
  double expected[nurbs::detail::basis_degree_limit + 1], got[nurbs::detail::basis_degree_limit + 1];
  const bool made = nurbs::detail::basis_functions(p, k, knots, t, expected);
  ASSERT_EQ(remembered.functions(p, k, knots, t, got), made) << "t " << t;
  if (!made) return;
  for (std::size_t r = 0; r <= p; ++r)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[r]), std::bit_cast<std::uint64_t>(expected[r]))
        << "t " << t << ", " << r;
}

}  // namespace remembered_basis_test

// Remembered basis functions are those basis_functions gives, whether found again or computed
// afresh: parameters met again in any order after others pushed them out, spans left and come back
// to, Bezier spans, collapsed stretches, and knots that change under the same address or move to
// another with the same values.
TEST(NurbsBasis, RememberedBasisMatchesBasisFunctionsBitForBit) {
  Random rng(31);
  auto remembered = std::make_unique<nurbs::detail::RememberedBasis>();
  for (std::size_t p : {4, 5, 7, 9, 13, 25}) {
    std::vector<std::vector<double>> knot_vectors;
    for (std::size_t extra : {0, 3, 9})
      knot_vectors.push_back(orvalinth::test::random_knots(rng, p, p + 1 + extra, -2.0, 3.0));
    std::vector<double> joined(p + 1, 0.0);
    for (double at : {0.25, 0.5, 0.75}) joined.insert(joined.end(), p - 1, at);
    joined.insert(joined.end(), p + 1, 1.0);
    knot_vectors.push_back(joined);
    knot_vectors.push_back(nurbs_curve_test_collapsed_knots(p));
    for (const std::vector<double>& knots : knot_vectors) {
      SCOPED_TRACE(testing::Message() << "degree " << p << ", " << knots.size() << " knots");
      const std::size_t last = knots.size() - p - 2;
      // Rows of parameters across every span, visited three times in different orders: the
      // later rounds find some answers kept and others long pushed out.
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i <= 12; ++i)
          for (std::size_t k = p; k <= last; ++k) {
            const int at = round == 1 ? 12 - i : (round == 2 ? (i * 5) % 13 : i);
            const double t = knots[k] + (knots[k + 1] - knots[k]) * at / 12.0;
            remembered_basis_test::expect_same_bits(*remembered, p, k, knots.data(), t);
            remembered_basis_test::expect_same_bits(*remembered, p, k, knots.data(), t);
          }
    }
  }
  // The same parameter over knots changed in place, then over a copy of the first knots elsewhere.
  std::vector<double> knots{0, 0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 4};
  const std::vector<double> first = knots;
  remembered_basis_test::expect_same_bits(*remembered, 4, 5, knots.data(), 1.5);
  knots[6] = 2.5;
  remembered_basis_test::expect_same_bits(*remembered, 4, 5, knots.data(), 1.5);
  knots[4] = -0.5;
  remembered_basis_test::expect_same_bits(*remembered, 4, 5, knots.data(), 1.5);
  remembered_basis_test::expect_same_bits(*remembered, 4, 5, first.data(), 1.5);
  // Above the degree limit it refuses (the caller takes de Boor's road) and writes nothing.
  const std::size_t above = nurbs::detail::basis_degree_limit + 1;
  std::vector<double> high(above + 1, 0.0);
  high.insert(high.end(), above + 1, 1.0);
  double untouched[1] = {7.0};
  EXPECT_FALSE(remembered->functions(above, above, high.data(), 0.5, untouched));
  EXPECT_EQ(untouched[0], 7.0);
}

namespace curve_memo_test {

// point()'s sum over span k with basis_functions computed afresh: the bits point() must give.
Vec3 fresh_point(const NurbsCurve& c, double t) {
  const std::size_t p = c.degree, n = c.points.size();
  t = nurbs::detail::clamp_into(t, c.knots[p], c.knots[n]);
  const std::size_t k = nurbs::find_span(n - 1, p, c.knots, t);
  double f[nurbs::detail::basis_degree_limit + 1];
  if (!nurbs::detail::basis_functions(p, k, c.knots.data(), t, f)) return c.point(t);
  double x = 0, y = 0, z = 0, h = 0;
  for (std::size_t i = 0; i <= p; ++i) {
    const std::size_t at = k - p + i;
    const double b = f[i] * c.weights[at];
    const Vec3 q = c.points[at] - Vec3{0, 0, 0};
    x += q.x * b;
    y += q.y * b;
    z += q.z * b;
    h += b;
  }
  return Homogeneous{x, y, z, h}.project();
}

void expect_fresh_bits(const NurbsCurve& c, double t) {
  const Vec3 got = c.point(t), expected = fresh_point(c, t);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.x), std::bit_cast<std::uint64_t>(expected.x)) << "t " << t;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.y), std::bit_cast<std::uint64_t>(expected.y)) << "t " << t;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.z), std::bit_cast<std::uint64_t>(expected.z)) << "t " << t;
}

}  // namespace curve_memo_test

// Points of curves from degree 2 take their span's reciprocals from a memo per thread once a span
// is met twice running: every point is the plain sum's, bit for bit, over runs across the spans
// back and forth, two curves taken in turn, each parameter asked again at once (the memo's span
// then prepared and used), every knot and both domain ends, rational curves and plain ones, and
// knots edited in place between points at the same parameter.
TEST(NurbsCurvePoint, PointsAreTheFreshSumBitForBit) {
  Random rng(47);
  for (std::size_t p : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}) {
    for (const bool rational : {true, false}) {
      SCOPED_TRACE(testing::Message() << "degree " << p << (rational ? ", rational" : ""));
      NurbsCurve a = orvalinth::test::random_curve(rng, p, p + 8, rational),
                 b = orvalinth::test::random_curve(rng, p, p + 5, rational);
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i <= 40; ++i) {
          const int at = round == 1 ? 40 - i : i;
          const auto [a0, a1] = a.domain();
          const auto [b0, b1] = b.domain();
          for (int again = 0; again <= (round == 2 ? 1 : 0); ++again) {
            curve_memo_test::expect_fresh_bits(a, a0 + (a1 - a0) * at / 40.0);
            curve_memo_test::expect_fresh_bits(b, b0 + (b1 - b0) * at / 40.0);
          }
        }
      // Every knot (ends of spans from both sides, repeated knots) and past the domain's ends,
      // each asked twice running.
      for (const NurbsCurve* c : {&a, &b}) {
        for (double t : c->knots)
          for (int again = 0; again < 2; ++again) curve_memo_test::expect_fresh_bits(*c, t);
        const auto [lo, hi] = c->domain();
        for (double t : {lo, hi, lo - 1.0, hi + 1.0, std::nextafter(hi, lo), std::nextafter(lo, hi)})
          for (int again = 0; again < 2; ++again) curve_memo_test::expect_fresh_bits(*c, t);
      }
      // An interior knot moved in place: the same parameter over the edited span, met once, then
      // again (its span prepared from the new knots) and a third time.
      const std::size_t k = p + 2;
      const double t = 0.5 * (a.knots[k] + a.knots[k + 1]);
      for (int again = 0; again < 3; ++again) curve_memo_test::expect_fresh_bits(a, t);
      a.knots[k + 1] = 0.5 * (a.knots[k + 1] + a.knots[k + 2]);
      for (int again = 0; again < 3; ++again) curve_memo_test::expect_fresh_bits(a, t);
    }
  }
}

// Points through a kept span basis, one at a time and in pairs, are point()'s bits: pairs inside
// one span, pairs across a knot or on one, pairs whose first or second parameter leaves the span
// last met (a stale span would give the other span's polynomial), parameters past the domain's
// ends and NaN, a collapsed stretch of knots (de Boor's road), at every degree the evaluator is
// made for (known at run time and at compile time), rational and plain.
TEST(NurbsCurvePoint, SpanPointsGivePointsBitsOneByOneAndInPairs) {
  const auto same = [](const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
           std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
  };
  Random rng(53);
  const auto check = [&](const NurbsCurve& c, auto degree) {
    nurbs::curve::SpanPoints<decltype(degree)> points(c, degree);
    const auto [lo, hi] = c.domain();
    std::vector<double> ts;
    for (double k : c.knots) ts.insert(ts.end(), {k, std::nextafter(k, lo), std::nextafter(k, hi)});
    for (int i = 0; i < 60; ++i) ts.push_back(rng.uniform(lo, hi));
    ts.insert(ts.end(), {lo - 1, hi + 1, std::numeric_limits<double>::quiet_NaN()});
    for (std::size_t i = 0; i < ts.size(); ++i) {
      const double t = ts[i];
      ASSERT_TRUE(same(points.at(t), c.point(t))) << t;
      // A pair near t (one span mostly), a pair from t to a parameter elsewhere, and back.
      for (const double u : {t + 1e-7 * (hi - lo), ts[(i * 7 + 3) % ts.size()]}) {
        const auto ab = points.lanes(t, u);
        ASSERT_TRUE(same(ab.first(), c.point(t)) && same(ab.second(), c.point(u))) << t << " " << u;
        const auto de = points.lanes(u, t);
        ASSERT_TRUE(same(de.first(), c.point(u)) && same(de.second(), c.point(t))) << u << " " << t;
      }
    }
  };
  for (std::size_t p : {1, 2, 3, 4, 5, 7, 13}) {
    for (const bool rational : {true, false}) {
      SCOPED_TRACE(testing::Message() << "degree " << p << (rational ? ", rational" : ""));
      NurbsCurve c = orvalinth::test::random_curve(rng, p, p + 6, rational);
      // A double knot inside, so that two spans meet without a gap in the list.
      c.knots[p + 2] = c.knots[p + 1];
      NurbsCurve collapsed = c;
      collapsed.knots = nurbs_curve_test_collapsed_knots(p);
      collapsed.points.resize(collapsed.knots.size() - p - 1, Vec3{1, 2, 3});
      collapsed.weights.resize(collapsed.points.size(), 1.0);
      for (const NurbsCurve* curve : {&c, &collapsed}) {
        ASSERT_TRUE(curve->is_valid());
        switch (p) {
          case 1:
            check(*curve, std::integral_constant<std::size_t, 1>{});
            break;
          case 2:
            check(*curve, std::integral_constant<std::size_t, 2>{});
            break;
          case 3:
            check(*curve, std::integral_constant<std::size_t, 3>{});
            break;
          default:
            check(*curve, p);
            break;
        }
        if (p <= 3) check(*curve, p);  // the same degrees known only at run time
        // From degree 4 the degree known at compile time too, as the nearest-point search has it.
        if (p >= 4) nurbs::detail::with_cad_degree(p, [&](auto d) { check(*curve, d); });
      }
    }
  }
  // Single spans whose basis is the Bernstein one (degrees 4 and up), rational, and a line whose
  // weights cancel at t = 0.5, where the point is (0, 0, 0) rather than a division by zero.
  for (std::size_t p : {4, 5, 13}) {
    SCOPED_TRACE(testing::Message() << "Bezier of degree " << p);
    NurbsCurve bezier = orvalinth::test::random_curve(rng, p, p + 1, true);
    bezier.knots.assign(p + 1, -1.5);
    bezier.knots.insert(bezier.knots.end(), p + 1, 2.0);
    ASSERT_TRUE(bezier.is_valid());
    check(bezier, p);
    nurbs::detail::with_cad_degree(p, [&](auto d) { check(bezier, d); });
  }
  const NurbsCurve cancelling = NurbsCurve::make(1, {{1, 2, 3}, {4, 5, 6}}, std::vector<double>{1, -1}, {0, 0, 1, 1});
  ASSERT_TRUE(same(cancelling.point(0.5), Vec3{0, 0, 0}));
  check(cancelling, std::integral_constant<std::size_t, 1>{});
  nurbs::curve::SpanPoints<std::size_t> cancelling_points(cancelling, 1);
  for (const double u : {0.25, 0.5, 0.75}) {
    const auto ab = cancelling_points.lanes(0.5, u);
    ASSERT_TRUE(same(ab.first(), Vec3{0, 0, 0}) && same(ab.second(), cancelling.point(u))) << u;
  }
}

TEST(NurbsCurvePoint, InvalidCurvesAndClamping) {
  NurbsCurve no_weights = NurbsCurve::make(1, {{0, 0, 0}, {2, 0, 0}}, std::nullopt, {0, 0, 1, 1});
  EXPECT_EQ(no_weights.weights, (std::vector<double>{1, 1}));
  EXPECT_EQ(no_weights.point(0.5), Vec3(1, 0, 0));
  EXPECT_EQ(no_weights.point(-3), no_weights.point(0));
  EXPECT_EQ(no_weights.point(7), Vec3(2, 0, 0));

  NurbsCurve wrong_weights = NurbsCurve::make(1, {{5, 0, 0}, {2, 0, 0}}, std::vector<double>{1}, {0, 0, 1, 1});
  EXPECT_FALSE(wrong_weights.is_valid());
  EXPECT_EQ(wrong_weights.point(0.5), Vec3(5, 0, 0));
  EXPECT_EQ(wrong_weights.point_relative({1, 1, 1}, 0.5), Vec3(4, -1, -1));

  NurbsCurve empty;
  EXPECT_EQ(empty.point(0.5), Vec3(0, 0, 0));
  EXPECT_EQ(empty.point_relative({1, 2, 3}, 0.5), Vec3(-1, -2, -3));
  EXPECT_TRUE(empty.beziers().empty());
  EXPECT_EQ(empty.domain(), std::make_pair(0.0, 0.0));
  EXPECT_FALSE(empty.clamped_ends().has_value());

  // A degree so large that degree + 1 wraps around is not a valid curve.
  NurbsCurve wrapping = NurbsCurve::make(SIZE_MAX, {{1, 0, 0}, {2, 0, 0}}, std::nullopt, {0, 1});
  EXPECT_FALSE(wrapping.is_valid());
  EXPECT_EQ(wrapping.point(0.5), Vec3(1, 0, 0));
  EXPECT_TRUE(wrapping.beziers().empty());

  // Knots not in order, or NaN, still give a value.
  NurbsCurve reversed = NurbsCurve::make(1, {{1, 0, 0}, {2, 0, 0}}, std::nullopt, {1, 1, 0, 0});
  EXPECT_EQ(reversed.point(0.5), Vec3(1, 0, 0));
  NurbsCurve nan_knots = NurbsCurve::make(2, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, std::nullopt, {0, 0, 0, NAN, 1, 1});
  (void)nan_knots.point(0.5);
  (void)nan_knots.beziers();
  (void)nan_knots.nearest_parameter({0, 0, 0});
}

TEST(NurbsCurvePoint, RelativeEvaluationKeepsPrecisionFarFromOrigin) {
  const Vec3 far{1e9, -1e9, 1e9};
  NurbsCurve c = NurbsCurve::make(2, {far, far + Vec3{1e-3, 2e-3, 0}, far + Vec3{2e-3, 0, 1e-3}},
                                  std::vector<double>{1, 2, 1}, {0, 0, 0, 1, 1, 1});
  Vec3 relative = c.point_relative(far, 0.5);
  NurbsCurve local = c;
  for (Vec3& p : local.points) p -= far;
  expect_near(relative, local.point(0.5), 1e-15);
}

TEST(NurbsCurveInteriorKnots, DistinctValuesStrictlyInside) {
  NurbsCurve c = NurbsCurve::make(3, std::vector<Vec3>(6), std::nullopt, {0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1});
  EXPECT_EQ(c.interior_knots(), (std::vector<double>{0.5}));
  NurbsCurve near_end = NurbsCurve::make(3, std::vector<Vec3>(6), std::nullopt, {0, 0, 0, 0, 1e-10, 0.25, 1, 1, 1, 1});
  EXPECT_EQ(near_end.interior_knots(), (std::vector<double>{0.25}));
}

TEST(InsertKnot, KeepsTheCurve) {
  Random rng(23);
  for (int n = 0; n < 60; ++n) {
    const std::size_t p = 1 + rng.below(4);
    NurbsCurve c = orvalinth::test::random_curve(rng, p, p + 1 + rng.below(6));
    const auto [lo, hi] = c.domain();
    std::vector<double> knots = c.knots;
    std::vector<Homogeneous> points = weighted_points(c);
    // Insert a fresh value, an existing knot and the ends.
    for (double t : {rng.uniform(lo, hi), c.knots[p + (c.points.size() - p) / 2], lo, hi}) {
      ASSERT_TRUE(nurbs::curve::insert_knot(p, knots, points, t));
      NurbsCurve after = curve_of(p, knots, points);
      ASSERT_TRUE(after.is_valid());
      ASSERT_TRUE(std::is_sorted(after.knots.begin(), after.knots.end()));
      for (int i = 0; i <= 16; ++i) {
        double s = lo + (hi - lo) * i / 16.0;
        expect_near(after.point(s), c.point(s), 1e-9);
      }
    }
  }
}

TEST(InsertKnot, RefusesWithoutChange) {
  NurbsCurve c = NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, std::nullopt, {1, 1, 1, 2, 2, 2});
  std::vector<double> knots = c.knots;
  std::vector<Homogeneous> points = weighted_points(c);
  EXPECT_FALSE(nurbs::curve::insert_knot(2, knots, points, 0.5));
  EXPECT_FALSE(nurbs::curve::insert_knot(2, knots, points, NAN));
  EXPECT_EQ(knots, c.knots);
  EXPECT_EQ(points, weighted_points(c));
  std::vector<Homogeneous> none;
  EXPECT_FALSE(nurbs::curve::insert_knot(2, knots, none, 1.5));
  std::vector<double> short_knots{1, 1, 2};
  EXPECT_FALSE(nurbs::curve::insert_knot(2, short_knots, points, 1.5));
  // At the domain end the value goes after the last span.
  EXPECT_TRUE(nurbs::curve::insert_knot(2, knots, points, 2.0));
  EXPECT_EQ(knots, (std::vector<double>{1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(points.size(), 4u);
}

TEST(ClampedEnds, UniformCurveKeepsShapeAndDomain) {
  Random rng(29);
  for (std::size_t p = 1; p <= 4; ++p) {
    std::vector<Vec3> points;
    std::vector<double> weights;
    std::vector<double> knots;
    const std::size_t n = p + 4;
    for (std::size_t i = 0; i < n; ++i) {
      points.push_back(rng.point(3));
      weights.push_back(rng.uniform(0.5, 2));
    }
    for (std::size_t i = 0; i < n + p + 1; ++i) knots.push_back(static_cast<double>(i) * 0.5);
    NurbsCurve c = NurbsCurve::make(p, points, weights, knots);
    auto clamped = c.clamped_ends();
    ASSERT_TRUE(clamped.has_value()) << p;
    EXPECT_EQ(clamped->domain(), c.domain());
    EXPECT_FALSE(clamped->clamped_ends().has_value());
    const auto [lo, hi] = c.domain();
    EXPECT_EQ(clamped->points.size(), n);
    for (int i = 0; i <= 20; ++i) {
      double t = lo + (hi - lo) * i / 20.0;
      expect_near(clamped->point(t), c.point(t), 1e-9);
    }
  }
}

// Pieces in parameter order, contiguous over the domain, each agreeing with the curve over its
// range (not only at the three points the decomposition checks itself).
void expect_beziers_follow(const NurbsCurve& c, double tol) {
  auto pieces = c.beziers();
  ASSERT_FALSE(pieces.empty());
  const auto [lo, hi] = c.domain();
  EXPECT_DOUBLE_EQ(pieces.front().second.first, lo);
  EXPECT_NEAR(pieces.back().second.second, hi, 1e-12 * (1 + std::fabs(hi)));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& [bezier, range] = pieces[i];
    EXPECT_LT(range.first, range.second);
    if (i > 0) {
      EXPECT_NEAR(range.first, pieces[i - 1].second.second, 1e-12 * (1 + std::fabs(range.first)));
    }
    for (double s : {0.0, 0.1, 0.25, 0.5, 0.6, 0.9, 1.0}) {
      double t = range.first + s * (range.second - range.first);
      expect_near(bezier.point(s), c.point(t), tol);
    }
  }
}

TEST(NurbsCurveBeziers, AgreeWithPointOnRandomRationalCurvesWithRepeatedKnots) {
  Random rng(31);
  for (int n = 0; n < 200; ++n) {
    const std::size_t p = 1 + rng.below(3);
    NurbsCurve c = orvalinth::test::random_curve(rng, p, p + 1 + rng.below(10), n % 4 != 0);
    SCOPED_TRACE(n);
    expect_beziers_follow(c, 1e-8);
    // Exact cubic pieces: one per distinct knot span.
    EXPECT_EQ(c.beziers().size(), c.interior_knots().size() + 1);
  }
}

TEST(NurbsCurveBeziers, UnclampedCurvesAreClampedFirst) {
  Random rng(37);
  for (std::size_t p = 1; p <= 3; ++p) {
    std::vector<Vec3> points;
    std::vector<double> weights, knots;
    for (std::size_t i = 0; i < 7; ++i) {
      points.push_back(rng.point(3));
      weights.push_back(rng.uniform(0.5, 2));
    }
    for (std::size_t i = 0; i < 7 + p + 1; ++i) knots.push_back(static_cast<double>(i));
    NurbsCurve c = NurbsCurve::make(p, points, weights, knots);
    SCOPED_TRACE(p);
    expect_beziers_follow(c, 1e-9);
  }
}

TEST(NurbsCurveBeziers, SinglePieceAndSplitSpans) {
  NurbsCurve cubic = NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}}, std::vector<double>{1, 2, 0.5, 1},
                                      {0, 0, 0, 0, 1, 1, 1, 1});
  auto one = cubic.beziers();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].second, std::make_pair(0.0, 1.0));
  for (std::size_t i = 0; i < 4; ++i) {
    expect_near(one[0].first.points[i], cubic.points[i], 1e-15);
    EXPECT_DOUBLE_EQ(one[0].first.weights[i], cubic.weights[i]);
  }

  NurbsCurve quadratic = NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, std::nullopt, {0, 0, 0, 1, 1, 1});
  auto elevated = quadratic.beziers();
  ASSERT_EQ(elevated.size(), 1u);
  const Vec3 expected[] = {{0, 0, 0}, {2.0 / 3, 2.0 / 3, 0}, {4.0 / 3, 2.0 / 3, 0}, {2, 0, 0}};
  for (std::size_t i = 0; i < 4; ++i) expect_near(elevated[0].first.points[i], expected[i], 1e-15);

  NurbsCurve quartic = NurbsCurve::make(4, {{0, 0, 0}, {1, 3, 0}, {2, -1, 0}, {3, 2, 1}, {4, 0, 0}}, std::nullopt,
                                        {0, 0, 0, 0, 0, 1, 1, 1, 1, 1});
  auto straight = quartic.beziers();
  ASSERT_EQ(straight.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_DOUBLE_EQ(straight[k].second.first, 0.125 * static_cast<double>(k));
    EXPECT_DOUBLE_EQ(straight[k].second.second, 0.125 * static_cast<double>(k + 1));
    expect_near(straight[k].first.points[3], quartic.point(0.125 * static_cast<double>(k + 1)), 1e-15);
    EXPECT_EQ(straight[k].first.weights, (std::array<double, 4>{1, 1, 1, 1}));
  }

  NurbsCurve two = NurbsCurve::make(3, {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}, {4, 1, 0}}, std::nullopt,
                                    {0, 0, 0, 0, 0.5, 1, 1, 1, 1});
  auto halves = two.beziers();
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[0].second, std::make_pair(0.0, 0.5));
  EXPECT_EQ(halves[1].second, std::make_pair(0.5, 1.0));
}

TEST(NurbsCurveBeziers, HigherDegreesBecomeStraightPiecesOnTheCurve) {
  Random rng(41);
  for (int n = 0; n < 20; ++n) {
    NurbsCurve c = orvalinth::test::random_curve(rng, 4 + rng.below(3), 8 + rng.below(4));
    auto pieces = c.beziers();
    ASSERT_EQ(pieces.size() % 8, 0u);
    EXPECT_EQ(pieces.size(), 8 * (c.interior_knots().size() + 1));
    for (const auto& [b, range] : pieces) {
      expect_near(b.point(0), c.point(range.first), 1e-9);
      expect_near(b.point(1), c.point(range.second), 1e-9);
    }
  }
}

TEST(NearestParameter, FindsParametersOfCurvePoints) {
  Random rng(43);
  for (int n = 0; n < 30; ++n) {
    // Control points marching along x, so that the curve does not come back near itself.
    NurbsCurve c = orvalinth::test::random_curve(rng, 2 + rng.below(2), 5 + rng.below(20));
    for (std::size_t i = 0; i < c.points.size(); ++i) c.points[i] = {static_cast<double>(i), rng.uniform(-0.3, 0.3), 0};
    const auto [lo, hi] = c.domain();
    double t = rng.uniform(lo, hi);
    Vec3 target = c.point(t) + Vec3{0, 0, rng.uniform(0, 0.5)};
    double found = c.nearest_parameter(target);
    EXPECT_NEAR(found, t, 1e-6 * (hi - lo));
  }
  // A point beyond the start of an open curve lands on the start.
  NurbsCurve line = NurbsCurve::make(1, {{0, 0, 0}, {4, 0, 0}}, std::nullopt, {2, 2, 3, 3});
  EXPECT_EQ(line.nearest_parameter({-5, 1, 0}), 2.0);
  EXPECT_EQ(line.nearest_parameter({9, 1, 0}), 3.0);
  EXPECT_NEAR(line.nearest_parameter({1, 7, 0}), 2.25, 1e-9);
}

// The search at every degree it is compiled for and above, over curves of many spans walked in
// both directions: each parameter found is the nearest of a fine scan of the curve.
TEST(NearestParameter, HighDegreeCurvesFindTheNearestOfAFineScan) {
  Random rng(53);
  for (std::size_t p : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    SCOPED_TRACE(testing::Message() << "degree " << p);
    NurbsCurve c = orvalinth::test::random_curve(rng, p, p + 12, false);
    // Control points marching along x, so that the curve does not come back near itself.
    for (std::size_t i = 0; i < c.points.size(); ++i) c.points[i] = {static_cast<double>(i), rng.uniform(-0.3, 0.3), 0};
    const auto [lo, hi] = c.domain();
    for (int k = 0; k <= 8; ++k) {
      const Vec3 target = c.point(lo + (hi - lo) * (k % 2 == 0 ? k : 8 - k) / 8.0) + Vec3{0, 0.05, 0.2};
      double scanned = std::numeric_limits<double>::infinity();
      for (int j = 0; j <= 20000; ++j) scanned = std::fmin(scanned, c.point(lo + (hi - lo) * j / 20000.0).distance(target));
      EXPECT_LE(c.point(c.nearest_parameter(target)).distance(target), scanned + 1e-9);
    }
  }
}

// A cubic with a hairpin tip of radius about 1e-4: beside the tip the nearest start sample lies
// on the other branch, and the search from it alone ends there, millimetres off. Every point of
// the curve finds itself.
TEST(NearestParameter, PointsBesideAHairpinTipFindTheirOwnBranch) {
  const NurbsCurve hairpin = NurbsCurve::make(3, {{2, 0, 0}, {2, -1, 0}, {-4.125, -1.125, 0}, {7.125, -0.125, 0}},
                                              std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1});
  double worst = 0;
  for (int k = 0; k <= 480; ++k) {
    const Vec3 p = hairpin.point(0.4 + 0.25 * k / 480.0);
    worst = std::fmax(worst, hairpin.point(hairpin.nearest_parameter(p)).distance(p));
  }
  EXPECT_LT(worst, 1e-9);
}

// A curve edited in place between two searches is searched as it now is, never from samples of
// what it was (each edit moves the answer far past the reach of the local refinement).
TEST(NearestParameter, EditedCurveIsSearchedAfresh) {
  const NurbsCurve original =
      NurbsCurve::make(1, {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, std::vector<double>{1, 1, 1}, {0, 0, 0.5, 1, 1});
  const Vec3 target{1, 1, 0};
  const struct {
    const char* edit;
    void (*apply)(NurbsCurve&);
    double expected;
  } cases[] = {
      {"none", [](NurbsCurve&) {}, 0.25},
      {"point moved", [](NurbsCurve& c) { c.points[1] = {1, 0, 0}; }, 0.5},
      {"weight raised", [](NurbsCurve& c) { c.weights[1] = 10; }, 1.0 / 22.0},
      {"knot moved", [](NurbsCurve& c) { c.knots[2] = 0.9; }, 0.45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    NurbsCurve curve = original;
    EXPECT_NEAR(curve.nearest_parameter(target), 0.25, 1e-9);
    c.apply(curve);
    EXPECT_NEAR(curve.nearest_parameter(target), c.expected, 1e-6);
    // And back: the first curve's answer again, bit for bit.
    EXPECT_EQ(original.nearest_parameter(target), NurbsCurve(original).nearest_parameter(target));
  }
}

// Points on the curve at its ends and at start samples, and points a hair beside them: an exact
// hit is its own answer, a near one still walks to its foot, and a closed and an open curve
// searched in turn each keep their own kind of ends.
TEST(NearestParameter, EndsAndSamplesOnAndBesideTheCurve) {
  const NurbsCurve loop = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, std::nullopt,
                                           {0, 0, 1, 2, 3, 4, 4});
  const NurbsCurve arc = NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}}, std::nullopt,
                                          {0, 0, 0, 0, 1, 1, 1, 1});
  const struct {
    const char* what;
    const NurbsCurve* curve;
    Vec3 point;
    double expected, within;
  } cases[] = {
      {"open curve, its start", &arc, {0, 0, 0}, 0.0, 0.0},
      {"open curve, its end", &arc, {4, 0, 0}, 1.0, 0.0},
      {"closed curve, its seam", &loop, {0, 0, 0}, 0.0, 0.0},
      {"closed curve, a corner", &loop, {1, 1, 0}, 2.0, 1e-12},
      {"open curve, just past its start sample", &arc, arc.point(1e-7), 1e-7, 1e-9},
      {"open curve, just before its end", &arc, arc.point(1 - 1e-7), 1 - 1e-7, 1e-9},
      {"closed curve, just past its seam", &loop, {1e-7, -1e-3, 0}, 1e-7, 1e-9},
      {"open curve, its start again", &arc, {0, 0, 0}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(c.curve->nearest_parameter(c.point), c.expected, c.within);
  }
}

// The search written out plainly: every start sample measured through point(), the next nearest
// samples sorted out of all of them, and each of them refined in full.
double plain_nearest_parameter(const NurbsCurve& c, const Vec3& p) {
  const auto [lo, hi] = c.domain();
  const std::size_t count = std::min<std::size_t>(std::max<std::size_t>(4 * c.interior_knots().size(), 60), 4092) + 4;
  const double samples = static_cast<double>(count);
  const auto distance = [&](double t) { return (c.point(t) - p).length_squared(); };
  const auto sample = [&](std::size_t i) { return i == 0 ? lo : lo + static_cast<double>(i) * (hi - lo) / samples; };
  const double bottom = std::min(lo, hi), top = std::max(lo, hi);
  struct Best {
    double t, d;
  };
  const auto refine = [&](Best best) {
    if (best.d == 0) return best;
    double h = (hi - lo) / samples;
    for (int round = 0; round < 40; ++round) {
      const double t = best.t;
      for (double candidate : {std::clamp(t - h, bottom, top), std::clamp(t + h, bottom, top)}) {
        if (candidate == t) continue;
        const double d = distance(candidate);
        if (d < best.d) best = {candidate, d};
      }
      h *= 0.5;
    }
    return best;
  };
  std::vector<double> d(count + 1);
  std::size_t best = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    d[i] = distance(sample(i));
    if (d[i] < d[best]) best = i;
  }
  if (best > 0 && best < count) {
    Best found = refine({sample(best), d[best]});
    const double scale = 1e-9 * std::fmax(1.0, (c.point(lo) - p).length());
    if (found.d > scale * scale) {
      std::vector<std::pair<double, std::size_t>> order;
      for (std::size_t i = 0; i <= count; ++i)
        if (i != best) order.push_back({std::isnan(d[i]) ? std::numeric_limits<double>::infinity() : d[i], i});
      std::sort(order.begin(), order.end());
      for (std::size_t k = 0; k < std::min<std::size_t>(order.size(), 6); ++k) {
        const Best other = refine({sample(order[k].second), order[k].first});
        if (other.d < 0.25 * found.d) found = other;
      }
    }
    return found.t;
  }
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(c.point(lo));
  for (int j = 1; j <= 8; ++j) box.add(c.point(lo + j * (hi - lo) * 0.125));
  if ((c.point(hi) - c.point(lo)).length() <= 1e-9 * std::fmax(box.diagonal(), 1e-9)) {
    const Best from_lo = refine({lo, distance(lo)}), from_hi = refine({hi, distance(hi)});
    return from_hi.d < from_lo.d ? from_hi.t : from_lo.t;
  }
  return refine({sample(best), d[best]}).t;
}

// The search passes over start samples and refinements that cannot change its answer: every
// answer is the plain search's, bit for bit, for points on curves, a hair to a long way beside
// them, beside hairpins and seams, on polynomial and rational curves, on start grids that fall on
// exact numbers (where the searches from neighbouring samples run into each other) and ones
// that do not, and on curves too long to keep samples of.
TEST(NearestParameter, EveryAnswerIsThePlainSearchs) {
  Random rng(67);
  std::vector<NurbsCurve> curves;
  for (int n = 0; n < 6; ++n) curves.push_back(orvalinth::test::random_curve(rng, 3, 20 + rng.below(200), n % 2 == 0));
  for (std::size_t p : {1, 2, 5}) curves.push_back(orvalinth::test::random_curve(rng, p, 30 + rng.below(40), false));
  {
    // Degree 0 steps from point to point: no speed bounds its moves.
    std::vector<Vec3> points;
    std::vector<double> knots{0.0};
    for (int i = 0; i < 40; ++i) {
      points.push_back(rng.point(10.0));
      knots.push_back(0.1 * (i + 1));
    }
    curves.push_back(NurbsCurve::make(0, points, std::nullopt, knots));
  }
  // A helix-like cubic on integer knots, 50 of them inside: 204 samples over [0, 51], a step of
  // exactly 0.25.
  {
    std::vector<Vec3> points;
    for (int i = 0; i < 54; ++i) points.push_back({std::cos(0.3 * i) * 5, std::sin(0.3 * i) * 5, 0.1 * i});
    std::vector<double> knots(4, 0.0);
    for (int i = 1; i <= 50; ++i) knots.push_back(i);
    knots.insert(knots.end(), 4, 51.0);
    curves.push_back(NurbsCurve::make(3, points, std::nullopt, knots));
  }
  curves.push_back(NurbsCurve::make(3, {{2, 0, 0}, {2, -1, 0}, {-4.125, -1.125, 0}, {7.125, -0.125, 0}}, std::nullopt,
                                    {0, 0, 0, 0, 1, 1, 1, 1}));
  curves.push_back(NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, std::nullopt,
                                    {0, 0, 1, 2, 3, 4, 4}));
  {
    // More control points than the samples of one curve are kept for.
    NurbsCurve long_one = orvalinth::test::random_curve(rng, 3, 1100, false);
    for (std::size_t i = 0; i < long_one.points.size(); ++i)
      long_one.points[i] = {0.01 * static_cast<double>(i), std::sin(0.05 * static_cast<double>(i)), 0};
    curves.push_back(long_one);
  }
  for (std::size_t c = 0; c < curves.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "curve " << c);
    const NurbsCurve& curve = curves[c];
    const auto [lo, hi] = curve.domain();
    for (int k = 0; k < 60; ++k) {
      const double t = k < 5 ? lo + (hi - lo) * k / 4.0 : rng.uniform(lo, hi);
      const double off = k % 8 == 0 ? 0.0 : std::pow(10.0, -9.0 + 10.0 * rng.uniform(0, 1));
      const Vec3 dir = rng.point(1.0);
      const Vec3 p = curve.point(t) + dir * (off / std::fmax(dir.length(), 1e-9));
      const double expected = plain_nearest_parameter(curve, p), found = curve.nearest_parameter(p);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(found), std::bit_cast<std::uint64_t>(expected))
          << "t " << t << " off " << off << ": " << found << " against " << expected;
    }
  }
}

// Searches on several curves in turn (an edge's, then its neighbours', then the edge's again):
// whether a curve's samples are still kept or were evaluated again, and whichever curve comes
// between, every answer is the plain search's, bit for bit. Runs of two to seven curves in turn,
// fewer and more than are kept at once, with an open and a closed curve of equal control points
// among them.
TEST(NearestParameter, CurvesSearchedInTurnAnswerAsAlone) {
  Random rng(68);
  std::vector<NurbsCurve> curves;
  for (std::size_t p : {2, 3, 5, 8, 11})
    curves.push_back(orvalinth::test::random_curve(rng, p, p + 1 + rng.below(12), p % 2 == 0));
  const NurbsCurve loop = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, std::nullopt,
                                           {0, 0, 1, 2, 3, 4, 4});
  NurbsCurve opened = loop;
  opened.points.back() = {0, 0, 1e-3};  // its ends no longer meet
  curves.push_back(loop);
  curves.push_back(opened);
  std::vector<std::vector<Vec3>> targets(curves.size());
  for (std::size_t c = 0; c < curves.size(); ++c) {
    const auto [lo, hi] = curves[c].domain();
    for (int k = 0; k < 6; ++k)
      targets[c].push_back(curves[c].point(k == 0 ? lo : rng.uniform(lo, hi)) + rng.point(0.05));
  }
  for (std::size_t run = 2; run <= curves.size(); ++run) {
    SCOPED_TRACE(testing::Message() << run << " curves in turn");
    for (std::size_t k = 0; k < 6; ++k)
      for (std::size_t c = 0; c < run; ++c) {
        const NurbsCurve& curve = curves[(c + k) % curves.size()];
        const Vec3& p = targets[(c + k) % curves.size()][k];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(curve.nearest_parameter(p)),
                  std::bit_cast<std::uint64_t>(plain_nearest_parameter(curve, p)))
            << "curve " << (c + k) % curves.size() << " target " << k;
      }
  }
}

// The same questions asked again, as the reading of a model asks them (an edge's ends once per
// face and again per meshed face), on more curves than answers are kept for, from several threads
// at once, and on twins that differ from each other in one point, one weight or one knot alone,
// asked about the same points and about points that differ in one coordinate: every answer is
// the plain search's, bit for bit, never one worked out for the twin.
TEST(NearestParameter, QuestionsAskedAgainAnswerAsAlone) {
  Random rng(69);
  std::vector<NurbsCurve> curves;
  for (int n = 0; n < 1300; ++n)
    curves.push_back(orvalinth::test::random_curve(rng, 1 + rng.below(4), 5 + rng.below(8), n % 3 == 0));
  const NurbsCurve base = orvalinth::test::random_curve(rng, 3, 9, true);
  NurbsCurve point_moved = base, weight_raised = base, knot_moved = base;
  point_moved.points[4].y += 1.5;
  weight_raised.weights[4] *= 4;
  knot_moved.knots[5] = 0.8 * knot_moved.knots[5] + 0.2 * knot_moved.knots[4];
  const std::size_t twins = curves.size();
  for (const NurbsCurve& c : {base, point_moved, weight_raised, knot_moved}) curves.push_back(c);
  std::vector<std::vector<Vec3>> targets(curves.size());
  for (std::size_t c = 0; c < curves.size(); ++c) {
    const std::size_t from = c < twins ? c : twins;  // the twins are asked the same questions
    if (from != c) {
      targets[c] = targets[from];
      continue;
    }
    const auto [lo, hi] = curves[c].domain();
    // The twins' questions lie beside the middle of the first, where every edit moves the foot.
    const double first = c == twins ? 0.5 * (lo + hi) : rng.uniform(lo, hi);
    targets[c].push_back(curves[c].point(first) + rng.point(0.2));
    for (int k = 1; k < 3; ++k) targets[c].push_back(curves[c].point(rng.uniform(lo, hi)) + rng.point(0.5));
  }
  // A point that differs from one already asked about in its last coordinate alone is a question
  // of its own.
  for (std::size_t c = twins; c < curves.size(); ++c) targets[c].push_back(targets[twins][0] + Vec3{0, 0, 2});
  std::vector<std::vector<double>> expected(curves.size());
  for (std::size_t c = 0; c < curves.size(); ++c)
    for (const Vec3& p : targets[c]) expected[c].push_back(plain_nearest_parameter(curves[c], p));
  // The twins' answers differ from the first one's, and the moved point's from the point's.
  for (std::size_t c = twins + 1; c < curves.size(); ++c) ASSERT_NE(expected[c][0], expected[twins][0]) << c;
  for (std::size_t c = twins; c < curves.size(); ++c) ASSERT_NE(expected[c][0], expected[c].back());
  const auto ask = [&](std::size_t c, std::size_t k) {
    return std::bit_cast<std::uint64_t>(curves[c].nearest_parameter(targets[c][k])) ==
           std::bit_cast<std::uint64_t>(expected[c][k]);
  };
  // Twice in order, then the twins in turn, then everything again from four threads, each
  // walking the curves in its own order.
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t c = 0; c < curves.size(); ++c)
      for (std::size_t k = 0; k < targets[c].size(); ++k) EXPECT_TRUE(ask(c, k)) << "curve " << c << " target " << k;
  for (int round = 0; round < 3; ++round)
    for (std::size_t c = twins; c < curves.size(); ++c)
      for (std::size_t k = 0; k < targets[c].size(); ++k) EXPECT_TRUE(ask(c, k)) << "twin " << c - twins << " target " << k;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t n = 0; n < curves.size(); ++n) {
        const std::size_t c = (n * (2 * t + 1) + 97 * t) % curves.size();
        for (std::size_t k = 0; k < targets[c].size(); ++k)
          if (!ask(c, k)) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(NearestParameter, ClosedCurvePrefersTheStartAtTheSeam) {
  // A closed square-ish loop starting and ending at (0, 0, 0).
  NurbsCurve loop = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, std::nullopt,
                                     {0, 0, 1, 2, 3, 4, 4});
  EXPECT_EQ(loop.nearest_parameter({-1, -1, 0}), 0.0);
  // Slightly nearer the closing edge: the refinement from the end wins.
  EXPECT_NEAR(loop.nearest_parameter({-0.5, 0.01, 0}), 3.99, 1e-7);
  EXPECT_NEAR(loop.nearest_parameter({0.01, -0.5, 0}), 0.01, 1e-7);
}

TEST(FromCubicChain, RoundTripsTheDecomposition) {
  Random rng(47);
  for (int n = 0; n < 40; ++n) {
    NurbsCurve c = orvalinth::test::random_curve(rng, 3, 4 + rng.below(8));
    auto pieces = c.beziers();
    auto joined = NurbsCurve::from_cubic_chain(pieces);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->points.size(), 3 * pieces.size() + 1);
    EXPECT_EQ(joined->knots.size(), 3 * pieces.size() + 5);
    EXPECT_EQ(joined->domain(), c.domain());
    const auto [lo, hi] = c.domain();
    for (int i = 0; i <= 30; ++i) {
      double t = lo + (hi - lo) * i / 30.0;
      expect_near(joined->point(t), c.point(t), 1e-9);
    }
  }
}

TEST(FromCubicChain, RefusesBrokenChainsAndScalesWeights) {
  const RationalBezier a{{Vec3{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}}, {1, 1, 1, 2}};
  const RationalBezier b{{Vec3{3, 0, 0}, {4, -1, 0}, {5, -1, 0}, {6, 0, 0}}, {4, 4, 4, 4}};
  const std::vector<BezierSpan> good{{a, {0, 1}}, {b, {1, 2}}};
  auto joined = NurbsCurve::from_cubic_chain(good);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->weights, (std::vector<double>{1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(joined->knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
  expect_near(joined->point(1.5), b.point(0.5), 1e-12);

  RationalBezier gap = b;
  gap.points[0] = {3, 0.5, 0};
  RationalBezier negative = b;
  negative.weights[2] = 0;
  const struct {
    const char* name;
    std::vector<BezierSpan> pieces;
  } refused[] = {
      {"empty", {}},
      {"gap", {{a, {0, 1}}, {gap, {1, 2}}}},
      {"ranges do not chain", {{a, {0, 1}}, {b, {1.5, 2}}}},
      {"empty range", {{a, {1, 1}}}},
      {"zero weight", {{a, {0, 1}}, {negative, {1, 2}}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(NurbsCurve::from_cubic_chain(c.pieces).has_value());
  }
}

}  // namespace
