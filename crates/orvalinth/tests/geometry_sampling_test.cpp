// Conversion of exact curves to rational Bezier pieces and adaptive sampling between end points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry_support.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/polyline.hpp"

namespace {

using namespace orvalinth::nurbs::geometry;
using geometry_support::closed_loop;
using geometry_support::near;
using geometry_support::pi;
using geometry_support::Rng;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;

// Distance from p to the conic, measured conservatively through the conic's own parameter of p:
// circles and ellipses by the eccentric angle, parabolas and hyperbolas along the frame's x axis
// at the same local y. Each is at least the true distance to the curve (equal for circles).
double off_conic(const Curve& c, const Vec3& p) {
  if (const auto* k = std::get_if<Circle>(&c)) {
    Vec3 l = geometry_support::local(k->frame, p);
    return std::hypot(std::hypot(l.x, l.y) - k->radius, l.z);
  }
  if (const auto* e = std::get_if<Ellipse>(&c)) {
    Vec3 l = geometry_support::local(e->frame, p);
    double a = std::atan2(l.y / e->semi_y, l.x / e->semi_x);
    return (l - Vec3{e->semi_x * std::cos(a), e->semi_y * std::sin(a), 0}).length();
  }
  if (const auto* q = std::get_if<Parabola>(&c)) {
    Vec3 l = geometry_support::local(q->frame, p);
    return std::hypot(l.x - l.y * l.y / (4 * q->focal), l.z);
  }
  if (const auto* h = std::get_if<Hyperbola>(&c)) {
    Vec3 l = geometry_support::local(h->frame, p);
    return std::hypot(l.x - h->semi_x * std::cosh(std::asinh(l.y / h->semi_y)), l.z);
  }
  ADD_FAILURE() << "not a conic";
  return 0;
}

// The largest distance of Bezier points (17 per piece) from the conic.
double worst_off_conic(const Curve& c, const std::vector<RationalBezier>& pieces) {
  double worst = 0;
  for (const auto& b : pieces)
    for (int k = 0; k <= 16; ++k) worst = std::max(worst, off_conic(c, b.point(k / 16.0)));
  return worst;
}

// A random conic of the given kind: size log-uniform in 1e-6..1e6, centre up to 1e6 away in a
// random direction, random orientation, random arc within a moderate parameter range.
Curve random_conic(Rng& rng, int kind) {
  double size = rng.log_uniform(1e-6, 1e6);
  Vec3 centre = rng.in_box(1.0) * rng.log_uniform(1e-6, 1e6);
  Frame f = rng.frame(centre);
  double t0 = rng.uniform(-4, 4), t1 = rng.uniform(-4, 4);
  switch (kind) {
    case 0:
      return Circle{size, {t0, t1}, f};
    case 1:
      return Ellipse{size, size * rng.uniform(0.2, 1.0), {t0, t1}, f};
    case 2:
      return Parabola{size, {t0 / 2, t1 / 2}, f};
    default:
      return Hyperbola{size, size * rng.uniform(0.2, 2.0), {t0 / 2, t1 / 2}, f};
  }
}

// radius + |centre| for a conic: the largest distance of its arc from the frame origin plus the
// distance of the origin from the zero point.
double conic_scale(const Curve& c, const Frame& f) {
  auto [t0, t1] = c.domain();
  double reach = 0;
  for (int k = 0; k <= 64; ++k) reach = std::max(reach, (c.point(t0 + (t1 - t0) * k / 64.0) - f.origin).length());
  return reach + f.origin.length();
}

const Frame& frame_of(const Curve& c) {
  return std::visit(
      [](const auto& k) -> const Frame& {
        if constexpr (requires { k.frame; }) {
          return k.frame;
        } else {
          static const Frame none{};
          return none;
        }
      },
      static_cast<const CurveKind&>(c));
}

TEST(ConicBeziers, StayOnTheExactCurveAtEveryScale) {
  Rng rng(20261214);
  for (int kind = 0; kind < 4; ++kind) {
    double worst_ratio = 0;
    for (int trial = 0; trial < 300; ++trial) {
      Curve c = random_conic(rng, kind);
      const Frame& f = frame_of(c);
      double scale = conic_scale(c, f);
      auto [t0, t1] = c.domain();
      SCOPED_TRACE(testing::Message() << curve_kind_names[c.index()] << " trial " << trial);

      auto whole = c.beziers_whole();
      ASSERT_FALSE(whole.empty());
      EXPECT_TRUE(near(whole.front().points[0], c.point(t0), 1e-14 * scale));
      EXPECT_TRUE(near(whole.back().points[3], c.point(t1), 1e-14 * scale));
      double err = worst_off_conic(c, whole);
      EXPECT_LE(err, 1e-12 * scale);
      worst_ratio = std::max(worst_ratio, err / scale);

      // The piece between two points of the curve, either way round.
      auto between = c.beziers_between(c.point(t0), c.point(t1), t1 > t0);
      ASSERT_FALSE(between.empty());
      EXPECT_LE(worst_off_conic(c, between), 1e-12 * scale);
      EXPECT_TRUE(near(between.front().points[0], c.point(t0), 1e-12 * scale));
      EXPECT_TRUE(near(between.back().points[3], c.point(t1), 1e-12 * scale));
    }
    RecordProperty(std::string(curve_kind_names[static_cast<std::size_t>(kind) + 1]) + "_worst_ratio",
                   orvalinth::sci(worst_ratio));
  }
}

TEST(ConicBeziers, WeightsAndExactForms) {
  Curve parabola = Parabola{1, {0, 1}, {}};
  auto p = conic_bezier(parabola, 1, 3);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->weights, (std::array<double, 4>{1, 1, 1, 1}));
  for (int k = 0; k <= 8; ++k) EXPECT_TRUE(near(p->point(k / 8.0), parabola.point(1 + 2 * k / 8.0), 1e-14));

