// Hand-made B-rep records: the settled record layouts (edges of variable length, the trim's
// reversal flag) and the bounded trim following.
#include <gtest/gtest.h>

#include <chrono>

#include "brep.hpp"
#include "bytes.hpp"
#include "orvalinth_brep/mesher.hpp"

namespace orvalinth_rhino3dm {
namespace {

using test::Bytes;

constexpr const char* line_class = "4ED7D4DB-E947-11D3-BFE5-0010830122F0";
constexpr const char* plane_class = "4ED7D4DF-E947-11D3-BFE5-0010830122F0";

struct Square {
  std::uint32_t version = 60;     // archive version
  std::uint32_t face_loops = 1;   // times the face lists loop 0
  std::uint32_t loop_trims = 1;   // times the loop lists each trim
  bool edge_tail = true;          // the two reals that close an edge record (version 3 on)
};

Bytes table(std::uint32_t version, std::uint32_t count, const Bytes& rows) {
  Bytes body;
  body.u8(0x10).i32(static_cast<std::int32_t>(count)).raw(rows);
  Bytes out;
  out.chunk(0x40008000, body, version);
  return out;
}

Bytes line(double x0, double y0, double x1, double y1) {
  Bytes l;
  l.u8(0x10).point(x0, y0, 0).point(x1, y1, 0).f64(0).f64(1);
  return l;
}

// A planar square 10 x 10: four edges v0-v1, v1-v2, v2-v3 and v0-v3; the loop runs v0 v1 v2 v3,
// so its last trim runs against edge 3.
Bytes square(const Square& s) {
  const double corner[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const int edge_ends[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
  Bytes curves_2d, curves_3d, vertices, edges, trims;
  for (int i = 0; i < 4; ++i) {
    const auto* a = corner[i];
    const auto* b = corner[(i + 1) % 4];
    curves_2d.i32(1).raw(test::class_record(line_class, line(a[0] / 10, a[1] / 10, b[0] / 10, b[1] / 10), s.version));
    const auto* p = corner[edge_ends[i][0]];
    const auto* q = corner[edge_ends[i][1]];
    curves_3d.i32(1).raw(test::class_record(line_class, line(p[0], p[1], q[0], q[1]), s.version));
    vertices.i32(i).point(a[0], a[1], 0).i32(0).f64(0.001);
    // One trim per edge: 64 + 4 bytes from version 3 on.
    edges.i32(i).i32(i).zeros(4).f64(0).f64(1).i32(edge_ends[i][0]).i32(edge_ends[i][1]).i32(1).i32(i).f64(0.001);
    if (s.edge_tail) edges.f64(0).f64(0);
    const bool reversed = i == 3;
    Bytes trim;
    trim.i32(i).i32(i).f64(0).f64(1).i32(i).i32(i).i32((i + 1) % 4).i32(reversed ? 1 : 0).zeros(44);
    // The byte at 84 is set on a trim that runs with its edge: it must not be taken as the flag.
    trim.u8(i == 0 ? 1 : 0).zeros(47);
    EXPECT_EQ(trim.data.size(), 132u);
    trims.raw(trim);
  }
  Bytes plane;
  plane.u8(0x10).point(0, 0, 0).point(10, 0, 0).point(0, 10, 0).point(0, 0, 1).zeros(32);
  Bytes surfaces;
  surfaces.i32(1).raw(test::class_record(plane_class, plane, s.version));
  Bytes loop;
  loop.i32(0).i32(static_cast<std::int32_t>(4 * s.loop_trims));
  for (std::uint32_t k = 0; k < s.loop_trims; ++k)
    for (int i = 0; i < 4; ++i) loop.i32(i);
  loop.i32(1).i32(0);
  Bytes face;
  face.i32(0).i32(static_cast<std::int32_t>(s.face_loops));
  for (std::uint32_t k = 0; k < s.face_loops; ++k) face.i32(0);
  face.i32(0).i32(0).i32(0);
  Bytes record;
  record.u8(0x30)
      .raw(table(s.version, 4, curves_2d))
      .raw(table(s.version, 4, curves_3d))
      .raw(table(s.version, 1, surfaces))
      .raw(table(s.version, 4, vertices))
      .raw(table(s.version, 4, edges))
      .raw(table(s.version, 4, trims))
      .raw(table(s.version, 1, loop))
      .raw(table(s.version, 1, face))
      .point(0, 0, 0)
      .point(10, 10, 0);
  return record;
}

orvalinth_brep::TrimmedBrep decode(const Square& s) {
  const Bytes record = square(s);
  auto body = brep::brep(Archive(record.data, 0, record.data.size(), s.version), 0);
  EXPECT_TRUE(body) << (body ? "" : body.error().message());
  return body ? std::move(*body) : orvalinth_brep::TrimmedBrep{};
}

double area(const orvalinth_brep::TrimmedBrep& body) {
  const auto meshed = orvalinth_brep::trimmed_brep::mesh_with_edges(body, false, 0.05, 1);
  double sum = 0;
  const auto& m = meshed.mesh;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
    sum += 0.5 * (m.positions[m.indices[t + 1]] - m.positions[m.indices[t]])
                     .cross(m.positions[m.indices[t + 2]] - m.positions[m.indices[t]])
                     .length();
  return sum;
}

// Edge records carry their trim list: a one-trim edge is 68 bytes from version 3 on (52 before).
// Read at a fixed 72 bytes the table would be lost and the trims would have no 3-D curves.
TEST(BrepLayout, EdgesOfVariableLength) {
  for (const Square s : {Square{60, 1, 1, true}, Square{2, 1, 1, false}}) {
    SCOPED_TRACE(s.version);
    const auto body = decode(s);
    ASSERT_EQ(body.trims.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(body.trims[i].curve, std::optional<std::uint64_t>(i));
    EXPECT_EQ(body.edge_tolerances.size(), 4u);
    EXPECT_NEAR(area(body), 100, 1e-6);
  }
}

// The reversal flag is the i32 at offset 36; the byte at 84 is not it. A reversed trim keeps its
// stretch and its end points in the edge's direction.
TEST(BrepLayout, TrimReversalFlag) {
  const auto body = decode(Square{});
  ASSERT_EQ(body.trims.size(), 4u);
  EXPECT_FALSE(body.trims[0].against_edge);
  EXPECT_TRUE(body.trims[3].against_edge);
  EXPECT_EQ(body.trims[3].t0, 1.0);
  EXPECT_EQ(body.trims[3].t1, 0.0);
  const auto ends = body.trim_ends.at(3);
  EXPECT_EQ(ends[0], (orvalinth::math::Vec3{0, 0, 0}));
  EXPECT_EQ(ends[1], (orvalinth::math::Vec3{0, 10, 0}));
}

// A face that lists its loop thousands of times, whose loop lists its trims thousands of times,
// follows each pcurve once: millions of followings would take minutes.
TEST(BrepFollowing, EachPcurveOnce) {
  const auto start = std::chrono::steady_clock::now();
  const auto body = decode(Square{60, 3000, 3000, true});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(body.pcurves.size(), 4u);
  for (const auto& p : body.pcurves) EXPECT_TRUE(p && std::holds_alternative<orvalinth::nurbs::geometry::Sampled>(*p));
  // A loop belongs to one face and a trim to one loop: the repeats are dropped, and the square
  // meshes as it would with one mention each.
  ASSERT_EQ(body.faces.size(), 1u);
  EXPECT_EQ(body.faces[0].loops.size(), 1u);
  EXPECT_EQ(body.loops[0].trims.size(), 4u);
  EXPECT_NEAR(area(body), 100, 1e-6);
}

TEST(BrepRecords, VersionAndTables) {
  Bytes wrong;
  wrong.u8(0x20);
  EXPECT_EQ(brep::brep(Archive(wrong.data, 0, wrong.data.size(), 60), 0).error().message(),
            "parsing error: a brep written as version 2 is not one this reads");
  // A chunk of another typecode where the surfaces belong.
  Bytes empty_table;
  empty_table.u8(0x10).i32(0);
  Bytes misplaced;
  misplaced.u8(0x30)
      .raw(table(60, 0, {}))
      .raw(table(60, 0, {}))
      .chunk(0x40008001, empty_table, 60);
  EXPECT_EQ(brep::brep(Archive(misplaced.data, 0, misplaced.data.size(), 60), 0).error().message(),
            "parsing error: surfaces: parsing error: a brep's table is not where it should be");
}

}  // namespace
}  // namespace orvalinth_rhino3dm
