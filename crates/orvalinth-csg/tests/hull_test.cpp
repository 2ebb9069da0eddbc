/*
 * Tests the convex hull in two ways: by properties that a correct result must have, and by exact
 * comparison with a slower builder that makes the same choices. The property check looks at
 * convexity, winding, closed edges and the Euler count. The comparison uses plain mesh equality,
 * so the order of faces and corners must match as well as the shape. Small fixed inputs pin down
 * the empty result, the first tetrahedron and the tolerance; spheres and random clouds then
 * exercise the growth loop.
 */
#include "orvalinth_csg/hull.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <random>

#include "orvalinth_csg/primitive.hpp"
#include "orvalinth_test/numbers.hpp"

namespace {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using orvalinth_csg::hull::hull;

std::vector<Vec3> cube_corners() {
  std::vector<Vec3> v;
  // The low three bits of i are x, y and z, so i = 5, binary 101, gives (1, 0, 1).
  for (int i = 0; i < 8; ++i) v.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  return v;
}

double extent_of(const std::vector<Vec3>& points) {
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(points.at(0));
  for (const Vec3& p : points) box.add(p);
  // The floor of 1 keeps tolerances from shrinking with small models: an extent of 1e-4 still
  // gives 1e-9 x 1.
  return std::fmax(box.largest_extent(), 1.0);
}

// Convex (no input point above any face beyond 1e-9 x extent), closed once positions are
// welded, and a sphere topologically: V - E + F = 2.
void expect_convex_closed_sphere(const Mesh& mesh, const std::vector<Vec3>& points) {
  // A fatal failure leaves this helper only; the calling test carries on with its next statement.
  ASSERT_FALSE(mesh.indices.empty());
  const double tolerance = 1e-9 * extent_of(points);
  for (std::size_t t = 0; t < mesh.indices.size() / 3; ++t) {
    auto [a, b, c] = mesh.triangle(t);
    Vec3 n = (b - a).cross(c - a);
    n = n / n.length();
    // 3 * t finds the triangle's normal because hull meshes are flat: each triangle has three
    // vertices of its own, stored in order. The check ties the stored normal to the winding.
    EXPECT_GT(n.dot(mesh.normals[3 * t]), 0.999999);
    double worst = -1;
    for (const Vec3& p : points) worst = std::fmax(worst, n.dot(p - a));
    ASSERT_LE(worst, tolerance) << "triangle " << t;
  }
  // Flat triangles share no vertices, so edges can be matched only after equal positions have been
  // merged.
  Mesh welded = mesh;
  welded.weld_positions(1e-12);
  EXPECT_EQ(welded.unpaired_edge_count(), 0u);
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  std::vector<bool> used(welded.positions.size());
  for (std::size_t i = 0; i < welded.indices.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      std::uint32_t u = welded.indices[i + k], v = welded.indices[i + (k + 1) % 3];
      // Counts positions that a triangle refers to, so leftovers in the array cannot upset the sum
      // below.
      used[u] = true;
      // The smaller index goes first, so both directions of an edge fall on one key. A cube then
      // has 8 vertices, 18 edges and 12 triangles: 8 - 18 + 12 = 2.
      ++edges[{std::min(u, v), std::max(u, v)}];
    }
  }
  const auto vertices = static_cast<long>(std::count(used.begin(), used.end(), true));
  const auto faces = static_cast<long>(welded.indices.size() / 3);
  EXPECT_EQ(vertices - static_cast<long>(edges.size()) + faces, 2);
  EXPECT_GT(mesh.signed_volume(), 0);
}

