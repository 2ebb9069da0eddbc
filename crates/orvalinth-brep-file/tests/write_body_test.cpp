// The body writer: placements and instances, shells and solids, refusals, parameter curves, and
// the kernel's and the scene's entries.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/document.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"
#include "model_checks.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "gpu_cube.hpp"
#include "write_support.hpp"
#include "orvalinth_test/files.hpp"

namespace {

namespace write = orvalinth_brep_file::write;
namespace core = orvalinth::nurbs::geometry;
namespace primitive = orvalinth_dravelmont::primitive;
using orvalinth::math::Transform;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep_file::Model;
using Kind = orvalinth_brep_file::shape::Kind;

TrimmedBrep box(double side) { return *primitive::cuboid(side, side, side); }

using orvalinth_test::read_file;

using brep_file_test::parsed;

using brep_file_test::count_kind;

// Appends `other` to `body`, every index shifted; edge ids moved past `body`'s.
void append(TrimmedBrep& body, const TrimmedBrep& other, std::uint64_t id_offset) {
  const auto points = body.edge_points.size(), curves = body.edge_curves.size(), surfaces = body.surfaces.size();
  const auto trims = body.trims.size(), loops = body.loops.size();
  body.edge_points.insert(body.edge_points.end(), other.edge_points.begin(), other.edge_points.end());
  body.edge_curves.insert(body.edge_curves.end(), other.edge_curves.begin(), other.edge_curves.end());
  body.surfaces.insert(body.surfaces.end(), other.surfaces.begin(), other.surfaces.end());
  for (auto t : other.trims) {
    if (t.points) *t.points += points;
    if (t.curve) *t.curve += curves;
    if (t.edge) *t.edge += id_offset;
    t.pcurve.reset();
    body.trims.push_back(t);
  }
  for (auto l : other.loops) {
    for (auto& t : l.trims) t += trims;
    body.loops.push_back(l);
  }
  for (auto f : other.faces) {
    if (f.surface) *f.surface += surfaces;
    for (auto& l : f.loops) l += loops;
    body.faces.push_back(f);
  }
}

TEST(BrepWriteBodies, PlacementsAndInstances) {
  const TrimmedBrep a = box(1), b = box(2), empty;
  const Transform moved = Transform::translation({5, 0, 0});
  const Transform scaled{{1.001, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  const Transform mirror{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  const Transform tiny = Transform::translation({1e-13, 0, 0});
  struct Case {
    const char* name;
    std::vector<write::PlacedBody> bodies;
    std::size_t locations, solids, compounds;
  };
  const Case cases[] = {
      {"identity", {{&a, Transform::identity()}}, 0, 1, 0},
      {"tiny translation", {{&a, tiny}}, 0, 1, 0},
      {"translation", {{&a, moved}}, 1, 1, 1},
      {"one body twice", {{&a, moved}, {&a, Transform::translation({0, 5, 0})}}, 2, 1, 1},
      {"two bodies", {{&a, Transform::identity()}, {&b, Transform::identity()}}, 0, 2, 1},
      {"empty body scaled", {{&empty, scaled}, {&a, Transform::identity()}}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = write::write_breps_placed(c.bodies);
    ASSERT_TRUE(text) << text.error().message();
    const Model m = parsed(*text);
    EXPECT_EQ(m.locations.size(), c.locations);
    EXPECT_EQ(count_kind(m, Kind::solid), c.solids);
    EXPECT_EQ(count_kind(m, Kind::compound), c.compounds);
    ASSERT_TRUE(m.root);
    EXPECT_EQ(m.shapes[m.root->shape].kind, c.compounds ? Kind::compound : Kind::solid);
    if (c.compounds) {
      EXPECT_EQ(m.shapes[m.root->shape].children.size(), c.bodies.size());
    }
  }
  const std::vector<write::PlacedBody> skipped_then_scaled{{&empty, moved}, {&a, scaled}};
  const std::vector<write::PlacedBody> mirrored{{&a, mirror}};
  EXPECT_EQ(write::write_breps_placed(skipped_then_scaled).error().message(),
            "body 1 is placed with a scale or a mirror, which a .brep location cannot carry");
  EXPECT_EQ(write::write_breps_placed(mirrored).error().message(),
            "body 0 is placed with a scale or a mirror, which a .brep location cannot carry");
  EXPECT_EQ(write::write_breps_placed({}).error().message(), "the brep has no face to write");
  const std::vector<write::PlacedBody> only_empty{{&empty, Transform::identity()}};
  EXPECT_EQ(write::write_breps_placed(only_empty).error().message(), "the brep has no face to write");
}

TEST(BrepWriteBodies, KernelEntryWritesSolidsUnmovedInOrder) {
  const TrimmedBrep a = box(1), b = box(3);
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&a, &b});
  ASSERT_TRUE(text);
  const Model m = parsed(*text);
  ASSERT_TRUE(m.root);
  const auto& root = m.shapes[m.root->shape];
  ASSERT_EQ(root.kind, Kind::compound);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_FALSE(root.children[0].location);
  // Each solid in its own frame: the first is the unit box, the second the box of side 3.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto body = orvalinth_brep_file::convert::trimmed_brep(m, root.children[i].shape);
    ASSERT_TRUE(body);
    EXPECT_NEAR(body->extent(), i == 0 ? 1.0 : 3.0, 1e-12);
  }
  // A refusal reaches the caller as the writer's own.
  TrimmedBrep broken = a;
  broken.faces[2].surface.reset();
  EXPECT_EQ(write::write_breps(std::vector<const TrimmedBrep*>{&broken}).error().message(), "face 2 has no surface");
  broken = a;
  broken.faces[1].loops.clear();
  EXPECT_EQ(write::write_breps(std::vector<const TrimmedBrep*>{&broken}).error().message(),
            "face 1 has no bound to write");
}

TEST(BrepWriteBodies, PrimitivesKeepTheirTopology) {
  struct Case {
    const char* name;
    primitive::Built body;
    std::size_t faces, edges;
  };
  Case cases[] = {
      {"cuboid", primitive::cuboid(1, 2, 3), 6, 12},
      {"cylinder", primitive::cylinder(1, 2), 3, 3},
      {"sphere", primitive::sphere(1), 1, 3},
      {"torus", primitive::torus(3, 1), 1, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.body);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*c.body});
    ASSERT_TRUE(text) << text.error().message();
    const Model m = parsed(*text);
    EXPECT_EQ(count_kind(m, Kind::face), c.faces);
    EXPECT_EQ(count_kind(m, Kind::edge), c.edges);
    EXPECT_EQ(count_kind(m, Kind::solid), 1u);
  }
  // The cylinder: two full circles, each one edge starting and ending at one vertex, and one seam
  // carrying both of its parameter curves.
  const TrimmedBrep cylinder = *primitive::cylinder(1, 2);
  const std::string text = *write::write_breps(std::vector<const TrimmedBrep*>{&cylinder});
  EXPECT_NE(text.find("CN "), std::string::npos);
  std::size_t closed_edges = 0;
  for (std::size_t at = text.find("0\n\n0101100\n"); at != std::string::npos; at = text.find("0\n\n0101100\n", at + 1))
    ++closed_edges;
  EXPECT_EQ(closed_edges, 2u);
}

