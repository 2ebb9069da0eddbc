#include "orvalinth/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "mesh_shapes.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth_test/numbers.hpp"
#include "orvalinth_test/near.hpp"

namespace orvalinth::mesh {
namespace {

using math::Transform;
using math::Vec3;
using testing::shared_cube;
using testing::split_cube;
using testing::uv_sphere;

constexpr Rgba white{1, 1, 1, 1};

using orvalinth_test::expect_near;

// An independent check of a closed, consistently wound, welded surface: every directed edge
// appears exactly once and its reverse exactly once, and no triangle repeats an index.
// Returns the number of undirected edges.
std::size_t check_closed_oriented(const Mesh& m) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directed;
  for (std::size_t i = 0; i + 3 <= m.indices.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      std::uint32_t a = m.indices[i + k], b = m.indices[i + (k + 1) % 3];
      EXPECT_NE(a, b) << "triangle " << i / 3 << " repeats an index";
      directed.emplace_back(a, b);
    }
  }
  std::sort(directed.begin(), directed.end());
  std::size_t repeated = 0, unmatched = 0;
  for (std::size_t i = 0; i < directed.size(); ++i) {
    if (i > 0 && directed[i] == directed[i - 1]) ++repeated;
    std::pair<std::uint32_t, std::uint32_t> reverse{directed[i].second, directed[i].first};
    if (!std::binary_search(directed.begin(), directed.end(), reverse)) ++unmatched;
  }
  EXPECT_EQ(repeated, 0u) << "directed edges used twice";
  EXPECT_EQ(unmatched, 0u) << "directed edges without their reverse";
  return directed.size() / 2;
}

namespace mesh_weld_test {

// The bytes of the whole pages past a list's end, up to its capacity, that are resident in
// memory (0 where that cannot be asked).
template <class T>
std::size_t resident_past_end(const std::vector<T>& list) {
#if defined(__linux__)
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(list.data() + list.size()) + page - 1) & ~(page - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(list.data() + list.capacity()) & ~(page - 1);
  if (last <= first) return 0;
  std::vector<unsigned char> resident((last - first) / page);
  if (::mincore(reinterpret_cast<void*>(first), last - first, resident.data()) != 0) return 0;
  std::size_t bytes = 0;
  for (unsigned char r : resident) bytes += (r & 1) ? page : 0;
  return bytes;
#else
  (void)list;
  return 0;
#endif
}

}  // namespace mesh_weld_test

// ---------------------------------------------------------------------------------------------
// Building

