// The indexed schema model: lookups, direct subtypes and resolved attributes.

#include <gtest/gtest.h>

#include "orvalinth_express/model.hpp"

namespace {

using namespace orvalinth_express;

// Concatenation without chains of temporaries (which trip a false -Wrestrict in GCC 12).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

model::Model parse(std::string_view body) {
  auto m = model::Model::parse_str(cat({"SCHEMA s;\n", body, "\nEND_SCHEMA;"}));
  EXPECT_TRUE(m) << (m ? "" : m.error().message());
  return m ? std::move(*m) : model::Model(ast::ExpressFile{});
}

std::string resolved(const model::Model& m, std::string_view name) {
  std::string out;
  for (const auto& r : m.resolved_attributes(0, name)) {
    if (!out.empty()) out += ' ';
    out += cat({r.entity, ".", r.attribute->name});
  }
  return out;
}

TEST(ExpressModel, LookupsIgnoreAsciiCase) {
  model::Model m = parse("ENTITY Cartesian_Point; END_ENTITY; TYPE Label = STRING; END_TYPE;");
  EXPECT_NE(m.entity(0, "cartesian_point"), nullptr);
  EXPECT_EQ(m.entity(0, "CARTESIAN_POINT"), m.entity(0, "Cartesian_Point"));
  EXPECT_EQ(m.entity(1, "cartesian_point"), nullptr);
  EXPECT_EQ(m.entity(0, "label"), nullptr);
  ASSERT_NE(m.type(0, "LABEL"), nullptr);
  EXPECT_EQ(m.type(0, "LABEL")->name, "Label");
  // Two entities whose names differ only in case: the later one is found.
  model::Model twice = parse("ENTITY foo; a : REAL; END_ENTITY; ENTITY FOO; END_ENTITY;");
  EXPECT_EQ(twice.entity(0, "foo")->name, "FOO");
}

TEST(ExpressModel, DirectSubtypes) {
  model::Model m = parse(
      "ENTITY root; END_ENTITY; ENTITY B SUBTYPE OF (ROOT); END_ENTITY; ENTITY a SUBTYPE OF (root); END_ENTITY;"
      "ENTITY c SUBTYPE OF (missing); END_ENTITY;");
  EXPECT_EQ(m.direct_subtypes(0, "Root"), (std::vector<std::string>{"B", "a"}));
  EXPECT_TRUE(m.direct_subtypes(0, "a").empty());
  EXPECT_EQ(m.direct_subtypes(0, "missing"), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(m.direct_subtypes(3, "root").empty());
}

TEST(ExpressModel, ResolvedAttributes) {
  model::Model m = parse(
      "ENTITY a; x : REAL; END_ENTITY;"
      "ENTITY b SUBTYPE OF (a); y : INTEGER; END_ENTITY;"
      "ENTITY c SUBTYPE OF (b); SELF\\a.x : INTEGER; z : STRING; END_ENTITY;"
      "ENTITY r; w : REAL; END_ENTITY;"
      "ENTITY p SUBTYPE OF (r); pa : REAL; END_ENTITY;"
      "ENTITY q SUBTYPE OF (r); qa : REAL; END_ENTITY;"
      "ENTITY d SUBTYPE OF (p, q); END_ENTITY;"
      "ENTITY orphan SUBTYPE OF (nowhere); own : REAL; END_ENTITY;");
  EXPECT_EQ(resolved(m, "c"), "c.x b.y c.z");
  EXPECT_EQ(m.resolved_attributes(0, "c")[0].attribute->data_type.kind(), ast::DataType::Kind::integer);
  EXPECT_EQ(resolved(m, "d"), "r.w p.pa q.qa");
  EXPECT_EQ(resolved(m, "orphan"), "orphan.own");
  EXPECT_EQ(resolved(m, "undeclared"), "");
}

TEST(ExpressModel, SupertypeCycleStops) {
  // Invalid EXPRESS, but the model must not recurse for ever.
  model::Model m = parse(
      "ENTITY a SUBTYPE OF (c); x : REAL; END_ENTITY;"
      "ENTITY b SUBTYPE OF (a); y : REAL; END_ENTITY;"
      "ENTITY c SUBTYPE OF (b); z : REAL; END_ENTITY;"
      "ENTITY self_loop SUBTYPE OF (self_loop); s : REAL; END_ENTITY;");
  EXPECT_EQ(resolved(m, "a"), "b.y c.z a.x");
  EXPECT_EQ(resolved(m, "self_loop"), "self_loop.s");
}

TEST(ExpressModel, LongChainsAndLatticesStayBounded) {
  // A chain of many entities resolves without deep recursion.
  std::string chain = "ENTITY e0; a0 : REAL; END_ENTITY;";
  for (int i = 1; i < 20000; ++i)
    chain += cat({"ENTITY e", std::to_string(i), " SUBTYPE OF (e", std::to_string(i - 1), "); END_ENTITY;"});
  model::Model m = parse(chain);
  EXPECT_EQ(resolved(m, "e19999"), "e0.a0");
  // A lattice of diamonds would be walked once per path; the walk is cut off.
  std::string lattice = "ENTITY l0; v : REAL; END_ENTITY;";
  for (int i = 1; i < 60; ++i) {
    std::string prev = cat({"l", std::to_string(i - 1)});
    std::string n = std::to_string(i);
    lattice += cat({"ENTITY l", n, "a SUBTYPE OF (", prev, "); END_ENTITY;"});
    lattice += cat({"ENTITY l", n, " SUBTYPE OF (", prev, ", l", n, "a); END_ENTITY;"});
  }
  model::Model wide = parse(lattice);
  EXPECT_EQ(resolved(wide, "l59"), "l0.v");
  // The same lattice under a root with many attributes: the cut-off counts the attributes
  // placed as well, not only the entities entered.
  std::string heavy = "ENTITY h0;";
  for (int i = 0; i < 2000; ++i) heavy += cat({" a", std::to_string(i), " : REAL;"});
  heavy += " END_ENTITY;";
  for (int i = 1; i < 40; ++i) {
    std::string prev = cat({"h", std::to_string(i - 1)});
    std::string n = std::to_string(i);
    heavy += cat({"ENTITY h", n, "a SUBTYPE OF (", prev, "); END_ENTITY;"});
    heavy += cat({"ENTITY h", n, " SUBTYPE OF (", prev, ", h", n, "a); SELF\\h0.a7 : INTEGER; END_ENTITY;"});
  }
  model::Model deep = parse(heavy);
  auto attributes = deep.resolved_attributes(0, "h39");
  ASSERT_EQ(attributes.size(), 2000u);
  EXPECT_EQ(attributes[0].entity, "h0");
  EXPECT_EQ(attributes[7].entity, "h39");
  EXPECT_EQ(attributes[7].attribute->data_type.kind(), ast::DataType::Kind::integer);
  // One entity with very many attributes, the last redeclaring the first.
  std::string many = "ENTITY m;";
  for (int i = 0; i < 100000; ++i) many += cat({" a", std::to_string(i), " : REAL;"});
  many += " END_ENTITY; ENTITY n SUBTYPE OF (m); SELF\\m.A0 : STRING; END_ENTITY;";
  model::Model big = parse(many);
  auto all = big.resolved_attributes(0, "n");
  ASSERT_EQ(all.size(), 100000u);
  EXPECT_EQ(all[0].entity, "n");
  EXPECT_EQ(all[99999].attribute->name, "a99999");
}

}  // namespace
