// Hand-made files that show one behaviour each: tables, attributes, mended faults and the
// settled record layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "bytes.hpp"
#include "orvalinth_rhino3dm/reader.hpp"

namespace orvalinth_rhino3dm {
namespace {

using test::Bytes;
using test::class_record;

// Builds small archives in memory, one record at a time, and checks what the reader makes of each.
// The builders nest: a geometry record and its attributes go into an object, objects or layers
// into a table, and tables into a file, which read turns into a Model and document into a
// CadDocument. Tests then look at the objects, nodes and notes that come out, including those for
// records the reader must refuse. The last test cuts real files short at each length instead. This
// version is shared by the builders, so the chunk lengths in one fixture always agree.
constexpr std::uint32_t v = 60;  // archive version of the fixtures (i64 chunk lengths)
constexpr const char* mesh_class = "4ED7D4E4-E947-11D3-BFE5-0010830122F0";
constexpr const char* point_class = "C3101A1D-F157-11D3-BFE7-0010830122F0";
constexpr const char* model_line_class = "4ED7D4DB-E947-11D3-BFE5-0010830122F0";
constexpr const char* arc_class = "CF33BE2A-09B4-11D4-BFFB-0010830122F0";
constexpr const char* nurbs_class = "4ED7D4DD-E947-11D3-BFE5-0010830122F0";
constexpr const char* poly_class = "4ED7D4E0-E947-11D3-BFE5-0010830122F0";

// An attributes record of major version 2 with the given id and layer, then its items.
Bytes attributes(const char* id, std::int32_t layer, const Bytes& items = {}) {
  Bytes a;
  // The high half of the version byte is the major version, so 0x20 is 2.0. Items are an id byte
  // followed by its value, and the closing 0 ends the list.
  a.u8(0x20).uuid(id).i32(layer).raw(items).u8(0);
  return a;
}

// One object record: its class record and its attributes.
Bytes object(const char* cls, const Bytes& data, const Bytes& attrs) {
  Bytes record;
  // Bit 15 is set in 0x02008072, so chunk appends a CRC-32 to the attributes; the class record
  // comes first, then the attributes.
  record.raw(class_record(cls, data, v)).chunk(0x02008072, attrs, v);
  Bytes out;
  out.chunk(0x20008070, record, v);
  return out;
}

Bytes table(std::uint32_t code, const Bytes& records) {
  Bytes body;
  // The short chunk 0xFFFFFFFF closes the table after its last record.
  body.raw(records).short_chunk(0xFFFFFFFF, 0, v);
  Bytes out;
  out.chunk(code, body, v);
  return out;
}

Bytes layer(const std::string& name, const char* id, const char* parent) {
  Bytes data;
  // The order and widths of these fields are the record layout itself, so a field added or dropped
  // shifts all that follow. The layer's own id comes before its parent's, and both must be
  // well-formed UUID text because the builder dereferences the parse result unchecked.
  data.u8(0x16).zeros(20).u32(0x00FF0000).zeros(20).string(name).u8(1).zeros(4).zeros(12).u8(0).uuid(id).uuid(parent).u8(0);
  Bytes record;
  record.raw(class_record("95809813-E985-11D3-BFE5-0010830122F0", data, v));
  Bytes out;
  out.chunk(0x20008050, record, v);
  return out;
}

Bytes settings(std::uint32_t units) {
  Bytes record;
  // The unit code follows the leading integer directly; nothing after it is written.
  record.i32(100).u32(units);
  Bytes body;
  body.chunk(0x20008031, record, v).short_chunk(0xFFFFFFFF, 0, v);
  Bytes out;
  out.chunk(0x10000015, body, v);
  return out;
}

Model read(const Bytes& chunks) {
  auto model = Model::from_bytes(test::file(v, chunks));
  // The error message is fetched only on failure. The caller then gets an empty model, so its own
  // checks on counts still run.
  EXPECT_TRUE(model) << (model ? "" : model.error().message());
  return model ? std::move(*model) : Model{};
}

// Goes through the Model and then builds the document from it, so a fixture that fails to parse is
// reported by read.
orvalinth::CadDocument document(const Bytes& chunks) { return Rhino3dmReader::build(read(chunks), 0.5f); }

// A plain (version 1) mesh record with the given positions and faces.
Bytes plain_mesh(const std::vector<std::array<float, 3>>& positions, const std::vector<std::array<std::uint32_t, 4>>& faces,
                 std::int32_t width = 4, std::uint8_t version = 0x10) {
  Bytes m;
  m.u8(version).i32(static_cast<std::int32_t>(positions.size())).i32(static_cast<std::int32_t>(faces.size()));
  // The index width stands in the header ahead of the faces, which lets the reader refuse a width
  // before it reads any face.
  m.zeros(144).i32(0).zeros(5).i32(width);
  // Each face is written as four indices; a triangle repeats its last one, as in 0, 1, 2, 2.
  for (const auto& f : faces)
    for (auto i : f) {
      // Widths 1 and 2 narrow the index, and any other value writes four bytes, so a header
      // stating width 3 can be made for the refusal case.
      if (width == 1) m.u8(static_cast<std::uint8_t>(i));
      else if (width == 2) m.u16(static_cast<std::uint16_t>(i));
      else m.u32(i);
    }
  // The vertex count is written again in front of the position array and has to match the one in
  // the header.
  m.i32(static_cast<std::int32_t>(positions.size()));
  for (const auto& p : positions) m.f32(p[0]).f32(p[1]).f32(p[2]);
  // Zero counts follow the positions, so no normals are stored and the reader has to make them.
  m.i32(0).i32(0);
  return m;
}

// A unit square in the plane z = 0, listed around its edge, so the face 0, 1, 2, 3 is one quad
// that splits into two triangles.
const std::vector<std::array<float, 3>> model_square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(MeshRecords, FacesVersionsAndWidths) {
  const struct {
    std::array<std::uint32_t, 4> face;
    std::int32_t width;
    std::uint8_t version;
    std::size_t triangles;  // SIZE_MAX: the record fails
    const char* error;
  } cases[] = {
      {{0, 1, 2, 2}, 4, 0x10, 1, ""},
      {{0, 1, 2, 3}, 4, 0x10, 2, ""},
      {{0, 1, 2, 3}, 2, 0x10, 2, ""},
      {{0, 1, 2, 3}, 1, 0x11, 2, ""},
      {{0, 1, 2, 9}, 4, 0x10, 0, ""},
      {{0, 1, 2, 3}, 3, 0x10, SIZE_MAX, "3 is not a width a face index is written at"},
      {{0, 1, 2, 3}, 4, 0x20, SIZE_MAX, "a mesh written as version 2 is not one this reads"},
  };
  // The rows differ in one respect each. A repeated last index gives one triangle, a true quad
  // two, and index 9 among four vertices drops the face but keeps the mesh. Minor version 0x11 is
  // still read, while major version 0x20 is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Model model = read(table(0x10000013, object(mesh_class, plain_mesh(model_square, {c.face}, c.width, c.version),
                                                      attributes("11111111-0000-0000-0000-000000000001", 0))));
    // A refused record leaves no object behind, just one note made of the class UUID and the
    // reason.
    if (c.triangles == SIZE_MAX) {
      EXPECT_TRUE(model.objects.empty());
      ASSERT_EQ(model.diagnostics.size(), 1u);
      EXPECT_EQ(model.diagnostics[0], std::string(mesh_class) + ": parsing error: " + c.error);
      continue;
    }
    ASSERT_EQ(model.objects.size(), 1u);
    // std::get throws if the object holds anything but a mesh, which also fails the test.
    const auto& mesh = std::get<orvalinth::Mesh>(model.objects[0].geometry);
    EXPECT_EQ(mesh.indices.size() / 3, c.triangles);
    EXPECT_EQ(mesh.normals.size(), 4u);  // smooth normals: none were stored
    EXPECT_EQ(mesh.uvs.size(), 4u);
  }
}

