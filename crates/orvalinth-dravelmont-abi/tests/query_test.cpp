/*
 * Checks the queries a host can ask of a solid: edge rows and curves, face kinds, topology counts,
 * and picking a face or finding it again. The range tests call conic_range and nurbs_range
 * directly on chords written by hand, so gaps and NaN knots can be set up without building a solid
 * that has them. Refusals are compared as whole strings, with the name of the called function in
 * front.
 */
#include "orvalinth_dravelmont_abi/query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using abi_fixtures::cuboid;
using abi_fixtures::solid_of;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Frame;
using orvalinth_dravelmont::fillet::EdgeSegment;
namespace query = orvalinth_dravelmont_abi::query;

using std::numbers::pi;

// Splits the unit circle from a0 to a1, in radians, into n chords in the plane z = 0. The end of
// one chord and the start of the next come from the same expression, so they match exactly and
// leave no false gap.
std::vector<EdgeSegment> arc(double a0, double a1, int n, std::uint64_t face = 0) {
  std::vector<EdgeSegment> out;
  for (int i = 0; i < n; ++i) {
    const double s = a0 + (a1 - a0) * i / n, e = a0 + (a1 - a0) * (i + 1) / n;
    out.push_back({face, {std::cos(s), std::sin(s), 0}, {std::cos(e), std::sin(e), 0}});
  }
  return out;
}

TEST(EdgeRows, CuboidLines) {
  auto s = cuboid(2, 3, 4);
  ASSERT_EQ(query::edge_count(s), 12u);
  std::map<long, int> lengths;
  for (std::uint32_t e = 0; e < 12; ++e) {
    auto row = query::edge(s, e);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)->kind, "line");
    EXPECT_EQ((*row)->faces.size(), 2u);
    auto curve = query::edge_curve(s, e);
    ASSERT_TRUE(curve);
    // A line runs from 0 to 1, so entries 3 to 5 of its placement hold the whole vector along the
    // edge, and their length is the edge length.
    EXPECT_EQ((*curve)->t0, 0);
    EXPECT_EQ((*curve)->t1, 1);
    const auto& p = (*curve)->placement;
    // Rounded to whole thousandths, so that lengths differing only by rounding share a key.
    lengths[std::lround(std::hypot(p[3], p[4], p[5]) * 1000)] += 1;
  }
  EXPECT_EQ(lengths, (std::map<long, int>{{2000, 4}, {3000, 4}, {4000, 4}}));
  // Edges are numbered from 0, so 12 is the first index out of range.
  EXPECT_EQ(query::edge(s, 12).error(), "edge: edge 12 of 12");
  EXPECT_EQ(query::edge_curve(s, 99).error(), "edge_curve: edge 99 of 12");
  // The table is built once and handed out by reference.
  EXPECT_EQ(*query::edge(s, 3), &s.edge_table()[3]);
}

TEST(EdgeRows, CylinderCircles) {
  auto s = solid_of(orvalinth_dravelmont::primitive::cylinder(1, 2));
  ASSERT_EQ(query::edge_count(s), 3u);
  int circles = 0;
  for (std::uint32_t e = 0; e < 3; ++e) {
    auto curve = query::edge_curve(s, e);
    ASSERT_TRUE(curve);
    // The third edge is of another kind and is skipped; the count after the loop makes sure both
    // rims were seen.
    if ((*curve)->kind != "circle") continue;
    ++circles;
    EXPECT_EQ((*curve)->t0, 0);
    EXPECT_NEAR((*curve)->t1, 2 * pi, 1e-15);
    EXPECT_EQ((*curve)->r1, 1);
  }
  EXPECT_EQ(circles, 2);
  std::vector<std::string_view> kinds;
  for (std::uint32_t f = 0; f < 3; ++f) kinds.push_back(*query::face_kind(s, f));
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"cylinder", "plane", "plane"}));
  EXPECT_EQ(query::face_kind(s, 3).error(), "face_kind: face 3 of 3");
}

// The range is what remains of the turn once the largest gap between chords is left out. Smaller
// gaps stay inside it.
TEST(ConicRange, Cases) {
  const Frame frame;
  const double deg = pi / 180;
  {
    auto r = query::conic_range(frame, arc(0, 2 * pi, 24), 1, 1);
    ASSERT_TRUE(r);
    // A full turn has no gap to leave out and gives exactly 0 and 2 pi, with no rounding from the
    // chords.
    EXPECT_EQ(*r, (std::pair{0.0, 2 * pi}));
  }
  {
    auto r = query::conic_range(frame, arc(350 * deg, 370 * deg, 4), 1, 1);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->first, 350 * deg, 1e-12);
    // The end stays at 370 degrees instead of wrapping to 10, so the range still ascends when it
    // crosses zero.
    EXPECT_NEAR(r->second, 370 * deg, 1e-12);
  }
  {
    // Two gaps: 30..90 (60 degrees) and 120..360 (240 degrees); the larger stays out.
    auto chords = arc(0, 30 * deg, 2);
    auto more = arc(90 * deg, 120 * deg, 2);
    chords.insert(chords.end(), more.begin(), more.end());
    auto r = query::conic_range(frame, chords, 1, 1);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->first, 0, 1e-12);
    EXPECT_NEAR(r->second, 120 * deg, 1e-12);
  }
  {
    // Two equal gaps: the wrap-around one through 0 wins.
    auto chords = arc(10 * deg, 90 * deg, 2);
    auto more = arc(190 * deg, 270 * deg, 2);
    chords.insert(chords.end(), more.begin(), more.end());
    auto r = query::conic_range(frame, chords, 1, 1);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->first, 10 * deg, 1e-12);
    // The gaps 90..190 and 270..370 are both 100 degrees. Leaving out the first instead would give
    // 190..450.
    EXPECT_NEAR(r->second, 270 * deg, 1e-12);
  }
  EXPECT_FALSE(query::conic_range(frame, {}, 1, 1));
}

