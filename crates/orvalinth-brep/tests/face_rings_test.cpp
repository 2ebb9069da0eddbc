#include "orvalinth_brep/face_rings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "orvalinth_brep/isocurve.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/rings_in_space.hpp"
#include "orvalinth_brep/solid_faces.hpp"
#include "ring_bodies.hpp"
#include "stderr_capture.hpp"

namespace {

using namespace ring_bodies;
namespace solid = orvalinth_brep::solid;
namespace tb = orvalinth_brep::trimmed_brep;
using orvalinth_brep::trimmed::SurfacePatch;
using solid::FaceRings;

double ring_tolerance(const TrimmedBrep& body) { return std::fmax(body.extent() / 217, 1e-9); }

std::vector<std::optional<FaceRings>> rings_of(const TrimmedBrep& body) {
  return tb::face_rings_of_body(body, ring_tolerance(body), 0);
}

// Every ring point lies on the face's surface; the outer ring has at least three points.
void expect_rings_on_surface(const TrimmedBrep& body, const FaceRings& rings, const geo::Surface& surface) {
  const double limit = 1e-9 * body.extent();
  tb::PolicyPatch patch(std::nullopt, surface, false);
  EXPECT_GE(rings.outer.size(), 3u);
  ASSERT_EQ(rings.outer.size(), rings.outer_points.size());
  ASSERT_EQ(rings.holes.size(), rings.holes_points.size());
  auto check = [&](const std::vector<Vec2>& uv, const std::vector<Vec3>& xyz) {
    for (std::size_t i = 0; i < uv.size(); ++i) {
      EXPECT_LE(patch.point(uv[i].x, uv[i].y).distance(xyz[i]), limit) << "point " << i;
    }
  };
  check(rings.outer, rings.outer_points);
  for (std::size_t h = 0; h < rings.holes.size(); ++h) {
    ASSERT_EQ(rings.holes[h].size(), rings.holes_points[h].size());
    check(rings.holes[h], rings.holes_points[h]);
  }
}

TEST(FaceRings, HandBuiltBodiesLieOnTheirSurfaces) {
  for (auto& c : hand_built_cases()) {
    for (const auto& [variant, body] : {std::pair{"as built", c.body}, std::pair{"no pcurves", without_pcurves(c.body)},
                                        std::pair{"no stored points", without_points(c.body)}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + variant);
      const auto rings = rings_of(body);
      ASSERT_EQ(rings.size(), 1u);
      ASSERT_TRUE(rings[0].has_value());
      expect_rings_on_surface(body, *rings[0], *body.surfaces[0]);
    }
  }
}

TEST(FaceRings, ShapesOfTheReadings) {
  auto cases = hand_built_cases();
  std::map<std::string, FaceRings> by_name;
  for (auto& c : cases) {
    auto rings = rings_of(c.body);
    ASSERT_TRUE(rings[0]) << c.name;
    by_name[c.name] = std::move(*rings[0]);
  }
  // The whole sphere: one window ring, explicitly closed, no holes.
  const auto& sphere = by_name["sphere without loops"];
  EXPECT_TRUE(sphere.holes.empty());
  EXPECT_EQ(sphere.outer.front(), sphere.outer.back());
  // The torus keeps both holes whole inside the moved window.
  const auto& torus = by_name["torus with two holes"];
  ASSERT_EQ(torus.holes.size(), 2u);
  double u_lo = 1e300, u_hi = -1e300;
  for (const Vec2& p : torus.outer) {
    u_lo = std::fmin(u_lo, p.x);
    u_hi = std::fmax(u_hi, p.x);
  }
  for (const auto& hole : torus.holes) {
    for (const Vec2& p : hole) {
      EXPECT_GT(p.x, u_lo);
      EXPECT_LT(p.x, u_hi);
    }
  }
  // Bands have no holes and run once round: their u extent is a full period.
  for (const char* name : {"cylinder between two circles", "cylinder between two circles, other sense", "hemisphere",
                           "cone from a circle to its apex"}) {
    SCOPED_TRACE(name);
    const auto& band = by_name[name];
    EXPECT_TRUE(band.holes.empty());
    double lo = 1e300, hi = -1e300;
    for (const Vec2& p : band.outer) {
      lo = std::fmin(lo, p.x);
      hi = std::fmax(hi, p.x);
    }
    EXPECT_NEAR(hi - lo, 2 * pi, 1e-9);
  }
  // The hemisphere's cap sits on the pole, the cone's on the apex.
  double top = -1e300;
  for (const Vec2& p : by_name["hemisphere"].outer) top = std::fmax(top, p.y);
  EXPECT_DOUBLE_EQ(top, pi / 2);
  double bottom = 1e300;
  for (const Vec2& p : by_name["cone from a circle to its apex"].outer) bottom = std::fmin(bottom, p.y);
  EXPECT_NEAR(bottom, -1 / std::tan(0.5), 1e-9);
}

// In a child process (the trace switch is read once per process): each body's trace names its
// reading, and every lock of a shared edge fits.
[[noreturn]] void check_readings_in_child() {
  setenv("ORVALINTH_MESHDBG", "all", 1);
  int status = 0;
  for (auto& c : hand_built_cases()) {
    for (const auto& body : {c.body, without_pcurves(c.body)}) {
      const std::string trace = stderr_capture::captured([&] { (void)rings_of(body); });
      if (trace.find(c.reading) == std::string::npos) {
        std::fprintf(stderr, "%s: no \"%s\" in\n%s\n", c.name, c.reading, trace.c_str());
        status = 1;
      }
    }
  }
  // The cylinder closed by two caps, from stored polylines only: the caps lock onto the side's
  // points, and every lock fits.
  const std::string trace = stderr_capture::captured([&] { (void)rings_of(without_pcurves(cylinder(1.0, 2.0))); });
  std::size_t locks = 0;
  for (std::size_t at = 0; (at = trace.find("] lock edge ", at)) != std::string::npos; ++at) {
    ++locks;
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    if (line.find(": fits -- ") == std::string::npos) status = 2;
  }
  if (locks < 2) status = 3;
  // After a pass over the faces the thread traces nothing any more.
  if (orvalinth_brep::meshdbg::current()) status = 4;
  if (status != 0) std::fputs(trace.c_str(), stderr);
  std::exit(status);
}

TEST(FaceRingsDeathTest, TracesNameTheReadingAndLocksFit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_readings_in_child(), ::testing::ExitedWithCode(0), "");
}

