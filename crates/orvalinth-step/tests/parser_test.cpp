#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvalinth_step/model.hpp"

namespace {

using orvalinth_step::EntityId;
using orvalinth_step::StepModel;
using orvalinth_step::Value;
using orvalinth_step::ValueKind;

std::string wrap(std::string_view data) {
  return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('TEST_SCHEMA'));\nENDSEC;\nDATA;\n" + std::string(data) +
         "\nENDSEC;\nEND-ISO-10303-21;\n";
}

StepModel parse_ok(std::string_view text) {
  auto m = StepModel::parse(text);
  if (!m) ADD_FAILURE() << m.error().message();
  return std::move(*m);
}

TEST(PhysicalFileParser, SyntaxErrorsWithPositions) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "STEP syntax error at byte 0: expected ISO-10303-21 header, found Eof"},
      {"DATA;", "STEP syntax error at byte 4: expected ISO-10303-21 header, found Ident(\"DATA\")"},
      {"ISO-10303-21 HEADER", "STEP syntax error at byte 19: expected Semi, found Ident(\"HEADER\")"},
      {"ISO-10303-21; FOO;", "STEP syntax error at byte 17: unexpected token at top level: Ident(\"FOO\")"},
      {"ISO-10303-21; HEADER; FILE_NAME(", "STEP syntax error at byte 32: unexpected token in value: Eof"},
      {"ISO-10303-21; HEADER; X();", "STEP syntax error at byte 26: unexpected end of file in HEADER"},
      {"ISO-10303-21; HEADER; #1", "STEP syntax error at byte 24: unexpected token in HEADER: Hash(1)"},
      {"ISO-10303-21; DATA(", "STEP syntax error at byte 19: unexpected end of file"},
      {"ISO-10303-21; DATA #1", "STEP syntax error at byte 21: bad DATA header: Hash(1)"},
      {"ISO-10303-21; DATA;", "STEP syntax error at byte 19: unexpected end of file in DATA"},
      {"ISO-10303-21; DATA; X", "STEP syntax error at byte 21: unexpected token in DATA: Ident(\"X\")"},
      {"ISO-10303-21; DATA; #1=3;", "STEP syntax error at byte 24: expected entity type after '=', found Int(3)"},
      {"ISO-10303-21; DATA; #3=();", "STEP syntax error at byte 26: complex instance has no parts"},
      {"ISO-10303-21; DATA; #3=(A()#2);", "STEP syntax error at byte 29: unexpected token in complex instance: Hash(2)"},
      {"ISO-10303-21; DATA; #4=A(,1);", "STEP syntax error at byte 26: unexpected token in value: Comma"},
      {"ISO-10303-21; DATA; #4=A(1 2);", "STEP syntax error at byte 28: expected ',' or ')', found Int(2)"},
      {"ISO-10303-21; DATA; #4=A(B 2);", "STEP syntax error at byte 28: expected LParen, found Int(2)"},
      {"ISO-10303-21; DATA; #4=A('x);", "STEP syntax error at byte 25: unterminated string"},
      {"ISO-10303-21; DATA; #4=A(1)", "STEP syntax error at byte 27: expected Semi, found Eof"},
      {"ISO-10303-21; DATA; #4 A(1);", "STEP syntax error at byte 24: expected Eq, found Ident(\"A\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = StepModel::parse(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.message);
    EXPECT_EQ(m.error().kind, orvalinth_step::Error::Kind::syntax);
  }
}

TEST(PhysicalFileParser, MinimalAndLenientFiles) {
  for (const char* text : {"ISO-10303-21;", "iso-10303-21; header; endsec; data; endsec; end-iso-10303-21;",
                           "ISO-10303-21; DATA; ENDSEC;", "ISO-10303-21; END-ISO-10303-21; not STEP at all ((",
                           "ISO-10303-21; END-ISO-10303-21 'unterminated", "ISO-10303-21; DATA (('x'),()); ENDSEC;"}) {
    SCOPED_TRACE(text);
    auto m = StepModel::parse(text);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(m->records().empty());
  }
  auto empty = parse_ok("ISO-10303-21;");
  EXPECT_EQ(empty.id_index().index(), 1u);  // hashed
}

