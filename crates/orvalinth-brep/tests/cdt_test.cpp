#include "orvalinth_brep/delaunay/cdt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "delaunay_checks.hpp"

namespace orvalinth_brep::delaunay {
namespace {

using testing_support::below;
using testing_support::exact_orient;
using testing_support::unit;
using testing_support::valid_cdt;

std::vector<Vec2> random_points(std::mt19937_64& rng, std::size_t n) {
  std::vector<Vec2> pts(n);
  for (auto& p : pts) p = {unit(rng), unit(rng)};
  return pts;
}

std::vector<Vec2> grid(int nx, int ny, double step) {
  std::vector<Vec2> pts;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) pts.push_back({i * step, j * step});
  }
  return pts;
}

template <class T>
void shuffle(std::mt19937_64& rng, std::vector<T>& v) {
  for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(rng, i)]);
}

// Points on the circle of radius 65 with integer coordinates: exactly cocircular.
std::vector<Vec2> circle65() {
  std::vector<Vec2> pts;
  for (int x = -65; x <= 65; ++x) {
    for (int y = -65; y <= 65; ++y) {
      if (x * x + y * y == 65 * 65) pts.push_back({static_cast<double>(x), static_cast<double>(y)});
    }
  }
  return pts;
}

std::vector<VertexId> insert_each(Cdt& cdt, const std::vector<Vec2>& pts) {
  std::vector<VertexId> ids;
  for (const Vec2& p : pts) {
    const auto v = cdt.insert(p);
    EXPECT_TRUE(v.has_value());
    ids.push_back(v.value_or(no_vertex));
  }
  return ids;
}

TEST(CdtPoints, ValidAndDelaunayOnPointSets) {
  std::mt19937_64 rng(11);
  struct Case {
    const char* name;
    std::vector<Vec2> points;
  };
  std::vector<Case> cases;
  cases.push_back({"random", random_points(rng, 1500)});
  cases.push_back({"grid", grid(25, 20, 1.0)});
  cases.push_back({"fine grid", grid(20, 20, 0.1)});
  cases.push_back({"cocircular with centre", circle65()});
  cases.back().points.push_back({0, 0});
  cases.push_back({"cocircular only", circle65()});
  std::vector<Vec2> near_circle;
  for (int i = 0; i < 400; ++i) near_circle.push_back({std::cos(i * 0.0157), std::sin(i * 0.0157)});
  cases.push_back({"rounded circle", near_circle});
  std::vector<Vec2> lines;
  for (int i = 0; i < 200; ++i) lines.push_back({i * 0.5, i * 0.25});
  for (int i = 0; i < 200; ++i) lines.push_back({i * 0.5, 100 - i * 0.25});
  lines.push_back({3, -7});
  cases.push_back({"two collinear runs", lines});
  std::vector<Vec2> parabola;
  for (int i = 0; i < 300; ++i) parabola.push_back({static_cast<double>(i), static_cast<double>(i * i)});
  cases.push_back({"each outside the hull", parabola});
  std::vector<Vec2> clustered;
  for (int i = 0; i < 300; ++i) clustered.push_back({1e-30 * unit(rng), 1e-30 * unit(rng)});
  for (int i = 0; i < 300; ++i) clustered.push_back({1e30 * unit(rng), 1e30 * unit(rng)});
  cases.push_back({"mixed scales", clustered});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int order = 0; order < 3; ++order) {
      SCOPED_TRACE(order);
      std::vector<Vec2> pts = c.points;
      if (order == 1) shuffle(rng, pts);
      Cdt cdt;
      if (order == 2) {
        const auto ids = cdt.insert_all(pts);
        for (const auto& id : ids) EXPECT_TRUE(id.has_value());
      } else {
        insert_each(cdt, pts);
      }
      EXPECT_EQ(cdt.vertex_count(), pts.size());
      EXPECT_TRUE(valid_cdt(cdt));
    }
  }
}

TEST(CdtPoints, ValidAfterEveryInsertionOfDegenerateInput) {
  // Small integer coordinates: many duplicates, collinear and cocircular quadruples.
  std::mt19937_64 rng(12);
  Cdt cdt;
  std::vector<Vec2> inserted;
  for (int i = 0; i < 300; ++i) {
    const Vec2 p{static_cast<double>(below(rng, 12)), static_cast<double>(below(rng, 9))};
    const auto v = cdt.insert(p);
    ASSERT_TRUE(v.has_value());
    if (*v == inserted.size()) inserted.push_back(p);
    EXPECT_EQ(cdt.position(*v), p);
    ASSERT_TRUE(valid_cdt(cdt)) << "after point " << i;
  }
  EXPECT_EQ(cdt.vertex_count(), inserted.size());
}