TEST(MeshBuild, PushVertexAndTriangle) {
  Mesh m;
  EXPECT_EQ(m.push_vertex({1, 2, 3}, {0, 0, 1}, 0.25, 0.5), 0u);
  EXPECT_EQ(m.push_vertex({4, 5, 6}, {0, 1, 0}, 0.75, 1), 1u);
  m.colours.push_back(white);
  EXPECT_EQ(m.push_vertex({7, 8, 9}, {1, 0, 0}, 1, 1), 2u);
  m.push_triangle(0, 1, 2);
  EXPECT_EQ(m.positions.size(), 3u);
  EXPECT_EQ(m.normals.size(), 3u);
  ASSERT_EQ(m.uvs.size(), 3u);
  EXPECT_EQ(m.uvs[1], (Uv{0.75, 1}));
  EXPECT_EQ(m.colours.size(), 1u) << "colours are not touched";
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(MeshBuild, PushFlatTriangle) {
  Mesh m;
  m.push_vertex({9, 9, 9}, {0, 0, 1}, 0, 0);
  Mesh before = m;
  // Collinear, coincident and NaN corners add nothing.
  using orvalinth_test::nan;
  EXPECT_FALSE(m.push_flat_triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
  EXPECT_FALSE(m.push_flat_triangle({1, 0, 0}, {1, 0, 0}, {1, 0, 0}));
  EXPECT_FALSE(m.push_flat_triangle({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  EXPECT_EQ(m, before);

  EXPECT_TRUE(m.push_flat_triangle({0, 0, 0}, {2, 0, 0}, {0, 0, 2}));
  EXPECT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.normals.size(), 4u);
  EXPECT_EQ(m.uvs.size(), 1u) << "uvs are not extended";
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{1, 2, 3}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(m.normals[i], (Vec3{0, -1, 0}));
}

// Appending a mesh given up (moved) gives what appending a copy gives, whether the receiving
// mesh is bare (and takes the lists), holds something, or only has room set aside.
TEST(MeshBuild, AppendOfAMovedMeshEqualsAppendOfACopy) {
  const Rgba red{1, 0, 0, 0.5f};
  auto with = [](Mesh m, auto change) {
    change(m);
    return m;
  };
  Mesh uv_cube = with(shared_cube({5, 0, 0}), [](Mesh& m) {
    m.uvs.assign(8, Uv{0.25, 0.5});
    m.world_uvs = true;
  });
  Mesh flagged_bare = with(Mesh{}, [](Mesh& m) { m.world_uvs = true; });
  Mesh coloured = with(shared_cube(), [&](Mesh& m) { m.colours.assign(8, red); });
  Mesh normals_only = with(shared_cube(), [](Mesh& m) {
    m.normals.assign(8, Vec3{0, 0, 1});
    m.indices.push_back(7);  // a trailing incomplete triple
  });
  struct Case {
    const char* name;
    Mesh self, other;
    bool room = false;  // the receiving mesh has room set aside in its lists
  } cases[] = {
      {"bare takes a mesh with uvs", Mesh{}, uv_cube},
      {"bare keeps its flag under a mesh without uvs", flagged_bare, shared_cube()},
      {"bare takes a mesh with normals and a loose index", Mesh{}, normals_only},
      {"bare takes colours", Mesh{}, coloured},
      {"room set aside", flagged_bare, shared_cube(), true},
      {"holding a mesh", shared_cube(), coloured},
      {"holding colours", coloured, uv_cube},
      {"both empty", Mesh{}, Mesh{}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh copied = c.self;
    copied.append(c.other);
    Mesh moved = c.self;
    if (c.room) {
      moved.positions.reserve(64);
      moved.indices.reserve(64);
    }
    Mesh given = c.other;
    moved.append(std::move(given));
    EXPECT_EQ(moved, copied);
  }
}

TEST(MeshBuild, AppendPadsColoursAndShiftsIndices) {
  auto make = [](std::size_t vertices, bool coloured, Rgba colour) {
    Mesh m;
    for (std::size_t i = 0; i < vertices; ++i) m.positions.push_back({double(i), 0, 0});
    if (coloured) m.colours.assign(vertices, colour);
    return m;
  };
  const Rgba red{1, 0, 0, 0.5f};
  struct Case {
    const char* name;
    Mesh self, other;
    std::vector<Rgba> colours;
  } cases[] = {
      {"other coloured", make(4, false, red), make(2, true, red), {white, white, white, white, red, red}},
      {"self coloured", make(2, true, red), make(3, false, red), {red, red, white, white, white}},
      {"both coloured", make(1, true, red), make(1, true, white), {red, white}},
      {"neither coloured", make(2, false, red), make(2, false, red), {}},
      {"both empty", Mesh{}, Mesh{}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.self.append(c.other);
    EXPECT_EQ(c.self.colours, c.colours);
  }

  // A short colour list on self is cut or padded to its positions first.
  Mesh self = make(3, false, red);
  self.colours = {red};
  self.append(make(1, true, red));
  EXPECT_EQ(self.colours, (std::vector<Rgba>{red, white, white, red}));

  Mesh a = shared_cube();
  Mesh b = shared_cube({5, 0, 0});
  b.uvs.assign(8, Uv{0, 0});
  b.world_uvs = true;
  a.append(b);
  EXPECT_EQ(a.positions.size(), 16u);
  EXPECT_EQ(a.indices.size(), 72u);
  EXPECT_TRUE(a.world_uvs) << "other's uvs bring their flag";
  for (std::size_t i = 36; i < 72; ++i) EXPECT_EQ(a.indices[i], b.indices[i - 36] + 8);
  EXPECT_NEAR(a.signed_volume(), 2, 1e-12);

  // Without uvs, other's flag is ignored.
  Mesh c = shared_cube();
  c.world_uvs = true;
  Mesh d = shared_cube();
  c.append(d);
  EXPECT_TRUE(c.world_uvs);

  // Appending a mesh to itself doubles it, with room to spare in every list (where inserting a
  // list's own range would read what is being written).
  Mesh twice = shared_cube();
  twice.colours.assign(8, red);
  twice.positions.reserve(64);
  twice.colours.reserve(64);
  twice.indices.reserve(256);
  Mesh expected = shared_cube();
  expected.colours.assign(8, red);
  expected.append(Mesh(expected));
  twice.append(twice);
  EXPECT_EQ(twice, expected);
  EXPECT_EQ(twice.indices[36], 8u);
  EXPECT_NEAR(twice.signed_volume(), 2, 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Transforming and rewinding

TEST(MeshTransform, MirrorRewindsAndRotationDoesNot) {
  const double s = std::sqrt(0.5);
  struct Case {
    const char* name;
    Transform t;
    bool rewinds;
  } cases[] = {
      {"mirror x", {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, true},
      {"rotation about z", {{s, s, 0}, {-s, s, 0}, {0, 0, 1}, {3, 4, 5}}, false},
      {"uniform scale", {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}}, false},
      {"mirror and move far", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1e6, -2e6, 3e5}}, true},
      {"point reflection", {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = split_cube(false);
    const Mesh original = m;
    double det = c.t.determinant();
    m.transform(c.t);
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
      EXPECT_EQ(m.positions[i], c.t.apply_point(original.positions[i]));
      expect_near(m.normals[i], c.t.apply_vector(original.normals[i]).normalized_or({0, 0, 1}), 1e-15);
      EXPECT_NEAR(m.normals[i].length(), 1, 1e-15);
    }
    for (std::size_t i = 0; i < m.indices.size(); i += 3) {
      EXPECT_EQ(m.indices[i], original.indices[i]);
      EXPECT_EQ(m.indices[i + 1], original.indices[i + (c.rewinds ? 2 : 1)]);
      EXPECT_EQ(m.indices[i + 2], original.indices[i + (c.rewinds ? 1 : 2)]);
    }
    // Winding and normals agree again, and the closed cube keeps a positive volume.
    EXPECT_NEAR(m.signed_volume(), std::fabs(det), 1e-6 * std::fabs(det));
    for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
      auto p = m.triangle(t);
      EXPECT_GT((p[1] - p[0]).cross(p[2] - p[0]).dot(m.normals[m.indices[3 * t]]), 0);
    }
    EXPECT_EQ(m.uvs, original.uvs);
  }
}

TEST(MeshTransform, MirrorMapsNormalAndCollapsedNormalFallsBack) {
  Mesh m;
  m.push_vertex({1, 2, 3}, {1, 0, 0}, 0, 0);
  m.push_vertex({0, 0, 0}, {0, 0, 0}, 0, 0);
  m.push_vertex({0, 0, 0}, {0, 1, 0}, 0, 0);
  m.push_triangle(0, 1, 2);
  m.indices.insert(m.indices.end(), {0, 1});  // a trailing incomplete triple is not rewound
  m.transform({{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
  EXPECT_EQ(m.normals[0], (Vec3{-1, 0, 0}));
  EXPECT_EQ(m.normals[1], (Vec3{0, 0, 1}));
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 1}));

  // A projection onto y = 0 leaves a normal lying in that plane no direction: (0, 0, 1) stands
  // in. The normal across the plane keeps its direction.
  m.transform({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}});
  EXPECT_EQ(m.normals[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(m.normals[2], (Vec3{0, 1, 0}));
}

// Under a non-uniform scale (with or without a mirror, or with a shear) the normals stay
// perpendicular to the mapped triangles and on their front side.
TEST(MeshTransform, NormalsStayPerpendicularUnderNonUniformScale) {
  struct Case {
    const char* name;
    Transform t;
  } cases[] = {
      {"scale x by 4", {{4, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
      {"scale and mirror", {{-3, 0, 0}, {0, 0.5, 0}, {0, 0, 2}, {1, 2, 3}}},
      {"shear", {{1, 0, 0}, {2, 1, 0}, {0, 0.25, 1}, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A tilted triangle whose vertex normals are its face normal.
    Mesh m;
    const Vec3 a{1, 0, 0}, b{0, 1, 0}, d{0, 0, 1};
    const Vec3 n = (b - a).cross(d - a).normalized_or({0, 0, 1});
    for (const Vec3& p : {a, b, d}) m.push_vertex(p, n, 0, 0);
    m.push_triangle(0, 1, 2);
    m.transform(c.t);
    const auto p = m.triangle(0);
    const Vec3 face = (p[1] - p[0]).cross(p[2] - p[0]).normalized_or({0, 0, 1});
    for (const Vec3& mapped : m.normals) expect_near(mapped, face, 1e-15);
  }
}

TEST(MeshTransform, FlipWindingTwiceRestoresExactly) {
  Mesh m = split_cube(true, {0.5, -0.25, 3});
  m.normals[0] = {0, -0.0, 0};
  m.indices.push_back(1);  // an incomplete trailing triple stays as it is
  const Mesh original = m;
  m.flip_winding();
  EXPECT_NEAR(m.signed_volume(), -1, 1e-12);
  EXPECT_EQ(m.normals[3], -original.normals[3]);
  EXPECT_TRUE(std::signbit(m.normals[0].x)) << "zeros change sign too";
  EXPECT_FALSE(std::signbit(m.normals[0].y));
  EXPECT_EQ(m.indices.back(), 1u);
  m.flip_winding();
  EXPECT_EQ(m, original);
  for (std::size_t i = 0; i < m.normals.size(); ++i) {
    EXPECT_EQ(std::signbit(m.normals[i].y), std::signbit(original.normals[i].y));
  }
}

TEST(MeshTransform, OrientToNormalsRewindsOnlyTrianglesFacingAway) {
  Mesh m = split_cube(true);
  const Mesh good = m;
  // Reverse three triangles' winding but keep their outward normals.
  for (std::size_t t : {0u, 5u, 11u}) std::swap(m.indices[3 * t + 1], m.indices[3 * t + 2]);
  EXPECT_NEAR(m.signed_volume(), 0.5, 1e-12);  // each triangle holds 1/12 of the volume
  m.orient_to_normals();
  EXPECT_EQ(m, good);
  EXPECT_NEAR(m.signed_volume(), 1, 1e-12);

  // Inward normals turn every triangle inside out.
  for (Vec3& n : m.normals) n = -n;
  m.orient_to_normals();
  EXPECT_NEAR(m.signed_volume(), -1, 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Normals

TEST(MeshNormals, SmoothNormals) {
  // Vertices but no triangles, and a vertex used only by a degenerate triangle.
  Mesh lonely;
  lonely.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  lonely.normals = {{1, 0, 0}};
  lonely.compute_smooth_normals();
  EXPECT_EQ(lonely.normals, (std::vector<Vec3>(3, Vec3{0, 0, 1})));
  lonely.push_triangle(0, 1, 2);
  lonely.compute_smooth_normals();
  EXPECT_EQ(lonely.normals, (std::vector<Vec3>(3, Vec3{0, 0, 1})));

  // Two unwelded triangles folded along an edge keep their own flat normals.
  Mesh fold;
  fold.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, -1}};
  fold.indices = {0, 1, 2, 3, 4, 5};
  fold.compute_smooth_normals();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fold.normals[i], (Vec3{0, 0, 1}));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(fold.normals[i], (Vec3{0, -1, 0}));

  // Shared corners average the faces weighted by area: the floor triangle (area 2) outweighs
  // the wall (area 1) two to one.
  Mesh hinge;
  hinge.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, -1}};
  hinge.indices = {0, 1, 2, 0, 1, 3};
  hinge.compute_smooth_normals();
  expect_near(hinge.normals[0], Vec3{0, 1, 2} / std::sqrt(5.0), 1e-15);
  expect_near(hinge.normals[1], Vec3{0, 1, 2} / std::sqrt(5.0), 1e-15);
  EXPECT_EQ(hinge.normals[2], (Vec3{0, 0, 1}));
  EXPECT_EQ(hinge.normals[3], (Vec3{0, 1, 0}));
}

// ---------------------------------------------------------------------------------------------
// Measures

TEST(MeshMeasure, SignedVolumeOfCubeAnywhere) {
  const Vec3 offsets[] = {{0, 0, 0}, {-3.5, 2, 7}, {1e6, -2e6, 3e5}, {1e9, 1e9, -1e9}};
  for (const Vec3& offset : offsets) {
    SCOPED_TRACE(math::debug(offset));
    Mesh m = shared_cube(offset);
    EXPECT_NEAR(m.signed_volume(), 1, 1e-9);
    m.flip_winding();
    EXPECT_NEAR(m.signed_volume(), -1, 1e-9);
    m = split_cube(true, offset);
    EXPECT_NEAR(m.signed_volume(), 1, 1e-9);
  }
  Mesh tiny;
  tiny.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_EQ(tiny.signed_volume(), 0);
  tiny.indices = {0, 1};
  EXPECT_EQ(tiny.signed_volume(), 0);
  EXPECT_EQ(Mesh{}.signed_volume(), 0);
}

TEST(MeshMeasure, UnpairedEdgeCount) {
  Mesh tetra;
  tetra.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tetra.indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  Mesh one_reversed = tetra;
  std::swap(one_reversed.indices[1], one_reversed.indices[2]);
  Mesh single;
  single.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  single.indices = {0, 1, 2};
  Mesh twice = single;  // the same triangle twice: each edge twice in one direction
  twice.indices = {0, 1, 2, 0, 1, 2};
  Mesh fin = single;  // three triangles on one edge
  fin.positions.push_back({0, -1, 0});
  fin.positions.push_back({0, 0, 1});
  fin.indices = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  Mesh loop = single;  // a triangle with a repeated corner
  loop.indices = {0, 0, 1};
  Mesh trailing = tetra;
  trailing.indices.push_back(0);
  struct Case {
    const char* name;
    Mesh mesh;
    std::uint64_t unpaired;
  } cases[] = {
      {"tetrahedron", tetra, 0},   {"one face reversed", one_reversed, 3},
      {"single triangle", single, 3}, {"same triangle twice", twice, 3},
      {"fin", fin, 7},         {"repeated corner", loop, 1},
      {"trailing index", trailing, 0}, {"unwelded cube", split_cube(true), 36},
      {"welded cube", shared_cube(), 0}, {"empty", Mesh{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.unpaired_edge_count(), c.unpaired);
  }
}

TEST(MeshMeasure, TriangleReadsCornersInIndexOrder) {
  Mesh m = shared_cube({10, 0, 0});
  auto t = m.triangle(1);
  EXPECT_EQ(t[0], m.positions[m.indices[3]]);
  EXPECT_EQ(t[2], m.positions[m.indices[5]]);
  EXPECT_THROW((void)m.triangle(12), InternalFault);
  m.indices.push_back(0);
  EXPECT_THROW((void)m.triangle(12), InternalFault) << "an incomplete triple is no triangle";
}

TEST(MeshMeasure, OutOfRangeIndicesFaultBeforeAnyChange) {
  Mesh m = split_cube(true);
  m.indices[20] = 36;
  const Mesh bad = m;
  EXPECT_THROW(m.compute_smooth_normals(), InternalFault);
  EXPECT_THROW(m.orient_to_normals(), InternalFault);
  EXPECT_THROW(m.weld(0.1), InternalFault);
  EXPECT_THROW(m.weld_positions(0.1), InternalFault);
  EXPECT_THROW((void)m.signed_volume(), InternalFault);
  EXPECT_THROW((void)m.triangle(6), InternalFault);
  EXPECT_THROW((void)m.feature_edges(0.766), InternalFault);
  EXPECT_THROW((void)m.axis_sections(), InternalFault);
  EXPECT_EQ(m, bad);
  // Operations that never read through indices are fine.
  EXPECT_EQ(m.unpaired_edge_count(), 36u);
  m.remove_degenerate_triangles();
  m.flip_winding();

  Mesh no_normals = shared_cube();
  EXPECT_THROW(no_normals.orient_to_normals(), InternalFault);
}

TEST(MeshMeasure, RemoveDegenerateTriangles) {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2, 0, 0, 1, 1, 2, 1, 2, 3, 3, 1, 2, 3, 0, 1};
  m.remove_degenerate_triangles();
  // Coincident but distinct corners (2 and 3) stay; the trailing pair goes.
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 3}));
  EXPECT_EQ(m.positions.size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Welding

TEST(MeshWeld, TwoTrianglesSharingAnEdge) {
  auto make = [](bool agree) {
    Mesh m;
    m.push_vertex({0, 0, 0}, {0, 0, 1}, 0, 0);
    m.push_vertex({1, 0, 0}, {0, 0, 1}, 1, 0);
    m.push_vertex({0, 1, 0}, {0, 0, 1}, 0, 1);
    // The copies of corners 1 and 2 sit within the tolerance.
    m.push_vertex({1, 0, 1e-4}, agree ? Vec3{0, 0, 1} : Vec3{0, 1, 0}, 1, 0);
    m.push_vertex({1, 1, 0}, {0, 0, 1}, 1, 1);
    m.push_vertex({0, 1, 0}, {0, 0, 1.0004}, 0, 1);
    m.push_triangle(0, 1, 2);
    m.push_triangle(3, 4, 5);
    return m;
  };
  Mesh positions = make(false);
  positions.weld_positions(1e-3);
  EXPECT_EQ(positions.positions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(positions.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(positions.normals[1], (Vec3{0, 0, 1})) << "the first occurrence keeps its normal";
  EXPECT_EQ(positions.unpaired_edge_count(), 4u);

  Mesh agree = make(true);
  agree.weld(1e-3);
  EXPECT_EQ(agree, positions);

  Mesh differ = make(false);
  differ.weld(1e-3);
  EXPECT_EQ(differ.positions.size(), 5u) << "the copy with another normal stays apart";
  EXPECT_EQ(differ.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 2}));
}

TEST(MeshWeld, CubeWithPerFaceNormals) {
  for (bool per_triangle : {false, true}) {
    SCOPED_TRACE(per_triangle ? "36 vertices" : "24 vertices");
    Mesh attributes = split_cube(per_triangle);
    attributes.weld(1e-6);
    EXPECT_EQ(attributes.positions.size(), 24u);
    EXPECT_EQ(attributes.indices.size(), 36u);
    EXPECT_NEAR(attributes.signed_volume(), 1, 1e-12);

    Mesh positions = split_cube(per_triangle);
    positions.weld_positions(1e-6);
    EXPECT_EQ(positions.positions.size(), 8u);
    EXPECT_EQ(positions.indices.size(), 36u);
    EXPECT_EQ(positions.normals.size(), 8u);
    EXPECT_EQ(positions.uvs.size(), 8u);
    EXPECT_TRUE(positions.colours.empty());
    EXPECT_EQ(positions.unpaired_edge_count(), 0u);
    EXPECT_EQ(check_closed_oriented(positions), 18u);
  }
}

TEST(MeshWeld, ToleranceAndCollapse) {
  const double t = 0.01;
  struct Case {
    const char* name;
    double tolerance;
    Vec3 b, c;  // corners b and c of a triangle with a = (0, 0, 0), plus a far triangle
    std::size_t vertices, triangles;
  } cases[] = {
      {"exact duplicate at tolerance 0", 0, {0, 0, 0}, {0, 1, 0}, 5, 1},
      {"1e-13 apart at tolerance 0", 0, {1e-13, 0, 0}, {0, 1, 0}, 5, 1},
      {"1e-11 apart at tolerance 0", 0, {1e-11, 0, 0}, {0, 1, 0}, 6, 2},
      {"negative tolerance acts as 0", -5, {1e-11, 0, 0}, {0, 1, 0}, 6, 2},
      {"NaN tolerance acts as 0", std::numeric_limits<double>::quiet_NaN(), {0, 0, 0}, {0, 1, 0}, 5, 1},
      {"two corners within t", t, {0.6 * t, 0, 0}, {0, 1, 0}, 5, 1},
      {"sliver with corners 2t apart", t, {2 * t, 0, 0}, {0, 1, 0}, 6, 2},
      {"all three corners within t", t, {0.5 * t, 0, 0}, {0, 0.5 * t, 0}, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool by_attributes : {false, true}) {
      Mesh m;
      m.positions = {{0, 0, 0}, c.b, c.c, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
      m.indices = {0, 1, 2, 3, 4, 5};
      by_attributes ? m.weld(c.tolerance) : m.weld_positions(c.tolerance);
      EXPECT_EQ(m.positions.size(), c.vertices);
      EXPECT_EQ(m.indices.size(), 3 * c.triangles);
      EXPECT_EQ(m.positions[0], (Vec3{0, 0, 0}));
    }
  }
}

TEST(MeshWeld, CreaseKeepsVerticesApartButDropsFoldedTriangles) {
  // Two copies of one position with different normals stay two vertices in the attributes
  // mode, but they share a group: a triangle spanning both has collapsed.
  Mesh m;
  m.push_vertex({0, 0, 0}, {0, 0, 1}, 0, 0);
  m.push_vertex({1, 0, 0}, {0, 0, 1}, 0, 0);
  m.push_vertex({0, 0, 0}, {1, 0, 0}, 0, 0);
  m.push_vertex({0, 1, 0}, {0, 0, 1}, 0, 0);
  m.push_vertex({1e-5, 0, 0}, {1, 0, 0}, 0, 0);  // same cell as vertex 0, other attributes
  m.push_triangle(0, 1, 3);
  m.push_triangle(0, 1, 2);  // folded onto one position: dropped
  m.push_triangle(2, 3, 1);  // fine
  m.push_triangle(4, 1, 3);  // vertex 4 becomes vertex 2 by cell and normal, no distance test
  m.weld(1e-3);
  EXPECT_EQ(m.positions.size(), 4u) << "vertex 4 merges into vertex 2: same cell and normal";
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 3, 2, 3, 1, 2, 1, 3}));
}

TEST(MeshWeld, AttributeListsOfOtherLengthsAreDropped) {
  Mesh m = split_cube(true);
  m.normals.pop_back();
  m.colours.assign(36, Rgba{0.5f, 0.25f, 1, 1});
  m.world_uvs = true;
  m.weld(1e-6);
  EXPECT_TRUE(m.normals.empty()) << "a short normal list is absent";
  EXPECT_EQ(m.positions.size(), 8u) << "without normals the corners agree";
  EXPECT_EQ(m.uvs.size(), 8u);
  EXPECT_EQ(m.colours.size(), 8u);
  EXPECT_TRUE(m.world_uvs);

  // Colours that round to the same thousandths agree; others do not.
  Mesh c;
  c.positions = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  c.colours = {{0.5f, 0, 0, 1}, {0.5002f, 0, 0, 1}, {0.502f, 0, 0, 1}};
  c.weld(1e-6);
  EXPECT_EQ(c.positions.size(), 2u);
  EXPECT_EQ(c.colours[1][0], 0.502f);

  Mesh empty;
  empty.indices = {0, 1, 2};
  empty.weld(1);
  EXPECT_EQ(empty.indices.size(), 3u) << "no positions: nothing changes";
}

TEST(MeshWeld, CrowdedCellsKeepTheirMeaning) {
  // Thirty vertices in one cell, at three spots, with ten attribute sets: each becomes the
  // first of its attribute set. Past a handful of vertices a cell is indexed rather than
  // scanned; the answers must not change.
  const double t = 1e-3;
  Mesh m;
  for (std::uint32_t k = 0; k < 30; ++k) m.push_vertex({(k % 3) * 0.1 * t, 0, 0}, {0, 0, 1}, k % 10, 0);
  // In the next cell: one matching vertex 4 (at 0.1 t, so 0.9 t away), one matching nothing.
  const std::uint32_t near_old = m.push_vertex({1.0 * t, 0, 0}, {0, 0, 1}, 4, 0);
  const std::uint32_t near_new = m.push_vertex({1.0 * t, 0, 0}, {0, 0, 1}, 99, 0);
  const std::uint32_t far = m.push_vertex({1, 1, 1}, {0, 0, 1}, 0, 0);
  m.push_triangle(0, 13, far);         // 13 became 3: different attributes, one group: dropped
  m.push_triangle(near_new, 5, far);   // another cell, so another group: kept
  m.push_triangle(near_old, 29, far);  // 29 became 9; near_old became 4: one group: dropped
  m.push_triangle(0, near_new, far);
  m.weld(t);
  ASSERT_EQ(m.positions.size(), 12u);
  for (std::uint32_t k = 0; k < 10; ++k) EXPECT_EQ(m.uvs[k][0], k);
  EXPECT_EQ(m.uvs[10][0], 99);
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{10, 5, 11, 0, 10, 11}));

  // A hostile crowd: a hundred thousand vertices on one spot, all with different attributes,
  // stays apart and collapses every triangle among them, in linear time.
  Mesh crowd;
  const std::uint32_t count = 100000;
  for (std::uint32_t k = 0; k < count; ++k) crowd.push_vertex({1, 2, 3}, {0, 0, 1}, k, 0);
  for (std::uint32_t k = 0; k + 2 < count; k += 3) crowd.push_triangle(k, k + 1, k + 2);
  crowd.weld(1e-6);
  EXPECT_EQ(crowd.positions.size(), count);
  EXPECT_TRUE(crowd.indices.empty());
}

TEST(MeshWeld, IncompleteTripleIsDropped) {
  Mesh m = shared_cube();
  m.indices.push_back(0);
  m.indices.push_back(1);
  m.weld_positions(1e-6);
  EXPECT_EQ(m.indices.size(), 36u);
}

TEST(MeshWeld, PointsOffTheGridMergeOnlyWithExactCopies) {
  using orvalinth_test::nan;
  using orvalinth_test::inf;
  Mesh m;
  // With a tolerance of 1e-12, 1e8 lies beyond the integer grid; 1e8 + 2e-8 is a different
  // point a tolerance-sized weld must not take for it, while exact copies still merge.
  m.positions = {{0, 0, 0},   {1e8, 0, 0},  {1e8 + 1.5e-8, 0, 0}, {nan, 0, 0}, {nan, 0, 0},
                 {inf, 0, 0}, {-inf, 0, 0}, {1e8, 0, 0},          {0, 0, 0}};
  m.indices = {0, 1, 2, 0, 1, 7, 3, 5, 6};
  m.weld_positions(0);
  ASSERT_EQ(m.positions.size(), 6u);
  EXPECT_EQ(m.positions[1].x, 1e8);
  EXPECT_EQ(m.positions[2].x, 1e8 + 1.5e-8);
  EXPECT_TRUE(std::isnan(m.positions[3].x));
  EXPECT_EQ(m.positions[4].x, inf);
  EXPECT_EQ(m.positions[5].x, -inf);
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(MeshWeld, AnchoredAtTheFirstPosition) {
  // Cells are centred on the first position, so a cluster around it never straddles a cell
  // boundary, wherever it lies; a vertex 1.6 t away in x, y and z (2.77 t) is not merged.
  const Vec3 base{1e6 + 0.123456789, -2e6, 3e5};
  const double t = 1e-6;
  Mesh m;
  m.positions = {base, base + Vec3{0.49 * t, -0.49 * t, 0.49 * t}, base + Vec3{-0.9 * t, 0, 0},
                 base + Vec3{1.6 * t, 1.6 * t, 1.6 * t}};
  m.weld_positions(t);
  EXPECT_EQ(m.positions.size(), 2u);
  EXPECT_EQ(m.positions[0], base);
}

// A vertex just across a cell boundary from an earlier one merges into it, in each of the 26
// directions and from each place of the cell in the weld's blocks of cells: two points 0.4 and 0.6
// of a cell off a cell centre lie in neighbouring cells, 0.2 of a cell apart per axis.
TEST(MeshWeld, FindsTheNeighbourCellInEveryDirection) {
  const Vec3 anchor{-100.25, 37.5, 1e3};
  for (int place = 0; place < 64; ++place) {
    const Vec3 centre = anchor + Vec3{double(8 + place / 16), double(8 + place / 4 % 4), double(8 + place % 4)};
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          if (dx == 0 && dy == 0 && dz == 0) continue;
          const Vec3 d{double(dx), double(dy), double(dz)};
          Mesh m;
          m.positions = {anchor, centre + 0.4 * d, centre + 0.6 * d};
          m.weld_positions(1.0);
          ASSERT_EQ(m.positions.size(), 2u) << "place " << place << ", direction " << dx << " " << dy << " " << dz;
          EXPECT_EQ(m.positions[1], centre + 0.4 * d);
        }
      }
    }
  }
}

// The same from a cell that already holds a vertex with other attributes, on both sides of the
// grid's origin, after enough cells opened on the way that the cell table has grown, in a soup
// and in an indexed mesh (whose bitmap words are found ahead): the occupied own cell must not
// hide the neighbours around it.
TEST(MeshWeld, FindsTheNeighbourCellBesideAnOccupiedCell) {
  const Vec3 up{0, 0, 1}, side{1, 0, 0};
  for (int round = 0; round < 8; ++round) {
    const bool indexed = round & 1;
    const double sign = round & 2 ? -1.0 : 1.0;
    const int opened = round & 4 ? 300 : 0;
    SCOPED_TRACE(std::string(indexed ? "indexed" : "soup") + ", side " + std::to_string(sign) + ", opened " +
                 std::to_string(opened));
    for (int place = 0; place < 64; ++place) {
      const Vec3 anchor{-100.25, 37.5, 1e3};
      const Vec3 centre = anchor + sign * Vec3{double(8 + place / 16), double(8 + place / 4 % 4), double(8 + place % 4)};
      for (int direction = 0; direction < 27; ++direction) {
        if (direction == 13) continue;
        const Vec3 d{double(direction / 9 - 1), double(direction / 3 % 3 - 1), double(direction % 3 - 1)};
        Mesh m;
        m.push_vertex(anchor, up, 0, 0);
        for (int k = 0; k < opened; ++k) m.push_vertex(anchor + Vec3{-50.0 - 3 * k, 0, 0}, up, 0, 0);
        m.push_vertex(centre + 0.4 * d, up, 0, 0);
        m.push_vertex(centre + 0.62 * d, side, 0, 0);
        m.push_vertex(centre + 0.6 * d, up, 0, 0);
        // Collapsed triangles, dropped by the weld, only to make the mesh an indexed one.
        while (indexed && m.indices.size() < 2 * m.positions.size()) m.push_triangle(0, 0, 0);
        m.weld(1.0);
        ASSERT_EQ(m.positions.size(), std::size_t(opened) + 3) << "place " << place << ", direction " << direction;
        EXPECT_EQ(m.normals.back(), side);
      }
    }
  }
}

// A weld whose cell table grows from a few thousand slots to a quarter million on the way, and
// one that starts that large (an indexed mesh), where the bitmap of occupied cells changes its
// layout: a vertex just across a cell boundary from an earlier one still merges into it, in each
// of the 26 directions and from each place of the cell in its block, when 70,000 cells opened
// between the two.
TEST(MeshWeld, FindsTheNeighbourCellAfterTheTableGrewLarge) {
  const Vec3 anchor{-100.25, 37.5, 1e3};
  constexpr int opened = 70000;
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "soup");
    Mesh m;
    m.positions.push_back(anchor);
    std::vector<Vec3> seconds;
    for (int place = 0; place < 64; ++place) {
      for (int direction = 0; direction < 27; ++direction) {
        if (direction == 13) continue;
        const Vec3 centre = anchor + Vec3{double(8 + place / 16) + 8.0 * direction, double(8 + place / 4 % 4),
                                          double(8 + place % 4) + 8.0 * place};
        const Vec3 d{double(direction / 9 - 1), double(direction / 3 % 3 - 1), double(direction % 3 - 1)};
        m.positions.push_back(centre + 0.4 * d);
        seconds.push_back(centre + 0.6 * d);
      }
    }
    const std::vector<Vec3> firsts = m.positions;
    for (int k = 0; k < opened; ++k) m.positions.push_back(anchor + Vec3{-50.0 - 3.0 * (k % 300), 3.0 * (k / 300), 0});
    m.positions.insert(m.positions.end(), seconds.begin(), seconds.end());
    // Collapsed triangles, dropped by the weld, only to make the mesh an indexed one.
    while (indexed && m.indices.size() < 2 * m.positions.size()) m.push_triangle(0, 0, 0);
    m.weld_positions(1.0);
    ASSERT_EQ(m.positions.size(), firsts.size() + std::size_t(opened));
    EXPECT_TRUE(std::equal(firsts.begin(), firsts.end(), m.positions.begin()));
  }
}