// Packed vertex arrays: the stated byte size must be the vertex count times the row width, counted
// in 64 bits, before anything is unpacked.
TEST(MeshRecords, PackedArraySizes) {
  auto packed = [](std::int32_t vertices, std::uint32_t stated) {
    Bytes m;
    // The record stops right after the stated size, with no packed bytes behind it, so the
    // expected message can only come from checking the size itself.
    m.u8(0x30).i32(vertices).i32(0).zeros(144).i32(0).zeros(5).i32(4).u32(stated);
    return m;
  };
  const struct {
    std::int32_t vertices;
    std::uint32_t stated;
    const char* error;
  } cases[] = {
      {4, 44, "a packed array of 4 by 3 floats should be 48 bytes, not 44"},
      // 0x15555556 x 12 wraps to 8 in 32 bits.
      {0x15555556, 8, "a packed array of 357913942 by 3 floats should be 4294967304 bytes, not 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Model model = read(table(0x10000013, object(mesh_class, packed(c.vertices, c.stated),
                                                      attributes("11111111-0000-0000-0000-000000000001", 0))));
    // Exactly one note: the size error must not be followed by a second complaint about the
    // missing data.
    ASSERT_EQ(model.diagnostics.size(), 1u);
    EXPECT_EQ(model.diagnostics[0], std::string(mesh_class) + ": parsing error: " + c.error);
  }
}

