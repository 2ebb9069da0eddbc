// Entity records: topology links, senses, tolerant edges and vertices, transforms, attributes.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvalinth_acis/entity.hpp"

namespace {

namespace entity = orvalinth_acis::entity;
using orvalinth_acis::scan::scan_counting;

// The entity of the one record of `data` in a file of the given version.
orvalinth_acis::scan::Read<std::optional<entity::Entity>> decode(const std::string& data, std::uint32_t version) {
  // Files before version 200 have only the version line.
  const std::string header = version < 200 ? "" : "@1 a @1 b @1 c\n1 1e-6 1e-10\n";
  const std::string text = std::to_string(version) + " 0 1 0\n" + header + data + "\n";
  // Being static, the text outlives the call, but the next decode overwrites it. Anything still
  // borrowed from an earlier result must be used before then.
  static std::string keep;  // the records borrow from the text
  keep = text;
  auto scanned = scan_counting(keep, false);
  EXPECT_TRUE(scanned) << scanned.error();
  return entity::decode(scanned->second.at(0), version);
}

// There are two layers to open: the read itself can fail, and a record read without error can
// still hold no entity. When the entity is of another type, std::get throws and the test ends
// there.
template <class T>
T get(const std::string& data, std::uint32_t version) {
  auto e = decode(data, version);
  EXPECT_TRUE(e) << e.error();
  EXPECT_TRUE(e && *e && std::holds_alternative<T>(**e)) << data;
  return std::get<T>(**e);
}

// The lump is found by position, and the position depends on the version: version 400 has it right
// after the first pointer, version 700 puts a number and another pointer before it. In the 2600
// record the extra 7 has to be passed over, or each later field would shift by one. A `$-1` reads
// as an empty link.
TEST(SatEntity, BodiesByVersion) {
  const auto b700 = get<entity::Body>("body $-1 -1 $-1 $1 $-1 $2 #", 700);
  EXPECT_EQ(b700.lump, 1u);
  EXPECT_FALSE(b700.wire);
  EXPECT_EQ(b700.transform, 2u);
  const auto b400 = get<entity::Body>("body $-1 $1 $-1 $2 #", 400);
  EXPECT_EQ(b400.lump, 1u);
  EXPECT_EQ(b400.transform, 2u);
  // The extra number some writers put between the id and the pointer.
  const auto extra = get<entity::Body>("body $-1 -1 7 $-1 $4 $-1 $-1 #", 2600);
  EXPECT_EQ(extra.lump, 4u);
}

TEST(SatEntity, Senses) {
  const struct {
    const char* data;
    bool reversed;
  } cases[] = {
      {"coedge $-1 $1 $2 $3 $4 forward $5 $-1 #", false},
      {"coedge $-1 $1 $2 $3 $4 reversed $5 $-1 #", true},
      // Early files write the senses as 0 and 1; 1 is reversed.
      {"coedge $-1 $1 $2 $3 $4 0 $5 $-1 #", false},
      {"coedge $-1 $1 $2 $3 $4 1 $5 $-1 #", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto coedge = get<entity::Coedge>(c.data, 106);
    EXPECT_EQ(coedge.reversed, c.reversed);
    EXPECT_EQ(coedge.edge, 4u);
  }
  auto upper = decode("coedge $-1 $1 $2 $3 $4 FORWARD $5 $-1 #", 106);
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), "line 2: `coedge`'s its sense is Word(\"FORWARD\"), not `forward` or `reversed`");
}

// The number after the sense counts as a tolerance only on a tedge or tvertex record. The plain
// edge ends in the same 0.01 and gets none, and a negative tolerance is dropped without failing
// the record. The bare 0 and 1 between the pointers must be skipped to find the end vertex and the
// curve.
TEST(SatEntity, TolerantEdgesAndVertices) {
  const auto edge = get<entity::Edge>("tedge-edge $-1 $1 0 $2 1 $3 $4 forward 0.01 #", 400);
  EXPECT_EQ(edge.start, 1u);
  EXPECT_EQ(edge.end, 2u);
  EXPECT_EQ(edge.curve, 4u);
  EXPECT_EQ(edge.tolerance, 0.01);
  EXPECT_FALSE(get<entity::Edge>("edge $-1 $1 0 $2 1 $3 $4 forward 0.01 #", 400).tolerance);
  EXPECT_FALSE(get<entity::Edge>("tedge-edge $-1 $1 0 $2 1 $3 $4 forward -0.01 #", 400).tolerance);
  const auto vertex = get<entity::Vertex>("tvertex-vertex $-1 $1 $2 0.5 #", 400);
  EXPECT_EQ(vertex.point, 2u);
  EXPECT_EQ(vertex.tolerance, 0.5);
}

// The nine leading numbers are the axes, then comes the origin, then the scale. The scale of 2
// lengthens the axes only: the origin stays (5, 6, 7) and does not become (10, 12, 14).
TEST(SatEntity, TransformScalesAxes) {
  const auto t = get<entity::Transform>("transform $-1 1 0 0 0 1 0 0 0 1 5 6 7 2 no_rotate no_reflect no_shear #", 400);
  EXPECT_EQ(t.placement.x, (orvalinth::math::Vec3{2, 0, 0}));
  EXPECT_EQ(t.placement.z, (orvalinth::math::Vec3{0, 0, 2}));
  EXPECT_EQ(t.placement.origin, (orvalinth::math::Vec3{5, 6, 7}));
}