// The growth loop measured the slow way: every candidate against every face on every pass.
// The hull caches each candidate's best face and must choose exactly as this does.
Mesh reference_hull(const std::vector<Vec3>& input) {
  std::vector<Vec3> p;
  std::set<std::array<std::uint64_t, 3>> seen;
  for (const Vec3& v : input) {
    // Keeps the first of identical points. By bits, -0.0 and 0.0 differ, but the second copy lies
    // at distance 0 from the faces around it and is dropped later.
    if (v.is_finite() && seen.insert({std::bit_cast<std::uint64_t>(v.x), std::bit_cast<std::uint64_t>(v.y),
                                      std::bit_cast<std::uint64_t>(v.z)})
                             .second) {
      p.push_back(v);
    }
  }
  Mesh mesh;
  if (p.size() < 4) return mesh;
  const double eps = 1e-9 * extent_of(p);
  std::size_t i0 = 0, i1 = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Strict comparisons keep the first point on a tie, here and in the two searches below. The
    // choice fixes the seed and with it the order of the faces.
    if (p[i].x < p[i0].x) i0 = i;
    if (p[i].x > p[i1].x) i1 = i;
  }
  const Vec3 u = (p[i1] - p[i0]) / (p[i1] - p[i0]).length();
  std::size_t i2 = 0, i3 = 0;
  double far = -1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    Vec3 w = p[i] - p[i0];
    // Subtracting the part of w along u leaves the offset at right angles to the line, so this
    // finds the point farthest from it.
    if ((w - u * w.dot(u)).length() > far) far = (w - u * w.dot(u)).length(), i2 = i;
  }
  const Vec3 n = (p[i1] - p[i0]).cross(p[i2] - p[i0]);
  far = -1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    double d = std::fabs((n / n.length()).dot(p[i] - p[i0]));
    if (d > far) far = d, i3 = i;
  }
  std::size_t b = i1, c = i2;
  // If the fourth point is on the side the normal points to, swapping b and c turns the base away
  // from it. The four seed faces then all face outwards.
  if (n.dot(p[i3] - p[i0]) > 0) std::swap(b, c);
  using F = std::array<std::size_t, 3>;
  std::vector<F> faces = {{i0, b, c}, {i0, c, i3}, {i0, i3, b}, {b, i3, c}};
  auto dist = [&](const F& f, const Vec3& q) {
    Vec3 m = (p[f[1]] - p[f[0]]).cross(p[f[2]] - p[f[0]]);
    // A face without area has no direction to measure along. The huge negative distance keeps it
    // from being the best face or a visible one.
    if (!(m.length() > 2.220446049250313e-16)) return -1.7976931348623157e308;
    return m.dot(q - p[f[0]]) / m.length();
  };
  std::vector<std::size_t> candidates(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) candidates[i] = i;
  while (true) {
    std::vector<std::size_t> next;
    std::size_t eye = 0;
    double eye_d = 0;
    for (std::size_t cand : candidates) {
      double best = -INFINITY;
      for (const F& f : faces) best = std::fmax(best, dist(f, p[cand]));
      // Points within the tolerance are dropped for good and not measured again on later passes.
      if (!(best > eps)) continue;
      if (next.empty() || best > eye_d) eye = next.size(), eye_d = best;
      next.push_back(cand);
    }
    candidates = next;
    if (candidates.empty()) break;
    const std::size_t e = candidates[eye];
    // Removed before the checks that may skip this point, so each pass uses up at least one
    // candidate and the loop must end.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(eye));
    std::vector<std::size_t> visible;
    // faces.size() stands for none found yet. After the loop, start is the face that the new point
    // is farthest in front of, the first one on a tie.
    std::size_t start = faces.size();
    for (std::size_t k = 0; k < faces.size(); ++k) {
      if (dist(faces[k], p[e]) > eps) {
        visible.push_back(k);
        if (start == faces.size() || dist(faces[k], p[e]) > dist(faces[start], p[e])) start = k;
      }
    }
    if (visible.empty()) continue;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> owner;
    for (std::size_t k : visible) {
      for (int j = 0; j < 3; ++j) owner[{faces[k][j], faces[k][(j + 1) % 3]}] = k;
    }
    std::set<std::size_t> region{start};
    std::vector<std::size_t> stack{start};
    while (!stack.empty()) {
      std::size_t k = stack.back();
      stack.pop_back();
      for (int j = 0; j < 3; ++j) {
        // A neighbour runs the shared edge the other way, so looking up the reversed edge leads to
        // the face across it, if that face is visible too.
        auto it = owner.find({faces[k][(j + 1) % 3], faces[k][j]});
        if (it != owner.end() && region.insert(it->second).second) stack.push_back(it->second);
      }
    }
    // The visible faces do not form one connected patch, so removing them would not leave a single
    // hole. The point is given up instead.
    if (region.size() < visible.size()) continue;
    std::set<std::pair<std::size_t, std::size_t>> edges;
    for (std::size_t k : region) {
      for (int j = 0; j < 3; ++j) edges.insert({faces[k][j], faces[k][(j + 1) % 3]});
    }
    std::vector<std::pair<std::size_t, std::size_t>> horizon;
    for (auto [from, to] : edges) {
      // An edge whose reverse is missing borders a face that stays. Keeping its direction gives
      // the new faces the right winding, and the set's sorted order fixes the order in which they
      // are added.
      if (!edges.contains({to, from})) horizon.emplace_back(from, to);
    }
    // Highest index first, because the last face moves into the gap. Removing 1 and 4 of five
    // upwards would move face 4, itself due to go, into slot 1 and then write past the end.
    for (auto k = region.rbegin(); k != region.rend(); ++k) {
      faces[*k] = faces.back();
      faces.pop_back();
    }
    for (auto [from, to] : horizon) faces.push_back({from, to, e});
  }
  for (const F& f : faces) mesh.push_flat_triangle(p[f[0]], p[f[1]], p[f[2]]);
  return mesh;
}

TEST(Hull, DegenerateInputGivesNothing) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
  };
  using orvalinth_test::nan;
  // The corner raised by 5e-10 is below the tolerance of 1e-9 for an extent of 1, so the set
  // counts as flat. The two points with NaN are discarded, which leaves three.
  const Case cases[] = {
      {"nothing", {}},
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"all equal", std::vector<Vec3>(10, Vec3{1, 2, 3})},
      {"on a line", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {5, 5, 5}}},
      {"in a plane", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.3, 0.2, 0}}},
      {"in a plane within the tolerance", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 5e-10}}},
      {"three points and NaNs", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 5}, {0, 0, nan}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hull(c.points), Mesh{});
  }
}

