// Placed profiles against primitive solids: crossings, stretches lying in a face, and the pieces
// marked inside or outside.

#include "orvalinth_dravelmont/solid_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/primitive.hpp"
#include "profile_fixtures.hpp"

namespace {

namespace sp = orvalinth_dravelmont::solid_profile;
namespace prim = orvalinth_dravelmont::primitive;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_dravelmont::curve_hits::Hit;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::NurbsSegment;
using orvalinth_dravelmont::profile::Profile;

// Flat profiles are placed by a frame against a cuboid, a cylinder and a sphere, and the hits and
// the pieces cut between them are checked. The cuboid spans -1 to 1 on each axis, the cylinder
// stands from z = 0 to z = 2, and the sphere is centred on the origin. A hit is either a run lying
// in a face or a single point, and a piece carries an inside flag. The later tests call the steps
// beneath this directly: joining spots, cutting loops, chording arcs and preparing face data.
sp::Frame sp_frame_at(double x, double y, double z) {
  sp::Frame f;
  f.origin = {x, y, z};
  return f;
}

// Runs without a progress callback. A refusal is recorded as a failure and an empty result is
// returned, so callers assert the number of hits before they index into them.
sp::BodyHits sp_hits(const sp::TrimmedBrep& solid, const Profile& p, const sp::Frame& frame, double tol = 1e-4) {
  auto found = sp::body_profile_hits_with(solid, p, frame, nullptr, tol);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message());
  return found ? *found : sp::BodyHits{};
}

std::size_t sp_count_runs(const sp::BodyHits& h) {
  std::size_t n = 0;
  // Alternative 0 of the hit's variant is a run and 1 is a point; the comparison adds 1 or 0.
  for (const Hit& hit : h.hits) n += hit.kind.index() == 0;
  return n;
}

// Flags come out in piece order, so a test can compare the whole inside and outside sequence at
// once.
std::vector<bool> sp_inside(const sp::BodyHits& h) {
  std::vector<bool> out;
  for (const auto& p : h.pieces) out.push_back(p.inside);
  return out;
}

TEST(SolidProfile, LineThroughCuboidCrossesTwoFacesAndCutsThreePieces) {
  const auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  std::vector<orvalinth_brep::progress::Progress> seen;
  auto found = sp::body_profile_hits_with(
      *box, profile_fixtures::segment_line({-3, 0}, {3, 0}), sp::Frame{},
      [&](orvalinth_brep::progress::Progress p) { seen.push_back(p); }, 1e-4);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->hits.size(), 2u);
  const double xs[2] = {-1, 1};
  for (int k = 0; k < 2; ++k) {
    const auto& p = std::get<Hit::Point>(found->hits[k].kind);
    EXPECT_NEAR(p.point.x, xs[k], 1e-9);
    EXPECT_NEAR(p.point.y, 0, 1e-12);
    // The line is 6 long and starts at x = -3, so x = -1 falls at t = 2/6 and x = 1 at t = 4/6.
    EXPECT_NEAR(p.here.t, (xs[k] + 3) / 6, 1e-9);
    EXPECT_FALSE(p.touch);
    // The face number is checked for range alone, which keeps the test free of the cuboid's face
    // order.
    EXPECT_EQ(std::get<orvalinth_dravelmont::curve_hits::OnFace>(p.other).face < box->faces.size(), true);
  }
  // The pieces run from -3 to -1, from -1 to 1 and from 1 to 3.
  EXPECT_EQ(sp_inside(*found), (std::vector<bool>{false, true, false}));
  EXPECT_NEAR(found->pieces[1].start.x, -1, 1e-9);
  // Phases in order: mesh, cull, hits, pieces; each starts at 0 and ends at its total.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (orvalinth_brep::progress::Progress{"mesh", 0, 1}));
  EXPECT_EQ(seen.back(), (orvalinth_brep::progress::Progress{"pieces", 3, 3}));
  // Only a change of phase is recorded, so a phase that came back after another had begun would
  // show up as an extra entry.
  std::vector<std::string> phases;
  for (const auto& p : seen)
    if (phases.empty() || phases.back() != p.phase) phases.emplace_back(p.phase);
  EXPECT_EQ(phases, (std::vector<std::string>{"mesh", "cull", "hits", "pieces"}));
  const auto piece = sp::piece_profile(*found, 2);
  ASSERT_TRUE(piece);
  EXPECT_NEAR(piece->start.x, 1, 1e-9);
  EXPECT_NEAR(piece->end().x, 3, 1e-12);
  // Pieces are numbered 0 to 2, and an index past the last gives no profile.
  EXPECT_FALSE(sp::piece_profile(*found, 3));
}

