/*
 * Exercises solid values through the object layer: meshing them, naming and importing them, and
 * moving them by frames, axes and factors. Fallible calls return either a value or an error text,
 * so each test asserts success before dereferencing and compares refusals with the exact message.
 * The meshing tests reduce a tessellation to volume, area and open edges, which shows both its
 * accuracy and its closure. The remaining tests compare body pointers and reference counts to tell
 * a shared body from a newly built one.
 */
#include "orvalinth_dravelmont_abi/solid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "abi_fixtures.hpp"
#include "orvalinth_brep/layout.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using abi_fixtures::cuboid;
using abi_fixtures::identity;
using abi_fixtures::solid_of;
using orvalinth::math::Vec3;
using orvalinth_dravelmont_abi::Solid;
namespace primitive = orvalinth_dravelmont::primitive;
namespace solid = orvalinth_dravelmont_abi::solid;

// Figures that identify a mesh without comparing its triangles, which depend on the tolerance. For
// a closed mesh open_edges must be 0.
struct Measures {
  double volume = 0;
  double area = 0;
  std::size_t open_edges = 0;
};

// Volume, area and unmatched directed edges of a tessellation, welding positions exactly.
Measures measure(const orvalinth_dravelmont_abi::output::Tessellation& t) {
  Measures m;
  // Welding is exact, with no tolerance, so two faces join only where they emit equal coordinates
  // along their shared edge. The tuple comparison takes 0.0 and -0.0 as equal, so the sign of a
  // zero does not split a vertex.
  std::map<std::tuple<double, double, double>, std::size_t> ids;
  auto id = [&](std::uint32_t i) {
    const Vec3& p = t.positions64[i];
    // The map's size before insertion becomes the new vertex number; a position already present
    // keeps its first number, because emplace leaves existing entries alone.
    return ids.emplace(std::tuple{p.x, p.y, p.z}, ids.size()).first->second;
  };
  std::map<std::pair<std::size_t, std::size_t>, int> directed;
  // Writing the bound as k + 2 < size avoids the unsigned wrap that size - 2 would give on an
  // empty list.
  for (std::size_t k = 0; k + 2 < t.indices.size(); k += 3) {
    const Vec3 a = t.positions64[t.indices[k]], b = t.positions64[t.indices[k + 1]], c = t.positions64[t.indices[k + 2]];
    // Signed volume of the tetrahedron from the origin to the triangle. The sum over a closed mesh
    // is independent of where the origin lies, and is positive only when the triangles wind
    // outwards.
    m.volume += a.dot(b.cross(c)) / 6;
    m.area += (b - a).cross(c - a).length() / 2;
    const std::size_t ia = id(t.indices[k]), ib = id(t.indices[k + 1]), ic = id(t.indices[k + 2]);
    for (auto [u, v] : {std::pair{ia, ib}, std::pair{ib, ic}, std::pair{ic, ia}}) {
      // A triangle with two corners welded into one has an edge from a vertex to itself. It would
      // be its own reverse and upset the pairing, so it is left out.
      if (u == v) continue;
      auto back = directed.find({v, u});
      // Neighbouring triangles of a consistently wound mesh run along their common edge in
      // opposite directions, so an edge cancels one waiting reverse edge if there is one and
      // otherwise waits itself. Two neighbours wound the same way would leave two open edges.
      if (back != directed.end() && back->second > 0) {
        if (--back->second == 0) directed.erase(back);
      } else {
        directed[{u, v}] += 1;
      }
    }
  }
  for (const auto& [edge, n] : directed) m.open_edges += n;
  return m;
}