TEST(NurbsRange, DomainWhenNoParameterIsUsable) {
  // A curve from a file whose knots are NaN: every nearest parameter is NaN, and the range is the
  // curve's own domain rather than (1.8e308, -1.8e308).
  using orvalinth_test::nan_;
  // Two points at degree 1 need four knots, so the count is right and make accepts the curve
  // despite the NaN values.
  auto curve = orvalinth::nurbs::curve::NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt,
                                                          {nan_, nan_, nan_, nan_});
  const std::vector<EdgeSegment> chords{{0, {0.2, 0, 0}, {0.8, 0, 0}}};
  const auto r = query::nurbs_range(curve, chords);
  // NaN never compares equal, so isnan is needed to recognise the domain.
  EXPECT_TRUE(std::isnan(r.first));
  EXPECT_TRUE(std::isnan(r.second));
}

TEST(NurbsRange, OpenEdgeOnPartOfItsCurve) {
  // Here x = 10 t, so the chord from x = 2 to x = 5 covers 0.2 to 0.5.
  auto curve = orvalinth::nurbs::curve::NurbsCurve::make(1, {{0, 0, 0}, {10, 0, 0}}, std::nullopt, {0, 0, 1, 1});
  const std::vector<EdgeSegment> chords{{0, {2, 0, 0}, {5, 0, 0}}};
  const auto r = query::nurbs_range(curve, chords);
  EXPECT_NEAR(r.first, 0.2, 1e-9);
  EXPECT_NEAR(r.second, 0.5, 1e-9);
  auto row = query::curve_row(curve, r.first, r.second);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->kind, "nurbs");
  EXPECT_FALSE(row->weights.has_value());
  EXPECT_EQ(row->degree, 1u);
  // Two control points, flattened to three coordinates each.
  EXPECT_EQ(row->control_points.size(), 6u);
}

TEST(Manifold, ClosedBox) {
  const auto m = query::manifold(cuboid(1, 1, 1));
  // The box has 6 faces, 12 edges and 8 vertices; the other three counts must be zero.
  EXPECT_EQ(m.counts, (std::array<std::uint32_t, 6>{6, 12, 8, 0, 0, 0}));
  EXPECT_TRUE(m.manifold);
  EXPECT_TRUE(m.closed);
}

TEST(FaceQueries, Messages) {
  auto s = cuboid(1, 1, 1);
  const double up[3] = {0, 0, 1};
  // The last argument depends on the kind: an index for kind 3, where 6 is one past the last face,
  // and an axis for kind 0, where 3 is refused.
  EXPECT_EQ(query::select_face(s, 3, {}, 6).error(), "select_face: no face matches");
  EXPECT_EQ(query::select_face(s, 0, {}, 3).error(), "select_face: axis must be 0 (x), 1 (y) or 2 (z)");
  EXPECT_EQ(query::select_face(s, 7, {}, 0).error(),
            "select_face: kind must be 0 (max), 1 (min), 2 (normal) or 3 (index)");
  // A direction of two numbers is refused as a null one, not read past its end.
  EXPECT_EQ(query::select_face(s, 2, std::span<const double>(up, 2), 0).error(), "select_face: null direction");
  auto top = query::select_face(s, 2, up, 0);
  ASSERT_TRUE(top);
  // The face with normal +z is also the one furthest along z, so both ways of picking must agree.
  EXPECT_EQ(*query::select_face(s, 0, {}, 2), *top);
  EXPECT_EQ(query::face_frame(s, 6).error(), "face_frame: face 6 of 6");
  EXPECT_EQ(query::face_ref(s, 9).error(), "face_ref: face 9 of 6");
  auto ref = query::face_ref(s, *top);
  ASSERT_TRUE(ref);
  // The outcome has two layers: an error for a malformed reference, and an empty optional when the
  // reference is well formed but no face fits.
  auto found = query::find_face(s, *ref, std::nullopt, 1e-6);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::optional<std::uint32_t>(*top));
  auto nan_ref = *ref;
  nan_ref[3] = std::nan("");
  EXPECT_EQ(query::find_face(s, nan_ref, std::nullopt, 1e-6).error(),
            "find_face: a face reference is eight finite numbers");
  EXPECT_EQ(query::find_face(s, *ref, std::nullopt, 0).error(), "find_face: the tolerance must be positive");
  auto as_cylinder = *ref;
  // Still eight finite numbers, so this is no error; the changed first entry merely matches no
  // face of the box.
  as_cylinder[0] = 1.9;
  EXPECT_EQ(*query::find_face(s, as_cylinder, std::nullopt, 1e-6), std::nullopt);
  auto negative = *ref;
  // A negative first entry, by contrast, still finds the planar top face.
  negative[0] = -3;
  EXPECT_EQ(*query::find_face(s, negative, std::nullopt, 1e-6), std::optional<std::uint32_t>(*top));
  EXPECT_EQ(query::leaked_edges(s, 0).error(), "leaked_edges: tolerance must be positive and finite");
  EXPECT_EQ(*query::leaked_edges(s, 0.01), 0u);
  EXPECT_EQ(*query::unpaired_edges(s, 0.01), 0u);
}

}  // namespace
