// Exact curve kinds: evaluation, domains, point runs, conic parameters, displacement, NURBS forms
// and the periodic branch rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "geometry_support.hpp"
#include "orvalinth/nurbs/geometry.hpp"

namespace {

using namespace orvalinth::nurbs::geometry;
using geometry_support::near;
using geometry_support::pi;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;

// An arc of radius r from angle t0 to t1. In the default frame angle 0 lies on +x and pi / 2 on
// +y, which the expected points below rely on.
Curve circle(double r, double t0, double t1, Frame f = {}) { return Circle{r, {t0, t1}, f}; }

// An L-shaped polyline whose corner (1, 0, 0) sits at parameter 1, so 1.5 is halfway up the second
// leg.
Curve sampled_corner() { return Sampled{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2}}; }

TEST(CurveLine, EvaluatesAndExtrapolates) {
  Curve line = Line{{0, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(line.point(0.5), (Vec3{1, 0, 0}));
  EXPECT_EQ(line.point(2), (Vec3{4, 0, 0}));
  EXPECT_EQ(line.domain(), (Range{0, 1}));
  // A line reports no parameter even for a point lying on it; in these tests only parabolas and
  // hyperbolas, bare or trimmed, answer param_of.
  EXPECT_FALSE(line.param_of({1, 0, 0}));
  EXPECT_EQ(line.between(0, 1), (std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}}));
  EXPECT_TRUE(line.interior_params().empty());
  auto n = line.as_nurbs();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->degree, 1u);
  EXPECT_EQ(n->knots, (std::vector<double>{0, 0, 1, 1}));
  EXPECT_EQ(n->weights, (std::vector<double>{1, 1}));
}

TEST(CurveCircle, QuarterArcPointsRunAndNurbs) {
  Curve c = circle(2, 0, pi / 2);
  EXPECT_EQ(c.domain(), (Range{0, pi / 2}));
  EXPECT_TRUE(near(c.point(pi / 2), {0, 2, 0}, 1e-15));
  EXPECT_TRUE(near(c.point(pi), {-2, 0, 0}, 1e-15));  // outside the range, same formula
  auto run = c.between(0, pi / 2);
  // 17 points make 16 intervals with both ends included.
  ASSERT_EQ(run.size(), 17u);
  for (const auto& p : run) EXPECT_NEAR(p.length(), 2.0, 1e-15);
  EXPECT_TRUE(near(run.front(), {2, 0, 0}, 0));
  EXPECT_TRUE(near(run.back(), {0, 2, 0}, 1e-15));

  auto n = c.as_nurbs();
  ASSERT_TRUE(n);
  ASSERT_EQ(n->points.size(), 3u);
  EXPECT_TRUE(near(n->points[0], {2, 0, 0}, 1e-15));
  // The middle control point is where the end tangents meet, outside the arc, and its weight
  // cos(pi / 4) pulls the curve back. Halfway, x = (2 + 2 * 0.7071 * 2) / (2 + 2 * 0.7071) =
  // 1.4142, and y is the same, so the radius is 2 again.
  EXPECT_TRUE(near(n->points[1], {2, 2, 0}, 2e-15));
  EXPECT_TRUE(near(n->points[2], {0, 2, 0}, 1e-15));
  EXPECT_EQ(n->weights[0], 1.0);
  EXPECT_DOUBLE_EQ(n->weights[1], std::cos(pi / 4));
  EXPECT_EQ(n->knots, (std::vector<double>{0, 0, 0, 1, 1, 1}));
}

