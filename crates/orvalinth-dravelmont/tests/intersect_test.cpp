/*
 * Checks the curves where two surfaces meet, from closed forms to sections found by marching.
 * Small builders turn a point and an axis into a surface, intersections_within takes a pair with
 * optional axial windows, a reach and a tolerance, and the resulting curves are split into Bezier
 * pieces and sampled. The samples are then measured against both surfaces, against exact lengths,
 * or for closure. Other tests call the parts used on the way directly: chaining pieces, distance
 * to a curve, axial windows, isocurves and a single march. Far-off, non-finite and tangent inputs
 * check that the work ends and stays bounded.
 */
#include "orvalinth_dravelmont/intersect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <variant>

namespace {

using namespace orvalinth_dravelmont::intersect;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::curve::NurbsCurve;

using std::numbers::pi;

// The axis z goes into the frame as given, so callers must pass a unit vector. The helper is
// whichever of x and y is not nearly parallel to z; otherwise subtracting its part along z would
// leave almost nothing to normalise. For the default z this gives the ordinary x, y, z axes.
Frame at(const Vec3& origin, const Vec3& z = {0, 0, 1}) {
  // A right-handed frame with the given z and any x across it.
  const Vec3 helper = std::fabs(z.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 x = (helper - z * helper.dot(z)).normalized_or({1, 0, 0});
  return Frame{origin, x, z.cross(x), z};
}

Surface plane(const Vec3& origin, const Vec3& normal) { return geo::Plane{at(origin, normal)}; }
Surface cylinder(const Vec3& origin, const Vec3& axis, double r) { return geo::Cylinder{at(origin, axis), r}; }
Surface sphere(const Vec3& centre, double r) { return geo::Sphere{at(centre), r}; }
Surface torus(const Vec3& centre, double major, double minor) { return geo::Torus{at(centre), major, minor}; }

// Points along a curve: 64 per Bezier piece.
std::vector<Vec3> samples(const Curve& curve) {
  // Where two pieces meet, the joint is sampled twice. The first and last entries are the curve's
  // two ends, which the closure test relies on.
  std::vector<Vec3> out;
  for (const auto& piece : curve.beziers_whole())
    for (int k = 0; k <= 64; ++k) out.push_back(piece.point(k / 64.0));
  return out;
}

// Adds up 4096 chords per piece, so the result falls slightly short of the true length. For a
// quarter circle cut evenly the loss is about 6 parts in a billion, far below the margins used
// here.
double length(const Curve& curve) {
  double total = 0;
  for (const auto& piece : curve.beziers_whole()) {
    Vec3 prev = piece.point(0);
    for (int k = 1; k <= 4096; ++k) {
      const Vec3 p = piece.point(k / 4096.0);
      total += p.distance(prev);
      prev = p;
    }
  }
  return total;
}

double total_length(const std::vector<Curve>& curves) {
  double total = 0;
  for (const Curve& c : curves) total += length(c);
  return total;
}

// The largest implicit value of the surface over the curve's samples.
double off_surface(const Curve& curve, const Surface& s) {
  double worst = 0;
  // A plane is measured directly as the distance along its normal. The other surfaces go through
  // implicit, whose result is dereferenced unchecked, so pass only surfaces that have an implicit
  // form.
  if (const auto* p = std::get_if<geo::Plane>(&s)) {
    for (const Vec3& x : samples(curve)) worst = std::fmax(worst, std::fabs(p->frame.z.dot(x - p->frame.origin)));
    return worst;
  }
  const auto f = implicit(s);
  for (const Vec3& x : samples(curve)) worst = std::fmax(worst, std::fabs((*f)(x)));
  return worst;
}

// Chained cubics share their end points, so n pieces have 3n + 1 control points: 13 points mean 4
// pieces. Curves of other kinds count as 0.
std::size_t pieces_of(const Curve& curve) {
  const auto* n = std::get_if<NurbsCurve>(&curve);
  return n ? (n->points.size() - 1) / 3 : 0;
}

// Compares the two ends to 1e-9, tighter than the tracing tolerance, so a loop that merely comes
// back near its start does not pass.
bool closed(const Curve& curve) {
  const auto pts = samples(curve);
  return pts.front().distance(pts.back()) < 1e-9;
}

TEST(Chain, WeightsScaledToTheSharedPoint) {
  const RationalBezier first{{Vec3{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}}, {1, 2, 2, 1}};
  const auto one = chain(std::span(&first, 1));
  ASSERT_TRUE(one);
  const auto& c1 = std::get<NurbsCurve>(*one);
  EXPECT_EQ(c1.weights, (std::vector<double>{1, 2, 2, 1}));
  EXPECT_EQ(c1.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));

  const RationalBezier second{{Vec3{3, 0, 0}, {4, -1, 0}, {5, -1, 0}, {6, 0, 0}}, {2, 4, 4, 2}};
  const std::vector<RationalBezier> two{first, second};
  const auto joined = chain(two);
  ASSERT_TRUE(joined);
  const auto& c2 = std::get<NurbsCurve>(*joined);
  EXPECT_EQ(c2.points.size(), 7u);
  // The second piece starts with weight 2 where the first ended with 1, so all its weights are
  // halved: 2, 4, 4, 2 becomes 1, 2, 2, 1. A common factor leaves a rational curve unchanged, and
  // the shared point can then be stored once, giving 4 + 3 = 7 points.
  EXPECT_EQ(c2.weights, (std::vector<double>{1, 2, 2, 1, 2, 2, 1}));
  EXPECT_EQ(c2.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));