TEST(PhysicalFileParser, SimpleAndComplexInstances) {
  auto m = parse_ok(wrap("#1=cartesian_point('',(0.,0.,0.));\n"
                         "#2=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
                         "#3=(A());\n"
                         "#4=A((1,2),);\n"
                         "#5=B(.T.,.t.,.TRUE.,.F.,.U.,$,*,#99,\"0F\",LENGTH_MEASURE(2.5));"));
  ASSERT_EQ(m.records().size(), 5u);

  auto p = *m.entity(1);
  EXPECT_EQ(p.type_name(), "CARTESIAN_POINT");
  ASSERT_EQ(p.params().size(), 2u);
  EXPECT_EQ(p.params()[0].kind(), ValueKind::str);
  EXPECT_EQ(m.text(*p.params()[0].as_text()), "");
  auto coords = m.values(*p.params()[1].as_span());
  ASSERT_EQ(coords.size(), 3u);
  for (const Value& v : coords) EXPECT_EQ(v.as_real(), 0.0);

  auto u = *m.entity(2);
  EXPECT_TRUE(u.is_complex());
  EXPECT_EQ(u.type_name(), "LENGTH_UNIT");
  auto parts = u.parts();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].first, "LENGTH_UNIT");
  EXPECT_EQ(parts[1].first, "NAMED_UNIT");
  EXPECT_EQ(parts[2].first, "SI_UNIT");
  EXPECT_EQ(parts[1].second[0].kind(), ValueKind::derived);
  EXPECT_EQ(m.value_str(parts[2].second[0]), "MILLI");
  for (const char* t : {"LENGTH_UNIT", "NAMED_UNIT", "si_unit"}) EXPECT_EQ(m.count_by_type(t), 1u) << t;

  EXPECT_TRUE(m.entity(3)->is_complex());
  EXPECT_EQ(m.entity(3)->parts().size(), 1u);

  auto a = *m.entity(4);
  ASSERT_EQ(a.params().size(), 1u);
  EXPECT_EQ(m.values(*a.params()[0].as_span()).size(), 2u);

  auto b = m.entity(5)->params();
  ASSERT_EQ(b.size(), 10u);
  EXPECT_EQ(b[0], Value::logical(orvalinth_step::value::logical_true));
  EXPECT_EQ(b[1].kind(), ValueKind::enum_);
  EXPECT_EQ(m.value_str(b[1]), "t");
  EXPECT_EQ(m.value_str(b[2]), "TRUE");
  EXPECT_EQ(b[3].as_logical(), orvalinth_step::value::logical_false);
  EXPECT_EQ(b[4].as_logical(), orvalinth_step::value::logical_unknown);
  EXPECT_TRUE(b[5].is_null());
  EXPECT_EQ(b[6].kind(), ValueKind::derived);
  EXPECT_EQ(b[7].as_ref(), EntityId{99});
  EXPECT_FALSE(m.entity(99));
  EXPECT_EQ(b[8].kind(), ValueKind::binary);
  EXPECT_EQ(m.value_str(b[8]), "0F");
  EXPECT_EQ(b[9].kind(), ValueKind::typed);
  EXPECT_EQ(m.type_name(*b[9].as_sym()), "LENGTH_MEASURE");
  EXPECT_EQ(m.values(*b[9].as_span())[0].as_real(), 2.5);
  EXPECT_EQ(m.count_by_type("LENGTH_MEASURE"), 0u);  // typed parameters are not instances
}

TEST(PhysicalFileParser, ComplexInstanceListedOncePerPart) {
  auto m = parse_ok(wrap("#1=(A(1)B(2)A(3));#2=A(4);"));
  EXPECT_EQ(m.count_by_type("A"), 3u);
  std::vector<std::uint32_t> positions;
  for (auto e : m.by_type("a")) positions.push_back(e.position());
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 0, 1}));
}

TEST(PhysicalFileParser, StringLiterals) {
  auto m = parse_ok(wrap("#1=S('don''t','a\\X\\E9','x''\\X2\\00E9\\X0\\','''''','\\X\\27');"));
  auto p = m.entity(1)->params();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(*m.value_str(p[0]), "don't");
  EXPECT_EQ(*m.value_str(p[1]), "a\xC3\xA9");
  EXPECT_EQ(*m.value_str(p[2]), "x'\xC3\xA9");
  EXPECT_EQ(*m.value_str(p[3]), "''");
  EXPECT_EQ(*m.value_str(p[4]), "'");
}