// The closed sphere far from the origin: about a million triangles with repeated, jittered
// seam and pole vertices and collapsed pole triangles until welded.
TEST(MeshWeld, MillionTriangleSphereFarFromOriginCloses) {
  const Vec3 centre{1e6, -2e6, 3e5};
  const std::uint32_t stacks = 708, slices = 708;
  Mesh m = uv_sphere(centre, 1.0, stacks, slices, 2e-8);
  ASSERT_GE(m.indices.size() / 3, 1000000u);
  EXPECT_GT(m.unpaired_edge_count(), 0u);
  // The shortest edge is at a pole: 2 pi sin(pi / stacks) / slices, about 3.9e-5.
  m.weld_positions(1e-7);

  const std::size_t vertices = std::size_t(stacks - 1) * slices + 2;
  const std::size_t triangles = 2 * std::size_t(stacks) * slices - 2 * slices;
  EXPECT_EQ(m.positions.size(), vertices);
  EXPECT_EQ(m.indices.size(), 3 * triangles);
  EXPECT_EQ(m.unpaired_edge_count(), 0u);
  std::size_t edges = check_closed_oriented(m);
  EXPECT_EQ(std::int64_t(vertices) - std::int64_t(edges) + std::int64_t(triangles), 2) << "Euler characteristic";

  // Summed about the box centre the volume keeps its digits even at 2e6 from the origin.
  const double polyhedron = 4.0 / 3.0 * std::numbers::pi;
  EXPECT_GT(m.signed_volume(), polyhedron * (1 - 1e-4));
  EXPECT_LT(m.signed_volume(), polyhedron);

  m.compute_smooth_normals();
  double worst = 0;
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    worst = std::max(worst, (m.normals[i] - (m.positions[i] - centre)).length());
  }
  // Area weighting leans the normals of the skewed rings next to the poles by a fraction of
  // the ring spacing (pi / 708 = 4.4e-3); the poles themselves see a symmetric fan.
  EXPECT_LT(worst, 2e-3) << "smooth normals point away from the centre";
  expect_near(m.normals[0], {0, 0, 1}, 1e-9);
  expect_near(m.normals.back(), {0, 0, -1}, 1e-9);

  // Mirrored, the sphere stays closed and outward.
  m.transform({{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}});
  EXPECT_EQ(m.unpaired_edge_count(), 0u);
  EXPECT_GT(m.signed_volume(), polyhedron * (1 - 1e-4));
}