  RationalBezier zero = first;
  zero.weights[2] = 0;
  // A weight must be finite and above zero here; a zero or NaN weight, like an empty list of
  // pieces, gives no curve.
  EXPECT_FALSE(chain(std::span(&zero, 1)));
  RationalBezier not_a_number = first;
  not_a_number.weights[1] = NAN;
  EXPECT_FALSE(chain(std::span(&not_a_number, 1)));
  EXPECT_FALSE(chain({}));
}

TEST(DistanceTo, SegmentsArcsAndUnsupported) {
  const Curve line = geo::Line{{0, 0, 0}, {1, 0, 0}};
  // The foot of (3, 4) on the line would be x = 3, past the segment's end, so it is clamped to (1,
  // 0) and the offsets are 2 and 4.
  EXPECT_DOUBLE_EQ(*distance_to(line, {3, 4, 0}), std::hypot(2.0, 4.0));
  const Curve quarter = geo::Circle{1, {0, pi / 2}, Frame{}};
  // At angle pi and at -pi/4 (raised to 7 pi / 4, then clamped) the nearest point is the end at pi / 2.
  const double to_end = std::hypot(-2.0 - 0.0, 0.0 - 1.0);
  EXPECT_NEAR(*distance_to(quarter, {-2, 0, 0}), to_end, 1e-12);
  EXPECT_NEAR(*distance_to(quarter, {std::sqrt(2.0), -std::sqrt(2.0), 0}),
              Vec3(std::sqrt(2.0), -std::sqrt(2.0) - 1, 0).length(), 1e-12);
  const Curve full = geo::Circle{1, {0, 2 * pi}, Frame{}};
  EXPECT_NEAR(*distance_to(full, {-2, 0, 0}), 1.0, 1e-12);
  // On the axis the angle is atan2(0, 0) = 0: the foot is the circle's point on x.
  EXPECT_NEAR(*distance_to(full, {0, 0, 3}), std::sqrt(10.0), 1e-12);
  const Curve ellipse = geo::Ellipse{2, 1, {0, 2 * pi}, Frame{}};
  // The nearest point of the ellipse to (0, 3) is the end of its short half-axis, (0, 1), at
  // distance 2.
  EXPECT_NEAR(*distance_to(ellipse, {0, 3, 0}), 2.0, 1e-6);
  EXPECT_FALSE(distance_to(geo::Unsupported{"complex curve"}, {0, 0, 0}));
  // A range read from a file far from the angle ends, without turning for ever.
  const Curve far_range = geo::Circle{1, {1e300, 2e300}, Frame{}};
  EXPECT_TRUE(distance_to(far_range, {1, 0, 0}));
}

TEST(Planes, LineThroughThePointNearestTheOrigin) {
  const auto ab = intersections_within(plane({0, 0, 0}, {1, 0, 0}), plane({0, 0, 0}, {0, 1, 0}), {}, 7, 1e-6);
  ASSERT_EQ(ab.size(), 1u);
  const auto& line = std::get<geo::Line>(ab[0]);
  // The direction is the first normal cross the second, here x cross y = +z, and the line runs by
  // the reach of 7 to both sides. Swapping the surfaces turns it round, as the next check shows.
  EXPECT_EQ(line.start, (Vec3{0, 0, -7}));
  EXPECT_EQ(line.end, (Vec3{0, 0, 7}));
  const auto ba = intersections_within(plane({0, 0, 0}, {0, 1, 0}), plane({0, 0, 0}, {1, 0, 0}), {}, 7, 1e-6);
  EXPECT_EQ(std::get<geo::Line>(ba[0]).start, (Vec3{0, 0, 7}));
  // Parallel planes have no common line; the cross product of their normals vanishes.
  EXPECT_TRUE(intersections_within(plane({0, 0, 0}, {0, 0, 1}), plane({0, 0, 2}, {0, 0, 1}), {}, 7, 1e-6).empty());
}

