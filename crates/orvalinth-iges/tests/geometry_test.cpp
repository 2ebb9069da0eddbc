// Curves, bases, rings and one-face bodies, with the faults a file can provoke in them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "iges_text.hpp"
#include "orvalinth_iges/geometry.hpp"
#include "orvalinth_iges/model.hpp"

namespace {

using namespace orvalinth_iges;
using geometry::Sampling;
using geometry::Vec2;
using geometry::Vec3;
using iges_test::de;
using iges_test::TestEntity;

Model model_of(const std::vector<TestEntity>& entities, const std::string& global = iges_test::global_of()) {
  auto model = Model::from_bytes(iges_test::iges_file(entities, global));
  if (!model) ADD_FAILURE() << model.error();
  return std::move(*model);
}

const entity::Entity& nth(const Model& m, int k) { return *m.find(de(k)); }

double area(const orvalinth::mesh::Mesh& mesh) {
  double a = 0;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const Vec3 p = mesh.positions[mesh.indices[t]], q = mesh.positions[mesh.indices[t + 1]],
               r = mesh.positions[mesh.indices[t + 2]];
    a += 0.5 * (q - p).cross(r - p).length();
  }
  return a;
}

std::string line(double x0, double y0, double x1, double y1, double z = 0) {
  auto n = [](double v) { return std::to_string(v); };
  return n(x0) + "," + n(y0) + "," + n(z) + "," + n(x1) + "," + n(y1) + "," + n(z);
}

TEST(Curves, ArcsLinesAndMatrices) {
  Model m = model_of({
      {100, "0,0,0,1,0,1,0"},          // whole circle of radius 1
      {100, "0,0,0,1,0,0,1"},          // quarter
      {110, "0,0,0,1,0,0", 0, de(3)},  // moved by (10, 0, 0)
      {124, "1,0,0,10,0,1,0,0,0,0,1,0"},
      {100, "0,0,0,0,0,1,0"},          // start on the centre
  });
  const Sampling s;
  auto circle = geometry::space_curve(m, nth(m, 0), s);
  ASSERT_GE(circle.size(), 17U);
  for (const Vec3& p : circle) EXPECT_NEAR(p.length(), 1.0, 1e-12);
  EXPECT_NEAR((circle.front() - circle.back()).length(), 0.0, 1e-12);
  EXPECT_NEAR(geometry::sampled_curve(m, nth(m, 1), s).params.back(), std::numbers::pi / 2, 1e-12);
  auto moved = geometry::space_curve(m, nth(m, 2), s);
  ASSERT_EQ(moved.size(), 2U);
  EXPECT_EQ(moved[1].x, 11.0);
  EXPECT_TRUE(geometry::space_curve(m, nth(m, 4), s).empty());
  EXPECT_EQ(geometry::curve_beziers(m, nth(m, 2), s).size(), 1U);
}

TEST(Curves, SplinesNeedFiniteKnotsInOrderAndPositiveWeights) {
  const struct {
    const char* params;
    bool valid;
  } cases[] = {
      {"1,1,0,0,1,0,0,0,1,1,1,1,0,0,0,4,0,0", true},
      {"1,1,0,0,1,0,0,1,0,1,1,1,0,0,0,4,0,0", false},       // knots fall back
      {"1,1,0,0,1,0,0,0,1,1,1,0,0,0,0,4,0,0", false},       // a zero weight
      {"1,1,0,0,1,0,0,0,1,1,1,-1,0,0,0,4,0,0", false},      // a negative weight
      {"1,1,0,0,1,0,0,0,1,1,1,4H1.00,0,0,0,4,0,0", false},  // a weight that is text
      {"1000000000,1,0,0,1,0,0,0,0,1,1", false},             // counts past the values
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Model m = model_of({{126, c.params}});
    EXPECT_EQ(geometry::curve_of(nth(m, 0)).has_value(), c.valid);
    EXPECT_EQ(geometry::space_curve(m, nth(m, 0), Sampling{}).size(), c.valid ? 2U : 0U);
  }
  Model surface = model_of({{128, "1,1,1,1,0,0,1,0,0,0,0,1,1,0,0,1,1,1,0,1,1,0,0,0,1,0,0,0,1,0,1,1,0,0,1,1,0"}});
  EXPECT_FALSE(geometry::surface_of(nth(surface, 0)));  // a zero weight
}