  Curve hyperbola = Hyperbola{2, 1, {0, 1}, {}};
  auto h = conic_bezier(hyperbola, -0.5, 1.5);
  ASSERT_TRUE(h);
  EXPECT_DOUBLE_EQ(h->weights[1], (1 + 2 * std::cosh(1.0)) / 3);
  EXPECT_DOUBLE_EQ(h->weights[2], (1 + 2 * std::cosh(1.0)) / 3);
  EXPECT_TRUE(near(h->point(0), hyperbola.point(-0.5), 1e-15));
  EXPECT_TRUE(near(h->point(1), hyperbola.point(1.5), 1e-15));
  EXPECT_FALSE(conic_bezier(Curve(Circle{1, {0, 1}, {}}), 0, 1));

  // beziers_between takes the conic parameters of the given points, whatever the sense.
  auto between = parabola.beziers_between({1, 2, 0}, {9, 6, 0}, false);
  ASSERT_EQ(between.size(), 1u);
  EXPECT_EQ(between[0].weights, (std::array<double, 4>{1, 1, 1, 1}));
  EXPECT_TRUE(near(between[0].points[0], {1, 2, 0}, 1e-15));
  EXPECT_TRUE(near(between[0].points[3], {9, 6, 0}, 1e-15));
}

TEST(CurveBeziers, LinesAndWholeCurves) {
  Curve line = Line{{0, 0, 0}, {3, 0, 0}};
  auto whole = line.beziers_whole();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].points, (std::array<Vec3, 4>{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{3, 0, 0}}));
  EXPECT_EQ(whole[0].weights, (std::array<double, 4>{1, 1, 1, 1}));
  EXPECT_EQ(line.sample_between({0, 0, 0}, {3, 0, 0}, true), (std::vector<Vec3>{{0, 0, 0}, {3, 0, 0}}));
  auto between = line.beziers_between({0, 0, 0}, {3, 0, 0}, true);
  ASSERT_EQ(between.size(), 1u);
  EXPECT_EQ(between[0].points, whole[0].points);
  // Between points that are not the stored ends: the given points count.
  auto inner = line.beziers_between({1, 0, 0}, {2, 0, 0}, true);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].points[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(inner[0].points[3], (Vec3{2, 0, 0}));

  EXPECT_TRUE(Curve(Unsupported{"x"}).beziers_whole().empty());
  EXPECT_TRUE(Curve(Unsupported{"x"}).to_beziers(0.1).empty());
  EXPECT_TRUE(Curve(Sampled{{{0, 0, 0}, {1, 0, 0}}, {0, 1}}).beziers_whole().empty());
  EXPECT_EQ(Curve(Circle{1, {0, 2 * pi}, {}}).beziers_whole().size(), 4u);
}