// One insertion whose flips reach every triangle: the centre of a fan of points on a near-circle
// (a long arc, so the fan's diagonals all fail the circle test once the centre is in) ends up
// joined to every arc point. The edges waiting for the flip test run to hundreds at once, far
// past what the first insertions needed; earlier and later insertions reuse the same room.
TEST(CdtPoints, OneInsertionFlippingAcrossTheWholeFan) {
  for (const int n : {40, 300}) {
    std::vector<Vec2> arc;
    for (int i = 0; i < n; ++i) {
      const double angle = 3.0 * static_cast<double>(i) / static_cast<double>(n - 1);
      arc.push_back({std::cos(angle), std::sin(angle)});
    }
    Cdt cdt;
    const std::vector<VertexId> ids = insert_each(cdt, arc);
    ASSERT_TRUE(valid_cdt(cdt)) << n;
    const auto centre = cdt.insert({0.0, 0.0});
    ASSERT_TRUE(centre.has_value());
    ASSERT_TRUE(valid_cdt(cdt)) << n;
    for (const VertexId v : ids) EXPECT_TRUE(cdt.find_edge(*centre, v).has_value()) << n << " arc point " << v;
    // Later insertions, which start from an empty stack again, keep it valid.
    for (const Vec2& p : {Vec2{0.5, 0.1}, Vec2{-0.2, 0.3}, Vec2{0.1, 0.9}, Vec2{-0.9, 0.05}}) {
      ASSERT_TRUE(cdt.insert(p).has_value());
      ASSERT_TRUE(valid_cdt(cdt)) << n;
    }
  }
}

TEST(CdtPoints, CollinearPointsHaveNoFaceUntilOneLeavesTheLine) {
  std::mt19937_64 rng(13);
  std::vector<Vec2> pts;
  for (int i = 0; i < 50; ++i) pts.push_back({-3.0 + i * 0.125, 2.0 - i * 0.375});
  shuffle(rng, pts);
  Cdt cdt;
  const auto ids = insert_each(cdt, pts);
  EXPECT_EQ(cdt.inner_face_count(), 0u);
  EXPECT_EQ(cdt.faces().size(), 1u);
  // Neighbours along the line are joined, others are not.
  std::vector<std::size_t> order(pts.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pts[a].x < pts[b].x; });
  EXPECT_TRUE(cdt.find_edge(ids[order[0]], ids[order[1]]).has_value());
  EXPECT_FALSE(cdt.find_edge(ids[order[0]], ids[order[2]]).has_value());
  // A constraint along the line while it is flat survives the step to two dimensions.
  const auto made = cdt.add_constraint(ids[order[3]], ids[order[6]]);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made.front().from, ids[order[3]]);
  EXPECT_EQ(made.back().to, ids[order[6]]);
  ASSERT_TRUE(cdt.insert({0, 0}).has_value());
  EXPECT_EQ(cdt.inner_face_count(), pts.size() - 1);
  EXPECT_TRUE(valid_cdt(cdt));
  for (int k = 3; k < 6; ++k) {
    const auto e = cdt.find_edge(ids[order[k]], ids[order[k + 1]]);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->constraint);
  }
  EXPECT_FALSE(cdt.find_edge(ids[order[6]], ids[order[7]])->constraint);
}

TEST(CdtPoints, EqualPositionsGiveTheExistingVertex) {
  std::mt19937_64 rng(14);
  for (bool flat : {true, false}) {
    SCOPED_TRACE(flat);
    Cdt cdt;
    std::vector<Vec2> pts = flat ? std::vector<Vec2>{{0, 0}, {1, 1}, {2, 2}} : random_points(rng, 200);
    pts.push_back({0.0, 0.5});
    const auto ids = insert_each(cdt, pts);
    const std::size_t count = cdt.vertex_count();
    for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(cdt.insert(pts[i]), ids[i]);
    EXPECT_EQ(cdt.insert({-0.0, 0.5}), ids.back());  // -0 equals 0
    EXPECT_EQ(cdt.vertex_count(), count);
    EXPECT_TRUE(valid_cdt(cdt));
  }
  Cdt bulk;
  const std::vector<Vec2> twice{{1, 1}, {2, 3}, {1, 1}, {5, 0}, {2, 3}, {-0.0, 0.0}, {0.0, -0.0}};
  const auto ids = bulk.insert_all(twice);
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[1], ids[4]);
  EXPECT_EQ(ids[5], ids[6]);
  EXPECT_EQ(bulk.vertex_count(), 4u);
}