TEST(MeshWeld, SphereByAttributes) {
  const Vec3 centre{-4e5, 7e5, 1e6};
  Mesh m = uv_sphere(centre, 2.0, 40, 64);
  Mesh with_uvs = m;
  m.uvs.clear();
  m.weld(1e-6);
  EXPECT_EQ(m.positions.size(), 39u * 64 + 2);
  EXPECT_EQ(m.unpaired_edge_count(), 0u);
  EXPECT_EQ(m.normals.size(), m.positions.size());

  // The seam's u runs 1 on one side and 0 on the other: with uvs the seam stays open (two
  // edges per inner row), and the pole copies (u = j / slices) stay apart, opening two edges
  // per pole triangle; but they share one position, so the triangles between them collapse.
  with_uvs.weld(1e-6);
  EXPECT_EQ(with_uvs.indices.size(), m.indices.size());
  EXPECT_EQ(with_uvs.unpaired_edge_count(), 2u * (40 - 2) + 4 * 64);
  EXPECT_NEAR(with_uvs.signed_volume(), m.signed_volume(), 1e-9);
}

// A soup of a gently curved grid with every attribute list, large enough that each list shrinks
// by megabytes and gives that memory back: the welded vertices are the grid's in the order the
// soup first meets them, with every attribute intact up to the last one (memory handed back
// must lie wholly past the lists' ends), the resident memory past the ends is gone, and the
// lists still grow as before.
TEST(MeshWeld, LargeSoupGivesBackItsMemoryAndKeepsEveryVertex) {
  constexpr std::uint32_t side = 121;  // 14,641 vertices, 28,800 triangles, 86,400 soup vertices
  Mesh grid;
  for (std::uint32_t i = 0; i < side; ++i) {
    for (std::uint32_t j = 0; j < side; ++j) {
      const double x = i * 0.01, y = j * 0.01;
      grid.push_vertex({x, y, 0.1 * std::sin(x + 2 * y)}, Vec3{-0.1, -0.2, 1}.normalized_or({0, 0, 1}), x, y);
      grid.colours.push_back({float(i) / side, float(j) / side, 0.5f, 1});
    }
  }
  for (std::uint32_t i = 0; i + 1 < side; ++i) {
    for (std::uint32_t j = 0; j + 1 < side; ++j) {
      const std::uint32_t v00 = i * side + j, v01 = v00 + 1, v10 = v00 + side, v11 = v10 + 1;
      grid.push_triangle(v00, v10, v11);
      grid.push_triangle(v00, v11, v01);
    }
  }
  Mesh soup;
  std::vector<std::uint32_t> first_seen(grid.positions.size(), ~0u);
  Mesh expected;
  for (std::uint32_t index : grid.indices) {
    soup.indices.push_back(std::uint32_t(soup.positions.size()));
    soup.positions.push_back(grid.positions[index]);
    soup.normals.push_back(grid.normals[index]);
    soup.uvs.push_back(grid.uvs[index]);
    soup.colours.push_back(grid.colours[index]);
    if (first_seen[index] == ~0u) {
      first_seen[index] = std::uint32_t(expected.positions.size());
      expected.positions.push_back(grid.positions[index]);
      expected.normals.push_back(grid.normals[index]);
      expected.uvs.push_back(grid.uvs[index]);
      expected.colours.push_back(grid.colours[index]);
    }
    expected.indices.push_back(first_seen[index]);
  }

  for (bool by_attributes : {false, true}) {
    SCOPED_TRACE(by_attributes ? "by attributes" : "by positions");
    Mesh m = soup;
    by_attributes ? m.weld(1e-6) : m.weld_positions(1e-6);
    ASSERT_EQ(m.positions.size(), expected.positions.size());
    for (std::size_t v = 0; v < expected.positions.size(); ++v) {
      ASSERT_TRUE(std::memcmp(&m.positions[v], &expected.positions[v], sizeof(Vec3)) == 0) << "vertex " << v;
    }
    EXPECT_EQ(m.normals, expected.normals);
    EXPECT_EQ(m.uvs, expected.uvs);
    EXPECT_EQ(m.colours, expected.colours);
    EXPECT_EQ(m.indices, expected.indices);
    EXPECT_LT(mesh_weld_test::resident_past_end(m.positions), std::size_t{64} << 10);
    EXPECT_LT(mesh_weld_test::resident_past_end(m.normals), std::size_t{64} << 10);
    EXPECT_LT(mesh_weld_test::resident_past_end(m.uvs), std::size_t{64} << 10);
    EXPECT_LT(mesh_weld_test::resident_past_end(m.colours), std::size_t{64} << 10);

    // Growing into the memory given back.
    Mesh grown = m;
    m.append(grown);
    ASSERT_EQ(m.positions.size(), 2 * expected.positions.size());
    EXPECT_TRUE(std::equal(expected.positions.begin(), expected.positions.end(), m.positions.begin()));
    EXPECT_TRUE(std::equal(expected.positions.begin(), expected.positions.end(),
                           m.positions.begin() + std::ptrdiff_t(expected.positions.size())));
    EXPECT_TRUE(std::equal(expected.colours.begin(), expected.colours.end(),
                           m.colours.begin() + std::ptrdiff_t(expected.colours.size())));
  }
}

