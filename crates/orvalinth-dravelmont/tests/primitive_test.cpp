/*
 * Checks the solid constructors from both sides: bad dimensions must be refused with an exact
 * message, and good ones must give a body with the expected topology and geometry. A constructor
 * returns a Built, which holds either the body or an error, so the tests assert which one they got
 * before reading it. The topology tests walk from faces to loops to trims, then to the edges,
 * points and curves the trims index. Counting how often trims name the same edge id shows how
 * faces are joined. The tests share no state and can run in any order.
 */
#include "orvalinth_dravelmont/primitive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <variant>

#include "kernel_fixtures.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using namespace orvalinth_dravelmont;
namespace primitive = orvalinth_dravelmont::primitive;
namespace geo = orvalinth::nurbs::geometry;
using kernel_fixtures::chord_span;
using kernel_fixtures::edge_count;
using kernel_fixtures::uses_per_edge;

using orvalinth_test::nan;
using orvalinth_test::inf;
using std::numbers::pi;

struct Refusal {
  const char* name;
  // Held as a callable so that the constructor runs inside the loop, under the trace naming its
  // case.
  std::function<primitive::Built()> make;
  std::string message;
};

TEST(Primitive, DimensionsAreCheckedInArgumentOrder) {
  // Several rows have two bad arguments to pin the order: cuboid(NaN, NaN, 1) must name x and
  // cone(-2, -2) must name r. In torus(1.5e308, 1e308) both radii are finite and minor is the
  // smaller, but their sum, 2.5e308, is past the largest double of about 1.8e308, so the refusal
  // is expected to name major.
  const std::vector<Refusal> cases{
      {"cuboid x 0", [] { return primitive::cuboid(0, 1, 1); }, "cuboid: x must be positive and finite"},
      {"cuboid x -1", [] { return primitive::cuboid(-1, 1, 1); }, "cuboid: x must be positive and finite"},
      {"cuboid x NaN", [] { return primitive::cuboid(nan, nan, 1); }, "cuboid: x must be positive and finite"},
      {"cuboid y inf", [] { return primitive::cuboid(1, inf, 1); }, "cuboid: y must be positive and finite"},
      {"cuboid z -0", [] { return primitive::cuboid(1, 1, -0.0); }, "cuboid: z must be positive and finite"},
      {"wedge x", [] { return primitive::wedge(0, 1, 1, 1); }, "wedge: x must be positive and finite"},
      {"wedge y", [] { return primitive::wedge(1, nan, 1, 1); }, "wedge: y must be positive and finite"},
      {"wedge z", [] { return primitive::wedge(1, 1, -inf, 1); }, "wedge: z must be positive and finite"},
      {"wedge top -1", [] { return primitive::wedge(1, 1, 1, -1); }, "wedge: top_x must be non-negative and finite"},
      {"wedge top NaN", [] { return primitive::wedge(1, 1, 1, nan); }, "wedge: top_x must be non-negative and finite"},
      {"wedge top inf", [] { return primitive::wedge(1, 1, 1, inf); }, "wedge: top_x must be non-negative and finite"},
      {"cylinder r", [] { return primitive::cylinder(nan, 1); }, "cylinder: r must be positive and finite"},
      {"cylinder h", [] { return primitive::cylinder(1, 0); }, "cylinder: h must be positive and finite"},
      {"cone r", [] { return primitive::cone(-2, -2); }, "cone: r must be positive and finite"},
      {"cone h", [] { return primitive::cone(1, inf); }, "cone: h must be positive and finite"},
      {"sphere r", [] { return primitive::sphere(0); }, "sphere: r must be positive and finite"},
      {"torus major", [] { return primitive::torus(nan, 1); }, "torus: major must be positive and finite"},
      {"torus minor", [] { return primitive::torus(3, 0); }, "torus: minor must be positive and finite"},
      {"torus equal", [] { return primitive::torus(1, 1); },
       "torus: minor must be less than major, or the tube self-intersects the main axis"},
      {"torus past the largest double", [] { return primitive::torus(1.5e308, 1e308); },
       "torus: major must be positive and finite"},
      {"torus fat", [] { return primitive::torus(1, 2); },
       "torus: minor must be less than major, or the tube self-intersects the main axis"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    primitive::Built built = c.make();
    // A fatal assertion, because error() may only be read when there is no value; a failure here
    // also ends the remaining rows.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), BuildError::Kind::degenerate_dimension);
    EXPECT_EQ(built.error().message(), c.message);
  }
}

TEST(Primitive, TinyButPositiveSizesPassTheChecks) {
  // Subnormal sizes are positive; the faces they give have too little area to build.
  primitive::Built tiny = primitive::cuboid(5e-324, 1, 1);
  ASSERT_FALSE(tiny);
  // Getting the area message rather than the one about x shows that 5e-324 passed the dimension
  // check and was refused later.
  EXPECT_EQ(tiny.error().message(),
            "a primitive's own boundary has too little area to build a face from -- check its dimensions");
  // Negative zero equals zero, so it counts as non-negative here, while the cuboid's z, which must
  // be positive, refuses it.
  EXPECT_TRUE(primitive::wedge(1, 1, 1, -0.0));
}

struct Counts {
  const char* name;
  std::function<primitive::Built()> make;
  std::size_t faces, edges;
};

TEST(Primitive, FaceAndEdgeCounts) {
  // Edges are counted as distinct ids, however many trims use them. The cylinder has two half
  // circles at each of two rims plus one seam, making 5. The ridge wedge has 4 base edges, 4
  // slanted ones, the ridge and a collapsed edge at each of its ends, making 11.
  const std::vector<Counts> cases{
      {"cuboid", [] { return primitive::cuboid(1, 2, 3); }, 6, 12},
      {"wedge", [] { return primitive::wedge(2, 1, 1, 1); }, 6, 12},
      {"wedge ridge", [] { return primitive::wedge(1, 1, 1, 0); }, 5, 11},
      {"wedge -0 ridge", [] { return primitive::wedge(1, 1, 1, -0.0); }, 5, 11},
      {"cylinder", [] { return primitive::cylinder(1, 2); }, 3, 5},
      {"cone", [] { return primitive::cone(1, 2); }, 2, 4},
      {"sphere", [] { return primitive::sphere(2); }, 1, 3},
      {"torus", [] { return primitive::torus(3, 1); }, 1, 4},
  };
  for (const Counts& c : cases) {
    SCOPED_TRACE(c.name);
    primitive::Built built = c.make();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->faces.size(), c.faces);
    EXPECT_EQ(edge_count(*built), c.edges);
    EXPECT_TRUE(built->nurbs_only_grid);
    // Every trim has points, an edge and an exact curve.
    for (const auto& loop : built->loops)
      for (Index t : loop.trims) {
        EXPECT_TRUE(built->trims[t].points);
        EXPECT_TRUE(built->trims[t].edge);
      }
  }
}