TEST(Hull, CubeCornersWithOrWithoutTheCentre) {
  Mesh cube = hull(cube_corners());
  EXPECT_EQ(cube.indices.size(), 36u);
  EXPECT_EQ(cube.positions.size(), 36u);
  for (std::uint32_t i = 0; i < 36; ++i) EXPECT_EQ(cube.indices[i], i);
  EXPECT_TRUE(cube.uvs.empty() && cube.colours.empty());
  expect_convex_closed_sphere(cube, cube_corners());
  EXPECT_NEAR(cube.signed_volume(), 1, 1e-15);
  std::vector<Vec3> with_centre = cube_corners();
  with_centre.push_back({0.5, 0.5, 0.5});
  // The centre lies behind each face and must not disturb even the order of the triangles.
  EXPECT_EQ(hull(with_centre), cube);
}

TEST(Hull, RepeatedPointsChangeNothing) {
  std::vector<Vec3> once = cube_corners(), thrice;
  for (int r = 0; r < 3; ++r) thrice.insert(thrice.end(), once.begin(), once.end());
  EXPECT_EQ(hull(thrice), hull(once));
}

TEST(Hull, RegularTetrahedronIsTheSeed) {
  const std::vector<Vec3> p = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  // x extremes: first smallest is point 2, first largest point 0; points 1 and 3 lie equally far
  // from their line, so the third is 1 and the fourth 3. Point 3 lies behind
  // (p0 - p2) x (p1 - p2), so b, c stay 0, 1.
  Mesh m = hull(p);
  ASSERT_EQ(m.positions.size(), 12u);
  // The seed pattern with first point 2, b = 0, c = 1 and fourth point 3.
  const std::vector<std::array<int, 3>> faces = {{2, 0, 1}, {2, 1, 3}, {2, 3, 0}, {0, 3, 1}};
  for (std::size_t f = 0; f < 4; ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.positions[3 * f + k], p[faces[f][k]]) << f << " " << k;
  }
}

TEST(Hull, SignedZerosAreOneLocation) {
  std::vector<Vec3> p = cube_corners();
  p.push_back({-0.0, 0, 0});
  // The cube already holds (0, 0, 0), so the copy with a negative zero must add no face.
  EXPECT_EQ(hull(p).indices.size(), 36u);
}

TEST(Hull, SmallModelsUseTheAbsoluteTolerance) {
  // A 1e-4 cube with a point 5e-10 outside one face: below the absolute 1e-9 the point is
  // inside; 2e-9 outside it makes more faces.
  std::vector<Vec3> p;
  for (const Vec3& c : cube_corners()) p.push_back(c * 1e-4);
  std::vector<Vec3> inside = p, outside = p;
  inside.push_back({0.5e-4, 0.5e-4, 1e-4 + 5e-10});
  outside.push_back({0.5e-4, 0.5e-4, 1e-4 + 2e-9});
  EXPECT_EQ(hull(inside).indices.size(), 36u);
  // The point sees the two triangles of one side and replaces them with four, one per edge of the
  // square: two more triangles, six more indices.
  EXPECT_EQ(hull(outside).indices.size(), 36u + 6u);
}

TEST(Hull, TwoSpheres) {
  std::vector<Vec3> points = orvalinth_csg::primitive::sphere({0, 0, 0}, 64, 10).positions;
  const std::vector<Vec3> second = orvalinth_csg::primitive::sphere({15, 0, 0}, 64, 10).positions;
  points.insert(points.end(), second.begin(), second.end());
  Mesh m = hull(points);
  expect_convex_closed_sphere(m, points);
}

// Random clouds, including points on a sphere where many lie close to faces: convex, closed,
// the same on every run.
TEST(Hull, RandomClouds) {
  // A fixed seed repeats the same clouds from run to run, so a failing round can be reproduced.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<Vec3> points;
    for (int i = 0; i < 300; ++i) {
      Vec3 v{u(rng), u(rng), u(rng)};
      // Odd rounds push the points out to a sphere of radius 5, where nearly all of them end up as
      // corners of the hull.
      if (round % 2) v = v / v.length() * 5;
      points.push_back(v);
    }
    Mesh m = hull(points);
    expect_convex_closed_sphere(m, points);
    EXPECT_EQ(hull(points), m);
    EXPECT_EQ(reference_hull(points), m);
  }
}

// Sphere tessellations put many points on common circles and poles: ties everywhere.
TEST(Hull, ChoosesAsTheFullMeasureDoes) {
  for (std::uint64_t segments : {8u, 16u, 24u}) {
    SCOPED_TRACE(segments);
    std::vector<Vec3> points = orvalinth_csg::primitive::sphere({0, 0, 0}, segments, 10).positions;
    const std::vector<Vec3> second = orvalinth_csg::primitive::sphere({15, 0, 0}, segments, 10).positions;
    points.insert(points.end(), second.begin(), second.end());
    Mesh m = hull(points);
    expect_convex_closed_sphere(m, points);
    // Symmetric points give equal distances, so this holds only if the cached choice breaks ties
    // as the full search does, in favour of the first.
    EXPECT_EQ(reference_hull(points), m);
  }
}

}  // namespace
