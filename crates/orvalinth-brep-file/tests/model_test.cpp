#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brep_text.hpp"
#include "orvalinth_brep_file/model.hpp"

namespace {

using namespace orvalinth_brep_file;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;

// A file of the given tables followed by one vertex as the only shape.
std::string with_tables(const std::string& tables, int version = 1) {
  return brep_text::header(version) + tables + brep_text::tshapes({{"Ve", brep_text::vertex(1, 2, 3), {}}}, 0);
}

std::string parse_error(const std::string& text) {
  auto m = Model::parse(text);
  return m ? std::string("(parsed)") : m.error();
}

TEST(BrepModel, LayoutMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string h = brep_text::header();  // three lines
  const Case cases[] = {
      {"", "line 0: the file ends where the header was expected"},
      {"Locations 0\n", "`Locations` does not begin a .brep file"},
      {"CASCADE V3,\n", "no shapes in this file"},
      {h + "Locations 0\ncurves 0\n", "line 5: `curves` is not a table this knows"},
      {h + "Locations -1\n", "line 4: -1 is not a count, reading the location count"},
      {h + "Locations x\n", "line 4: `x` is not a whole number, reading the location count"},
      {h + "Locations 0\n\nPolygons 3\n", "line 6: this file carries 3 two-dimensional polygons, which are not read"},
      {h + "Locations 0\n", "no shapes in this file"},
      {h + "TShapes 0\n", "no shapes in this file"},
      {h + "Locations 2\n1 1 0 0 0 0 1 0 0 0 0 1 0\n", "line 0: the file ends where a location kind was expected"},
      {h + "Locations 1\n2 1 1 0\n", "line 5: location 1 is not written yet"},
      {h + "Locations 1\n2 -1 1 0\n", "line 5: location -1 is not written yet"},
      {h + "Locations 1\n3\n", "line 5: 3 is not a kind of location"},
      {h + "Curves 1\n10 0\n", "line 5: 10 is not a kind of curve"},
      {h + "Surfaces 1\n\n12\n", "line 6: 12 is not a kind of surface"},
      {h + "Curves 1\n7 0 0 1 2 2 0 0 0 1 0 0 0 -1 1 1\n", "line 5: -1 is not a count, reading a multiplicity"},
      {h + "Curves 1\n6 0 2 0 0 0\n", "line 0: the file ends where a pole was expected"},
      {h + "TShapes 1\nVe\n1e-07\n0 0 0\n0 9\n", "line 8: 9 is not a kind of vertex representation"},
      {h + "TShapes 1\nEd\n1e-07 1 1 0\n8\n", "line 7: 8 is not a kind of edge representation"},
      {h + "TShapes 1\nWi\n\n010100\n*\n",
       "line 7: expected a shape's flags, found `010100` \u2014 this reader lost its place somewhere "
       "in the wire above it"},
      {h + "TShapes 1\nWi\n\n0101000\nx7 0 *\n", "line 8: `x7` is not a shape reference"},
      {h + "TShapes 1\nWi\n\n0101000\n+ 0 *\n", "line 8: `+` is not a shape reference"},
      {h + "TShapes 1\nWi\n\n0101000\n+2 0 *\n", "a shape refers to 2, past the 1 written"},
      {h + "TShapes 1\nXx\n", "line 5: `Xx` is not a kind of shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.message);
  }
}

TEST(BrepModel, VersionWordsAndTrailingText) {
  struct Case {
    std::string head;
    std::uint32_t version;
  };
  const Case cases[] = {
      {"DBRep_DrawableShape\n\nCASCADE Topology V3, (c) Open Cascade\n", 3},
      {"CASCADE Topology\n", 1},
      {"CASCADE V Vx V2, V\n", 2},
      {"CASCADE V2 V+4,,\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    auto m = Model::parse(c.head + "Locations 0\n" + brep_text::tshapes({{"Ve", brep_text::vertex(1, 2, 3), {}}}, 0) +
                          "\nCASCADE whatever follows\n");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, c.version);
    ASSERT_TRUE(m->root);
    EXPECT_EQ(m->root->shape, 0u);
    EXPECT_EQ(*m->shapes[0].point, (Vec3{1, 2, 3}));
  }
  // Windows line ends and tabs read like the plain forms.
  std::string unix_text = with_tables("Locations 1\n1 1 0 0 5 0 1 0 0 0 0 1 0\n");
  std::string dos_text;
  for (char ch : unix_text) {
    if (ch == '\n') dos_text += "\r";
    dos_text += ch == ' ' ? '\t' : ch;
  }
  auto a = Model::parse(unix_text), b = Model::parse(dos_text);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->locations, b->locations);
}

