#include "orvalinth_brep/isocurve.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "orvalinth_brep/iso_rings.hpp"
#include "ring_bodies.hpp"

namespace {

using namespace ring_bodies;
namespace iso = orvalinth_brep::isocurve;
namespace tb = orvalinth_brep::trimmed_brep;

TrimmedBrep face_with_loops(geo::Surface surface, std::vector<std::pair<std::vector<std::vector<Vec2>>, LoopKind>> loops) {
  Builder b;
  const Index s = b.surface(std::move(surface));
  std::vector<std::pair<std::vector<Index>, LoopKind>> built;
  for (auto& [pieces, kind] : loops) {
    std::vector<Index> trims;
    for (const auto& piece : pieces) {
      const auto e = b.edge({});
      trims.push_back(b.use(e, uv_line(piece.front(), piece.back()), 0, 1, false));
    }
    built.push_back({trims, kind});
  }
  b.face(s, std::move(built));
  auto body = b.take();
  for (auto& t : body.trims) t.points.reset();
  return body;
}

TEST(IsoRings, FromParameterCurves) {
  const geo::Surface plane(geo::Plane{});
  // A square from four line pcurves: shared corners once, the closing repeat dropped.
  auto square = face_with_loops(plane, {{{{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}},
                                         LoopKind::inner},
                                        {{{{0.2, 0.2}, {0.2, 0.4}}, {{0.2, 0.4}, {0.4, 0.4}}, {{0.4, 0.4}, {0.2, 0.2}}},
                                         LoopKind::outer},
                                        {{{{3, 3}, {5, 3}}}, LoopKind::slit}});
  const auto rings = tb::face_rings(square, square.faces[0], nullptr);
  ASSERT_TRUE(rings);
  // The first usable loop is the outer ring whatever its kind; the Outer loop after it a hole.
  EXPECT_EQ(rings->outer, (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  ASSERT_EQ(rings->holes.size(), 1u);
  EXPECT_EQ(rings->holes[0].size(), 3u);
  // The slit counts for the size (x up to 5) but gives no ring.
  EXPECT_DOUBLE_EQ(rings->size, 5);
  EXPECT_EQ(rings->domain, (std::array<double, 4>{0, 1, 0, 1}));

  auto slit_only = face_with_loops(plane, {{{{{3, 3}, {5, 3}}}, LoopKind::slit}});
  const auto slit = tb::face_rings(slit_only, slit_only.faces[0], nullptr);
  ASSERT_TRUE(slit);
  EXPECT_TRUE(slit->outer.empty());
  EXPECT_DOUBLE_EQ(slit->size, 2);

  // A trim known only by stored points: none without given rings.
  auto cyl = cylinder(1.0, 2.0);
  cyl.trims[0].pcurve.reset();
  EXPECT_FALSE(tb::face_rings(cyl, cyl.faces[0], nullptr));
  // No surface: none.
  TrimmedFace bare{std::nullopt, {}, false};
  EXPECT_FALSE(tb::face_rings(cyl, bare, nullptr));
}

TEST(IsoRings, GivenRingsMoveTheDomain) {
  auto body = cylinder(1.0, 2.0);
  tb::ParamRings given{{{7, 0.5}, {8, 0.5}, {8, 1.5}, {7, 1.5}}, {}};
  const auto rings = tb::face_rings(body, body.faces[0], &given);
  ASSERT_TRUE(rings);
  EXPECT_DOUBLE_EQ(rings->domain[0], -pi + 2 * pi);
  EXPECT_DOUBLE_EQ(rings->domain[1], pi + 2 * pi);
  EXPECT_EQ(rings->domain[2], 0.5);
  EXPECT_EQ(rings->domain[3], 1.5);
  // From pcurves the closed direction is not moved.
  const auto own = tb::face_rings(body, body.faces[0], nullptr);
  ASSERT_TRUE(own);
  EXPECT_DOUBLE_EQ(own->domain[0], -pi);
}

TEST(IsoSpans, RingTestsAndCrossings) {
  const std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_TRUE(iso::on_ring(square, 0.5, 0, 1e-12));
  EXPECT_TRUE(iso::on_ring(square, 0, 0.5, 1e-12));  // the closing segment
  EXPECT_FALSE(iso::on_ring(square, 0.5, 0.5, 0.1));
  EXPECT_FALSE(iso::on_ring({{0, 0}}, 0, 0, 1));
  // From (0.5, -1) outside to (0.5, 0.5) inside: the bottom side at a third of the step.
  const auto s = iso::crossing(square, {}, {0.5, -1}, {0.5, 0.5});
  ASSERT_TRUE(s);
  EXPECT_NEAR(*s, 2.0 / 3.0, 1e-12);
  EXPECT_FALSE(iso::crossing(square, {}, {2, 2}, {3, 3}));

  // An open rectangle: three u-lines and three v-lines, the edge lines drawn along the boundary.
  auto flat = [](double u, double v) { return Vec3{u, v, 0}; };
  const auto spans = iso::face_iso_spans(flat, square, {}, {0, 1}, {0, 1}, 1, 1);
  ASSERT_EQ(spans.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(spans[static_cast<std::size_t>(i)].u.has_value());
  EXPECT_EQ(spans[0].first, 0u);
  EXPECT_EQ(spans[0].last, 48u);
  // A hole across the middle u-line splits it into two spans with ends on the hole.
  const std::vector<Vec2> hole{{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}};
  const auto split = iso::face_iso_spans(flat, square, {hole}, {0, 1}, {0, 1}, 1, 1);
  std::vector<iso::IsoSpan> middle;
  for (const auto& sp : split) {
    if (sp.u && *sp.u == 0.5) middle.push_back(sp);
  }
  ASSERT_EQ(middle.size(), 2u);
  ASSERT_TRUE(middle[0].end.has_value());
  EXPECT_NEAR(*middle[0].end, 0.4, 1e-12);
  ASSERT_TRUE(middle[1].start.has_value());
  EXPECT_NEAR(*middle[1].start, 0.6, 1e-12);
  EXPECT_EQ(middle[0].points().back(), (Vec2{0.5, *middle[0].end}));
}

// Samples every piece at five parameters.
std::vector<Vec3> sampled(const std::vector<orvalinth::bezier::RationalBezier>& pieces) {
  std::vector<Vec3> out;
  for (const auto& p : pieces) {
    for (const double s : {0.0, 0.25, 0.5, 0.75, 1.0}) out.push_back(p.point(s));
  }
  return out;
}

TEST(Isocurves, OnTheirSurfacesAndInsideTheFaces) {
  const struct {
    const char* name;
    TrimmedBrep body;
    double (*off_surface)(const Vec3&);  // distance from the surface
    bool (*inside)(const Vec3&);
  } cases[] = {
      {"closed cylinder", cylinder(1.0, 2.0),
       [](const Vec3& p) { return std::abs(std::hypot(p.x, p.y) - 1) * (p.z > 1e-9 && p.z < 2 - 1e-9); },
       [](const Vec3& p) { return p.z >= -1e-9 && p.z <= 2 + 1e-9 && std::hypot(p.x, p.y) <= 1 + 1e-9; }},
      {"sphere", sphere(1.5), [](const Vec3& p) { return std::abs(p.length() - 1.5); },
       [](const Vec3&) { return true; }},
      {"torus", torus(3.0, 1.0),
       [](const Vec3& p) { return std::abs(std::hypot(std::hypot(p.x, p.y) - 3, p.z) - 1); },
       [](const Vec3&) { return true; }},
      {"hemisphere from stored points", without_pcurves(one_circle(geo::Surface(geo::Sphere{geo::Frame{}, 1.0}), 1, 0, 0, true)),
       [](const Vec3& p) { return std::abs(p.length() - 1); }, [](const Vec3& p) { return p.z >= -1e-9; }},
      {"cylinder band from stored points",
       without_pcurves(between_circles(geo::Surface(geo::Cylinder{geo::Frame{}, 1.0}), 1, 0, 2, 0, 2, 0, 2 * pi, true, false)),
       [](const Vec3& p) { return std::abs(std::hypot(p.x, p.y) - 1); },
       [](const Vec3& p) { return p.z >= -1e-9 && p.z <= 2 + 1e-9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = iso::isocurve_beziers(c.body, 1, 1e-3);
    ASSERT_FALSE(pieces.empty());
    for (const Vec3& p : sampled(pieces)) {
      EXPECT_LE(c.off_surface(p), 1e-6) << p.x << " " << p.y << " " << p.z;
      EXPECT_TRUE(c.inside(p)) << p.x << " " << p.y << " " << p.z;
    }
  }
  EXPECT_TRUE(iso::isocurve_beziers(cylinder(1.0, 2.0), 0, 1e-3).empty());
  EXPECT_TRUE(iso::isocurve_beziers(box(2.0), 1, 1e-3).empty());
}

TEST(Isocurves, NurbsFacesTakeTheSurfacesIsocurves) {
  // The NURBS cylinder between two circles, known in space (its rings come from the band
  // reading): every piece on the cylinder of radius 1, between the circles.
  const auto body = without_pcurves(between_circles(nurbs_tube(1, 2), 1, 0, 2, 0, 2, 0, 4, true, false));
  const auto pieces = iso::isocurve_beziers(body, 1, 1e-3);
  ASSERT_FALSE(pieces.empty());
  for (const Vec3& p : sampled(pieces)) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-6);
    EXPECT_GE(p.z, -1e-9);
    EXPECT_LE(p.z, 2 + 1e-9);
  }
}

TEST(Isocurves, ExactFormsOfSpans) {
  // A NURBS v-line over the whole closed u range, and a u-line: exact pieces on the surface.
  const geo::Surface tube = nurbs_tube(1, 2);
  iso::IsoSpan v_line{std::nullopt, 1.0, {0, 4}, 0, 48, std::nullopt, std::nullopt};
  const auto around = iso::isocurve_beziers_of(tube, v_line, 1e-3);
  ASSERT_TRUE(around);
  ASSERT_FALSE(around->empty());
  for (const Vec3& p : sampled(*around)) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-9);
    EXPECT_NEAR(p.z, 1, 1e-9);
  }
  iso::IsoSpan u_line{1.0, std::nullopt, {0.5, 1.5}, 0, 48, std::nullopt, std::nullopt};
  const auto up = iso::isocurve_beziers_of(tube, u_line, 1e-3);
  ASSERT_TRUE(up);
  for (const Vec3& p : sampled(*up)) {
    EXPECT_GE(p.z, 0.5 - 1e-9);
    EXPECT_LE(p.z, 1.5 + 1e-9);
  }
  // Circles of the elementary surfaces take the free parameter as their angle.
  const geo::Surface torus(geo::Torus{geo::Frame{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3, 1});
  for (const auto& span : {iso::IsoSpan{0.7, std::nullopt, {0, 2}, 0, 48, std::nullopt, std::nullopt},
                           iso::IsoSpan{std::nullopt, 0.7, {0, 2}, 0, 48, std::nullopt, std::nullopt}}) {
    const auto curve = iso::isocurve_of(torus, span);
    ASSERT_TRUE(curve);
    for (const double t : {0.0, 0.5, 1.3, 2.0}) {
      const Vec3 expected = span.u ? torus.point(*span.u, t) : torus.point(t, *span.v);
      EXPECT_LT((curve->point(t) - expected).length(), 1e-12);
    }
  }
  // A surface of revolution has no exact isocurves.
  geo::Surface revolution(geo::Revolution{geo::Curve(geo::Line{{1, 0, 0}, {1, 0, 1}}), {0, 0, 0}, {0, 0, 1}, {0, 1},
                                          {0, 1}, {0, 2 * pi}, false});
  EXPECT_FALSE(iso::isocurve_of(revolution, v_line));
  EXPECT_FALSE(iso::isocurve_beziers_of(revolution, v_line, 1e-3));
}

TEST(IsoSpans, FullCylinderLineCounts) {
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  auto evaluate = [&](double u, double v) { return cylinder.point(u, v); };
  const std::vector<Vec2> outer{{-pi, 0}, {pi, 0}, {pi, 2}, {-pi, 2}};
  const auto spans = iso::face_iso_spans(evaluate, outer, {}, {-pi, pi}, {0, 2}, 2, 1);
  std::size_t u_lines = 0, v_lines = 0;
  for (const auto& s : spans) (s.u ? u_lines : v_lines) += 1;
  EXPECT_EQ(u_lines, 2u);  // closed in u: the box edge and the middle
  EXPECT_EQ(v_lines, 3u);
}

}  // namespace