// A plain quadratic weld that follows the same rules: the first earlier output vertex of the
// same cell with equal attributes, else the nearest within t with equal attributes among the
// 27 cells around (cells scanned x, then y, then z, each in creation order), else a new vertex,
// grouped with the first vertex at distance 0 in a cell up to its own in that order, else with
// its cell. It never indexes crowded cells, so callers keep cells small.
Mesh reference_weld(const Mesh& in, double tolerance, bool by_attributes) {
  struct Cell {
    std::int64_t x, y, z;
    bool exact;
    bool operator==(const Cell&) const = default;
  };
  const std::size_t n = in.positions.size();
  const double t = std::fmax(tolerance, 1e-12), r = 1 / t;
  const Vec3 p0 = n ? in.positions[0] : Vec3{};
  auto cell_of = [&](const Vec3& p) {
    const double limit = 4611686018427387904.0;
    double sx = (p.x - p0.x) * r, sy = (p.y - p0.y) * r, sz = (p.z - p0.z) * r;
    if (std::fabs(sx) < limit && std::fabs(sy) < limit && std::fabs(sz) < limit) {
      return Cell{std::int64_t(std::round(sx)), std::int64_t(std::round(sy)), std::int64_t(std::round(sz)), false};
    }
    return Cell{std::bit_cast<std::int64_t>(p.x), std::bit_cast<std::int64_t>(p.y), std::bit_cast<std::int64_t>(p.z),
                true};
  };
  const bool has_normals = in.normals.size() == n, has_uvs = in.uvs.size() == n, has_colours = in.colours.size() == n;
  auto key = [](double v) { return std::llround(1000.0 * v); };
  auto keyf = [](float v) { return std::llround(double(std::round(1000.0f * v))); };
  auto attributes_of = [&](std::size_t i) {
    std::vector<long long> a;
    if (!by_attributes) return a;
    if (has_normals) a.insert(a.end(), {key(in.normals[i].x), key(in.normals[i].y), key(in.normals[i].z)});
    if (has_uvs) a.insert(a.end(), {keyf(in.uvs[i][0]), keyf(in.uvs[i][1])});
    if (has_colours) {
      for (int c = 0; c < 4; ++c) a.push_back(keyf(in.colours[i][c]));
    }
    return a;
  };
  struct Out {
    std::size_t source;
    Cell cell;
    std::vector<long long> attributes;
    std::size_t group;
  };
  std::vector<Out> out;
  std::vector<std::pair<Cell, std::size_t>> cell_groups;
  std::size_t next_group = 0;
  std::vector<std::size_t> output_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& p = in.positions[i];
    const Cell cell = cell_of(p);
    const auto attributes = attributes_of(i);
    std::size_t found = SIZE_MAX, same_position = SIZE_MAX;
    for (std::size_t v = 0; v < out.size() && found == SIZE_MAX; ++v) {
      if (out[v].cell == cell && out[v].attributes == attributes) found = v;
    }
    if (found == SIZE_MAX) {
      double best = std::numeric_limits<double>::infinity();
      const int reach = cell.exact ? 0 : 1;
      for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
          for (int dz = -reach; dz <= reach; ++dz) {
            const Cell near{cell.x + dx, cell.y + dy, cell.z + dz, cell.exact};
            const bool up_to_here = dx < 0 || (dx == 0 && (dy < 0 || (dy == 0 && dz <= 0)));
            for (std::size_t v = 0; v < out.size(); ++v) {
              if (!(out[v].cell == near)) continue;
              const double d = in.positions[out[v].source].distance(p);
              if (up_to_here && same_position == SIZE_MAX && d == 0) same_position = v;
              if (out[v].attributes == attributes && d <= t && d < best) {
                best = d;
                found = v;
              }
            }
          }
        }
      }
    }
    if (found == SIZE_MAX) {
      std::size_t group = 0;
      if (same_position != SIZE_MAX) {
        group = out[same_position].group;
      } else {
        auto it = std::find_if(cell_groups.begin(), cell_groups.end(), [&](const auto& g) { return g.first == cell; });
        if (it == cell_groups.end()) it = cell_groups.insert(cell_groups.end(), {cell, next_group++});
        group = it->second;
      }
      out.push_back({i, cell, attributes, group});
      found = out.size() - 1;
    }
    output_of[i] = found;
  }
  Mesh m;
  m.world_uvs = in.world_uvs;
  for (const Out& o : out) {
    m.positions.push_back(in.positions[o.source]);
    if (has_normals) m.normals.push_back(in.normals[o.source]);
    if (has_uvs) m.uvs.push_back(in.uvs[o.source]);
    if (has_colours) m.colours.push_back(in.colours[o.source]);
  }
  for (std::size_t i = 0; i + 3 <= in.indices.size(); i += 3) {
    std::size_t a = output_of[in.indices[i]], b = output_of[in.indices[i + 1]], c = output_of[in.indices[i + 2]];
    if (out[a].group == out[b].group || out[b].group == out[c].group || out[a].group == out[c].group) continue;
    for (std::size_t v : {a, b, c}) m.indices.push_back(std::uint32_t(v));
  }
  return m;
}