TEST(CurveBeziers, CircleBetweenPointsFollowsTheSense) {
  Curve c = Circle{1, {0, 2 * pi}, {}};
  const struct {
    bool same_sense;
    double sweep;
    std::size_t pieces;
  } cases[] = {{true, pi / 2, 1}, {false, -3 * pi / 2, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.same_sense);
    auto pieces = c.beziers_between({1, 0, 0}, {0, 1, 0}, k.same_sense);
    ASSERT_EQ(pieces.size(), k.pieces);
    EXPECT_TRUE(near(pieces.front().points[0], {1, 0, 0}, 1e-15));
    EXPECT_TRUE(near(pieces.back().points[3], {0, 1, 0}, 1e-15));
    // The first piece's midpoint lies at the start angle plus half its share of the sweep.
    double a = k.sweep / static_cast<double>(k.pieces) / 2;
    EXPECT_TRUE(near(pieces.front().point(0.5), {std::cos(a), std::sin(a), 0}, 1e-15));
  }
  auto [a0, a1] = arc_angles({}, {1, 0, 0}, {1, 0, 0}, true, 1, 1);
  EXPECT_DOUBLE_EQ(a1 - a0, 2 * pi);
  std::tie(a0, a1) = arc_angles({}, {1, 0, 0}, {1, 0, 0}, false, 1, 1);
  EXPECT_DOUBLE_EQ(a1 - a0, -2 * pi);
  EXPECT_EQ(c.beziers_between({1, 0, 0}, {1, 0, 0}, true).size(), 4u);

  auto full = c.sample_between({1, 0, 0}, {1, 0, 0}, true);
  EXPECT_EQ(full.front(), (Vec3{1, 0, 0}));
  EXPECT_EQ(full.back(), (Vec3{1, 0, 0}));
  EXPECT_GT(full.size(), 12u);
  // Once around counter-clockwise: the second point is above the x axis.
  EXPECT_GT(full[1].y, 0);
}