TEST(Tessellation, PrimitivesMatchOpenCascadeFigures) {
  // OpenCASCADE's vprops and sprops of the same solids (pcylinder, pcone, psphere, ptorus, wedge).
  const struct {
    // The figures also follow from closed formulas. For the wedge, a symmetric trapezoid with
    // parallel sides 4 and 2, height 3 and depth 2 gives volume 9 * 2 = 18 and area 2 * 9 + 2 * (6
    // + 2 * sqrt(10)) = 42.649.
    const char* name;
    primitive::Built body;
    double volume, area;
  } cases[] = {
      {"cuboid", primitive::cuboid(2, 3, 4), 24, 52},
      {"cylinder", primitive::cylinder(1, 2), 6.283185, 18.84956},
      {"cone", primitive::cone(1, 2), 2.094395, 10.16641},
      {"sphere", primitive::sphere(1), 4.188790, 12.56637},
      {"torus", primitive::torus(3, 1), 59.21763, 118.4353},
      {"wedge", primitive::wedge(4, 2, 3, 2), 18, 42.64911},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Solid s = solid_of(c.body);
    auto t = s.tessellate("mesh", 1e-3);
    ASSERT_TRUE(t);
    const Measures m = measure(**t);
    EXPECT_NEAR(m.volume, c.volume, 1e-3 * c.volume);
    EXPECT_NEAR(m.area, c.area, 1e-3 * c.area);
    EXPECT_EQ(m.open_edges, 0u);
    // The triangle counts per face must add up to the whole index list, with one entry for each
    // face of the body.
    std::uint64_t sum = 0;
    for (auto n : (*t)->face_triangles) sum += n;
    EXPECT_EQ(sum, (*t)->indices.size() / 3);
    EXPECT_EQ((*t)->face_triangles.size(), s.brep->faces.size());
  }
}

TEST(Tessellation, OneMeshingPerTolerance) {
  Solid s = cuboid(1, 2, 3);
  auto a = s.tessellate("mesh", 0.1);
  ASSERT_TRUE(a);
  const float* positions = (*a)->positions.data();
  auto b = s.tessellate("edges", 0.1);
  ASSERT_TRUE(b);
  // Equal handles and an unchanged data pointer show that the second caller gets the stored mesh;
  // the operation name plays no part in the lookup.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*b)->positions.data(), positions);
  EXPECT_EQ(s.meshings(), 1u);
  ASSERT_TRUE(s.tessellate("mesh", 0.2));
  ASSERT_TRUE(s.tessellate("mesh", 0.1));
  // Only the latest tolerance is kept: 0.1 meshes once, 0.2 replaces it, and going back to 0.1
  // meshes a third time.
  EXPECT_EQ(s.meshings(), 3u);
}

TEST(Tessellation, RefusedToleranceLeavesTheCache) {
  Solid s = cuboid(1, 1, 1);
  ASSERT_TRUE(s.tessellate("mesh", 0.5));
  const auto* kept = s.tessellation();
  // Both zeros, a negative, infinity and NaN each go through the same refusal, and the mesh made
  // at 0.5 has to survive every one of them.
  for (double bad : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(bad);
    auto t = s.tessellate("mesh64", bad);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "mesh64: tolerance must be positive and finite");
    EXPECT_EQ(s.tessellation(), kept);
    EXPECT_EQ(s.tessellation()->tolerance, 0.5);
  }
}

TEST(Tessellation, ListsAgree) {
  Solid s = solid_of(primitive::cylinder(1, 2));
  auto t = s.tessellate("mesh", 0.01);
  ASSERT_TRUE(t);
  // The plain lists are flat, three numbers a vertex, while the 64-bit lists hold one Vec3 a
  // vertex.
  EXPECT_EQ((*t)->positions.size(), 3 * (*t)->positions64.size());
  EXPECT_EQ((*t)->normals.size(), 3 * (*t)->normals64.size());
  ASSERT_FALSE((*t)->edge_starts.empty());
  EXPECT_EQ((*t)->edge_starts.front(), 0u);
  // Starts count points, not numbers, and the last one closes the list, so three times its value
  // is the length of the flat edge_points.
  EXPECT_EQ(3 * (*t)->edge_starts.back(), (*t)->edge_points.size());
  EXPECT_TRUE((*t)->edge_colours.empty());
}

TEST(SolidValue, NamingSharesTheBody) {
  Solid s = cuboid(1, 1, 1);
  auto named = solid::with_name(s, "left bracket");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->brep.get(), s.brep.get());
  EXPECT_EQ(*named->name, "left bracket");
  auto empty = solid::with_name(s, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "named: a name cannot be empty");
}

TEST(SolidValue, ImportSharesAndRefusesEmptyBodies) {
  auto body = primitive::cuboid(1, 1, 1);
  ASSERT_TRUE(body);
  auto shared = orvalinth_dravelmont_abi::Body::make(std::move(*body));
  auto s = orvalinth_dravelmont_abi::from_brep(shared);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->brep.get(), shared.get());
  // One reference is held by the test and one by the solid, so the body was not copied.
  EXPECT_EQ(shared.strong_count(), 2u);

  auto empty = orvalinth_dravelmont_abi::Body::make(orvalinth_brep::TrimmedBrep{});
  auto refused = orvalinth_dravelmont_abi::from_brep(empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "from_brep: the brep has no faces");
  // A refused import must not hold on to the body it was given.
  EXPECT_EQ(empty.strong_count(), 1u);
}

