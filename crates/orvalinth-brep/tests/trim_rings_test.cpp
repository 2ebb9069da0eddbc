#include "orvalinth_brep/trim_rings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "brep_fixtures.hpp"
#include "stderr_capture.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using namespace brep_fixtures;
using orvalinth_brep::EdgeId;
using orvalinth_brep::solid::finish_ring;
using orvalinth_brep::solid::FixedEdgePoints;
using orvalinth_brep::solid::lock_fits;
using orvalinth_brep::solid::PointKey;
using orvalinth_brep::solid::Provenance;
using orvalinth_brep::solid::read_twice;
using orvalinth_brep::solid::ring_shared_from;
using orvalinth_brep::solid::RingSettings;
using orvalinth_brep::solid::Sample;
using orvalinth_brep::solid::SampledRing;
using orvalinth_brep::solid::Seed;
using orvalinth_brep::solid::StraightChords;
using orvalinth_brep::solid::thin_and_split;
using orvalinth_brep::solid::Trim;
using orvalinth_brep::trimmed::SurfacePatch;
using orvalinth_brep::trimmed_brep::body_trims;
using orvalinth_brep::trimmed_brep::BodyTrims;
using orvalinth_brep::trimmed_brep::EdgeReadings;
using orvalinth_brep::trimmed_brep::PolicyPatch;

// A trim that answers fixed samples (the same for both readings unless a fine list is given).
class ListTrim final : public Trim {
 public:
  ListTrim(std::vector<Sample> samples, std::optional<EdgeId> edge, bool straight = false)
      : samples_(std::move(samples)), edge_(edge), straight_(straight) {}
  std::vector<Sample> fine;
  bool twists = false;
  mutable int sampled = 0;

  std::vector<Sample> samples(Seed& seed, double) const override {
    ++sampled;
    if (!samples_.empty()) seed = samples_.back().uv;
    return samples_;
  }
  std::optional<EdgeId> edge() const override { return edge_; }
  double tolerance() const override { return 0; }
  bool oriented() const override { return true; }
  std::vector<Sample> samples_for_matching(Seed& seed, double tolerance) const override {
    if (fine.empty()) return samples(seed, tolerance);
    seed = fine.back().uv;
    return fine;
  }
  bool twists_between(const Vec3&, const Vec3&, double) const override { return twists; }
  bool straight() const override { return straight_; }

 private:
  std::vector<Sample> samples_;
  std::optional<EdgeId> edge_;
  bool straight_;
};

std::vector<Sample> lifted(const geo::Surface& s, std::initializer_list<Vec2> uvs) {
  std::vector<Sample> out;
  for (Vec2 uv : uvs) out.push_back({uv, s.point(uv.x, uv.y)});
  return out;
}

// ---- Provenance -------------------------------------------------------------------------------

TEST(RingProvenance, GrowsPerPointWithoutRepeats) {
  Provenance p;
  const Vec3 a{1, 2, 3};
  EXPECT_TRUE(p.edges(a).empty());
  p.add(a, 7);
  p.add(a, 7);
  p.add(a, 3);
  ASSERT_EQ(p.edges(a).size(), 2u);
  EXPECT_EQ(p.edges(a)[0], 7u);
  EXPECT_EQ(p.edges(a)[1], 3u);
  const struct {
    const char* what;
    Vec3 point;
  } strangers[] = {{"last bit of z", {1, 2, std::nextafter(3.0, 4.0)}}, {"negative zero", {-0.0, 0, 0}}};
  p.add({0, 0, 0}, 1);
  for (const auto& c : strangers) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(p.edges(c.point).empty());
  }
  EXPECT_EQ(p.take(a), (std::vector<EdgeId>{7, 3}));
  EXPECT_TRUE(p.edges(a).empty());
  EXPECT_TRUE(p.take(a).empty());
}