// A box in a cavity of a box, inside a box: the outer solid gets the cavity, and the innermost box
// becomes a solid of its own rather than being lost.
TEST(BrepWriteBodies, NestedShellsAlternateSolidAndCavity) {
  TrimmedBrep body = box(10);
  append(body, box(6), 1000);
  append(body, box(2), 2000);
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
  ASSERT_TRUE(text);
  const Model m = parsed(*text);
  EXPECT_EQ(count_kind(m, Kind::shell), 3u);
  ASSERT_EQ(count_kind(m, Kind::solid), 2u);
  std::vector<std::size_t> shells_per_solid;
  for (const auto& s : m.shapes)
    if (s.kind == Kind::solid) shells_per_solid.push_back(s.children.size());
  std::sort(shells_per_solid.begin(), shells_per_solid.end());
  EXPECT_EQ(shells_per_solid, (std::vector<std::size_t>{1, 2}));
}

// Two unit squares side by side in the plane z = 0, the upper one above the lower; their shared
// side runs from (0, 0) to (1, 0) in two trims on one line, with the edge ids each face gives.
TrimmedBrep split_pair(std::array<std::uint64_t, 2> upper_ids, std::array<std::uint64_t, 2> lower_ids) {
  TrimmedBrep body;
  body.edge_curves.push_back(core::Curve{core::Line{{0, 0, 0}, {1, 0, 0}}});
  auto trim = [&](Vec3 a, Vec3 b, std::optional<std::uint64_t> curve, std::uint64_t id) {
    body.edge_points.push_back({a, b});
    orvalinth_brep::trimmed_brep::LoopTrim t;
    t.points = body.edge_points.size() - 1;
    if (!curve) {
      body.edge_curves.push_back(core::Curve{core::Line{a, b}});
      curve = body.edge_curves.size() - 1;
    }
    t.curve = curve;
    t.edge = id;
    body.trims.push_back(t);
    return body.trims.size() - 1;
  };
  auto face = [&](std::vector<std::uint64_t> trims) {
    body.loops.push_back({std::move(trims), orvalinth_brep::solid::LoopKind::outer});
    body.surfaces.push_back(core::Surface{core::Plane{}});
    body.faces.push_back({body.surfaces.size() - 1, {body.loops.size() - 1}, false});
  };
  const Vec3 half{0.5, 0, 0};
  face({trim({0, 0, 0}, half, 0, upper_ids[0]), trim(half, {1, 0, 0}, 0, upper_ids[1]),
        trim({1, 0, 0}, {1, 1, 0}, std::nullopt, 10), trim({1, 1, 0}, {0, 1, 0}, std::nullopt, 11),
        trim({0, 1, 0}, {0, 0, 0}, std::nullopt, 12)});
  face({trim({1, 0, 0}, half, 0, lower_ids[1]), trim(half, {0, 0, 0}, 0, lower_ids[0]),
        trim({0, 0, 0}, {0, -1, 0}, std::nullopt, 20), trim({0, -1, 0}, {1, -1, 0}, std::nullopt, 21),
        trim({1, -1, 0}, {1, 0, 0}, std::nullopt, 22)});
  return body;
}