TEST(FaceRings, CapsShareTheSidesEdgePointsBitForBit) {
  const TrimmedBrep body = without_pcurves(cylinder(1.0, 2.0));
  const auto rings = rings_of(body);
  ASSERT_EQ(rings.size(), 3u);
  for (const auto& r : rings) ASSERT_TRUE(r.has_value());
  std::map<solid::PointKey, int> side;
  for (const Vec3& p : rings[0]->outer_points) ++side[solid::point_key(p)];
  for (int cap = 1; cap <= 2; ++cap) {
    SCOPED_TRACE(cap);
    expect_rings_on_surface(body, *rings[static_cast<std::size_t>(cap)], *body.surfaces[static_cast<std::size_t>(cap)]);
    for (const Vec3& p : rings[static_cast<std::size_t>(cap)]->outer_points) {
      EXPECT_TRUE(side.contains(solid::point_key(p))) << p.x << " " << p.y << " " << p.z;
    }
  }
}

TEST(RingsInSpace, OnlyFacesKnownInSpace) {
  // Every trim has a parameter curve: nothing is prepared.
  const auto with_pcurves = tb::rings_in_space(cylinder(1.0, 2.0));
  ASSERT_EQ(with_pcurves.size(), 3u);
  for (const auto& r : with_pcurves) EXPECT_FALSE(r.has_value());
  const auto space = tb::rings_in_space(without_pcurves(cylinder(1.0, 2.0)));
  ASSERT_EQ(space.size(), 3u);
  for (const auto& r : space) {
    ASSERT_TRUE(r.has_value());
    EXPECT_GE(r->outer.size(), 3u);
  }
  // A face without a surface keeps an empty entry.
  auto body = without_pcurves(cylinder(1.0, 2.0));
  body.faces[1].surface.reset();
  const auto partial = tb::rings_in_space(body);
  EXPECT_TRUE(partial[0].has_value());
  EXPECT_FALSE(partial[1].has_value());
  EXPECT_TRUE(partial[2].has_value());
}

TEST(SolidFaces, PreparationFollowsTheBody) {
  auto body = cylinder(1.0, 2.0);
  body.faces.insert(body.faces.begin() + 1, TrimmedFace{std::nullopt, {0}, false});  // no surface
  body.faces.push_back(TrimmedFace{7, {}, false});                                  // a surface index out of range
  tb::with_solid_faces_as(body, [&](std::span<const solid::SolidFace> faces, std::span<const Index> indices) {
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(std::vector<Index>(indices.begin(), indices.end()), (std::vector<Index>{0, 2, 3}));
    EXPECT_EQ(faces[0].loops.size(), 1u);
    EXPECT_EQ(faces[0].loops[0].trims.size(), 4u);
    EXPECT_EQ(faces[0].loops[0].kind, LoopKind::outer);
    const auto* patch = dynamic_cast<const tb::PolicyPatch*>(faces[0].patch);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->domain_override(), (std::optional<std::pair<double, double>>{{0.0, 2.0}}));
    EXPECT_FALSE(patch->domain_override().has_value() && faces[1].patch == faces[0].patch);
  });
}