// Lists longer than two, points taken and added again, and many points added while another
// point's list is held: the held list does not move (the ring builders read one point's list
// while other threads add other points), and what is visited is what was added.
TEST(RingProvenance, ListsStayPutAndTakenPointsStartAfresh) {
  Provenance p;
  const Vec3 a{1, 0, 0}, b{0, 1, 0};
  for (const EdgeId e : {1, 2, 3, 2, 4, 1}) p.add(a, e);
  p.add(b, 5);
  p.add(b, 6);
  ASSERT_EQ(p.edges(a).size(), 4u);
  EXPECT_EQ(std::vector<EdgeId>(p.edges(a).begin(), p.edges(a).end()), (std::vector<EdgeId>{1, 2, 3, 4}));
  const std::span<const EdgeId> held = p.edges(b);
  for (int i = 0; i < 5000; ++i) p.add({0, 0, static_cast<double>(i + 2)}, static_cast<EdgeId>(i % 3));
  EXPECT_EQ(p.edges(b).data(), held.data());
  EXPECT_EQ(std::vector<EdgeId>(held.begin(), held.end()), (std::vector<EdgeId>{5, 6}));
  EXPECT_EQ(p.size(), 5002u);

  EXPECT_EQ(p.take(a), (std::vector<EdgeId>{1, 2, 3, 4}));
  EXPECT_EQ(p.size(), 5001u);
  for (const EdgeId e : {9, 1, 2}) p.add(a, e);
  EXPECT_EQ(std::vector<EdgeId>(p.edges(a).begin(), p.edges(a).end()), (std::vector<EdgeId>{9, 1, 2}));
  EXPECT_EQ(p.size(), 5002u);

  (void)p.take(b);
  std::size_t visited = 0, edges = 0;
  bool saw_b = false;
  p.each([&](const PointKey& key, std::span<const EdgeId> list) {
    ++visited;
    edges += list.size();
    saw_b = saw_b || key == orvalinth_brep::solid::point_key(b);
  });
  EXPECT_EQ(visited, 5001u);
  EXPECT_EQ(edges, 5000u + 3u);
  EXPECT_FALSE(saw_b);
}

// ---- Straight chords and thinning -------------------------------------------------------------

TEST(StraightChordSet, UnorderedAndExact) {
  StraightChords chords;
  chords.add({1, 0, 0}, {0, 0, 0});
  EXPECT_TRUE(chords.contains({0, 0, 0}, {1, 0, 0}));
  EXPECT_TRUE(chords.contains({1, 0, 0}, {0, 0, 0}));
  EXPECT_FALSE(chords.contains({-0.0, 0, 0}, {1, 0, 0}));
  chords.add({2, 2, 2}, {2, 2, 2});
  EXPECT_TRUE(chords.contains({2, 2, 2}, {2, 2, 2}));
}