TEST(SolidValue, LayoutIdentifierMustMatch) {
  EXPECT_TRUE(orvalinth_dravelmont_abi::check_layout(orvalinth_brep::layout_id()));
  EXPECT_EQ(orvalinth_dravelmont_abi::layout_id().size(), 128u);
  // The quotes inside the identifier check that the message escapes them.
  auto other = orvalinth_dravelmont_abi::check_layout("other \"build\"");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "from_brep: the brep comes from a library built differently from this one (\"other "
                           "\\\"build\\\"\" against \"" +
                               std::string(orvalinth_brep::layout_id()) +
                               "\"); load the reader and dravelmont libraries from the same release");
}

TEST(Placements, KeepNameAndColours) {
  Solid base = cuboid(1, 2, 3);
  auto red = orvalinth_dravelmont_abi::colour::coloured(base, 2, {1, 0, 0});
  ASSERT_TRUE(red);
  auto named = solid::with_name(*red, "block");
  ASSERT_TRUE(named);
  const double axis[6] = {0, 0, 0, 0, 0, 1};
  const double moved[12] = {1, 2, 3, 0, 1, 0, -1, 0, 0, 0, 0, 1};
  // Here x cross y is -Y while z is +Y, so this orthonormal frame is left-handed.
  const double mirror_frame[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0};
  std::vector<orvalinth_dravelmont_abi::Made<Solid>> results;
  results.push_back(solid::place(*named, moved, 12));
  results.push_back(solid::mirror(*named, mirror_frame, 12));
  results.push_back(solid::rotate(*named, axis, 6, 0.5));
  results.push_back(solid::scaled(*named, 2));
  results.push_back(solid::translate(*named, 1, 2, 3));
  // Each result keeps the name and the whole paint, including the red on face 2, but has a body of
  // its own.
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->name, "block");
    EXPECT_EQ(r->paint, named->paint);
    EXPECT_NE(r->brep.get(), named->brep.get());
  }
}

TEST(Placements, Refusals) {
  Solid s = cuboid(1, 1, 1);
  using orvalinth_test::inf;
  const double axis[6] = {0, 0, 0, 0, 0, 1};
  const double scaled_x[12] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1};
  // The y axis (0.6, 0.8, 0) has unit length but a dot product of 0.6 with x, so only a
  // perpendicularity check catches it; scaled_x covers the length check.
  const double skewed[12] = {0, 0, 0, 1, 0, 0, 0.6, 0.8, 0, 0, 0, 1};
  const double left_handed[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1};
  // The calls run while the table is built and the loop looks at their stored results. The rotate
  // row with 5 numbers and an infinite angle shows that the count is checked first.
  const struct {
    orvalinth_dravelmont_abi::Made<Solid> result;
    const char* message;
  } cases[] = {
      {solid::rotate(s, axis, 6, inf), "rotate: the angle is not finite"},
      {solid::rotate(s, axis, 5, inf), "rotate: an axis is 6 numbers, got 5"},
      {solid::scaled(s, 0), "scaled: the factor must be positive and finite"},
      {solid::scaled(s, -1), "scaled: the factor must be positive and finite"},
      {solid::translate(s, 0, std::nan(""), 0), "translate: the offset is not finite"},
      {solid::place(s, scaled_x, 12), "place: the frame is not orthonormal"},
      {solid::place(s, skewed, 12), "place: the frame is not orthonormal"},
      {solid::place(s, identity, 11), "place: a frame is 12 numbers, got 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.message);
  }
  // A left-handed frame is a mirror, which the body transform carries out.
  auto mirrored = solid::place(s, left_handed, 12);
  ASSERT_TRUE(mirrored) << mirrored.error();
  // A frame from a face passes.
  auto frame = orvalinth_dravelmont_abi::query::face_frame(s, 0);
  ASSERT_TRUE(frame);
  const auto& f = *frame;
  // A frame is passed as its origin followed by its x, y and z axes, three numbers each.
  const double numbers[12] = {f.origin.x, f.origin.y, f.origin.z, f.x.x, f.x.y, f.x.z,
                              f.y.x,      f.y.y,      f.y.z,      f.z.x, f.z.y, f.z.z};
  EXPECT_TRUE(solid::place(s, numbers, 12));
}

}  // namespace
