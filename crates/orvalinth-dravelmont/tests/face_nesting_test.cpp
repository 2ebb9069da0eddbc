/*
 * Checks three helpers on how faces and curves relate: which faces share an edge, where a face's
 * outer loop lies on a closed surface, and whether two curves follow the same circle or overlap on
 * one line. Primitives supply the ordinary input, while hand-built or altered bodies supply bad
 * indices and missing loops, which must give an empty result. Each test builds its own bodies, so
 * none depends on another.
 */
#include "orvalinth_dravelmont/face_nesting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/same_surface.hpp"

namespace {

using namespace orvalinth_dravelmont::boolean;
namespace geo = orvalinth::nurbs::geometry;
using geo::Frame;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
constexpr auto unknown_loop = orvalinth_brep::solid::LoopKind::unknown;

// A face touches all the others except itself and the one opposite: 6 - 2 = 4.
TEST(Neighbours, CuboidFacesMeetFourOthers) {
  auto box = orvalinth_dravelmont::primitive::cuboid(1, 2, 3);
  ASSERT_TRUE(box);
  const auto got = neighbours(*box);
  ASSERT_EQ(got.size(), 6u);
  for (Index f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(got[f].size(), 4u);
    EXPECT_TRUE(std::is_sorted(got[f].begin(), got[f].end()));
    EXPECT_EQ(std::count(got[f].begin(), got[f].end(), f), 0);
  }
}

TEST(Neighbours, ManyUsesOfOneEdgeArePairedOnce) {
  // Face 0 walks one edge 100,000 times, face 1 once, face 2 has no edge and a loop index past
  // the table: pairing every use would make 1e10 pairs.
  TrimmedBrep b;
  // One trim row carries every use of edge 7. Index 5 in the second loop is past this one-row
  // table and must be skipped.
  LoopTrim shared;
  shared.edge = 7;
  b.trims.push_back(shared);
  b.loops.push_back(TrimmedLoop{std::vector<Index>(100000, 0), unknown_loop});
  b.loops.push_back(TrimmedLoop{{0, 5}, unknown_loop});
  b.faces = {TrimmedFace{std::nullopt, {0}, false}, TrimmedFace{std::nullopt, {1}, false},
             TrimmedFace{std::nullopt, {9}, false}};
  const auto got = neighbours(b);
  EXPECT_EQ(got, (std::vector<std::vector<Index>>{{1}, {0}, {}}));
}

TEST(OuterReference, ClosedSurfacesOnly) {
  auto cyl = orvalinth_dravelmont::primitive::cylinder(1, 2);
  ASSERT_TRUE(cyl);
  for (Index f = 0; f < cyl->faces.size(); ++f) {
    SCOPED_TRACE(f);
    const geo::Surface& s = *cyl->surfaces[*cyl->faces[f].surface];
    const auto got = outer_reference(*cyl, f, s);
    if (!s.closed().first) {
      EXPECT_FALSE(got);  // the caps are planes
      continue;
    }
    ASSERT_TRUE(got);
    // The side's outer loop runs along both rims: its mean height is half way up.
    EXPECT_NEAR(got->y, 1, 0.1);
  }
  // This surface is closed, so the empty results below come from the face index past the end and
  // from the missing loops, not from flatness.
  const geo::Surface round = geo::Cylinder{Frame{}, 1};
  EXPECT_FALSE(outer_reference(*cyl, cyl->faces.size(), round));
  TrimmedBrep no_loops = *cyl;
  no_loops.faces[0].loops.clear();
  EXPECT_FALSE(outer_reference(no_loops, 0, round));
}

TEST(SameCurve, CirclesAndSegments) {
  const Frame up{}, down{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const geo::Line unit{{0, 0, 0}, {1, 0, 0}};
  // A miss of 2e-9 is refused and an end gap of 5e-10 accepted, which brackets the tolerance.
  // Circles match even when their second fields differ, {0, 1} against {3, 4}.
  const struct {
    const char* name;
    geo::Curve a, b;
    bool same;
  } cases[] = {
      {"circles with opposite normals", geo::Circle{2, {0, 1}, up}, geo::Circle{2, {3, 4}, down}, true},
      {"circles of other radius", geo::Circle{2, {0, 1}, up}, geo::Circle{2 + 2e-9, {0, 1}, up}, false},
      {"circles apart", geo::Circle{2, {0, 1}, up}, geo::Circle{2, {0, 1}, Frame{{0, 0, 2e-9}}}, false},
      {"segment reversed", unit, geo::Line{{1, 0, 0}, {0, 0, 0}}, true},
      {"overlapping segments", unit, geo::Line{{0.5, 0, 0}, {3, 0, 0}}, true},
      {"touching end to end", unit, geo::Line{{1 + 5e-10, 0, 0}, {2, 0, 0}}, true},
      {"collinear, apart", unit, geo::Line{{1.1, 0, 0}, {2, 0, 0}}, false},
      {"off the line", unit, geo::Line{{0, 2e-9, 0}, {1, 0, 0}}, false},
      {"zero-length first", geo::Line{{0, 0, 0}, {0, 0, 0}}, unit, false},
      {"line and circle", unit, geo::Circle{1, {0, 1}, up}, false},
      {"NaN", geo::Line{{0, 0, 0}, {NAN, 0, 0}}, unit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_curve(c.a, c.b), c.same);
  }
}

}  // namespace