TEST(ClosesThroughAPole, Cases) {
  const geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  const geo::Surface cylinder(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch on_sphere(sphere), on_cylinder(cylinder);
  // A rim round the cylinder: ends coincide, the middle of the closing span is across the axis.
  std::vector<Vec2> rim;
  std::vector<Vec3> rim_xyz;
  for (int i = 0; i <= 16; ++i) {
    rim.push_back({2 * pi * i / 16, 0.5});
    rim_xyz.push_back(cylinder.point(rim.back().x, rim.back().y));
  }
  rim_xyz.back() = rim_xyz.front();
  EXPECT_FALSE(solid::closes_through_a_pole(on_cylinder, rim, rim_xyz));
  // A ring closing along the north pole of the sphere.
  const std::vector<Vec2> along_pole{{-pi, pi / 2}, {0, 0}, {pi, pi / 2}};
  std::vector<Vec3> xyz;
  for (const Vec2& p : along_pole) xyz.push_back(sphere.point(p.x, p.y));
  EXPECT_TRUE(solid::closes_through_a_pole(on_sphere, along_pole, xyz));
  EXPECT_FALSE(solid::closes_through_a_pole(on_sphere, {}, xyz));
}

}  // namespace

namespace {

// Bodies with dangling indices and non-finite numbers: the bad faces lose themselves, the
// others keep their rings, and nothing reads out of bounds.
TEST(FaceRings, BadInputLosesOnlyTheBadFace) {
  const struct {
    const char* name;
    void (*spoil)(TrimmedBrep&);
  } cases[] = {
      {"pcurve index out of range", [](TrimmedBrep& b) { b.trims[4].pcurve = 99; }},
      {"points index out of range", [](TrimmedBrep& b) { b.trims[4].points = 99; }},
      {"curve index out of range", [](TrimmedBrep& b) { b.trims[4].curve = 99; }},
      {"trim index out of range", [](TrimmedBrep& b) { b.loops[1].trims.push_back(1234); }},
      {"loop index out of range", [](TrimmedBrep& b) { b.faces[1].loops.push_back(77); }},
      {"surface index out of range", [](TrimmedBrep& b) { b.faces[1].surface = 55; }},
      {"absent surface", [](TrimmedBrep& b) { b.surfaces[1].reset(); }},
      {"absent pcurve", [](TrimmedBrep& b) { b.pcurves[4].reset(); }},
      {"NaN stored points", [](TrimmedBrep& b) {
         for (auto& p : b.edge_points[0]) p.x = std::numeric_limits<double>::quiet_NaN();
       }},
      {"empty stored points", [](TrimmedBrep& b) { b.edge_points[0].clear(); }},
      {"infinite radius", [](TrimmedBrep& b) {
         b.surfaces[0] = geo::Surface(geo::Cylinder{geo::Frame{}, std::numeric_limits<double>::infinity()});
       }},
      {"NaN trim range", [](TrimmedBrep& b) { b.trims[4].t1 = std::numeric_limits<double>::quiet_NaN(); }},
  };
  for (const auto& c : cases) {
    for (const bool pcurves : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (pcurves ? "" : ", no pcurves"));
      TrimmedBrep body = cylinder(1.0, 2.0);
      c.spoil(body);
      if (!pcurves) body = without_pcurves(std::move(body));
      const auto rings = tb::face_rings_of_body(body, 0.01, 0);
      ASSERT_EQ(rings.size(), body.faces.size());
      // The top disc is untouched by every spoiling above.
      ASSERT_TRUE(rings[2].has_value());
      EXPECT_GE(rings[2]->outer.size(), 3u);
      (void)tb::rings_in_space(body);
      (void)orvalinth_brep::isocurve::isocurve_beziers(body, 1, 1e-3);
    }
  }
}

}  // namespace

namespace {

// A use given by its samples, as a trim of a face with no neighbours.
class GivenTrim final : public orvalinth_brep::solid::Trim {
 public:
  explicit GivenTrim(std::vector<solid::Sample> samples, std::optional<orvalinth_brep::EdgeId> edge = std::nullopt)
      : samples_(std::move(samples)), edge_(edge) {}
  std::vector<solid::Sample> samples(solid::Seed&, double) const override { return samples_; }
  std::optional<orvalinth_brep::EdgeId> edge() const override { return edge_; }
  double tolerance() const override { return 0; }
  bool oriented() const override { return true; }
  std::vector<solid::Sample> samples_for_matching(solid::Seed& seed, double tolerance) const override {
    return samples(seed, tolerance);
  }
  bool twists_between(const Vec3&, const Vec3&, double) const override { return false; }
  bool straight() const override { return false; }