TEST(BrepWriteBodies, RunsOfOneCurveMergeWhenBothFacesSeeTheSameRun) {
  struct Case {
    const char* name;
    std::array<std::uint64_t, 2> upper, lower;
    std::size_t edges;
  };
  const Case cases[] = {
      {"the same run on both sides", {4, 5}, {4, 5}, 7},
      {"split differently", {4, 5}, {4, 6}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = split_pair(c.upper, c.lower);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
    ASSERT_TRUE(text) << text.error().message();
    const Model m = parsed(*text);
    EXPECT_EQ(count_kind(m, Kind::edge), c.edges);
    EXPECT_EQ(count_kind(m, Kind::shell), 1u);
  }
}

// A boss joined onto a plate: the plate's hole and the boss's foot run round one circle. The join
// places a vertex where the boss's seam meets the plate in both loops, so the two faces see the
// circle start at the same vertex and it is written as one closed edge there (were the halves to
// start at different vertices on the two faces, merging them would make the shell unorientable:
// the "split differently" case above keeps such runs apart).
TEST(BrepWriteBodies, AFootCircleBothFacesStartAtTheSeamIsOneEdge) {
  const TrimmedBrep plate = *orvalinth_dravelmont::transform::translate(*primitive::cuboid(100, 100, 20), {50, 50, 10});
  const TrimmedBrep boss = *orvalinth_dravelmont::transform::translate(*primitive::cylinder(15, 20), {50, 50, 20});
  const auto joined =
      orvalinth_dravelmont::boolean::combine_with(plate, boss, orvalinth_dravelmont::boolean::BooleanOp::join, nullptr, 1e-3);
  ASSERT_TRUE(joined) << joined.error().message();
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*joined});
  ASSERT_TRUE(text) << text.error().message();
  // The plate's eight corners, the seam's foot (where the foot circle starts on both faces) and
  // the seam's top on the boss's top rim; OpenCASCADE finds it valid, volume 214137.1669.
  const Model m = parsed(*text);
  EXPECT_EQ(count_kind(m, Kind::vertex), 10u);
  EXPECT_EQ(count_kind(m, Kind::edge), 15u);
}

