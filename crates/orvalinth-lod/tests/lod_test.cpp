// Quadric simplification: exact collapse order on small meshes, locked vertices, level chains on
// a 100k-triangle mesh measured by their Hausdorff distance, and the distance measure itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <set>

#include "orvalinth_lod/lod.hpp"
#include "orvalinth_peers/scenes.hpp"

namespace {

using orvalinth::mesh::Mesh;
using orvalinth::math::Vec3;
using namespace orvalinth_lod;

// An n x n grid of unit quads in the plane z = height, two triangles each, counter-clockwise.
Mesh grid(std::uint32_t n, double height = 0) {
  Mesh m;
  for (std::uint32_t y = 0; y <= n; ++y) {
    for (std::uint32_t x = 0; x <= n; ++x) m.positions.push_back({double(x), double(y), height});
  }
  // Vertices are numbered row by row with n + 1 per row, so for n = 3 the point (1, 2) is vertex 2
  // * 4 + 1 = 9.
  auto at = [n](std::uint32_t x, std::uint32_t y) { return y * (n + 1) + x; };
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      m.push_triangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
      m.push_triangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
    }
  }
  return m;
}

// The diagonal runs from 0 to 2, so those corners belong to both triangles and corners 1 and 3 to
// one each.
Mesh unit_square() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

