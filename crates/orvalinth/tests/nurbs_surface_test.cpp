#include "orvalinth/nurbs/surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nurbs/basis_functions.hpp"
#include "nurbs_random.hpp"
#include "orvalinth_test/near.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;
using orvalinth::test::Random;

using orvalinth_test::expect_near;

NurbsSurface bilinear() {
  return NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}}, std::nullopt, {0, 0, 1, 1},
                            {0, 0, 1, 1});
}

// The rational surface written as the ratio of two tensor-product B-spline sums, from the curve
// evaluator on each row (rows of weighted points x, y, z and w evaluated as plain B-splines).
Vec3 reference_point(const NurbsSurface& s, double u, double v) {
  std::vector<Vec3> column_points;
  std::vector<double> column_weights;
  for (std::size_t i = 0; i < s.count_u; ++i) {
    std::vector<Vec3> xyz;
    std::vector<Vec3> w;
    for (std::size_t j = 0; j < s.count_v; ++j) {
      const std::size_t c = i * s.count_v + j;
      xyz.push_back(s.points[c] * s.weights[c]);
      w.push_back({s.weights[c], 0, 0});
    }
    column_points.push_back(NurbsCurve::make(s.degree_v, xyz, std::nullopt, s.knots_v).point(v));
    column_weights.push_back(NurbsCurve::make(s.degree_v, w, std::nullopt, s.knots_v).point(v).x);
  }
  std::vector<Vec3> w;
  for (double x : column_weights) w.push_back({x, 0, 0});
  Vec3 numerator = NurbsCurve::make(s.degree_u, column_points, std::nullopt, s.knots_u).point(u);
  double denominator = NurbsCurve::make(s.degree_u, w, std::nullopt, s.knots_u).point(u).x;
  return numerator / denominator;
}

// The random knot vectors every test here draws from: clamped, sorted, the right length, interior
// knots repeated at most up to the degree (once at degree 0, where a repeat would need a division
// by the degree), and a request for fewer points than the degree needs refused.
TEST(NurbsRandomKnots, ClampedSortedAndRepeatedWithinTheDegree) {
  Random rng(20);
  for (std::size_t p : {0, 1, 2, 3, 5}) {
    for (std::size_t count : {p + 1, p + 2, p + 12}) {
      for (int draw = 0; draw < 20; ++draw) {
        SCOPED_TRACE(testing::Message() << "degree " << p << ", " << count << " points");
        const std::vector<double> knots = orvalinth::test::random_knots(rng, p, count, -1.0, 2.0);
        ASSERT_EQ(knots.size(), count + p + 1);
        EXPECT_TRUE(std::is_sorted(knots.begin(), knots.end()));
        for (std::size_t i = 0; i <= p; ++i) {
          EXPECT_EQ(knots[i], -1.0);
          EXPECT_EQ(knots[knots.size() - 1 - i], 2.0);
        }
        for (std::size_t i = p + 1; i < count; ++i) {
          EXPECT_GT(knots[i], -1.0);
          EXPECT_LT(knots[i], 2.0);
          const auto run = std::count(knots.begin(), knots.end(), knots[i]);
          EXPECT_LE(static_cast<std::size_t>(run), std::max<std::size_t>(p, 1));
        }
      }
    }
    EXPECT_THROW(orvalinth::test::random_knots(rng, p + 1, p + 1, 0.0, 1.0), std::invalid_argument);
  }
}

TEST(NurbsSurfacePoint, BilinearPatchAndClamping) {
  NurbsSurface s = bilinear();
  ASSERT_TRUE(s.is_valid());
  EXPECT_EQ(s.weights, (std::vector<double>(4, 1.0)));
  expect_near(s.point(0.5, 0.5), {0.5, 0.5, 0.25}, 1e-15);
  EXPECT_EQ(s.point(-5, 2), s.point(0, 1));
  expect_near(s.point(0, 1), {0, 1, 0}, 0);
}