TEST(CurveBeziers, TrimmedSenseAndNesting) {
  Curve basis = Circle{2, {0.3, 2.9}, {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  Curve back = Trimmed{false, basis};
  auto forwards = basis.to_beziers(0.01);
  auto backwards = back.to_beziers(0.01);
  ASSERT_EQ(forwards.size(), backwards.size());
  for (std::size_t i = 0; i < forwards.size(); ++i) {
    const auto& f = forwards[forwards.size() - 1 - i];
    EXPECT_EQ(backwards[i].points, (std::array<Vec3, 4>{f.points[3], f.points[2], f.points[1], f.points[0]}));
    EXPECT_EQ(backwards[i].weights, (std::array<double, 4>{f.weights[3], f.weights[2], f.weights[1], f.weights[0]}));
  }
  EXPECT_EQ(back.beziers_whole().front().points, forwards.front().points);  // sense not applied

  Vec3 s = basis.point(0.5), e = basis.point(2.0);
  auto flip = back.beziers_between(s, e, true);
  auto direct = basis.beziers_between(s, e, false);
  ASSERT_EQ(flip.size(), direct.size());
  EXPECT_EQ(flip.front().points, direct.front().points);
  EXPECT_EQ(back.sample_between(s, e, true), basis.sample_between(s, e, false));

  Curve twice = Trimmed{false, Curve(Trimmed{false, basis})};
  EXPECT_EQ(twice.sample_between(s, e, true), basis.sample_between(s, e, true));
  EXPECT_EQ(twice.to_beziers(0.01).front().points, forwards.front().points);
  EXPECT_EQ(twice.beziers_between(s, e, true).front().points, basis.beziers_between(s, e, true).front().points);
}

TEST(CurveBeziers, SampledCurvesWalk) {
  Curve corner = Sampled{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2}};
  EXPECT_EQ(corner.sample_between({5, 5, 5}, {6, 6, 6}, false),
            (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  // Tolerance 0 walks with 1e-12: the corner at t = 1 is reached by halving [0, 2] once, the
  // straight halves need no further split.
  auto pieces = corner.to_beziers(0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].points[3], (Vec3{1, 0, 0}));

  // A corner off the halving grid is approached until depth 12: 4096 pieces at most.
  Curve off_grid = Sampled{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 0.3, 1}};
  auto fine = off_grid.to_beziers(0);
  EXPECT_GT(fine.size(), 12u);
  EXPECT_LE(fine.size(), 4096u);
  for (std::size_t i = 1; i < fine.size(); ++i) EXPECT_EQ(fine[i].points[0], fine[i - 1].points[3]);
  auto coarse = off_grid.to_beziers(0.1);
  EXPECT_LT(coarse.size(), fine.size());

  // A corner that subdivision cannot resolve stops at the depth limit.
  std::vector<Vec3> walked{{0, 0, 0}};
  walk(off_grid, 0, walked, 0, 1, 0);
  EXPECT_LE(walked.size(), 4097u);
  EXPECT_EQ(walked.back(), (Vec3{1, 1, 0}));

  Curve lonely = Sampled{{{2, 3, 4}}, {0}};
  auto collapsed = lonely.to_beziers(0.1);
  ASSERT_EQ(collapsed.size(), 1u);
  EXPECT_EQ(collapsed[0].points[0], (Vec3{2, 3, 4}));
  EXPECT_EQ(collapsed[0].points[3], (Vec3{2, 3, 4}));
  EXPECT_TRUE(lonely.beziers_between({0, 0, 0}, {1, 0, 0}, true).empty());
  auto empty = Curve(Sampled{}).to_beziers(0.1);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].points[0], (Vec3{0, 0, 0}));
}

NurbsCurve open_wave() {
  return NurbsCurve::make(3, {{0, 0, 0}, {1, 2, 0}, {2, -1, 0}, {3, 1, 1}, {4, 0, 0}, {5, 1, 0}}, std::nullopt,
                          {0, 0, 0, 0, 1, 2, 3, 3, 3, 3});
}

TEST(SplineArcs, OpenAndClosedCurves) {
  NurbsCurve open = open_wave();
  Vec3 a = open.point(0.5), b = open.point(2.25);
  auto forwards = spline_arcs(open, a, b, true);
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_NEAR(forwards[0].first, 0.5, 1e-6);
  EXPECT_NEAR(forwards[0].second, 2.25, 1e-6);
  auto reverse = spline_arcs(open, a, b, false);  // the sense does not matter on an open curve
  ASSERT_EQ(reverse.size(), 1u);
  EXPECT_EQ(reverse[0], forwards[0]);

  NurbsCurve loop = closed_loop();
  auto [d0, d1] = loop.domain();
  Vec3 late = loop.point(d0 + 0.8 * (d1 - d0)), early = loop.point(d0 + 0.2 * (d1 - d0));
  auto across = spline_arcs(loop, late, early, true);
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[0].second, d1);
  EXPECT_EQ(across[1].first, d0);
  auto back_across = spline_arcs(loop, early, late, false);
  ASSERT_EQ(back_across.size(), 2u);
  EXPECT_EQ(back_across[0].second, d0);
  EXPECT_EQ(back_across[1].first, d1);
  // Starting exactly on the seam leaves one interval.
  auto from_seam = spline_arcs(loop, loop.point(d0), early, false);
  EXPECT_EQ(from_seam.size(), 1u);
  auto whole = spline_arcs(loop, late, late, false);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (Range{d1, d0}));
}

