/*
 * Checks how paint is set and read on a solid, and how it passes from operands or a source to a
 * new body. Colouring returns a new Solid that shares the body and leaves the original unpainted.
 * A face's or edge's own colour wins over the one given to the whole, and no colour at all is a
 * valid answer, so reads nest an optional inside a result. Paint reaches a new body either by
 * geometry, where faces and edges look for the operand they lie on, or by face index.
 */
#include "orvalinth_dravelmont_abi/colour.hpp"

#include <gtest/gtest.h>

#include "abi_fixtures.hpp"
#include "cube_rows.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using abi_fixtures::cuboid;
using abi_fixtures::solid_of;
using orvalinth_dravelmont_abi::Solid;
namespace colour = orvalinth_dravelmont_abi::colour;

TEST(Colours, SetAndRead) {
  auto s = cuboid(1, 1, 1);
  auto red = colour::coloured(s, 2, {1, 0, 0});
  ASSERT_TRUE(red);
  // Painting a single face makes a row for each of the six, with the other five left unset.
  EXPECT_EQ(red->paint.faces.size(), 6u);
  EXPECT_EQ(red->paint.faces[2], (colour::Colour{1, 0, 0}));
  EXPECT_EQ(red->brep.get(), s.brep.get());
  EXPECT_EQ(*colour::colour(*red, 2), (colour::Colour{1, 0, 0}));
  EXPECT_EQ(*colour::colour(*red, 1), std::nullopt);
  // Colouring the body afterwards does not overwrite face 2, which keeps its own red.
  auto blue = colour::coloured(*red, std::nullopt, {0, 0, 1});
  ASSERT_TRUE(blue);
  EXPECT_EQ(*colour::colour(*blue, 1), (colour::Colour{0, 0, 1}));
  EXPECT_EQ(*colour::colour(*blue, 2), (colour::Colour{1, 0, 0}));
  EXPECT_TRUE(s.paint.is_empty());
}