TEST(PlaneCylinder, ParallelAxisLinesCirclesAndEllipses) {
  const Surface cyl = cylinder({0, 0, 0}, {0, 0, 1}, 1);
  const struct {
    double distance;
    std::size_t lines;
  } cases[] = {{0.5, 2}, {1.0, 1}, {1.0000000005, 1}, {1.000000002, 0}};
  // The distance from the axis decides: below the radius two lines, at it one, beyond it none. An
  // excess of 5e-10 still counts as touching and 2e-9 does not, so this cut-off is much finer than
  // the tolerance of 1e-6 passed in.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    const auto curves = intersections_within(plane({c.distance, 0, 0}, {1, 0, 0}), cyl, {}, 10, 1e-6);
    ASSERT_EQ(curves.size(), c.lines);
    for (const Curve& curve : curves) EXPECT_TRUE(std::holds_alternative<geo::Line>(curve));
  }
  const auto two = intersections_within(plane({0.5, 0, 0}, {1, 0, 0}), cyl, {}, 10, 1e-6);
  // Both lines lie sqrt(1 - 0.25) from the middle of the chord, so they are 2 sqrt(0.75) apart.
  EXPECT_NEAR(std::get<geo::Line>(two[0]).start.distance(std::get<geo::Line>(two[1]).start), 2 * std::sqrt(0.75),
              1e-12);

  const auto across = intersections_within(plane({0, 0, 3}, {0, 0, 1}), cyl, {}, 10, 1e-6);
  ASSERT_EQ(across.size(), 1u);
  const auto& circle = std::get<geo::Circle>(across[0]);
  EXPECT_EQ(circle.radius, 1);
  EXPECT_NEAR(circle.frame.origin.distance({0, 0, 3}), 0, 1e-12);

  const Surface tilted = plane({0, 0, 0}, Vec3{1, 0, 1} / std::sqrt(2.0));
  const auto oblique = intersections_within(tilted, cyl, {}, 10, 1e-6);
  ASSERT_EQ(oblique.size(), 1u);
  const auto& nurbs = std::get<NurbsCurve>(oblique[0]);
  // The ellipse comes as four rational cubic pieces, 4 x 3 + 1 = 13 points, and the inner knots
  // are repeated three times, once per degree. It is exact, so the bound below is rounding and not
  // the tolerance.
  EXPECT_EQ(nurbs.points.size(), 13u);
  EXPECT_EQ(nurbs.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4}));
  EXPECT_LT(off_surface(oblique[0], tilted), 1e-12);
  EXPECT_LT(off_surface(oblique[0], cyl), 1e-12);
}

TEST(PlaneSphere, CircleOfRadiusRootThreeThenNothing) {
  const Surface s = sphere({0, 0, 0}, 2);
  const auto cut = intersections_within(plane({0, 0, 1}, {0, 0, 1}), s, {}, 10, 1e-6);
  ASSERT_EQ(cut.size(), 1u);
  // At height 1 in a sphere of radius 2 the circle has radius sqrt(4 - 1). At height 2 the plane
  // touches a single point, which gives no curve.
  EXPECT_NEAR(std::get<geo::Circle>(cut[0]).radius, std::sqrt(3.0), 1e-15);
  EXPECT_TRUE(intersections_within(plane({0, 0, 2}, {0, 0, 1}), s, {}, 10, 1e-6).empty());
}

TEST(PlaneCone, CirclesEllipsesAndNothingAtTheApex) {
  // Half-angle 30 degrees, radius 1 at v = 0, so the apex lies at v = -1 / tan 30.
  const double alpha = pi / 6;
  const Surface cone = geo::Cone{Frame{}, 1, alpha};
  const double apex = -1 / std::tan(alpha);
  // Through the apex, square to the axis, the section shrinks to a point, so nothing is returned.
  EXPECT_TRUE(intersections_within(plane({0, 0, apex}, {0, 0, 1}), cone, {}, 10, 1e-6).empty());
  // A normal 70 degrees from the axis puts the plane 20 degrees from it, less than the half-angle
  // of 30. The section would be a hyperbola, and none is returned.
  const double steep = 70 * pi / 180;
  EXPECT_TRUE(
      intersections_within(plane({0, 0, 1}, {std::sin(steep), 0, std::cos(steep)}), cone, {}, 10, 1e-6).empty());
  // This normal leans by atan 0.3, about 17 degrees, so the plane stands about 73 degrees from the
  // axis, well over 30, and cuts a closed ellipse.
  const Surface tilted = plane({0, 0, 1}, Vec3{0.3, 0, 1}.normalized_or({}));
  const auto ellipse = intersections_within(tilted, cone, {}, 10, 1e-6);
  ASSERT_EQ(ellipse.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<geo::Ellipse>(ellipse[0]));
  EXPECT_LT(off_surface(ellipse[0], tilted), 1e-12);
  EXPECT_LT(off_surface(ellipse[0], cone), 1e-12);
}