 private:
  std::vector<solid::Sample> samples_;
  std::optional<orvalinth_brep::EdgeId> edge_;
};

// A sheet folded along u = 1/2: the point (200u(1 - u), v, 0), so that every point with x < 50
// lies on it twice. A square x 0.5..1.5, y 0.2..0.8 placed on one side of the fold has its rings;
// placed with its left side on one side and its right side on the other, the parameters between
// the sides run over the fold (x = 50), and the face is left out rather than filled across it.
TEST(FaceRings, ParametersCrossingAFoldLeaveTheFaceOut) {
  std::vector<Vec3> net;
  for (const double x : {0.0, 100.0, 0.0})
    for (const double y : {0.0, 1.0}) net.push_back({x, y, 0});
  const geo::Surface folded(
      orvalinth::nurbs::surface::NurbsSurface::make(2, 1, 3, 2, net, std::nullopt, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1}));
  tb::PolicyPatch patch(std::nullopt, folded, false);
  // The parameter u of x on the near (u < 1/2) or far side of the fold.
  const auto u_of = [](double x, bool far) {
    const double near = (1 - std::sqrt(1 - x / 50)) / 2;
    return far ? 1 - near : near;
  };
  const auto square = [&](bool right_far) {
    std::vector<solid::Sample> out;
    const auto add = [&](double x, double y, bool far) {
      const Vec2 uv{u_of(x, far), y};
      out.push_back({uv, patch.point(uv.x, uv.y)});
    };
    for (int i = 0; i <= 8; ++i) add(0.5 + i / 8.0, 0.2, i > 0 && right_far);
    for (int i = 1; i <= 8; ++i) add(1.5, 0.2 + 0.6 * i / 8.0, right_far);
    for (int i = 7; i >= 0; --i) add(0.5 + i / 8.0, 0.8, i > 0 && right_far);
    for (int i = 7; i >= 0; --i) add(0.5, 0.2 + 0.6 * i / 8.0, false);
    return out;
  };
  // A face of one outer loop over `trims`, ringed once on fresh stores; `fixed` receives the edge
  // points it fixes for its neighbours; `folded` tells whether it was left out for the fold.
  const auto ring_once = [&](std::vector<const solid::Trim*> trims, solid::FixedEdgePoints& fixed, bool& folded) {
    solid::SolidFace face;
    face.loops.push_back({std::move(trims), solid::LoopKind::outer});
    face.patch = &patch;
    solid::StraightChords straight;
    solid::Provenance provenance;
    return solid::face_rings(face, patch, {fixed, straight, provenance}, 0.01, 0, solid::ring_share, &folded);
  };
  for (const bool crossing : {false, true}) {
    SCOPED_TRACE(crossing ? "crossing the fold" : "on one side");
    const GivenTrim trim(square(crossing));
    solid::FixedEdgePoints fixed;
    bool folded = false;
    EXPECT_EQ(ring_once({&trim}, fixed, folded).has_value(), !crossing);
    EXPECT_EQ(folded, crossing);
  }
  // A face left out keeps none of the points it fixed for its edges: the two edges of a lens
  // whose parameters cross the fold would hand the faces across them points of the surface
  // between the sheets, far off the edges. A face kept keeps its edges' points.
  for (const bool crossing : {false, true}) {
    SCOPED_TRACE(crossing ? "lens crossing the fold" : "lens on one side");
    const std::vector<solid::Sample> all = square(crossing);
    const std::size_t half = all.size() / 2;
    const GivenTrim near_side(std::vector<solid::Sample>(all.begin(), all.begin() + half + 1),
                              orvalinth_brep::EdgeId{41});
    std::vector<solid::Sample> rest(all.begin() + half, all.end());
    const GivenTrim far_side(std::move(rest), orvalinth_brep::EdgeId{42});
    solid::FixedEdgePoints fixed;
    bool folded = false;
    EXPECT_EQ(ring_once({&near_side, &far_side}, fixed, folded).has_value(), !crossing);
    EXPECT_EQ(folded, crossing);
    EXPECT_EQ(fixed.count(orvalinth_brep::EdgeId{41}), crossing ? 0u : 1u);
    EXPECT_EQ(fixed.count(orvalinth_brep::EdgeId{42}), crossing ? 0u : 1u);
  }
}

}  // namespace
