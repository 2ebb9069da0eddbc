// Collision fits of meshes built in code, and the convex hulls behind them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <random>

#include "mesh_shapes.hpp"
#include "orvalinth/collision.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth {
namespace {

using collision::Collision;
using collision::CollisionKind;
using math::Vec3;
using mesh::Mesh;
namespace hull = collision::hull;

using std::numbers::pi;

// A closed surface of revolution about z from a profile of (radius, z) pairs running from one pole
// to the other; a zero radius is one vertex. Wound counter-clockwise seen from outside.
Mesh revolved(const std::vector<std::pair<double, double>>& profile, std::uint32_t slices) {
  Mesh m;
  std::vector<std::vector<std::uint32_t>> rings;
  for (const auto& [r, z] : profile) {
    std::vector<std::uint32_t> ring;
    for (std::uint32_t j = 0; j < slices; ++j) {
      if (r == 0 && j > 0) {
        ring.push_back(ring.front());
        continue;
      }
      const double phi = 2 * pi * j / slices;
      ring.push_back(static_cast<std::uint32_t>(m.positions.size()));
      m.positions.push_back({r * std::cos(phi), r * std::sin(phi), z});
    }
    rings.push_back(ring);
  }
  for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
    for (std::uint32_t j = 0; j < slices; ++j) {
      // The modulo joins the last slice to the first, so the seam shares its vertices. At a pole
      // all entries of a ring are one index, so a0 equals a1 or b0 equals b1, and the triangle
      // that would have no area is left out: a cap gets one triangle per slice.
      const std::uint32_t a0 = rings[k][j], a1 = rings[k][(j + 1) % slices];
      const std::uint32_t b0 = rings[k + 1][j], b1 = rings[k + 1][(j + 1) % slices];
      if (a0 != a1) m.push_triangle(a0, b1, a1);
      if (b0 != b1) m.push_triangle(a0, b0, b1);
    }
  }
  // A profile listed from the top down already faces outwards. One listed from the bottom up gives
  // a negative volume, and swapping two corners of each triangle turns the whole surface round.
  if (m.signed_volume() < 0) {
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) std::swap(m.indices[t + 1], m.indices[t + 2]);
  }
  return m;
}

std::vector<std::pair<double, double>> sphere_profile(double r, double z_shift_top, double z_shift_bottom,
                                                      int stacks) {
  // The equator is emitted twice, once per shift, so unequal shifts leave a straight wall between
  // two half spheres: radius 1 with shifts 2 and -2 has poles at z = 3 and -3 and a wall from 2 to
  // -2, the capsule of length 4. With both shifts 0 the two rings coincide and the band between
  // them has no area.
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i <= stacks; ++i) {
    const double theta = pi * i / stacks;
    const double shift = 2 * i < stacks ? z_shift_top : 2 * i > stacks ? z_shift_bottom : 0;
    if (2 * i == stacks) {
      p.emplace_back(r, z_shift_top);
      p.emplace_back(r, z_shift_bottom);
      continue;
    }
    // sin(pi) is not exactly zero in floating point, so the pole radius is written as 0.0.
    // revolved tests for an exact zero and would otherwise make a tiny ring of separate vertices
    // there.
    p.emplace_back(i == 0 || i == stacks ? 0.0 : r * std::sin(theta), r * std::cos(theta) + shift);
  }
  return p;
}

Mesh moved(Mesh m, const Vec3& by) {
  for (Vec3& p : m.positions) p = p + by;
  return m;
}

Mesh scaled(Mesh m, const Vec3& by) {
  for (Vec3& p : m.positions) p = {p.x * by.x, p.y * by.y, p.z * by.z};
  return m;
}

// The frame is a 4 x 4 matrix stored by columns: axis k starts at element 4k, and the centre sits
// in elements 12 to 14.
Vec3 axis_of(const Collision& c, std::uint32_t k) { return {c.frame[4 * k], c.frame[4 * k + 1], c.frame[4 * k + 2]}; }