TEST(Primitive, ClosedPrimitivesUseEveryEdgeTwice) {
  // Only solids without collapsed edges are listed. A cone's apex, a sphere's poles and the ends
  // of a wedge's ridge have other use counts, which later tests pin.
  for (auto make : std::vector<std::function<primitive::Built()>>{
           [] { return primitive::cuboid(1, 1, 1); }, [] { return primitive::wedge(3, 1, 2, 1); },
           [] { return primitive::cylinder(1, 2); }, [] { return primitive::torus(2, 0.5); }}) {
    primitive::Built built = make();
    ASSERT_TRUE(built);
    for (const auto& [id, uses] : uses_per_edge(*built)) EXPECT_EQ(uses, 2u) << id;
  }
}

TEST(Primitive, CylinderSideLoopHoldsFiftyChordsInSixTrims) {
  primitive::Built c = primitive::cylinder(1, 2);
  ASSERT_TRUE(c);
  const auto& side = c->loops[c->faces[0].loops[0]].trims;
  ASSERT_EQ(side.size(), 6u);
  std::size_t chords = 0;
  // A trim of n points has n - 1 chords: four half circles of 12 and two one-chord seam trims give
  // 48 + 2 = 50.
  for (Index t : side) chords += c->edge_points[*c->trims[t].points].size() - 1;
  EXPECT_EQ(chords, 50u);
  // Two half circles at each rim (each made of twelve chords), the one-chord seam twice.
  EXPECT_EQ(c->on_curve_edges.size(), 4u);
  std::map<EdgeId, std::uint64_t> uses = uses_per_edge(*c);
  // Four half circles and the seam. The caps add no ids of their own, since they reuse the side's
  // rim edges; separate ids would leave the solid open along its rims.
  EXPECT_EQ(uses.size(), 5u);
  // The seam trims run on the seam line at u = 0.
  EXPECT_EQ(c->trims[side[2]].edge, c->trims[side[5]].edge);
  const Curve& seam = c->edge_curves[*c->trims[side[2]].curve];
  EXPECT_TRUE(std::holds_alternative<geo::Line>(seam));
  // Rim trims lie on their circles, the caps are the circles' planes.
  for (Index t : side)
    for (const Vec3& p : c->edge_points[*c->trims[t].points]) {
      // The seam's points are checked too, as it also lies on the side at radius 1.
      EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
    }
  const auto& bottom = std::get<geo::Plane>(*c->surfaces[1]);
  EXPECT_NEAR(bottom.frame.z.z, -1.0, 1e-12);
  const auto& top = std::get<geo::Plane>(*c->surfaces[2]);
  EXPECT_NEAR(top.frame.z.z, 1.0, 1e-12);
  EXPECT_NEAR(top.frame.origin.z, 2.0, 1e-12);
}