TEST(NurbsSurfacePoint, MatchesRowByRowEvaluationOnRandomSurfaces) {
  Random rng(53);
  for (int n = 0; n < 40; ++n) {
    const std::size_t pu = 1 + rng.below(4), pv = 1 + rng.below(4);
    NurbsSurface s = orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(5), pv + 1 + rng.below(5));
    ASSERT_TRUE(s.is_valid());
    for (int i = 0; i <= 6; ++i)
      for (int j = 0; j <= 6; ++j) {
        double u = i / 6.0, v = -1 + 3 * j / 6.0;
        expect_near(s.point(u, v), reference_point(s, u, v), 1e-9);
      }
  }
}

// Degrees past the unrolled ones (CAD files carry degree 9 Bezier patches), up to the largest the
// basis road takes (25) and one past it, where de Boor's recursion answers; the point of
// point_derivatives is the point to rounding, its tangents match differences of points.
TEST(NurbsSurfacePoint, HighDegreesMatchRowByRowEvaluation) {
  Random rng(37);
  const std::pair<std::size_t, std::size_t> degrees[] = {{2, 9}, {9, 9}, {3, 12}, {25, 1}, {26, 2}};
  for (const auto& [pu, pv] : degrees) {
    SCOPED_TRACE(std::to_string(pu) + " x " + std::to_string(pv));
    NurbsSurface s = orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(3), pv + 1 + rng.below(3));
    ASSERT_TRUE(s.is_valid());
    for (int i = 0; i <= 6; ++i)
      for (int j = 0; j <= 6; ++j) {
        const double u = i / 6.0, v = j / 6.0;
        const Vec3 p = s.point(u, v);
        expect_near(p, reference_point(s, u, v), 1e-9);
        const auto d = s.point_derivatives(u, v);
        ASSERT_TRUE(d.has_value());
        expect_near((*d)[0], p, 1e-12 * (1 + p.length()));
        const double h = 1e-6, uc = std::clamp(u, h, 1 - h), vc = std::clamp(v, h, 1 - h);
        const auto at = s.point_derivatives(uc, vc);
        ASSERT_TRUE(at.has_value());
        const Vec3 fu = (s.point(uc + h, vc) - s.point(uc - h, vc)) / (2 * h);
        const Vec3 fv = (s.point(uc, vc + h) - s.point(uc, vc - h)) / (2 * h);
        expect_near((*at)[1], fu, 1e-4 * (1 + fu.length()));
        expect_near((*at)[2], fv, 1e-4 * (1 + fv.length()));
      }
  }
}

// The point and its tangents summed the plain way, one row of the local net after another, from
// the span basis functions and their derivatives; inside the domain and where the basis road
// serves.
std::array<Vec3, 4> plain_point_and_tangents(const NurbsSurface& s, double u, double v) {
  namespace detail = orvalinth::nurbs::detail;
  using orvalinth::nurbs::Homogeneous;
  const std::size_t pu = s.degree_u, pv = s.degree_v;
  const std::size_t su = orvalinth::nurbs::find_span(s.count_u - 1, pu, s.knots_u, u);
  const std::size_t sv = orvalinth::nurbs::find_span(s.count_v - 1, pv, s.knots_v, v);
  double nu[detail::basis_degree_limit + 1], dnu[detail::basis_degree_limit + 1];
  double nv[detail::basis_degree_limit + 1], dnv[detail::basis_degree_limit + 1];
  double bu[detail::basis_degree_limit + 1], bv[detail::basis_degree_limit + 1];
  EXPECT_TRUE(detail::basis_functions(pu, su, s.knots_u.data(), u, bu));
  EXPECT_TRUE(detail::basis_functions(pv, sv, s.knots_v.data(), v, bv));
  EXPECT_TRUE(detail::basis_with_derivatives(pu, su, s.knots_u.data(), u, nu, dnu));
  EXPECT_TRUE(detail::basis_with_derivatives(pv, sv, s.knots_v.data(), v, nv, dnv));
  // The net summed with fv along each row, then the rows with fu.
  const auto sum = [&](const double* fu, const double* fv) {
    Homogeneous total{};
    for (std::size_t i = 0; i <= pu; ++i) {
      Homogeneous row{};
      for (std::size_t j = 0; j <= pv; ++j) {
        const std::size_t c = (su - pu + i) * s.count_v + (sv - pv + j);
        const double b = fv[j] * s.weights[c];
        row = {row.x + s.points[c].x * b, row.y + s.points[c].y * b, row.z + s.points[c].z * b, row.w + b};
      }
      total = {total.x + row.x * fu[i], total.y + row.y * fu[i], total.z + row.z * fu[i], total.w + row.w * fu[i]};
    }
    return total;
  };
  const Homogeneous whole = sum(nu, nv), du = sum(dnu, nv), dv = sum(nu, dnv);
  const Vec3 at = whole.xyz() / whole.w;
  return {sum(bu, bv).project(), at, (du.xyz() - at * du.w) / whole.w, (dv.xyz() - at * dv.w) / whole.w};
}