TEST(Curves, CompositesThatContainThemselvesEnd) {
  // 0: a line; 1 lists the line and itself; 2 and 3 list each other.
  Model m = model_of({
      {110, line(0, 0, 1, 0)},
      {102, "2," + std::to_string(de(0)) + "," + std::to_string(de(1))},
      {102, "2," + std::to_string(de(0)) + "," + std::to_string(de(3))},
      {102, "2," + std::to_string(de(2)) + "," + std::to_string(de(0))},
      {102, "3,0,-" + std::to_string(de(0)) + ",99"},
  });
  const Sampling s;
  EXPECT_EQ(geometry::space_curve(m, nth(m, 1), s).size(), 2U);
  EXPECT_EQ(geometry::space_curve(m, nth(m, 2), s).size(), 4U);
  EXPECT_EQ(geometry::space_curve(m, nth(m, 4), s).size(), 2U);
  EXPECT_EQ(geometry::uv_curve(m, nth(m, 1), 16, 0.001).size(), 2U);
}

TEST(Curves, CompositesDoublingPerLevelGiveNothing) {
  // Level k lists level k - 1 twice: 40 levels would hold 2^41 points.
  std::vector<TestEntity> entities{{110, line(0, 0, 1, 0)}};
  for (int k = 1; k <= 40; ++k)
    entities.push_back({102, "2," + std::to_string(de(k - 1)) + "," + std::to_string(de(k - 1))});
  Model m = model_of(entities);
  EXPECT_TRUE(geometry::space_curve(m, nth(m, 40), Sampling{}).empty());
  EXPECT_TRUE(geometry::uv_curve(m, nth(m, 40), 16, 0.001).empty());
  EXPECT_EQ(geometry::space_curve(m, nth(m, 3), Sampling{}).size(), 16U);
}

TEST(Conics, HyperbolasAndParabolasOnly) {
  const double c1 = std::cosh(1.0), s1 = std::sinh(1.0);
  const auto conic = [](int form, const std::string& params) {
    Model m = model_of({{104, params, form}});
    return geometry::conic_arc(nth(m, 0), 16, 0.001);
  };
  auto right = conic(2, "1,0,-1,0,0,-1,0,1,0," + std::to_string(c1) + "," + std::to_string(s1));
  ASSERT_GE(right.size(), 2U);
  EXPECT_NEAR((right.front() - Vec3{1, 0, 0}).length(), 0, 1e-9);
  for (const Vec3& p : right) EXPECT_NEAR(p.x * p.x - p.y * p.y, 1.0, 1e-6);
  auto parabola = conic(3, "1,0,0,0,-1,0,2,-1,1,2,4");
  ASSERT_GE(parabola.size(), 2U);
  EXPECT_NEAR((parabola.front() - Vec3{-1, 1, 2}).length(), 0, 1e-6);
  EXPECT_NEAR((parabola.back() - Vec3{2, 4, 2}).length(), 0, 1e-6);
  EXPECT_TRUE(conic(1, "1,0,4,0,0,-4,0,2,0,0,1").empty());
  EXPECT_TRUE(conic(2, "1,0,4,0,0,-4,0,2,0,0,1").empty());   // an ellipse written as a hyperbola
  EXPECT_TRUE(conic(3, "1,0,0,0,-1,0,0,-1,1.5,2,4").empty());  // start off the curve
}

