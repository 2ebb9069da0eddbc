// Fillets and chamfers of the kernel's primitives: face counts, closed meshes of the right volume
// and area (the closed forms OpenCASCADE's blend and chamf also give), and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "sweep_fixtures.hpp"

namespace fillet_test {

namespace geo = orvalinth::nurbs::geometry;
namespace fl = orvalinth_dravelmont::fillet;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

TrimmedBrep cube() { return orvalinth_dravelmont::primitive::cuboid(10, 10, 10).value(); }

// The row of the straight edge through a and b.
Index edge_between(const TrimmedBrep& body, const Vec3& a, const Vec3& b) {
  const auto rows = fl::edges(body);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* line = std::get_if<geo::Line>(&rows[i].curve))
      if ((line->start.distance(a) < 1e-6 && line->end.distance(b) < 1e-6) ||
          (line->start.distance(b) < 1e-6 && line->end.distance(a) < 1e-6))
        return i;
  ADD_FAILURE() << "no edge between the points";
  return 0;
}

// The cube's top edge at y = -5, the top edge at x = -5 and the vertical edge at x = y = -5.
Index top_front(const TrimmedBrep& b) { return edge_between(b, {-5, -5, 5}, {5, -5, 5}); }
Index top_left(const TrimmedBrep& b) { return edge_between(b, {-5, -5, 5}, {-5, 5, 5}); }
Index corner_upright(const TrimmedBrep& b) { return edge_between(b, {-5, -5, -5}, {-5, -5, 5}); }

struct Case {
  std::string name;
  std::function<TrimmedBrep()> body;
  std::function<std::vector<Index>(const TrimmedBrep&)> edges;
  fl::BlendKind kind;
  double size;
  std::size_t faces;
  double volume, area;
};

std::vector<Case> cases() {
  using K = fl::BlendKind;
  auto one = [](const TrimmedBrep& b) { return std::vector<Index>{top_front(b)}; };
  auto mitre = [](const TrimmedBrep& b) { return std::vector<Index>{top_front(b), top_left(b)}; };
  auto corner = [](const TrimmedBrep& b) { return std::vector<Index>{top_front(b), top_left(b), corner_upright(b)}; };
  auto all = [](const TrimmedBrep& b) {
    std::vector<Index> out;
    for (Index i = 0; i < fl::edges(b).size(); ++i) out.push_back(i);
    return out;
  };
  return {
      {"cube edge r 2", cube, one, K::fillet, 2, 7, 991.415926536, 589.699111843},
      {"cube edge d 2", cube, one, K::chamfer, 2, 7, 980, 584.284271247},
      {"mitre r 2", cube, mitre, K::fillet, 2, 8, 983.598815769, 580.54866775},
      {"mitre d 2", cube, mitre, K::chamfer, 2, 8, 962.666666667, 570.911688245},
      {"ball corner r 2", cube, corner, K::fillet, 2, 10, 975.587013891, 571.106186954},
      {"flat corner d 2", cube, corner, K::chamfer, 2, 10, 945.333333333, 557.346352609},
      {"all twelve r 2", cube, all, K::fillet, 2, 26, 907.704992697, 492.460153516},
      {"all twelve d 2", cube, all, K::chamfer, 2, 26, 802.666666667, 447.359565903},
  };
}

TEST(Fillet, CubeEdgesCornersAndAllTwelve) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = c.body();
    const auto edges = c.edges(body);
    const auto made = fl::blend(body, edges, c.kind, c.size);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    sweep_fixtures::expect_closed_solid(*made, c.faces, c.volume, c.area, 1e-3, 2e-3);
  }
}

// The row of the full circle of radius `radius` whose centre lies at height z.
Index rim_at(const TrimmedBrep& body, double radius, double z) {
  const auto rows = fl::edges(body);
  for (Index i = 0; i < rows.size(); ++i)
    if (const auto* c = std::get_if<geo::Circle>(&rows[i].curve))
      if (std::fabs(c->radius - radius) < 1e-9 && std::fabs(c->frame.origin.z - z) < 1e-9) return i;
  ADD_FAILURE() << "no rim there";
  return 0;
}