void expect_same_bits(const Vec3& got, const Vec3& expected) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.x), std::bit_cast<std::uint64_t>(expected.x));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.y), std::bit_cast<std::uint64_t>(expected.y));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.z), std::bit_cast<std::uint64_t>(expected.z));
}

// Long rows (a high degree along v) under few rows (a low degree across) are summed side by side,
// and basis functions of degrees above 3 come from a memo per thread; each row keeps its own order
// of additions, so the point and the tangents are the plain sums', bit for bit: every degree pair
// up to those given compile-time constants, parameters across the spans, at every knot and the
// domain's ends, each asked twice running (the memo's answer then serves).
TEST(NurbsSurfacePoint, SideBySideRowsEqualThePlainSumBitForBit) {
  Random rng(83);
  for (std::size_t pu : {1, 2, 3, 4, 7, 13})
    for (std::size_t pv : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}) {
      SCOPED_TRACE(std::to_string(pu) + " x " + std::to_string(pv));
      NurbsSurface s = orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(3), pv + 1 + rng.below(4));
      // Every other surface a plain one (all weights one).
      if ((pu + pv) % 2 == 0) std::fill(s.weights.begin(), s.weights.end(), 1.0);
      ASSERT_TRUE(s.is_valid());
      const auto [ulo, uhi] = s.domain_u();
      const auto [vlo, vhi] = s.domain_v();
      std::vector<double> us = s.knots_u, vs = s.knots_v;
      for (int i = 0; i <= 7; ++i) {
        us.push_back(ulo + (uhi - ulo) * i / 7.0);
        vs.push_back(vlo + (vhi - vlo) * i / 7.0);
      }
      for (const double u : us)
        for (const double v : vs)
          for (int again = 0; again < 2; ++again) {
            const std::array<Vec3, 4> expected = plain_point_and_tangents(s, u, v);
            expect_same_bits(s.point(u, v), expected[0]);
            const auto d = s.point_derivatives(u, v);
            ASSERT_TRUE(d.has_value());
            for (std::size_t k = 0; k < 3; ++k) expect_same_bits((*d)[k], expected[k + 1]);
          }
    }
}

// Random surfaces of degrees 1 to 3 and of the higher degrees exported parts carry, an invalid
// one and one with a reversed domain: the shared evaluators must answer as point() does on each.
std::vector<NurbsSurface> surfaces_of_every_kind(Random& rng) {
  std::vector<NurbsSurface> surfaces;
  for (int n = 0; n < 30; ++n) {
    const std::size_t pu = 1 + rng.below(4), pv = 1 + rng.below(4);
    surfaces.push_back(orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(6), pv + 1 + rng.below(6)));
  }
  // The degrees exported parts carry above 3, one or both ways.
  for (const auto& [pu, pv] : {std::pair<std::size_t, std::size_t>{13, 1}, {2, 8}, {7, 8}, {8, 8}, {6, 11}, {12, 5}})
    surfaces.push_back(orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(6), pv + 1 + rng.below(6)));
  NurbsSurface invalid = bilinear();
  invalid.knots_u.pop_back();
  invalid.points[0] = {7, 8, 9};
  surfaces.push_back(invalid);
  NurbsSurface reversed = bilinear();
  reversed.knots_u = {1, 1, 0, 0};
  surfaces.push_back(reversed);
  return surfaces;
}

