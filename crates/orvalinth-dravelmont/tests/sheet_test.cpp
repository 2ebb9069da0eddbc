// Sheets: faces dropped from a body or taken alone, and planar faces from placed profiles, with
// their areas, windings and refusals.

#include "orvalinth_dravelmont/sheet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace sheet_test {

namespace sheet = orvalinth_dravelmont::sheet;
namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using orvalinth_dravelmont::profile::Arc;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;

// These tests take a 10-unit cube, or a flat profile placed by a frame, turn it into a sheet and
// read the result back from its tables. The helpers keep the checks independent of face numbering:
// face_facing finds a face by its outward normal, area measures through a mesh, and loop_area_uv
// walks trims and edge points directly. The last one is needed because a meshed area has no sign
// and cannot show which way a loop winds. Refusals are compared by their full message text.
TrimmedBrep cube10() { return *orvalinth_dravelmont::primitive::cuboid(10, 10, 10); }

// The face of a body whose outward normal is `normal` (planar faces only).
std::uint64_t face_facing(const TrimmedBrep& body, const Vec3& normal) {
  for (std::uint64_t f = 0; f < body.faces.size(); ++f) {
    const auto& face = body.faces[f];
    // A face whose surface is not a plane gives null here and is passed over; the surface index
    // itself must be set, since it is dereferenced unchecked.
    const auto* plane = std::get_if<geo::Plane>(&*body.surfaces[*face.surface]);
    if (!plane) continue;
    // The frame's z is the surface normal, so a reversed face points the other way.
    const Vec3 out = face.reversed ? plane->frame.z * -1.0 : plane->frame.z;
    // For unit vectors 0.999 allows about 2.5 degrees. On the cube the dots are 1, 0 or -1, so
    // just one face can match.
    if (out.dot(normal) > 0.999) return f;
  }
  // ADD_FAILURE marks the test failed but does not stop it, so an index still has to be returned.
  ADD_FAILURE() << "no face faces that way";
  return 0;
}

// Flat faces mesh exactly, while a curved rim is replaced by chords. That is why the rectangles
// are held to 1e-9 but the disc to 1e-3 and the washer to 1e-2.
double area(const TrimmedBrep& body) { return orvalinth_test::area_of(orvalinth_brep::mesh(body, 1e-4, 0)); }

// Signed area, in (u, v) of the plane, of a face's first loop, from its space points.
double loop_area_uv(const TrimmedBrep& body, std::uint64_t face_index) {
  const auto& face = body.faces[face_index];
  // std::get throws for a surface that is not a plane, so the face passed in must be planar.
  const auto& frame = std::get<geo::Plane>(*body.surfaces[*face.surface]).frame;
  std::vector<Vec2> ring;
  for (auto t : body.loops[face.loops[0]].trims) {
    const auto& trim = body.trims[t];
    // This is a copy, because it may be reversed below and the body's own edge points must stay as
    // they are.
    auto pts = body.edge_points[*trim.points];
    // Points are stored in the edge's direction. Turning them for a trim that runs against its
    // edge makes the ring follow the loop instead of jumping back.
    if (trim.against_edge) std::reverse(pts.begin(), pts.end());
    // Each trim leaves out its last point, which the next trim supplies as its first; otherwise
    // every corner would appear twice.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
      ring.push_back({(pts[i] - frame.origin).dot(frame.x), (pts[i] - frame.origin).dot(frame.y)});
  }
  // The shoelace sum: a 4 by 2 rectangle taken anticlockwise sums to 16 and gives 8, and taken
  // clockwise gives -8. The modulo joins the last point to the first.
  double sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % ring.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

TEST(Sheets, DroppingFacesKeepsTheRestWithTheirTables) {
  const TrimmedBrep cube = cube10();
  const std::uint64_t top = face_facing(cube, {0, 0, 1});
  const std::vector<std::uint64_t> drop{top};
  const auto open = sheet::drop_faces(cube, drop);
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_EQ(open->faces.size(), 5u);
  EXPECT_NEAR(area(*open), 500, 1e-6);
  // The surface and edge curve tables keep their full size, so indices held by the remaining faces
  // still mean what they meant in the cube.
  EXPECT_EQ(open->surfaces.size(), cube.surfaces.size());
  EXPECT_EQ(open->edge_curves.size(), cube.edge_curves.size());
  // Here f counts the cube's faces and k the sheet's. After the dropped face k lags by one, which
  // checks that the others keep their order.
  for (std::uint64_t f = 0, k = 0; f < cube.faces.size(); ++f) {
    if (f == top) continue;
    EXPECT_EQ(open->faces[k].surface, cube.faces[f].surface);
    ++k;
  }
  // Listing a face twice drops it once.
  const std::vector<std::uint64_t> twice{top, top};
  const auto again = sheet::drop_faces(cube, twice);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->faces, open->faces);
  EXPECT_EQ(again->trims, open->trims);
  // Nothing listed: the same faces, trims renumbered in face order.
  const auto all = sheet::drop_faces(cube, {});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->faces.size(), 6u);
  // The counter is not reset between loops or faces, so the trims must read 0, 1, 2 and so on
  // across the whole body. Its final value then shows that no trim is left unreferenced.
  std::uint64_t next = 0;
  for (const auto& face : all->faces)
    for (auto l : face.loops)
      for (auto t : all->loops[l].trims) EXPECT_EQ(t, next++);
  EXPECT_EQ(next, all->trims.size());
  // The input is untouched.
  EXPECT_EQ(cube.faces.size(), 6u);
}