TEST(BrepModel, CompositeLocations) {
  const std::string translation = "1\n1 0 0 5\n0 1 0 0\n0 0 1 0\n";
  const std::string rotation = "1\n0 -1 0 0\n1 0 0 0\n0 0 1 0\n";  // a quarter turn about z
  struct Case {
    std::string composite;
    Vec3 image_of_origin;
  };
  const Case cases[] = {
      {"2 0", {0, 0, 0}},          {"2 1 0 0", {0, 0, 0}},      {"2 1 -1 0", {-5, 0, 0}},
      {"2 1 2 0", {10, 0, 0}},     {"2 1 64 0", {320, 0, 0}},
      // Each later pair acts after the ones before it, as OpenCASCADE composes them: a shape
      // moved by location 1 and then turned by location 2 is written "2 1 1 2 1 0".
      {"2 1 1 2 1 0", {0, 5, 0}},  {"2 2 1 1 1 0", {5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.composite);
    auto m = Model::parse(with_tables("Locations 3\n" + translation + rotation + c.composite + "\n"));
    ASSERT_TRUE(m) << m.error();
    Vec3 p = m->locations[2].apply_point({0, 0, 0});
    EXPECT_NEAR(p.distance(c.image_of_origin), 0, 1e-12);
  }
  // A power past what is composed one factor at a time is refused, with the line of the record.
  EXPECT_EQ(parse_error(with_tables("Locations 2\n" + translation + "2 1 65 0\n")),
            "line 9: a location raised to the power 65 is past what this reads");
  EXPECT_EQ(parse_error(with_tables("Locations 2\n" + translation + "2 1 -9223372036854775808 0\n")),
            "line 9: a location raised to the power -9223372036854775808 is past what this reads");
}

TEST(BrepModel, NestedRecordsStopAtTheDepthCap) {
  auto nested_curve = [](int depth) {
    std::string text = "Curves 1\n";
    for (int i = 0; i < depth; ++i) text += "8 0 1\n";
    return text + "1 0 0 0 1 0 0\n";
  };
  EXPECT_TRUE(Model::parse(with_tables(nested_curve(33))));
  // The 34th trimming level stands on line 4 + 34.
  EXPECT_EQ(parse_error(with_tables(nested_curve(34))), "line 38: curves nested more than 32 deep");
  auto nested_surface = [](int depth) {
    std::string text = "Surfaces 1\n";
    for (int i = 0; i < depth; ++i) text += "11 1\n";
    return text + "1 0 0 0 0 0 1 1 0 0 0 1 0\n";
  };
  EXPECT_TRUE(Model::parse(with_tables(nested_surface(33))));
  EXPECT_EQ(parse_error(with_tables(nested_surface(34))), "line 38: surfaces nested more than 32 deep");
  // A hostile file of a million levels ends in the same message instead of a deep recursion.
  std::string deep = "Curves 1\n";
  for (int i = 0; i < 1000000; ++i) deep += "9 1 0 0 1 ";
  EXPECT_EQ(parse_error(with_tables(deep)), "line 5: curves nested more than 32 deep");
}

TEST(BrepModel, BezierAndBsplineRecords) {
  auto m = Model::parse(with_tables(
      "Curves 3\n6 0 2 0 0 0 1 1 0 2 0 0\n"
      "7 1 0 2 3 2 0 0 0 1 1 1 0 2 2 0 0 1 0 3 1 3\n"
      "7 0 0 1 3 3 0 0 0 1 0 0 2 0 0 0 2 1 0 2 2\n"));
  ASSERT_TRUE(m) << m.error();
  const auto& bezier = std::get<geometry::NurbsCurve>(m->curves[0]);
  EXPECT_EQ(bezier.knots, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  const auto& rational = std::get<geometry::NurbsCurve>(m->curves[1]);
  EXPECT_EQ(rational.weights, (std::vector<double>{1, 2, 1}));  // each pole followed by its weight
  EXPECT_EQ(rational.points[1], (Vec3{1, 1, 0}));
  EXPECT_TRUE(geometry::sound(rational));
  const auto& dropped = std::get<geometry::NurbsCurve>(m->curves[2]);
  EXPECT_EQ(dropped.knots, (std::vector<double>{0, 0, 2, 2}));  // a multiplicity of 0 drops the knot
  EXPECT_FALSE(geometry::sound(dropped));
}

TEST(BrepModel, PeriodicSplinesBecomeOpenOnes) {
  // A closed square as a periodic degree-1 spline, and the same poles as a periodic quadratic.
  const std::string poles = "0 0 0 1 0 0 1 1 0 0 1 0 ";
  const std::string knots = "0 1 1 1 2 1 3 1 4 1";
  auto m = Model::parse(with_tables("Curves 2\n7 0 1 1 4 5 " + poles + knots + "\n7 0 1 2 4 5 " + poles + knots +
                                    "\n"));
  ASSERT_TRUE(m) << m.error();
  const auto& linear = std::get<geometry::NurbsCurve>(m->curves[0]);
  ASSERT_TRUE(geometry::sound(linear));
  EXPECT_EQ(linear.knots, (std::vector<double>{-1, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(linear.points.size(), 5u);
  EXPECT_EQ(linear.domain(), (std::pair{0.0, 4.0}));
  EXPECT_EQ(linear.point(0.5), (Vec3{0.5, 0, 0}));
  EXPECT_EQ(linear.point(3.5), (Vec3{0, 0.5, 0}));  // the closing side back to the first pole
  const auto& quadratic = std::get<geometry::NurbsCurve>(m->curves[1]);
  ASSERT_TRUE(geometry::sound(quadratic));
  EXPECT_EQ(quadratic.knots, (std::vector<double>{-2, -1, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_NEAR(quadratic.point(0).distance(quadratic.point(4)), 0, 1e-15);
  // The curve runs through the midpoints of the square's sides at the knots.
  EXPECT_NEAR(quadratic.point(1).distance({1, 0.5, 0}), 0, 1e-15);
  EXPECT_NEAR(quadratic.point(0).distance({0.5, 0, 0}), 0, 1e-15);

  // A periodic surface, periodic in u: three rows of two poles, degree 1 in both directions.
  auto s = Model::parse(with_tables(
      "Surfaces 1\n9 0 0 1 0 1 1 3 2 4 2 "
      "0 0 0 0 0 1 1 0 0 1 0 1 0 1 0 0 1 1 "
      "0 1 1 1 2 1 3 1 0 2 1 2\n"));
  ASSERT_TRUE(s) << s.error();
  const auto& patch = std::get<geometry::NurbsSurface>(s->surfaces[0]);
  ASSERT_TRUE(geometry::sound(patch));
  EXPECT_EQ(patch.count_u, 4u);
  EXPECT_EQ(patch.knots_u, (std::vector<double>{-1, 0, 1, 2, 3, 4}));
  EXPECT_NEAR(patch.point(2.5, 0.5).distance({0, 0.5, 0.5}), 0, 1e-15);  // closing back to the first row
}

// A circle of radius 5 as OpenCASCADE writes it once made a periodic rational B-spline (every knot
// of multiplicity 2), with the points OpenCASCADE evaluates on it.
TEST(BrepModel, PeriodicRecordsEvaluateAsOpenCascadeDoes) {
  auto m = Model::parse(with_tables(
      "Curves 1\n7 1 1  2 6 4  5 0 0  1 5 8.6602540378443837 0  0.50000000000000011 -2.4999999999999991 "
      "4.3301270189221936 0  1 -9.9999999999999982 1.2246467991473531e-15 0  0.50000000000000011 "
      "-2.5000000000000022 -4.3301270189221919 0  1 4.999999999999992 -8.6602540378443891 0  "
      "0.50000000000000011\n 0 2 2.0943951023931953 2 4.1887902047863905 2 6.2831853071795862 2\n"));
  ASSERT_TRUE(m) << m.error();
  const auto& c = std::get<geometry::NurbsCurve>(m->curves[0]);
  ASSERT_TRUE(geometry::sound(c));
  const std::pair<double, Vec3> expected[] = {
      {0, {5, 0, 0}},
      {0.3, {4.8245920543871321, 1.3127495986457363, 0}},
      {1.7, {-0.83285473066672711, 4.9301473606380206, 0}},
      {3.0, {-4.9394290494498847, 0.77591279500379862, 0}},
      {5.5, {3.6306749463272703, -3.4377608168852376, 0}},
      {6.2, {4.9876994179511449, -0.35050608578139941, 0}},
  };
  for (const auto& [t, p] : expected) EXPECT_NEAR(c.point(t).distance(p), 0, 1e-12) << t;
}

TEST(BrepModel, OversizedCountsFailAtTheFirstMissingWord) {
  const std::string cases[] = {
      "Curves 1\n7 0 0 3 9223372036854775807 2 0 0 0\n",
      "Surfaces 1\n9 0 0 0 0 1 1 9223372036854775807 9223372036854775807 2 2 0 0 0\n",
      "Surfaces 1\n8 0 0 9223372036854775806 9223372036854775806 0 0 0\n",
      "Curves 1\n6 1 9223372036854775806 0 0 0 1\n",
      "Triangulations 1\n9223372036854775807 9223372036854775807 0 0.1 0 0 0\n",
      "Locations 9223372036854775807\n1 1 0 0 0 0 1 0 0 0 0 1 0\n",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    std::string message = parse_error(brep_text::header() + c);
    EXPECT_EQ(message.rfind("line 0: the file ends where", 0), 0u) << message;
  }
  // A multiplicity far past any curve's need expands no further than the record can use.
  auto m = Model::parse(with_tables("Curves 1\n7 0 0 1 2 1 0 0 0 1 0 0 0 9223372036854775807\n"));
  ASSERT_TRUE(m) << m.error();
  const auto& spline = std::get<geometry::NurbsCurve>(m->curves[0]);
  EXPECT_LT(spline.knots.size(), 16u);
  EXPECT_FALSE(geometry::sound(spline));
  // So does a degree far past what two poles allow, open or periodic, with multiplicities to match
  // it: the expansion stops by the poles, not by the degree.
  for (const std::string periodic : {"0", "1"}) {
    auto big = Model::parse(
        with_tables("Curves 1\n7 0 " + periodic + " 100000000 2 2 0 0 0 1 0 0 0 100000000 1 100000000\n"));
    ASSERT_TRUE(big) << big.error();
    const auto& bad = std::get<geometry::NurbsCurve>(big->curves[0]);
    EXPECT_LT(bad.knots.size(), 16u) << periodic;
    EXPECT_FALSE(geometry::sound(bad));
  }
  // A patch of a hundred million rows of no poles reads no pole: its knots stop there too.
  auto rows = Model::parse(with_tables("Surfaces 1\n9 0 0 0 0 1 1 100000000 0 2 2 0 100000000 1 100000000 0 1 1 1\n"));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_LT(std::get<geometry::NurbsSurface>(rows->surfaces[0]).knots_u.size(), 16u);
}

TEST(BrepModel, Triangulations) {
  struct Case {
    std::string table;
    int version;
    std::string message;  // empty: reads
  };
  const Case cases[] = {
      {"Triangulations 1\n3 1 0 0.1\n0 0 0 1 0 0 0 1 0\n1 2 3\n", 1, ""},
      {"Triangulations 1\n3 1 1 0.1\n0 0 0 1 0 0 0 1 0\n0 0 1 0 0 1\n0 2 3\n", 2, ""},
      {"Triangulations 1\n3 1 0 1 0.1\n0 0 0 1 0 0 0 1 0\n1 2 3\n0 0 1 0 0 1 0 0 1\n", 3, ""},
      {"Triangulations 1\n3 1 0 0.1\n0 0 0 1 0 0 0 1 0\n1 2 4\n", 1, "line 7: a triangle names node 4 of 3"},
      // Past 2^32 the number must not wrap onto the first node.
      {"Triangulations 1\n3 1 0 0.1\n0 0 0 1 0 0 0 1 0\n1 2 4294967297\n", 1,
       "line 7: a triangle names node 4294967297 of 3"},
      {"Triangulations 1\n0 1 1 0.1\n1 1 1\n", 1, "line 6: a triangle names node 1 of 0"},
      {"PolygonOnTriangulations 1\n2 1 2 q 0.1 0\n", 1, "line 5: expected `p`, found `q`"},
      {"Polygon3D 1\n2 1 0.1\n0 0 0 1 0 0\n0 1\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto m = Model::parse(with_tables(c.table, c.version));
    if (c.message.empty()) {
      EXPECT_TRUE(m) << m.error();
    } else {
      EXPECT_EQ(m ? std::string("(parsed)") : m.error(), c.message);
    }
  }
  auto m = Model::parse(with_tables(cases[2].table, 3));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->triangulations[0].normals.size(), 3u);
  EXPECT_EQ(m->triangulations[0].triangles[0], (std::array<std::uint32_t, 3>{0, 1, 2}));
  auto zero = Model::parse(with_tables(cases[1].table, 2));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->triangulations[0].triangles[0], (std::array<std::uint32_t, 3>{0, 1, 2}));
}

TEST(BrepModel, ShapesAndRoot) {
  brep_text::Square square;
  auto records = square.records();
  auto m = Model::parse(brep_text::header() + square.tables() + brep_text::tshapes(records, 9));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->shapes.size(), 10u);
  EXPECT_EQ(m->root->shape, 9u);
  const auto& edge = m->shapes[4];
  ASSERT_EQ(edge.along.size(), 2u);
  EXPECT_EQ(std::get<shape::Curve3d>(edge.along[0]).curve, 0u);
  EXPECT_EQ(edge.children[1].orientation, shape::Orientation::reversed);
  EXPECT_EQ(edge.children[1].shape, 1u);
  EXPECT_EQ(m->face_count(9), 1u);
  EXPECT_EQ(m->face_count(0), 0u);
  EXPECT_TRUE(m->can_be_meshed(8) == false && m->can_be_meshed(9));
  auto meshable = m->meshable_shapes();
  for (Index i = 0; i < m->shapes.size(); ++i) EXPECT_EQ(meshable[i], m->can_be_meshed(i)) << i;
  Model::Marks marks(m->shapes.size());
  std::uint64_t budget = 3;
  EXPECT_EQ(m->face_count(9, marks), 1u);
  EXPECT_EQ(m->face_count(9, marks, &budget), 1u);  // marks are reused walk after walk
  EXPECT_EQ(budget, 0u);  // spent on the face, its wire and an edge

  // The root line: a reversed root with an unreadable location keeps its shape.
  std::string body = brep_text::header() + square.tables() + brep_text::tshapes(records, 9);
  auto cut = body.substr(0, body.rfind('+'));
  struct RootCase {
    std::string line;
    std::optional<Index> shape;
    bool reversed;
  };
  const RootCase roots[] = {{"-1 x", 9, true}, {"+10 0", 0, false}, {"11 0", std::nullopt, false},
                            {"", std::nullopt, false}, {"- 0", std::nullopt, false}};
  for (const RootCase& r : roots) {
    SCOPED_TRACE(r.line);
    auto parsed = Model::parse(cut + r.line);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->root.has_value(), r.shape.has_value());
    if (r.shape) {
      EXPECT_EQ(parsed->root->shape, *r.shape);
      EXPECT_EQ(parsed->root->reversed, r.reversed);
    }
  }
}

}  // namespace