TEST(NurbsSurfacePoint, GridEqualsPointBitForBit) {
  Random rng(71);
  const std::vector<NurbsSurface> surfaces = surfaces_of_every_kind(rng);
  // Parameters across the spans, on and beyond the domain's ends, and not a number.
  std::vector<double> us, vs;
  for (int i = -2; i <= 23; ++i) us.push_back(i / 20.0);
  for (int j = 0; j <= 13; ++j) vs.push_back(1.0 - j / 12.0);
  us.push_back(std::nan(""));
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    SCOPED_TRACE(k);
    const NurbsSurface& s = surfaces[k];
    std::vector<Vec3> out(us.size() * vs.size());
    s.grid(us, vs, out);
    for (std::size_t i = 0; i < us.size(); ++i)
      for (std::size_t j = 0; j < vs.size(); ++j) {
        const Vec3 a = out[i * vs.size() + j], b = s.point(us[i], vs[j]);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i << " " << j;
      }
  }
}

// The normals at listed grid nodes give normal()'s very bits: on random surfaces of every degree,
// an invalid one and a reversed one, a patch with a collapsed edge and a flat one (where the exact
// normal fails and normal() searches the neighbours); nodes listed out of order, repeated, past the
// domain's ends and not a number.
TEST(NurbsSurfaceNormal, NormalsAtNodesEqualNormalBitForBit) {
  Random rng(73);
  std::vector<NurbsSurface> surfaces = surfaces_of_every_kind(rng);
  surfaces.push_back(NurbsSurface::make(1, 1, 2, 2, {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, std::nullopt,
                                        {0, 0, 1, 1}, {0, 0, 1, 1}));
  surfaces.push_back(NurbsSurface::make(1, 1, 2, 2, std::vector<Vec3>(4, Vec3{3, 3, 3}), std::nullopt,
                                        {0, 0, 1, 1}, {0, 0, 1, 1}));
  std::vector<double> us, vs;
  for (int i = -2; i <= 23; ++i) us.push_back(i / 20.0);
  for (int j = 0; j <= 13; ++j) vs.push_back(1.0 - j / 12.0);
  us.push_back(std::nan(""));
  vs.push_back(std::nan(""));
  const std::size_t nv = vs.size(), count = us.size() * nv;
  // Every node once in a scrambled order (7 is prime to the count), then a few again.
  ASSERT_NE(count % 7, 0U);
  std::vector<std::uint32_t> nodes;
  for (std::size_t k = 0; k < count; ++k) nodes.push_back(static_cast<std::uint32_t>((k * 7) % count));
  for (std::uint32_t k : {5U, 5U, 0U, static_cast<std::uint32_t>(count - 1)}) nodes.push_back(k);
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    SCOPED_TRACE(k);
    const NurbsSurface& s = surfaces[k];
    std::vector<Vec3> out(nodes.size());
    s.normals_at_nodes(us, vs, nodes, out);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const Vec3 b = s.normal(us[nodes[n] / nv], vs[nodes[n] % nv]);
      ASSERT_EQ(std::memcmp(&out[n], &b, sizeof b), 0) << n << " node " << nodes[n];
    }
    // A few nodes alone: the stations they do not name are never asked.
    std::vector<Vec3> few(3);
    const std::uint32_t some[] = {static_cast<std::uint32_t>(count - 2), 17, 17};
    s.normals_at_nodes(us, vs, some, few);
    for (std::size_t n = 0; n < 3; ++n) {
      const Vec3 b = s.normal(us[some[n] / nv], vs[some[n] % nv]);
      ASSERT_EQ(std::memcmp(&few[n], &b, sizeof b), 0) << n;
    }
  }
}