TEST(BrepWriteBodies, TwoDisjointBoxesAreTwoSolidsAndAnOpenFaceAShell) {
  TrimmedBrep body = box(1);
  TrimmedBrep far = *box(1).transformed(Transform::translation({5, 0, 0}));
  append(body, far, 1000);
  Model m = parsed(*write::write_breps(std::vector<const TrimmedBrep*>{&body}));
  EXPECT_EQ(count_kind(m, Kind::solid), 2u);
  TrimmedBrep open = box(1);
  open.faces.resize(1);
  m = parsed(*write::write_breps(std::vector<const TrimmedBrep*>{&open}));
  EXPECT_EQ(count_kind(m, Kind::solid), 0u);
  EXPECT_EQ(count_kind(m, Kind::shell), 1u);
  EXPECT_EQ(m.shapes[m.root->shape].kind, Kind::shell);
}

// Every B-spline parameter curve in the text has two or more poles and knots that do not
// repeat inside (a degree-1 curve with a repeated inner knot falls apart there).
void expect_sound_bsplines(const std::string& text) {
  const Model m = parsed(text);
  for (const auto& c : m.curve2ds) {
    const auto* n = std::get_if<orvalinth::nurbs::curve::NurbsCurve>(&c);
    if (!n) continue;
    EXPECT_GE(n->points.size(), 2u);
    const std::size_t p = n->degree;
    for (std::size_t i = 1; i < n->knots.size(); ++i) EXPECT_LE(n->knots[i - 1], n->knots[i]);
    // An inner knot repeats at most `degree` times.
    for (std::size_t i = p + 1; i + p < n->knots.size(); ++i) EXPECT_LT(n->knots[i - p], n->knots[i]);
  }
}

TEST(BrepWriteBodies, FittedParameterCurvesHaveIncreasingKnots) {
  using namespace write::detail;
  write::detail::WrittenSurface w{std::nullopt, core::Surface{core::Cylinder{{}, 1}},
                                  core::Surface{core::Cylinder{{}, 1}}, 1, true, false};
  // A chord across the cylinder: off the surface between its ends, so the fitted form is taken.
  EdgeBuild edge;
  edge.curve = core::Curve{core::Line{{1, 0, 0}, {0, 1, 1}}};
  const double length = std::sqrt(3.0);
  edge.range = {0, length};
  const double half = std::atan(1.0);
  Piece piece;
  piece.params = {0, length / 2, length / 2, length};
  piece.uvs = {{0, 0}, {half, 0.5}, {half, 0.5}, {2 * half, 1}};
  for (bool same_way : {true, false}) {
    SCOPED_TRACE(same_way);
    Piece p = piece;
    p.same_way = same_way;
    if (!same_way) {
      std::reverse(p.params.begin(), p.params.end());
      std::reverse(p.uvs.begin(), p.uvs.end());
    }
    const auto entry = pcurve_entry(p, edge, w, 2.0);
    ASSERT_TRUE(entry) << entry.error().message();
    ASSERT_EQ(entry->first.rfind("7 0 0 1 ", 0), 0u) << entry->first;
    // "7 0 0 1 {poles} {knots}", the poles' pairs, then (knot, multiplicity) pairs.
    std::istringstream words(entry->first);
    std::vector<double> numbers;
    for (double x = 0; words >> x;) numbers.push_back(x);
    const auto poles = static_cast<std::size_t>(numbers[4]), knots = static_cast<std::size_t>(numbers[5]);
    EXPECT_GE(poles, 2u);
    ASSERT_EQ(numbers.size(), 6 + 2 * poles + 2 * knots);
    for (std::size_t k = 1; k < knots; ++k) EXPECT_LT(numbers[6 + 2 * poles + 2 * (k - 1)], numbers[6 + 2 * poles + 2 * k]);
  }
  // One sample left: the two-pole line over the edge's range, or a refusal without a range.
  Piece single;
  single.params = {0.5};
  single.uvs = {{0.2, 0.3}};
  const auto line = pcurve_entry(single, edge, w, 2.0);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->first.rfind("7 0 0 1 2 2 ", 0), 0u) << line->first;
  edge.range = {0.5, 0.5};
  EXPECT_EQ(pcurve_entry(single, edge, w, 2.0).error().message(), "a parameter curve is not a finite number");
}

