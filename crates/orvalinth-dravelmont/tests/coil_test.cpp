// Coil: closed outward solids along a helix, the face counts of the station pairs, and the
// refusals.

#include "orvalinth_dravelmont/coil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sweep_fixtures.hpp"

namespace {

namespace cl = orvalinth_dravelmont::coil;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_dravelmont::profile::Line;
using orvalinth_dravelmont::profile::Profile;
constexpr double coil_pi = std::numbers::pi;
// Every coil here turns about the z axis through the origin, so a section's x is its distance from
// the axis; the sections are moved to x = 5 to stand clear of it.
const Vec3 origin{0, 0, 0}, up{0, 0, 1};

// Shifts a copy of the outline, leaving the argument as it was. Only the start, lines and arcs are
// shifted; holes are copied where they stand, so a caller that adds one places it separately.
Profile moved(const Profile& p, Vec2 by) {
  Profile out = p;
  out.start = out.start + by;
  for (auto& s : out.segments)
    std::visit(
        [&](auto& k) {
          using K = std::decay_t<decltype(k)>;
          // The branch must be chosen at compile time, since a Line has no centre and an ordinary
          // if would not compile for it.
          if constexpr (std::is_same_v<K, orvalinth_dravelmont::profile::Arc>) {
            // End and centre move together, which keeps the arc's radius.
            k.to = k.to + by, k.centre = k.centre + by;
          } else if constexpr (std::is_same_v<K, Line>) {
            k.to = k.to + by;
          }
        },
        s.kind);
  return out;
}

TEST(Coil, SpringsOfTheirSize) {
  struct Case {
    std::string name;
    Profile section;
    double pitch, turns;
    std::size_t faces;
    double volume;
  };
  // The volume is the section's area times the path of its centroid, whatever the pitch: the 2 by
  // 2 square at x = 5 gives 4 * 10 pi = 125.66 a turn, so 188.50 for a turn and a half. The faces
  // are four sides for each pair of stations plus two caps: with eight stations a turn, 1.5 turns
  // make six pairs and 6 * 4 + 2 = 26.
  const std::vector<Case> cases{
      {"circle, a turn", moved(Profile::circle(1), {5, 0}), 4, 1, 18, 296.087946709 / 3},
      {"square, a turn and a half", moved(Profile::rect(2, 2), {5, 0}), 4, 1.5, 26, 376.99088247 / 2},
      {"half ring", moved(Profile::circle(1), {5, 0}), 0, 0.5, 10, 49.3480220054},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = cl::coil(c.section, origin, up, c.pitch, c.turns);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(body->faces.size(), c.faces);
    EXPECT_EQ(orvalinth_dravelmont::closure::unpaired_edges(*body, 1e-2), 0u);
    EXPECT_EQ(orvalinth_dravelmont::closure::leaked_edges(*body, 1e-2), 0u);
    const auto mesh = orvalinth_brep::mesh(*body, 1e-2, 0);
    // Dividing makes the 4e-3 a relative bound, wide enough for the flat facets of the mesh. The
    // volume is signed, so a solid turned inside out would give about -1 and fail.
    EXPECT_NEAR(mesh.signed_volume() / c.volume, 1, 4e-3);
  }
  // A descending, left-handed coil keeps its volume; a reversed section too.
  const auto down = cl::coil(moved(Profile::rect(2, 2), {5, 0}), origin, up, -4, 1);
  ASSERT_TRUE(down);
  EXPECT_NEAR(orvalinth_brep::mesh(*down, 1e-2, 0).signed_volume() / (376.99088247 / 3), 1, 4e-3);
  const auto reversed = cl::coil(moved(Profile::rect(2, 2), {5, 0}).reversed(), origin, up, 4, 1);
  ASSERT_TRUE(reversed);
  EXPECT_NEAR(orvalinth_brep::mesh(*reversed, 1e-2, 0).signed_volume() / (376.99088247 / 3), 1, 4e-3);
  // Three tenths of a turn: three stations, pairs (0, 2) and (2, 3).
  const auto short_coil = cl::coil(moved(Profile::rect(2, 2), {5, 0}), origin, up, 4, 0.3);
  ASSERT_TRUE(short_coil);
  EXPECT_EQ(short_coil->faces.size(), 4u * 2 + 2);
}

TEST(Coil, CapsLieOnRightHandedPlanes) {
  // Exact writers place a plane by a right-handed frame; the end cap's normal is d x x'.
  const auto body = cl::coil(moved(Profile::rect(2, 2), {5, 0}), origin, up, 4, 0.25);
  ASSERT_TRUE(body);
  std::size_t planes = 0;
  for (const auto& surface : body->surfaces)
    if (const auto* plane = surface ? std::get_if<orvalinth::nurbs::geometry::Plane>(&*surface) : nullptr) {
      ++planes;
      // The triple product is positive only for a right-handed frame.
      EXPECT_GT(plane->frame.x.cross(plane->frame.y).dot(plane->frame.z), 0);
    }
  // Without this count the loop would also pass on a body that had no planes at all.
  EXPECT_EQ(planes, 2u);
}

TEST(Coil, HelixPathsMatchAtStations) {
  cl::Helix helix{{0, 0, 0}, {0, 0, 1}, 1 / (2 * coil_pi), 2 * coil_pi, 8};
  const Vec3 p{2, 0, 0};
  const std::vector<Vec3> q = helix.spline(p, 0, 2);
  // Each step of the quintic adds five control points to the first: 5 * 2 + 1 = 11. The points at
  // 5 and 10 are therefore the ones that fall on stations 1 and 2.
  ASSERT_EQ(q.size(), 11u);
  EXPECT_LT(q[5].distance(helix.point(p, helix.at(1))), 1e-12);
  EXPECT_LT(q[10].distance(helix.point(p, helix.at(2))), 1e-12);
  const std::vector<Vec3> s = helix.samples(p, 0, 2);
  // Two steps give their three stations and the two middles between them, so s[1] lies halfway
  // between stations 0 and 1.
  ASSERT_EQ(s.size(), 5u);
  // The quintic's middle stays within 1e-4 of the helix over 45 degrees.
  EXPECT_LT(s[1].distance(helix.point(p, (helix.at(0) + helix.at(1)) / 2)), 1e-4);
  EXPECT_DOUBLE_EQ(helix.at(8), 2 * coil_pi);
}

TEST(Coil, Refusals) {
  const Profile ring = moved(Profile::circle(1), {5, 0});
  Profile holed = ring;
  holed.holes.push_back(moved(Profile::circle(0.5), {5, 0}));
  const std::vector<Vec2> touching{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Profile far = ring;
  // One shift by 1e308 is still finite; the second passes the largest double, about 1.8e308, and
  // leaves infinite coordinates.
  for (int i = 0; i < 2; ++i) far = moved(far, {1e308, 0});
  // An open section of one line, closed by the straight side back, bounds nothing (found by
  // fuzzing: a coil of no volume reported as built); so does an outline that runs out and back.
  Profile one_line;
  one_line.start = {2, 0};
  one_line.segments = {Line{{15.875, -15.75}}};
  Profile out_and_back;
  out_and_back.start = {2, 0};
  // The points (2, 0), (5, -5) and (8, -10) lie on one line, so this outline has enough points but
  // no area, unlike the single line above, which has too few.
  out_and_back.segments = {Line{{5, -5}}, Line{{8, -10}}, Line{{2, 0}}};
  // Most rows spoil one argument of a coil that otherwise builds. The last two use a pitch of 40,
  // taller than their sections (15.75 and 10), so that the refusal for a low pitch cannot stand in
  // for the one under test.
  const std::vector<std::pair<cl::Coiled, std::string>> cases{
      {cl::coil(ring, origin, up, 4, 0), "coil: the turns must be positive and finite"},
      {cl::coil(ring, origin, up, 4, NAN), "coil: the turns must be positive and finite"},
      {cl::coil(ring, origin, up, 4, 125001), "coil: too many turns (at most 125000)"},
      {cl::coil(ring, origin, up, INFINITY, 1), "coil: the pitch must be finite"},
      {cl::coil(holed, origin, up, 4, 1), "coil: a section with holes is not coiled yet"},
      {cl::coil(Profile{}, origin, up, 4, 1), "coil: the section has no sides"},
      {cl::coil(ring, origin, {0, 0, 0}, 4, 1), "a direction was too close to the zero vector to normalise"},
      {cl::coil(far, origin, up, 4, 1), "coil: the profile has a point that is not finite"},
      {cl::coil(Profile::polygon(touching), origin, up, 4, 1),
       "coil: the section must lie off the axis, on the side its x runs out to"},
      {cl::coil(ring, origin, up, 0, 1),
       "coil: the pitch must be taller than the section, or the turns run into each other"},
      {cl::coil(one_line, origin, up, 40, 1), "coil: the profile encloses no area -- it samples to fewer than three points"},
      {cl::coil(out_and_back, origin, up, 40, 1), "coil: the profile encloses no area -- its outline runs back over itself"},
  };
  for (const auto& [built, text] : cases) {
    // Stops here if a body was built, since error() is read next.
    ASSERT_FALSE(built) << text;
    EXPECT_EQ(built.error().message(), text);
  }
  // A trillion turns is refused before anything is allocated.
  EXPECT_EQ(cl::coil(ring, origin, up, 4, 1e12).error().message(), "coil: too many turns (at most 125000)");
}

}  // namespace