// The four neighbours of a difference quotient: within one span, across knots (the neighbours in
// other spans than the centre), clamped past the domain's ends, and not a number.
TEST(NurbsSurfacePoint, CrossEqualsPointBitForBit) {
  Random rng(72);
  const std::vector<NurbsSurface> surfaces = surfaces_of_every_kind(rng);
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    SCOPED_TRACE(k);
    const NurbsSurface& s = surfaces[k];
    for (int i = -1; i <= 21; ++i)
      for (double h : {1e-5, 0.03, 0.2}) {
        const double u = i / 20.0, v = 1.0 - i / 17.0;
        const std::array<double, 4> at = {u - h, u + 0.7 * h, v - 0.6 * h, v + h};
        const std::array<Vec3, 4> got = s.cross(u, v, at[0], at[1], at[2], at[3]);
        const std::array<Vec3, 4> expected = {s.point(at[0], v), s.point(at[1], v), s.point(u, at[2]),
                                              s.point(u, at[3])};
        for (std::size_t n = 0; n < 4; ++n)
          ASSERT_EQ(std::memcmp(&got[n], &expected[n], sizeof(Vec3)), 0) << i << " " << h << " " << n;
      }
    const double nan = std::nan("");
    const std::array<Vec3, 4> got = s.cross(nan, 0.5, 0.25, nan, nan, 0.75);
    const std::array<Vec3, 4> expected = {s.point(0.25, 0.5), s.point(nan, 0.5), s.point(nan, nan),
                                          s.point(nan, 0.75)};
    for (std::size_t n = 0; n < 4; ++n) ASSERT_EQ(std::memcmp(&got[n], &expected[n], sizeof(Vec3)), 0) << n;
  }
}

// The point and the tangents from one evaluation are point()'s and derivatives()' bits: every
// kind of surface, single Bezier spans of high degree (whose point takes the Bernstein road and
// whose tangents do not), parameters on knots, past the domain's ends and not a number.
TEST(NurbsSurfacePoint, PointAndDerivativesEqualTheTwoApartBitForBit) {
  Random rng(74);
  std::vector<NurbsSurface> surfaces = surfaces_of_every_kind(rng);
  for (const auto& [pu, pv] : {std::pair<std::size_t, std::size_t>{5, 5}, {2, 9}, {11, 3}})
    surfaces.push_back(orvalinth::test::random_surface(rng, pu, pv, pu + 1, pv + 1));
  NurbsSurface collapsed = bilinear();
  collapsed.points[1] = collapsed.points[0];  // dS/dv vanishes along u = 0
  surfaces.push_back(collapsed);
  {
    // Inner knots of multiplicity p - 1: no span is a Bezier span of degree p, but each is one of
    // degree p - 1, the step the tangents' basis functions are made from.
    NurbsSurface inner = orvalinth::test::random_surface(rng, 5, 6, 10, 12);
    inner.knots_u = {0, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1, 1, 1};
    inner.knots_v = {0, 0, 0, 0, 0, 0, 0, 0.4, 0.4, 0.4, 0.4, 0.4, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(inner.is_valid());
    surfaces.push_back(inner);
  }
  const double nan = std::nan("");
  std::vector<std::pair<double, double>> params;
  for (int i = -2; i <= 22; ++i)
    for (int j = -1; j <= 9; ++j) params.emplace_back(i / 20.0, j / 8.0);
  params.emplace_back(nan, 0.5);
  params.emplace_back(0.5, nan);
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    SCOPED_TRACE(k);
    const NurbsSurface& s = surfaces[k];
    for (const auto& [u, v] : params) {
      const auto [point, tangents] = s.point_and_derivatives(u, v);
      const Vec3 expected = s.point(u, v);
      ASSERT_EQ(std::memcmp(&point, &expected, sizeof point), 0) << u << " " << v;
      const auto apart = s.derivatives(u, v);
      ASSERT_EQ(tangents.has_value(), apart.has_value()) << u << " " << v;
      if (!apart) continue;
      ASSERT_EQ(std::memcmp(&tangents->first, &apart->first, sizeof(Vec3)), 0) << u << " " << v;
      ASSERT_EQ(std::memcmp(&tangents->second, &apart->second, sizeof(Vec3)), 0) << u << " " << v;
    }
  }
}