TEST(CollisionFit, SimpleShapesFromCodeBuiltMeshes) {
  const struct {
    const char* name;
    Mesh mesh;
    CollisionKind kind;
    double radius, length;
    Vec3 axis;  // the direction the shape runs along (capsule, cylinder)
  } cases[] = {
      {"unit cube", mesh::testing::shared_cube(), CollisionKind::box, 0, 0, {}},
      {"box 4 x 2 x 1 off the origin", moved(scaled(mesh::testing::shared_cube(), {4, 2, 1}), {100, -50, 7}),
       CollisionKind::box, 0, 0, {}},
      {"cube with a vertex per triangle", mesh::testing::split_cube(true), CollisionKind::box, 0, 0, {}},
      {"sphere of radius 1", revolved(sphere_profile(1, 0, 0, 64), 128), CollisionKind::sphere, 1, 0, {}},
      {"cylinder r 5 h 10", revolved({{0, 5}, {5, 5}, {5, -5}, {0, -5}}, 256), CollisionKind::cylinder, 5, 10,
       {0, 0, 1}},
      {"tall cylinder", revolved({{0, 5}, {2, 5}, {2, -5}, {0, -5}}, 256), CollisionKind::cylinder, 2, 10,
       {0, 0, 1}},
      {"disc", revolved({{0, 0.5}, {10, 0.5}, {10, -0.5}, {0, -0.5}}, 256), CollisionKind::cylinder, 10, 1,
       {0, 0, 1}},
      {"capsule", revolved(sphere_profile(1, 2, -2, 64), 128), CollisionKind::capsule, 1, 4, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Collision fit = collision::fit(c.mesh, 0);
    ASSERT_EQ(fit.kind, c.kind);
    EXPECT_NEAR(fit.radius, c.radius, 0.01 * std::max(c.radius, 1e-9));
    EXPECT_NEAR(fit.length, c.length, 0.01 * std::max(c.length, 1e-9));
    EXPECT_LE(fit.error, 0.02);
    EXPECT_TRUE(fit.hull_points.empty());
    if (c.kind == CollisionKind::capsule || c.kind == CollisionKind::cylinder) {
      EXPECT_NEAR(std::abs(axis_of(fit, fit.axis).dot(c.axis)), 1, 1e-9);
    }
    // A right-handed frame of unit axes.
    const Vec3 x = axis_of(fit, 0), y = axis_of(fit, 1), z = axis_of(fit, 2);
    EXPECT_NEAR(x.dot(y.cross(z)), 1, 1e-9);
    EXPECT_EQ(fit.frame[15], 1);
  }
  EXPECT_EQ(collision::fit(mesh::testing::shared_cube(), 0).error, 0);
}

TEST(CollisionFit, BoxCentreAndExtents) {
  // The cube runs from 0 to 1 on each axis, so scaling and moving it gives x from 100 to 104, y
  // from -50 to -48 and z from 7 to 8, hence the centre (102, -49, 7.5).
  const Collision fit = collision::fit(moved(scaled(mesh::testing::shared_cube(), {4, 2, 1}), {100, -50, 7}), 0);
  EXPECT_NEAR(fit.frame[12], 102, 1e-9);
  EXPECT_NEAR(fit.frame[13], -49, 1e-9);
  EXPECT_NEAR(fit.frame[14], 7.5, 1e-9);
  // Axis 0 runs along the longest side.
  EXPECT_NEAR(fit.half_extents[0], 2, 1e-9);
  EXPECT_NEAR(fit.half_extents[1], 1, 1e-9);
  EXPECT_NEAR(fit.half_extents[2], 0.5, 1e-9);
  EXPECT_NEAR(std::abs(axis_of(fit, 0).x), 1, 1e-9);
}

TEST(CollisionFit, UnfittedMeshes) {
  Mesh open = mesh::testing::shared_cube();
  open.indices.resize(30);
  Mesh flipped = mesh::testing::shared_cube();
  // Swapping two corners reverses one triangle, so it runs along its three edges in the same
  // direction as its neighbours do. The surface has no hole, but no consistent outside either.
  std::swap(flipped.indices[1], flipped.indices[2]);
  Mesh flat;
  flat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  flat.push_triangle(0, 1, 2);
  Mesh zero_area;
  zero_area.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  zero_area.push_triangle(0, 1, 2);
  Mesh huge = mesh::testing::shared_cube();
  // The coordinates themselves stay finite, but a product of two of them, near 1e600, is beyond
  // the double range and becomes infinite.
  for (Vec3& p : huge.positions) p = p * 1e300;
  const struct {
    const char* name;
    Mesh mesh;
    bool has_box;
  } cases[] = {
      {"empty", Mesh{}, false},
      {"zero area", zero_area, false},
      {"one triangle", flat, true},
      {"cube with a face missing", open, true},
      {"cube with a triangle wound backwards", flipped, true},
      {"moments overflow", huge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Collision fit = collision::fit(c.mesh, 0);
    EXPECT_EQ(fit.kind, CollisionKind::unfitted);
    EXPECT_EQ(fit.error, 0);
    EXPECT_TRUE(fit.hull_indices.empty());
    // Without a usable box the frame and extents keep their defaults, so a caller sees a
    // zero-sized box and no infinite numbers.
    if (!c.has_box) {
      EXPECT_EQ(fit.frame, (Collision{}.frame));
      EXPECT_EQ(fit.half_extents, (std::array<double, 3>{0, 0, 0}));
    }
  }
  // The open and the miswound cube keep the closed cube's box.
  const Collision closed = collision::fit(mesh::testing::shared_cube(), 0);
  EXPECT_EQ(collision::fit(open, 0).half_extents, closed.half_extents);
  EXPECT_EQ(collision::fit(flipped, 0).frame, closed.frame);
}

TEST(CollisionFit, SaturatedWeldCellsStaySound) {
  // So far from the origin that every weld cell index saturates: the cube still welds shut.
  const struct {
    const char* name;
    Vec3 offset;
  } cases[] = {{"+1e14", {1e14, 1e14, 1e14}}, {"-1e14", {-1e14, 0, 1e14}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Near 1e14 neighbouring doubles are 1/64 apart, so the cube's corners, 1 apart, remain
    // distinct after the move. Only a fitted kind and finite extents are asked for, not exact
    // sizes.
    const Collision fit = collision::fit(moved(mesh::testing::shared_cube(), c.offset), 0);
    EXPECT_NE(fit.kind, CollisionKind::unfitted);
    for (double h : fit.half_extents) EXPECT_TRUE(std::isfinite(h));
  }
}

// A closed sphere-like mesh with its vertices pushed in and out at random.
Mesh bumpy(std::uint32_t stacks, std::uint32_t slices, unsigned seed) {
  // Each vertex slides along its own ray from the origin and the triangles are untouched, so the
  // surface remains closed while its dents rule out a simple shape. The doubled equator ring of
  // sphere_profile gets separate factors, so its flat band opens into real triangles.
  Mesh m = revolved(sphere_profile(1, 0, 0, static_cast<int>(stacks)), slices);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> factor(0.6, 1.4);
  for (Vec3& p : m.positions) p = p * factor(random);
  return m;
}

TEST(CollisionFit, IrregularMeshGivesAHullContainingEveryVertex) {
  const Mesh mesh = bumpy(40, 80, 7);
  const struct {
    std::uint32_t limit;
    std::uint32_t most;
  } cases[] = {{0, 254}, {255, 254}, {64, 64}, {1, 4}};
  double scale = 0;
  // Multiplying fit.error by the largest absolute coordinate turns it from a fraction into the
  // distance a vertex may lie outside the hull.
  for (const Vec3& p : mesh.positions) scale = std::max({scale, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const Collision fit = collision::fit(mesh, c.limit);
    ASSERT_EQ(fit.kind, CollisionKind::hull);
    // A closed triangulated hull has an even number of triangles, so a limit of 255 can give 254
    // at most; a limit of 0 has the same bound. For a limit of 1 the bound is a tetrahedron, whose
    // 4 triangles are the fewest a solid can have.
    EXPECT_LE(fit.hull_indices.size() / 3, c.most);
    EXPECT_GT(fit.error, 0);
    for (const Vec3& q : mesh.positions) {
      for (std::size_t t = 0; t < fit.hull_indices.size(); t += 3) {
        const Vec3 a = fit.hull_points[fit.hull_indices[t]], b = fit.hull_points[fit.hull_indices[t + 1]],
                   cc = fit.hull_points[fit.hull_indices[t + 2]];
        const Vec3 n = (b - a).cross(cc - a);
        // Dividing by the normal's length makes the left side a distance. A triangle without area
        // would give NaN, which fails the comparison, so degenerate hull triangles are rejected
        // too.
        ASSERT_LE(n.dot(q - a) / n.length(), fit.error * scale * (1 + 1e-12) + 1e-12);
      }
    }
  }
  // A limit the exact hull fits under gives the exact hull.
  const Collision exact = collision::fit(mesh, 100000);
  ASSERT_EQ(exact.kind, CollisionKind::hull);
  EXPECT_EQ(exact.error, 0);
  EXPECT_GT(exact.hull_indices.size() / 3, 254u);
}

// Every directed edge of a closed triangle set has its reverse exactly once.
bool closed_and_consistent(const std::vector<std::uint32_t>& indices) {
  // Counts directed edges: triangle 0, 1, 2 adds 0-1, 1-2 and 2-0, and its neighbour across 0-1
  // has to add 1-0. A count of 2 means two triangles run along an edge the same way. An empty list
  // passes, so callers check for triangles as well.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k) ++edges[{indices[t + k], indices[t + (k + 1) % 3]}];
  }
  return std::all_of(edges.begin(), edges.end(), [&](const auto& e) {
    const auto back = edges.find({e.first.second, e.first.first});
    return e.second == 1 && back != edges.end() && back->second == 1;
  });
}

// No point lies above any hull triangle by more than `slack`.
bool contains(const hull::Hull& h, const std::vector<Vec3>& points, double slack) {
  for (std::size_t t = 0; t < h.indices.size(); t += 3) {
    const Vec3 a = h.points[h.indices[t]], b = h.points[h.indices[t + 1]], c = h.points[h.indices[t + 2]];
    // With a unit normal the dot product is a distance, comparable with slack. A triangle without
    // area gets the z direction instead of NaN, since a comparison with NaN is false and would let
    // every point pass.
    const Vec3 n = (b - a).cross(c - a).normalized_or({0, 0, 1});
    for (const Vec3& p : points) {
      if (n.dot(p - a) > slack) return false;
    }
  }
  return true;
}

TEST(ConvexHull, DegenerateSetsGiveNothing) {
  using orvalinth_test::nan;
  const struct {
    const char* name;
    std::vector<Vec3> points;
  } cases[] = {
      {"none", {}},
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"all equal", std::vector<Vec3>(10, Vec3{1, 2, 3})},
      {"on a line", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-1, -1, -1}}},
      {"in a plane", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5, 0.2, 1}}},
      {"three points and a NaN", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const hull::Hull h = hull::build(c.points);
    EXPECT_TRUE(h.points.empty());
    EXPECT_TRUE(h.indices.empty());
  }
}

