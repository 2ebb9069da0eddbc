// Packing GPU surface descriptions into flat 32-bit arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "orvalinth/gpu_pack.hpp"
#include "orvalinth_test/numbers.hpp"

namespace orvalinth {
namespace {

using gpu_pack::Flat;
using gpu_pack::Vec4f;
using gpu_surface::EdgeRun;
using gpu_surface::GpuSurface;
using math::Vec2;
using math::Vec3;
namespace geo = nurbs::geometry;

using std::numbers::pi;

// Wraps a surface in the smallest face the packer keeps: one unit-square loop in parameter space
// and a box that matches it, without holes or edge runs. A test that needs another parameter range
// overwrites uv_box afterwards; the loop then stays the unit square.
GpuSurface square_face(geo::Surface surface) {
  GpuSurface f;
  f.surface = std::move(surface);
  f.outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  f.uv_box = {0, 0, 1, 1};
  f.tolerance = 1e-3;
  return f;
}

geo::Frame frame_at(Vec3 origin) {
  geo::Frame f;
  f.origin = origin;
  return f;
}

geo::Curve unit_circle() { return geo::Curve{geo::Circle{1, {0, 2 * pi}, {}}}; }

// Bit k sits in word k / 32 at position k % 32, so point 37 is bit 5 of word 1. An index past the
// array reads as unset, because edge_bits stays empty when nothing is shared.
bool bit(const Flat& flat, std::size_t k) {
  return k / 32 < flat.edge_bits.size() && ((flat.edge_bits[k / 32] >> (k % 32)) & 1u) != 0;
}

TEST(GpuPack, NoFacesGiveSixEmptyArrays) {
  const Flat flat = gpu_pack::flat({});
  EXPECT_TRUE(flat.faces.empty());
  EXPECT_TRUE(flat.loops.empty());
  EXPECT_TRUE(flat.points.empty());
  EXPECT_TRUE(flat.samples.empty());
  EXPECT_TRUE(flat.nurbs.empty());
  EXPECT_TRUE(flat.edge_bits.empty());
}

TEST(GpuPack, FaceRecordLayout) {
  // The record is read by word offset on the GPU.
  EXPECT_EQ(offsetof(gpu_pack::Face, origin), 4u * 4);
  // uv_box fills words 20 to 23, params 24 to 27, and loop_start follows at 28. A field inserted
  // or widened before any of these shifts the later ones and breaks the reader.
  EXPECT_EQ(offsetof(gpu_pack::Face, uv_box), 20u * 4);
  EXPECT_EQ(offsetof(gpu_pack::Face, params), 24u * 4);
  EXPECT_EQ(offsetof(gpu_pack::Face, loop_start), 28u * 4);
  EXPECT_EQ(offsetof(gpu_pack::Face, nurbs_len), 35u * 4);
}

TEST(GpuPack, KindCodesAndHeaders) {
  const Vec3 o{10, 20, 30};
  // The range {0, 5} differs from the other ranges on purpose of the check: a record that copied
  // it into params would show 5 where the row below expects 1.
  geo::Revolution revolution{geo::Curve{geo::Line{{1, 0, 0}, {1, 0, 1}}}, o, {0, 0, 1}, {0, 5}, {0, 1},
                             {0, 2 * pi}, true};
  // One row per surface kind, with the kind codes written as literals because they are part of the
  // packed format. Rows placed at o must show it in origin. The extrusion and the NURBS expect
  // zeros there, since their positions travel in the samples and control points.
  const struct {
    const char* name;
    geo::Surface surface;
    std::uint32_t kind;
    Vec4f origin;
    Vec4f params;
    std::uint32_t transposed;
  } cases[] = {
      {"plane", geo::Surface{geo::Plane{frame_at(o)}}, 0, {10, 20, 30, 0}, {0, 0, 0, 0}, 0},
      {"cylinder", geo::Surface{geo::Cylinder{frame_at(o), 2}}, 1, {10, 20, 30, 0}, {2, 0, 0, 0}, 0},
      {"cone", geo::Surface{geo::Cone{frame_at(o), 2, 0.5}}, 2, {10, 20, 30, 0}, {2, 0.5f, 0, 0}, 0},
      {"sphere", geo::Surface{geo::Sphere{frame_at(o), 3}}, 3, {10, 20, 30, 0}, {3, 0, 0, 0}, 0},
      {"torus", geo::Surface{geo::Torus{frame_at(o), 3, 1}}, 4, {10, 20, 30, 0}, {3, 1, 0, 0}, 0},
      {"revolution", geo::Surface{revolution}, 5, {10, 20, 30, 0}, {0, 1, 0, float(2 * pi)}, 1},
      {"extrusion", geo::Surface{geo::Extrusion{unit_circle(), {0, 0, 4}}}, 6, {0, 0, 0, 0}, {0, 0, 4, 0}, 0},
      {"nurbs",
       geo::Surface{nurbs::surface::NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                                      std::nullopt, {0, 0, 1, 1}, {0, 0, 1, 1})},
       7, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
      {"sum", geo::Surface{geo::Sum{geo::Curve{geo::Line{{0, 0, 0}, {1, 0, 0}}},
                                    geo::Curve{geo::Line{{0, 0, 0}, {0, 1, 0}}}, o}},
       8, {10, 20, 30, 0}, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpuSurface face = square_face(c.surface);
    // Set for every kind, so a kind that drops the flag fails in its own row.
    face.reversed = true;
    const Flat flat = gpu_pack::flat({face});
    ASSERT_EQ(flat.faces.size(), 1u);
    const auto& r = flat.faces[0];
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.reversed, 1u);
    EXPECT_EQ(r.transposed, c.transposed);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.origin, c.origin);
    EXPECT_EQ(r.params, c.params);
    EXPECT_EQ(r.uv_box, (Vec4f{0, 0, 1, 1}));
    // Only the NURBS row owns a block: 4 leading words, 8 for the two knot vectors of 4, and 4
    // control points of 4 floats, 28 in all.
    EXPECT_EQ(r.nurbs_len, c.kind == 7 ? 4u + 8u + 4u * 4u : 0u);
  }
}

// Packs the same four faces twice, as given and about ref, and compares the two results. Positions
// must lose ref exactly once; axes, radii and extrusion directions must not change.
TEST(GpuPack, ReferencePointMovesOnlyPositions) {
  const Vec3 ref{1, 2, 3};
  std::vector<GpuSurface> faces{
      square_face(geo::Surface{geo::Cylinder{frame_at({5, 5, 5}), 1}}),
      square_face(geo::Surface{geo::Extrusion{geo::Curve{geo::Line{{0, 0, 0}, {2, 0, 0}}}, {0, 0, 1}}}),
      square_face(geo::Surface{nurbs::surface::NurbsSurface::make(
          1, 1, 2, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, std::vector<double>{2, 2, 2, 2}, {0, 0, 1, 1},
          {0, 0, 1, 1})}),
      square_face(geo::Surface{geo::Sum{geo::Curve{geo::Line{{0, 0, 0}, {1, 0, 0}}},
                                        geo::Curve{geo::Line{{0, 0, 0}, {0, 1, 0}}}, {7, 7, 7}}}),
  };
  const Flat absolute = gpu_pack::flat(faces);
  const Flat moved = gpu_pack::flat_about(faces, ref);
  EXPECT_EQ(absolute.faces[0].origin, (Vec4f{5, 5, 5, 0}));
  EXPECT_EQ(moved.faces[0].origin, (Vec4f{4, 3, 2, 0}));
  EXPECT_EQ(moved.faces[0].axis_z, absolute.faces[0].axis_z);
  // The extrusion's origin is zero and must stay zero. Taking ref off here as well as off its
  // profile samples would move the surface twice.
  EXPECT_EQ(moved.faces[1].origin, (Vec4f{0, 0, 0, 0}));
  EXPECT_EQ(moved.faces[1].params, absolute.faces[1].params);
  // For the sum, 7 - 1, 7 - 2 and 7 - 3 give 6, 5 and 4. This origin carries the whole shift,
  // which is why its curve samples are expected unchanged below.
  EXPECT_EQ(moved.faces[3].origin, (Vec4f{6, 5, 4, 0}));
  // Extrusion profile points move; the sum's curve samples stay absolute.
  const auto& e = moved.faces[1];
  // Guards the indexing that follows: without samples, profile_start could lie past the end of the
  // array.
  ASSERT_GT(e.profile_count, 0u);
  EXPECT_EQ(moved.samples[e.profile_start][0], absolute.samples[e.profile_start][0] - 1);
  EXPECT_EQ(moved.samples[e.profile_start][1], absolute.samples[e.profile_start][1] - 2);
  const auto& s = moved.faces[3];
  // The second curve's samples directly follow the first's, so one run from profile_start covers
  // both.
  for (std::uint32_t i = 0; i < s.profile_count + s.second_profile_count; ++i) {
    EXPECT_EQ(moved.samples[s.profile_start + i], absolute.samples[s.profile_start + i]);
  }
  // NURBS control points: weighted after the reference point is taken off.
  const auto& n = moved.faces[2];
  const float* block = moved.nurbs.data() + n.nurbs_start;
  // Word 12 is the first control point, after 4 leading words and 8 knots. The point is (0, 0, 0)
  // with weight 2, so x is (0 - 1) * 2 = -2; shifting after weighting would give -1 instead.
  EXPECT_EQ(block[12 + 0], float((0 - 1) * 2));
  EXPECT_EQ(block[12 + 1], float((0 - 2) * 2));
  EXPECT_EQ(block[12 + 3], 2.0f);
}

TEST(GpuPack, LoopsAndSkippedRings) {
  GpuSurface face = square_face(geo::Surface{geo::Plane{}});
  // The first hole has two points and encloses nothing, so it must vanish; the second has three
  // and must be kept.
  face.holes = {{{0.1, 0.1}, {0.2, 0.1}}, {{0.5, 0.5}, {0.6, 0.5}, {0.6, 0.6}}};
  GpuSurface empty = face;
  empty.outer.resize(2);
  empty.holes.clear();
  // This run lies on an outer ring that is skipped for having two points, so it has no packed
  // point to mark.
  empty.edge_runs = {{std::uint64_t{1}, 0, 0, 2}};
  const Flat flat = gpu_pack::flat({face, empty});
  ASSERT_EQ(flat.loops.size(), 2u);
  // Each entry is the first point and the point count. The kept hole starts at 4, right after the
  // square, which shows that the skipped ring left no points behind.
  EXPECT_EQ(flat.loops[0], (std::array<std::uint32_t, 2>{0, 4}));
  EXPECT_EQ(flat.loops[1], (std::array<std::uint32_t, 2>{4, 3}));
  EXPECT_EQ(flat.points[4], (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(flat.faces[0].loop_count, 2u);
  // A face without usable rings still gets a record: its start is the next free loop index and its
  // count is 0.
  EXPECT_EQ(flat.faces[1].loop_start, 2u);
  EXPECT_EQ(flat.faces[1].loop_count, 0u);
  EXPECT_TRUE(flat.edge_bits.empty());
}

// Bit k marks the segment that leaves packed point k, and is set only when the segment's edge also
// occurs on another face. A run of n points covers n - 1 segments.
TEST(GpuPack, EdgeBitsMarkSharedEdgesOnly) {
  // Face a: outer square (points 0..3), hole ring 2 (points 4..6; ring 1 is skipped).
  GpuSurface a = square_face(geo::Surface{geo::Plane{}});
  a.holes = {{{0, 0}}, {{0.5, 0.5}, {0.6, 0.5}, {0.6, 0.6}}};
  // A run is edge id, ring, first point within the ring, and point count. Ring 0 is the outer loop
  // and holes count from 1, skipped ones included, so ring 2 is the second hole here.
  a.edge_runs = {
      {std::uint64_t{7}, 0, 3, 3},  // shared, wraps: points 3 and 0
      {std::uint64_t{8}, 0, 1, 2},  // a seam: edge 8 twice in this face only
      {std::uint64_t{8}, 0, 2, 2},
      {std::uint64_t{9}, 2, 1, 2},  // shared, on the hole: point 4 + 1
      {std::uint64_t{9}, 1, 0, 2},  // ring 1 was skipped
      {std::nullopt, 0, 0, 4},      // no edge id
      {std::uint64_t{7}, 0, 1, 1},  // one point: no segment
  };
  GpuSurface b = square_face(geo::Surface{geo::Plane{}});
  b.edge_runs = {{std::uint64_t{7}, 0, 1, 2}, {std::uint64_t{9}, 0, 0, 2}};
  const Flat flat = gpu_pack::flat({a, b});
  std::vector<std::size_t> set;
  // Walks whole words rather than just the 11 packed points, so a stray bit beyond the last point
  // is caught too.
  for (std::size_t k = 0; k < flat.edge_bits.size() * 32; ++k) {
    if (bit(flat, k)) set.push_back(k);
  }
  // a: points 3 and 0 (edge 7, wrapping), hole point 4 + 1 (edge 9); b (points 7..10): 7 + 1, 7 + 0.
  EXPECT_EQ(set, (std::vector<std::size_t>{0, 3, 5, 7, 8}));
  EXPECT_EQ(flat.edge_bits.size(), 1u);
}

// An unrefined curve gets 49 samples and refinement stops at 1024. Zero, negative, infinite and
// NaN tolerances all leave the count at 49, and a request with no usable length falls back to the
// curve's whole domain.
TEST(GpuPack, AdaptiveSampleCounts) {
  const geo::Curve line{geo::Line{{0, 0, 0}, {1, 0, 0}}};
  using orvalinth_test::nan;
  using orvalinth_test::inf;
  const struct {
    const char* name;
    geo::Curve curve;
    double t0, t1, tolerance;
    std::size_t min_count, max_count;
    float first_t, last_t;
  } cases[] = {
      {"line needs no refinement", line, 0, 1, 1e-6, 49, 49, 0, 1},
      {"zero tolerance", unit_circle(), 0, 2 * pi, 0, 49, 49, 0, float(2 * pi)},
      {"negative tolerance", unit_circle(), 0, 2 * pi, -1, 49, 49, 0, float(2 * pi)},
      {"infinite tolerance", unit_circle(), 0, 2 * pi, inf, 49, 49, 0, float(2 * pi)},
      {"NaN tolerance", unit_circle(), 0, 2 * pi, nan, 49, 49, 0, float(2 * pi)},
      {"circle refined", unit_circle(), 0, 2 * pi, 1e-6, 50, 1024, 0, float(2 * pi)},
      {"tiny tolerance stops at the cap", unit_circle(), 0, 2 * pi, 1e-300, 1024, 1024, 0, float(2 * pi)},
      {"clipped to the request", unit_circle(), 1, 2, 1e-3, 49, 1024, 1, 2},
      {"request beyond the domain clips", unit_circle(), 3, 100, 1e-3, 49, 1024, 3, float(2 * pi)},
      {"zero-length request takes the domain", unit_circle(), 1, 1, 0, 49, 49, 0, float(2 * pi)},
      {"NaN request end is passed over", unit_circle(), 1, nan, 0, 49, 49, 0, float(2 * pi)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flat flat;
    flat.sample(c.curve, c.t0, c.t1, c.tolerance);
    EXPECT_GE(flat.samples.size(), c.min_count);
    EXPECT_LE(flat.samples.size(), c.max_count);
    ASSERT_FALSE(flat.samples.empty());
    // The fourth component is the curve parameter, stored as a float, hence the tolerant
    // comparison with the narrowed ends.
    EXPECT_FLOAT_EQ(flat.samples.front()[3], c.first_t);
    EXPECT_FLOAT_EQ(flat.samples.back()[3], c.last_t);
    // Equal neighbours are allowed, since two close parameters can narrow to the same float.
    for (std::size_t i = 1; i < flat.samples.size(); ++i) EXPECT_LE(flat.samples[i - 1][3], flat.samples[i][3]);
  }
}

TEST(GpuPack, RefinedSamplesFollowTheCurveWithinTolerance) {
  // The chord between consecutive samples never strays more than the tolerance from a circle.
  const double tolerance = 1e-4;
  Flat flat;
  flat.sample(unit_circle(), 0, 2 * pi, tolerance);
  for (std::size_t i = 1; i < flat.samples.size(); ++i) {
    const auto& p = flat.samples[i - 1];
    const auto& n = flat.samples[i];
    // On a unit circle the chord's midpoint is its farthest point from the arc, so 1 minus its
    // radius is the error. Even 48 steps would give 1 - cos(pi / 48), about 0.0021, some 21 times
    // the tolerance, so this passes only if refinement works.
    const double mx = 0.5 * (p[0] + n[0]), my = 0.5 * (p[1] + n[1]);
    EXPECT_LT(1 - std::hypot(mx, my), tolerance + 1e-6);
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1, 1e-6);
  }
}

TEST(GpuPack, RevolutionProfileCarriesSurfaceParameters) {
  // Profile v range [10, 20] over the line's domain [0, 1]; the box asks for v in [12, 14].
  geo::Revolution revolution{geo::Curve{geo::Line{{1, 0, 0}, {1, 0, 10}}}, {0, 0, 0}, {0, 0, 1}, {10, 20},
                             {0, 1}, {0, 2 * pi}, false};
  GpuSurface face = square_face(geo::Surface{revolution});
  face.uv_box = {0, 12, 1, 14};
  auto [first, second] = gpu_pack::profile_samples_about(face, {0, 0, 1});
  ASSERT_EQ(first.size(), 49u);
  EXPECT_TRUE(second.empty());
  // v = 12 is (12 - 10) / 10 = 0.2 along the line, where z is 2; the reference point takes 1 off.
  // The last component stays 12, the surface's own v, not the line's 0.2.
  EXPECT_EQ(first.front(), (gpu_pack::Sample{1, 0, 2 - 1, 12}));
  EXPECT_EQ(first.back(), (gpu_pack::Sample{1, 0, 4 - 1, 14}));
  // Out of range: the whole stored range.
  face.uv_box = {0, 30, 1, 40};
  first = gpu_pack::profile_samples_about(face, {0, 0, 0}).first;
  EXPECT_EQ(first.front()[3], 10.0f);
  EXPECT_EQ(first.back()[3], 20.0f);
  // Transposed: the profile runs along u.
  revolution.transposed = true;
  // The face holds its own copy of the revolution, so it has to be rebuilt for the changed flag to
  // reach the packer.
  face = square_face(geo::Surface{revolution});
  face.uv_box = {15, 0, 16, 1};
  first = gpu_pack::profile_samples_about(face, {0, 0, 0}).first;
  // u = 15 is halfway through [10, 20], so z is 5 on a line that climbs to 10.
  EXPECT_EQ(first.front(), (gpu_pack::Sample{1, 0, 5, 15}));
}

}  // namespace
}  // namespace orvalinth