// Evaluators keep per-thread memos of recent basis functions: threads evaluating the same
// surfaces at once, each in its own order, get the bits one thread gets alone.
TEST(NurbsSurfacePoint, ThreadsGetTheBitsOfOneThread) {
  Random rng(73);
  std::vector<NurbsSurface> surfaces;
  for (const auto& [pu, pv] : {std::pair<std::size_t, std::size_t>{13, 1}, {7, 8}, {2, 9}, {5, 5}})
    surfaces.push_back(orvalinth::test::random_surface(rng, pu, pv, pu + 3, pv + 3));
  std::vector<std::pair<double, double>> params;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 6; ++j) params.emplace_back(i / 40.0, j / 6.0);
  const auto evaluate = [&](std::size_t first) {
    std::vector<Vec3> out(surfaces.size() * params.size());
    for (std::size_t n = 0; n < params.size(); ++n) {
      const std::size_t at = (n * 11 + first) % params.size();  // 11 is prime to 41 x 7
      for (std::size_t k = 0; k < surfaces.size(); ++k)
        out[k * params.size() + at] = surfaces[k].point(params[at].first, params[at].second);
    }
    return out;
  };
  const std::vector<Vec3> alone = evaluate(0);
  std::vector<std::vector<Vec3>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = evaluate(t + 1); });
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<Vec3>& out : got)
    ASSERT_EQ(std::memcmp(out.data(), alone.data(), alone.size() * sizeof(Vec3)), 0);
}

TEST(NurbsSurfacePoint, InvalidSurfacesGiveTheirFirstPoint) {
  NurbsSurface s = bilinear();
  s.knots_u.pop_back();
  EXPECT_FALSE(s.is_valid());
  EXPECT_EQ(s.point(0.5, 0.5), Vec3(0, 0, 0));
  s.points[0] = {7, 8, 9};
  EXPECT_EQ(s.point(0.5, 0.5), Vec3(7, 8, 9));
  EXPECT_FALSE(s.derivatives(0.5, 0.5).has_value());
  EXPECT_EQ(s.normal(0.5, 0.5), Vec3(0, 0, 1));
  NurbsSurface empty;
  EXPECT_EQ(empty.point(0, 0), Vec3(0, 0, 0));
  EXPECT_EQ(empty.normal(0, 0), Vec3(0, 0, 1));
  EXPECT_TRUE(empty.interior_knots().first.empty());
  // Counts whose product wraps around are not a valid surface.
  NurbsSurface huge = bilinear();
  huge.count_u = std::size_t{1} << 63;
  huge.count_v = 2;  // (2^63) * 2 wraps to 0
  huge.points.clear();
  huge.weights.clear();
  EXPECT_FALSE(huge.is_valid());
  NurbsSurface wrapping = bilinear();
  wrapping.degree_v = SIZE_MAX;  // degree + count + 1 wraps around to the two knots given
  wrapping.knots_v = {0, 1};
  EXPECT_FALSE(wrapping.is_valid());
  EXPECT_EQ(wrapping.point(0.5, 0.5), Vec3(0, 0, 0));
  // Knots in the wrong order still give a value.
  NurbsSurface reversed = bilinear();
  reversed.knots_u = {1, 1, 0, 0};
  (void)reversed.point(0.5, 0.5);
  (void)reversed.normal(0.5, 0.5);
}

TEST(NurbsSurfaceDerivatives, BilinearPatch) {
  auto d = bilinear().derivatives(0, 0);
  ASSERT_TRUE(d.has_value());
  expect_near(d->first, {1, 0, 0}, 1e-15);
  expect_near(d->second, {0, 1, 0}, 1e-15);
  expect_near(bilinear().normal(0, 0), {0, 0, 1}, 1e-15);
}

TEST(NurbsSurfaceDerivatives, MatchFiniteDifferencesOnRandomRationalSurfaces) {
  Random rng(59);
  for (int n = 0; n < 60; ++n) {
    const std::size_t pu = 1 + rng.below(4), pv = 1 + rng.below(4);
    NurbsSurface s = orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(5), pv + 1 + rng.below(5));
    const auto [u0, u1] = s.domain_u();
    const auto [v0, v1] = s.domain_v();
    for (int k = 0; k < 8; ++k) {
      const double u = rng.uniform(u0, u1), v = rng.uniform(v0, v1);
      // Stay clear of knots: derivatives jump across knots of full multiplicity.
      bool near_knot = false;
      for (double kn : s.knots_u) near_knot |= std::fabs(kn - u) < 1e-4;
      for (double kn : s.knots_v) near_knot |= std::fabs(kn - v) < 1e-4;
      if (near_knot) continue;
      auto d = s.derivatives(u, v);
      ASSERT_TRUE(d.has_value());
      const double h = 1e-6;
      Vec3 fu = (s.point(u + h, v) - s.point(u - h, v)) / (2 * h);
      Vec3 fv = (s.point(u, v + h) - s.point(u, v - h)) / (2 * h);
      const double scale = 1e-5 * (1 + fu.length() + fv.length());
      expect_near(d->first, fu, scale);
      expect_near(d->second, fv, scale);
      if (auto normal = s.exact_normal(u, v)) {
        EXPECT_NEAR(normal->length(), 1.0, 1e-12);
        EXPECT_NEAR(normal->dot(d->first), 0.0, 1e-9 * d->first.length());
        EXPECT_NEAR(normal->dot(d->second), 0.0, 1e-9 * d->second.length());
      }
    }
  }
}