TEST(PhysicalFileParser, DuplicateNumbersAndIdIndexForms) {
  auto dup = parse_ok(wrap("#5=A(1);#5=B(2);"));
  EXPECT_EQ(dup.entity(5)->type_name(), "B");
  EXPECT_EQ(dup.count_by_type("A"), 1u);
  EXPECT_EQ(dup.count_by_type("B"), 1u);

  std::string many;
  for (int i = 1; i <= 1000; ++i) {
    std::string n = std::to_string(i);
    many.append("#").append(n).append("=P(").append(n).append(");");
  }
  auto dense = parse_ok(wrap(many));
  EXPECT_EQ(dense.id_index().index(), 0u);
  EXPECT_EQ(dense.entity(1000)->params()[0].as_int(), 1000);
  EXPECT_FALSE(dense.entity(1001));
  EXPECT_FALSE(dense.entity(0));

  auto sparse = parse_ok(wrap("#5000=P(1);"));
  EXPECT_EQ(sparse.id_index().index(), 1u);
  EXPECT_TRUE(sparse.entity(5000));
  EXPECT_FALSE(sparse.entity(4999));

  auto huge = parse_ok(wrap("#64000000=P(1);#1=P(2);"));
  EXPECT_EQ(huge.id_index().index(), 1u);
  EXPECT_EQ(huge.entity(64000000)->params()[0].as_int(), 1);

  auto largest = parse_ok(wrap("#18446744073709551615=P(1);"));
  EXPECT_TRUE(largest.entity(18446744073709551615ull));
}

TEST(PhysicalFileParser, NumbersInFileOrderNeedNoTable) {
  // Numbers that run without a gap from the first one keep no slot table; any other compact
  // numbering does. Lookups answer the same either way.
  const struct {
    const char* name;
    std::vector<EntityId> ids;
    bool table;
  } cases[] = {
      {"from 1", {1, 2, 3, 4, 5, 6}, false},
      {"from 3", {3, 4, 5, 6, 7, 8}, false},
      {"a gap", {1, 2, 4, 5, 6, 7}, true},
      {"out of order", {2, 1, 3, 4, 5, 6}, true},
      {"a duplicate", {1, 2, 3, 3, 4, 5}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      data.append("#").append(std::to_string(c.ids[i])).append("=P(").append(std::to_string(i)).append(");");
    auto m = parse_ok(wrap(data));
    ASSERT_EQ(m.id_index().index(), 0u);
    EXPECT_EQ(std::get<orvalinth_step::model::DenseIndex>(m.id_index()).slots.empty(), !c.table);
    EntityId largest = *std::max_element(c.ids.begin(), c.ids.end());
    for (EntityId id = 0; id <= largest + 2; ++id) {
      SCOPED_TRACE(id);
      auto last = std::find(c.ids.rbegin(), c.ids.rend(), id);
      auto e = m.entity(id);
      if (last == c.ids.rend()) {
        EXPECT_FALSE(e);
        continue;
      }
      ASSERT_TRUE(e);
      EXPECT_EQ(e->id(), id);
      EXPECT_EQ(e->position(), static_cast<std::uint32_t>(c.ids.rend() - last - 1));
    }
  }
}

TEST(PhysicalFileParser, NamesThatShareTheirEndsStayApart) {
  // Type and enumeration names of one length that differ only in the middle, spelled in both
  // cases and interleaved, many more of them than the parser remembers at once.
  std::string data;
  const int kinds = 600;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < kinds; ++k) {
      std::string mid = std::to_string(1000 + k);
      std::string type = "ENTITY_NAME_PREFIX_" + mid + "_SHARED_SUFFIX";
      if (round == 1) std::transform(type.begin(), type.end(), type.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      data.append("#").append(std::to_string(round * kinds + k + 1)).append("=").append(type);
      data.append("(.ENUM_VALUE_").append(mid).append("_SAME_END.);");
    }
  }
  auto m = parse_ok(wrap(data));
  ASSERT_EQ(m.records().size(), std::size_t{3 * kinds});
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < kinds; ++k) {
      std::string mid = std::to_string(1000 + k);
      auto e = m.entity(static_cast<EntityId>(round * kinds + k + 1));
      ASSERT_TRUE(e);
      ASSERT_EQ(e->type_name(), "ENTITY_NAME_PREFIX_" + mid + "_SHARED_SUFFIX");
      ASSERT_EQ(m.value_str(e->params()[0]), "ENUM_VALUE_" + mid + "_SAME_END");
    }
  }
  EXPECT_EQ(m.count_by_type("entity_name_prefix_1007_shared_suffix"), 3u);
  EXPECT_EQ(m.type_names().size(), std::size_t{kinds + 1});  // and FILE_SCHEMA
  EXPECT_EQ(m.enum_names().size(), std::size_t{kinds});
}

