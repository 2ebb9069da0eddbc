// Raised planar faces: one closed prism per planar face on the side its plane's z points to, the
// face's exact boundary carried over, and bodies packed into one B-rep with renumbered tables.

#include "orvalinth_dravelmont/lift.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "kernel_fixtures.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/sheet.hpp"
#include "orvalinth_dravelmont/split.hpp"
#include "sweep_fixtures.hpp"

namespace lift_test {

namespace lift = orvalinth_dravelmont::lift;
namespace geo = orvalinth::nurbs::geometry;
namespace primitive = orvalinth_dravelmont::primitive;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;

// Returns the first planar face whose outward normal lies within about 2.6 degrees of the given
// one (a dot product above 0.999), so the normal passed in must have length 1. A reversed face's
// outward side is opposite its plane's z, hence the flip. When nothing matches, the failure is
// recorded but the test runs on with face 0.
std::uint64_t lift_face_facing(const TrimmedBrep& body, const Vec3& normal) {
  for (std::uint64_t f = 0; f < body.faces.size(); ++f) {
    const auto& face = body.faces[f];
    const auto* plane = std::get_if<geo::Plane>(&*body.surfaces[*face.surface]);
    if (!plane) continue;
    const Vec3 out = face.reversed ? plane->frame.z * -1.0 : plane->frame.z;
    if (out.dot(normal) > 0.999) return f;
  }
  ADD_FAILURE() << "no face faces that way";
  return 0;
}

// Looks at the stored edge points alone, which is enough for flat-sided prisms, whose lowest point
// is a corner. A body without edge points gives infinity.
double lowest_z(const TrimmedBrep& body) {
  double z = std::numeric_limits<double>::infinity();
  for (const auto& pts : body.edge_points)
    for (const Vec3& p : pts) z = std::min(z, p.z);
  return z;
}

// For the cube, six faces raised by 1 give six separate prisms of six faces, 36 in all. Each has
// volume 10 x 10 x 1 = 100 and area 2 x 100 + 4 x 10 = 240.
TEST(RaisedFaces, EveryPlanarFaceBecomesAClosedPrism) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const auto prisms = lift::extrude_faces(cube, 1);
  ASSERT_TRUE(prisms) << prisms.error().message();
  // Each face's prism lies on the side its plane's z points to, whether or not the face is
  // reversed; the volumes add up either way.
  // The prisms of neighbouring faces touch along the cube's edges: each is checked alone.
  ASSERT_EQ(prisms->faces.size(), 36u);
  // Lumps join through shared edge ids, not through position, so prisms that merely touch must
  // still come out as six.
  const auto lumps = orvalinth_dravelmont::split::lump_faces(*prisms);
  ASSERT_EQ(lumps.size(), 6u);
  for (const auto& lump : lumps) {
    std::vector<std::uint64_t> others;
    for (std::uint64_t f = 0; f < prisms->faces.size(); ++f)
      if (std::find(lump.begin(), lump.end(), f) == lump.end()) others.push_back(f);
    // The listed faces are the ones left out: what remains is the lump's own six faces.
    const auto one = orvalinth_dravelmont::sheet::kept(*prisms, others, "lump");
    ASSERT_TRUE(one);
    sweep_fixtures::expect_closed_solid(*one, 6, 100, 240, 1e-3, 1e-9);
  }

  // The cylinder's two discs keep their circles: two lumps of four faces each.
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  // The curved side is no planar face and raises nothing. Each disc gives 25 pi of volume, 157.08
  // for both, and 2 x 25 pi + 10 pi of area, 376.99 for both.
  const auto discs = lift::extrude_faces(cylinder, 1);
  ASSERT_TRUE(discs) << discs.error().message();
  sweep_fixtures::expect_closed_solid(*discs, 8, 157.079632679, 376.991118431, 1e-3, 2e-3);
  EXPECT_EQ(orvalinth_dravelmont::split::lump_faces(*discs).size(), 2u);
  // Each raised disc has a lower and an upper rim, so two discs need at least four exact circles.
  // The bound is open above because a rim may be stored as more than one curve.
  std::size_t circles = 0;
  for (const auto& c : discs->edge_curves) circles += std::holds_alternative<geo::Circle>(c);
  EXPECT_GE(circles, 4u);
}

TEST(RaisedFaces, ANegativeHeightGoesBelowThePlane) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const auto top = orvalinth_dravelmont::sheet::face_sheet(cube, lift_face_facing(cube, {0, 0, 1}));
  ASSERT_TRUE(top);
  // The height is measured along the plane's own z, which a reversed face has pointing into the
  // cube. Multiplying by this sign makes the two calls below go down and up in space whichever way
  // the plane is stored.
  const auto& frame = std::get<geo::Plane>(*top->surfaces[*top->faces[0].surface]).frame;
  const double side = frame.z.z;  // +1 or -1: the top plane's own z
  const auto down = lift::extrude_faces(*top, -2 * side);
  ASSERT_TRUE(down) << down.error().message();
  // The top lies at z = 5, so the prism reaches down to 3: volume 100 x 2 = 200, area 2 x 100 + 4
  // x 10 x 2 = 280.
  sweep_fixtures::expect_closed_solid(*down, 6, 200, 280, 1e-3, 1e-9);
  EXPECT_NEAR(lowest_z(*down), 3, 1e-9);
  const auto up = lift::extrude_faces(*top, 2 * side);
  ASSERT_TRUE(up);
  EXPECT_NEAR(lowest_z(*up), 5, 1e-9);
}