// In `@4 NAME` the number is the length of the text that follows, so a changed text needs a
// changed count. The integer 1e30 is whole but too large for 64 bits and is clamped to the
// maximum, whereas 2.5 is refused because it is not whole.
TEST(SatEntity, Attributes) {
  const auto colour = get<entity::Attribute>("rgb_color-st-attrib $-1 -1 $2 $-1 $0 9 0.2 0.4 0.6 #", 700);
  EXPECT_EQ(colour.next, 2u);
  EXPECT_EQ(std::get<entity::Colour>(colour.value).g, 0.4f);
  const auto named = get<entity::Attribute>(
      "string_attrib-name_attrib-gen-attrib $-1 -1 $-1 $-1 $0 2 1 1 @4 NAME @5 value #", 700);
  const auto& n = std::get<entity::Named>(named.value);
  EXPECT_EQ(n.name, "NAME");
  EXPECT_EQ(std::get<entity::NamedText>(n.value.kind).text, "value");
  const auto big = get<entity::Attribute>("named_int_attribute-attrib $-1 $-1 $-1 $0 @1 n 1e30 #", 400);
  EXPECT_EQ(std::get<entity::NamedInteger>(std::get<entity::Named>(big.value).value.kind).value,
            std::numeric_limits<std::int64_t>::max());
  const struct {
    const char* data;
    const char* message;
  } failures[] = {
      {"named_int_attribute-attrib $-1 $-1 $-1 $0 @1 n 2.5 #", "line 4: `named_int_attribute-attrib`'s value 2.5 is not a whole number"},
      {"named_logical_attribute-attrib $-1 $-1 $-1 $0 @1 n 2 #", "line 4: `named_logical_attribute-attrib`'s value 2 is not 0 or 1"},
      {"rgb_color-attrib $-1 $-1 $-1 $0 1 #", "line 4: `rgb_color-attrib` ends before its three colour channels"},
      {"name_attrib-attrib $-1 $-1 $-1 $0 $5 #", "line 4: `name_attrib-attrib` has Ref(5) where its text should be"},
      {"name_attrib-attrib $-1 $-1 $-1 $0 #", "line 4: `name_attrib-attrib` ends before its text"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.data);
    auto e = decode(f.data, 400);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), f.message);
  }
  // Unknown attribute classes and geometry records are no entities.
  EXPECT_FALSE(*decode("display-tsl-attrib $-1 $-1 $-1 $0 1 #", 400));
  // The star opens the read result, so the thing that must be empty is the optional inside: the
  // record was read without error and simply is no entity. The failures above have no result to
  // open.
  EXPECT_FALSE(*decode("plane-surface $-1 0 0 0 0 0 1 1 0 0 #", 400));
}

// Colours given by number: the eight basic colours; another whole number stays a property.
TEST(SatEntity, NumberedColours) {
  // The numbers are places in a palette, not channel bits: 3 is blue and 5 is yellow, where a mask
  // with red as bit 1 would make 3 yellow and 5 magenta. Both attribute layouts are covered, since
  // version 700 has an extra number before the links.
  const struct {
    const char* data;
    std::uint32_t version;
    float r, g, b;
  } basic[] = {
      {"colour-tsl-attrib $-1 -1 $-1 $7 $6 7 #", 700, 1, 1, 1},
      {"colour-tsl-attrib $-1 -1 $-1 $12 $8 1 #", 700, 1, 0, 0},
      {"colour-tsl-attrib $-1 $-1 $-1 $0 0 #", 400, 0, 0, 0},
      {"colour-tsl-attrib $-1 $-1 $-1 $0 3 #", 400, 0, 0, 1},
      {"colour-tsl-attrib $-1 $-1 $-1 $0 5 #", 400, 1, 1, 0},
  };
  for (const auto& c : basic) {
    SCOPED_TRACE(c.data);
    const auto a = get<entity::Attribute>(c.data, c.version);
    ASSERT_TRUE(std::holds_alternative<entity::Colour>(a.value));
    const auto& colour = std::get<entity::Colour>(a.value);
    EXPECT_EQ(colour.r, c.r);
    EXPECT_EQ(colour.g, c.g);
    EXPECT_EQ(colour.b, c.b);
  }
  // Reading the number must not disturb the link to the next attribute, or the rest of the chain
  // would be lost.
  const auto chained = get<entity::Attribute>("colour-tsl-attrib $-1 $4 $-1 $0 2 #", 400);
  EXPECT_EQ(chained.next, 4u);
  // 42 lies outside the palette, so it is kept as an integer property named after the record's
  // class. A fraction or a missing number, tried below, is an error instead.
  const auto other = get<entity::Attribute>("colour-tsl-attrib $-1 $-1 $-1 $0 42 #", 400);
  const auto& named = std::get<entity::Named>(other.value);
  EXPECT_EQ(named.name, "colour");
  EXPECT_EQ(std::get<entity::NamedInteger>(named.value.kind).value, 42);
  for (const char* bad : {"colour-tsl-attrib $-1 $-1 $-1 $0 1.5 #", "colour-tsl-attrib $-1 $-1 $-1 $0 #"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode(bad, 400));
  }
}

}  // namespace