TEST(PhysicalFileParser, HashedIndexSpreadsCraftedNumbers) {
  // Multiples of the table's slot count would all start their probe at one slot under an
  // identity hash, making the index quadratic to build and to query.
  const std::size_t n = 2000;
  const EntityId step = 4096;  // the slots for 2000 records
  std::string data;
  for (std::size_t k = 1; k <= n; ++k) data.append("#").append(std::to_string(k * step)).append("=P();");
  data.append("#").append(std::to_string(7 * step)).append("=Q();");  // a duplicate number: the later record
  auto m = parse_ok(wrap(data));
  ASSERT_EQ(m.id_index().index(), 1u);
  const auto& hashed = std::get<orvalinth_step::model::HashedIndex>(m.id_index());
  ASSERT_EQ(hashed.slots.size(), step);
  // The longest run of filled slots bounds every probe.
  std::size_t longest = 0, run = 0, filled = 0;
  for (std::size_t i = 0; i < 2 * hashed.slots.size(); ++i) {
    bool full = hashed.slots[i % hashed.slots.size()] != 0xFFFFFFFFu;
    run = full ? run + 1 : 0;
    longest = std::max(longest, run);
    if (full && i < hashed.slots.size()) ++filled;
  }
  EXPECT_EQ(filled, n);
  EXPECT_LT(longest, 128u);  // about 50 at worst for random hashes; 2000 for the identity
  for (std::size_t k = 1; k <= n; ++k) {
    auto e = m.entity(k * step);
    ASSERT_TRUE(e) << k;
    EXPECT_EQ(e->position(), k == 7 ? n : k - 1);
  }
  EXPECT_EQ(m.entity(7 * step)->type_name(), "Q");
  EXPECT_FALSE(m.entity(step + 1));
  EXPECT_FALSE(m.entity(0));
}

TEST(PhysicalFileParser, IndexesTakeFewBytesAnInstance) {
  // The id index and the type lists are sized from the counts: nothing for numbers in file
  // order, at most four slots of four bytes for scattered ones, four bytes a listed position.
  const std::size_t n = 3000;
  std::string in_order, scattered;
  for (std::size_t k = 1; k <= n; ++k) {
    in_order.append("#").append(std::to_string(k)).append(k % 2 ? "=P();" : "=Q();");
    scattered.append("#").append(std::to_string(k * 7919)).append(k % 2 ? "=P();" : "=Q();");
  }
  for (const std::string* data : {&in_order, &scattered}) {
    auto m = parse_ok(wrap(*data));
    auto f = m.footprint();
    EXPECT_EQ(f.records.used, n * sizeof(orvalinth_step::model::EntityRecord));
    if (data == &in_order) {
      EXPECT_EQ(f.id_index.reserved, 0u);
    } else {
      EXPECT_EQ(m.id_index().index(), 1u);
      EXPECT_LE(f.id_index.reserved, 16 * n);
    }
    EXPECT_LE(f.type_lists.reserved, 4 * n + 8 * (m.type_names().size() + 1));
    EXPECT_EQ(m.count_by_type("P") + m.count_by_type("Q"), n);
  }
}

// 2^pairs distinct names of 16 x pairs bytes that collide under libstdc++'s unkeyed 64-bit string
// hash: per 8-byte block it adds mix(block) = shift_mix(block * m) * m by xor and then multiplies
// by m, so two blocks whose mixes differ only in the top bit give a top-bit difference that the
// next pair of blocks cancels, whatever the seed.
std::vector<std::string> colliding_names(int pairs) {
  const std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  std::uint64_t m_inv = m;
  for (int i = 0; i < 6; ++i) m_inv *= 2 - m * m_inv;
  auto mix = [&](std::uint64_t k) { k *= m; return (k ^ (k >> 47)) * m; };
  auto unmix = [&](std::uint64_t d) { d *= m_inv; return (d ^ (d >> 47)) * m_inv; };
  auto bytes = [](std::uint64_t w) { return std::string(reinterpret_cast<const char*>(&w), 8); };
  std::vector<std::string> choices[2];
  for (int i = 0; i < pairs; ++i) {
    std::uint64_t a = 0x1111111111111111ULL * static_cast<std::uint64_t>(i + 1), b = 0x0123456789abcdefULL + static_cast<std::uint64_t>(i);
    choices[0].push_back(bytes(a) + bytes(b));
    choices[1].push_back(bytes(unmix(mix(a) ^ (1ULL << 63))) + bytes(unmix(mix(b) ^ (1ULL << 63))));
  }
  std::vector<std::string> names;
  for (std::uint32_t pick = 0; pick < (1u << pairs); ++pick) {
    std::string name;
    for (int i = 0; i < pairs; ++i) name += choices[(pick >> i) & 1][static_cast<std::size_t>(i)];
    names.push_back(std::move(name));
  }
  return names;
}