TEST(RaisedFaces, Refusals) {
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const TrimmedBrep sphere = *primitive::sphere(2);
  TrimmedBrep elliptic = *orvalinth_dravelmont::sheet::face_sheet(cube, 0);
  elliptic.pcurves.push_back(geo::Curve(geo::Ellipse{2, 1, {0, 1}, geo::Frame{}}));
  // Only the kind of curve matters here; the ellipse does not follow the square's side it
  // replaces. It is appended first so that the last index is valid.
  elliptic.trims[elliptic.loops[elliptic.faces[0].loops[0]].trims[0]].pcurve = elliptic.pcurves.size() - 1;
  TrimmedBrep broken = cube;
  // The index is past the end of the trims table, so it must be refused before it is used for a
  // lookup.
  broken.loops[broken.faces[0].loops[0]].trims.push_back(broken.trims.size() + 7);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // Held by reference: the bodies above must outlive the table.
    const TrimmedBrep& body;
    double height;
    std::string message;
  };
  // The sphere with height 0 breaks two rules at once and pins their order: the missing planar
  // face is reported before the bad height.
  const Case cases[] = {
      {"zero", cube, 0, "extrude: height must be nonzero and finite"},
      {"minus zero", cube, -0.0, "extrude: height must be nonzero and finite"},
      {"infinite", cube, inf, "extrude: height must be nonzero and finite"},
      {"not a number", cube, nan, "extrude: height must be nonzero and finite"},
      {"no plane", sphere, 1, "extrude_faces: no planar face to raise"},
      {"no plane, no height", sphere, 0, "extrude_faces: no planar face to raise"},
      {"ellipse", elliptic, 1, "no transform recipe for a Ellipse profile curve"},
      {"dangling trim", broken, 1, "extrude_faces: face 0 names a loop or trim the body does not have"},
  };
  for (const Case& c : cases) {
    const auto made = lift::extrude_faces(c.body, c.height);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.message) << c.name;
  }
}

TEST(RaisedFaces, AppendingRenumbersEveryIndex) {
  const TrimmedBrep a = *primitive::cuboid(1, 1, 1);
  const TrimmedBrep b = *primitive::cylinder(1, 2);
  TrimmedBrep both = a;
  lift::append(both, b);
  EXPECT_EQ(both.faces.size(), a.faces.size() + b.faces.size());
  EXPECT_FALSE(both.bounds);
  // Edge ids are labels, not positions in a table, so they shift by the largest id in use plus
  // one, while curves, points and surfaces shift by the size of their table.
  std::uint64_t largest = 0;
  for (const auto& t : a.trims)
    if (t.edge) largest = std::max(largest, *t.edge);
  for (std::size_t i = 0; i < b.trims.size(); ++i) {
    const auto& was = b.trims[i];
    const auto& now = both.trims[a.trims.size() + i];
    if (was.edge) { EXPECT_EQ(*now.edge, *was.edge + largest + 1); }
    if (was.curve) { EXPECT_EQ(*now.curve, *was.curve + a.edge_curves.size()); }
    if (was.points) { EXPECT_EQ(*now.points, *was.points + a.edge_points.size()); }
  }
  for (std::size_t f = 0; f < b.faces.size(); ++f)
    EXPECT_EQ(*both.faces[a.faces.size() + f].surface, *b.faces[f].surface + a.surfaces.size());
  for (const auto& [edge, tolerance] : b.edge_tolerances) EXPECT_EQ(both.edge_tolerances.at(edge + largest + 1), tolerance);
  // Cube and cylinder together: 6 + 3 faces, volume 1 + 2 pi, area 6 + (4 pi + 2 pi).
  sweep_fixtures::expect_closed_solid(both, 9, 1 + 2 * std::numbers::pi, 6 + 6 * std::numbers::pi, 1e-3, 2e-3);
  // An edge id used by both bodies would join them into one lump.
  EXPECT_EQ(orvalinth_dravelmont::split::lump_faces(both).size(), 2u);

  // Onto an empty body nothing moves.
  TrimmedBrep alone;
  // With no edges present the id shift must be 0, not the 0 + 1 that the formula above would give.
  lift::append(alone, b);
  EXPECT_EQ(alone.trims, b.trims);
  EXPECT_EQ(alone.faces, b.faces);
}

TEST(RaisedFaces, DeCasteljauSplitsAndParametersOnCurves) {
  const std::vector<std::array<double, 4>> line{{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};
  // The control points are evenly spaced, so x = 3t and the cut at 0.25 falls at 0.75, the end of
  // one half and the start of the other.
  const auto [left, right] = lift::split(line, 0.25);
  ASSERT_EQ(left.size(), 4u);
  ASSERT_EQ(right.size(), 4u);
  EXPECT_DOUBLE_EQ(left.front()[0], 0);
  EXPECT_DOUBLE_EQ(left.back()[0], 0.75);
  EXPECT_DOUBLE_EQ(right.front()[0], 0.75);
  EXPECT_DOUBLE_EQ(right.back()[0], 3);

  // The frame's x axis points along +y, so parameter 0 is at (1, 3) and a quarter turn on is (-1,
  // 1).
  const geo::Curve circle(geo::Circle{2, {0, 2 * std::numbers::pi}, geo::Frame{{1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}});
  EXPECT_NEAR(*lift::param_on(circle, 1, 3), 0, 1e-12);
  EXPECT_NEAR(*lift::param_on(circle, -1, 1), std::numbers::pi / 2, 1e-12);
  const geo::Curve seg(geo::Line{{0, 0, 0}, {4, 0, 0}});
  // The point is off the line; its foot (1, 0) lies a quarter of the way along.
  EXPECT_NEAR(*lift::param_on(seg, 1, 5), 0.25, 1e-15);
  // A line of no length has no direction to measure along, so there is no parameter.
  EXPECT_FALSE(lift::param_on(geo::Curve(geo::Line{{1, 1, 0}, {1, 1, 0}}), 0, 0));
}

}  // namespace lift_test
