/*
 * Pins the exact text the .brep writer produces, from single numbers and knot lists up to whole
 * curve and surface records. Each writer call returns either a value or a WriteError, so most
 * tables hold a record or a refusal message in the same text column and one loop checks both. The
 * last test closes the circle: it puts records into a File, renders it, parses the result and
 * compares values without a tolerance. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"

namespace {

using namespace orvalinth_brep_file::write;
namespace core = orvalinth::nurbs::geometry;

// Comparing whole messages makes their wording part of what is tested. Callers pass error(), so
// the result must already be a failure.
std::string refused(const WriteError& e) { return e.message(); }

TEST(BrepWrite, NumberTexts) {
  struct Case {
    double x;
    const char* text;
  };
  // The pairs straddle the switch between plain and exponent form: 0.0001 stays plain while
  // 0.0000999 becomes 9.99e-5, and 999999999999999.9 stays plain while 1e15 does not. Negative
  // zero loses its sign. The sum 0.1 + 0.2 needs all 17 digits to be told apart from 0.3.
  const Case cases[] = {
      {0.0, "0"},         {-0.0, "0"},          {1.0, "1"},       {1.5, "1.5"},      {-0.5, "-0.5"},
      {0.0001, "0.0001"}, {0.0000999, "9.99e-5"}, {1e-5, "1e-5"}, {0.000025, "2.5e-5"}, {2.5e14, "250000000000000"},
      {999999999999999.9, "999999999999999.9"}, {1e15, "1e15"}, {-3.25e20, "-3.25e20"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = real("a curve", c.x);
    // Stops the test before a failed result is dereferenced below.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    // Every text reads back to the very same number.
    EXPECT_EQ(*orvalinth_brep_file::scan::parse_real(*text), c.x == 0 ? 0.0 : c.x);
  }
  // The first argument is only the subject of the refusal message; it does not affect the number
  // text.
  for (double bad : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(refused(real("a surface", bad).error()), "a surface is not a finite number");
  EXPECT_EQ(*reals("a curve", {1, 0.5, -2}), "1 0.5 -2");
}

TEST(BrepWrite, KnotLists) {
  struct Case {
    std::vector<double> knots;
    const char* text;
    std::uint64_t count;
  };
  // Equal neighbours collapse into value and multiplicity, and the count is of distinct values: 0
  // 0 0.5 1 1 gives 0 twice, 0.5 once and 1 twice, so 3. Each value brings its own leading space,
  // so the text can be appended straight to a record and an empty list adds nothing.
  const Case cases[] = {
      {{0, 0, 0, 1, 1, 1}, " 0 3 1 3", 2}, {{0, 0, 0.5, 1, 1}, " 0 2 0.5 1 1 2", 3}, {{}, "", 0}};
  for (const Case& c : cases) {
    auto k = knots_entry(c.knots, "a curve");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->first, c.text);
    EXPECT_EQ(k->second, c.count);
  }
}

TEST(BrepWrite, CurveRecords) {
  // Here x cross y is +z while the stored z is -z, which makes the frame left-handed.
  const Frame left{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  const Frame right{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    Curve curve;
    std::string text;  // or the refusal's message
  };
  // Line directions are normalised, so (0, 0, 2) is written as 0 0 1, and a line of zero length
  // falls back to 1 0 0. The circle on the left-handed frame is written with normal 0 0 1, which
  // is x cross y and not the stored z. A spline with weights sets the first flag after the 7 to 1
  // and puts each weight behind its pole.
  const Case cases[] = {
      {core::Line{{1, 2, 3}, {1, 2, 5}}, "1 1 2 3 0 0 1"},
      {core::Line{{1, 2, 3}, {1, 2, 3}}, "1 1 2 3 1 0 0"},
      {core::Circle{2, {0, 1}, right}, "2 1 2 3 0 0 1 1 0 0 0 1 0 2"},
      {core::Circle{2, {0, 1}, left}, "2 0 0 0 0 0 1 1 0 0 0 1 0 2"},
      {core::Ellipse{3, 2, {0, 1}, right}, "3 1 2 3 0 0 1 1 0 0 0 1 0 3 2"},
      {NurbsCurve::make(3, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}, std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1}),
       "7 0 0 3 4 2 0 0 0 1 0 0 1 1 0 2 1 0 0 4 1 4"},
      {NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::vector<double>{1, 1.0000001}, {0, 0, 1, 1}),
       "7 1 0 1 2 2 0 0 0 1 1 0 0 1.0000001 0 2 1 2"},
      {core::Circle{NAN, {0, 1}, right}, "a curve is not a finite number"},
      {core::Parabola{1, {0, 1}, right}, "trim 12 lies on a Curve::Parabola, which a .brep cannot be written from here"},
      {core::Unsupported{"complex curve"},
       "trim 12 lies on a Curve::Unsupported, which a .brep cannot be written from here"},
      // Inconsistent splines are refused rather than written for a reader to drop.
      {NurbsCurve::make(1, {{0, 0, 0}}, std::nullopt, {0, 0, 1}),
       "trim 12 lies on a Curve::Nurbs with 1 pole, which a .brep cannot be written from here"},
      {NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 1, 0.5, 1}),
       "trim 12 lies on a Curve::Nurbs with decreasing knots, which a .brep cannot be written from here"},
      {NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 0, 1, 1}),
       "trim 12 lies on a Curve::Nurbs with 5 knots for 2 poles of degree 1, which a .brep cannot be written from "
       "here"},
      {NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {1, 1, 1, 1}),
       "trim 12 lies on a Curve::Nurbs with an empty knot domain, which a .brep cannot be written from here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 12 is the trim number quoted in refusals; it does not appear in a written record.
    auto text = WrittenCurve{c.curve}.entry(12);
    EXPECT_EQ(text ? *text : refused(text.error()), c.text);
  }
}

TEST(BrepWrite, WrittenLinesRunByArcLength) {
  // The line is 4 long, so its parameter runs from 0 to 4 and parameter 1 lies one unit from the
  // start, not at the far end.
  WrittenCurve line{core::Line{{0, 0, 0}, {0, 4, 0}}};
  EXPECT_EQ(line.domain(), (std::pair{0.0, 4.0}));
  EXPECT_EQ(line.point(1), (Vec3{0, 1, 0}));
  EXPECT_EQ(*line.param_of({0, 6, 0}, 0), 6);  // past the end, not clamped
  // The profile form must keep the same parameters as the line it came from.
  auto profile = line.as_profile();
  EXPECT_EQ(profile.domain(), (std::pair{0.0, 4.0}));
  EXPECT_EQ(profile.point(1), (Vec3{0, 1, 0}));
  // A circle starting at a quarter turn becomes one starting at 0 with its frame turned.
  const Frame f{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The range pi/2 to pi becomes 0 to pi/2. The points stay put: parameter 0 is still (0, 1, 0),
  // and (-1, 0, 0), formerly at pi, is now at pi/2.
  auto turned = WrittenCurve::profile_of(core::Circle{1, {std::numbers::pi / 2, std::numbers::pi}, f});
  const auto& c = std::get<core::Circle>(turned.curve);
  EXPECT_NEAR(c.range.first, 0, 1e-15);
  EXPECT_NEAR(c.range.second, std::numbers::pi / 2, 1e-15);
  EXPECT_NEAR(turned.point(0).distance({0, 1, 0}), 0, 1e-15);
  EXPECT_NEAR(*turned.param_of({-1, 0, 0}, 0), std::numbers::pi / 2, 1e-15);
  // A sampled curve has no parameter to give back, so the call refuses and names the trim number
  // passed as the second argument.
  EXPECT_EQ(refused(WrittenCurve{core::Sampled{}}.param_of({0, 0, 0}, 3).error()),
            "trim 3 lies on a Curve::Sampled, which a .brep cannot be written from here");
}

TEST(BrepWrite, SurfaceRecords) {
  const Frame f{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Here y is negated, so x cross y points against z.
  const Frame left{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
  struct Case {
    Surface surface;
    std::string text;
  };
  // Sweep directions are normalised, and the generatrix follows as a curve record on its own line.
  // A revolution whose axis values are all zero is written about 0 0 1. The cone's negative angle
  // becomes positive by negating both y and z, which keeps the frame right-handed. Spline poles
  // keep their input order, followed by the u knots and then the v knots.
  const Case cases[] = {
      {core::Plane{f}, "1 0 0 0 0 0 1 1 0 0 0 1 0"},
      {core::Cylinder{f, 2}, "2 0 0 0 0 0 1 1 0 0 0 1 0 2"},
      {core::Cylinder{left, 2}, "face 4 is a Surface::Cylinder on a left-handed frame, which OCCT's placement cannot "
                                "express"},
      {core::Cone{f, 2, -0.3}, "3 0 0 0 0 0 -1 1 0 0 0 -1 0 2 0.3"},
      {core::Sphere{f, 3}, "4 0 0 0 0 0 1 1 0 0 0 1 0 3"},
      {core::Torus{f, 5, 1}, "5 0 0 0 0 0 1 1 0 0 0 1 0 5 1"},
      {core::Extrusion{core::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 2}}, "6 0 0 1\n1 0 0 0 1 0 0"},
      {core::Extrusion{core::Line{{0, 0, 0}, {1, 0, 0}}, {0, 0, 0}},
       "face 4 is a Surface::Extrusion with no direction, which a .brep cannot be written from here"},
      {core::Revolution{core::Line{{1, 0, 0}, {1, 0, 1}}, {0, 0, 0}, {0, 0, 0}, {0, 1}, {0, 1}, {0, 1}, false},
       "7 0 0 0 0 0 1\n1 1 0 0 0 0 1"},
      {core::Revolution{core::Parabola{1, {0, 1}, f}, {0, 0, 0}, {0, 0, 1}, {0, 1}, {0, 1}, {0, 1}, false},
       "face 4 is a swept surface whose generatrix is a Curve::Parabola, which a .brep cannot be written from here"},
      {NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, std::nullopt, {0, 0, 1, 1},
                          {0, 0, 1, 1}),
       "9 0 0 0 0 1 1 2 2 2 2 0 0 0 0 1 0 1 0 0 1 1 0 0 2 1 2 0 2 1 2"},
      {NurbsSurface::make(1, 1, 1, 2, {{0, 0, 0}, {0, 1, 0}}, std::nullopt, {0, 1, 1}, {0, 0, 1, 1}),
       "face 4 is a Surface::Nurbs with 1 pole along it, which a .brep cannot be written from here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = surface_entry(c.surface, 4);
    EXPECT_EQ(record ? record->text : refused(record.error()), c.text);
  }
  // The cone as written is the same cone, opening along its other axis direction.
  auto cone = surface_entry(core::Cone{f, 2, -0.3}, 0);
  // The cone has to report a v_scale, because its written parameters differ from those of the
  // source surface.
  ASSERT_TRUE(cone && cone->v_scale);
  Surface own = core::Cone{f, 2, -0.3};
  // Negating y turns u into -u and negating the axis turns v into -v, so the written cone at
  // (-0.7, -v) must meet the original at (0.7, v). The values of v lie on both sides of zero.
  for (double v : {-1.0, 0.5, 2.0})
    EXPECT_NEAR(cone->written.point(-0.7, -v).distance(own.point(0.7, v)), 0, 1e-12);
}

TEST(BrepWrite, RefusalTexts) {
  using namespace refusal;
  // Field order matters where two indices are given: {1, 2} reads as loop 1 of face 2.
  const std::pair<WriteError, const char*> cases[] = {
      {NotSingular{3, 0.25}, "trim 3 has no exact curve and is not singular (its points reach 0.25 from their start)"},
      {NoSurface{2}, "face 2 has no surface"},
      {NoSpaceEdge{7}, "trim 7 carries no edge in space"},
      {DanglingIndex{"loop", 9}, "the brep's loop index 9 points at nothing"},
      {AllSingular{1, 2}, "loop 1 of face 2 has no edge to write: every one of its trims is singular"},
      {SeamElsewhere{1, 2}, "loop 1 of face 2 crosses the seam of a closed spline surface with no edge along it -- the "
                            "face's own seam edge lies elsewhere on the wall"},
      {NoBound{5}, "face 5 has no bound to write"},
      {NoFace{}, "the brep has no face to write"},
      {ScaledPlacement{1}, "body 1 is placed with a scale or a mirror, which a .brep location cannot carry"},
      {MeshOnly{}, "no body in the scene kept its surfaces; a mesh is not a B-rep"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// Records rendered into a file and read back by our own reader keep their values.
TEST(BrepWrite, RenderedTablesReadBack) {
  // A quarter turn about z, still right-handed. With x and y off their usual axes, a mix-up of
  // frame vectors would show after reading.
  const Frame f{{1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  File file;
  // Mixes a fraction, a negative whole number and a value written with an exponent.
  auto translation = Transform::translation({0.1, -7, 1e-6});
  file.locations.push_back(*location_entry(translation));
  file.curves.push_back(*WrittenCurve{core::Circle{0.3, {0, 1}, f}}.entry(no_trim));
  auto spline = NurbsCurve::make(2, {{0, 0, 0}, {1, 2, 0}, {3, 1, 1.5}}, std::vector<double>{1, 0.5, 1},
                                 {0, 0, 0, 1, 1, 1});
  file.curves.push_back(*WrittenCurve{spline}.entry(no_trim));
  // One third has no finite decimal form, so the exact comparison below holds only if enough
  // digits are written.
  file.surfaces.push_back(surface_entry(core::Sphere{f, 1.0 / 3}, 0)->text);
  file.shapes.push_back({"Ve", "1e-07\n0 0 0\n0 0\n", "0101101", {}});
  // This is shape 1, and its single child leads to the Ve record at shape 0.
  file.shapes.push_back({"Co", "", "1100000", {{0, 1, true}}});
  // The argument selects the root shape, here the Co record.
  auto model = orvalinth_brep_file::Model::parse(file.render(1));
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->locations[0], translation);
  const auto& circle = std::get<orvalinth_brep_file::geometry::Circle>(model->curves[0]);
  EXPECT_EQ(circle.frame.origin, f.origin);
  // The file's normal equals f.z because this frame is right-handed.
  EXPECT_EQ(circle.frame.axis, f.z);
  EXPECT_EQ(circle.radius, 0.3);
  const auto& read = std::get<NurbsCurve>(model->curves[1]);
  EXPECT_EQ(read.points, spline.points);
  EXPECT_EQ(read.weights, spline.weights);
  // Knots are stored as values with multiplicities, so the reader has to expand them again to 0 0
  // 0 1 1 1.
  EXPECT_EQ(read.knots, spline.knots);
  EXPECT_EQ(std::get<orvalinth_brep_file::geometry::Sphere>(model->surfaces[0]).radius, 1.0 / 3);
  ASSERT_TRUE(model->root);
  EXPECT_EQ(model->root->shape, 1u);
  EXPECT_EQ(model->shapes[1].children[0].location, 0u);
  EXPECT_EQ(model->shapes[1].children[0].shape, 0u);
}

}  // namespace