TEST(PhysicalFileParser, NameHashSpreadsCraftedNames) {
  // Type and enumeration names come from the file; names that share one hash would make every
  // interning compare against all earlier ones.
  const auto names = colliding_names(8);
  const std::size_t fixed = std::hash<std::string_view>{}(names[0]);
  if (!std::all_of(names.begin(), names.end(), [&](const std::string& n) { return std::hash<std::string_view>{}(n) == fixed; }))
    GTEST_SKIP() << "this C++ library hashes strings differently";
  std::set<std::size_t> hashes;
  orvalinth_step::Interner interner;
  for (const std::string& name : names) {
    hashes.insert(orvalinth_step::Interner::Hash{}(name));
    interner.intern(name);
  }
  EXPECT_GT(hashes.size(), names.size() - 4);
  ASSERT_EQ(interner.size(), names.size());
  EXPECT_EQ(*interner.find(names[77]), 77u);
}

TEST(PhysicalFileParser, DeepNestingIsNotRecursive) {
  // A million nested lists would overflow any recursive descent; the frame stack copes.
  const int depth = 1'000'000;
  std::string text = "ISO-10303-21; DATA; #1=A(" + std::string(depth, '(') + std::string(depth, ')') + "); ENDSEC;";
  auto m = StepModel::parse(text);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->records().size(), 1u);
  std::string open = "ISO-10303-21; DATA; #1=A(" + std::string(depth, '(');
  auto bad = StepModel::parse(open);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "STEP syntax error at byte " + std::to_string(open.size()) + ": unexpected token in value: Eof");
}

TEST(PhysicalFileParser, HeaderAndSchemaNames) {
  auto m = parse_ok(
      "ISO-10303-21;HEADER;FILE_DESCRIPTION(('d'),'2;1');file_schema(('A','B'),'C',3);ENDSEC;DATA;ENDSEC;");
  auto schema = m.header_values("file_schema");
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->size(), 3u);
  EXPECT_EQ(m.schema_names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(m.header_values("FILE_NAME"));
  EXPECT_TRUE(parse_ok("ISO-10303-21;").schema_names().empty());
}

TEST(PhysicalFileParser, ByteInputEncodings) {
  std::string utf8 = wrap("#1=P('\xC3\xA9');");
  // UTF-16 little- and big-endian with their marks, UTF-8 with a mark: all parse like UTF-8.
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (unsigned char c : std::string(wrap("#1=P('\\X\\E9');"))) {
    le += static_cast<char>(c);
    le += '\0';
    be += '\0';
    be += static_cast<char>(c);
  }
  std::string with_mark = "\xEF\xBB\xBF";
  with_mark.append(utf8);
  be.push_back('\x01');  // a trailing odd byte is ignored
  for (const std::string& bytes : {utf8, with_mark, le, be}) {
    auto m = StepModel::parse_bytes(bytes);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m->value_str(m->entity(1)->params()[0]), "\xC3\xA9");
    EXPECT_FALSE(m->encoding_note());
  }
  // Latin-1 bytes are not UTF-8: decoded with a guess, and the note says so.
  auto latin = StepModel::parse_bytes(wrap("#1=P('caf\xE9 cr\xE8me br\xFbl\xE9" "e');"));
  ASSERT_TRUE(latin) << latin.error().message();
  ASSERT_TRUE(latin->encoding_note());
  EXPECT_NE(latin->encoding_note()->find("the file's text is not UTF-8"), std::string::npos);
  EXPECT_EQ(*latin->value_str(latin->entity(1)->params()[0]), "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e");
}