TEST(PlaneExtrusion, ProjectedProfile) {
  const Surface along = geo::Extrusion{geo::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 2}};
  const auto line = intersections_within(plane({0, 0, 3}, {0, 0, 1}), along, {}, 10, 1e-6);
  ASSERT_EQ(line.size(), 1u);
  // The profile is slid along the extrusion direction onto the plane. The direction's length of 2
  // does not limit it, so a plane at z = 3 still gets its line.
  EXPECT_EQ(std::get<geo::Line>(line[0]).start, (Vec3{0, 0, 3}));
  // This plane contains the extrusion direction, so no slide along it can bring the profile onto
  // the plane.
  EXPECT_TRUE(intersections_within(plane({0, 0, 0}, {1, 0, 0}), along, {}, 10, 1e-6).empty());
}

TEST(TwinPlanes, UnitCylindersAlongXAndY) {
  const Surface a = cylinder({0, 0, 0}, {1, 0, 0}, 1), b = cylinder({0, 0, 0}, {0, 1, 0}, 1);
  const auto& fa = std::get<geo::Cylinder>(a).frame;
  const auto& fb = std::get<geo::Cylinder>(b).frame;
  // Two cylinders of equal radius with crossing axes meet in two ellipses, which lie in the planes
  // halfway between the axes, here x = y and x = -y.
  const auto planes = twin_planes(1, 1, fa, fb);
  ASSERT_TRUE(planes);
  const double h = 1 / std::sqrt(2.0);
  EXPECT_NEAR(planes->first.z.distance({h, -h, 0}), 0, 1e-15);
  EXPECT_NEAR(planes->second.z.distance({h, h, 0}), 0, 1e-15);
  EXPECT_EQ(planes->first.origin, (Vec3{0, 0, 0}));
  // The split into two planes holds for equal radii alone; a difference of 2e-9 is already
  // refused.
  EXPECT_FALSE(twin_planes(1, 1.000000002, fa, fb));

  const auto curves = intersections_within(a, b, {}, 4, 1e-6);
  ASSERT_EQ(curves.size(), 2u);
  for (const Curve& c : curves) {
    EXPECT_LT(off_surface(c, a), 1e-12);
    EXPECT_LT(off_surface(c, b), 1e-12);
    EXPECT_TRUE(closed(c));
  }
}

TEST(PlaneTorus, ClosedFormsAcrossAndThroughTheAxis) {
  const Surface t = torus({0, 0, 0}, 3, 1);
  const auto across = intersections_within(plane({0, 0, 0.5}, {0, 0, 1}), t, {}, 10, 1e-6);
  ASSERT_EQ(across.size(), 2u);
  // At height 0.5 the tube of radius 1 is sqrt(1 - 0.25) wide to either side of the ring radius 3.
  // The outer circle is listed first.
  EXPECT_NEAR(std::get<geo::Circle>(across[0]).radius, 3 + std::sqrt(0.75), 1e-15);
  EXPECT_NEAR(std::get<geo::Circle>(across[1]).radius, 3 - std::sqrt(0.75), 1e-15);
  EXPECT_NEAR(std::get<geo::Circle>(across[1]).frame.origin.z, 0.5, 1e-15);
  // At height 1 the plane touches the torus along its top circle without crossing it, and such
  // contact gives no curve.
  EXPECT_TRUE(intersections_within(plane({0, 0, 1}, {0, 0, 1}), t, {}, 10, 1e-6).empty());
  // The torus is passed first here, so the pair must be recognised in either order.
  const auto middle = intersections_within(t, plane({0, 0, 0}, {0, 0, 1}), {}, 10, 1e-6);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(std::get<geo::Circle>(middle[0]).radius, 4);

  // A plane through the axis cuts the tube twice, in circles of the tube's radius centred 3 from
  // the axis on either side; the one at x = -3 comes first.
  const auto meridians = intersections_within(plane({0, 0, 0}, {0, 1, 0}), t, {}, 10, 1e-6);
  ASSERT_EQ(meridians.size(), 2u);
  for (const Curve& c : meridians) EXPECT_EQ(std::get<geo::Circle>(c).radius, 1);
  EXPECT_NEAR(std::get<geo::Circle>(meridians[0]).frame.origin.distance({-3, 0, 0}), 0, 1e-15);
}

TEST(PlaneTorus, TracedSectionsFollowBothSurfaces) {
  const Surface t = torus({0, 0, 0}, 3, 1);
  const double tol = 1e-6;
  // At x = 3 the plane passes outside the hole, whose radius is 2, so the section is one closed
  // loop. The plane at x = 5 misses the torus, which ends at x = 4.
  const Surface side = plane({3, 0, 0}, {1, 0, 0});
  const auto one = intersections_within(side, t, {}, 10, tol);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(closed(one[0]));
  EXPECT_LT(off_surface(one[0], side), tol);
  EXPECT_LT(off_surface(one[0], t), tol);
  EXPECT_TRUE(intersections_within(plane({5, 0, 0}, {1, 0, 0}), t, {}, 10, tol).empty());
  const Surface slanted = plane({0, 0, 0}, Vec3{-0.1, 0, 1}.normalized_or({}));
  const auto two = intersections_within(slanted, t, {}, 10, tol);
  ASSERT_EQ(two.size(), 2u);
  for (const Curve& c : two) {
    EXPECT_TRUE(closed(c));
    EXPECT_LT(off_surface(c, t), tol);
  }
  // The +1 branch comes first: tilted this way, at ring angle 0 it lies on the inner side of the tube.
  EXPECT_LT(samples(two[0]).front().x, 3);
  EXPECT_GT(samples(two[1]).front().x, 3);
}

