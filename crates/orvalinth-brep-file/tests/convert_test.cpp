/*
 * Checks how parsed BRep records turn into the kernel's surfaces, curves and trimmed bodies. The
 * first two tests hand geometry straight to the converters and compare the results with values
 * worked out here. The others write the unit square of brep_text as file text, mostly with one
 * thing changed, parse it into a Model and convert one shape of it. Shapes are named by record
 * position: 0-3 are vertices, 4-7 edges, 8 the wire, 9 the face and 10, where present, a shell.
 * Conversions report what they could not take over through notes, so the tests pin those too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "brep_text.hpp"
#include "orvalinth_brep_file/convert.hpp"

namespace {

using namespace orvalinth_brep_file;
using orvalinth::math::Vec3;
namespace core = orvalinth::nurbs::geometry;

// The file's own parametrisation of the quadric records.
Vec3 file_point(const geometry::Surface& s, double u, double v) {
  // Weighs the frame's axes as they are stored, so a left-handed placement mirrors the point with
  // no case of its own.
  auto at = [](const geometry::Placement& p, double a, double b, double c) {
    return p.origin + p.x_direction * a + p.y_direction * b + p.axis * c;
  };
  if (const auto* c = std::get_if<geometry::Cylinder>(&s))
    return at(c->frame, c->radius * std::cos(u), c->radius * std::sin(u), v);
  if (const auto* c = std::get_if<geometry::Cone>(&s)) {
    // v runs along the slant, not the axis: with radius 2, angle 0.3 and v = 1.3 the circle has
    // radius 2.384 and lies 1.242 up the axis.
    double r = c->radius + v * std::sin(c->semi_angle);
    return at(c->frame, r * std::cos(u), r * std::sin(u), v * std::cos(c->semi_angle));
  }
  if (const auto* c = std::get_if<geometry::Sphere>(&s))
    return at(c->frame, c->radius * std::cos(v) * std::cos(u), c->radius * std::cos(v) * std::sin(u),
              c->radius * std::sin(v));
  // std::get throws on another alternative, so callers may pass only the four quadrics, not a
  // plane or a spline.
  const auto& t = std::get<geometry::Torus>(s);
  double r = t.major + t.minor * std::cos(v);
  return at(t.frame, r * std::cos(u), r * std::sin(u), t.minor * std::sin(v));
}

TEST(BrepConvert, QuadricsKeepEveryPointUnderTheParameterMap) {
  const geometry::Placement right{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  // Only y is turned round: x cross y is now (0, 0, -1), against the axis.
  const geometry::Placement left{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}};
  const geometry::Surface cases[] = {
      geometry::Cylinder{right, 2},     geometry::Cylinder{left, 2},     geometry::Cone{right, 2, 0.3},
      geometry::Cone{left, 2, 0.3},     geometry::Cone{right, 2, -0.4},  geometry::Cone{left, 2, -0.4},
      geometry::Sphere{right, 3},       geometry::Sphere{left, 3},       geometry::Torus{right, 5, 1},
      geometry::Torus{left, 5, 1},
  };
  // Right and left frames alternate in the table, which lets an odd index stand for left-handed
  // below. New cases have to come in such pairs.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    convert::Notes notes;
    auto c = convert::canonical_surface(cases[i], notes);
    ASSERT_TRUE(c);
    EXPECT_TRUE(notes.empty());
    const bool left_handed = i % 2 == 1;
    EXPECT_EQ(c->flipped, left_handed);
    // The map leaves the mirroring out: on a flipped surface the second parameter is negated on
    // top of map.b, so the sign is applied here before points are compared.
    double b = c->flipped ? -c->map.b : c->map.b;
    // These v values keep the cones clear of their apex: the smallest radius met is 2 - 1.3 *
    // sin(0.4), about 1.49.
    for (double u : {0.0, 0.7, 2.5, 5.9})
      for (double v : {-0.9, 0.0, 0.4, 1.3}) {
        Vec3 expected = file_point(cases[i], u, v);
        Vec3 got = c->surface.point(c->map.a * u + c->map.c, b * v);
        EXPECT_NEAR(got.distance(expected), 0, 1e-12) << u << " " << v;
      }
  }
  convert::Notes notes;
  auto cone = convert::canonical_surface(geometry::Cone{right, 2, 0.3}, notes);
  ASSERT_TRUE(cone);
  // Pins the cone's map in numbers: a slant step of 1 in the file becomes a step of -cos(0.3),
  // about -0.955, and u = 0 becomes pi. Since v now runs the other way, the half angle changes
  // sign too, so the radius still grows with the file's v.
  EXPECT_DOUBLE_EQ(std::get<core::Cone>(cone->surface).half_angle, -0.3);
  EXPECT_EQ(cone->map, (convert::ParamMap{-1, -std::cos(0.3), std::numbers::pi}));
}

TEST(BrepConvert, CurveConversions) {
  const geometry::Placement frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    geometry::Curve curve;
    std::optional<std::pair<double, double>> range;
    std::optional<Vec3> start;  // none: refused
    std::string note;
  };
  // The first line starts at (1, 0, 0) + 2 * (0, 1, 0) = (1, 2, 0). The second reaches 1e300 *
  // 1e300, which overflows to infinity. The circle's huge but finite range is accepted, while an
  // infinite one is refused. The spline has two poles where degree 2 needs at least three. In the
  // last case the range passed in, 3 to 4, decides the start, not the trim's own 0 to 9.
  const Case cases[] = {
      {geometry::Line{{1, 0, 0}, {0, 1, 0}}, std::pair{2.0, 5.0}, Vec3{1, 2, 0}, ""},
      {geometry::Line{{1, 0, 0}, {0, 1e300, 0}}, std::pair{0.0, 1e300}, std::nullopt,
       "a line whose range leaves the finite numbers"},
      {geometry::Circle{frame, 2}, std::pair{0.0, 1e15}, Vec3{2, 0, 0}, ""},
      {geometry::Circle{frame, 2}, std::pair{0.0, INFINITY}, std::nullopt, "a conic with a range that is not finite"},
      {geometry::Parabola{frame, 0}, std::nullopt, std::nullopt, "parabola with a non-positive focal length"},
      {geometry::Hyperbola{frame, 1, -1}, std::nullopt, std::nullopt, "hyperbola with a non-positive radius"},
      {geometry::OffsetCurve{1, {0, 0, 1}, std::make_shared<const geometry::Curve>(geometry::Line{{0, 0, 0}, {1, 0, 0}})},
       std::nullopt, std::nullopt, "offset curve"},
      {geometry::NurbsCurve::make(2, {{0, 0, 0}, {1, 0, 0}}, std::nullopt, {0, 0, 0, 1, 1, 1}), std::nullopt,
       std::nullopt, "an invalid B-spline curve"},
      {geometry::TrimmedCurve{0, 9, std::make_shared<const geometry::Curve>(geometry::Line{{0, 0, 0}, {1, 0, 0}})},
       std::pair{3.0, 4.0}, Vec3{3, 0, 0}, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    convert::Notes notes;
    auto c = convert::canonical_curve(cases[i].curve, cases[i].range, notes);
    // Has to stop the case on a mismatch, because the block below dereferences start whenever a
    // curve came back.
    ASSERT_EQ(c.has_value(), cases[i].start.has_value());
    if (c) {
      auto [t0, t1] = c->domain();
      EXPECT_NEAR(c->point(t0).distance(*cases[i].start), 0, 1e-12);
      EXPECT_LE(std::fabs(t1 - t0), 2 * std::numbers::pi + 1e-9);  // at most one turn
    }
    if (cases[i].note.empty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      // Compares the whole list, so a second note or a repeated one fails as well.
      EXPECT_EQ(notes, (convert::Notes{cases[i].note}));
    }
  }
}

// The square of brep_text on a chosen surface, converted from its face.
std::optional<convert::TrimmedBrep> square_body(brep_text::Square square, Index shape = 9) {
  // The face is the root of the text whatever shape is asked for; shape only picks the record to
  // convert.
  auto m = Model::parse(brep_text::header() + square.tables() + brep_text::tshapes(square.records(), 9));
  EXPECT_TRUE(m) << (m ? "" : m.error());
  // The parser's message has been reported by now; the empty result makes the caller's ASSERT_TRUE
  // end the test before it touches a body.
  if (!m) return std::nullopt;
  return convert::trimmed_brep(*m, shape);
}

TEST(BrepConvert, SquareFaceBecomesOneChainedLoop) {
  auto body = square_body({});
  ASSERT_TRUE(body);
  ASSERT_EQ(body->faces.size(), 1u);
  ASSERT_EQ(body->loops.size(), 1u);
  const auto& loop = body->loops[0];
  EXPECT_EQ(loop.kind, orvalinth_brep::solid::LoopKind::outer);
  ASSERT_EQ(loop.trims.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& trim = body->trims[loop.trims[i]];
    // A trim's edge is the record position of its edge, and the wire lists 4, 5, 6, 7 already in
    // chain order.
    EXPECT_EQ(trim.edge, 4 + i);
    EXPECT_EQ(trim.t0, 0);
    EXPECT_EQ(trim.t1, 1);
    ASSERT_TRUE(trim.curve);
    EXPECT_FALSE(trim.against_edge);
  }
  EXPECT_TRUE(body->nurbs_only_grid);
  EXPECT_TRUE(body->notes.empty());
}

TEST(BrepConvert, PlacedSplineSurfacesMoveWithTheirFace) {
  // The unit square as a bilinear Bezier patch, its face placed 7 up: the face is kept, moved.
  brep_text::Square square;
  // Three rows of four numbers, the last of each being the shift, so the third row lifts z by 7.
  // The face refers to it as location 1, since 0 means none.
  square.locations = "Locations 1\n1\n1 0 0 0\n0 1 0 0\n0 0 1 7\n";
  square.face_location = 1;
  for (std::string surface : {"8 0 0 1 1 0 0 0 0 1 0 1 0 0 1 1 0",
                              "9 0 0 0 0 1 1 2 2 2 2 0 0 0 0 1 0 1 0 0 1 1 0 0 2 1 2 0 2 1 2",
                              "6 0 0 1 1 0 0 0 1 0 0"}) {
    SCOPED_TRACE(surface);
    square.surfaces = "Surfaces 1\n" + surface + "\n";
    auto body = square_body(square);
    ASSERT_TRUE(body);
    // The message is only built when the check fails, that is when notes has an entry, so notes[0]
    // exists by then.
    EXPECT_TRUE(body->notes.empty()) << body->notes[0];
    ASSERT_EQ(body->faces.size(), 1u);
    // The first two surfaces are flat in z = 0, so the move alone gives 7. The third also climbs
    // with v and is 0.5 up at its middle, hence 7.5.
    EXPECT_NEAR(body->surfaces[0]->point(0.5, 0.5).z, surface[0] == '6' ? 7.5 : 7, 1e-12);
  }
}

TEST(BrepConvert, EdgesWithoutUsableParameterCurvesFollowSpace) {
  // A cone on the square's plane spot: its circle parameter curves cannot take the cone's map,
  // so each edge is followed through its 3-D curve instead of being dropped.
  brep_text::Square square;
  square.surfaces = "Surfaces 1\n3 0 0 0 0 0 1 1 0 0 0 1 0 1 0.3\n";
  auto m = Model::parse(brep_text::header() + square.tables() + brep_text::tshapes(square.records(), 9));
  ASSERT_TRUE(m);
  // Turn the first parameter curve into a circle.
  m->curve2ds[0] = geometry::Circle{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, 1};
  auto body = convert::trimmed_brep(*m, 9);
  ASSERT_TRUE(body);
  // One note only: the other three edges keep straight parameter curves, which the map can take.
  EXPECT_EQ(body->notes, (convert::Notes{"circle on a cone's parameters"}));
  const auto& loop = body->loops[0];
  ASSERT_EQ(loop.trims.size(), 4u);
  const auto& first = body->trims[loop.trims[0]];
  EXPECT_FALSE(first.pcurve);
  ASSERT_TRUE(first.points);
  // A straight edge thins to its two ends.
  EXPECT_EQ(body->edge_points[*first.points], (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}));
}

TEST(BrepConvert, LeftHandedCylinderNegatesParameterV) {
  brep_text::Square square;
  square.surfaces = "Surfaces 1\n2 0 0 0 0 0 1 1 0 0 0 -1 0 1\n";
  auto body = square_body(square);
  ASSERT_TRUE(body);
  // The face is used with '+', so the reversal comes from the frame's handedness alone.
  EXPECT_TRUE(body->faces[0].reversed);
  const auto& loop = body->loops[0];
  // Reversed in order and sense.
  EXPECT_EQ(body->trims[loop.trims[0]].edge, 7u);
  EXPECT_TRUE(body->trims[loop.trims[0]].against_edge);
  // The second parameter curve runs along v = 0..1 in the file: -v on the core cylinder.
  const auto& trim = body->trims[loop.trims[2]];
  // The loop now runs 7, 6, 5, 4, which puts edge 5 at index 2.
  EXPECT_EQ(trim.edge, 5u);
  // The file's curve starts at (1, 0) and runs along v, so parameter 1 is (1, 1) there and has y =
  // -1 here. The curve itself keeps its direction though the trim runs against it.
  auto end = body->pcurves[*trim.pcurve]->point(1);
  EXPECT_NEAR(end.y, -1, 1e-12);
}

TEST(BrepConvert, WiresChainByVerticesWhateverTheirListedOrder) {
  brep_text::Square square;
  auto records = square.records();
  // Edge 4 + i runs from vertex i to the next. Starting from the first one listed, 6 goes 2 to 3,
  // then 7 goes 3 to 0, 4 goes 0 to 1 and 5 goes 1 to 2.
  records[8].refs = {{6}, {4}, {7}, {5}};  // the wire lists its edges out of order
  auto m = Model::parse(brep_text::header() + square.tables() + brep_text::tshapes(records, 9));
  ASSERT_TRUE(m);
  auto body = convert::trimmed_brep(*m, 9);
  ASSERT_TRUE(body);
  std::vector<std::uint64_t> edges;
  for (auto t : body->loops[0].trims) edges.push_back(*body->trims[t].edge);
  EXPECT_EQ(edges, (std::vector<std::uint64_t>{6, 7, 4, 5}));
}

TEST(BrepConvert, PlacedEdgeCurvesMoveInsteadOfDropping) {
  // The wire's second edge use carries a location: its curve is moved with it, not left out.
  brep_text::Square square;
  square.locations = "Locations 1\n1\n1 0 0 0\n0 1 0 0\n0 0 1 2\n";
  auto records = square.records();
  // Lifts edge 5 alone, so its ends no longer meet its neighbours in space; the loop must still
  // hold four trims.
  records[8].refs[1].location = 1;
  auto m = Model::parse(brep_text::header() + square.tables() + brep_text::tshapes(records, 9));
  ASSERT_TRUE(m);
  auto body = convert::trimmed_brep(*m, 9);
  ASSERT_TRUE(body);
  const auto& trims = body->loops[0].trims;
  ASSERT_EQ(trims.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& trim = body->trims[trims[i]];
    ASSERT_TRUE(trim.curve) << i;
    auto start = body->edge_curves[*trim.curve].point(body->edge_curves[*trim.curve].domain().first);
    EXPECT_EQ(start.z, *trim.edge == 5 ? 2 : 0) << i;
  }
}

TEST(BrepConvert, AFacePlacedTwiceInOneShellGivesTwoFaces) {
  // As the two caps of a prism: one face record, used at the bottom and, moved, at the top.
  brep_text::Square square;
  square.locations = "Locations 1\n1\n1 0 0 0\n0 1 0 0\n0 0 1 5\n";
  auto records = square.records();
  // The third use repeats the first in face, location and orientation, while the second differs in
  // its location.
  records.push_back({"Sh", "", {{9, 0, '-'}, {9, 1, '+'}, {9, 0, '-'}}});
  auto m = Model::parse(brep_text::header() + square.tables() + brep_text::tshapes(records, 10));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->face_count(10), 1u);  // one face record
  auto body = convert::trimmed_brep(*m, 10);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->faces.size(), 2u);  // the repeat at the same place is not a third face
  EXPECT_EQ(body->surfaces[*body->faces[0].surface]->point(0, 0).z, 0);
  EXPECT_FALSE(body->faces[1].reversed);
  EXPECT_EQ(body->surfaces[*body->faces[1].surface]->point(0, 0).z, 5);
  // Orientation belongs to the use, not the record: the bottom use is '-' and the moved one '+'.
  EXPECT_TRUE(body->faces[0].reversed);
}

}  // namespace