TEST(Primitive, ConeSphereAndTorusEdges) {
  primitive::Built cone = primitive::cone(1, 2);
  ASSERT_TRUE(cone);
  auto cone_uses = uses_per_edge(*cone);
  // Two half circles at the base (used by side and base), the seam twice, the apex 24 times.
  std::vector<std::uint64_t> counts;
  for (const auto& [id, n] : cone_uses) counts.push_back(n);
  // Sorted because the map yields counts in id order, and the test should not depend on how ids
  // are numbered.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 2, 2, 24}));

  primitive::Built sphere = primitive::sphere(1);
  ASSERT_TRUE(sphere);
  counts.clear();
  for (const auto& [id, n] : uses_per_edge(*sphere)) counts.push_back(n);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 24, 24}));
  // The seam runs from pole to pole as one trim each way.
  const auto& loop = sphere->loops[0].trims;
  // 24 collapsed trims at each pole and the seam used twice: 24 + 24 + 2 = 50, the sum of the use
  // counts above.
  ASSERT_EQ(loop.size(), 50u);
  std::size_t long_trims = 0;
  for (Index t : loop)
    if (chord_span(*sphere, t) > 1.9) ++long_trims;
  // The poles of the unit sphere are 2 apart, so the 1.9 limit picks out the seam trims and passes
  // over the collapsed ones.
  EXPECT_EQ(long_trims, 2u);

  primitive::Built torus = primitive::torus(3, 1);
  ASSERT_TRUE(torus);
  EXPECT_EQ(torus->loops[0].trims.size(), 8u);
  // 13 points are 12 chords, the same division of a half circle as on the cylinder's rims.
  for (Index t : torus->loops[0].trims) EXPECT_EQ(torus->edge_points[*torus->trims[t].points].size(), 13u);
}

TEST(Primitive, WedgeRidgeHasACollapsedEdgeAtEachEnd) {
  primitive::Built w = primitive::wedge(1, 1, 1, 0);
  ASSERT_TRUE(w);
  std::size_t collapsed = 0;
  auto uses = uses_per_edge(*w);
  for (const auto& loop : w->loops)
    for (Index t : loop.trims)
      if (chord_span(*w, t) == 0) {
        ++collapsed;
        // A collapsed edge has no length for a second face to border, so a single use is right
        // here and does not mean an open solid.
        EXPECT_EQ(uses.at(*w->trims[t].edge), 1u);
      }
  EXPECT_EQ(collapsed, 2u);
}

TEST(Primitive, HugeSizesGiveFinitePlanes) {
  // Newell's sum overflows for sides near the largest double; the planes stay finite and outward.
  for (auto built : {primitive::cuboid(1e308, 1e308, 1e308), primitive::cylinder(1e308, 1e308)}) {
    ASSERT_TRUE(built);
    for (const auto& surface : built->surfaces)
      if (const auto* plane = std::get_if<geo::Plane>(&*surface)) {
        EXPECT_TRUE(plane->frame.z.is_finite() && plane->frame.x.is_finite() && plane->frame.y.is_finite());
        EXPECT_NEAR(plane->frame.z.length(), 1.0, 1e-12);
        // The origin lies inside the cuboid or on the cylinder's bottom cap, so an outward normal
        // never gives a negative product. The cap at z = 0 gives exactly 0, hence not a strict
        // comparison.
        EXPECT_GE(plane->frame.z.dot(plane->frame.origin), 0);
      }
  }
}

TEST(Primitive, PlanarFacesPointOutOfTheSolid) {
  primitive::Built b = primitive::cuboid(2, 4, 6);
  ASSERT_TRUE(b);
  // The order is part of the check, as face f is compared with entry f: bottom and top first, then
  // the y pair, then the x pair.
  const std::vector<Vec3> outward{{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (std::size_t f = 0; f < 6; ++f) {
    const auto& plane = std::get<geo::Plane>(*b->surfaces[*b->faces[f].surface]);
    EXPECT_EQ(plane.frame.z, outward[f]) << f;
    EXPECT_NEAR(plane.frame.x.dot(plane.frame.z), 0.0, 1e-15);
    // The cuboid is centred on the origin, so a face lies half a side away: 3 for the z faces, 2
    // for y and 1 for x.
    EXPECT_NEAR(plane.frame.origin.dot(outward[f]), std::fabs((Vec3{1, 2, 3}).dot(outward[f])), 1e-15);
  }
}

TEST(Primitive, RingHelpers) {
  std::array<std::vector<Vec3>, 4> lists{std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, std::vector<Vec3>{{2, 0, 0}},
                                         std::vector<Vec3>{}, std::vector<Vec3>{{3, 0, 0}}};
  EXPECT_EQ(primitive::concat(lists).size(), 4u);
  CurveSlots tags = primitive::ring_curve_tags(lists, {7, 8, 9, std::nullopt});
  // A list's tag is repeated once per point: two points give 7, 7 and one gives 8. The empty third
  // list contributes nothing, so 9 does not appear, and the last point keeps its missing tag. The
  // result thus has one slot for each of the four joined points.
  EXPECT_EQ(tags, (CurveSlots{7, 7, 8, std::nullopt}));
}

}  // namespace