TEST(NurbsSurfaceNormal, CylinderPatchPointsOutward) {
  // A quarter cylinder of radius 2 along z: rational quadratic in u, linear in v.
  const double w = std::sqrt(0.5);
  NurbsSurface s = NurbsSurface::make(2, 1, 3, 2, {{2, 0, 0}, {2, 0, 5}, {2, 2, 0}, {2, 2, 5}, {0, 2, 0}, {0, 2, 5}},
                                      std::vector<double>{1, 1, w, w, 1, 1}, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1});
  for (double u : {0.0, 0.3, 0.5, 1.0})
    for (double v : {0.0, 0.5, 1.0}) {
      Vec3 p = s.point(u, v);
      EXPECT_NEAR(std::hypot(p.x, p.y), 2.0, 1e-12);
      EXPECT_NEAR(p.z, 5 * v, 1e-12);
      Vec3 radial = Vec3{p.x, p.y, 0} / 2.0;
      expect_near(s.normal(u, v), radial, 1e-12);
    }
}

TEST(NurbsSurfaceNormal, FallbacksAtCollapsedEdgesAndFlatSurfaces) {
  // The u = 0 edge collapses to the apex of a cone-like patch.
  NurbsSurface apex = NurbsSurface::make(1, 1, 2, 2, {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, std::nullopt,
                                         {0, 0, 1, 1}, {0, 0, 1, 1});
  EXPECT_FALSE(apex.exact_normal(0, 0.5).has_value());
  const double du = 1e-5 + 1e-9;
  auto inside = apex.exact_normal(du, 0.5);
  ASSERT_TRUE(inside.has_value());
  expect_near(apex.normal(0, 0.5), *inside, 1e-15);

  NurbsSurface flat = NurbsSurface::make(1, 1, 2, 2, std::vector<Vec3>(4, Vec3{3, 3, 3}), std::nullopt, {0, 0, 1, 1},
                                         {0, 0, 1, 1});
  EXPECT_EQ(flat.normal(0.5, 0.5), Vec3(0, 0, 1));
  EXPECT_EQ(flat.normal(0, 0), Vec3(0, 0, 1));
}

TEST(NurbsSurfaceIsocurve, BilinearEdges) {
  NurbsSurface s = bilinear();
  auto along_v = s.isocurve(0.0, std::nullopt);
  ASSERT_TRUE(along_v.has_value());
  EXPECT_EQ(along_v->degree, 1u);
  EXPECT_EQ(along_v->points, (std::vector<Vec3>{{0, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(along_v->knots, (std::vector<double>{0, 0, 1, 1}));
  auto along_u = s.isocurve(std::nullopt, 0.0);
  ASSERT_TRUE(along_u.has_value());
  EXPECT_EQ(along_u->points, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_FALSE(s.isocurve(0.5, 0.5).has_value());
  EXPECT_FALSE(s.isocurve(std::nullopt, std::nullopt).has_value());
}

TEST(NurbsSurfaceIsocurve, FollowsTheSurfaceOnRandomRationalSurfaces) {
  Random rng(61);
  for (int n = 0; n < 30; ++n) {
    const std::size_t pu = 1 + rng.below(3), pv = 1 + rng.below(3);
    NurbsSurface s = orvalinth::test::random_surface(rng, pu, pv, pu + 1 + rng.below(5), pv + 1 + rng.below(5));
    const double u = rng.uniform(0, 1), v = rng.uniform(-1, 2);
    auto in_v = s.isocurve(u, std::nullopt);
    auto in_u = s.isocurve(std::nullopt, v);
    ASSERT_TRUE(in_v && in_u);
    for (int k = 0; k <= 10; ++k) {
      double a = k / 10.0, b = -1 + 3 * k / 10.0;
      expect_near(in_v->point(b), s.point(u, b), 1e-9);
      expect_near(in_u->point(a), s.point(a, v), 1e-9);
    }
  }
}

TEST(NurbsSurfaceInteriorKnots, BothDirections) {
  NurbsSurface s = NurbsSurface::make(2, 1, 4, 3, std::vector<Vec3>(12), std::nullopt, {0, 0, 0, 0.5, 1, 1, 1},
                                      {0, 0, 0.25, 1, 1});
  auto [u, v] = s.interior_knots();
  EXPECT_EQ(u, (std::vector<double>{0.5}));
  EXPECT_EQ(v, (std::vector<double>{0.25}));
}

TEST(NurbsSurfaceGpuPack, BicubicPatchLayout) {
  Random rng(67);
  std::vector<Vec3> points;
  std::vector<double> weights;
  for (int i = 0; i < 16; ++i) {
    points.push_back(rng.point(3));
    weights.push_back(rng.uniform(0.5, 2));
  }
  const std::vector<double> knots{0, 0, 0, 0, 1, 1, 1, 1};
  NurbsSurface s = NurbsSurface::make(3, 3, 4, 4, points, weights, knots, knots);
  const Vec3 about{1, 2, 3};
  auto packed = s.gpu_pack_about(about);
  ASSERT_EQ(packed.size(), 84u);
  EXPECT_EQ((std::vector<float>(packed.begin(), packed.begin() + 4)), (std::vector<float>{3, 3, 4, 4}));
  EXPECT_EQ(packed[4 + 7], 1.0f);
  const std::size_t c = 5;
  EXPECT_EQ(packed[20 + 4 * c], static_cast<float>((points[c].x - 1) * weights[c]));
  EXPECT_EQ(packed[20 + 4 * c + 2], static_cast<float>((points[c].z - 3) * weights[c]));
  EXPECT_EQ(packed[20 + 4 * c + 3], static_cast<float>(weights[c]));
}

TEST(SumSurface, NonRationalCurvesOnly) {
  NurbsCurve a = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 1, 1});
  NurbsCurve b = NurbsCurve::make(1, {{0, 0, 0}, {0, 1, 0}}, std::nullopt, {0, 0, 1, 1});
  auto plane = a.sum_surface(b, {0, 0, 1});
  ASSERT_TRUE(plane.has_value());
  EXPECT_EQ(plane->points, (std::vector<Vec3>{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}));
  expect_near(plane->point(0.3, 0.8), {0.3, 0.8, 1}, 1e-15);

  NurbsCurve rational = a;
  rational.weights = {1, 2};
  EXPECT_FALSE(rational.sum_surface(b, {}).has_value());
  EXPECT_FALSE(b.sum_surface(rational, {}).has_value());
  rational.weights = {1, NAN};
  EXPECT_FALSE(rational.sum_surface(b, {}).has_value());
  NurbsCurve invalid = a;
  invalid.knots.pop_back();
  EXPECT_FALSE(invalid.sum_surface(b, {}).has_value());

  Random rng(71);
  NurbsCurve c = orvalinth::test::random_curve(rng, 3, 6, false);
  NurbsCurve d = orvalinth::test::random_curve(rng, 2, 5, false);
  auto sum = c.sum_surface(d, {1, -1, 2});
  ASSERT_TRUE(sum.has_value());
  const auto [c0, c1] = c.domain();
  const auto [d0, d1] = d.domain();
  for (int k = 0; k <= 8; ++k) {
    double u = c0 + (c1 - c0) * k / 8.0, v = d1 - (d1 - d0) * k / 8.0;
    expect_near(sum->point(u, v), c.point(u) + d.point(v) + Vec3{1, -1, 2}, 1e-9);
  }
}

}  // namespace
