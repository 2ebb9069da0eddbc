// Moving round faces: cylinders, cones, spheres and tori change their radius, the planes around
// them keep their planes and meet the moved surface in new circles and ellipses; refusals say what
// stands in the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <variant>

#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/edge_merge.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_dravelmont/split.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "sweep_fixtures.hpp"

namespace round_face_test {

namespace flush = orvalinth_dravelmont::flush;
namespace primitive = orvalinth_dravelmont::primitive;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
constexpr double round_pi = std::numbers::pi;

// The first face whose surface is of kind S.
template <class S>
std::uint64_t round_face_of(const TrimmedBrep& body) {
  for (std::uint64_t f = 0; f < body.faces.size(); ++f)
    if (std::holds_alternative<S>(*body.surfaces[*body.faces[f].surface])) return f;
  ADD_FAILURE() << "no face of that kind";
  return 0;
}

// The lump of a split whose lowest point lies lowest along z.
TrimmedBrep round_lower_lump(const TrimmedBrep& body, const Vec3& origin, const Vec3& normal) {
  const auto [x, y] = flush::basis(normal);
  const auto parts = orvalinth_dravelmont::split::split_by_plane_with(body, geo::Frame{origin, x, y, normal}, nullptr, 1e-3);
  EXPECT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(parts->size(), 2u);
  // The lump whose mesh has the lower centroid.
  const auto centroid_z = [](const TrimmedBrep& b) {
    const auto m = orvalinth_brep::mesh(b, 1e-2, 0);
    double z = 0;
    for (const auto& p : m.positions) z += p.z;
    return z / static_cast<double>(m.positions.size());
  };
  return centroid_z((*parts)[0]) < centroid_z((*parts)[1]) ? (*parts)[0] : (*parts)[1];
}

// The part of a sphere of radius r about the origin below the height z, built as the sphere
// primitive is (a face bounded by the pole, the seam meridian and the rim), closed by a disc.
TrimmedBrep round_dome(double r, double z) {
  namespace od = orvalinth_dravelmont;
  const double half = round_pi / 2, top = std::asin(z / r);
  const geo::Surface surface(geo::Sphere{geo::Frame{}, r});
  od::Topology builder = od::Topology::with_weld_tolerance(1e-6);
  const auto meridian = builder.intern_curve(
      geo::Curve(geo::Circle{r, {-half, half}, geo::Frame{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}));
  const auto rim_curve = builder.intern_curve(geo::Curve(
      geo::Circle{std::sqrt(r * r - z * z), {0, 2 * round_pi}, geo::Frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  std::array<std::vector<Vec3>, 4> lists;
  const auto turn = [](int i) { return 2 * round_pi * i / 24; };
  for (int i = 0; i < 24; ++i) lists[0].push_back(surface.point(turn(i), -half));
  for (int k = 0; k < 8; ++k) lists[1].push_back(surface.point(2 * round_pi, -half + k * (top + half) / 8));
  for (int i = 0; i < 24; ++i) lists[2].push_back(surface.point(2 * round_pi - turn(i), top));
  for (int k = 0; k < 8; ++k) lists[3].push_back(surface.point(0, top - k * (top + half) / 8));
  builder.build_face(surface, primitive::concat(lists),
                     primitive::ring_curve_tags(lists, {std::nullopt, meridian, rim_curve, meridian}), {},
                     std::nullopt, false);
  std::vector<Vec3> rim(lists[2].rbegin(), lists[2].rend());
  EXPECT_TRUE(primitive::planar_face(builder, rim, false));
  auto done = std::move(builder).finished();
  return od::edge_merge::merge(std::move(done.body), done.chords);
}

// A quarter of torus(major, minor) (x >= 0 and y >= 0), built as the torus primitive is, closed
// by a disc in each of the planes x = 0 and y = 0, which hold the ring's axis.
TrimmedBrep round_quarter_torus(double major, double minor) {
  namespace od = orvalinth_dravelmont;
  const geo::Surface surface(geo::Torus{geo::Frame{}, major, minor});
  od::Topology builder = od::Topology::with_weld_tolerance(1e-6);
  const auto equator = builder.intern_curve(geo::Curve(geo::Circle{major + minor, {0, 2 * round_pi}, geo::Frame{}}));
  const auto tube_at = [&](const Vec3& out, const Vec3& along) {
    return builder.intern_curve(
        geo::Curve(geo::Circle{minor, {0, 2 * round_pi}, geo::Frame{out * major, out, {0, 0, 1}, along}}));
  };
  const auto near_tube = tube_at({1, 0, 0}, {0, 1, 0}), far_tube = tube_at({0, 1, 0}, {-1, 0, 0});
  std::array<std::vector<Vec3>, 4> lists;
  const double quarter = round_pi / 2;
  const auto step = [](int i, int n, double span) { return span * i / n; };
  for (int i = 0; i < 6; ++i) lists[0].push_back(surface.point(step(i, 6, quarter), 0));
  for (int i = 0; i < 24; ++i) lists[1].push_back(surface.point(quarter, step(i, 24, 2 * round_pi)));
  for (int i = 0; i < 6; ++i) lists[2].push_back(surface.point(quarter - step(i, 6, quarter), 2 * round_pi));
  for (int i = 0; i < 24; ++i) lists[3].push_back(surface.point(0, 2 * round_pi - step(i, 24, 2 * round_pi)));
  builder.build_face(surface, primitive::concat(lists),
                     primitive::ring_curve_tags(lists, {equator, far_tube, equator, near_tube}), {}, std::nullopt,
                     false);
  for (const auto& ring : {lists[1], lists[3]}) {
    std::vector<Vec3> disc(ring.rbegin(), ring.rend());
    EXPECT_TRUE(primitive::planar_face(builder, disc, false));
  }
  auto done = std::move(builder).finished();
  return od::edge_merge::merge(std::move(done.body), done.chords);
}

// The frustum of cone(r, h) below height `top`, built as the cone primitive is: the side bounded
// by the base ring, the seam, the ring at `top` and the seam back, and a disc on each ring.
TrimmedBrep round_frustum(double r, double h, double top) {
  namespace od = orvalinth_dravelmont;
  const geo::Surface side(geo::Cone{geo::Frame{}, r, std::atan(-r / h)});
  od::Topology builder = od::Topology::with_weld_tolerance(1e-6);
  const auto ring = [](double radius, double z) {
    return geo::Curve(geo::Circle{radius, {0, 2 * round_pi}, geo::Frame{{0, 0, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  };
  const auto base = builder.intern_curve(ring(r, 0));
  const auto rim = builder.intern_curve(ring(r * (1 - top / h), top));
  const auto seam = builder.intern_curve(geo::Curve(geo::Line{side.point(0, 0), side.point(0, top)}));
  std::array<std::vector<Vec3>, 4> lists;
  const auto turn = [](int i) { return 2 * round_pi * i / 24; };
  for (int i = 0; i < 24; ++i) lists[0].push_back(side.point(turn(i), 0));
  lists[1].push_back(side.point(2 * round_pi, 0));
  for (int i = 0; i < 24; ++i) lists[2].push_back(side.point(2 * round_pi - turn(i), top));
  lists[3].push_back(side.point(0, top));
  builder.build_face(side, primitive::concat(lists), primitive::ring_curve_tags(lists, {base, seam, rim, seam}), {},
                     std::nullopt, false);
  for (auto loop : {lists[0], lists[2]}) {
    std::reverse(loop.begin(), loop.end());
    EXPECT_TRUE(primitive::planar_face(builder, loop, false));
  }
  auto done = std::move(builder).finished();
  return od::edge_merge::merge(std::move(done.body), done.chords);
}

TEST(RoundFace, ACylinderGrowsAndShrinksWithItsDiscs) {
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  const auto side = round_face_of<geo::Cylinder>(cylinder);
  const struct {
    double distance, radius;
  } cases[] = {{1, 6}, {-1, 4}, {-4.5, 0.5}};
  for (const auto& c : cases) {
    const auto moved = flush::push_pull_with(cylinder, side, nullptr, c.distance, 1e-3);
    ASSERT_TRUE(moved) << moved.error().message();
    const double r = c.radius;
    sweep_fixtures::expect_closed_solid(*moved, 3, round_pi * r * r * 10, 2 * round_pi * r * (10 + r), 1e-3, 2e-3);
    const auto& surface = *moved->surfaces[*moved->faces[round_face_of<geo::Cylinder>(*moved)].surface];
    EXPECT_NEAR(std::get<geo::Cylinder>(surface).radius, r, 1e-12);
  }
}

TEST(RoundFace, AMovedSolidGivesTheMovedResult) {
  const TrimmedBrep here = *primitive::cylinder(5, 10);
  const Vec3 shift{100, -20, 7};
  const TrimmedBrep there = *orvalinth_dravelmont::transform::translate(here, shift);
  const TrimmedBrep kept = there;
  const auto a = flush::offset_face(here, round_face_of<geo::Cylinder>(here), 1);
  const auto b = flush::offset_face(there, round_face_of<geo::Cylinder>(there), 1);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->faces.size(), b->faces.size());
  const auto ma = orvalinth_brep::mesh(*a, 1e-3, 0), mb = orvalinth_brep::mesh(*b, 1e-3, 0);
  EXPECT_NEAR(mb.signed_volume() / ma.signed_volume(), 1, 1e-9);
  ASSERT_EQ(ma.positions.size(), mb.positions.size());
  for (std::size_t k = 0; k < ma.positions.size(); ++k) EXPECT_LT((ma.positions[k] + shift).distance(mb.positions[k]), 1e-9);
  // The input is left as it was.
  EXPECT_EQ(there.edge_curves.size(), kept.edge_curves.size());
  EXPECT_EQ(there.faces.size(), kept.faces.size());
}

TEST(RoundFace, ASlantedRimBecomesAnEllipse) {
  // The lower lump of cylinder(5, 10) cut through (0, 0, 5) with normal (1, 0, 2)/sqrt 5: its top
  // is an ellipse, which moves in its plane; the mean height stays 5.
  const TrimmedBrep lower = round_lower_lump(*primitive::cylinder(5, 10), {0, 0, 5}, Vec3{1, 0, 2} / std::sqrt(5.0));
  const auto side = round_face_of<geo::Cylinder>(lower);
  const auto moved = flush::offset_face(lower, side, 1);
  ASSERT_TRUE(moved) << moved.error().message();
  sweep_fixtures::expect_closed_solid(*moved, 3, 565.486677646, 428.039559904, 1e-3, 2e-3);
  bool ellipse = false;
  for (const auto& c : moved->edge_curves)
    if (const auto* e = std::get_if<geo::Ellipse>(&c))
      ellipse = ellipse || (std::fabs(e->semi_x - 6 * std::sqrt(5.0) / 2) < 1e-9 && std::fabs(e->semi_y - 6) < 1e-9);
  EXPECT_TRUE(ellipse) << "no ellipse of semi-axes 3 sqrt 5 and 6";
}

TEST(RoundFace, AHoleNarrowsWhenPushedOut) {
  // A reversed wall: pushing it out of the solid (into the hole) makes the hole narrower.
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const TrimmedBrep rod = *orvalinth_dravelmont::transform::translate(*primitive::cylinder(2, 20), {0, 0, -10});
  const auto holed = orvalinth_dravelmont::boolean::combine_with(cube, rod, orvalinth_dravelmont::boolean::BooleanOp::cut, nullptr, 1e-3);
  ASSERT_TRUE(holed) << holed.error().message();
  const auto wall = round_face_of<geo::Cylinder>(*holed);
  ASSERT_TRUE(holed->faces[wall].reversed);
  const auto narrower = flush::push_pull_with(*holed, wall, nullptr, 1, 1e-3);
  ASSERT_TRUE(narrower) << narrower.error().message();
  EXPECT_NEAR(orvalinth_brep::mesh(*narrower, 1e-3, 0).signed_volume(), 1000 - 10 * round_pi, 0.02);
  const auto wider = flush::push_pull_with(*holed, wall, nullptr, -1, 1e-3);
  ASSERT_TRUE(wider) << wider.error().message();
  EXPECT_NEAR(orvalinth_brep::mesh(*wider, 1e-3, 0).signed_volume(), 1000 - 90 * round_pi, 0.05);
  const auto shut = flush::offset_face(*holed, wall, 2);
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().message(), "push_pull: a radius of 2 moved by 2 reaches the axis");
}

TEST(RoundFace, AConeKeepsItsSlope) {
  // The frustum below z = 5 of cone(5, 10): radii 5 and 2.5 over height 5. Moving its side by d
  // along the normal widens both by d sqrt(1 + 1/4).
  const TrimmedBrep frustum = round_frustum(5, 10, 5);
  sweep_fixtures::expect_closed_solid(frustum, 3, round_pi * 5 / 3 * (25 + 12.5 + 6.25),
                                      round_pi * 7.5 * std::hypot(2.5, 5.0) + round_pi * (25 + 6.25), 1e-3, 2e-3);
  const auto side = round_face_of<geo::Cone>(frustum);
  const double grow = std::sqrt(1.25);
  const double big = 5 + grow, small = 2.5 + grow;
  const auto moved = flush::offset_face(frustum, side, 1);
  ASSERT_TRUE(moved) << moved.error().message();
  const double volume = round_pi * 5 / 3 * (big * big + big * small + small * small);
  const double slant = std::hypot(big - small, 5.0);
  const double area = round_pi * (big + small) * slant + round_pi * (big * big + small * small);
  sweep_fixtures::expect_closed_solid(*moved, 3, volume, area, 1e-3, 2e-3);
  // The whole cone runs to its apex.
  const TrimmedBrep cone = *primitive::cone(5, 10);
  const auto pointed = flush::offset_face(cone, round_face_of<geo::Cone>(cone), 1);
  ASSERT_FALSE(pointed);
  EXPECT_EQ(pointed.error().message(), "push_pull: the face runs to its cone's apex");
}

TEST(RoundFace, SpheresAndToriChangeTheirRadius) {
  // Meshed at 2e-2 to keep the test quick: the polyhedra fall short of the exact figures by under
  // 1 %, while a radius off by the distance misses by tens of per cent.
  const TrimmedBrep sphere = *primitive::sphere(5);
  const auto grown = flush::offset_face(sphere, round_face_of<geo::Sphere>(sphere), 1);
  ASSERT_TRUE(grown) << grown.error().message();
  sweep_fixtures::expect_closed_solid(*grown, sphere.faces.size(), 288 * round_pi, 144 * round_pi, 2e-2, 1e-2);

  // The sphere below z = 1: its rim slides in the plane and stays a circle (radius sqrt 35).
  const TrimmedBrep dome = round_dome(5, 1);
  const auto domed = flush::offset_face(dome, round_face_of<geo::Sphere>(dome), 1);
  ASSERT_TRUE(domed) << domed.error().message();
  sweep_fixtures::expect_closed_solid(*domed, 2, 539 * round_pi / 3, 119 * round_pi, 2e-2, 1e-2);

  // A quarter of a torus: the rims in the planes through the axis move along the normal, as
  // circles.
  const TrimmedBrep quarter = round_quarter_torus(3, 1);
  const auto thicker = flush::offset_face(quarter, round_face_of<geo::Torus>(quarter), 0.5);
  ASSERT_TRUE(thicker) << thicker.error().message();
  sweep_fixtures::expect_closed_solid(*thicker, 3, 3.375 * round_pi * round_pi,
                                      4.5 * round_pi * round_pi + 4.5 * round_pi, 2e-2, 1e-2);

  const TrimmedBrep torus = *primitive::torus(3, 1);
  const auto fat = flush::offset_face(torus, round_face_of<geo::Torus>(torus), 0.5);
  ASSERT_TRUE(fat) << fat.error().message();
  sweep_fixtures::expect_closed_solid(*fat, torus.faces.size(), 13.5 * round_pi * round_pi, 18 * round_pi * round_pi,
                                      2e-2, 1e-2);
}

TEST(RoundFace, Refusals) {
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  const TrimmedBrep sphere = *primitive::sphere(5);
  const TrimmedBrep torus = *primitive::torus(3, 1);
  const auto side = round_face_of<geo::Cylinder>(cylinder);
  const auto disc = round_face_of<geo::Plane>(cylinder);
  // Half a cylinder: the cut plane holds the axis.
  const TrimmedBrep half = round_lower_lump(cylinder, {0, 0, 0}, {0, 1, 0});
  const struct {
    const TrimmedBrep* body;
    std::uint64_t face;
    double distance;
    std::string message;
  } cases[] = {
      {&cylinder, side, 0, "push_pull: the distance must be finite and not zero, not 0"},
      {&cylinder, side, -0.0, "push_pull: the distance must be finite and not zero, not -0"},
      {&cylinder, side, std::nan(""), "push_pull: the distance must be finite and not zero, not NaN"},
      {&cylinder, side, INFINITY, "push_pull: the distance must be finite and not zero, not inf"},
      {&cylinder, disc, 1, "push_pull: face " + std::to_string(disc) + " is not on a cylinder, a cone, a sphere or a torus"},
      {&cylinder, 3, 1, "push_pull: face 3 is not on a cylinder, a cone, a sphere or a torus"},
      {&cylinder, side, -5, "push_pull: a radius of 5 moved by -5 reaches the axis"},
      {&sphere, round_face_of<geo::Sphere>(sphere), -5, "push_pull: a radius of 5 moved by -5 reaches the centre"},
      {&torus, round_face_of<geo::Torus>(torus), 2, "push_pull: a tube of 1 moved by 2 reaches the ring's axis"},
      {&half, round_face_of<geo::Cylinder>(half), 1, "push_pull: a plane beside it runs along its axis"},
  };
  for (const auto& c : cases) {
    const auto made = flush::offset_face(*c.body, c.face, c.distance);
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
  }
}

TEST(RoundFace, TangledLoopsCrossOrStopNesting) {
  const auto square = [](double lo, double hi) {
    flush::Loop loop;
    loop.points = {{lo, lo, 0}, {hi, lo, 0}, {hi, hi, 0}, {lo, hi, 0}};
    loop.segs.assign(4, flush::seg::Line{});
    return loop;
  };
  const geo::Frame plane;
  const struct {
    std::vector<flush::Loop> loops;
    bool tangled;
  } cases[] = {
      {{square(0, 10)}, false},
      {{square(0, 10), square(2, 4)}, false},
      {{square(0, 10), square(8, 12)}, true},   // the hole crosses the outline
      {{square(0, 10), square(20, 22)}, true},  // the hole lies outside
      {{square(2, 4), square(0, 10)}, true},    // the outline lies inside its hole
  };
  for (const auto& c : cases) EXPECT_EQ(flush::tangled(c.loops, plane, 1e-9), c.tangled);
  // A bow tie crosses itself; touching at a shared corner is not a crossing.
  flush::Loop bow;
  bow.points = {{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}};
  bow.segs.assign(4, flush::seg::Line{});
  EXPECT_TRUE(flush::tangled(std::vector<flush::Loop>{bow}, plane, 1e-9));
}

}  // namespace round_face_test