TEST(ConvexHull, CubeCornersWithInnerPoints) {
  const Mesh cube = mesh::testing::shared_cube();
  std::vector<Vec3> points = cube.positions;
  using orvalinth_test::inf;
  const struct {
    const char* name;
    std::vector<Vec3> extra;
  } cases[] = {
      {"corners only", {}},
      {"with the centre", {{0.5, 0.5, 0.5}}},
      {"with inner points and a non-finite one", {{0.2, 0.3, 0.4}, {0.9, 0.1, 0.5}, {inf, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vec3> all = points;
    all.insert(all.end(), c.extra.begin(), c.extra.end());
    const hull::Hull h = hull::build(all);
    // The eight corners alone may survive, whatever was added: inner points are dropped and so is
    // the infinite one. They give 2 * 8 - 4 = 12 triangles, or 36 indices.
    EXPECT_EQ(h.points.size(), 8u);
    EXPECT_EQ(h.indices.size(), 36u);
    EXPECT_TRUE(closed_and_consistent(h.indices));
    // Outward: the centre lies below every triangle.
    for (std::size_t t = 0; t < h.indices.size(); t += 3) {
      const Vec3 a = h.points[h.indices[t]], b = h.points[h.indices[t + 1]], cc = h.points[h.indices[t + 2]];
      EXPECT_LT((b - a).cross(cc - a).dot(Vec3{0.5, 0.5, 0.5} - a), 0);
    }
    // Numbered in order of first use.
    std::uint32_t next = 0;
    for (std::uint32_t i : h.indices) {
      EXPECT_LE(i, next);
      if (i == next) ++next;
    }
  }
}

TEST(ConvexHull, RandomCloudsAreClosedAndContainEveryPoint) {
  const struct {
    const char* name;
    unsigned seed;
    std::size_t count;
    bool on_sphere;
  } cases[] = {
      {"cube cloud", 1, 2000, false},
      {"sphere surface", 2, 3000, true},
      {"small cloud", 3, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<Vec3> points;
    for (std::size_t i = 0; i < c.count; ++i) {
      if (c.on_sphere) {
        // Braced initialisers are evaluated left to right, so the draws reach x, y and z in a
        // fixed order. Normalising three normal draws spreads the directions evenly over the
        // sphere.
        points.push_back(Vec3{normal(random), normal(random), normal(random)}.normalized_or({0, 0, 1}));
      } else {
        points.push_back({uniform(random), uniform(random), uniform(random)});
      }
    }
    const hull::Hull h = hull::build(points);
    // Stops here on an empty hull, since the two checks below would accept one and 2V - 4 would
    // wrap round for V = 0.
    ASSERT_FALSE(h.indices.empty());
    EXPECT_TRUE(closed_and_consistent(h.indices));
    EXPECT_TRUE(contains(h, points, 1e-9));
    // Euler: a closed triangulated sphere with V vertices has 2V - 4 triangles.
    EXPECT_EQ(h.indices.size() / 3, 2 * h.points.size() - 4);
    if (c.on_sphere) {
      EXPECT_EQ(h.points.size(), points.size());
    }
  }
}

// The hull grown by scanning the whole face list at every step: the slow form whose output the
// hull builder keeps.
hull::Hull scanned_hull(const std::vector<Vec3>& p) {
  double largest = 0;
  for (const Vec3& q : p) largest = std::max({largest, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
  // The tolerance grows with the coordinates, 7e-10 for a largest coordinate of 7, and the floor
  // keeps it above zero when all are zero. Points no higher than this above a face count as
  // inside.
  const double eps = std::max(1e-10 * largest, std::numeric_limits<double>::min());
  const auto n = static_cast<std::uint32_t>(p.size());
  std::uint32_t a = 0, b = 0;
  double seed = -1;
  for (int axis = 0; axis < 3; ++axis) {
    auto co = [&](std::uint32_t i) { return axis == 0 ? p[i].x : axis == 1 ? p[i].y : p[i].z; };
    std::uint32_t lo = 0, hi = 0;
    // The first of equal minima and the last of equal maxima win, and the first of equally long
    // axes. These choices decide the starting corners and so the order of the output, which is
    // compared index by index; changing < to <= or >= to > here could alter it for input with
    // ties.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (co(i) < co(lo)) lo = i;
      if (co(i) >= co(hi)) hi = i;
    }
    if (p[lo].distance(p[hi]) > seed) seed = p[lo].distance(p[hi]), a = lo, b = hi;
  }
  std::uint32_t c = 0, d = 0;
  double best = -1;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double m = (p[i] - p[a]).cross(p[b] - p[a]).length();
    if (m >= best) best = m, c = i;
  }
  const Vec3 normal = (p[b] - p[a]).cross(p[c] - p[a]).normalized_or({0, 0, 1});
  best = -1;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (std::abs(normal.dot(p[i] - p[a])) >= best) best = std::abs(normal.dot(p[i] - p[a])), d = i;
  }
  // The hull only grows, so this point inside the first tetrahedron remains inside and serves to
  // orient each later face.
  const Vec3 centroid = (p[a] + p[b] + p[c] + p[d]) / 4.0;
  std::vector<hull::Face> faces{hull::outward(p, a, b, c, centroid), hull::outward(p, a, b, d, centroid),
                                hull::outward(p, a, c, d, centroid), hull::outward(p, b, c, d, centroid)};
  auto above = [&](const hull::Face& f, std::uint32_t i) { return f.normal.dot(p[i]) - f.offset; };
  auto assign = [&](std::uint32_t i) {
    // A point is kept by the first living face it lies above, in list order, and by no other. One
    // above no face counts as inside the hull and is dropped for good.
    for (auto& f : faces) {
      if (f.alive && above(f, i) > eps) {
        f.outside.push_back(i);
        return;
      }
    }
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i != a && i != b && i != c && i != d) assign(i);
  }
  for (;;) {
    std::size_t picked = faces.size();
    double top = 0;
    std::uint32_t eye = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (!faces[f].alive || faces[f].outside.empty()) continue;
      std::uint32_t far = faces[f].outside[0];
      for (std::uint32_t i : faces[f].outside) {
        if (above(faces[f], i) > above(faces[f], far)) far = i;
      }
      // Within a face the first of equally high points is kept, across faces the last.
      // faces.size() stands for nothing picked yet, so the first candidate is taken whatever its
      // height.
      if (picked == faces.size() || above(faces[f], far) >= top) picked = f, top = above(faces[f], far), eye = far;
    }
    if (picked == faces.size()) break;
    std::vector<std::size_t> visible;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (faces[f].alive && above(faces[f], eye) > eps) visible.push_back(f);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> horizon;
    for (std::size_t f : visible) {
      const auto v = faces[f].vertices;
      for (int k = 0; k < 3; ++k) {
        // An edge between two visible faces comes up once in each direction, and the pair cancels;
        // what is left is the border of the visible region. The last entry fills the gap, which
        // reorders the horizon and with it the faces built from it.
        const auto it = std::find(horizon.begin(), horizon.end(), std::pair{v[(k + 1) % 3], v[k]});
        if (it != horizon.end()) {
          *it = horizon.back();
          horizon.pop_back();
        } else {
          horizon.emplace_back(v[k], v[(k + 1) % 3]);
        }
      }
    }
    // With no border there is nothing to join the point to. Taking it off its face's list lets the
    // loop move on; left there it would be picked again each time.
    if (horizon.empty()) {
      auto& out = faces[picked].outside;
      out.erase(std::find(out.begin(), out.end(), eye));
      continue;
    }
    std::vector<std::uint32_t> pool;
    for (std::size_t f : visible) {
      // Faces are marked dead and not erased, so the indices in `visible` hold and the list stays
      // in order of creation.
      faces[f].alive = false;
      pool.insert(pool.end(), faces[f].outside.begin(), faces[f].outside.end());
      faces[f].outside.clear();
    }
    for (const auto& [u, v] : horizon) {
      hull::Face f;
      // A border edge keeps the direction it had in the visible face, so u, v, eye is normally
      // wound outwards; the centroid check turns the triangle round where rounding says otherwise.
      Vec3 nn = (p[v] - p[u]).cross(p[eye] - p[u]).normalized_or({0, 0, 1});
      f.vertices = {u, v, eye};
      if (nn.dot(centroid - p[u]) > 0) nn = -nn, f.vertices = {u, eye, v};
      f.normal = nn;
      f.offset = nn.dot(p[u]);
      faces.push_back(f);
    }
    for (std::uint32_t i : pool) {
      if (i != eye) assign(i);
    }
  }
  hull::Hull out;
  std::map<std::uint32_t, std::uint32_t> number;
  for (const auto& f : faces) {
    if (!f.alive) continue;
    for (std::uint32_t v : f.vertices) {
      const auto [at, fresh] = number.try_emplace(v, static_cast<std::uint32_t>(out.points.size()));
      if (fresh) out.points.push_back(p[v]);
      out.indices.push_back(at->second);
    }
  }
  return out;
}

TEST(ConvexHull, SameHullAsAWholeFaceListScan) {
  const struct {
    const char* name;
    unsigned seed;
    std::size_t count;
    int shape;  // 0 cube cloud, 1 sphere surface, 2 integer lattice with ties, 3 integer sphere
  } cases[] = {
      {"cube cloud", 11, 1500, 0},
      {"sphere surface", 12, 600, 1},
      {"lattice", 13, 400, 2},
      {"integer points of a sphere, many at equal heights", 14, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::uniform_int_distribution<int> lattice(-3, 3);
    std::vector<Vec3> points;
    for (std::size_t i = 0; i < c.count; ++i) {
      if (c.shape == 0) points.push_back({uniform(random), uniform(random), uniform(random)});
      if (c.shape == 1) points.push_back(Vec3{normal(random), normal(random), normal(random)}.normalized_or({}));
      if (c.shape == 2) points.push_back({double(lattice(random)), double(lattice(random)), double(lattice(random))});
    }
    // In integers the equation holds exactly: (7, 0, 0) and (2, 3, 6) with their signs and orders
    // give 6 + 48 = 54 points, many sharing a coordinate. The loop above adds none, since count is
    // 0.
    if (c.shape == 3) {
      for (int x = -7; x <= 7; ++x) {
        for (int y = -7; y <= 7; ++y) {
          for (int z = -7; z <= 7; ++z) {
            if (x * x + y * y + z * z == 49) points.push_back({double(x), double(y), double(z)});
          }
        }
      }
    }
    const hull::Hull fast = hull::build(points);
    const hull::Hull slow = scanned_hull(points);
    // Two empty hulls would compare equal, so triangles are required first. The lists then have to
    // match in order and numbering, not just describe the same solid.
    ASSERT_FALSE(slow.indices.empty());
    EXPECT_EQ(fast.indices, slow.indices);
    EXPECT_EQ(fast.points, slow.points);
  }
}

// Nine points a few rounding errors off a plane: a new face comes out turned round, so one edge
// lies on two faces, and from there the builder finds neighbours through its edge table for the
// points still to place. These are the triangles it has always made for them.
TEST(ConvexHull, FaceTurnedRoundByRoundingKeepsItsTriangles) {
  // The heights, from about 2e-10 to 1.9e-9 in size, exceed the tolerance of about 9e-11 that
  // scanned_hull would use here, so the points are not taken as flat. Rounding the literals could
  // lead to other triangles.
  const std::vector<Vec3> points{{-0.51661147566546106, 0.26688741678924527, 9.7054639801368728e-10},
                                 {-0.02694862670063769, 0.00072622848105032261, 2.007801745285952e-10},
                                 {0.80063171195598515, 0.64101113818957156, 5.1186404527615265e-10},
                                 {0.74239158493139401, 0.55114526537694719, -8.9464314332465845e-10},
                                 {-0.55565170868920111, 0.30874882136922882, -1.9547645248743497e-10},
                                 {-0.47023874066824656, 0.22112447322525844, 1.8654317042090092e-09},
                                 {-0.31226832999689602, 0.097511509919050346, 9.5009200635937157e-10},
                                 {-0.60732837048616184, 0.36884774959737665, 1.2843209718117972e-09},
                                 {-0.92362853609050455, 0.85308967268068847, -7.9338765807957665e-10}};
  const hull::Hull h = hull::build(points);
  // Compared as a list because closed_and_consistent would not hold: 0, 8, 1 runs along 0-8 and
  // 8-1 in the same direction as 6, 0, 8 and 1, 6, 8 do.
  EXPECT_EQ(h.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 3, 1, 4, 1, 5, 4, 5, 3, 4, 0, 5, 6, 5, 1, 6,
                                                   0, 2, 7, 2, 3, 7, 3, 5, 7, 5, 0, 7, 1, 6, 8, 6, 0, 8, 0, 8, 1}));
  std::vector<Vec3> corners;
  // Input positions in order of first use, so the first triangle 0, 1, 2 joins inputs 8, 5 and 2.
  for (int i : {8, 5, 2, 1, 6, 4, 7, 3, 0}) corners.push_back(points[i]);
  EXPECT_EQ(h.points, corners);
}