TEST(SolidProfile, RectangleInATopFaceLiesAlongIt) {
  const auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  // The frame lifts the square to z = 1, the plane of the top face, so each side becomes one run
  // over its full length, t from 0 to 1.
  const auto h = sp_hits(*box, Profile::rect(1, 1), sp_frame_at(0, 0, 1));
  EXPECT_EQ(h.hits.size(), 4u);
  EXPECT_EQ(sp_count_runs(h), 4u);
  for (const Hit& hit : h.hits) {
    ASSERT_EQ(hit.kind.index(), 0u);
    const auto& r = std::get<Hit::Run>(hit.kind);
    EXPECT_NEAR(r.from_here.t, 0, 1e-12);
    EXPECT_NEAR(r.to_here.t, 1, 1e-12);
    EXPECT_NEAR(r.from.z, 1, 1e-12);
  }
  // A piece lying in the surface counts as inside.
  EXPECT_EQ(sp_inside(h), (std::vector<bool>(4, true)));
}

// One placement and what it should give: crossings counts point hits and runs counts stretches
// lying in a face. An empty inside list leaves the flags unchecked, and the number of pieces is
// compared with the crossings instead.
struct SpCase {
  const char* name;
  int solid;  // 0 cuboid(2,2,2), 1 cylinder(1,2), 2 sphere(1)
  Profile profile;
  Vec3 at;
  std::size_t crossings, runs;
  std::vector<bool> inside;
};

TEST(SolidProfile, PlacedProfilesAgainstPrimitives) {
  // The circle of radius 1.2 passes the sides at distance 1 but not the corners at about 1.41, so
  // it cuts each side twice, 8 times in all. In the case with a hole the outer square lies at 1.5,
  // clear of the cuboid, and each loop gives its own piece: outside, then inside.
  const std::vector<SpCase> cases{
      {"square wholly inside the cuboid", 0, Profile::rect(1, 1), {0, 0, 0}, 0, 0, {true}},
      {"square wholly outside the cuboid", 0, Profile::rect(1, 1), {0, 0, 5}, 0, 0, {false}},
      {"circle crossing every side of the cuboid",
       0,
       Profile::circle(1.2),
       {0, 0, 0},
       8,
       0,
       {true, false, true, false, true, false, true, false}},
      {"circle inside the cylinder", 1, Profile::circle(0.5), {0, 0, 1}, 0, 0, {true}},
      {"slot across the cylinder", 1, Profile::slot(0, 0, 4, 0.5), {0, 0, 1}, 4, 0, {}},
      {"square inside the sphere", 2, Profile::rect(1, 1), {0, 0, 0}, 0, 0, {true}},
      {"square beside the sphere", 2, Profile::rect(1, 1), {3, 0, 0}, 0, 0, {false}},
      {"circle in the cylinder's top face", 1, Profile::circle(0.5), {0, 0, 2}, 0, 2, {true, true}},
      {"square round the cuboid with a hole inside it",
       0,
       Profile::with_hole(Profile::rect(3, 3), Profile::circle(0.5)),
       {0, 0, 0},
       0,
       0,
       {false, true}},
      {"line through the sphere",
       2,
       profile_fixtures::segment_line({-3, 0}, {3, 0}),
       {0, 0, 0.5},
       2,
       0,
       {false, true, false}},
      {"Bezier through the cuboid",
       0,
       Profile{{orvalinth_dravelmont::profile::Bezier{{-1, 1}, {1, -1}, {3, 0}}}, {}, {-3, 0}},
       {0, 0, 0},
       2,
       0,
       {false, true, false}},
  };
  for (const SpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto solid = c.solid == 0 ? prim::cuboid(2, 2, 2) : c.solid == 1 ? prim::cylinder(1, 2) : prim::sphere(1);
    ASSERT_TRUE(solid);
    // The sphere meshes into some 4e5 triangles at 1e-4 and 6e4 at 1e-3: 1e-2 keeps the test quick.
    const double tol = c.solid == 2 ? 1e-2 : 1e-4;
    const auto h = sp_hits(*solid, c.profile, sp_frame_at(c.at.x, c.at.y, c.at.z), tol);
    // Whatever is not a run is a point hit.
    EXPECT_EQ(h.hits.size() - sp_count_runs(h), c.crossings);
    EXPECT_EQ(sp_count_runs(h), c.runs);
    // Every crossing lies on the solid's surface.
    for (const Hit& hit : h.hits) {
      if (hit.kind.index() != 1) continue;
      const Vec3 p = std::get<Hit::Point>(hit.kind).point;
      // Distance from the surface: the largest coordinate for the cuboid, the radius for the
      // sphere, and the distance from the axis for the cylinder. The last ignores the flat ends,
      // which is enough because the slot crosses the wall at z = 1.
      const double off = c.solid == 0   ? std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}) - 1
                         : c.solid == 2 ? p.length() - 1
                                        : std::hypot(p.x, p.y) - 1;
      // The bound is far finer than the meshing tolerance of 1e-4 or 1e-2, so crossings have to
      // sit on the true surface and not on its triangles.
      EXPECT_NEAR(off, 0, 1e-9);
    }
    if (!c.inside.empty()) {
      EXPECT_EQ(sp_inside(h), c.inside);
    } else {
      // Each piece of a closed loop runs from one cut to the next, so there are as many pieces as
      // cuts.
      EXPECT_EQ(h.pieces.size(), c.crossings);
    }
  }
}