TEST(Layers, ParentCycleBecomesARoot) {
  // A and B name each other as parent and C names itself, which covers a ring of two and a ring of
  // one.
  const char* a = "AAAAAAAA-0000-0000-0000-000000000001";
  const char* b = "BBBBBBBB-0000-0000-0000-000000000002";
  const char* c = "CCCCCCCC-0000-0000-0000-000000000003";
  Bytes point;
  point.u8(0x10).point(1, 2, 3);
  const auto doc = document(
      Bytes()
          .raw(table(0x10000011, Bytes().raw(layer("A", a, b)).raw(layer("B", b, a)).raw(layer("C", c, c))))
          .raw(table(0x10000013, object(point_class, point, attributes("11111111-0000-0000-0000-000000000001", 1)))));
  // The three layers take nodes 0 to 2 and the point node 3, so four nodes must exist before they
  // are indexed below.
  ASSERT_GE(doc.nodes.size(), 4u);
  // A (first of the cycle) becomes a root, B stays under A, C (its own parent) is a root.
  EXPECT_EQ(doc.roots, (std::vector<orvalinth::NodeIndex>{0, 2}));
  EXPECT_EQ(doc.nodes[1].parent, std::optional<orvalinth::NodeIndex>(0));
  // The attributes give layer 1, counted from 0, which is B.
  EXPECT_EQ(doc.nodes[3].parent, std::optional<orvalinth::NodeIndex>(1));
  EXPECT_EQ(doc.nodes[3].kind, "ON_Point");
  // The layer colour 0x00FF0000 is blue.
  EXPECT_EQ(doc.nodes[3].colours[0], (orvalinth::Rgba{0, 0, 1, 1}));
}

TEST(Units, StandardCodesAndUnknownOnes) {
  const struct {
    std::uint32_t code;
    double metres;
    const char* note;
  } cases[] = {
      {0, 1.0, "no length unit stated in the file (no units); assumed metres"},
      {4, 1.0, nullptr},
      {8, 0.0254, nullptr},
      {11, 1.0, "no length unit stated in the file (units this does not know); assumed metres"},
      {12, 1e-10, nullptr},
      {14, 0.1, nullptr},
      {19, 0.9144, nullptr},
      {20, 0.0254 / 72, nullptr},
      {22, 1852, nullptr},
      {25, 3.0856775814913673e16, nullptr},
      {26, 1.0, "no length unit stated in the file (units this does not know); assumed metres"},
  };
  // Codes 0, 11 and 26 all fall back to metres with a note, but the note for 0 differs because
  // that code states that there are no units. Code 20 is a printer's point, 1/72 inch, about
  // 0.000353 metres.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto doc = document(settings(c.code));
    // Compared exactly, so the reader's factor must be the same double as the one in the table.
    EXPECT_EQ(doc.metres_per_unit, c.metres);
    // A known unit must leave no note at all; a null entry in the table stands for that.
    if (c.note)
      EXPECT_EQ(doc.diagnostics, std::vector<std::string>{c.note});
    else
      EXPECT_TRUE(doc.diagnostics.empty());
  }
}

TEST(Attributes, ItemsColoursAndUserText) {
  Bytes items;
  // Each id byte is followed by a value of the width that id calls for. Item 1 is the name and
  // item 6 the colour in four bytes: 0, 0, 0xFF, 0x80.
  items.u8(1).string("named").u8(6).u8(0).u8(0).u8(0xFF).u8(0x80).u8(13).u8(1).u8(11).u8(0).u8(12).u8(1);
  // One more item with a second string follows; the name checked below must still be the first
  // one.
  items.u8(20).u8(1).string("never read");
  Bytes point;
  point.u8(0x10).point(1, 2, 3);
  const auto model = read(table(0x10000013, object(point_class, point, attributes("11111111-0000-0000-0000-000000000001", 3, items))));
  ASSERT_EQ(model.objects.size(), 1u);
  const auto& a = model.objects[0].attributes;
  EXPECT_EQ(a.name, "named");
  // The fourth byte is stored the other way round from the alpha kept: 255 - 0x80 = 127.
  EXPECT_EQ(a.colour, (Colour{0, 0, 255, 127}));
  EXPECT_EQ(a.colour_source, 1);
  EXPECT_FALSE(a.visible);
  EXPECT_FALSE(a.locked);  // only the mode 2 locks
  EXPECT_EQ(a.layer, 3);
  // Layer 3 of a file without layers: the object is a root with its own colour.
  const auto doc = Rhino3dmReader::build(read(table(0x10000013, object(point_class, point, attributes("11111111-0000-0000-0000-000000000001", 3, items)))), 0.5f);
  // Fatal, since the node is read next. A layer index that matches no layer must not lose the
  // object.
  ASSERT_EQ(doc.roots.size(), 1u);
  EXPECT_EQ(doc.nodes[0].name, "named");
  EXPECT_FALSE(doc.nodes[0].visible);
}