TEST(ThinAndSplit, DropsSamplesOnTheChordOfTheirNeighbours) {
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  const struct {
    const char* what;
    std::vector<Vec2> uv;
    bool twists;
    std::size_t kept;
    bool chord;
  } cases[] = {
      {"four collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false, 2, true},
      {"three are never thinned", {{0, 0}, {1, 0}, {2, 0}}, false, 3, false},
      {"a face twists along the chord", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, true, 4, false},
      {"a corner stays", {{0, 0}, {1, 0}, {1, 1}, {2, 1}}, false, 4, false},
      {"backwards is not on the chord", {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, false, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sample> s;
    for (Vec2 uv : c.uv) s.push_back({uv, plane.point(uv.x, uv.y)});
    ListTrim trim(s, 1);
    trim.twists = c.twists;
    StraightChords chords;
    auto out = thin_and_split(s, trim, patch, RingSettings{0.01, 0}, chords);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_EQ(out.front(), s.front());
    EXPECT_EQ(out.back(), s.back());
    EXPECT_EQ(chords.contains(s.front().point, s.back().point), c.chord);
  }
}

TEST(ThinAndSplit, SplitsAtTheEdgeCeiling) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  SurfacePatch patch(cyl);
  // One segment along the axis 25.5 ceilings long: 26 equal parameter steps, none longer.
  auto axis = lifted(cyl, {{0, 0}, {0, 25.5}});
  ListTrim trim(axis, 1);
  StraightChords chords;
  chords.add(axis[0].point, axis[1].point);
  auto out = thin_and_split(axis, trim, patch, RingSettings{0.01, 1.0}, chords);
  ASSERT_EQ(out.size(), 27u);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_NEAR(out[i + 1].uv.y - out[i].uv.y, 25.5 / 26, 1e-12);
    EXPECT_TRUE(chords.contains(out[i].point, out[i + 1].point));
  }
  // Around the circle the first cut leaves chords longer than the ceiling: they are halved.
  auto around = lifted(cyl, {{0, 0}, {3.0, 0}});
  out = thin_and_split(around, trim, patch, RingSettings{0.01, 0.35}, chords);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_LE(out[i].point.distance(out[i + 1].point), 0.35);
  EXPECT_EQ(out.back(), around.back());
  // No ceiling: the samples come back as they are.
  out = thin_and_split(around, trim, patch, RingSettings{0.01, 0}, chords);
  EXPECT_EQ(out, around);
}

// ---- Double readings --------------------------------------------------------------------------

TEST(ReadTwice, SeamsAndPolesKeepBothReadings) {
  geo::Surface plane(geo::Plane{});
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  geo::Surface cone(geo::Cone{geo::Frame{}, 1.0, -std::atan(1.0)});  // apex at v = 1
  const struct {
    const char* what;
    const geo::Surface* surface;
    Vec2 a, b;
    bool twice;
  } cases[] = {
      {"cylinder seam, one period apart", &cyl, {-pi, 0.5}, {pi, 0.5}, false},
      {"plane, a tiny step apart", &plane, {0.5, 0.5}, {0.5 + 1e-9, 0.5}, true},
      {"cone apex line", &cone, {0.0, 1.0}, {2.0, 1.0}, false},
      {"a point off the tolerance", &plane, {0.5, 0.5}, {0.6, 0.5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = [&](const Vec2& q) { return c.surface->point(q.x, q.y); };
    EXPECT_EQ(read_twice(s(c.a), s, c.a, c.b, 1e-6), c.twice);
  }
}

// ---- Ring finishing ---------------------------------------------------------------------------

TEST(FinishRing, UnwindsARingThatGoesOnceAround) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  PolicyPatch patch(std::pair{0.0, 1.0}, cyl, false);
  // Along the bottom circle, a jump of one period at an unchanged space point, and back at the
  // start one period later.
  const double two_pi = 2 * pi;
  std::vector<Vec2> uv{{0, 0}, {1, 0.5}, {2, 0}, {2 + two_pi, 0}, {3 + two_pi, 0.5}, {two_pi, 0}};
  std::vector<Vec3> pts;
  for (Vec2 q : uv) pts.push_back(patch.point(q.x, q.y));
  Provenance prov;
  EXPECT_TRUE(finish_ring(uv, pts, patch, 1e-3, prov));
  // The jump is cut, the rest moved back, and the closing point (now on the first) dropped.
  ASSERT_EQ(uv.size(), 5u);
  EXPECT_NEAR(uv[3].x, 2, 1e-12);
  EXPECT_NEAR(uv[4].x, 3, 1e-12);
}

TEST(FinishRing, ClosingRepeatPassesItsEdgesToTheFirstPoint) {
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  std::vector<Vec2> uv{{0, 0}, {1, 0}, {1, 1}, {0, 1e-12}};
  std::vector<Vec3> pts;
  for (Vec2 q : uv) pts.push_back(plane.point(q.x, q.y));
  Provenance prov;
  prov.add(pts.back(), 9);
  prov.add(pts.front(), 4);
  EXPECT_TRUE(finish_ring(uv, pts, patch, 1.0, prov));
  ASSERT_EQ(uv.size(), 3u);
  ASSERT_EQ(pts.size(), 3u);
  ASSERT_EQ(prov.edges(pts.front()).size(), 2u);
  EXPECT_EQ(prov.edges(pts.front())[1], 9u);
}

TEST(FinishRing, SpreadsParameterPointsAlongAPole) {
  geo::Surface sphere(geo::Sphere{geo::Frame{}, 1.0});
  SurfacePatch patch(sphere);
  const double h = pi / 2;
  // Five consecutive ring points on the north pole, with scattered longitudes.
  std::vector<Vec2> uv{{0, 0}, {1, h}, {0.2, h}, {2.5, h}, {0.7, h}, {3, h}, {3, 0}};
  std::vector<Vec3> pts;
  for (Vec2 q : uv) pts.push_back(sphere.point(q.x, q.y));
  Provenance prov;
  finish_ring(uv, pts, patch, 1e-3, prov);
  for (int m = 2; m <= 4; ++m) EXPECT_NEAR(uv[m].x, 1 + (m - 1) * 0.5, 1e-12) << m;
}

// ---- Locking onto fixed points ----------------------------------------------------------------

TEST(LockFits, GateOfEightRingTolerances) {
  std::vector<Sample> fine;
  for (int i = 0; i <= 10; ++i) fine.push_back({{i * 0.1, 0}, {i * 0.1, 0, 0}});
  const double tol = 0.01;  // gate max(0.08, 0.02, 0)
  const struct {
    const char* what;
    std::vector<Vec3> cached;
    std::size_t fine_points;
    bool fits;
  } cases[] = {
      {"on the reading", {{0, 0, 0}, {0.55, 0, 0}, {1, 0, 0}}, 11, true},
      {"at the gate", {{0.5, 0.08, 0}}, 11, true},
      {"8.5 ring tolerances off", {{0.5, 0.085, 0}}, 11, false},
      {"no cached points", {}, 11, true},
      {"a single fine point", {{0, 0, 0}}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::span<const Sample> f(fine.data(), c.fine_points);
    EXPECT_EQ(lock_fits(c.cached, f, tol, 0.0), c.fits);
  }
}

// A square loop on a plane given by four trims; edge ids 0..3.
std::vector<ListTrim> square(const geo::Surface& plane, double z_shift = 0) {
  (void)z_shift;
  return {ListTrim(lifted(plane, {{0, 0}, {0.5, 0}, {1, 0}}), 0), ListTrim(lifted(plane, {{1, 0}, {1, 1}}), 1),
          ListTrim(lifted(plane, {{1, 1}, {0, 1}}), 2), ListTrim(lifted(plane, {{0, 1}, {0, 0}}), 3)};
}

std::vector<const Trim*> refs(const std::vector<ListTrim>& trims) {
  std::vector<const Trim*> out;
  for (const auto& t : trims) out.push_back(&t);
  return out;
}

TEST(RingSharedFrom, FirstFaceFixesAndTheSecondLocks) {
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  FixedEdgePoints fixed;
  StraightChords chords;
  Provenance prov;
  auto trims = square(plane);
  auto t = refs(trims);
  SampledRing first = ring_shared_from(t, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov);
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(first.uv.size(), 5u);
  EXPECT_EQ(first.fixed_edges, (std::vector<EdgeId>{0, 1, 2, 3}));
  ASSERT_EQ(fixed.size(), 4u);
  // Vertices carry both of their edges.
  ASSERT_EQ(prov.edges({1, 0, 0}).size(), 2u);
  ASSERT_EQ(prov.edges({0, 0, 0}).size(), 2u);  // the closing repeat passed edge 3 to the start

  // A neighbour reads edge 0 backwards and more finely, a hair off: it takes the fixed points.
  std::vector<Sample> fine;
  for (int i = 8; i >= 0; --i) fine.push_back({{i / 8.0, 0}, {i / 8.0, 1e-7, 0}});
  ListTrim neighbour(fine, 0);
  neighbour.fine = fine;
  std::vector<const Trim*> one{&neighbour};
  SampledRing second = ring_shared_from(one, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov);
  ASSERT_EQ(second.points.size(), 3u);
  EXPECT_EQ(second.points[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(second.points[1], (Vec3{0.5, 0, 0}));
  EXPECT_EQ(second.points[2], (Vec3{0, 0, 0}));
  EXPECT_TRUE(second.fixed_edges.empty());
  EXPECT_EQ(neighbour.sampled, 0);

  // Too far off: refused, sampled itself, nothing fixed again.
  std::vector<Sample> off;
  for (int i = 0; i <= 8; ++i) off.push_back({{i / 8.0, 0}, {i / 8.0, 0.085, 0}});
  ListTrim far(off, 0);
  std::vector<const Trim*> other{&far};
  SampledRing refused = ring_shared_from(other, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov);
  // Sampled itself (and thinned: the nine points lie on one chord).
  ASSERT_EQ(refused.points.size(), 2u);
  EXPECT_EQ(refused.points[0], off.front().point);
  EXPECT_TRUE(chords.contains(off.front().point, off.back().point));
  EXPECT_EQ(far.sampled, 2);  // once for the fine reading, once itself
  EXPECT_EQ(fixed.at(0).size(), 3u);
}

TEST(RingSharedFrom, EmptyLoopsFixNothing) {
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  FixedEdgePoints fixed;
  StraightChords chords;
  Provenance prov;
  ListTrim nothing({}, 5);
  for (std::vector<const Trim*> trims : {std::vector<const Trim*>{}, std::vector<const Trim*>{&nothing}}) {
    SampledRing r = ring_shared_from(trims, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov);
    EXPECT_TRUE(r.uv.empty());
    EXPECT_FALSE(r.closed);
    EXPECT_TRUE(fixed.empty());
  }
}

TEST(RingSharedFrom, SeamUsedTwiceTakesTheFirstUseShiftedByAPeriod) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  PolicyPatch patch(std::pair{0.0, 1.0}, cyl, false);
  // Bottom circle forward, seam up at u = pi, top backwards, seam down at u = -pi.
  std::vector<Vec2> bottom_uv, top_uv;
  for (int i = 0; i <= 8; ++i) bottom_uv.push_back({-pi + i * pi / 4, 0});
  for (int i = 8; i >= 0; --i) top_uv.push_back({-pi + i * pi / 4, 1});
  auto lift = [&](const std::vector<Vec2>& uvs) {
    std::vector<Sample> out;
    for (Vec2 q : uvs) out.push_back({q, patch.point(q.x, q.y)});
    return out;
  };
  auto up = lift({{pi, 0}, {pi, 0.5}, {pi, 1}});
  auto down = lift({{-pi, 1}, {-pi, 0.5}, {-pi, 0}});
  ListTrim b(lift(bottom_uv), 0), s1(up, 2), t(lift(top_uv), 1), s2(down, 2);
  std::vector<const Trim*> trims{&b, &s1, &t, &s2};
  FixedEdgePoints fixed;
  StraightChords chords;
  Provenance prov;
  SampledRing r = ring_shared_from(trims, patch, fixed, std::nullopt, RingSettings{0.001, 0}, chords, prov);
  EXPECT_TRUE(r.closed);
  // The seam's middle point occurs twice, once on each side of the seam, with one space point.
  std::vector<std::size_t> middle;
  for (std::size_t i = 0; i < r.points.size(); ++i)
    if (r.points[i] == up[1].point) middle.push_back(i);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_DOUBLE_EQ(r.uv[middle[0]].x, pi);
  EXPECT_DOUBLE_EQ(r.uv[middle[1]].x, -pi);
}

TEST(RingSharedFrom, LockMapsEveryCachedPointToItsNearestFineSegment) {
  // A long spiral read finely, and fixed points near it (off the plane by a little): each maps
  // to the strictly nearest segment of the fine reading, the earliest on ties, as a scan over
  // all segments finds it.
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  std::vector<Sample> fine;
  for (int i = 0; i <= 3000; ++i) {
    double a = i * 0.01, r = 1 + a * 0.1;
    fine.push_back({{r * std::cos(a), r * std::sin(a)}, {r * std::cos(a), r * std::sin(a), 0}});
  }
  std::vector<Vec3> cached;
  for (int i = 0; i <= 700; ++i) {
    double a = i * 0.0428571, r = 1 + a * 0.1;
    cached.push_back({r * std::cos(a) + 1e-4 * std::sin(i * 1.7), r * std::sin(a), 1e-4 * std::cos(i * 0.3)});
  }
  auto scanned = [&](const Vec3& p) {
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity(), best_t = 0;
    for (std::size_t j = 0; j + 1 < fine.size(); ++j) {
      Vec3 a = fine[j].point, d = fine[j + 1].point - a;
      double l2 = d.length_squared(), t = 0;
      if (l2 > 1e-30) t = std::clamp((p - a).dot(d) / l2, 0.0, 1.0);
      double dist = p.distance(a + d * t);
      if (dist < best_d) {
        best = j;
        best_d = dist;
        best_t = t;
      }
    }
    return fine[best].uv + (fine[best + 1].uv - fine[best].uv) * best_t;
  };
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards);
    std::vector<Vec3> order = cached;
    if (backwards) std::reverse(order.begin(), order.end());
    FixedEdgePoints fixed{{4, order}};
    ListTrim trim(fine, 4);
    std::vector<const Trim*> one{&trim};
    StraightChords chords;
    Provenance prov;
    SampledRing r = ring_shared_from(one, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov);
    ASSERT_EQ(r.points.size(), cached.size());
    // The ring runs the way of the fine reading whichever way the cached points were stored.
    for (std::size_t i = 0; i < cached.size(); ++i) {
      EXPECT_EQ(r.points[i], cached[i]);
      EXPECT_EQ(r.uv[i], scanned(cached[i]));
    }
  }
}

TEST(RingSharedFrom, SeamPointsOfAClosedEdgeTakeTheEndTheirNeighboursLieTowards) {
  // A full circle read finely from angle 0 round to angle 0; fixed points from the seam round
  // to the seam again.
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  auto on_circle = [](double a) { return Vec3{std::cos(a), std::sin(a), 0}; };
  std::vector<Sample> fine;
  for (int i = 0; i <= 64; ++i) {
    Vec3 p = on_circle(2 * pi * i / 64);
    if (i == 64) p = fine.front().point;
    fine.push_back({{p.x, p.y}, p});
  }
  fine.back().uv = {1.0, -1e-12};  // the end of the reading, on its own side of the seam
  std::vector<Vec3> cached;
  for (int i = 0; i <= 8; ++i) cached.push_back(i == 8 ? cached.front() : on_circle(2 * pi * i / 8));
  ListTrim trim(fine, 7);
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards);
    std::vector<Vec3> order = cached;
    if (backwards) std::reverse(order.begin(), order.end());
    FixedEdgePoints fixed{{7, order}};
    std::vector<const Trim*> one{&trim};
    StraightChords chords;
    Provenance prov;
    // Another edge first, so that the closing repeat is not taken for the ring's own closure.
    ListTrim lead(lifted(plane, {{0, -1}, {0.5, -0.5}}), std::nullopt);
    std::vector<const Trim*> both{&lead, &trim};
    SampledRing r = ring_shared_from(both, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov);
    ASSERT_EQ(r.uv.size(), 2 + cached.size());
    EXPECT_EQ(r.uv[2], fine.front().uv);  // the seam point whose neighbour follows it: the start
    EXPECT_EQ(r.uv.back(), fine.back().uv);  // the one whose neighbour precedes it: the end
    for (std::size_t i = 3; i + 1 < r.uv.size(); ++i) EXPECT_NEAR(r.uv[i].x, cached[i - 2].x, 1e-9);
  }
}

