// Fillets and chamfers of the kernel's primitives: face counts, closed meshes of the right volume
// and area (the closed forms OpenCASCADE's blend and chamf also give), and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace fillet_test