TEST(ObjectRecords, NoClassAndRepeatedSkips) {
  Bytes empty_record;
  // The record holds attributes and no class record, so there is no geometry to decode.
  empty_record.chunk(0x02008072, attributes("11111111-0000-0000-0000-000000000001", 0), v);
  Bytes no_class;
  no_class.chunk(0x20008070, empty_record, v);
  Bytes unknown;
  unknown.u8(0);
  const auto model = read(table(
      0x10000013, Bytes()
                      .raw(no_class)
                      .raw(object("01234567-89AB-CDEF-0123-456789ABCDEF", unknown, attributes("22222222-0000-0000-0000-000000000002", 0)))
                      .raw(object("01234567-89AB-CDEF-0123-456789ABCDEF", unknown, attributes("33333333-0000-0000-0000-000000000003", 0)))));
  // All three objects stay in the model, the one without a class included.
  ASSERT_EQ(model.objects.size(), 3u);
  // An object without a class is kept as skipped with the plain word nothing, and adds no note of
  // its own.
  EXPECT_EQ(std::get<geometry::Skipped>(model.objects[0].geometry).what, "nothing");
  // Two objects of the same unknown class give the same message, and it is listed once.
  EXPECT_EQ(model.diagnostics,
            std::vector<std::string>{"something this reader does not know (class 01234567-89AB-CDEF-0123-456789ABCDEF)"});
}

// Curve records: the mended limits on nesting, arc angles and NURBS numbers. A curve that fails
// keeps its object as a skipped one with a note.
Bytes line(double x0, double x1) {
  Bytes l;
  // Two end points on the x axis, then the curve's domain from 0 to 1.
  l.u8(0x10).point(x0, 0, 0).point(x1, 0, 0).f64(0).f64(1);
  return l;
}

Bytes poly(const Bytes& segment_class_record, std::uint32_t segments = 1) {
  Bytes p;
  p.u8(0x10).i32(static_cast<std::int32_t>(segments)).zeros(8).zeros(48).i32(0);
  // The same segment is repeated, so the pieces of a poly with two segments lie on top of each
  // other; the test counts pieces and does not need them to join.
  for (std::uint32_t i = 0; i < segments; ++i) p.raw(segment_class_record);
  return p;
}

Bytes arc(double a0, double a1) {
  Bytes a;
  // The arc lies in a frame at the origin with the axes x, y and z, and has radius 2.
  a.u8(0x10).point(0, 0, 0).point(1, 0, 0).point(0, 1, 0).point(0, 0, 1).zeros(32).f64(2).zeros(72);
  // The start and end angles in radians come first, then the domain from 0 to 1.
  a.f64(a0).f64(a1).f64(0).f64(1);
  return a;
}

Bytes nurbs(std::vector<double> knots, std::vector<std::array<double, 3>> points) {
  Bytes n;
  // Dimension 3, not rational, order 2 (straight spans), then the number of control points.
  n.u8(0x10).i32(3).i32(0).i32(2).i32(static_cast<std::int32_t>(points.size())).zeros(8).zeros(48);
  // This form has order + points - 2 knots: two points need 2 and three points need 3, as the
  // cases below supply.
  n.i32(static_cast<std::int32_t>(knots.size()));
  for (double k : knots) n.f64(k);
  n.i32(static_cast<std::int32_t>(points.size()));
  for (const auto& p : points) n.point(p[0], p[1], p[2]);
  return n;
}