TEST(CdtPoints, RefusesPositionsOutsideTheCoordinateRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double low = 0x1p-142, high = 0x1p201;
  const struct {
    double x, y;
    bool accepted;
  } cases[] = {
      {nan, 0, false},
      {0, inf, false},
      {-inf, 0, false},
      {0, 0, true},
      {-0.0, 1, true},
      {low, -low, true},
      {std::nextafter(low, 0.0), 1, false},
      {1, -std::nextafter(low, 0.0), false},
      {1.793662034335766e-43, 0, true},
      {1e-300, 1, false},
      {high, -high, true},
      {std::nextafter(high, inf), 0, false},
      {0, -3.2138760885179806e60, true},
      {1e300, 0, false},
  };
  Cdt cdt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    SCOPED_TRACE(c.y);
    EXPECT_EQ(Cdt::accepts({c.x, c.y}), c.accepted);
    EXPECT_EQ(cdt.insert({c.x, c.y}).has_value(), c.accepted);
  }
  EXPECT_TRUE(valid_cdt(cdt));
  const auto bulk = Cdt().insert_all(std::vector<Vec2>{{nan, 0}, {1, 2}, {1e300, 1}});
  EXPECT_FALSE(bulk[0].has_value());
  EXPECT_TRUE(bulk[1].has_value());
  EXPECT_FALSE(bulk[2].has_value());
}

// ---------------------------------------------------------------- constraints

struct Snapshot {
  std::vector<std::vector<std::uint32_t>> rows;
  explicit Snapshot(const Cdt& cdt) {
    for (const Face& f : cdt.faces()) {
      rows.push_back({f.corner[0], f.corner[1], f.corner[2], f.opposite[0], f.opposite[1], f.opposite[2],
                      f.constraint[0], f.constraint[1], f.constraint[2]});
    }
  }
  bool operator==(const Snapshot&) const = default;
};

TEST(CdtConstraints, SplitAtVerticesOnTheSegmentAndRefuseCrossings) {
  Cdt cdt;
  const auto pts = grid(5, 5, 1.0);
  const auto ids = insert_each(cdt, pts);
  const auto at = [&](int i, int j) { return ids[j * 5 + i]; };

  const auto diagonal = cdt.add_constraint(at(0, 0), at(4, 4));
  ASSERT_EQ(diagonal.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(diagonal[k], (Edge{at(k, k), at(k + 1, k + 1), true}));
    EXPECT_TRUE(cdt.find_edge(at(k + 1, k + 1), at(k, k))->constraint);
  }
  EXPECT_TRUE(valid_cdt(cdt));

  // Touching the diagonal at a vertex is no crossing.
  const auto anti = cdt.add_constraint(at(0, 4), at(4, 0));
  EXPECT_EQ(anti.size(), 4u);
  EXPECT_TRUE(valid_cdt(cdt));

  // Crossing a constraint edge inside it is refused and changes nothing.
  const Snapshot before(cdt);
  EXPECT_TRUE(cdt.add_constraint(at(0, 1), at(1, 0)).empty());
  EXPECT_FALSE(cdt.add_constraint(at(0, 1), at(1, 2)).empty());  // parallel to the diagonal
  const Snapshot after_parallel(cdt);
  EXPECT_TRUE(cdt.add_constraint(at(1, 0), at(0, 2)).empty());
  EXPECT_EQ(Snapshot(cdt), after_parallel);
  EXPECT_FALSE(before == after_parallel);

  // Adding it again, either way round, finds the same edges.
  const auto again = cdt.add_constraint(at(4, 4), at(2, 2));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], (Edge{at(4, 4), at(3, 3), true}));
  EXPECT_TRUE(cdt.add_constraint(at(0, 0), at(0, 0)).empty());
  EXPECT_TRUE(cdt.add_constraint(at(0, 0), 999).empty());
  EXPECT_TRUE(valid_cdt(cdt));
}