TEST(Bases, PlanesProjectInTheirOwnFrame) {
  Model m = model_of({{108, "0,0,2,4,0,0,0,0,0"}});
  auto base = geometry::base_of(m, nth(m, 0), Sampling{});
  ASSERT_TRUE(base);
  auto uv = base->project({3, 5, 2});
  ASSERT_TRUE(uv);
  EXPECT_NEAR(uv->x, 5, 1e-12);
  EXPECT_NEAR(uv->y, -3, 1e-12);
  EXPECT_FALSE(geometry::domain_ring(*base));
}

// A 10 x 10 square face on the plane z = 0 bounded in model space, its boundary as four lines in
// a composite, with `extra` entities after (the first extra is entity 7).
std::vector<TestEntity> square_face(int plane_matrix = 0) {
  return {
      {108, "0,0,1,0,0,0,0,0,0", 0, plane_matrix, "00010000"},
      {110, line(0, 0, 10, 0), 0, 0, "00010000"},
      {110, line(10, 0, 10, 10), 0, 0, "00010000"},
      {110, line(10, 10, 0, 10), 0, 0, "00010000"},
      {110, line(0, 10, 0, 0), 0, 0, "00010000"},
      {102, "4," + std::to_string(de(1)) + "," + std::to_string(de(2)) + "," + std::to_string(de(3)) + "," +
                std::to_string(de(4)),
       0, 0, "00010000"},
      {142, "0," + std::to_string(de(0)) + ",0," + std::to_string(de(5)) + ",2", 0, 0, "00010000"},
  };
}

TEST(Faces, BasesTakeTheirOwnMatrix) {
  // The plane's own matrix lifts it to z = 5, where its boundary lies; the face is drawn there.
  auto entities = square_face(de(8));
  entities.push_back({144, std::to_string(de(0)) + ",1,0," + std::to_string(de(6))});
  entities.push_back({124, "1,0,0,0,0,1,0,0,0,0,1,5"});
  Model m = model_of(entities);
  auto mesh = geometry::build_one(m, nth(m, 7), Sampling{});
  ASSERT_TRUE(mesh);
  for (const Vec3& p : mesh->positions) EXPECT_NEAR(p.z, 5.0, 1e-12);
  EXPECT_NEAR(area(*mesh), 100.0, 1e-9);
}

TEST(Faces, BoundaryCurvesWithSenseTwoRunBackwards) {
  // A bounded surface whose boundary lists its third side drawn the other way, with sense 2.
  auto entities = square_face();
  entities[3].params = line(0, 10, 10, 10);
  const auto side = [](int k, int sense) { return std::to_string(de(k)) + "," + std::to_string(sense) + ",0"; };
  entities[6] = {141, "0,2," + std::to_string(de(0)) + ",4," + side(1, 1) + "," + side(2, 1) + "," + side(3, 2) + "," +
                          side(4, 1),
                 0, 0, "00010000"};
  entities.push_back({143, "0," + std::to_string(de(0)) + ",1," + std::to_string(de(6))});
  Model m = model_of(entities);
  auto mesh = geometry::build_one(m, nth(m, 7), Sampling{});
  ASSERT_TRUE(mesh);
  EXPECT_NEAR(area(*mesh), 100.0, 1e-9);
}

// A cylinder of radius 2 and height 10 (a line turned about the z axis), trimmed in its parameter
// space to the generatrix's whole length and half a turn: (t, theta) from (0, 0) to (1, pi).
std::vector<TestEntity> half_cylinder() {
  const std::string pi = "3.14159265358979";
  return {
      {110, "0,0,0,0,0,1", 0, 0, "00010000"},
      {110, "2,0,0,2,0,10", 0, 0, "00010000"},
      {120, std::to_string(de(0)) + "," + std::to_string(de(1)) + ",0," + "6.28318530717959", 0, 0, "00010000"},
      {110, "0,0,0,1,0,0", 0, 0, "00010000"},
      {110, "1,0,0,1," + pi + ",0", 0, 0, "00010000"},
      {110, "1," + pi + ",0,0," + pi + ",0", 0, 0, "00010000"},
      {110, "0," + pi + ",0,0,0,0", 0, 0, "00010000"},
      {102, "4," + std::to_string(de(3)) + "," + std::to_string(de(4)) + "," + std::to_string(de(5)) + "," +
                std::to_string(de(6)),
       0, 0, "00010000"},
      {142, "1," + std::to_string(de(2)) + "," + std::to_string(de(7)) + ",0,1", 0, 0, "00010000"},
      {144, std::to_string(de(2)) + ",1,0," + std::to_string(de(8))},
  };
}

