// The boolean end to end: join, cut and common of the kernel's primitives, checked on the welded
// mesh of the result (closed, volume, area) and by its face count.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace combine_test {

using orvalinth::math::Vec3;
using orvalinth_dravelmont::BuildError;
using orvalinth_dravelmont::TrimmedBrep;
using orvalinth_dravelmont::boolean::BooleanOp;
using orvalinth_dravelmont::boolean::combine_tagged;
using orvalinth_dravelmont::boolean::combine_with;
namespace primitive = orvalinth_dravelmont::primitive;

TrimmedBrep placed(const primitive::Built& built, const Vec3& by) {
  auto copy = built;
  return *orvalinth_dravelmont::transform::translate(*copy, by);
}

// A box with its lowest corner at `corner`.
TrimmedBrep block(double dx, double dy, double dz, const Vec3& corner = {0, 0, 0}) {
  return placed(primitive::cuboid(dx, dy, dz), corner + Vec3{dx / 2, dy / 2, dz / 2});
}
TrimmedBrep rod(double r, double h, const Vec3& base) { return placed(primitive::cylinder(r, h), base); }
TrimmedBrep ball(double r, const Vec3& centre) { return placed(primitive::sphere(r), centre); }

struct Measured {
  bool closed = false;
  double volume = 0, area = 0;
};

Measured measure(const TrimmedBrep& solid) {
  const auto mesh = orvalinth_dravelmont::closure::welded_for_closure(solid.mesh_faces(1e-3, 0).mesh);
  Measured m;
  m.closed = mesh.indices.size() >= 12 && mesh.unpaired_edge_count() == 0;
  m.volume = mesh.signed_volume();
  for (std::uint64_t t = 0; t < mesh.indices.size() / 3; ++t) {
    const auto c = mesh.triangle(t);
    m.area += (c[1] - c[0]).cross(c[2] - c[0]).length() / 2;
  }
  return m;
}

struct Case {
  const char* name;
  std::function<TrimmedBrep()> first, second;
  BooleanOp op;
  double volume, area;
  std::size_t faces;
  bool planar;  // planar results hold their volume to 1e-9, curved ones to 0.1 %
};

class CombineCases : public ::testing::TestWithParam<Case> {};

TEST_P(CombineCases, GivesAClosedSolidOfTheRightSize) {
  const Case& c = GetParam();
  const auto got = combine_tagged(c.first(), c.second(), c.op, nullptr, 1e-3);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->solid.faces.size(), c.faces);
  EXPECT_EQ(got->face_flags.size(), got->solid.faces.size());
  EXPECT_TRUE(got->solid.manifold().is_closed_solid());
  const Measured m = measure(got->solid);
  EXPECT_TRUE(m.closed);
  EXPECT_NEAR(m.volume, c.volume, c.volume * (c.planar ? 1e-9 : 1e-3));
  EXPECT_NEAR(m.area, c.area, c.area * (c.planar ? 1e-9 : 2e-3));
}

const auto box10 = [] { return block(10, 10, 10); };

INSTANTIATE_TEST_SUITE_P(
    Primitives, CombineCases,
    ::testing::Values(
        Case{"box_cut_through_hole", [] { return block(100, 100, 50); }, [] { return rod(20, 70, {50, 50, -10}); },
             BooleanOp::cut, 437168.1469, 43769.9112, 7, false},
        Case{"boxes_overlapping_join", box10, [] { return block(10, 10, 10, {5, 5, 0}); }, BooleanOp::join, 1750, 950,
             12, true},
        Case{"boxes_overlapping_cut", box10, [] { return block(10, 10, 10, {5, 5, 0}); }, BooleanOp::cut, 750, 550, 8,
             true},
        Case{"boxes_overlapping_common", box10, [] { return block(10, 10, 10, {5, 5, 0}); }, BooleanOp::common, 250,
             250, 6, true},
        Case{"boxes_touching_join", box10, [] { return block(10, 10, 10, {10, 0, 0}); }, BooleanOp::join, 2000, 1000,
             10, true},
        Case{"boss_on_plate_join", [] { return block(100, 100, 20); }, [] { return rod(15, 20, {50, 50, 20}); },
             BooleanOp::join, 214137.1669, 29884.9556, 8, false},
        Case{"box_inside_cut", box10, [] { return block(2, 2, 2, {4, 4, 4}); }, BooleanOp::cut, 992, 624, 12, true},
        Case{"box_inside_join", box10, [] { return block(2, 2, 2, {4, 4, 4}); }, BooleanOp::join, 1000, 600, 6, true},
        Case{"box_inside_common", box10, [] { return block(2, 2, 2, {4, 4, 4}); }, BooleanOp::common, 8, 24, 6, true},
        Case{"boxes_apart_join", box10, [] { return block(10, 10, 10, {20, 0, 0}); }, BooleanOp::join, 2000, 1200, 12,
             true},
        Case{"boxes_apart_cut", box10, [] { return block(10, 10, 10, {20, 0, 0}); }, BooleanOp::cut, 1000, 600, 6,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace combine_test