TEST(PlaneTorus, FarFromTheOriginAtATinyToleranceStopsAtTheRounding) {
  // Rounding of coordinates near 1e5 exceeds the tolerance: every piece used to split to the
  // deepest level (2^16 pieces per sample pair).
  const double c = 1e5;
  const auto start = std::chrono::steady_clock::now();
  const auto far = plane_torus(20, 5, 1e-12, at({c + 22, c, 0}, {1, 0, 0}), at({c, c, 0}));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(far.size(), 1u);
  EXPECT_LT(pieces_of(far[0]), 5000u);
  EXPECT_LT(seconds, 1.0);
  // The same cut made at the origin, where rounding is tiny, gives the reference length for the
  // far one.
  const auto near = plane_torus(20, 5, 1e-12, at({22, 0, 0}, {1, 0, 0}), at({0, 0, 0}));
  ASSERT_EQ(near.size(), 1u);
  EXPECT_NEAR(length(far[0]), length(near[0]), 1e-6);
}

TEST(QuadricPair, SphereAndThinnerCylinderTracedOnce) {
  const Surface s = sphere({0, 0, 0}, 1), c = cylinder({0, 0, 0}, {0, 0, 1}, 0.5);
  const double tol = 1e-6;
  const auto curves = intersections_within(s, c, {}, 2, tol);
  ASSERT_EQ(curves.size(), 2u);
  double zs[2];
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(closed(curves[k]));
    EXPECT_LT(off_surface(curves[k], s), tol);
    EXPECT_LT(off_surface(curves[k], c), tol);
    zs[k] = samples(curves[k]).front().z;
    EXPECT_NEAR(std::fabs(zs[k]), std::sqrt(0.75), tol);
    // Both curves are circles of radius 0.5 at z = +-sqrt(1 - 0.25), so each is 2 pi x 0.5 = pi
    // long.
    EXPECT_NEAR(length(curves[k]), pi, 1e-5);
  }
  // One circle lies above and one below, so the two curves cannot be the same circle traced twice.
  EXPECT_LT(zs[0] * zs[1], 0);
  EXPECT_TRUE(intersections_within(sphere({5, 0, 0}, 1), c, {}, 12, tol).empty());
}

TEST(QuadricPair, CylindersOfDifferentRadiiCrossing) {
  const Surface a = cylinder({0, 0, 0}, {0, 0, 1}, 1), b = cylinder({0, 0, 0}, {1, 0, 0}, 0.5);
  const double tol = 1e-6;
  const auto curves = intersections_within(a, b, {}, 2, tol);
  // The thinner cylinder goes right through the wider one and leaves one closed loop where it
  // enters and one where it comes out.
  ASSERT_EQ(curves.size(), 2u);
  for (const Curve& c : curves) {
    EXPECT_TRUE(closed(c));
    EXPECT_LT(off_surface(c, a), tol);
    EXPECT_LT(off_surface(c, b), tol);
  }
}

TEST(QuadricPair, WindowsFromTrianglesFindCylindersFarFromTheOrigin) {
  // Two cylinders of radius 5 and 3 crossing at (1e3, 1e3, 1e3): seeding over +-reach in 96 steps
  // strides 83 units along each axis and misses them; windows built from the faces' corners do not.
  const Vec3 o{1e3, 1e3, 1e3};
  const Surface a = cylinder(o - Vec3{0, 0, 20}, {0, 0, 1}, 5), b = cylinder(o - Vec3{20, 0, 0}, {1, 0, 0}, 3);
  const double reach = 2 * 2e3, tol = 1e-6;
  const std::vector<Vec3> corners_a{o + Vec3{5, 0, -20}, o + Vec3{-5, 0, 20}};
  const std::vector<Vec3> corners_b{o + Vec3{-20, 3, 0}, o + Vec3{20, -3, 0}};
  const AxialWindows windows{axial_window(a, corners_a, tol), axial_window(b, corners_b, tol)};
  ASSERT_TRUE(windows.a && windows.b);
  // Positions are measured along the axis from the cylinder's origin at z = 980. The corners at
  // 980 and 1020 give 0 to 40, and a tenth of that span is added at both ends: -4 to 44.
  EXPECT_NEAR(windows.a->first, -4, 1e-9);
  EXPECT_NEAR(windows.a->second, 44, 1e-9);
  const auto curves = intersections_within(a, b, windows, reach, tol);
  ASSERT_EQ(curves.size(), 2u);
  for (const Curve& c : curves) {
    EXPECT_LT(off_surface(c, a), 1e-5);
    EXPECT_LT(off_surface(c, b), 1e-5);
  }
  // Moving both cylinders together changes no length, so this is the value expected of the same
  // pair near the origin in the section table.
  EXPECT_NEAR(total_length(curves), 38.7254454, 38.7254454e-3);
  // A sphere has no axis to measure along, so it gets no window.
  EXPECT_FALSE(axial_window(sphere(o, 1), corners_a, tol));
}