TEST(SplineArcs, BeziersAndSamplesAcrossTheSeam) {
  Curve loop = closed_loop();
  NurbsCurve n = closed_loop();
  auto [d0, d1] = n.domain();
  Vec3 late = n.point(d0 + 0.8 * (d1 - d0)), early = n.point(d0 + 0.2 * (d1 - d0));
  auto pieces = loop.beziers_between(late, early, true);
  ASSERT_FALSE(pieces.empty());
  EXPECT_TRUE(near(pieces.front().points[0], late, 1e-6));
  EXPECT_TRUE(near(pieces.back().points[3], early, 1e-6));
  for (const auto& b : pieces)
    for (int k = 0; k <= 4; ++k) {
      Vec3 p = b.point(k / 4.0);
      EXPECT_TRUE(near(p, n.point(n.nearest_parameter(p)), 1e-9));
    }
  auto samples = loop.sample_between(late, early, true);
  EXPECT_EQ(samples.front(), late);
  EXPECT_EQ(samples.back(), early);
  // The run crosses the seam: it passes near the curve's start point.
  double nearest_seam = 1e9;
  for (const auto& p : samples) nearest_seam = std::min(nearest_seam, (p - n.point(d0)).length());
  EXPECT_LT(nearest_seam, 0.05);
}

TEST(CurveSampling, MalformedNurbsAndTinyArcs) {
  Curve bad = NurbsCurve::make(3, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 1});
  EXPECT_EQ(bad.sample_between({0, 0, 0}, {1, 1, 1}, true), (std::vector<Vec3>{{0, 0, 0}, {1, 1, 1}}));
  EXPECT_EQ(bad.beziers_between({0, 0, 0}, {1, 1, 1}, true).size(), 1u);
  EXPECT_TRUE(bad.beziers_whole().empty());

  Frame f{{3, 4, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Curve tiny = Circle{1e-12, {0, pi}, f};
  Vec3 s = tiny.point(0.3);
  auto points = tiny.sample_between(s, s, true);
  // Thinning never works below 1e-9, so the whole tiny circle thins to its two coinciding ends.
  EXPECT_EQ(points.size(), 2u);
  EXPECT_EQ(points.front(), s);
  EXPECT_EQ(points.back(), s);
  // End points closer than 1e-9 count as one: on so small a circle every run is a whole turn,
  // which still starts and ends exactly on the given points.
  const Vec3 e = tiny.point(0.3 + pi / 2);
  auto quarter = tiny.sample_between(s, e, true);
  ASSERT_GE(quarter.size(), 2u);
  EXPECT_EQ(quarter.front(), s);
  EXPECT_EQ(quarter.back(), e);
}

// Largest distance of the exact curve (dense parameters over [a, b]) from the polyline.
double worst_off_polyline(const std::vector<Vec3>& poly, const auto& f, double a, double b) {
  auto to_segment = [](const Vec3& p, const Vec3& q, const Vec3& x) {
    Vec3 d = q - p;
    double l2 = d.length_squared();
    double u = l2 > 0 ? std::clamp((x - p).dot(d) / l2, 0.0, 1.0) : 0.0;
    return (x - (p + d * u)).length();
  };
  double worst = 0;
  for (int k = 0; k <= 4000; ++k) {
    Vec3 x = f(a + (b - a) * k / 4000.0);
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) best = std::min(best, to_segment(poly[i], poly[i + 1], x));
    worst = std::max(worst, best);
  }
  return worst;
}