TEST(SolidProfile, SlotAcrossTheCylinderAlternates) {
  const auto cyl = prim::cylinder(1, 2);
  ASSERT_TRUE(cyl);
  const auto h = sp_hits(*cyl, Profile::slot(0, 0, 4, 0.5), sp_frame_at(0, 0, 1));
  ASSERT_EQ(h.pieces.size(), 4u);
  std::size_t inside = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    inside += h.pieces[k].inside;
    // The modulo also compares the last piece with the first, since the loop is closed.
    EXPECT_NE(h.pieces[k].inside, h.pieces[(k + 1) % 4].inside);
  }
  EXPECT_EQ(inside, 2u);
  // The long sides lie at y = 0.5 and y = -0.5, and on a circle of radius 1 that gives x squared =
  // 1 - 0.25.
  for (const Hit& hit : h.hits) EXPECT_NEAR(std::fabs(std::get<Hit::Point>(hit.kind).point.x), std::sqrt(0.75), 1e-7);
}

TEST(SolidProfile, LineTangentToACylinderTouchesOnce) {
  const auto cyl = prim::cylinder(1, 2);
  ASSERT_TRUE(cyl);
  const auto h = sp_hits(*cyl, profile_fixtures::segment_line({-3, 1}, {3, 1}), sp_frame_at(0, 0, 1));
  EXPECT_EQ(sp_count_runs(h), 0u);
  ASSERT_EQ(h.hits.size(), 1u);
  const auto& p = std::get<Hit::Point>(h.hits[0].kind);
  EXPECT_TRUE(p.touch);
  // Near the point of tangency the wall falls away by only x squared / 2. An x of 1e-3 is just
  // 5e-7 off the surface, so x is much less sharply defined than y.
  EXPECT_NEAR(p.point.x, 0, 1e-3);
  EXPECT_NEAR(p.point.y, 1, 1e-6);
}

TEST(SolidProfile, CircleTouchingAFaceFromOutside) {
  const auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  // Centred at x = 2 with radius 1, the circle just reaches the face at x = 1.
  const auto h = sp_hits(*box, Profile::circle(1), sp_frame_at(2, 0, 0));
  ASSERT_EQ(h.hits.size(), 1u);
  const auto& p = std::get<Hit::Point>(h.hits[0].kind);
  EXPECT_TRUE(p.touch);
  EXPECT_NEAR(p.point.x, 1, 1e-9);
  EXPECT_NEAR(p.point.y, 0, 1e-6);
  // A touch does not cut the loop: it stays one piece, and that piece is outside.
  EXPECT_EQ(sp_inside(h), (std::vector<bool>{false}));
}