TEST(Simplify, UnitSquareMergesVertexZeroIntoOne) {
  // Collapsing 0 into 1 leaves the border line x = 0 at distance 1 with weight 1000 * 0.5 = 500,
  // so the error is 500. Face planes weigh 1 at vertex 0 and 0.5 at vertex 1, and the two border
  // edges at each add 1000, giving 1001 + 1000.5 = 2001.5. The other three sides tie with this
  // one, and the smaller removed vertex decides. Triangle 0 1 2 vanishes and 0 2 3 becomes 1 2 3.
  const auto lv = levels(unit_square(), 1);
  ASSERT_EQ(lv.size(), 1u);
  EXPECT_EQ(lv[0].indices, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_NEAR(lv[0].error, std::sqrt(500.0 / 2001.5), 1e-12);
  EXPECT_NEAR(lv[0].error, 0.49981, 1e-5);
}

TEST(Simplify, CandidateOrderIsTotal) {
  // The fields are error, error per weight, the versions of the removed and the kept vertex, then
  // the removed and the kept vertex themselves.
  const Candidate a{1.0, 0.1, 0, 0, 5, 7};
  struct Case {
    const char* name;
    Candidate b;
    bool a_first;
  };
  const Case cases[] = {
      {"smaller error first", {2.0, 0.0, 0, 0, 0, 0}, true},
      {"larger error last", {0.5, 0.9, 9, 9, 9, 9}, false},
      {"tie: smaller removed first", {1.0, 0.1, 0, 0, 6, 0}, true},
      {"tie: then smaller kept", {1.0, 0.1, 0, 0, 5, 6}, false},
      {"negative zero before zero", {-0.0, 0, 0, 0, 0, 0}, false},
      {"NaN after everything", {std::nan(""), 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later(c.b, a), c.a_first);
    EXPECT_EQ(later(a, c.b), !c.a_first);
  }
  // A heap comparator must be a strict order, so a candidate never comes after itself.
  EXPECT_FALSE(later(a, a));
}

TEST(Simplify, LevelTargets) {
  struct Case {
    std::uint32_t n;  // grid side: 2 n^2 triangles
    std::vector<std::uint64_t> at_most;
  };
  // 2 x 7 x 7 = 98 triangles: targets 24, 6, 1. A grid of 2 triangles: targets 1, 1, 1 (as for
  // every mesh of fewer than eight).
  const Case cases[] = {{7, {24, 6, 1}}, {1, {1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto lv = levels(grid(c.n), 3);
    ASSERT_EQ(lv.size(), 3u);
    // The bound is an upper one because a single collapse can remove two triangles at once and
    // step past the target.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(lv[i].indices.size() / 3, c.at_most[i]) << i;
  }
}

TEST(Simplify, LockedVerticesStay) {
  {
    SCOPED_TRACE("everything locked: the input's usable triangles, error 0");
    Mesh m = grid(3);
    m.indices.insert(m.indices.end(), {0, 0, 1, 0, 1, 99});  // repeated and out-of-range: left out
    const auto [indices, error] = simplify_locked_measured(m, 1, std::vector<bool>(m.positions.size(), true));
    // With both ends of every edge locked there is nothing to collapse, so the target of 1 is not
    // reached and the triangles keep their input order. Only the six indices appended above are
    // missing.
    EXPECT_EQ(indices, std::vector<std::uint32_t>(m.indices.begin(), m.indices.end() - 6));
    EXPECT_EQ(error, 0.0);
  }
  {
    SCOPED_TRACE("border locked: every border vertex survives");
    const std::uint32_t n = 10;
    const Mesh m = grid(n);
    std::vector<bool> locked(m.positions.size(), false);
    for (std::uint32_t i = 0; i < m.positions.size(); ++i) {
      const auto& p = m.positions[i];
      locked[i] = p.x == 0 || p.y == 0 || p.x == n || p.y == n;
    }
    // A target of 2 cannot be met here: two triangles name at most six vertices, while the 40 on
    // the border must all remain. The run has to end by itself once no collapse is possible.
    const auto [indices, error] = simplify_locked_measured(m, 2, locked);
    EXPECT_LT(indices.size(), m.indices.size());
    const std::set<std::uint32_t> used(indices.begin(), indices.end());
    for (std::uint32_t i = 0; i < locked.size(); ++i) {
      if (locked[i]) {
        EXPECT_TRUE(used.count(i)) << i;
      }
    }
    EXPECT_GE(error, 0.0);
  }
  {
    SCOPED_TRACE("a short locked list leaves the rest free");
    // The list covers vertex 0 alone; vertices 1 to 3 count as unlocked, so one collapse still
    // brings the square down to one triangle.
    const auto [indices, error] = simplify_locked_measured(unit_square(), 1, {false});
    EXPECT_EQ(indices.size(), 3u);
    (void)error;
  }
}

TEST(Simplify, EmptyAndUnreferenced) {
  Mesh m = unit_square();
  m.positions.insert(m.positions.begin(), Vec3{5, 5, 5});  // vertex 0 used by nothing
  // Every index moves up by one to follow the vertex inserted at the front, leaving 1 to 4 in use
  // out of five positions.
  for (auto& i : m.indices) ++i;
  const auto lv = levels(m, 2);
  for (const auto& l : lv) {
    EXPECT_EQ(std::count(l.indices.begin(), l.indices.end(), 0u), 0);
    for (const auto i : l.indices) EXPECT_LT(i, 5u);
  }
  Mesh nothing;
  nothing.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // The three points lie on one line, so the only triangle is dropped on input and each level is
  // empty with error 0.
  nothing.indices = {0, 1, 2};  // zero area
  for (const auto& l : levels(nothing, 3)) {
    EXPECT_TRUE(l.indices.empty());
    EXPECT_EQ(l.error, 0.0);
  }
}

TEST(Simplify, NoTriangleTurnsOver) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 1.0, 40, 60);
  for (const auto& l : levels(m, 3)) {
    for (std::size_t t = 0; t < l.indices.size(); t += 3) {
      const Vec3 a = m.positions[l.indices[t]], b = m.positions[l.indices[t + 1]], c = m.positions[l.indices[t + 2]];
      // The sphere is centred on the origin, so a + b + c points outward and its dot product with
      // the face normal is positive for an outward triangle. The strict comparison also rejects a
      // triangle that has shrunk to zero area.
      EXPECT_GT((b - a).cross(c - a).dot(a + b + c), 0.0) << t;
    }
  }
}

TEST(Simplify, HundredThousandTriangleChain) {
  // 2 x 250 x 200 = 100000 triangles of a bumpy closed sphere.
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 10.0, 201, 250, 12);
  const std::uint64_t f = m.indices.size() / 3;
  ASSERT_EQ(f, 100000u);
  const auto lv = levels(m, 3);
  ASSERT_EQ(lv.size(), 3u);
  std::uint64_t target = f;
  double previous = 0;
  for (std::size_t i = 0; i < lv.size(); ++i) {
    // Integer division gives targets of 25000, 6250 and 1562.
    target /= 4;
    const std::uint64_t count = lv[i].indices.size() / 3;
    EXPECT_LE(count, target) << "level " << i + 1;
    // Each level continues from the one before and its error is the largest seen so far, so it can
    // stay equal but not fall.
    EXPECT_GE(lv[i].error, previous);
    previous = lv[i].error;
    // Levels refer to the input's vertices by their old numbers, which is why the same positions
    // serve both sides.
    const double distance = hausdorff(m.positions, m.indices, m.positions, lv[i].indices);
    std::cout << "level " << i + 1 << ": " << count << " triangles (target " << target << "), error "
              << lv[i].error << ", Hausdorff " << distance << "\n";
    EXPECT_LT(distance, 1.5);  // the relief is 0.5 high on a radius of 10
  }
}

// The collapse rules written plainly: one binary heap of every candidate in the documented
// order (`later`), vertex versions, per-vertex face lists that grow by appending. The state of
// the library keeps the same rules with other data structures; both must make the same
// collapses.
class PlainState {
 public:
  // Builds everything run() starts from, in an order that matters: faces, then face lists, then
  // quadrics, then candidates, since push() evaluates finished quadrics. Only a reference to the
  // mesh's positions is kept, so the mesh must outlive this object.
  PlainState(const Mesh& m, const std::vector<bool>& locked) : positions_(m.positions) {
    const std::size_t n = positions_.size();
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
      const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
      // The range test comes before normal() below, which would otherwise read past the positions.
      if (a >= n || b >= n || c >= n || a == b || b == c || a == c) continue;
      if (normal(a, b, c).length_squared() <= 0) continue;
      faces_.push_back({a, b, c});
    }
    alive_.assign(faces_.size(), true);
    live_ = faces_.size();
    lists_.resize(n);
    for (std::uint32_t f = 0; f < faces_.size(); ++f)
      for (std::uint32_t v : faces_[f]) lists_[v].push_back(f);
    parent_.resize(n);
    for (std::uint32_t v = 0; v < n; ++v) parent_[v] = v;
    version_.assign(n, 0);
    q_.assign(n, {});
    locked_.assign(n, false);
    // Entries beyond the end of a short list stay false, and entries beyond the last vertex are
    // ignored.
    for (std::size_t v = 0; v < n && v < locked.size(); ++v) locked_[v] = locked[v];
    for (const auto& f : faces_) {
      const Vec3 nrm = normal(f[0], f[1], f[2]);
      const double len = nrm.length();
      const Vec3 u = nrm / len;
      // Each corner receives the face's plane weighted by its area, which is half the length of
      // the cross product.
      for (std::uint32_t v : f) add(q_[v], u, -u.dot(positions_[f[0]]), len / 2);
    }
    // Counts the faces that contain both a and b. One means a border edge, two an inner edge.
    const auto uses = [&](std::uint32_t a, std::uint32_t b) {
      int count = 0;
      for (std::uint32_t g : lists_[a]) count += has(faces_[g], b);
      return count;
    };
    for (const auto& f : faces_) {
      const Vec3 nrm = normal(f[0], f[1], f[2]);
      const double len = nrm.length();
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t i = f[k], j = f[(k + 1) % 3];
        if (uses(i, j) != 1) continue;
        // A border edge gets an extra plane that contains the edge and stands at right angles to
        // its face. Inside a flat region the face planes alone would let the outline shrink at no
        // cost; this plane makes leaving the edge's line expensive.
        Vec3 kv = (nrm / len).cross(positions_[j] - positions_[i]);
        if (kv.length_squared() == 0) continue;
        kv = kv / std::sqrt(kv.length_squared());
        // The weight is 1000 times the face's area, so 500 for a triangle of the unit square. Both
        // ends get the same plane, as it passes through both.
        add(q_[i], kv, -kv.dot(positions_[i]), 1000 * len / 2);
        add(q_[j], kv, -kv.dot(positions_[i]), 1000 * len / 2);
      }
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const auto& f : faces_)
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = f[k], b = f[(k + 1) % 3];
        // An edge shared by two faces is pushed once, in the direction in which it is first met.
        // That direction matters, because push() removes its first argument when both ends cost
        // the same.
        if (seen.insert({std::min(a, b), std::max(a, b)}).second) push(a, b);
      }
  }

  // Collapses edges until at most target faces live or no candidate remains. State carries over
  // between calls, so calling it with falling targets yields a chain of levels.
  void run(std::uint64_t target) {
    while (live_ > target && !heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const Candidate c = heap_.back();
      heap_.pop_back();
      // A collapse raises the versions of both its vertices, which makes every older candidate
      // naming either of them stale. Stale entries stay in the heap and are discarded here instead
      // of being searched for.
      if (version_[c.removed] != c.removed_version || version_[c.kept] != c.kept_version) continue;
      std::vector<std::uint32_t> around;
      for (std::uint32_t f : lists_[c.removed])
        if (alive_[f]) around.push_back(f);
      bool flips = false;
      for (std::uint32_t f : around) {
        // Faces containing both ends vanish in the collapse, so their orientation does not matter.
        if (has(faces_[f], c.kept)) continue;
        auto moved = faces_[f];
        for (auto& x : moved) x = x == c.removed ? c.kept : x;
        // A product of zero or less means the face would turn by 90 degrees or more, or lose its
        // area.
        flips = flips || normal(faces_[f][0], faces_[f][1], faces_[f][2]).dot(normal(moved[0], moved[1], moved[2])) <= 0;
      }
      // The candidate is dropped before anything has changed. The edge gets another chance only if
      // a later collapse keeps one of its ends and pushes it again with new costs.
      if (flips) continue;
      // The heap is ordered by total error, not by error per weight, so accepted normalized values
      // may go up and down and the maximum has to be kept.
      error_ = std::max(error_, c.normalized);
      for (std::uint32_t f : around) {
        if (has(faces_[f], c.kept)) {
          alive_[f] = false;
          --live_;
        } else {
          // The corner is replaced in place, which preserves the winding and the face's position
          // in the output. The kept vertex did not have this face before, so its list gains no
          // duplicate.
          for (auto& x : faces_[f]) x = x == c.removed ? c.kept : x;
          lists_[c.kept].push_back(f);
        }
      }
      // All eleven entries are summed: the ten coefficients and the total weight.
      for (int i = 0; i < 11; ++i) q_[c.kept][i] += q_[c.removed][i];
      parent_[c.removed] = c.kept;
      ++version_[c.removed];
      ++version_[c.kept];
      // Two faces around the kept vertex usually share a neighbour; the set makes sure each edge
      // is pushed once. These candidates must follow the version increments above, or they would
      // be stale at once.
      std::set<std::uint32_t> near;
      for (std::uint32_t f : lists_[c.kept])
        if (alive_[f])
          for (std::uint32_t v : faces_[f])
            if (v != c.kept) near.insert(v);
      for (std::uint32_t v : near) push(c.kept, v);
    }
  }

  std::vector<std::uint32_t> indices() const {
    std::vector<std::uint32_t> out;
    for (std::size_t f = 0; f < faces_.size(); ++f)
      if (alive_[f]) out.insert(out.end(), faces_[f].begin(), faces_[f].end());
    return out;
  }
  double error() const { return std::sqrt(error_); }
  std::uint64_t live() const { return live_; }

 private:
  using Q = std::array<double, 11>;
  static bool has(const std::array<std::uint32_t, 3>& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }
  // Not normalized: its length is twice the triangle's area, and it is zero for a degenerate
  // triangle.
  Vec3 normal(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    return (positions_[b] - positions_[a]).cross(positions_[c] - positions_[a]);
  }
  // Adds w times the squared distance to the plane u.p + d = 0, stored as the ten distinct
  // products of a symmetric 4 x 4 matrix, row by row. Entry 10 sums the weights. u must have unit
  // length for the result to be a distance.
  static void add(Q& q, const Vec3& u, double d, double w) {
    const double terms[10][2] = {{u.x, u.x}, {u.x, u.y}, {u.x, u.z}, {u.x, d}, {u.y, u.y},
                                 {u.y, u.z}, {u.y, d},   {u.z, u.z}, {u.z, d}, {d, d}};
    for (int i = 0; i < 10; ++i) q[i] += w * terms[i][0] * terms[i][1];
    q[10] += w;
  }
  // Off-diagonal products are stored once and so count twice. For u = (1, 0, 0), d = -1 and w =
  // 500, the origin gives q[9] = 500, its squared distance 1 times the weight.
  static double at(const Q& q, const Vec3& p) {
    const double x = p.x, y = p.y, z = p.z;
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
  }
  void push(std::uint32_t a, std::uint32_t b) {
    if (a == b || (locked_[a] && locked_[b])) return;
    Q q;
    for (int i = 0; i < 10; ++i) q[i] = q_[a][i] + q_[b][i];
    double ea = at(q, positions_[a]), eb = at(q, positions_[b]);
    // Rounding can take a sum of squares slightly below zero; such values, and NaN, become 0 so
    // that they do not disturb the heap order.
    ea = ea > 0 ? ea : 0;
    eb = eb > 0 ? eb : 0;
    // A locked end always stays. With both ends free, the vertex whose position costs less is
    // kept, and on a tie a is removed.
    const bool a_goes = locked_[b] || (!locked_[a] && ea >= eb);
    const std::uint32_t removed = a_goes ? a : b, kept = a_goes ? b : a;
    const double error = a_goes ? eb : ea, weight = q_[a][10] + q_[b][10];
    // The versions are recorded as they are now, so run() can tell whether either vertex has
    // changed since.
    heap_.push_back({error, weight > 0 ? error / weight : 0, version_[removed], version_[kept], removed, kept});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }

  const std::vector<Vec3>& positions_;
  std::vector<std::array<std::uint32_t, 3>> faces_;
  std::vector<bool> alive_;
  std::uint64_t live_ = 0;
  // Faces per vertex. Dead faces are not taken out, so readers in run() check alive_ first.
  std::vector<std::vector<std::uint32_t>> lists_;
  std::vector<std::uint32_t> parent_, version_;
  std::vector<Q> q_;
  std::vector<bool> locked_;
  std::vector<Candidate> heap_;
  // Largest squared error per weight so far; error() takes the root to turn it into a length.
  double error_ = 0;
};