double box_tolerance(const auto& f, double a, double b) {
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(f(a));
  for (int k = 0; k <= 8; ++k) box.add(f(a + (k * (b - a)) / 8.0));
  return 0.001 * std::max(box.diagonal(), 1e-9);
}

TEST(CurveSampling, RespectsItsTolerance) {
  Rng rng(77);
  double worst = 0;
  // Refinement puts every chord's midpoint within tol of the curve and thinning drops only points
  // within tol of the kept chords, so the curve stays within twice the tolerance of the polyline.
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    Frame f = rng.frame(rng.in_box(100));
    double size = rng.log_uniform(1e-3, 1e3);
    double t0 = rng.uniform(-3, 3), t1 = t0 + rng.uniform(0.1, 6);
    const Curve curves[] = {Circle{size, {t0, t1}, f}, Ellipse{size, size / 3, {t0, t1}, f},
                            Parabola{size, {t0 / 2, t1 / 2}, f}, Hyperbola{size, size * 2, {t0 / 2, t1 / 2}, f}};
    for (const Curve& c : curves) {
      SCOPED_TRACE(curve_kind_names[c.index()]);
      auto [a, b] = c.domain();
      Vec3 s = c.point(a), e = c.point(b);
      auto poly = c.sample_between(s, e, true);
      ASSERT_GE(poly.size(), 2u);
      EXPECT_EQ(poly.front(), s);
      EXPECT_EQ(poly.back(), e);
      auto eval = [&](double t) { return c.point(t); };
      double tol = box_tolerance(eval, a, b);
      double off = worst_off_polyline(poly, eval, a, b);
      EXPECT_LE(off, 2 * tol);
      worst = std::max(worst, off / tol);
      // No more points than the tolerance needs: a chord between kept points is not trivially short.
      EXPECT_LT(poly.size(), 200u);
    }
  }
  RecordProperty("worst_deviation_in_tolerances", orvalinth::sci(worst));
  NurbsCurve wave = open_wave();
  auto poly = Curve(wave).sample_between(wave.point(0), wave.point(3), true);
  auto eval = [&](double t) { return wave.point(t); };
  EXPECT_LE(worst_off_polyline(poly, eval, 0, 3), 2 * box_tolerance(eval, 0, 3));
}

// The adaptive sampling written plainly: every gap of every pass measured anew.
std::vector<Vec3> plain_adaptive(const auto& f, double a, double b) {
  static constexpr double fractions[12] = {0.0,       1.0 / 12, 1.0 / 6, 0.25,     1.0 / 3, 5.0 / 12,
                                           0.5,       7.0 / 12, 2.0 / 3, 0.75,     5.0 / 6, 11.0 / 12};
  std::vector<std::pair<double, Vec3>> current;
  for (double fr : fractions) current.emplace_back(a + (b - a) * fr, f(a + (b - a) * fr));
  current.emplace_back((b - a) + a, f((b - a) + a));
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(f(current[0].first));
  for (int k = 0; k <= 8; ++k) box.add(f(current[0].first + (k * (current[12].first - current[0].first)) * (1.0 / 8.0)));
  const double tol = 0.001 * std::fmax(box.diagonal(), 1e-9);
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<std::pair<double, Vec3>> next;
    bool inserted = false;
    for (std::size_t j = 0; j + 1 < current.size(); ++j) {
      next.push_back(current[j]);
      const auto& [ta, pa] = current[j];
      const auto& [tb, pb] = current[j + 1];
      if ((pb - pa).length() <= tol) continue;
      const double m = (ta + tb) * 0.5;
      const Vec3 pm = f(m);
      if ((pm - (pa + pb) * 0.5).length() > tol) {
        next.emplace_back(m, pm);
        inserted = true;
      }
    }
    next.push_back(current.back());
    current = std::move(next);
    if (!inserted) break;
  }
  std::vector<Vec3> out;
  for (const auto& s : orvalinth::flatten::simplify_params(current, tol)) out.push_back(s.second);
  return out;
}