TEST(SolidProfile, AnOpenSheetGivesHitsButNoPieces) {
  auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  // Without its last face the box is an open sheet.
  box->faces.pop_back();
  bool pieces_reported = false;
  const auto h = sp::body_profile_hits_with(
      *box, profile_fixtures::segment_line({-3, 0.2}, {3, 0.2}), sp_frame_at(0, 0, 0.1),
      [&](orvalinth_brep::progress::Progress p) { pieces_reported = pieces_reported || p.phase == "pieces"; }, 1e-4);
  ASSERT_TRUE(h);
  // The line pierces the faces at x = -1 and x = 1, so at least one of them is still there
  // whichever face was removed.
  EXPECT_FALSE(h->hits.empty());
  // Inside and outside need a closed solid, so an open sheet gets no pieces and the phase is not
  // reported at all.
  EXPECT_TRUE(h->pieces.empty());
  EXPECT_FALSE(pieces_reported);
}

TEST(SolidProfile, ACornerOnAFaceGivesOneHit) {
  const auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  // Two lines meeting exactly on the face x = 1: both segments find the place, one hit is kept.
  const Profile bent{{Line{{1, 0}}, Line{{2, 0.5}}}, {}, {-2, 0}};
  const auto h = sp_hits(*box, bent, sp::Frame{});
  // One hit is the entry at x = -1 and the other is the shared corner, which would make three if
  // both segments kept theirs.
  ASSERT_EQ(h.hits.size(), 2u);
  const auto& corner = std::get<Hit::Point>(h.hits[1].kind);
  EXPECT_NEAR(corner.point.x, 1, 1e-9);
  EXPECT_NEAR(corner.point.y, 0, 1e-9);
  EXPECT_EQ(sp_inside(h), (std::vector<bool>{false, true, false}));
}

TEST(SolidProfile, RefusalsInOrder) {
  const auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  const Profile square = Profile::rect(1, 1);
  Profile bad_hole = square;
  // A single control point cannot carry a curve of degree 3. Placing it in a hole shows that holes
  // are checked as well as the outer loop.
  bad_hole.holes.push_back(Profile{{NurbsSegment{{{0.1, 0.1}}, std::nullopt, {0, 1}, 3}}, {}, {0, 0}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Refusal {
    const sp::TrimmedBrep* solid;
    const Profile* profile;
    double tolerance;
    const char* text;
  };
  const sp::TrimmedBrep empty;
  const Profile none;
  // Several rows break more than one rule, so the text also fixes the order: the tolerance comes
  // first, then the solid, then the profile.
  const std::vector<Refusal> refusals{
      {&*box, &square, 0, "solid_profile_hits: tolerance must be positive and finite"},
      {&*box, &square, -1, "solid_profile_hits: tolerance must be positive and finite"},
      {&empty, &none, nan, "solid_profile_hits: tolerance must be positive and finite"},
      {&empty, &none, 1e-4, "solid_profile_hits: solid has no faces"},
      {&*box, &none, 1e-4, "solid_profile_hits: profile has no segments"},
      {&*box, &bad_hole, 1e-4, "solid_profile_hits: a free-form segment is not an evaluable NURBS curve"},
  };
  for (const Refusal& r : refusals) {
    const auto found = sp::body_profile_hits_with(*r.solid, *r.profile, sp::Frame{}, nullptr, r.tolerance);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), r.text);
  }
}

TEST(SolidProfile, SameSpotWrapsClosedLoopsOnly) {
  const Profile closed = Profile::rect(1, 1);
  Profile open = closed;
  // The last line now stops away from the start, which leaves the loop open.
  open.segments.back() = Line{{-0.5, -0.4}};
  ASSERT_EQ(closed.segments.size(), 4u);
  // The end of segment 3 is the start of segment 0 only when the loop closes; the open profile
  // below must refuse the same pair.
  EXPECT_TRUE(sp::same_spot(closed, 3, 0, 1.0, 0.0));
  EXPECT_TRUE(sp::same_spot(closed, 1, 2, 1.0, 0.0));
  EXPECT_FALSE(sp::same_spot(open, 3, 0, 1.0, 0.0));
  // On one segment, parameters 5e-13 apart are the same spot, while 0.5 and 0.6 are not.
  EXPECT_TRUE(sp::same_spot(open, 3, 3, 1.0, 0.9999999999995));
  EXPECT_FALSE(sp::same_spot(closed, 1, 1, 0.5, 0.6));
}