// Three nested square rings as constraints among scattered points: the odd faces are those
// between the outer ring and the hole, and those on the island within the hole, in faces() order.
TEST(CdtConstraints, OddFacesAreTheFacesWithinAnOddNumberOfRings) {
  std::mt19937_64 rng(41);
  for (int round = 0; round < 4; ++round) {
    Cdt cdt;
    const auto square = [&](double lo, double hi) {
      std::vector<VertexId> ring;
      for (int k = 0; k < 4; ++k) ring.push_back(*cdt.insert({lo + (hi - lo) * (k / 4.0), lo}));
      for (int k = 0; k < 4; ++k) ring.push_back(*cdt.insert({hi, lo + (hi - lo) * (k / 4.0)}));
      for (int k = 0; k < 4; ++k) ring.push_back(*cdt.insert({hi - (hi - lo) * (k / 4.0), hi}));
      for (int k = 0; k < 4; ++k) ring.push_back(*cdt.insert({lo, hi - (hi - lo) * (k / 4.0)}));
      return ring;
    };
    const std::vector<std::vector<VertexId>> rings{square(0.1, 0.9), square(0.3, 0.7), square(0.4, 0.6)};
    for (const Vec2& p : random_points(rng, 300)) ASSERT_TRUE(cdt.insert(p).has_value());
    for (const auto& ring : rings)
      for (std::size_t k = 0; k < ring.size(); ++k) ASSERT_TRUE(cdt.constrain(ring[k], ring[(k + 1) % ring.size()]));
    ASSERT_TRUE(valid_cdt(cdt));

    const auto within = [](const Vec2& g, double lo, double hi) { return g.x > lo && g.x < hi && g.y > lo && g.y < hi; };
    std::vector<std::array<VertexId, 3>> expected;
    const std::vector<Face> faces = cdt.faces();
    for (std::size_t f = 1; f < faces.size(); ++f) {
      const Vec2 g = (cdt.position(faces[f].corner[0]) + cdt.position(faces[f].corner[1]) +
                      cdt.position(faces[f].corner[2])) *
                     (1.0 / 3.0);
      const int depth = (within(g, 0.1, 0.9) ? 1 : 0) + (within(g, 0.3, 0.7) ? 1 : 0) + (within(g, 0.4, 0.6) ? 1 : 0);
      if (depth % 2 == 1) expected.push_back({faces[f].corner[0], faces[f].corner[1], faces[f].corner[2]});
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(cdt.odd_faces(), expected) << "round " << round;
  }
}

TEST(CdtConstraints, OddFacesOfCollinearPointsOrNoConstraintsAreNone) {
  Cdt line;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(line.insert({static_cast<double>(i), 2.0 * i}).has_value());
  ASSERT_TRUE(line.constrain(0, 4));
  EXPECT_TRUE(line.odd_faces().empty());

  Cdt open;
  for (const Vec2& p : grid(4, 4, 1.0)) ASSERT_TRUE(open.insert(p).has_value());
  EXPECT_TRUE(open.odd_faces().empty());
}

TEST(CdtConstraints, LongConstraintThroughManyTriangles) {
  std::mt19937_64 rng(15);
  Cdt cdt;
  auto pts = random_points(rng, 2000);
  pts.push_back({0.0001, 0.5});
  pts.push_back({0.9999, 0.5003});
  const auto ids = cdt.insert_all(pts);
  const auto made = cdt.add_constraint(*ids[2000], *ids[2001]);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].constraint);
  EXPECT_TRUE(cdt.find_edge(*ids[2000], *ids[2001])->constraint);
  EXPECT_TRUE(valid_cdt(cdt));
}

TEST(CdtConstraints, PointsInsertedOnAConstraintSplitIt) {
  Cdt cdt;
  const auto ids = insert_each(cdt, {{0, 0}, {8, 0}, {0, 8}, {8, 8}, {4, -1}, {4, 9}});
  ASSERT_EQ(cdt.add_constraint(ids[0], ids[3]).size(), 1u);
  const auto mid = cdt.insert({4, 4});
  const auto quarter = cdt.insert({2, 2});
  ASSERT_TRUE(mid && quarter);
  EXPECT_TRUE(cdt.find_edge(ids[0], *quarter)->constraint);
  EXPECT_TRUE(cdt.find_edge(*quarter, *mid)->constraint);
  EXPECT_TRUE(cdt.find_edge(*mid, ids[3])->constraint);
  EXPECT_FALSE(cdt.find_edge(ids[0], ids[3]).has_value());
  EXPECT_TRUE(valid_cdt(cdt));
  // A point on an ordinary edge next to the constraint leaves the flags alone.
  ASSERT_TRUE(cdt.insert({0, 4}).has_value());
  EXPECT_TRUE(valid_cdt(cdt));
}

