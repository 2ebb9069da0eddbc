// Record readers beyond the tables: SubD control nets, rich text, extrusion rings.
#include <gtest/gtest.h>

#include <cmath>

#include "bytes.hpp"
#include "orvalinth_rhino3dm/reader.hpp"
#include "records.hpp"

namespace orvalinth_rhino3dm {
namespace {

using test::Bytes;

// Archive version for the SubD tests; FaceBeyondThePositionsIsSkipped passes 60 instead to get a
// net that is not read.
constexpr std::uint32_t v7 = 70;

// A SubD of one quadrilateral: four vertices (the first with two extra entries), four edges and
// one face; `far` makes the last edge start at vertex id 99.
Bytes subd_data(bool far) {
  Bytes level;
  // The four numbers are where each run of ids begins and the last one ends: vertices 0 to 3,
  // edges 4 to 7, face 8, end 9. The edges and the face below refer to these ids, so a change in a
  // count must be carried through all of them.
  level.zeros(13 + 48).u32(0).u32(4).u32(8).u32(9);
  const double corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    level.zeros(10).u8(3).u8('a').u8('b').u8('c').u8(255);  // header with one three-byte addition
    level.u8(0).point(corner[i][0], corner[i][1], 0).zeros(2).u16(0);
    if (i == 0) {
      // Extra entries: 96 bytes, an i32 and a byte each.
      level.u8(1).u32(2);
      for (int k = 0; k < 2; ++k) level.zeros(96).i32(7).u8(1);
    } else {
      level.u8(0);
    }
    level.u16(0).u16(0).u8(255);
  }
  for (int i = 0; i < 4; ++i) {
    // Only the first edge gets the value 2, which is why the test expects exactly one crease.
    level.zeros(10).u8(255).u8(i == 0 ? 2 : 0).zeros(26).u16(2);
    // Edge i runs from vertex i to (i + 1) % 4, so the last one closes the loop from 3 back to 0.
    // With `far` its start is 99, an id no vertex has.
    level.u32(far && i == 3 ? 99u : static_cast<std::uint32_t>(i)).u8(0).u32(static_cast<std::uint32_t>((i + 1) % 4)).u8(0);
    level.u16(0).u8(255);
  }
  level.zeros(10).u8(255).zeros(10).u16(4);
  // The face names its edges, not its corners: ids 4 to 7. The reader has to get the corner
  // vertices from the edges.
  for (int i = 0; i < 4; ++i) level.u32(4 + static_cast<std::uint32_t>(i)).u8(0);
  level.u8(255);
  Bytes dimple;
  dimple.i32(1).i32(0).i32(1).zeros(12 + 48).chunk(0x40008000, level, v7);
  Bytes data;
  data.u8(1).chunk(0x40008000, dimple, v7);
  return data;
}

// Wraps the SubD in an object record, a table and a whole file, then reads it back. If reading
// fails, the EXPECT records it and an empty Model comes back, so callers must check the object
// count before they index.
Model subd_model(bool far, std::uint32_t version = v7) {
  Bytes attrs;
  attrs.u8(0x20).uuid("11111111-0000-0000-0000-000000000001").i32(0).u8(0);
  Bytes record;
  record.raw(test::class_record("F09BA4D9-455B-42C3-BA3B-E6CCACEF853B", subd_data(far), version)).chunk(0x02008072, attrs, version);
  Bytes objects;
  objects.chunk(0x20008070, record, version).short_chunk(0xFFFFFFFF, 0, version);
  Bytes table;
  table.chunk(0x10000013, objects, version);
  auto model = Model::from_bytes(test::file(version, table));
  EXPECT_TRUE(model);
  return model ? std::move(*model) : Model{};
}

// The first vertex carries 2 * (96 + 4 + 1) = 202 extra bytes. A reader that steps over a wrong
// number of them would misread everything after it.
TEST(SubDRecords, VertexExtrasAndNets) {
  const Model model = subd_model(false);
  ASSERT_EQ(model.objects.size(), 1u);
  const auto* net = std::get_if<orvalinth_subd::ControlNet>(&model.objects[0].geometry);
  ASSERT_NE(net, nullptr) << model.diagnostics.size();
  EXPECT_EQ(net->positions.size(), 4u);
  ASSERT_EQ(net->faces.size(), 1u);
  EXPECT_EQ(net->faces[0], (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(net->creases.size(), 1u);
  // Three rounds split the one quad into 4 * 4 * 4 = 64 quads, or 128 triangles, three indices
  // each.
  EXPECT_EQ(net->subdivide(3).indices.size() / 3, 4u * 32);
}

// An undecodable net doesn't fail the read: the object stays in the model as Skipped, and the
// reason goes to the diagnostics with the class id.
TEST(SubDRecords, FaceBeyondThePositionsIsSkipped) {
  const Model model = subd_model(true);
  ASSERT_EQ(model.objects.size(), 1u);
  EXPECT_EQ(std::get<geometry::Skipped>(model.objects[0].geometry).what, "a subd this reader could not decode");
  EXPECT_EQ(model.diagnostics,
            std::vector<std::string>{"a subd this reader could not decode (class F09BA4D9-455B-42C3-BA3B-E6CCACEF853B)"});
  // Rhino 6 nets are not read.
  const Model old = subd_model(false, 60);
  ASSERT_EQ(old.objects.size(), 1u) << (old.diagnostics.empty() ? "" : old.diagnostics[0]);
  EXPECT_TRUE(std::holds_alternative<geometry::Skipped>(old.objects[0].geometry));
}

// Text without the rtf opening comes back untouched, spaces included. The space that ends a
// control word is swallowed, starred groups vanish, and a lone backslash at the end is kept.
TEST(RichText, PlainText) {
  const struct {
    const char* rich;
    const char* plain;
  } cases[] = {
      {"  not rich  ", "  not rich  "},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Hello\\par World}", "Hello\nWorld"},
      {"{\\rtf1 a\\tab b}", "a\tb"},
      {"{\\rtf1 \\{x\\}}", "{x}"},
      {"{\\rtf1{\\*\\generator Riched20;}after}", "after"},
      {"{\\rtf1 caf\\'e9}", "caf'e9"},
      {"{\\rtf1 \\u233?x}", "?x"},
      {"{\\rtf1 open \\", "open \\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rich);
    EXPECT_EQ(text::plain_text(c.rich), c.plain);
  }
}

// A line profile from (0,0,0) to (1,0,0) swept along z from 0 to `end_z`, with t0 and t1 choosing
// the part of the path used and (0,1,0) as the up direction. The last two bytes are the cap flags,
// start on and end off.
Bytes extrusion_record(double end_z, double t0, double t1) {
  Bytes line;
  line.u8(0x10).point(0, 0, 0).point(1, 0, 0).f64(0).f64(1);
  Bytes body;
  body.i32(1).i32(2).raw(test::class_record("4ED7D4DB-E947-11D3-BFE5-0010830122F0", line, 60));
  body.point(0, 0, 0).point(0, 0, end_z).f64(t0).f64(t1).point(0, 1, 0).zeros(2 + 48 + 16 + 1).i32(1).u8(1).u8(0);
  Bytes data;
  data.chunk(0x40008000, body, 60);
  return data;
}

TEST(ExtrusionRecords, FrameAndNumbers) {
  const Bytes good = extrusion_record(10, 0.2, 0.8);
  // The path is 10 long and used from 0.2 to 0.8, so the origin moves to z = 2 and the vector is 6
  // long. The x axis is up cross z: (0,1,0) x (0,0,1) = (1,0,0).
  auto e = extrusion::extrusion(Archive(good.data, 0, good.data.size(), 60));
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->z_axis, (orvalinth::math::Vec3{0, 0, 1}));
  EXPECT_EQ(e->x_axis, (orvalinth::math::Vec3{1, 0, 0}));
  EXPECT_EQ(e->origin, (orvalinth::math::Vec3{0, 0, 2}));
  EXPECT_NEAR(e->extrusion_vector.z, 6, 1e-12);
  EXPECT_TRUE(e->cap_start);
  EXPECT_FALSE(e->cap_end);
  // The non-finite value comes once through the path's end and once through its range, since
  // either would spoil the result.
  const struct {
    double end_z, t0, t1;
    const char* error;
  } bad[] = {
      {0, 0, 1, "parsing error: an extrusion with no length"},
      {NAN, 0, 1, "parsing error: an extrusion whose path is not a number"},
      {10, 0, INFINITY, "parsing error: an extrusion whose path is not a number"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.error);
    const Bytes record = extrusion_record(c.end_z, c.t0, c.t1);
    auto failed = extrusion::extrusion(Archive(record.data, 0, record.data.size(), 60));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.error);
  }
}

TEST(ExtrusionRings, Merge) {
  using V = orvalinth::math::Vec2;
  // The second piece starts where the first ends and ends where the first starts. Both shared
  // points are kept once, so six points become four and the ring is closed without repeating its
  // first point.
  EXPECT_EQ(extrusion::merge_rings({{V{0, 0}, V{1, 0}, V{1, 1}}, {V{1, 1}, V{0, 1}, V{0, 0}}}),
            (std::vector<V>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
}

}  // namespace
}  // namespace orvalinth_rhino3dm