TEST(Sheets, RefusalsName) {
  const TrimmedBrep cube = cube10();
  const TrimmedBrep empty;
  // The cube's faces are 0 to 5, so 6 is the first index out of range.
  const std::vector<std::uint64_t> six{6}, zero{0}, every{0, 1, 2, 3, 4, 5};
  struct Case {
    sheet::Sheet result;
    std::string message;
  };
  // For an empty body a listed index is refused before the check that nothing is left, and the
  // range still reads 0 to 0. The kept function puts the name it is given, here lump, at the head
  // of its message.
  const Case cases[] = {
      {sheet::drop_faces(cube, six), "drop_faces: no face 6 -- the solid has 6 (0 to 5)"},
      {sheet::drop_faces(empty, zero), "drop_faces: no face 0 -- the solid has 0 (0 to 0)"},
      {sheet::drop_faces(cube, every), "drop_faces: dropping every face leaves nothing"},
      {sheet::drop_faces(empty, {}), "drop_faces: dropping every face leaves nothing"},
      {sheet::kept(cube, six, "lump"), "lump: no face 6 -- the solid has 6 (0 to 5)"},
      {sheet::face_sheet(cube, 6), "face_sheet: no face 6 -- the solid has 6 (0 to 5)"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error().message(), c.message);
    EXPECT_EQ(c.result.error().kind(), orvalinth_dravelmont::BuildError::Kind::sheet);
  }
}

TEST(Sheets, OneFaceAsASheetKeepsItsLoopsAndTheSourceTables) {
  const TrimmedBrep cube = cube10();
  const std::uint64_t side = face_facing(cube, {1, 0, 0});
  const auto one = sheet::face_sheet(cube, side);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->faces.size(), 1u);
  EXPECT_EQ(one->faces[0].surface, cube.faces[side].surface);
  EXPECT_EQ(one->faces[0].loops.size(), cube.faces[side].loops.size());
  // All six surfaces remain although the single face uses one of them, which is why its surface
  // index can equal the cube's.
  EXPECT_EQ(one->surfaces.size(), 6u);
  EXPECT_NEAR(area(*one), 100, 1e-6);
  // A one-face body gives that face back.
  const auto same = sheet::face_sheet(*one, 0);
  ASSERT_TRUE(same);
  // Equal faces and trims mean that renumbering an already compact sheet changes nothing.
  EXPECT_EQ(same->faces, one->faces);
  EXPECT_EQ(same->trims, one->trims);
}

Profile rectangle(double w, double h) { return Profile::rect(w, h); }