TEST(AxialWindow, MarginIsATenthOrTenTolerances) {
  const Surface c = cylinder({0, 0, 0}, {0, 0, 1}, 1);
  // The NaN corner must be passed over. The others span z from 2 to 5, and a tenth of 3 is 0.3,
  // more than ten tolerances at 0.01, which gives 1.7 to 5.3. Without corners there is no window.
  const std::vector<Vec3> corners{{1, 0, 2}, {0, 1, 5}, {0, 0, NAN}};
  const auto w = axial_window(c, corners, 1e-3);
  ASSERT_TRUE(w);
  EXPECT_NEAR(w->first, 1.7, 1e-12);
  EXPECT_NEAR(w->second, 5.3, 1e-12);
  EXPECT_FALSE(axial_window(c, {}, 1e-3));
}

TEST(Dispatch, FreeFormPairsGiveNothing) {
  const Surface rev = geo::Revolution{geo::Line{{1, 0, 0}, {1, 0, 1}}, {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1},
                                      {0, 2 * pi}, false};
  const Surface ext = geo::Extrusion{geo::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 2}};
  EXPECT_TRUE(intersections_within(rev, ext, {}, 10, 1e-6).empty());
}

// Lengths of the exact curves of the sections the kernel's intersect reports, beside OpenCASCADE's
// section lengths (bsection with lprops).
TEST(SectionLengths, ExactCurvesBesideOpenCascade) {
  const double tol = 1e-6;
  auto sum = [&](std::initializer_list<std::pair<Surface, Surface>> pairs) {
    double total = 0;
    for (const auto& [a, b] : pairs) total += total_length(intersections_within(a, b, {}, 400, tol));
    return total;
  };
  // Several lengths can be checked by hand. The spheres 8 apart meet in the smaller one's great
  // circle, 12 pi. The cone loses 0.5 of radius per unit, so its circles have radii 5 and 2.5,
  // together 15 pi. The plane at height 5 cuts the sphere in a circle of radius sqrt(75).
  const struct {
    const char* name;
    double length;
    double expected;
  } cases[] = {
      {"box and cylinder r 20", sum({{plane({0, 0, 0}, {0, 0, 1}), cylinder({50, 50, -10}, {0, 0, 1}, 20)},
                                     {plane({0, 0, 50}, {0, 0, 1}), cylinder({50, 50, -10}, {0, 0, 1}, 20)}}),
       251.327412},
      {"spheres 10 and 6", sum({{sphere({0, 0, 0}, 10), sphere({8, 0, 0}, 6)}}), 37.6991118},
      {"crossing cylinders r 5", sum({{cylinder({0, 0, -20}, {0, 0, 1}, 5), cylinder({-20, 0, 0}, {1, 0, 0}, 5)}}),
       76.4039558},
      {"crossing cylinders r 5 and 3",
       sum({{cylinder({0, 0, -20}, {0, 0, 1}, 5), cylinder({-20, 0, 0}, {1, 0, 0}, 3)}}), 38.7254454},
      {"torus and plane x = 22", sum({{torus({0, 0, 0}, 20, 5), plane({22, 0, 0}, {1, 0, 0})}}), 55.0712893},
      {"sphere and cylinder", sum({{sphere({0, 0, 0}, 10), cylinder({0, 0, -20}, {0, 0, 1}, 5)}}), 62.8318531},
      {"cone and slab", sum({{geo::Cone{Frame{{0, 0, -10}}, 10, -std::atan(0.5)}, plane({0, 0, 0}, {0, 0, 1})},
                             {geo::Cone{Frame{{0, 0, -10}}, 10, -std::atan(0.5)}, plane({0, 0, 5}, {0, 0, 1})}}),
       47.1238898},
      {"sphere and slab", sum({{sphere({0, 0, 0}, 10), plane({0, 0, 5}, {0, 0, 1})}}), 54.4139809},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The margin is relative, a thousandth of the expected length, since the lengths range from
    // about 38 to 251.
    EXPECT_NEAR(c.length, c.expected, 1e-3 * c.expected);
  }
}