// Random meshes on a jittered lattice, with repeated spots, a few attribute sets and points off
// the grid, welded at tolerances below, near and above the spacing: the weld must give exactly
// what the plain quadratic weld gives (vertices, their order and attributes, triangles). A soup
// (each vertex in one triangle) and an indexed mesh (each vertex in several) take different
// routes through the weld: its table's starting size, and whether the bitmap words around a cell
// are loaded ahead.
void random_meshes_agree_with_a_plain_weld(bool indexed) {
  struct Case {
    const char* name;
    double spacing, jitter, tolerance;
    int attribute_sets;
  } cases[] = {
      {"exact copies only", 0.5, 0, 0, 1},
      {"jitter below the tolerance", 0.5, 1e-4, 1e-3, 2},
      {"tolerance near the spacing", 1e-3, 4e-4, 1e-3, 3},
      {"tolerance above the spacing", 1e-3, 1e-3, 2.5e-3, 2},
      {"far from the origin", 0.25, 3e-3, 1e-2, 3},
      // Spots an exact half cell apart: every tie between two cells is rounded away from p0.
      {"spots on cell boundaries", 0.125, 0, 0.25, 2},
  };
  std::mt19937_64 random(20261214);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20; ++round) {
      std::uniform_int_distribution<int> lattice(0, 5), set(0, c.attribute_sets - 1), spot(0, 39);
      std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter + 1e-300);
      const Vec3 origin = c.spacing == 0.25 ? Vec3{1e5, -3e4, 7e3} : Vec3{0, 0, 0};
      std::vector<Vec3> spots;
      for (int k = 0; k < 40; ++k) {
        spots.push_back(origin + Vec3{lattice(random) * c.spacing, lattice(random) * c.spacing,
                                      lattice(random) * c.spacing});
      }
      spots[7] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
      spots[11] = {1e300, -1e300, 0};
      Mesh m;
      for (std::uint32_t k = 0; k < 150; ++k) {
        Vec3 p = spots[spot(random)];
        if (k % 3 != 0 && c.jitter > 0) p = p + Vec3{jitter(random), jitter(random), jitter(random)};
        const int a = set(random);
        m.push_vertex(p, a == 1 ? Vec3{1, 0, 0} : Vec3{0, 0, 1}, float(a == 2), 0);
      }
      if (round % 2) m.colours.assign(m.positions.size(), Rgba{0.5f, 0.25f, 1, 1});
      for (std::uint32_t k = 0; k + 2 < 150; k += 3) m.push_triangle(k, k + 1, k + 2);
      if (indexed) {
        for (std::uint32_t k = 0; k < 150; ++k) m.push_triangle(k, (k + 7) % 150, (k + 61) % 150);
      }
      for (bool by_attributes : {false, true}) {
        SCOPED_TRACE(by_attributes ? "by attributes" : "by positions");
        Mesh welded = m;
        by_attributes ? welded.weld(c.tolerance) : welded.weld_positions(c.tolerance);
        const Mesh expected = reference_weld(m, c.tolerance, by_attributes);
        ASSERT_EQ(welded.positions.size(), expected.positions.size()) << "round " << round;
        for (std::size_t v = 0; v < expected.positions.size(); ++v) {
          const Vec3 &got = welded.positions[v], &want = expected.positions[v];
          ASSERT_TRUE(std::memcmp(&got, &want, sizeof got) == 0) << "round " << round << ", vertex " << v;
        }
        EXPECT_EQ(welded.normals, expected.normals) << "round " << round;
        EXPECT_EQ(welded.uvs, expected.uvs) << "round " << round;
        EXPECT_EQ(welded.colours, expected.colours) << "round " << round;
        EXPECT_EQ(welded.indices, expected.indices) << "round " << round;
      }
    }
  }
}

TEST(MeshWeld, RandomSoupsAgreeWithAPlainWeld) { random_meshes_agree_with_a_plain_weld(false); }

TEST(MeshWeld, RandomIndexedMeshesAgreeWithAPlainWeld) { random_meshes_agree_with_a_plain_weld(true); }

}  // namespace
}  // namespace orvalinth::mesh