TEST(PhysicalFileParser, TextNotUtf8AnywhereIsDecoded) {
  // The text is parsed in place while it may be UTF-8; a byte that is not, wherever it stands
  // (read or after the end), has the whole file decoded with a guess and parsed again.
  const std::string phrase = "caf\xE9 cr\xE8me br\xFBl\xE9" "e";
  const std::string utf8_phrase = "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e";
  const struct {
    const char* place;
    std::string before, data, after;
  } places[] = {
      {"a string", "", "#1=P('@');", ""},
      {"a comment in DATA", "", "/* @ */ #1=P('x');", ""},
      {"a '.' token", "", "#1=P(.@.);", ""},
      {"a binary", "", "#1=P(\"@\");", ""},
      {"a HEADER comment", "/* @ */", "#1=P('x');", ""},
      {"after the end", "", "#1=P('x');", ";@"},
      {"after the end, where the last token fails", "", "#1=P('x');", " @ 'open"},
      {"after the end, in an open string", "", "#1=P('x');", " '@"},
      {"after the end, in an open comment", "", "#1=P('x');", " /* @"},
  };
  auto file = [](const std::string& header_extra, const std::string& data, const std::string& tail) {
    return "ISO-10303-21;\nHEADER;" + header_extra + "FILE_SCHEMA(('TEST_SCHEMA'));\nENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21" + (tail.empty() ? std::string(";") : tail);
  };
  auto put = [](std::string text, const std::string& with) {
    std::size_t at = text.find('@');
    if (at != std::string::npos) text.replace(at, 1, with);
    return text;
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.place);
    for (bool legacy : {false, true}) {
      const std::string& with = legacy ? phrase : utf8_phrase;
      auto m = StepModel::parse_bytes(file(put(p.before, with), put(p.data, with), put(p.after, with)));
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->encoding_note().has_value(), legacy);
      if (p.data == "#1=P('@');") {
        EXPECT_EQ(*m->value_str(m->entity(1)->params()[0]), utf8_phrase);
      }
    }
  }
  // The token after the end fails on its first byte, which alone is not UTF-8.
  auto tail = StepModel::parse_bytes(file("", "#1=P('x');", " \xE9"));
  ASSERT_TRUE(tail) << tail.error().message();
  EXPECT_TRUE(tail->encoding_note());
  // A file that fails is reported at its place in the decoded text.
  auto bad = StepModel::parse_bytes(file("", "#1=P('" + phrase + "') #2=P();", ""));
  auto decoded = StepModel::parse(file("", "#1=P('" + utf8_phrase + "') #2=P();", ""));
  ASSERT_FALSE(bad);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(bad.error().message(), decoded.error().message());
}

}  // namespace