// The point at t of a written "7 0 0 3 ..." record of cubic spans (inner knots three times),
// given as its numbers.
Vec2 cubic_record_at(const std::vector<double>& numbers, double t) {
  const auto poles = static_cast<std::size_t>(numbers[4]), knots = static_cast<std::size_t>(numbers[5]);
  auto knot = [&](std::size_t k) { return numbers[6 + 2 * poles + 2 * k]; };
  std::size_t span = 0;
  while (span + 2 < knots && t > knot(span + 1)) ++span;
  const double s = (t - knot(span)) / (knot(span + 1) - knot(span)), r = 1 - s;
  auto pole = [&](std::size_t i) { return Vec2{numbers[6 + 2 * (3 * span + i)], numbers[7 + 2 * (3 * span + i)]}; };
  return pole(0) * (r * r * r) + pole(1) * (3 * r * r * s) + pole(2) * (3 * r * s * s) + pole(3) * (s * s * s);
}

// A round's edges on its cylinder or ball (an ellipse where two bands meet at a mitre, a circle
// where a band meets the ball) are curved in parameter space: written as chords they leave each
// face's area and volume off by about a millionth of the model's size, as cubic spans they follow
// the edge to a ten-billionth.
TEST(BrepWriteBodies, CurvedParameterCurvesOnRoundFacesFollowTheEdge) {
  using namespace write::detail;
  const double root3 = std::sqrt(3.0);
  struct Case {
    const char* name;
    core::Surface surface;
    core::Curve curve;
    double t0, t1;
  };
  const Case cases[] = {
      {"ellipse on a cylinder", core::Cylinder{{}, 2},
       core::Ellipse{2 * std::sqrt(2.0), 2, {0, 0}, {{0, 0, 0}, {std::sqrt(0.5), 0, std::sqrt(0.5)}, {0, 1, 0}, {}}},
       0.3, 2.0},
      {"circle on a ball", core::Sphere{{}, 2}, core::Circle{root3, {0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
       -1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrittenSurface w{std::nullopt, c.surface, c.surface, 1, true, false};
    EdgeBuild edge;
    edge.curve = c.curve;
    edge.range = {c.t0, c.t1};
    const write::WrittenCurve curve{c.curve};
    Piece piece;
    std::optional<Vec2> hint;
    for (int k = 0; k <= 16; ++k) {
      const double t = c.t0 + (c.t1 - c.t0) * k / 16;
      const auto uv = w.project(curve.point(t), hint);
      ASSERT_TRUE(uv);
      piece.params.push_back(t);
      piece.uvs.push_back(*uv);
      hint = uv;
    }
    const auto entry = pcurve_entry(piece, edge, w, 4.0);
    ASSERT_TRUE(entry) << entry.error().message();
    ASSERT_EQ(entry->first.rfind("7 0 0 3 ", 0), 0u) << entry->first.substr(0, 40);
    std::istringstream words(entry->first);
    std::vector<double> numbers;
    for (double x = 0; words >> x;) numbers.push_back(x);
    double worst = 0;
    for (int k = 0; k <= 400; ++k) {
      const double t = c.t0 + (c.t1 - c.t0) * k / 400;
      worst = std::fmax(worst, (w.at(cubic_record_at(numbers, t)) - curve.point(t)).length());
    }
    EXPECT_LT(worst, 4e-9);
    EXPECT_LT(entry->second, 1e-8);
  }
}

TEST(BrepWriteCorpusBodies, EveryWrittenBsplineIsSound) {
  for (const char* name : {"bottle", "mal_ecrou", "wing", "face2"}) {
    SCOPED_TRACE(name);
    const auto model = Model::parse(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep"));
    ASSERT_TRUE(model && model->root);
    const auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
    ASSERT_TRUE(body);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
    ASSERT_TRUE(text);
    expect_sound_bsplines(*text);
  }
}

// A face record used at two places (the caps of mal_ecrou share one face at two locations) has
// its edges twice: each placement is its own edge, so the read body closes with every edge id
// used exactly twice.
TEST(BrepWriteCorpusBodies, AnEdgeRecordAtTwoPlacesIsTwoEdges) {
  for (const char* name : {"mal_ecrou", "solid", "wedge_ok"}) {
    SCOPED_TRACE(name);
    const auto model = Model::parse(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name + ".brep"));
    ASSERT_TRUE(model && model->root);
    const auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
    ASSERT_TRUE(body);
    EXPECT_TRUE(TrimmedBrep::encloses_a_solid(body->trims));
  }
}

TEST(BrepWriteScene, GpuSurfacesBecomeFaces) {
  namespace gpu = orvalinth::gpu_surface;
  gpu::GpuSurface square;
  square.surface = core::Surface{core::Plane{}};
  square.outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto body = orvalinth_brep_file::document::brep_of({square});
  ASSERT_TRUE(body);
  ASSERT_EQ(body->faces.size(), 1u);
  ASSERT_EQ(body->loops.size(), 1u);
  // No edge runs: one trim round the loop, closing on its first point.
  ASSERT_EQ(body->loops[0].trims.size(), 1u);
  const auto& points = body->edge_points[*body->trims[body->loops[0].trims[0]].points];
  EXPECT_EQ(points.size(), 5u);
  EXPECT_EQ(points.front(), points.back());
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
  ASSERT_TRUE(text) << text.error().message();
  const Model m = parsed(*text);
  EXPECT_EQ(count_kind(m, Kind::face), 1u);

  // Runs of the loop become trims with their edge ids; a run whose points all coincide gives
  // two equal points and no curve.
  square.edge_runs = {{7, 0, 1, 3}, {8, 0, 3, 2}, {9, 0, 0, 2}};
  square.outer = {{0, 0}, {0, 0}, {1, 0}, {1, 1}};
  body = orvalinth_brep_file::document::brep_of({square});
  ASSERT_TRUE(body);
  ASSERT_EQ(body->loops[0].trims.size(), 3u);
  const auto& collapsed = body->trims[body->loops[0].trims[0]];
  EXPECT_EQ(collapsed.edge, 9u);
  EXPECT_FALSE(collapsed.curve);
  EXPECT_EQ(body->edge_points[*collapsed.points].size(), 2u);

  // A loop without area gets two singular trims; a loop of two points none at all.
  gpu::GpuSurface slit;
  slit.surface = core::Surface{core::Plane{}};
  slit.outer = {{0, 0}, {1, 0}, {2, 0}};
  body = orvalinth_brep_file::document::brep_of({slit});
  ASSERT_TRUE(body);
  EXPECT_EQ(body->loops[0].trims.size(), 3u);
  slit.outer.resize(2);
  EXPECT_FALSE(orvalinth_brep_file::document::brep_of({slit}));
}

TEST(BrepWriteScene, GpuSurfacesOfACubeCloseIntoOneSolid) {
  // With its own edge ids, and with one id on every edge: edges that only share an id are not
  // taken for one another.
  for (bool one_id : {false, true}) {
    SCOPED_TRACE(one_id);
    auto faces = brep_file_test::gpu_cube();
    if (one_id)
      for (auto& f : faces)
        for (auto& run : f.edge_runs) run.edge = 0;
    const auto body = orvalinth_brep_file::document::brep_of(faces);
    ASSERT_TRUE(body);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&*body});
    ASSERT_TRUE(text) << text.error().message();
    const Model m = parsed(*text);
    EXPECT_EQ(count_kind(m, Kind::face), 6u);
    EXPECT_EQ(count_kind(m, Kind::edge), 12u);
    EXPECT_EQ(count_kind(m, Kind::vertex), 8u);
    EXPECT_EQ(count_kind(m, Kind::solid), 1u);
  }
}

TEST(BrepWriteScene, MeshesAloneAreRefused) {
  orvalinth::CadDocument doc;
  EXPECT_EQ(orvalinth_brep_file::document::write_document(doc).error().message(),
            "no body in the scene kept its surfaces; a mesh is not a B-rep");
}

}  // namespace