TEST(Isocurve, EveryKind) {
  const Surface cyl = cylinder({0, 0, 0}, {0, 0, 1}, 2);
  // The flag chooses the direction: false holds u fixed and runs along v, true holds v fixed and
  // runs along u. The limits 3 and -1 are put in order, so the line starts at v = -1.
  const auto line = isocurve(cyl, false, 0.5, 3, -1);
  ASSERT_TRUE(line);
  EXPECT_EQ(std::get<geo::Line>(*line).start, cyl.point(0.5, -1));
  EXPECT_EQ(std::get<geo::Line>(*line).end, cyl.point(0.5, 3));
  const auto ring = isocurve(cyl, true, 1.5, 0, pi);
  ASSERT_TRUE(ring);
  EXPECT_EQ(std::get<geo::Circle>(*ring).radius, 2);
  EXPECT_EQ(std::get<geo::Circle>(*ring).range, (geo::Range{0, pi}));
  EXPECT_EQ(std::get<geo::Circle>(*ring).frame.origin, (Vec3{0, 0, 1.5}));
  const auto wrapped = isocurve(cyl, false, 4, 0, 1);
  // u is an angle on the cylinder, so 4 and 4 - 2 pi name the same straight line.
  EXPECT_NEAR(std::get<geo::Line>(*wrapped).start.distance(cyl.point(4 - 2 * pi, 0)), 0, 1e-12);

  const Surface s = sphere({0, 0, 0}, 3);
  EXPECT_FALSE(isocurve(s, true, 2, 0, 1));  // beyond the pole; a sphere is not closed in v
  EXPECT_EQ(std::get<geo::Circle>(*isocurve(s, true, 0, 0, 1)).radius, 3);
  const auto meridian = isocurve(s, false, 0, -1, 1);
  // The meridian's y axis is the sphere's own axis, so the angle on the circle equals the latitude
  // v.
  EXPECT_EQ(std::get<geo::Circle>(*meridian).frame.y, (Vec3{0, 0, 1}));

  EXPECT_FALSE(isocurve(plane({0, 0, 0}, {0, 0, 1}), true, 0, 0, 1));
  // The radius is 1 at v = 0 and shrinks as v falls; at v = -2 it would be negative, past the
  // apex, so there is no circle.
  EXPECT_FALSE(isocurve(geo::Cone{Frame{}, 1, pi / 4}, true, -2, 0, 1));

  const Surface t = torus({0, 0, 0}, 3, 1);
  // At v = 0 the curve is the outer rim, 3 + 1 = 4; with u held fixed it is the tube's own circle
  // of radius 1.
  EXPECT_EQ(std::get<geo::Circle>(*isocurve(t, true, 0, 0, 2 * pi)).radius, 4);
  EXPECT_EQ(std::get<geo::Circle>(*isocurve(t, false, 0, 0, 2 * pi)).radius, 1);

  const Surface ext = geo::Extrusion{geo::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}};
  const auto moved = isocurve(ext, true, 2, 0, 1);
  EXPECT_EQ(std::get<geo::Line>(*moved).start, (Vec3{0, 0, 2}));

  const Surface rev = geo::Revolution{geo::Line{{1, 0, 0}, {1, 0, 1}}, {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1},
                                      {0, 2 * pi}, false};
  const auto turned = isocurve(rev, false, 0.25, 0, 1);  // the profile turned a quarter
  ASSERT_TRUE(turned);
  EXPECT_NEAR(std::get<geo::Line>(*turned).start.distance({0, 1, 0}), 0, 1e-12);
  const auto parallel = isocurve(rev, true, 0.5, 0, 0.5);
  ASSERT_TRUE(parallel);
  // The parameter range 0 to 1 stands for the angles 0 to 2 pi, so 0.5 becomes pi, and 0.25 above
  // turned the profile's start from (1, 0, 0) to (0, 1, 0).
  EXPECT_NEAR(std::get<geo::Circle>(*parallel).range.second, pi, 1e-12);
  const Surface transposed = geo::Revolution{geo::Line{{1, 0, 0}, {1, 0, 1}}, {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1},
                                             {0, 2 * pi}, true};
  // A transposed revolution swaps u and v, so the flag that gave a circle above now gives the
  // turned profile line.
  EXPECT_TRUE(std::holds_alternative<geo::Line>(*isocurve(transposed, true, 0.25, 0, 1)));
}