TEST(Simplify, SameCollapsesAsThePlainRules) {
  // A noisy open grid with holes, and a closed relief sphere of 100,000 triangles (more
  // candidates than the state's heap holds at once), each through a three-level chain and a
  // locked run.
  Mesh noisy = grid(60);
  for (std::size_t i = 0; i < noisy.positions.size(); ++i) {
    noisy.positions[i].x += 0.3 * std::sin(i * 1.7);
    noisy.positions[i].y += 0.3 * std::cos(i * 2.3);
    noisy.positions[i].z = 0.4 * std::sin(i * 0.37);
  }
  // Repeating a corner makes triangles 0, 13, 26 and so on degenerate. They are dropped on input,
  // and the edges around each gap become border edges.
  for (std::size_t t = 0; t < noisy.indices.size(); t += 3 * 13) noisy.indices[t + 1] = noisy.indices[t];  // holes
  const Mesh sphere = orvalinth_peers::sphere({0, 0, 0}, 10.0, 201, 250, 12);
  for (const Mesh* m : {static_cast<const Mesh*>(&noisy), &sphere}) {
    SCOPED_TRACE(m->indices.size() / 3);
    PlainState plain(*m, {});
    const auto lv = levels(*m, 3);
    // Levels are counted from the usable triangles, not from the index count, which still includes
    // the degenerate ones.
    std::uint64_t target = plain.live();  // the usable triangles
    for (std::size_t i = 0; i < lv.size(); ++i) {
      target = std::max<std::uint64_t>(1, target / 4);
      plain.run(target);
      // Indices and errors are compared exactly, so the library must add and evaluate its quadrics
      // in an order that rounds the same way; a difference in the last bit can change a tie and
      // every collapse after it.
      EXPECT_EQ(lv[i].indices, plain.indices()) << "level " << i + 1;
      EXPECT_EQ(lv[i].error, plain.error()) << "level " << i + 1;
    }
    std::vector<bool> locked(m->positions.size());
    // Locks vertices 3, 10, 17 and so on, which mixes edges with no, one and two locked ends.
    for (std::size_t v = 0; v < locked.size(); ++v) locked[v] = v % 7 == 3;
    PlainState plain_locked(*m, locked);
    const std::uint64_t quarter = plain_locked.live() / 4;
    plain_locked.run(quarter);
    const auto [indices, error] = simplify_locked_measured(*m, quarter, locked);
    EXPECT_EQ(indices, plain_locked.indices());
    EXPECT_EQ(error, plain_locked.error());
  }
}