TEST(SolidProfile, OpenLoopCutsDropSpotsAtItsEnds) {
  const Profile line = profile_fixtures::segment_line({0, 0}, {10, 0});
  const auto loops = sp::loops_of(line);
  ASSERT_EQ(loops.size(), 1u);
  // The second member tells whether the loop is closed, and a single line is not.
  EXPECT_FALSE(loops[0].second);
  using orvalinth_dravelmont::curve_hits::ProfileSpot;
  // Spots at the start, at 0.4, at 0.6 and at the very end: the end ones give no empty piece.
  const std::vector<ProfileSpot> spots{{0, 0, 1.0}, {0, 0, 0.6}, {0, 0, 0.4}, {0, 0, 1e-13}};
  // The spots arrive out of order, so they must be sorted before cutting. Those within 1e-6 of an
  // end are dropped, which leaves cuts at 0.4 and 0.6 and so three pieces.
  const auto cuts = sp::cut_loops(line, loops, spots, 1e-6);
  ASSERT_EQ(cuts.size(), 3u);
  // The first piece starts at exactly 0, not at the dropped spot's 1e-13.
  EXPECT_EQ(cuts[0].from, (ProfileSpot{0, 0, 0}));
  EXPECT_DOUBLE_EQ(cuts[0].to.t, 0.4);
  // The line is 10 long, so t = 0.4 lies at x = 4.
  EXPECT_DOUBLE_EQ(cuts[1].start.x, 4);
  EXPECT_EQ(cuts[2].to, (ProfileSpot{0, 0, 1}));
  EXPECT_DOUBLE_EQ(cuts[2].segments.front().end(cuts[2].start).x, 10);
  // A closed loop without spots is one whole piece.
  const Profile sq = Profile::rect(1, 1);
  const auto whole = sp::cut_loops(sq, sp::loops_of(sq), {}, 1e-6);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].segments.size(), 4u);
}

TEST(SolidProfile, CurvesAndFaceData) {
  // An arc of sweep pi/32 is still two chords; its sag is r (1 - cos(sweep / 4)).
  const sp::Curve3 arc{sp::Curve3::Arc{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 0, std::numbers::pi / 32}};
  const auto ch = arc.chords();
  EXPECT_EQ(ch.params.size(), 3u);
  // Each of the two chords spans pi/64, and the sag depends on half of that, pi/128.
  EXPECT_NEAR(ch.sag, 2 * (1 - std::cos(std::numbers::pi / 128)), 1e-15);
  // The parameter runs from 0 to 1 over the sweep, so the derivative's length is radius times
  // sweep, 2 pi/32.
  EXPECT_NEAR(arc.d(0.5).length(), 2 * std::numbers::pi / 32, 1e-12);
  const auto box = prim::cuboid(2, 2, 2);
  ASSERT_TRUE(box);
  const auto body = orvalinth_dravelmont::section::Body::mesh(*box, 0.01);
  ASSERT_TRUE(body);
  // The number of faces is one past the last valid index and must give nothing.
  EXPECT_FALSE(sp::FaceData::of(0.01, *box, *body, static_cast<std::uint32_t>(box->faces.size())));
  auto no_surface = *box;
  // A face without a surface index must be refused rather than dereferenced.
  no_surface.faces[0].surface.reset();
  EXPECT_FALSE(sp::FaceData::of(0.01, no_surface, *body, 0));
  const auto face = sp::FaceData::of(0.01, *box, *body, 0);
  ASSERT_TRUE(face);
  // The cuboid's faces mesh into two triangles of side 2: the cell is their size.
  EXPECT_DOUBLE_EQ(face->region.cell, 2);
  const auto fine = sp::FaceData::of(1, *box, *body, 0);
  ASSERT_TRUE(fine);
  // The same mesh at a tolerance of 1 gives a cell of 8 instead of 2: a coarse tolerance outweighs
  // the triangle size.
  EXPECT_DOUBLE_EQ(fine->region.cell, 8);
}

}  // namespace