TEST(NonFiniteInput, EmptyResultsWithoutHanging) {
  const Surface bad_sphere = sphere({NAN, 0, 0}, 1);
  EXPECT_TRUE(intersections_within(bad_sphere, cylinder({0, 0, 0}, {0, 0, 1}, 0.5), {}, 2, 1e-6).empty());
  EXPECT_TRUE(plane_torus(3, NAN, 1e-6, at({3, 0, 0}, {1, 0, 0}), at({0, 0, 0})).empty());
  EXPECT_TRUE(plane_torus(3, 1, 1e-6, at({3, 0, 0}, {1, 0, 0}), at({NAN, 0, 0})).empty());
  EXPECT_TRUE(intersections_within(plane({0, 0, 0}, {0, 0, 1}), sphere({0, 0, 0}, NAN), {}, 2, 1e-6).empty());
  const auto huge = intersections_within(sphere({0, 0, 0}, 1), cylinder({0, 0, 0}, {0, 0, 1}, 0.5), {}, INFINITY,
                                         1e-6);
  // An infinite reach may or may not yield curves. The call has to return, and with no more than
  // the two circles that exist.
  EXPECT_LE(huge.size(), 2u);
}

TEST(QuadricPair, TinyToleranceFarFromTheOriginStillTraces) {
  // At 1e5 the rounding of the coordinates (about 1e-11) exceeds half the tolerance 1e-12: the
  // march must accept pieces at that rounding instead of halving its step until the curve is lost.
  const Vec3 o{1e5, 1e5, 1e5};
  const Surface a = cylinder(o - Vec3{0, 0, 20}, {0, 0, 1}, 5), b = cylinder(o - Vec3{20, 0, 0}, {1, 0, 0}, 3);
  const std::vector<Vec3> corners_a{o + Vec3{5, 0, -20}, o + Vec3{-5, 0, 20}};
  const std::vector<Vec3> corners_b{o + Vec3{-20, 3, 0}, o + Vec3{20, -3, 0}};
  // The windows use a coarser tolerance than the trace. It does not matter to them: a tenth of the
  // span of 40 is 4, far more than ten tolerances of either size.
  const AxialWindows windows{axial_window(a, corners_a, 1e-3), axial_window(b, corners_b, 1e-3)};
  const auto curves = intersections_within(a, b, windows, 4e5, 1e-12);
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_NEAR(total_length(curves), 38.7254454, 38.7254454e-3);
}

TEST(PlaneTorus, SpindleTorusSectionsStayBounded) {
  // A spindle torus (tube radius above the ring radius, as a screw from a STEP file has) cut
  // parallel to its axis: the section crosses itself where the tube passes the axis, no split of a
  // piece there brings its error down, and every sample pair would go to depth 16 (2^16 pieces
  // each, gigabytes in all). Such a run is dropped at the march's bound of 20000 pieces.
  const auto curves = plane_torus(8.25, 54.873718663856, 4.2295120038723363e-4, at({0, -7.78226858114146, 0}, {0, -1, 0}),
                                  at({0, 0, 0}));
  for (const Curve& c : curves) EXPECT_LE(pieces_of(c), 20000u);
}

}  // namespace

TEST(QuadricPair, WalkIntoATangentCircleEndsInsteadOfCircling) {
  // A cylinder of the torus's tube radius along a tangent of its core circle touches the torus
  // along the tube circle at (26, 0, 0) and crosses it in two inner branches y = +-sqrt(-624 cos a)
  // that run into that circle at (26, 0, +-6). A march from an inner branch that turns onto the
  // tangent circle goes round a loop its start is not on: it must end well before the piece limit.
  const Surface t = torus({0, 0, 0}, 26, 6), c = cylinder({26, 0, 0}, {0, 1, 0}, 6);
  const double tol = 0.01;
  // These angles all have a negative cosine, which the square root below needs. On the inner
  // branch the distance from the torus's axis is 26 - 6 cos a while x is 26 + 6 cos a, and the
  // difference of their squares is y^2 = -624 cos a.
  for (const double a : {0.6 * pi, 0.75 * pi, pi, 1.25 * pi}) {
    const double y = std::sqrt(-624 * std::cos(a));
    const Vec3 start{26 + 6 * std::cos(a), y, 6 * std::sin(a)};
    // The derivative of the start point by a: y^2 = -624 cos a gives y' = 312 sin a / y. At a = pi
    // the sine vanishes and the direction is straight along z.
    const Vec3 d = Vec3{-6 * std::sin(a), 312 * std::sin(a) / y, 6 * std::cos(a)}.normalized_or({0, 0, 1});
    // Both ways are tried, since the one in which a falls towards pi / 2 or rises towards 3 pi / 2
    // brings y to 0 and leads into the tangent circle.
    for (const Vec3& dir : {d, -d}) {
      const Walked w = walk(100, tol, t, c, start, dir, true);
      EXPECT_LT(w.pieces.size(), 2000u) << a;
      for (const auto& piece : w.pieces)
        for (const Vec3& p : piece.points) EXPECT_TRUE(p.is_finite());
    }
  }
  for (const Curve& curve : intersections_within(t, c, {}, 100, tol)) {
    EXPECT_LT(off_surface(curve, t), tol);
    EXPECT_LT(off_surface(curve, c), tol);
  }
}