TrimmedBrep cylinder() { return orvalinth_dravelmont::primitive::cylinder(10, 10).value(); }

// The L block [0,20] x [-10,0] x [0,10] with [0,10] x [-10,0] x [10,20] on it: an L profile in the
// xz-plane extruded 10 towards -y.
TrimmedBrep l_block() {
  const std::vector<orvalinth::math::Vec2> l{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  const geo::Frame xz{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  return orvalinth_dravelmont::extrude::extrude(orvalinth_dravelmont::profile::Profile::polygon(l), xz, 10).value();
}

// A 40 x 40 x 10 plate from z 0 to 10 with a through hole of radius 5 at its middle.
TrimmedBrep plate_with_hole() {
  using orvalinth_dravelmont::profile::Profile;
  const Profile p = Profile::with_hole(Profile::rect(40, 40), Profile::circle(5).reversed());
  return orvalinth_dravelmont::extrude::extrude(p, geo::Frame{}, 10).value();
}

std::vector<Case> curved_cases() {
  using K = fl::BlendKind;
  auto rim = [](const TrimmedBrep& b) { return std::vector<Index>{rim_at(b, 10, 10)}; };
  auto mouth = [](const TrimmedBrep& b) { return std::vector<Index>{rim_at(b, 5, 10)}; };
  auto inner = [](const TrimmedBrep& b) { return std::vector<Index>{edge_between(b, {10, 0, 10}, {10, -10, 10})}; };
  auto turn = [](const TrimmedBrep& b) {
    return std::vector<Index>{edge_between(b, {10, 0, 10}, {10, -10, 10}), edge_between(b, {10, 0, 10}, {20, 0, 10}),
                              edge_between(b, {10, 0, 10}, {10, 0, 20})};
  };
  return {
      {"cylinder rim r 2", cylinder, rim, K::fillet, 2, 4, 3090.06681377, 1200.92243141},
      {"cylinder rim d 2", cylinder, rim, K::chamfer, 2, 4, 3024.30652786, 1177.81980554},
      {"hole mouth r 1", plate_with_hole, mouth, K::fillet, 1, 9, 15207.5587355, 4944.04062805},
      {"L block concave edge r 2", l_block, inner, K::fillet, 2, 9, 3008.58407346, 1393.13274123},
      {"L block turn r 2", l_block, turn, K::fillet, 2, 12, 2991.5504186, 1375.42946922},
  };
}

TEST(Fillet, RimsHoleMouthsAndTheTurnOfAnLBlock) {
  for (const Case& c : curved_cases()) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = c.body();
    const auto edges = c.edges(body);
    const auto made = fl::blend(body, edges, c.kind, c.size);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    sweep_fixtures::expect_closed_solid(*made, c.faces, c.volume, c.area, 1e-3, 2e-3);
  }
}

// A round's arc on the top face continues the top edges tangentially: choosing one of them rounds
// the line, the arc and the line beyond as one chain.
TEST(Fillet, ChainGrowsThroughARoundsArc) {
  const TrimmedBrep body = cube();
  const Index upright = corner_upright(body);
  const auto first = fl::blend(body, std::vector<Index>{upright}, fl::BlendKind::fillet, 2);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const Index front = edge_between(*first, {-3, -5, 5}, {5, -5, 5});
  const auto rows = fl::edges(*first);
  const auto chain = fl::tangent_chains(*first, rows, {front});
  EXPECT_EQ(chain.size(), 3u);
  const auto second = fl::blend(*first, std::vector<Index>{front}, fl::BlendKind::fillet, 1);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  sweep_fixtures::expect_closed_solid(*second, 10, 987.383401986, 580.943059682, 1e-3, 2e-3);
}

}  // namespace fillet_test