TEST(RingSharedFrom, AJointRepeatedAcrossASeamStays) {
  geo::Surface cyl(geo::Cylinder{geo::Frame{}, 1.0});
  PolicyPatch patch(std::pair{0.0, 1.0}, cyl, false);
  auto lift = [&](std::initializer_list<Vec2> uvs) {
    std::vector<Sample> out;
    for (Vec2 q : uvs) out.push_back({q, patch.point(q.x, q.y)});
    return out;
  };
  // The second trim starts on the first one's last space point, one period away (a seam: both
  // readings stay) or a tiny parameter step away (one reading: the repeat goes).
  const struct {
    const char* what;
    double start;
    std::size_t points;
  } cases[] = {{"one period away", pi + 2 * pi, 6}, {"a tiny step away", pi + 1e-7, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = lift({{pi - 1, 0.5}, {pi - 0.5, 0.5}, {pi, 0.5}});
    auto second = lift({{c.start, 0.5}, {c.start, 0.8}, {c.start + 0.3, 0.9}});
    second[0].point = first.back().point;
    ListTrim a(first, 1), b(second, 2);
    std::vector<const Trim*> trims{&a, &b};
    FixedEdgePoints fixed;
    StraightChords chords;
    Provenance prov;
    SampledRing r = ring_shared_from(trims, patch, fixed, std::nullopt, RingSettings{1e-3, 0}, chords, prov);
    EXPECT_EQ(r.uv.size(), c.points);
    // The joint carries both edges either way.
    EXPECT_EQ(prov.edges(first.back().point).size(), 2u);
  }
}

// ---- Whole bodies -----------------------------------------------------------------------------

// The body with every pcurve taken away: edges known only by their stored polylines.
TrimmedBrep space_only(TrimmedBrep body) {
  for (auto& t : body.trims) t.pcurve.reset();
  return body;
}

// The closed cylinder with its lateral face on a rational NURBS surface.
TrimmedBrep nurbs_cylinder() {
  TrimmedBrep b = cylinder(1.0, 2.0);
  b.surfaces[0] = nurbs_tube(1.0, 2.0);
  return b;
}

struct FaceRing {
  Index face;
  std::vector<SampledRing> loops;
};

// Rings of every face in face order, as the mesher's face loop samples them.
std::vector<FaceRing> rings_of(const TrimmedBrep& body, StraightChords& chords, double tol = 0,
                               FixedEdgePoints* fixed_out = nullptr) {
  EdgeReadings readings;
  BodyTrims trims = body_trims(body, readings);
  if (tol == 0) tol = std::fmax(body.extent() / 217, 1e-9);
  FixedEdgePoints own_fixed;
  FixedEdgePoints& fixed = fixed_out != nullptr ? *fixed_out : own_fixed;
  std::vector<FaceRing> out;
  for (const auto& face : trims.faces) {
    orvalinth_brep::meshdbg::set_current_face(face.face);
    PolicyPatch patch(std::nullopt, *face.surface, false);
    Provenance prov;
    FaceRing fr{face.face, {}};
    for (const auto& loop : face.loops) {
      std::vector<const Trim*> refs;
      for (const auto& t : loop.trims) refs.push_back(&t);
      fr.loops.push_back(ring_shared_from(refs, patch, fixed, std::nullopt, RingSettings{tol, 0}, chords, prov));
    }
    out.push_back(std::move(fr));
  }
  orvalinth_brep::meshdbg::set_current_face(std::nullopt);
  return out;
}

TEST(BodyRings, SharedEdgesUseTheFirstFacesPointsBitForBit) {
  const struct {
    const char* what;
    TrimmedBrep body;
  } cases[] = {
      {"cylinder closed by two caps", space_only(cylinder(1.0, 2.0))},
      {"box", space_only(box(2.0))},
      {"torus with its two seams", space_only(torus(3.0, 1.0))},
      {"the cylinder on a NURBS surface", space_only(nurbs_cylinder())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StraightChords chords;
    FixedEdgePoints fixed;
    auto rings = rings_of(c.body, chords, 0, &fixed);
    ASSERT_EQ(rings.size(), c.body.faces.size());
    std::map<PointKey, int> uses;
    double tol = c.body.extent() / 217;
    for (const auto& f : rings)
      for (const auto& r : f.loops) {
        EXPECT_TRUE(r.closed);
        ASSERT_EQ(r.uv.size(), r.points.size());
        EXPECT_GE(r.uv.size(), 3u);
        const auto& exact = *c.body.surfaces[*c.body.faces[f.face].surface];
        PolicyPatch surface(std::nullopt, exact, false);
        for (std::size_t i = 0; i < r.uv.size(); ++i) {
          // The space point lies on the surface; its parameter point (which may come from a
          // projection, a step less exact) lies well within the ring tolerance of it.
          auto q = exact.project(r.points[i]);
          ASSERT_TRUE(q);
          EXPECT_LE(exact.point(q->x, q->y).distance(r.points[i]), 1e-9 * c.body.extent()) << "face " << f.face;
          EXPECT_LE(surface.point(r.uv[i].x, r.uv[i].y).distance(r.points[i]), 1e-3 * tol)
              << "face " << f.face << " point " << i << " uv " << r.uv[i].x << " " << r.uv[i].y;
          ++uses[orvalinth_brep::solid::point_key(r.points[i])];
        }
        for (std::size_t i = 0; i < r.points.size(); ++i)
          EXPECT_LE(r.points[i].distance(r.points[(i + 1) % r.points.size()]), 0.5 * c.body.extent() + tol);
      }
    // Every point of a face boundary is a point of some other face too (closed shells): a
    // neighbour that had sampled afresh would leave points that only one face uses.
    for (const auto& [key, count] : uses) EXPECT_GE(count, 2);
    // Every face that uses an edge holds each of the edge's fixed points, bit for bit.
    for (const auto& f : rings) {
      std::set<PointKey> own;
      for (const auto& r : f.loops)
        for (const Vec3& p : r.points) own.insert(orvalinth_brep::solid::point_key(p));
      for (Index l : c.body.faces[f.face].loops)
        for (Index t : c.body.loops[l].trims) {
          const auto& points = fixed.at(*c.body.trims[t].edge);
          for (const Vec3& p : points) EXPECT_TRUE(own.contains(orvalinth_brep::solid::point_key(p))) << f.face;
        }
    }
  }
}

}  // namespace

namespace {


// How many lock lines the trace holds, or -1 when one of them refused.
int locks_that_fit(const std::string& trace) {
  int fits = 0;
  std::size_t at = 0;
  while ((at = trace.find("] lock edge ", at)) != std::string::npos) {
    std::size_t end = trace.find('\n', at);
    std::string line = trace.substr(at, end - at);
    if (line.find(": fits -- ") == std::string::npos) return -1;
    ++fits;
    at = end;
  }
  return fits;
}

TEST(BodyRings, HostileStoredPointsNeverCrash) {
  using orvalinth_test::nan;
  using orvalinth_test::inf;
  const struct {
    const char* what;
    std::vector<Vec3> points;
  } cases[] = {
      {"a NaN point", {{1, 0, 0}, {nan, 0, 0}, {0, 1, 0}}},
      {"infinite points", {{inf, 0, 0}, {-inf, inf, 0}}},
      {"all NaN", {{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}},
      {"one point", {{1, 0, 0}}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrimmedBrep body = space_only(cylinder(1.0, 2.0));
    body.edge_points[0] = c.points;  // the bottom circle
    StraightChords chords;
    auto rings = rings_of(body, chords, 2.0 / 217);  // the tolerance of the sound body
    ASSERT_EQ(rings.size(), 3u);
    // The top disc, which does not touch the broken edge, keeps its closed ring.
    EXPECT_TRUE(rings[2].loops[0].closed);
  }
}

[[noreturn]] void lock_trace_of_a_single_fine_point() {
  setenv("ORVALINTH_MESHDBG", "6", 1);
  orvalinth_brep::meshdbg::set_current_face(6);
  geo::Surface plane(geo::Plane{});
  SurfacePatch patch(plane);
  FixedEdgePoints fixed{{3, {{0.5, 0.25, 0}, {1, 0, 0}}}};
  ListTrim trim(lifted(plane, {{0, 0}}), 3);
  std::vector<const Trim*> one{&trim};
  StraightChords chords;
  Provenance prov;
  std::string trace = stderr_capture::captured(
      [&] { ring_shared_from(one, patch, fixed, std::nullopt, RingSettings{0.01, 0}, chords, prov); });
  const std::string expected =
      "[meshdbg face 6] lock edge 3: REFUSED, this face samples the edge itself -- 2 cached points against 1 fine, "
      "gate 8e-2 (slack 8e-2, span -0e0, tolerant 0e0), worst 1.7976931348623157e308 at cached[0] "
      "(0.50000 0.25000 0.00000)\n";
  if (trace != expected) std::fputs(trace.c_str(), stdout);
  std::exit(trace == expected ? 0 : 1);
}

TEST(RingSharedFromDeathTest, LockTraceOfASingleFinePoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lock_trace_of_a_single_fine_point(), ::testing::ExitedWithCode(0), "");
}

// In a child: every lock line of the traced bodies fits, and there are as many as shared edges.
[[noreturn]] void check_locks_in_child() {
  setenv("ORVALINTH_MESHDBG", "all", 1);
  const TrimmedBrep bodies[] = {space_only(cylinder(1.0, 2.0)), space_only(box(2.0)), space_only(torus(3.0, 1.0)),
                                space_only(nurbs_cylinder())};
  int b = 0;
  for (const TrimmedBrep& body : bodies) {
    // Every use of an edge after its first locks.
    std::set<EdgeId> edges;
    int uses = 0;
    for (const auto& t : body.trims)
      if (t.edge) {
        edges.insert(*t.edge);
        ++uses;
      }
    StraightChords chords;
    std::string trace = stderr_capture::captured([&] { rings_of(body, chords); });
    if (locks_that_fit(trace) != uses - static_cast<int>(edges.size()) ||
        trace.find("first face here, fixed") == std::string::npos) {
      std::fputs(trace.c_str(), stderr);
      std::exit(1 + b);
    }
    ++b;
  }
  std::exit(0);
}

TEST(BodyRingsDeathTest, EverySharedEdgeLocksOnTheSecondFace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_locks_in_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