TEST(Sheets, PlanarFacesWindAboutTheFrameAxis) {
  const geo::Frame right{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Same origin, x and y as the other frame but with z flipped, which makes it left-handed.
  const geo::Frame left{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  const auto up = sheet::face(rectangle(4, 2), right);
  ASSERT_TRUE(up) << up.error().message();
  ASSERT_EQ(up->faces.size(), 1u);
  EXPECT_NEAR(loop_area_uv(*up, 0), 8, 1e-9);
  EXPECT_NEAR(area(*up), 8, 1e-9);
  const auto down = sheet::face(rectangle(4, 2), left);
  ASSERT_TRUE(down) << down.error().message();
  // Anticlockwise about the flipped axis looks clockwise in the frame's x and y, hence the minus
  // sign.
  EXPECT_NEAR(loop_area_uv(*down, 0), -8, 1e-9);
  // A clockwise profile is turned the same way round.
  const auto turned = sheet::face(rectangle(4, 2).reversed(), right);
  ASSERT_TRUE(turned);
  EXPECT_NEAR(loop_area_uv(*turned, 0), 8, 1e-9);
}

TEST(Sheets, OneArcAroundItsCentreIsAWholeCircle) {
  Profile p;
  p.start = {1, 0};
  // The arc ends where the profile starts. Coinciding ends must be read as a full turn of radius
  // 1, not as an arc of no length.
  p.segments = {Arc{{1, 0}, {0, 0}, true}};
  const auto disc = sheet::face(p, geo::Frame{});
  ASSERT_TRUE(disc) << disc.error().message();
  ASSERT_EQ(disc->faces.size(), 1u);
  EXPECT_FALSE(disc->loops[disc->faces[0].loops[0]].trims.empty());
  EXPECT_NEAR(area(*disc), std::numbers::pi, 1e-3);
  bool circle = false;
  // At least one edge must be stored as a true circle; the area alone would also pass for a fine
  // polygon.
  for (const auto& c : disc->edge_curves) circle = circle || std::holds_alternative<geo::Circle>(c);
  EXPECT_TRUE(circle);
}

TEST(Sheets, OpenProfilesCloseAndHolesCut) {
  Profile open;
  open.start = {0, 0};
  // The lines stop at (0, 3), so the side back to (0, 0) has to be added: three segments become
  // four trims round an area of 9.
  open.segments = {Line{{3, 0}}, Line{{3, 3}}, Line{{0, 3}}};
  const auto closed = sheet::face(open, geo::Frame{});
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_NEAR(area(*closed), 9, 1e-9);
  EXPECT_EQ(closed->loops[0].trims.size(), 4u);

  Profile ring = Profile::with_hole(Profile::circle(3), Profile::circle(1));
  const auto washer = sheet::face(ring, geo::Frame{});
  ASSERT_TRUE(washer) << washer.error().message();
  ASSERT_EQ(washer->faces[0].loops.size(), 2u);
  // Radii 3 and 1 give 9 pi less pi.
  EXPECT_NEAR(area(*washer), 8 * std::numbers::pi, 1e-2);

  // A zero-length line adds no edge.
  Profile stutter;
  stutter.start = {0, 0};
  // The second line ends at (2, 0), where it began, so five segments leave four trims.
  stutter.segments = {Line{{2, 0}}, Line{{2, 0}}, Line{{2, 2}}, Line{{0, 2}}, Line{{0, 0}}};
  const auto four = sheet::face(stutter, geo::Frame{});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->loops[0].trims.size(), 4u);
}

TEST(Sheets, PlanarFaceRefusals) {
  Profile flat;
  flat.start = {0, 0};
  // One line samples to its two ends, one point short of enclosing anything.
  flat.segments = {Line{{1, 0}}};
  Profile bow;
  bow.start = {0, 0};
  // The first and third lines cross at (1, 1).
  bow.segments = {Line{{2, 2}}, Line{{2, 0}}, Line{{0, 2}}, Line{{0, 0}}};
  Profile hole_out = Profile::rect(2, 2);
  hole_out.holes.push_back(Profile::circle(0.5));
  // Centre, start and segment ends all move by 3 together, so the arcs keep their radius of 0.5
  // and still join. The hole then lies wholly beyond the boundary.
  for (auto& s : hole_out.holes[0].segments) std::get<Arc>(s.kind).centre = {3, 0};
  hole_out.holes[0].start = {3.5, 0};
  for (auto& s : hole_out.holes[0].segments) std::get<Arc>(s.kind).to.x += 3;
  Profile flat_hole = Profile::rect(4, 4);
  flat_hole.holes.push_back(flat);
  struct Case {
    const char* name;
    Profile profile;
    std::string message;
  };
  const Case cases[] = {
      {"no area", flat, "face: the profile encloses no area -- it samples to fewer than three points"},
      {"flat hole", flat_hole, "face: a hole in the profile encloses no area -- it samples to fewer than three points"},
      {"bow tie", bow, "face: the profile crosses itself"},
      {"hole outside", hole_out, "face: hole 0 does not lie inside the boundary"},
  };
  for (const Case& c : cases) {
    const auto made = sheet::face(c.profile, geo::Frame{});
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.message) << c.name;
  }
}

}  // namespace sheet_test