// Reduces a record to one string that the table can compare: dropped if the object is gone, the
// stated reason if it was kept as skipped, or else the number of Bezier pieces.
std::string curve_outcome(const char* cls, const Bytes& data) {
  const auto model = read(table(0x10000013, object(cls, data, attributes("11111111-0000-0000-0000-000000000001", 0))));
  if (model.objects.size() != 1) return "dropped";
  if (const auto* s = std::get_if<geometry::Skipped>(&model.objects[0].geometry)) return s->what;
  return std::to_string(std::get<geometry::Curve>(model.objects[0].geometry).beziers.size()) + " pieces";
}

TEST(CurveRecords, MendedLimits) {
  const double turn = 2 * std::numbers::pi;
  Bytes deep = class_record(model_line_class, line(0, 1), v);
  // Wraps from the inside out: each round puts the record so far into a new poly curve. The table
  // wraps the result once more, so both fixtures gain a level there.
  for (int depth = 0; depth < 40; ++depth) deep = class_record(poly_class, poly(deep), v);
  Bytes shallow = class_record(model_line_class, line(0, 1), v);
  for (int depth = 0; depth < 10; ++depth) shallow = class_record(poly_class, poly(shallow), v);
  const struct {
    const char* name;
    const char* cls;
    Bytes data;
    std::string outcome;
  } cases[] = {
      {"line", model_line_class, line(0, 1), "1 pieces"},
      {"poly of two lines", poly_class, poly(class_record(model_line_class, line(0, 1), v), 2), "2 pieces"},
      {"ten levels of poly curves", poly_class, poly(shallow), "1 pieces"},
      {"forty levels of poly curves", poly_class, poly(deep), "a curve this reader does not know"},
      {"full turn", arc_class, arc(0, turn), "4 pieces"},
      {"full turn one ulp over", arc_class, arc(0, std::nextafter(turn, 10.0)), "5 pieces"},
      {"more than a turn", arc_class, arc(0, turn + 1e-6), "a curve this reader does not know"},
      {"a thousand turns", arc_class, arc(0, 1000 * turn), "a curve this reader does not know"},
      {"infinite angle", arc_class, arc(0, INFINITY), "a curve this reader does not know"},
      {"nurbs", nurbs_class, nurbs({0, 1}, {{0, 0, 0}, {1, 0, 0}}), "1 pieces"},
      {"nurbs NaN knot", nurbs_class, nurbs({0, NAN}, {{0, 0, 0}, {1, 0, 0}}), "a curve this reader does not know"},
      {"nurbs falling knots", nurbs_class, nurbs({1, 2, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}),
       "a curve this reader does not know"},
      {"nurbs infinite point", nurbs_class, nurbs({0, 1}, {{0, 0, 0}, {INFINITY, 0, 0}}),
       "a curve this reader does not know"},
  };
  // An arc is cut into pieces of up to a quarter turn: a full turn gives 4, and one ulp more
  // (about 9e-16) is still accepted but spills into a fifth. An excess of 1e-6 is already refused.
  // The knots 1, 2, 0 fail because they fall, and a NaN or an infinity fails wherever it stands.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refused curve must show up as a skipped object, never as dropped.
    EXPECT_EQ(curve_outcome(c.cls, c.data), c.outcome);
  }
}

std::vector<std::uint8_t> model_corpus(const std::string& name) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/3dm/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every prefix of a small valid file ends in an error or a document, and every answer of that
// document can be asked for (run under the sanitizers by the parser stage).
TEST(Truncation, EveryPrefixOfASmallFile) {
  for (const char* name : {"v7_my_mesh.3dm", "v6_my_curves.3dm", "v3_my_trimmed_surface.3dm"}) {
    SCOPED_TRACE(name);
    const auto bytes = model_corpus(name);
    // A missing file reads as empty, and the loop below would then test a single prefix of length
    // 0 and pass.
    ASSERT_FALSE(bytes.empty());
    // The bounds take in both ends: 0 is an empty input and bytes.size() the whole file.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      // The reader is given a pointer and a length into the loaded bytes, so no prefix is copied
      // by the test itself.
      auto doc = Rhino3dmReader().parse_document({bytes.data(), n});
      // An error is a proper answer to a cut file; the test asks only that parsing comes back.
      if (!doc) continue;
      // The answers are thrown away, null ones included. Asking for them makes the document work
      // on whatever geometry survived the cut.
      for (const auto& node : doc->nodes) {
        (void)doc->get_mesh(node.index);
        (void)doc->get_edges_as_beziers(node.index);
        (void)doc->get_curves_as_beziers(node.index);
        (void)doc->get_bounds(node.index);
      }
    }
  }
}

}  // namespace
}  // namespace orvalinth_rhino3dm