TEST(Faces, ParameterCurvesOnARevolutionAreGeneratrixThenAngle) {
  Model m = model_of(half_cylinder());
  auto mesh = geometry::build_one(m, nth(m, 9), Sampling{});
  ASSERT_TRUE(mesh);
  EXPECT_NEAR(area(*mesh), 2 * std::numbers::pi * 10, 0.01 * 20 * std::numbers::pi);
  for (const Vec3& p : mesh->positions) EXPECT_GE(p.y, -1e-9);  // the half turn from angle 0 to pi
}

TEST(Faces, SizedByTheirOwnBoxNotTheFilesLargestCoordinate) {
  // The global section claims coordinates up to 100000: sized by that, the half cylinder would
  // be meshed with a chordal tolerance of 100, a few flat triangles across it.
  const std::string global = "1H,,1H;,,,,,32,38,6,308,15,,1.0,2,2HMM,1,0.01,,1e-06,100000.0,,,11,0;";
  Model m = model_of(half_cylinder(), global);
  const auto& face = nth(m, 9);
  auto rings = geometry::trimmed_rings(m, face, Sampling{});
  ASSERT_TRUE(rings);
  EXPECT_NEAR(geometry::face_size(rings->base, rings->outer), 10.0, 1e-9);
  auto mesh = geometry::build_one(m, face, Sampling{});
  ASSERT_TRUE(mesh);
  EXPECT_NEAR(area(*mesh), 2 * std::numbers::pi * 10, 0.005 * 20 * std::numbers::pi);
  auto body = geometry::brep_one(m, face, Sampling{});
  ASSERT_TRUE(body);
  EXPECT_EQ(body->faces.size(), 1U);
  EXPECT_EQ(body->loops[0].kind, orvalinth_brep::solid::LoopKind::outer);
  auto estimate = geometry::estimate_one(m, face, Sampling{});
  ASSERT_TRUE(estimate);
  EXPECT_GT(*estimate, 8U);
}

TEST(Faces, ConeApexIsAPoleOfTheRevolution) {
  // A cone: the generatrix runs from the apex on the axis; the boundary, given in model space,
  // goes up the generatrix, half round the base circle and back down.
  const std::string pi = "3.14159265358979";
  std::vector<TestEntity> entities{
      {110, "0,0,10,0,0,0", 0, 0, "00010000"},
      {110, "0,0,10,5,0,0", 0, 0, "00010000"},
      {120, std::to_string(de(0)) + "," + std::to_string(de(1)) + ",0," + pi, 0, 0, "00010000"},
      {110, "0,0,10,5,0,0", 0, 0, "00010000"},
      {100, "0,0,0,5,0,-5,0", 0, 0, "00010000"},
      {110, "-5,0,0,0,0,10", 0, 0, "00010000"},
      {102, "3," + std::to_string(de(3)) + "," + std::to_string(de(4)) + "," + std::to_string(de(5)), 0, 0,
       "00010000"},
      {142, "0," + std::to_string(de(2)) + ",0," + std::to_string(de(6)) + ",2", 0, 0, "00010000"},
      {144, std::to_string(de(2)) + ",1,0," + std::to_string(de(7))},
  };
  Model m = model_of(entities);
  auto mesh = geometry::build_one(m, nth(m, 8), Sampling{});
  ASSERT_TRUE(mesh);
  const double slant = std::hypot(5.0, 10.0);
  EXPECT_NEAR(area(*mesh), std::numbers::pi * 5 * slant / 2, 0.01 * std::numbers::pi * 5 * slant / 2);
}

}  // namespace