// Whether segments p-q and r-s cross at one point inside both.
bool properly_cross(const Vec2& p, const Vec2& q, const Vec2& r, const Vec2& s) {
  const int a = exact_orient(p, q, r), b = exact_orient(p, q, s), c = exact_orient(r, s, p), d = exact_orient(r, s, q);
  return a * b < 0 && c * d < 0;
}

bool on_segment(const Vec2& p, const Vec2& q, const Vec2& x) {
  return exact_orient(p, q, x) == 0 && std::min(p.x, q.x) <= x.x && x.x <= std::max(p.x, q.x) &&
         std::min(p.y, q.y) <= x.y && x.y <= std::max(p.y, q.y);
}

TEST(CdtConstraints, RandomBatchesOfPointsAndConstraintsStayValid) {
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(100 + seed);
    const bool integer = seed % 2 == 0;  // integer coordinates give many degenerate cases
    Cdt cdt;
    std::vector<std::pair<VertexId, VertexId>> accepted;
    for (int batch = 0; batch < 8; ++batch) {
      for (int i = 0; i < 40; ++i) {
        const Vec2 p = integer ? Vec2{static_cast<double>(below(rng, 30)), static_cast<double>(below(rng, 30))}
                               : Vec2{unit(rng), unit(rng)};
        ASSERT_TRUE(cdt.insert(p).has_value());
      }
      for (int i = 0; i < 12; ++i) {
        const auto a = static_cast<VertexId>(below(rng, cdt.vertex_count()));
        const auto b = static_cast<VertexId>(below(rng, cdt.vertex_count()));
        if (a == b) continue;
        const Snapshot before(cdt);
        const auto made = cdt.add_constraint(a, b);
        const Vec2 pa = cdt.position(a), pb = cdt.position(b);
        if (made.empty()) {
          EXPECT_EQ(Snapshot(cdt), before);
          bool crosses = false;
          for (const Face& f : cdt.faces()) {
            for (int k = 0; k < 3; ++k) {
              if (f.corner[0] != no_vertex && f.constraint[k] &&
                  properly_cross(pa, pb, cdt.position(f.corner[k]), cdt.position(f.corner[(k + 1) % 3])))
                crosses = true;
            }
          }
          EXPECT_TRUE(crosses) << "refused " << a << "-" << b << " without a crossing";
          continue;
        }
        accepted.emplace_back(a, b);
        EXPECT_EQ(made.front().from, a);
        EXPECT_EQ(made.back().to, b);
        for (std::size_t k = 0; k < made.size(); ++k) {
          if (k > 0) {
            EXPECT_EQ(made[k].from, made[k - 1].to);
          }
          EXPECT_TRUE(on_segment(pa, pb, cdt.position(made[k].to)));
        }
      }
      ASSERT_TRUE(valid_cdt(cdt)) << "batch " << batch;
      // Every accepted segment is still covered by constraint edges between the vertices on it.
      for (const auto& [a, b] : accepted) {
        const Vec2 pa = cdt.position(a), pb = cdt.position(b);
        std::vector<VertexId> on;
        for (VertexId v = 0; v < cdt.vertex_count(); ++v) {
          if (on_segment(pa, pb, cdt.position(v))) on.push_back(v);
        }
        std::sort(on.begin(), on.end(), [&](VertexId u, VertexId w) {
          const Vec2 pu = cdt.position(u), pw = cdt.position(w);
          return pa.x != pb.x ? (pu.x < pw.x) == (pa.x < pb.x) : (pu.y < pw.y) == (pa.y < pb.y);
        });
        for (std::size_t k = 0; k + 1 < on.size(); ++k) {
          const auto e = cdt.find_edge(on[k], on[k + 1]);
          ASSERT_TRUE(e.has_value());
          EXPECT_TRUE(e->constraint);
        }
      }
    }
  }
}

