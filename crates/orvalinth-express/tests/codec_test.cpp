// The compact schema form: decoding, refusals and round trips.

#include <gtest/gtest.h>

#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/model.hpp"
#include "orvalinth_express/parser.hpp"

namespace {

using namespace orvalinth_express;

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string decode_error(const std::string& blob) {
  auto r = codec::decode(bytes(blob));
  return r ? std::string("ok") : r.error().message();
}

// The checking pass of models over constant blobs: it must refuse exactly what decode refuses.
std::string index_error(const std::string& blob) {
  auto r = codec::index(bytes(blob));
  return r ? std::string("ok") : r.error().message();
}

// A string literal with its embedded NULs.
template <std::size_t N>
std::string raw(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// "XEXP", version 1, then the rest.
std::string blob(std::string_view rest) { return std::string("XEXP\x01", 5) + std::string(rest); }

TEST(CompactSchema, RefusesMalformedBlobs) {
  const struct {
    std::string blob;
    const char* message;
  } cases[] = {
      {"", "truncated"},
      {"XEX", "truncated"},
      {"XEXP", "truncated"},
      {"XEXQ\x01", "not an EXPRESS schema blob"},
      {std::string("XEXP\x02", 5), "schema blob version 2, this build reads 1"},
      {blob(std::string("\x00\x00", 2)), "ok"},
      {blob(std::string("\x00\x00\x00", 3)), "1 trailing bytes"},
      {blob(std::string("\x00", 1)), "truncated"},
      {blob("\x01\x05""ab"), "truncated"},
      {blob("\x01\x02\xC3("), "string table: invalid utf-8 sequence of 1 bytes from index 0"},
      {blob("\x01\x03" "a\xE2\x82"), "string table: incomplete utf-8 byte sequence from index 1"},
      {blob("\x01\x04" "\xF0\x9F\x98" "a"), "string table: invalid utf-8 sequence of 3 bytes from index 0"},
      {blob("\x03\x01" "a\x01" "b\x01" "c\x01\x05"), "string 5 of 3"},
      {blob(std::string("\x01\x01s\x01\x00\x02", 6)), "string 1 of 1"},
      {blob(std::string("\x01\x01s\x01\x00\x00\x01\x00", 8)), "truncated"},
      {blob(raw("\x01\x01s\x01\x00\x00\x01\x00\x03")), "type kind tag 3"},
      {blob(raw("\x01\x01s\x01\x00\x00\x01\x00\x02\x0A")), "data type tag 10"},
      {blob(raw("\x01\x01s\x01\x00\x00\x01\x00\x02\x09\x04")), "aggregate kind tag 4"},
      {blob(raw("\x01\x01s\x01\x00\x00\x00\x01\x00\x00\x01\x00\x02")), "optional flag 2"},
      {blob("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"), "truncated"},
      {blob("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x81"), "varint too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string expected = std::string(c.message) == "ok" ? "ok" : std::string("EXPRESS schema blob: ") + c.message;
    EXPECT_EQ(decode_error(c.blob), expected);
    EXPECT_EQ(index_error(c.blob), expected);
  }
}

TEST(CompactSchema, DecodesFields) {
  // One schema "s" with version "v", a LIST of LIST of named "t" attribute and a select.
  std::string b = blob(raw(
      "\x05" "\x01s" "\x01v" "\x01t" "\x01" "e" "\x01" "a"  // names s v t e a
      "\x01"                                                 // one schema
      "\x00\x02"                                             // name s, version = names[1]
      "\x01" "\x02\x01\x01\x00"                              // type t: select of (s)
      "\x01" "\x03" "\x01\x02" "\x01"                        // entity e SUBTYPE OF (t), one attribute
      "\x04\x01" "\x09\x00\x09\x00\x08\x02"));               // a : OPTIONAL LIST OF LIST OF t
  auto file = codec::decode(bytes(b));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->schemas.size(), 1u);
  const ast::Schema& s = file->schemas[0];
  EXPECT_EQ(s.name, "s");
  EXPECT_EQ(s.version, std::optional<std::string>("v"));
  ASSERT_EQ(s.types.size(), 1u);
  EXPECT_EQ(std::get<ast::Select>(s.types[0].underlying).alternatives, std::vector<std::string>{"s"});
  ASSERT_EQ(s.entities.size(), 1u);
  EXPECT_EQ(s.entities[0].supertypes, std::vector<std::string>{"t"});
  const ast::Attribute& a = s.entities[0].attributes.at(0);
  EXPECT_TRUE(a.optional);
  ASSERT_EQ(a.data_type.kind(), ast::DataType::Kind::aggregate);
  const ast::DataType& inner = a.data_type.aggregate()->element;
  ASSERT_EQ(inner.kind(), ast::DataType::Kind::aggregate);
  EXPECT_EQ(inner.aggregate()->element.name(), "t");
  // The same blob re-encodes to itself.
  EXPECT_EQ(codec::encode(*file), b);
  // Every truncated prefix is refused, none crashes.
  for (std::size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(codec::decode(bytes(b.substr(0, n)))) << n;
}

TEST(CompactSchema, RefusesNameAmplification) {
  // One 1000-byte name referenced by 100,000 supertype entries: 100 MB of copies from a blob
  // of about 100 KB.
  std::string b = blob(std::string("\x01\xE8\x07", 3) + std::string(1000, 'n'));
  b += raw("\x01\x00\x00\x00\x01\x00");  // one schema, name 0, no version, no types, one entity
  b += "\xA0\x8D\x06";                       // 100,000 supertypes
  b += std::string(100000, '\0');
  b += raw("\x00");                           // no attributes
  auto file = codec::decode(bytes(b));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message().rfind("EXPRESS schema blob: names expand to more than ", 0), 0u)
      << file.error().message();
  auto index = codec::index(bytes(b));
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message(), file.error().message());
}

TEST(CompactSchema, EveryPrefixOfABuiltinSizedBlobIsRefused) {
  auto file = parser::parse_str(
      "SCHEMA s; TYPE c = ENUMERATION OF (a, b); END_TYPE; TYPE t = SELECT (c, e); END_TYPE;"
      "TYPE l = LIST [1:?] OF SET OF c; END_TYPE;"
      "ENTITY e SUBTYPE OF (f, g); x : OPTIONAL l; y : ARRAY [1:2] OF BAG OF e; END_ENTITY; END_SCHEMA;");
  ASSERT_TRUE(file);
  std::string b = codec::encode(*file);
  for (std::size_t n = 0; n < b.size(); ++n) {
    EXPECT_FALSE(codec::decode(bytes(b.substr(0, n)))) << n;
    EXPECT_FALSE(codec::index(bytes(b.substr(0, n)))) << n;
  }
  EXPECT_TRUE(codec::decode(bytes(b)));
  EXPECT_TRUE(codec::index(bytes(b)));
}

TEST(CompactSchema, TenByteVarintAccepted) {
  // Name count as a ten-byte varint of value 0.
  std::string b = blob(std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00\x00", 11));
  EXPECT_TRUE(codec::decode(bytes(b)));
}

TEST(CompactSchema, DeepAggregatesNeitherRecurseNorCrash) {
  std::string type;
  for (int i = 0; i < 200000; ++i) type += std::string("\x09\x00", 2);
  type += std::string("\x00", 1);
  std::string b = blob(raw("\x01\x01s\x01\x00\x00\x01\x00\x02") + type + raw("\x00"));
  auto file = codec::decode(bytes(b));
  ASSERT_TRUE(file) << file.error().message();
  ast::ExpressFile copy = *file;  // deep copy and compare without recursion
  EXPECT_TRUE(copy == *file);
  EXPECT_EQ(codec::encode(copy), b);
}

TEST(CompactSchema, RoundTripsParsedText) {
  auto file = parser::parse_str(
      "SCHEMA s 'v 1';\n"
      "TYPE c = ENUMERATION OF (red, green); END_TYPE;\n"
      "TYPE sel = SELECT (e, c); END_TYPE;\n"
      "TYPE l = ARRAY [1:3] OF BAG OF SET OF NUMBER; END_TYPE;\n"
      "ENTITY e SUBTYPE OF (f); a : OPTIONAL c; b : LOGICAL; d : BOOLEAN; g : GENERIC; END_ENTITY;\n"
      "END_SCHEMA;\n"
      "SCHEMA t; ENTITY red; x : STRING; END_ENTITY; END_SCHEMA;");
  ASSERT_TRUE(file);
  std::string b = codec::encode(*file);
  auto back = codec::decode(bytes(b));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(*back == *file);
  // Each distinct text occurs once in the name table, in order of first use.
  std::string head(b.data() + 5, 12);
  EXPECT_EQ(head, std::string("\x0F\x01s\x03v 1\x01""c\x03red", 12));
  auto m = model::Model::decode(bytes(b));
  ASSERT_TRUE(m);
  EXPECT_NE(m->entity(0, "E"), nullptr);
}

}  // namespace
