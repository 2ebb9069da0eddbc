// Faces that OpenCASCADE wants closed in their parameter plane: walls bounded by two rims get a
// seam edge, edges that meet at a cone's apex get a degenerate edge there, and an edge whose
// curve strays from its face's surface gets a tolerance that covers it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/write.hpp"
#include "model_checks.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_test/tools.hpp"

namespace {

namespace write = orvalinth_brep_file::write;
namespace core = orvalinth::nurbs::geometry;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using orvalinth_brep_file::Model;
using LoopKind = orvalinth_brep::solid::LoopKind;
using Kind = orvalinth_brep_file::shape::Kind;
using std::numbers::pi;

// A circle about z at height z of radius r, starting (parameter 0) at angle `start`.
core::Circle circle(double r, double z, double start) {
  const Vec3 x{std::cos(start), std::sin(start), 0}, y{-std::sin(start), std::cos(start), 0};
  return core::Circle{r, {0, 2 * pi}, core::Frame{{0, 0, z}, x, y, {0, 0, 1}}};
}

std::vector<Vec3> samples(const core::Circle& c, int n = 48) {
  std::vector<Vec3> out;
  for (int i = 0; i <= n; ++i) out.push_back(core::Curve(c).point(2 * pi * i / n));
  out.back() = out.front();
  return out;
}

std::uint64_t add_trim(TrimmedBrep& body, std::vector<Vec3> points, core::Curve curve, std::uint64_t edge,
                       bool against) {
  body.edge_points.push_back(std::move(points));
  body.edge_curves.push_back(std::move(curve));
  LoopTrim t;
  t.points = body.edge_points.size() - 1;
  t.curve = body.edge_curves.size() - 1;
  t.edge = edge;
  t.against_edge = against;
  body.trims.push_back(t);
  return body.trims.size() - 1;
}

std::uint64_t add_loop(TrimmedBrep& body, std::vector<orvalinth_brep::Index> trims, LoopKind kind) {
  body.loops.push_back(TrimmedLoop{std::move(trims), kind});
  return body.loops.size() - 1;
}

// A solid turned about z between heights z0 and z1: a wall (a cylinder, a cone or a sphere about
// z, of radius r0 at z0 and r1 at z1) bounded by its two rims and no seam, as some STEP files
// bound it, and two flat caps. Each rim circle starts at its own angle; each use of an edge walks
// its own list, in loop order, as the STEP reader gives them.
TrimmedBrep turned_band(const core::Surface& wall, double z0, double r0, double z1, double r1, double bottom_start,
                        double top_start) {
  TrimmedBrep body;
  const core::Circle bottom = circle(r0, z0, bottom_start), top = circle(r1, z1, top_start);
  auto reversed = [](std::vector<Vec3> p) {
    std::reverse(p.begin(), p.end());
    return p;
  };
  body.surfaces.push_back(wall);
  body.surfaces.push_back(core::Surface(core::Plane{core::Frame{{0, 0, z0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  body.surfaces.push_back(core::Surface(core::Plane{core::Frame{{0, 0, z1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  // The wall: the bottom rim round the axis, the top rim back, both marked outer.
  const auto wall_bottom = add_loop(body, {add_trim(body, samples(bottom), bottom, 1, false)}, LoopKind::outer);
  const auto wall_top = add_loop(body, {add_trim(body, reversed(samples(top)), top, 2, false)}, LoopKind::outer);
  body.faces.push_back(TrimmedFace{0, {wall_bottom, wall_top}, false});
  const auto cap_bottom = add_loop(body, {add_trim(body, reversed(samples(bottom)), bottom, 1, false)}, LoopKind::outer);
  body.faces.push_back(TrimmedFace{1, {cap_bottom}, true});
  const auto cap_top = add_loop(body, {add_trim(body, samples(top), top, 2, false)}, LoopKind::outer);
  body.faces.push_back(TrimmedFace{2, {cap_top}, false});
  return body;
}

using brep_file_test::parsed;

using brep_file_test::count_kind;

template <class Along>
std::size_t edges_with(const Model& m) {
  std::size_t n = 0;
  for (const auto& s : m.shapes)
    if (s.kind == Kind::edge)
      n += std::any_of(s.along.begin(), s.along.end(), [](const auto& a) { return std::holds_alternative<Along>(a); });
  return n;
}

// Wires of every face record, in record order.
std::vector<std::size_t> wires_per_face(const Model& m) {
  std::vector<std::size_t> out;
  for (const auto& s : m.shapes)
    if (s.kind == Kind::face) out.push_back(s.children.size());
  return out;
}

double meshed_volume(const TrimmedBrep& body) {
  const double size = body.extent();
  return orvalinth_brep::mesh(body, orvalinth_brep::trimmed::curvature_tolerance(1.0f, size), 0).signed_volume();
}

core::Surface cylinder(double r) { return core::Cylinder{core::Frame{}, r}; }
core::Surface cone(double r0, double r1, double h) { return core::Cone{core::Frame{}, r0, std::atan((r1 - r0) / h)}; }
core::Surface sphere(double r) { return core::Sphere{core::Frame{}, r}; }

TEST(BrepWriteSeams, AWallBetweenTwoRimsGetsOneWireThroughASeam) {
  struct Case {
    const char* name;
    core::Surface wall;
    double z0, r0, z1, r1, bottom_start, top_start, volume;
  } cases[] = {
      {"cylinder, rims starting on one line", cylinder(5), 0, 5, 10, 5, 0, 0, pi * 250},
      {"cylinder, rims starting a quarter turn apart", cylinder(5), 0, 5, 10, 5, 0, pi / 2, pi * 250},
      {"cone, rims starting on opposite sides", cone(5, 3, 4), 0, 5, 4, 3, 0.3, 0.3 + pi, pi * 4 * 49 / 3},
      // A zone of a sphere of radius 5 between heights -3 and 4: pi (r^2 h - (z1^3 - z0^3) / 3).
      {"sphere zone, rims starting on opposite sides", sphere(5), -3, 4, 4, 3, 1, 1 + pi, pi * (25 * 7 - (64.0 + 27) / 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = turned_band(c.wall, c.z0, c.r0, c.z1, c.r1, c.bottom_start, c.top_start);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
    ASSERT_TRUE(text) << text.error().message();
    const Model m = parsed(*text);
    EXPECT_EQ(count_kind(m, Kind::solid), 1u);
    EXPECT_EQ(wires_per_face(m), (std::vector<std::size_t>{1, 1, 1}));
    // Two rims and the seam; the seam carries its two parameter curves on the wall.
    EXPECT_EQ(count_kind(m, Kind::edge), 3u);
    EXPECT_EQ(edges_with<orvalinth_brep_file::shape::OnClosedSurface>(m), 1u);
    // One vertex per rim: a rim that started elsewhere now starts on the seam.
    EXPECT_EQ(count_kind(m, Kind::vertex), 2u);
    // Read back, the solid keeps its wall. The circles read back carry no stored points, so the
    // mesher's own chords on them set how close the figure comes (a few percent); a wall lost or
    // turned inside out would take a third of the volume or more.
    const auto back = orvalinth_brep_file::convert::trimmed_brep(m, m.root->shape);
    ASSERT_TRUE(back);
    EXPECT_NEAR(std::fabs(meshed_volume(*back)), c.volume, 0.05 * c.volume);
  }
}

TrimmedBrep half_cone();

// OpenCASCADE's DRAW restores each band solid valid with its exact volume, and the half cone with
// its area (opt-in: ORVALINTH_DRAW_CHECKS=1, as the other DRAW checks).
TEST(BrepWriteSeamsDraw, BandSolidsAndAHalfConeRestoreValidWithTheirFigures) {
  if (!std::getenv("ORVALINTH_DRAW_CHECKS")) GTEST_SKIP() << "ORVALINTH_DRAW_CHECKS unset";
  ORVALINTH_REQUIRE_TOOL("occt-draw");
  struct Case {
    const char* name;
    core::Surface wall;
    double z0, r0, z1, r1, bottom_start, top_start, volume;
  } cases[] = {
      {"cylinder", cylinder(5), 0, 5, 10, 5, 0, pi / 2, pi * 250},
      {"cone", cone(5, 3, 4), 0, 5, 4, 3, 0.3, 0.3 + pi, pi * 4 * 49 / 3},
      {"sphere", sphere(5), -3, 4, 4, 3, 1, 1 + pi, pi * (25 * 7 - (64.0 + 27) / 3)},
  };
  const std::string dir = orvalinth_peers::temp_dir("brep-seams-draw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimmedBrep body = turned_band(c.wall, c.z0, c.r0, c.z1, c.r1, c.bottom_start, c.top_start);
    const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
    ASSERT_TRUE(text) << text.error().message();
    const std::string path = dir + "/" + c.name + ".brep", script = dir + "/check.tcl";
    std::ofstream(path, std::ios::binary) << *text;
    std::ofstream(script) << "pload MODELING\nrestore \"" << path
                          << "\" s\nputs [checkshape s]\nputs VPROPS\nputs [vprops s]\nexit\n";
    const auto run = orvalinth_peers::run_tool({"occt-draw", "-b", "-f", script});
    EXPECT_NE(run.output.find("This shape seems to be valid"), std::string::npos) << run.output;
    const auto at = run.output.find("Mass :");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(run.output.substr(at + 6)), c.volume, 1e-3 * c.volume);
  }
  // Half a cone from its apex, closed there by its degenerate edge: valid, with its area.
  const TrimmedBrep body = half_cone();
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
  ASSERT_TRUE(text) << text.error().message();
  const std::string path = dir + "/half_cone.brep", script = dir + "/check.tcl";
  std::ofstream(path, std::ios::binary) << *text;
  std::ofstream(script) << "pload MODELING\nrestore \"" << path << "\" s\nputs [checkshape s]\nputs [sprops s]\nexit\n";
  const auto run = orvalinth_peers::run_tool({"occt-draw", "-b", "-f", script});
  EXPECT_NE(run.output.find("This shape seems to be valid"), std::string::npos) << run.output;
  const auto at = run.output.find("Mass :");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(run.output.substr(at + 6)), pi * std::sqrt(2.0) / 2, 1e-3);
}

TEST(BrepWriteSeams, AWallWithOneRimIsLeftAsItIs) {
  // A wall with a single loop round the axis (no second rim) has nothing to join.
  TrimmedBrep body = turned_band(cylinder(5), 0, 5, 10, 5, 0, 0);
  body.faces[0].loops.pop_back();
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
  ASSERT_TRUE(text) << text.error().message();
  const Model m = parsed(*text);
  EXPECT_EQ(edges_with<orvalinth_brep_file::shape::OnClosedSurface>(m), 0u);
  EXPECT_EQ(count_kind(m, Kind::edge), 2u);
}

// Half a cone from its apex: a line up from the apex, half the rim, a line back down. No trim is
// degenerate, but the two lines reach the apex at different u: the wire closes there through a
// degenerate edge.
TrimmedBrep half_cone() {
  TrimmedBrep body;
  const core::Frame standard;
  body.surfaces.push_back(core::Surface(core::Cone{standard, 0, pi / 4}));
  const Vec3 apex{0, 0, 0}, p{1, 0, 1}, q{-1, 0, 1};
  const core::Circle rim{1, {0, pi}, core::Frame{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::vector<Vec3> arc;
  for (int i = 0; i <= 24; ++i) arc.push_back(core::Curve(rim).point(pi * i / 24));
  const auto up = add_trim(body, {apex, p}, core::Line{apex, p}, 1, false);
  const auto along = add_trim(body, arc, rim, 2, false);
  const auto down = add_trim(body, {q, apex}, core::Line{q, apex}, 3, false);
  body.faces.push_back(TrimmedFace{0, {add_loop(body, {up, along, down}, LoopKind::outer)}, false});
  return body;
}

TEST(BrepWriteSeams, LinesMeetingAtAnApexGetADegenerateEdge) {
  const TrimmedBrep body = half_cone();
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
  ASSERT_TRUE(text) << text.error().message();
  const Model m = parsed(*text);
  EXPECT_EQ(count_kind(m, Kind::edge), 4u);
  std::size_t degenerate = 0;
  for (const auto& s : m.shapes)
    if (s.kind == Kind::edge)
      degenerate += std::none_of(s.along.begin(), s.along.end(),
                                 [](const auto& a) { return std::holds_alternative<orvalinth_brep_file::shape::Curve3d>(a); });
  EXPECT_EQ(degenerate, 1u);
  // The face keeps its area: half the cone's side, pi r s / 2 with the slant s = sqrt 2.
  const auto back = orvalinth_brep_file::convert::trimmed_brep(m, m.root->shape);
  ASSERT_TRUE(back);
  const double size = back->extent();
  const auto mesh = orvalinth_brep::mesh(*back, orvalinth_brep::trimmed::curvature_tolerance(1.0f, size), 0);
  EXPECT_NEAR(orvalinth_test::area_of(mesh), pi * std::sqrt(2.0) / 2, 5e-3);
}

// A rim circle a little off the wall (its radius 1e-5 of it too large, as files from other systems
// have them): the written edge's tolerance and its vertex's cover the distance.
TEST(BrepWriteSeams, AnEdgeOffItsSurfaceGetsATolerance) {
  TrimmedBrep body = turned_band(cylinder(5), 0, 5, 10, 5, 0, 0);
  for (int t : {0, 2}) {  // the bottom rim's two uses
    auto& c = std::get<core::Circle>(body.edge_curves[*body.trims[t].curve]);
    c.radius *= 1 + 1e-5;
    body.edge_points[*body.trims[t].points] = samples(c);
    if (t == 2) std::reverse(body.edge_points[2].begin(), body.edge_points[2].end());
  }
  const auto text = write::write_breps(std::vector<const TrimmedBrep*>{&body});
  ASSERT_TRUE(text) << text.error().message();
  const Model m = parsed(*text);
  double edge_tolerance = 0, vertex_tolerance = INFINITY;
  for (const auto& s : m.shapes) {
    if (s.kind == Kind::edge) edge_tolerance = std::fmax(edge_tolerance, s.tolerance);
    if (s.kind == Kind::vertex && s.point && s.point->z == 0) vertex_tolerance = s.tolerance;
  }
  EXPECT_GE(edge_tolerance, 5e-5);
  EXPECT_LT(edge_tolerance, 1e-3);
  EXPECT_GE(vertex_tolerance, edge_tolerance);
}

}  // namespace