namespace {

// Files of a few megabytes whose values are denser or sparser than the store sizes its lists
// for: the lists are mapped apart and, when the guess was short, grow and move while filling;
// every value must come through in order either way.
TEST(PhysicalFileParser, LargeStoresKeepEveryValue) {
  const struct {
    const char* name;
    std::size_t instances, values_per_instance;
    const char* padding;  // between values
  } cases[] = {
      {"one digit per two bytes, far denser than the guess", 40, 50000, ""},
      {"padded values, sparser than the guess", 20000, 12, "                "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    for (std::size_t i = 0; i < c.instances; ++i) {
      data += '#';
      data += std::to_string(i + 1);
      data += "=SAMPLE((";
      for (std::size_t k = 0; k < c.values_per_instance; ++k) {
        if (k) data += ",";
        data += c.padding;
        data += std::to_string((i + k) % 10);
      }
      data += "),#";
      data += std::to_string(i == 0 ? 1 : i);
      data += ");\n";
    }
    ASSERT_GT(data.size(), std::size_t{2} << 20);
    StepModel m = parse_ok(wrap(data));
    ASSERT_EQ(m.records().size(), c.instances);
    for (std::size_t i = 0; i < c.instances; ++i) {
      const auto& rec = m.records()[i];
      auto attributes = m.values(rec.first, rec.count);
      ASSERT_EQ(attributes.size(), 2u);
      auto list = m.values(*attributes[0].as_span());
      ASSERT_EQ(list.size(), c.values_per_instance) << "instance " << i;
      for (std::size_t k = 0; k < list.size(); ++k) {
        ASSERT_EQ(list[k].as_int(), std::int64_t((i + k) % 10)) << "instance " << i << ", value " << k;
      }
      EXPECT_EQ(attributes[1].as_ref(), EntityId(i == 0 ? 1 : i));
    }
  }
}

// Damaged instances are dropped, and the rest read, only when asked; the strict parse still stops
// at the first error. Each row: the DATA lines, the numbers that survive, how many were dropped
// and a word of the first error.
TEST(PhysicalFileParser, MalformedInstancesAreDroppedWhenAsked) {
  using orvalinth_step::model::Instances;
  const struct {
    const char* data;
    std::vector<EntityId> kept;
    int dropped;
    const char* first_error;
  } cases[] = {
      {"#1=A(1);\n#2=APPLICATIONtzj automotive design');\n#3=C(3);", {1, 3}, 1, "expected LParen"},
      {"#1=A(1);\nFrom here on the file is very broken\n#3=C(3);", {1, 3}, 1, "unexpected token in DATA"},
      // A damaged name followed by an apostrophe opens a string that swallows two instances;
      // they are still found.
      {"#1=A(1);\n#2=DIRECTIOthr',#7);\n#4=D(.F.);\n#5=E('x');\n#6=F(6);", {1, 4, 5, 6}, 1, "expected LParen"},
      {"#1=A(1);#2=B(#;#3=C(3);", {1, 3}, 1, "expected digits after '#'"},
      {"#1=A(1);\n#2=(G(2)\nPARAMETRIC_REPRhr\n#3=C(3);", {1, 3}, 1, "expected LParen"},
      {"#1=A('it''s');\n#2=B('never closed);\n#3=C(3);", {1, 3}, 1, "unterminated string"},
      {"#1=A(1);\n#2=B((1,2),(3,;\n#3=C(3);\n#4=D(tz);", {1, 3}, 2, "unexpected token in value"},
      // The last instance broken just before the section's end.
      {"#1=A(1);\n#2=B(", {1}, 1, "expected LParen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string text = wrap(c.data);
    ASSERT_FALSE(StepModel::parse(text));
    auto m = StepModel::parse_bytes(text, Instances::skip_malformed);
    ASSERT_TRUE(m) << m.error().message();
    std::vector<EntityId> kept;
    for (const auto& rec : m->records()) kept.push_back(rec.id);
    EXPECT_EQ(kept, c.kept);
    for (EntityId id : c.kept) {
      auto e = m->entity(id);
      ASSERT_TRUE(e);
      // Nothing of a dropped instance is left in the values of the ones kept.
      for (const auto& v : e->params()) {
        if (v.kind() == ValueKind::int_) {
          EXPECT_EQ(v.as_int(), std::int64_t(id));
        }
      }
    }
    ASSERT_TRUE(m->syntax_note());
    EXPECT_EQ(m->syntax_note()->rfind(std::to_string(c.dropped) + " malformed instance", 0), 0u) << *m->syntax_note();
    EXPECT_NE(m->syntax_note()->find(c.first_error), std::string::npos) << *m->syntax_note();
  }
  // A sound file gets no note.
  auto sound = StepModel::parse_bytes(wrap("#1=A(1);"), Instances::skip_malformed);
  ASSERT_TRUE(sound);
  EXPECT_FALSE(sound->syntax_note());
}

// What leniency does not forgive: errors outside DATA, a DATA section cut off, and text built so
// that every dropped instance would make the next attempt read to the end of the file (it is
// refused after reading about the file once, instead of once per line).
TEST(PhysicalFileParser, LenientParseStillRefusesCutAndHostileText) {
  using orvalinth_step::model::Instances;
  std::string hostile = "ISO-10303-21;\nDATA;\n";
  for (int i = 1; i <= 40000; ++i) hostile += "#" + std::to_string(i) + "=A(/*\n";
  hostile += "*/ X;\nENDSEC;\n";
  for (const std::string& text : {std::string("ISO-10303-21; HEADER; #1=A(); ENDSEC; DATA; #1=A(1); ENDSEC;"),
                                  std::string("ISO-10303-21; DATA; #1=A(1);\n#2=B(2"),
                                  std::string("ISO-10303-21; DATA; #1=A(1);\n#2=B(2);\n#3=C('cut off"), hostile}) {
    SCOPED_TRACE(text.substr(0, 80));
    auto m = StepModel::parse_bytes(text, Instances::skip_malformed);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, orvalinth_step::Error::Kind::syntax);
  }
}

}  // namespace