TEST(CurveCircle, ArcNurbsPieceCounts) {
  const struct {
    double t0, t1;
    // One piece covers at most a quarter turn and there is at least one: a sweep of 3 is 1.91
    // quarters, hence 2 pieces, and the sign does not matter. An excess of 1e-9 over a quarter
    // already needs a second piece, while rounding in 2 * pi must not produce a fifth.
    std::size_t pieces;
  } cases[] = {{0, 2 * pi, 4}, {0, pi / 2, 1}, {0, pi / 2 + 1e-9, 2}, {1, 1, 1}, {0, -pi, 2}, {0, 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t1);
    Frame f{{1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    NurbsCurve n = arc_nurbs(f, 3, 1.5, c.t0, c.t1);
    // Neighbouring quadratic pieces share an end point, giving 2n + 1 points, and a knot list is
    // longer than the points by degree + 1 = 3. A full turn has 9 points and 12 knots.
    ASSERT_EQ(n.points.size(), 2 * c.pieces + 1);
    ASSERT_EQ(n.knots.size(), 2 * c.pieces + 4);
    EXPECT_EQ(n.knots.front(), 0.0);
    EXPECT_EQ(n.knots.back(), static_cast<double>(c.pieces));
    EXPECT_TRUE(n.is_valid());
    // Every point of the NURBS form lies on the ellipse.
    for (int k = 0; k <= 40; ++k) {
      // The parameter counts pieces, from 0 to c.pieces, and is not the angle. In the frame's own
      // axes, dividing by the radii 3 and 1.5 maps the ellipse onto the unit circle.
      Vec3 local = geometry_support::local(f, n.point(static_cast<double>(c.pieces) * k / 40.0));
      EXPECT_NEAR(std::hypot(local.x / 3, local.y / 1.5), 1.0, 1e-14);
    }
    EXPECT_TRUE(near(n.point(0), f.place(3 * std::cos(c.t0), 1.5 * std::sin(c.t0)), 1e-14));
    EXPECT_TRUE(near(n.point(static_cast<double>(c.pieces)), f.place(3 * std::cos(c.t1), 1.5 * std::sin(c.t1)), 1e-14));
  }
  NurbsCurve full = arc_nurbs({}, 1, 1, 0, 2 * pi);
  EXPECT_EQ(full.knots, (std::vector<double>{0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}));
  NurbsCurve empty = arc_nurbs({}, 1, 1, 1, 1);
  // An empty sweep still yields one valid piece: its weight is cos(0) = 1 and its three control
  // points coincide.
  EXPECT_EQ(empty.weights[1], 1.0);
  EXPECT_EQ(empty.points[0], empty.points[1]);
  EXPECT_EQ(empty.points[1], empty.points[2]);
}

TEST(CurveCircle, ReversedRange) {
  Curve c = circle(1, pi / 2, 0);
  // The range keeps its direction instead of being sorted, so runs and control points below start
  // at pi / 2 and go back to 0.
  EXPECT_EQ(c.domain(), (Range{pi / 2, 0}));
  auto run = c.between(pi / 2, 0);
  EXPECT_TRUE(near(run.front(), {0, 1, 0}, 1e-15));
  EXPECT_TRUE(near(run.back(), {1, 0, 0}, 1e-15));
  auto n = c.as_nurbs();
  ASSERT_TRUE(n);
  ASSERT_EQ(n->points.size(), 3u);
  EXPECT_TRUE(near(n->points[0], {0, 1, 0}, 1e-15));
  EXPECT_TRUE(near(n->points[1], {1, 1, 0}, 1e-15));
  EXPECT_TRUE(near(n->points[2], {1, 0, 0}, 1e-15));
  EXPECT_DOUBLE_EQ(n->weights[1], std::cos(pi / 4));
}

TEST(CurveConic, ParabolaAndHyperbolaParameters) {
  Curve parabola = Parabola{1, {0, 3}, {}};
  // The parabola is (focal * t^2, 2 * focal * t); with focal 1 and t = 2 both are 4, and param_of
  // recovers t as y / (2 * focal).
  EXPECT_EQ(parabola.point(2), (Vec3{4, 4, 0}));
  EXPECT_EQ(parabola.param_of({4, 4, 0}), 2.0);
  EXPECT_EQ(parabola.param_of({9, 4, 0}), 2.0);  // only the y component counts
  // focal t^2 squares t first, as the displacement's focal (b^2 - a^2) does, so from the vertex
  // of an unmoved parabola the two agree to the last bit.
  Curve tenth = Parabola{0.1, {0, 3}, {}};
  EXPECT_EQ(tenth.point(3), tenth.displacement(0, 3));
  Curve hyperbola = Hyperbola{1, 1, {-1, 1}, {}};
  EXPECT_DOUBLE_EQ(*hyperbola.param_of({std::cosh(1.0), std::sinh(1.0), 0}), 1.0);
  EXPECT_FALSE(circle(1, 0, 1).param_of({1, 0, 0}));

  // Exact quadratic forms reproduce the conic at the parameter ends and stay on it between.
  for (const Curve& c : {parabola, hyperbola}) {
    auto n = c.as_nurbs();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->knots, (std::vector<double>{0, 0, 0, 1, 1, 1}));
    auto [t0, t1] = c.domain();
    EXPECT_TRUE(near(n->point(0), c.point(t0), 1e-14));
    EXPECT_TRUE(near(n->point(1), c.point(t1), 1e-14));
    for (int k = 0; k <= 20; ++k) {
      Vec3 p = n->point(k / 20.0);
      // The NURBS parameter k / 20 need not match the conic's own, so each point is first sent
      // back through param_of and then compared with the conic there.
      EXPECT_TRUE(near(p, c.point(*c.param_of(p)), 1e-13));
    }
  }
}

TEST(CurveConic, ParabolaBsplineKeepsTheParameter) {
  Frame f{{5, -1, 2}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  Curve parabola = Parabola{0.5, {2, -1.5}, f};
  auto b = parabola.as_bspline();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->weights, (std::vector<double>{1, 1, 1}));
  // The parabola's range was given backwards, 2 to -1.5, but a knot list must not decrease, so the
  // spline's domain comes out ascending.
  EXPECT_EQ(b->domain(), (std::pair<double, double>{-1.5, 2}));
  // The same t goes to both sides. This is what sets as_bspline apart from as_nurbs, whose knots
  // run from 0 to 1 whatever the conic's range.
  for (double t : {-1.5, -0.3, 0.0, 1.1, 2.0}) EXPECT_TRUE(near(b->point(t), parabola.point(t), 1e-14));
  EXPECT_FALSE(Curve(Hyperbola{1, 1, {0, 1}, {}}).as_bspline());
  EXPECT_FALSE(circle(1, 0, 1).as_bspline());
}

TEST(CurveNurbs, BsplineNeedsEqualWeights) {
  auto curve_with = [](std::vector<double> w) {
    return Curve(NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, std::move(w), {0, 0, 0, 1, 1, 1}));
  };
  // Equal weights cancel out of a rational curve, so it can be written without them. A difference
  // of 1e-13 counts as equal; a NaN weight must be refused, although it compares false with
  // everything.
  EXPECT_TRUE(curve_with({1, 1 + 1e-13, 1}).as_bspline());
  EXPECT_FALSE(curve_with({1, 2, 1}).as_bspline());
  EXPECT_FALSE(curve_with({1, std::nan(""), 1}).as_bspline());
}