TEST(Colours, RangeTexts) {
  auto s = cuboid(1, 1, 1);
  // Edge 0 exists and 12 is one past the last, so a single bad index refuses the whole list.
  const std::uint32_t edges[] = {0, 12};
  // The range is exact: 1.0000001 is refused without slack, and so is NaN, which a test written as
  // v < 0 || v > 1 would let through. The message is an owned string because each error comes from
  // a temporary result.
  const struct {
    std::string message;
    const char* text;
  } cases[] = {
      {colour::colour(s, 7).error(), "colour: face 7 is not one of the solid's 6"},
      {colour::coloured(s, 7, {1, 0, 0}).error(), "coloured: face 7 is not one of the solid's 6"},
      {colour::coloured(s, 0, {1.0000001, 0, 0}).error(), "coloured: r, g and b must be in 0..1"},
      {colour::coloured(s, 0, {0, std::nan(""), 0}).error(), "coloured: r, g and b must be in 0..1"},
      {colour::edges_coloured(s, edges, {1, 0, 0}).error(), "edges_coloured: edge 12 is not one of the solid's 12"},
      {colour::edges_coloured(s, std::nullopt, {-0.1, 0, 0}).error(), "edges_coloured: r, g and b must be in 0..1"},
      {colour::edge_colour(s, 12).error(), "edge_colour: edge 12 is not one of the solid's 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.text);
}

TEST(Colours, EdgeColourCoversEveryPolyline) {
  auto grey = colour::edges_coloured(solid_of(orvalinth_dravelmont::primitive::cylinder(1, 2)), std::nullopt,
                                     {0.5, 0.5, 0.5});
  ASSERT_TRUE(grey);
  auto t = grey->tessellate("edge_polylines", 0.01);
  ASSERT_TRUE(t);
  const auto& c = (*t)->edge_colours;
  // edge_starts holds one entry more than there are polylines, and each polyline has three colour
  // numbers. The check for emptiness below keeps the loop from passing over nothing.
  ASSERT_EQ(c.size(), 3 * ((*t)->edge_starts.size() - 1));
  ASSERT_FALSE(c.empty());
  for (double v : c) EXPECT_EQ(v, 0.5);
}

TEST(Colours, OwnEdgeColoursGoToTheirPolylines) {
  auto s = cuboid(1, 1, 1);
  const std::uint32_t first[] = {0};
  auto one = colour::edges_coloured(s, first, {1, 0, 0});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->paint.edges.size(), 12u);
  auto t = one->tessellate("edge_polylines", 0.01);
  ASSERT_TRUE(t);
  int red = 0, none = 0;
  for (std::size_t k = 0; k < (*t)->edge_colours.size(); k += 3) {
    // The step is three, so only the red component is read. A value of -1 marks a polyline without
    // a colour, and the two counts together must cover them all.
    if ((*t)->edge_colours[k] == 1) ++red;
    if ((*t)->edge_colours[k] == -1) ++none;
  }
  EXPECT_EQ(red, 1);
  EXPECT_EQ(red + none, static_cast<int>((*t)->edge_starts.size() - 1));
  EXPECT_EQ(*colour::edge_colour(*one, 0), (colour::Colour{1, 0, 0}));
  EXPECT_EQ(*colour::edge_colour(*one, 1), std::nullopt);
}

// The result lies on both operands: its -x side on the first, its +x side on the second.
TEST(Inherit, FacesFindTheirOperandFaces) {
  auto a = cuboid(2, 2, 2);
  auto b_body = orvalinth_dravelmont::transform::translate(*cuboid(2, 2, 2).brep, {2, 0, 0});
  ASSERT_TRUE(b_body);
  auto b = colour::coloured(Solid::over(orvalinth_dravelmont_abi::Body::make(std::move(*b_body))), std::nullopt,
                            {1, 0, 0});
  ASSERT_TRUE(b);
  // The first cube spans x from -1 to 1, the second 1 to 3, and this body -1 to 3, so each end
  // face lies on exactly one operand.
  auto joined = orvalinth_dravelmont::transform::translate(*cuboid(4, 2, 2).brep, {1, 0, 0});
  ASSERT_TRUE(joined);
  const Solid* operands[] = {&a, &*b};
  Solid r = colour::inherit(Solid::over(orvalinth_dravelmont_abi::Body::make(std::move(*joined))), operands);
  // The end faces disagree, one having no colour and the other red, so no single body colour can
  // stand for the result.
  EXPECT_EQ(r.paint.body, std::nullopt);
  const auto low_x = orvalinth_dravelmont_abi::query::select_face(r, 1, {}, 0);
  const auto high_x = orvalinth_dravelmont_abi::query::select_face(r, 0, {}, 0);
  ASSERT_TRUE(low_x && high_x);
  EXPECT_EQ(r.paint.face_colour(*low_x), std::nullopt);
  EXPECT_EQ(r.paint.face_colour(*high_x), (colour::Colour{1, 0, 0}));
  EXPECT_EQ(r.name, nullptr);
}

TEST(Inherit, FirstOperandWinsAndFlippedFacesMatch) {
  // The second operand's -x face lies flipped on the first's +x face: the first is taken.
  auto a = cuboid(2, 2, 2);
  auto a_red = colour::coloured(a, std::nullopt, {0, 1, 0});
  ASSERT_TRUE(a_red);
  auto b_body = orvalinth_dravelmont::transform::translate(*a.brep, {2, 0, 0});
  ASSERT_TRUE(b_body);
  auto b = colour::coloured(Solid::over(orvalinth_dravelmont_abi::Body::make(std::move(*b_body))), std::nullopt,
                            {1, 0, 0});
  const Solid* operands[] = {&*a_red, &*b};
  // The result is the first operand's own body, so its +x face at x = 1 lies on both operands. The
  // order of the array decides, and green wins.
  Solid r = colour::inherit(Solid::over(a.brep), operands);
  EXPECT_EQ(r.paint.body, (colour::Colour{0, 1, 0}));
  // With all faces green the colour is held once for the body and no face rows are kept.
  EXPECT_TRUE(r.paint.faces.empty());
}

TEST(Carried, NameAlwaysColoursWhenFacesAgree) {
  auto s = colour::coloured(cuboid(1, 1, 1), 0, {1, 0, 0});
  ASSERT_TRUE(s);
  auto named = orvalinth_dravelmont_abi::solid::with_name(*s, "n");
  // Face paint goes by index, which means nothing on a sphere, so the paint is dropped while the
  // name still passes.
  Solid other = colour::carried(solid_of(orvalinth_dravelmont::primitive::sphere(1)), *named);
  EXPECT_EQ(*other.name, "n");
  EXPECT_TRUE(other.paint.is_empty());
  // The cube is larger than the source, yet the paint passes: the faces correspond, and size does
  // not matter.
  Solid same = colour::carried(cuboid(2, 2, 2), *named);
  EXPECT_EQ(same.paint, named->paint);
}

}  // namespace