// `constrain` makes the change `add_constraint` makes, step by step, and holds exactly when the
// list would not be empty: two triangulations fed the same points and segments, one through
// each, stay equal face for face. Segments come while the points are still on one line, as edges
// already there, across many triangles, through vertices, crossing earlier constraints (refused),
// twice, reversed and degenerate; integer coordinates give many points on segments.
TEST(CdtConstraints, ConstrainChangesWhatAddConstraintChanges) {
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(700 + seed);
    Cdt listed, quiet;
    const auto both = [&](VertexId a, VertexId b) {
      const bool made = !listed.add_constraint(a, b).empty();
      EXPECT_EQ(quiet.constrain(a, b), made) << a << "-" << b;
      return made;
    };
    // On one line: no triangles yet.
    for (int i = 0; i < 5; ++i) {
      const Vec2 p{static_cast<double>(i * 3 % 5), static_cast<double>(i * 3 % 5)};
      ASSERT_EQ(listed.insert(p), quiet.insert(p));
    }
    EXPECT_TRUE(both(0, 3));
    EXPECT_FALSE(both(1, 1));
    EXPECT_FALSE(both(2, 99));
    std::size_t made = 0, refused = 0;
    for (int batch = 0; batch < 6; ++batch) {
      for (int i = 0; i < 30; ++i) {
        const Vec2 p{static_cast<double>(below(rng, 20)), static_cast<double>(below(rng, 20))};
        ASSERT_EQ(listed.insert(p), quiet.insert(p));
      }
      for (int i = 0; i < 15; ++i) {
        const auto a = static_cast<VertexId>(below(rng, listed.vertex_count() + 1));
        const auto b = static_cast<VertexId>(below(rng, listed.vertex_count()));
        (both(a, b) ? made : refused) += 1;
        if (i % 5 == 0) both(b, a);
      }
      ASSERT_EQ(Snapshot(quiet), Snapshot(listed)) << "batch " << batch;
    }
    EXPECT_GT(made, 10u);
    EXPECT_GT(refused, 5u);
    EXPECT_TRUE(valid_cdt(quiet));
  }
}


// ---------------------------------------------------------------- pinned listings

// The face listing is more than the triangulation: the order of the faces, the corner each face
// starts from and the vertex numbers follow from the order of insertions, splits and flips, and
// meshes built on the listing keep that order. A change to how the flips are carried out (data
// layout, fewer reads) must leave all of it as it was, ties between cocircular points included.
// The digests below were taken from the listings of the straightforward implementation.
// Point sets for the pinned listings: a grid full of cocircular quadruples, an anisotropic jittered
// grid like a parameter-space mesh of a long thin face, random points and small integer
// coordinates with duplicates.
std::uint64_t listing_digest(const Cdt& cdt, const std::vector<std::optional<VertexId>>& ids) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (16 * i)) & 0xffffu;
      h *= 0x100000001b3ull;
    }
  };
  for (const auto& id : ids) mix(id ? *id : 0xffffffffull);
  for (const Face& f : cdt.faces()) {
    for (int i = 0; i < 3; ++i) {
      mix(f.corner[i]);
      mix(f.opposite[i]);
      mix(f.constraint[i] ? 1 : 0);
    }
  }
  return h;
}

struct ListingCase {
  const char* name;
  std::vector<Vec2> points;
};

std::vector<ListingCase> listing_cases() {
  std::mt19937_64 rng(31);
  std::vector<ListingCase> cases;
  std::vector<Vec2> square;
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 50; ++i) square.push_back({i * 0.125, j * 0.125});
  cases.push_back({"square grid", square});
  std::vector<Vec2> thin;
  for (int j = 0; j < 60; ++j)
    for (int i = 0; i < 80; ++i)
      thin.push_back({(i + 0.5 * (j % 2)) / 80.0 + 5e-7 * (unit(rng) - 0.5), j * 2e-5 + 5e-7 * (unit(rng) - 0.5)});
  cases.push_back({"thin jittered grid", thin});
  std::vector<Vec2> random;
  for (int i = 0; i < 3000; ++i) random.push_back({unit(rng), unit(rng)});
  cases.push_back({"random", random});
  std::vector<Vec2> coarse;
  for (int i = 0; i < 2000; ++i) coarse.push_back({static_cast<double>(below(rng, 40)), static_cast<double>(below(rng, 25))});
  cases.push_back({"small integers", coarse});
  return cases;
}