TEST(CurveTrimmed, AnswersAsItsBasis) {
  Curve basis = circle(1.5, 0.2, 2.5, {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  Curve trimmed = Trimmed{false, basis};
  // The false flag is same_sense, yet it does not reverse evaluation: t means the same on the
  // trimmed curve as on its basis, also at -1.0, outside the range.
  for (double t : {-1.0, 0.2, 1.0, 2.5}) EXPECT_EQ(trimmed.point(t), basis.point(t));
  EXPECT_EQ(trimmed.domain(), basis.domain());
  EXPECT_EQ(trimmed.between(0.2, 2.5), basis.between(0.2, 2.5));
  EXPECT_EQ(trimmed.displacement(0.3, 1.7), basis.displacement(0.3, 1.7));
  EXPECT_EQ(trimmed.as_nurbs()->points, basis.as_nurbs()->points);
  EXPECT_EQ(trimmed.interior_params(), basis.interior_params());

  Curve parabola = Trimmed{true, Curve(Trimmed{false, Parabola{2, {0, 1}, {}}})};
  // The question passes through both trimmed layers. With focal 2, y = 8 gives t = 8 / 4 = 2,
  // which is not clamped to the range 0 to 1.
  EXPECT_EQ(parabola.param_of({0, 8, 0}), 2.0);
  EXPECT_TRUE(conic_control_and_weight(parabola, 0, 1));
  EXPECT_FALSE(Curve(Trimmed{true, Line{{0, 0, 0}, {1, 0, 0}}}).as_bspline());
}

TEST(CurveTrimmed, CopiesAreDeep) {
  Curve original = Trimmed{false, sampled_corner()};
  Curve copy = original;
  // Changes the original through its basis pointer. Had the copy shared that basis, its first
  // point would move too.
  std::get<Sampled>(*std::get<Trimmed>(original).basis).points[0] = {9, 9, 9};
  EXPECT_EQ(copy.point(-1), (Vec3{0, 0, 0}));
  EXPECT_EQ(original.point(-1), (Vec3{9, 9, 9}));
  EXPECT_FALSE(std::get<Trimmed>(copy).same_sense);

  Trimmed moved_from = std::get<Trimmed>(original);
  Trimmed taken = std::move(moved_from);
  Curve hollow = std::move(moved_from);  // no basis left: behaves as unsupported
  EXPECT_EQ(hollow.point(0.5), (Vec3{0, 0, 0}));
  EXPECT_EQ(hollow.domain(), (Range{0, 1}));
  EXPECT_TRUE(hollow.to_beziers(0.1).empty());
}

TEST(CurveSampled, InterpolationRules) {
  Curve s = sampled_corner();
  // A sampled curve clamps to its end points outside its parameters, whereas a line extrapolates.
  EXPECT_EQ(s.point(-1), (Vec3{0, 0, 0}));
  EXPECT_EQ(s.point(1.5), (Vec3{1, 0.5, 0}));
  EXPECT_EQ(s.point(5), (Vec3{1, 1, 0}));
  EXPECT_EQ(s.domain(), (Range{0, 2}));
  // A run holds both requested ends plus the samples strictly between them, in walking order, so
  // here the corner at 1 falls between 2 and 0.5.
  EXPECT_EQ(s.between(2, 0.5), (std::vector<Vec3>{{1, 1, 0}, {1, 0, 0}, {0.5, 0, 0}}));
  EXPECT_EQ(s.between(0.5, 2), (std::vector<Vec3>{{0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  EXPECT_EQ(s.interior_params(), (std::vector<double>{1}));
  EXPECT_EQ(s.displacement(0, 2), (Vec3{1, 1, 0}));

  Curve repeated = Sampled{{{0, 0, 0}, {1, 0, 0}}, {3, 3}};
  // Parameters that span nothing fall back to the range 0 to 1, as an unsupported curve's do.
  EXPECT_EQ(repeated.domain(), (Range{0, 1}));
  EXPECT_EQ(repeated.point(3), (Vec3{0, 0, 0}));  // a repeated parameter never divides by zero

  Curve empty = Sampled{};
  EXPECT_EQ(empty.point(0.3), (Vec3{0, 0, 0}));
  EXPECT_EQ(empty.between(0, 1), (std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}}));

  // More points than parameters: only the common length is interpolated.
  Curve uneven = Sampled{{{0, 0, 0}, {1, 0, 0}, {5, 5, 5}}, {0, 1}};
  EXPECT_EQ(uneven.point(0.5), (Vec3{0.5, 0, 0}));
  // Past the last parameter the answer is the last point of the list, even though that point has
  // no parameter of its own.
  EXPECT_EQ(uneven.point(7), (Vec3{5, 5, 5}));
  EXPECT_EQ(uneven.between(0, 0.5).size(), 2u);

  Curve nan = sampled_corner();
  // NaN fails every ordered comparison; the expected answer is the last point, the same as for a
  // parameter beyond the end.
  EXPECT_EQ(nan.point(std::nan("")), (Vec3{1, 1, 0}));
}

TEST(CurveUnsupported, DegenerateAnswers) {
  Curve u = Unsupported{"complex curve"};
  EXPECT_EQ(u.point(0.7), (Vec3{0, 0, 0}));
  EXPECT_EQ(u.domain(), (Range{0, 1}));
  EXPECT_EQ(u.between(0, 1), (std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(u.displacement(0, 1), (Vec3{0, 0, 0}));
  EXPECT_FALSE(u.as_nurbs());
  EXPECT_FALSE(u.as_bspline());
  EXPECT_TRUE(u.interior_params().empty());
  Curve copy = u;
  EXPECT_EQ(std::get<Unsupported>(copy).what, "complex curve");
  // The names are looked up by the variant's index, so their order must follow the order of the
  // curve kinds.
  EXPECT_EQ(curve_kind_names[u.index()], "Unsupported");
}

TEST(CurveNurbs, MalformedKnotsReadNothingOutside) {
  // Degree 3 needs at least 4 points, and even these 2 points would call for 6 knots instead of 2.
  // Evaluation answers with the origin, and the run below still has its 17 samples.
  Curve bad = NurbsCurve::make(3, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 1});
  EXPECT_EQ(bad.point(0.5), (Vec3{0, 0, 0}));
  auto [d0, d1] = bad.domain();
  EXPECT_TRUE(std::isfinite(d0) && std::isfinite(d1));
  EXPECT_TRUE(bad.interior_params().empty());
  EXPECT_EQ(bad.between(0, 1).size(), 17u);
}

TEST(CurveDisplacement, KeepsPrecisionFarFromTheOrigin) {
  Frame far{{1e9, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Curve c = circle(1, 0, 1, far);
  Vec3 d = c.displacement(0, 1e-9);
  EXPECT_NEAR(d.y, 1e-9, 1e-24);
  // The true x change is cos(1e-9) - 1, about -5e-19, so the bound accepts either that value or
  // zero.
  EXPECT_LE(std::fabs(d.x), 1e-18);
  EXPECT_EQ(d.z, 0.0);

  const Curve kinds[] = {Line{{1, 2, 3}, {4, 6, 3}}, Ellipse{2, 1, {0, 1}, far}, Parabola{0.5, {0, 1}, far},
                         Hyperbola{2, 3, {-1, 1}, far}, sampled_corner(),
                         NurbsCurve::make(2, {{1e9, 0, 0}, {1e9 + 1, 1, 0}, {1e9 + 2, 0, 0}}, std::nullopt,
                                          {0, 0, 0, 1, 1, 1})};
  for (const Curve& k : kinds) {
    SCOPED_TRACE(curve_kind_names[k.index()]);
    // The tolerance is loose because of the right-hand side: it subtracts points near 1e9, where
    // neighbouring doubles are about 1.2e-7 apart.
    EXPECT_TRUE(near(k.displacement(0.25, 0.75), k.point(0.75) - k.point(0.25), 1e-6));
  }
}

TEST(CurveNurbs, InteriorParamsOfNurbsAndSampled) {
  Curve n = NurbsCurve::make(3, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}, {5, 1, 0}}, std::nullopt,
                             {0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1});
  // The double knot at 0.5 is reported once and the end knots not at all, while the sampled curve
  // below keeps its repeated parameters.
  EXPECT_EQ(n.interior_params(), (std::vector<double>{0.5}));
  Curve s = Sampled{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {0, 1, 1, 1e-10, 2}};
  EXPECT_EQ(s.interior_params(), (std::vector<double>{1, 1}));  // duplicates kept, the near-end one dropped
}

// Whole periods are added until the value lies within half a period of the reference: -3.1 against
// 3.0 is 6.1 away and becomes 3.183. A value exactly half a period off, pi against 0, stays.
TEST(BranchBy, MovesToTheReferenceBranch) {
  const double tau = 2 * pi;
  const struct {
    std::optional<double> period;
    // The value is left alone when the period is missing, zero, negative or infinite, or the
    // reference is infinite. It also stays when very many turns away: 1e7 is about 1.6 million
    // turns from 0 and is kept, while 100 turns are taken off.
    double value, reference, expected;
  } cases[] = {
      {tau, 7, 0, 7 - tau},
      {tau, pi, 0, pi},
      {tau, -pi - 0.001, 0, pi - 0.001},
      {tau, 1e7, 0, 1e7},
      {std::nullopt, 9, 0, 9},
      {0.0, 9, 0, 9},
      {-1.0, 9, 0, 9},
      {tau, 9, std::numeric_limits<double>::infinity(), 9},
      {std::numeric_limits<double>::infinity(), 9, 0, 9},
      {tau, 100 * tau + 0.5, 0.25, 0.5},
      {tau, -3.1, 3.0, -3.1 + tau},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_NEAR(branch_by(c.period, c.value, c.reference), c.expected, 1e-12);
  }
  // A period far below the spacing of doubles near the value cannot move it and must not hang.
  EXPECT_TRUE(std::isfinite(branch_by(1e-300, 1.0 + 2.3e-16, 1.0)));
}

}  // namespace