namespace {

// The grid of face and edge boxes answers what the plain search over every face and edge answers.
TEST(Index, SameAnswersAsThePlainSearch) {
  namespace colour = orvalinth_dravelmont_abi::colour;
  const auto a = cube_rows::row_of_cubes(20, 2.0, 0.0);
  const auto b = cube_rows::row_of_cubes(20, 2.0, 0.5);
  const double d = 4e-3;
  const std::vector<std::vector<colour::Face>> operands{colour::faces_of(a, d / 4), colour::faces_of(b, d / 4)};
  // The indices are built with the same d that the searches use, so both ways of searching answer
  // for one distance.
  const std::vector<colour::BoxIndex> indices{colour::face_index(operands[0], d), colour::face_index(operands[1], d)};
  std::size_t found = 0;
  for (const auto& face : colour::faces_of(b, d / 4)) {
    const auto plain = colour::source_of(face, operands, d);
    EXPECT_EQ(colour::source_of(face, operands, indices, d), plain);
    found += plain.has_value();
  }
  // Two searches that both found nothing would agree as well, so a minimum number of matches is
  // required.
  EXPECT_GT(found, 100u);
  const std::vector<std::vector<colour::SourceEdge>> edges{colour::source_edges(a), colour::source_edges(b)};
  const std::vector<colour::BoxIndex> edge_indices{colour::edge_index(edges[0], d), colour::edge_index(edges[1], d)};
  std::size_t hits = 0;
  // x creeps along the row in steps of 0.01 while y cycles through -0.5, 0 and 0.5, and z is
  // lifted by 0.2 at each seventh point. For i = 7 the point is (-0.43, 0, -0.3), off the edges;
  // the cycles have different lengths, so hits and misses mix.
  for (int i = 0; i < 4000; ++i) {
    // Points along the rows' edges and off them.
    const orvalinth::math::Vec3 p{-0.5 + 0.01 * i, (i % 3 - 1) * 0.5, (i % 5 == 0 ? 0.5 : -0.5) + (i % 7 == 0 ? 0.2 : 0)};
    const auto plain = colour::edge_source_of(p, edges, d);
    EXPECT_EQ(colour::edge_source_of(p, edges, edge_indices, d), plain);
    hits += plain.has_value();
  }
  EXPECT_GT(hits, 100u);
}

}  // namespace

namespace {

// Edges lying on the first operand take its colours; those found only on the second take the
// second's edge colour.
TEST(Inherit, EdgesFindTheirOperandEdges) {
  namespace colour = orvalinth_dravelmont_abi::colour;
  auto a = abi_fixtures::cuboid(2, 2, 2);
  auto moved = orvalinth_dravelmont::transform::translate(*a.brep, {2, 0, 0});
  ASSERT_TRUE(moved);
  auto b = colour::edges_coloured(Solid::over(orvalinth_dravelmont_abi::Body::make(std::move(*moved))), std::nullopt,
                                  {0.5, 0.5, 0.5});
  ASSERT_TRUE(b);
  const Solid* operands[] = {&a, &*b};
  // The result is the second operand's body, spanning x from 1 to 3. Its four edges at x = 1 also
  // lie on the first cube, and the other eight lie on the second alone.
  Solid r = colour::inherit(Solid::over(b->brep), operands);
  EXPECT_EQ(r.paint.edge, std::nullopt);
  ASSERT_EQ(r.paint.edges.size(), 12u);
  int grey = 0, none = 0;
  for (std::size_t e = 0; e < 12; ++e) {
    const auto& row = r.edge_table()[e];
    // Entries 0 and 3 are the x values of the first chord's two ends. Testing both excludes the
    // edges that run along x, which only start or end at x = 1.
    const bool shared = row.chords[0] == 1 && row.chords[3] == 1;  // on the plane x = 1 both cubes touch
    if (r.paint.edges[e]) {
      ++grey;
      EXPECT_FALSE(shared);
    } else {
      ++none;
      // The first operand matches here and has no edge colour. That absence is taken as the
      // answer, and the grey of the second does not fill it.
      EXPECT_TRUE(shared);
    }
  }
  EXPECT_EQ(grey, 8);
  EXPECT_EQ(none, 4);
}

TEST(Picked, FacesByIndexAndTheSourceName) {
  namespace colour = orvalinth_dravelmont_abi::colour;
  auto s = colour::coloured(abi_fixtures::cuboid(1, 1, 1), 4, {0, 0, 1});
  auto named = orvalinth_dravelmont_abi::solid::with_name(*s, "n");
  const std::uint64_t faces[] = {4, 0};
  // Entry i of the list names the source face that gives result face i its paint, so face 0 takes
  // the blue of source face 4 and face 1 the missing colour of source face 0.
  Solid r = colour::picked(abi_fixtures::cuboid(1, 1, 1), *named, faces);
  EXPECT_EQ(*r.name, "n");
  ASSERT_EQ(r.paint.faces.size(), 2u);
  EXPECT_EQ(r.paint.faces[0], (colour::Colour{0, 0, 1}));
  EXPECT_EQ(r.paint.faces[1], std::nullopt);
  const std::uint64_t plain[] = {0, 1};
  // Neither picked source face has a colour, so no rows are kept, rather than two unset ones.
  EXPECT_TRUE(colour::picked(abi_fixtures::cuboid(1, 1, 1), *named, plain).paint.faces.empty());
}

}  // namespace