TEST(Hausdorff, KnownDistances) {
  const Mesh a = grid(6);
  const Mesh lifted = grid(6, 0.5);
  EXPECT_NEAR(hausdorff(a.positions, a.indices, a.positions, a.indices), 0.0, 1e-12);
  EXPECT_NEAR(hausdorff(a.positions, a.indices, lifted.positions, lifted.indices), 0.5, 1e-12);
  // A smaller patch: its far corner is sqrt(2) x 3 from the smaller one's nearest point.
  const Mesh small = grid(3);
  // The small grid lies within the large one, so from its side the distance is 0. The result comes
  // from the corner (6, 6), whose nearest point is (3, 3).
  EXPECT_NEAR(hausdorff(a.positions, a.indices, small.positions, small.indices), std::sqrt(18.0), 1e-12);
  // Nothing is near an empty surface, so the distance is infinite, while two empty surfaces count
  // as equal.
  EXPECT_TRUE(std::isinf(hausdorff(a.positions, a.indices, a.positions, {})));
  EXPECT_EQ(hausdorff({}, {}, {}, {}), 0.0);
}

TEST(Simplify, TwoRunsGiveIdenticalLevels) {
  const Mesh m = orvalinth_peers::sphere({0, 0, 0}, 1.0, 30, 40, 5);
  const auto first = levels(m, 3);
  const auto second = levels(m, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    // Exact equality again: a result that depended on addresses, hashing or thread timing would
    // show up here.
    EXPECT_EQ(first[i].indices, second[i].indices);
    EXPECT_EQ(first[i].error, second[i].error);
  }
}

}  // namespace