// Constraints between points of the set taken in a fixed stride (some cross earlier ones and are
// refused), then more points inserted among them: the flagged flips.
void constrain_then_insert(Cdt& cdt, std::vector<std::optional<VertexId>>& ids, const std::vector<Vec2>& points) {
  const std::size_t n = points.size();
  for (std::size_t k = 0; k < 60; ++k) {
    const auto& a = ids[(k * 97) % n];
    const auto& b = ids[(k * 97 + 13 + k % 7) % n];
    if (a && b && *a != *b) cdt.constrain(*a, *b);
  }
  for (std::size_t k = 0; k < 300; ++k) {
    const Vec2& p = points[(k * 61) % n];
    const Vec2& q = points[(k * 61 + 5) % n];
    ids.push_back(cdt.insert({(p.x + q.x) * 0.5, (p.y + q.y) * 0.5}));
  }
}

TEST(CdtListing, FaceListingsStayAsPinned) {
  struct Expected {
    std::uint64_t all, constrained, each;
  };
  const Expected expected[] = {
      {0x28d339a336df4db9ull, 0x9521ac5c2f0d47d1ull, 0xf26c20df639b45b9ull},
      {0x541a525643447680ull, 0xa353692ce6d9c283ull, 0x2f380e63166f44a1ull},
      {0x20508a8bd783cb10ull, 0x7033cdcf0c0109f3ull, 0x72ece283ba62fc89ull},
      {0x0e1e8d1a796093f8ull, 0x2a2537194a8735afull, 0x86544cf59f67d1b3ull},
  };
  const std::vector<ListingCase> cases = listing_cases();
  ASSERT_EQ(cases.size(), std::size(expected));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<Vec2>& points = cases[i].points;
    {
      Cdt cdt;
      const auto ids = cdt.insert_all(points);
      EXPECT_EQ(listing_digest(cdt, ids), expected[i].all) << "insert_all";
    }
    {
      Cdt cdt;
      auto ids = cdt.insert_all(points);
      constrain_then_insert(cdt, ids, points);
      EXPECT_TRUE(valid_cdt(cdt));
      EXPECT_EQ(listing_digest(cdt, ids), expected[i].constrained) << "constrained";
    }
    {
      Cdt cdt;
      std::vector<std::optional<VertexId>> ids;
      for (const Vec2& p : points) ids.push_back(cdt.insert(p));
      EXPECT_EQ(listing_digest(cdt, ids), expected[i].each) << "one at a time";
    }
  }
}


// Until a constraint is set the Lawson pass neither reads nor copies the constraint flags. A
// constraint on a hull edge of a square around the points blocks no flip, so a triangulation
// holding one takes the flag-reading pass over the same insertions: both listings must agree
// entry for entry, the flags apart, for bulk and one-at-a-time insertion.
TEST(CdtListing, FlagFreeFlipsMatchTheFlaggedOnes) {
  std::vector<ListingCase> cases = listing_cases();
  cases.push_back({"cocircular", circle65()});
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool bulk : {true, false}) {
      SCOPED_TRACE(bulk ? "insert_all" : "insert");
      Cdt plain, flagged;
      const Vec2 square[] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
      for (const Vec2& p : square) ASSERT_EQ(plain.insert(p), flagged.insert(p));
      ASSERT_TRUE(flagged.constrain(0, 1));
      if (bulk) {
        ASSERT_EQ(plain.insert_all(c.points), flagged.insert_all(c.points));
      } else {
        for (const Vec2& p : c.points) ASSERT_EQ(plain.insert(p), flagged.insert(p));
      }
      const std::vector<Face> a = plain.faces(), b = flagged.faces();
      ASSERT_EQ(a.size(), b.size());
      int flags = 0;
      for (std::size_t f = 0; f < a.size(); ++f) {
        for (int i = 0; i < 3; ++i) {
          ASSERT_EQ(a[f].corner[i], b[f].corner[i]) << "face " << f;
          ASSERT_EQ(a[f].opposite[i], b[f].opposite[i]) << "face " << f;
          EXPECT_FALSE(a[f].constraint[i]);
          flags += b[f].constraint[i] ? 1 : 0;
        }
      }
      EXPECT_EQ(flags, 1);
    }
  }
}

}  // namespace
}  // namespace orvalinth_brep::delaunay