TEST(ConvexHull, ReducedHullsStayUnderTheLimit) {
  const Mesh sphere = revolved(sphere_profile(1, 0, 0, 64), 128);
  const struct {
    std::uint32_t limit;
    std::size_t most_points, most_triangles;
  } cases[] = {{255, 129, 254}, {1, 4, 4}, {20, 12, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const hull::Hull h = hull::of(sphere.positions, c.limit);
    EXPECT_LE(h.points.size(), c.most_points);
    EXPECT_LE(h.indices.size() / 3, c.most_triangles);
    EXPECT_GT(h.protrusion, 0);
    EXPECT_LT(h.protrusion, 1);
    EXPECT_TRUE(contains(h, sphere.positions, h.protrusion * 1.000001));
  }
  // The largest limit keeps the exact hull, with no overflow in the direction count.
  const hull::Hull whole = hull::of(sphere.positions, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(whole.protrusion, 0);
  EXPECT_EQ(whole.indices, hull::build(sphere.positions).indices);
}

TEST(ConvexHull, OutwardTurnsAwayFromTheInterior) {
  const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // With the interior below, the given order already faces up and is kept; with it above, the last
  // two corners swap and the normal is negated.
  const hull::Face up = hull::outward(p, 0, 1, 2, {0, 0, -1});
  EXPECT_EQ(up.vertices, (std::array<std::uint32_t, 3>{0, 1, 2}));
  EXPECT_EQ(up.normal, (Vec3{0, 0, 1}));
  const hull::Face down = hull::outward(p, 0, 1, 2, {0, 0, 1});
  EXPECT_EQ(down.vertices, (std::array<std::uint32_t, 3>{0, 2, 1}));
  EXPECT_EQ(down.normal, (Vec3{-0.0, -0.0, -1}));
  EXPECT_TRUE(down.alive);
}

}  // namespace
}  // namespace orvalinth