// The sampling measures a gap that keeps no midpoint once, and takes the box's points where the
// start samples or the first pass's midpoints fall on the same parameters: the polyline is the
// plain sampling's, bit for bit, on a spline whose long straight stretch is settled early while a
// tight wiggle takes every pass, on conics, and on circle and ellipse arcs of several sweeps
// (whose first pass splits every gap).
TEST(CurveSampling, SettledGapsGiveThePlainSamplesBitForBit) {
  const NurbsCurve wiggle = NurbsCurve::make(
      3, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10.2, 0.5, 0}, {10.4, -0.5, 0}, {10.6, 0.5, 0}, {11, 0, 0}, {20, 0, 1}},
      std::nullopt, {0, 0, 0, 0, 0.3, 0.5, 0.55, 0.6, 1, 1, 1, 1});
  const Curve spline = wiggle;
  for (const auto& [a, b] : {std::pair{0.0, 1.0}, std::pair{0.1, 0.9}, std::pair{0.52, 0.58}}) {
    SCOPED_TRACE(testing::Message() << a << " " << b);
    const Vec3 start = wiggle.point(a), end = wiggle.point(b);
    std::vector<Vec3> expected;
    for (const auto& [from, to] : spline_arcs(wiggle, start, end, true)) {
      const std::vector<Vec3> piece = plain_adaptive([&](double t) { return wiggle.point(t); }, from, to);
      expected.insert(expected.end(), piece.begin() + (expected.empty() ? 0 : 1), piece.end());
    }
    ASSERT_GE(expected.size(), 2u);
    expected.front() = start;
    expected.back() = end;
    const std::vector<Vec3> got = spline.sample_between(start, end, true);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Vec3)), 0);
  }
  const Frame f{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (const Curve& c : {Curve{Parabola{0.5, {-4, 4}, f}}, Curve{Hyperbola{1, 3, {-2, 2.5}, f}}}) {
    SCOPED_TRACE(curve_kind_names[c.index()]);
    const auto [a, b] = c.domain();
    const std::vector<Vec3> expected = plain_adaptive([&](double t) { return c.point(t); }, a, b);
    const std::vector<Vec3> got = c.sample_between(c.point(a), c.point(b), true);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Vec3)), 0);
  }
  struct Arc {
    double rx, ry, a0, a1;
  };
  for (const Arc& arc : {Arc{2, 2, 0, pi}, Arc{0.7, 0.7, -2.9, 3.1}, Arc{3, 1, 0.3, 0.3 - 2 * pi}, Arc{5, 0.2, -1, 0.1},
                         Arc{1e3, 1e3, 1.2345, 1.2346}}) {
    SCOPED_TRACE(testing::Message() << arc.rx << " " << arc.ry << " " << arc.a0 << " " << arc.a1);
    const auto on_arc = [&](double t) { return f.origin + f.x * (arc.rx * std::cos(t)) + f.y * (arc.ry * std::sin(t)); };
    const std::vector<Vec3> expected = plain_adaptive(on_arc, arc.a0, arc.a1);
    const auto samples = flatten_arc(f, arc.rx, arc.ry, arc.a0, arc.a1);
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      EXPECT_EQ(std::memcmp(&samples[i].second, &expected[i], sizeof(Vec3)), 0) << i;
  }
}

TEST(CurveSampling, FlattenArcKeepsAnglesWithPoints) {
  Frame f{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto samples = flatten_arc(f, 2, 1, 0, pi);
  ASSERT_GE(samples.size(), 3u);
  EXPECT_EQ(samples.front().first, 0.0);
  EXPECT_EQ(samples.back().first, pi);
  for (const auto& [angle, p] : samples) EXPECT_TRUE(near(p, {2 * std::cos(angle), std::sin(angle), 0}, 1e-15));
  auto points = arc(f, {2, 0, 0}, {-2, 0, 0}, true, 2, 1);
  ASSERT_EQ(points.size(), samples.size());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(near(points[i], samples[i].second, 1e-15));
}

}  // namespace
