/*
 * Checks what a parsed STEP model answers about its instances, first from the text alone and then
 * after binding to an EXPRESS schema. A test wraps DATA records with file(), builds a registry
 * with registry_with(), and gets its model from access_parse_ok() or from bound(), which parses
 * and then binds. Binding comes second because it looks at the schema names, type names and
 * records already in the store. Several tests share access_schema_text and data_text, so changing
 * a record or an entity there shifts ids, counts and subtype lists in more than one of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace {

using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using orvalinth_step::Value;
using orvalinth_step::ValueKind;
using orvalinth_step::registry::SchemaRegistry;

// A cartesian_point inherits name from representation_item, three levels up, so its parameters run
// name, then coordinates. si_unit declares a name of its own and is unrelated to
// representation_item.
constexpr const char* access_schema_text = R"(
SCHEMA test_schema;
TYPE label = STRING; END_TYPE;
TYPE si_prefix = ENUMERATION OF (milli, kilo); END_TYPE;
TYPE si_unit_name = ENUMERATION OF (metre); END_TYPE;
ENTITY representation_item; name : label; END_ENTITY;
ENTITY geometric_representation_item SUBTYPE OF (representation_item); END_ENTITY;
ENTITY point SUBTYPE OF (geometric_representation_item); END_ENTITY;
ENTITY cartesian_point SUBTYPE OF (point); coordinates : LIST [1:3] OF REAL; END_ENTITY;
ENTITY direction SUBTYPE OF (geometric_representation_item); direction_ratios : LIST [2:3] OF REAL; END_ENTITY;
ENTITY vertex_point; vertex_geometry : point; weight : REAL; END_ENTITY;
ENTITY dimensional_exponents; length_exponent : REAL; END_ENTITY;
ENTITY named_unit; dimensions : dimensional_exponents; END_ENTITY;
ENTITY length_unit SUBTYPE OF (named_unit); END_ENTITY;
ENTITY si_unit SUBTYPE OF (named_unit); prefix : OPTIONAL si_prefix; name : si_unit_name; END_ENTITY;
END_SCHEMA;
)";

// A text that fails to register is reported and the loop goes on. The streamed message is
// evaluated only when the expectation fails, so error() is not called on a success.
SchemaRegistry registry_with(std::initializer_list<const char*> texts) {
  SchemaRegistry registry;
  for (const char* text : texts) {
    auto name = registry.register_str(text);
    EXPECT_TRUE(name) << name.error().message();
  }
  return registry;
}

// The schema name goes between the quotes unescaped, so an apostrophe in it would end the string
// early.
std::string file(std::string_view schema, std::string_view data) {
  return "ISO-10303-21;HEADER;FILE_SCHEMA(('" + std::string(schema) + "'));ENDSEC;DATA;\n" + std::string(data) +
         "\nENDSEC;END-ISO-10303-21;";
}

StepModel access_parse_ok(const std::string& text) {
  auto m = StepModel::parse(text);
  if (!m) ADD_FAILURE() << m.error().message();
  return std::move(*m);
}

// The ASSERT macros return void and cannot be used in a function that returns a value, hence
// ADD_FAILURE. When bind fails the model still comes back, without its attribute names.
StepModel bound(const std::string& text, const SchemaRegistry& registry) {
  StepModel m = access_parse_ok(text);
  auto b = m.bind(registry);
  if (!b) ADD_FAILURE() << b.error().message();
  return m;
}

// Record #2 is one complex instance with three parts. Record #3 refers to a missing #99 and writes
// its REAL weight as the integer 3, and #4 has one parameter where the entity has two attributes.
const char* data_text =
    "#1=CARTESIAN_POINT('p',(1.,2.,3.));\n"
    "#2=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
    "#3=VERTEX_POINT(#99,3);\n"
    "#4=VERTEX_POINT(#1);\n"
    "#5=DIRECTION('d',(0.,0.,1.));\n";

TEST(EntityAccess, UnboundStoreAnswersStructureOnly) {
  auto m = access_parse_ok(file("TEST_SCHEMA", data_text));
  auto p = *m.entity(1);
  EXPECT_FALSE(p.attr("name"));
  EXPECT_EQ(p.params().size(), 2u);
  EXPECT_EQ(p.parts().size(), 1u);
  EXPECT_EQ(p.type_name(), "CARTESIAN_POINT");
  // Without a schema there is no hierarchy to walk, so the answer is just the name asked for, and
  // by_supertype finds no more than by_type does.
  EXPECT_EQ(m.subtypes_of("point"), std::vector<std::string>{"point"});
  EXPECT_EQ(m.by_supertype("CARTESIAN_POINT").size(), m.by_type("CARTESIAN_POINT").size());
  EXPECT_FALSE(m.bound_name());
}

TEST(EntityAccess, AttributesByName) {
  auto registry = registry_with({access_schema_text});
  auto m = bound(file("TEST_SCHEMA", data_text), registry);
  EXPECT_EQ(m.bound_name(), "TEST_SCHEMA");
  EXPECT_FALSE(m.schema_note());

  auto p = *m.entity(1);
  for (const char* name : {"coordinates", "Coordinates", "COORDINATES"}) {
    auto v = p.attr(name);
    ASSERT_TRUE(v) << name;
    ASSERT_EQ(v->kind(), ValueKind::list);
    // A list value holds only a span, which the model turns into the values themselves, so it must
    // be read through the model it came from.
    auto items = m.values(*v->as_span());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].as_real(), 3.0);
  }
  EXPECT_EQ(p.attr_str("name"), "p");
  // The typed getters give nothing when the value is of another kind: name is there, but it is a
  // string.
  EXPECT_FALSE(p.attr_f64("name"));
  EXPECT_FALSE(p.attr("nonexistent"));

  // Complex instance: each part answers for the attributes its own entity declares.
  auto u = *m.entity(2);
  auto prefix = u.attr("prefix");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->kind(), ValueKind::enum_);
  EXPECT_EQ(u.attr_str("PREFIX"), "MILLI");
  EXPECT_EQ(u.attr_str("name"), "METRE");
  // The * written in NAMED_UNIT(*) is a value of kind derived, so the attribute is present and not
  // empty.
  auto dims = u.attr("dimensions");
  ASSERT_TRUE(dims);
  EXPECT_EQ(dims->kind(), ValueKind::derived);

  auto v3 = *m.entity(3);
  EXPECT_FALSE(v3.attr_entity("vertex_geometry"));  // #99 does not exist
  EXPECT_TRUE(v3.attr("vertex_geometry"));          // but the reference itself is there
  // The file has 3 without a decimal point, and an integer still reads as a real.
  EXPECT_EQ(v3.attr_f64("weight"), 3.0);
  auto v4 = *m.entity(4);
  EXPECT_EQ(v4.attr_entity("vertex_geometry"), p);
  EXPECT_FALSE(v4.attr("weight"));  // written with fewer parameters than attributes
  EXPECT_EQ(v4.resolve(Value::ref(1)), p);
  // Only a reference resolves; the integer 1 does not, even though #1 exists.
  EXPECT_FALSE(v4.resolve(Value::integer(1)));
}

TEST(EntityAccess, TypesAndSupertypes) {
  auto registry = registry_with({access_schema_text});
  auto m = bound(file("TEST_SCHEMA", data_text), registry);
  EXPECT_EQ(m.count_by_type("cartesian_point"), 1u);
  EXPECT_EQ(m.by_type("cartesian_point").positions()[0], m.by_type("CARTESIAN_POINT").positions()[0]);
  EXPECT_EQ(m.count_by_type("NO_SUCH_TYPE"), 0u);
  EXPECT_TRUE(m.by_type("NO_SUCH_TYPE").empty());

  auto subtypes = m.subtypes_of("representation_item");
  EXPECT_EQ(subtypes.front(), "representation_item");
  // The name asked for comes first, then its direct and indirect subtypes:
  // geometric_representation_item, point, cartesian_point and direction make five.
  EXPECT_EQ(subtypes.size(), 5u);
  std::vector<orvalinth_step::EntityId> ids;
  for (EntityRef e : m.by_supertype("GEOMETRIC_REPRESENTATION_ITEM")) ids.push_back(e.id());
  EXPECT_EQ(ids, (std::vector<orvalinth_step::EntityId>{1, 5}));
  // A complex instance whose parts are all subtypes of NAMED_UNIT appears once.
  EXPECT_EQ(m.by_supertype("named_unit").size(), 1u);
  EXPECT_TRUE(m.by_supertype("dimensional_exponents").empty());

  auto entities = m.by_type("vertex_point");
  EXPECT_EQ(entities.size(), 2u);
  // next() consumes the range in file order and gives nothing once both records are out.
  EXPECT_EQ(entities.next()->id(), 3u);
  EXPECT_EQ(entities.next()->id(), 4u);
  EXPECT_FALSE(entities.next());
}

TEST(SchemaBinding, ByCoverageWithNote) {
  auto registry = registry_with({access_schema_text, "SCHEMA other; ENTITY cartesian_point; x : REAL; END_ENTITY; END_SCHEMA;"});
  auto m = bound(file("UNKNOWN_SCHEMA { 1 2 3 }", data_text), registry);
  // Bound by coverage, the name has the schema's own lower-case spelling; bound by name, as in
  // AttributesByName, it is the upper-case one from the file. The schema called other knows only
  // CARTESIAN_POINT, so test_schema covers more.
  EXPECT_EQ(m.bound_name(), "test_schema");
  EXPECT_EQ(m.schema_note(), "test_schema");
  EXPECT_EQ(m.entity(1)->attr_str("name"), "p");
}

TEST(SchemaBinding, TiesGoToTheFirstDisplayName) {
  auto registry = registry_with({"SCHEMA zeta; ENTITY thing; a : REAL; END_ENTITY; END_SCHEMA;",
                                 "SCHEMA eta; ENTITY thing; b : REAL; END_ENTITY; END_SCHEMA;"});
  auto m = bound(file("NOPE", "#1=THING(1.5);"), registry);
  // Both schemas cover the single THING, and eta wins by sorting before zeta although it was
  // registered second. Reading b proves that its attributes are the ones in use.
  EXPECT_EQ(m.bound_name(), "eta");
  EXPECT_EQ(m.entity(1)->attr_f64("b"), 1.5);
}

TEST(SchemaBinding, CoverageThresholds) {
  auto registry = registry_with({"SCHEMA alpha; ENTITY known; END_ENTITY; END_SCHEMA;",
                                 "SCHEMA beta; ENTITY other; END_ENTITY; END_SCHEMA;"});
  auto make = [](int known, int other, int unknown) {
    std::string data;
    int id = 1;
    // The id counter is captured by reference and runs on across the three calls, so instance ids
    // stay unique.
    auto add = [&](const char* type, int n) {
      for (int i = 0; i < n; ++i) data.append("#").append(std::to_string(id++)).append("=").append(type).append("();");
    };
    add("KNOWN", known);
    add("OTHER", other);
    add("UNKNOWN_T", unknown);
    return file("NOPE", data);
  };
  // Each row adds up to 1000 instances. alpha knows only KNOWN and beta only OTHER, so the known
  // column is the best coverage. Up to 2% unknown is left out of the total: 20 of 1000 leaves 980,
  // and 99% of that is 970.2, so 971 binds and 970 does not.
  const struct {
    int known, other, unknown;
    bool binds;
  } cases[] = {
      {971, 9, 20, true},    // unknown 2%: set aside; 971 >= 99% of 980
      {970, 10, 20, false},  // 970 < 970.2
      {979, 0, 21, false},   // unknown above 2% counts against the best: 979 < 990
      {990, 10, 0, true},
      {989, 11, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.known) + " " + std::to_string(c.other) + " " + std::to_string(c.unknown));
    auto m = access_parse_ok(make(c.known, c.other, c.unknown));
    auto b = m.bind(registry);
    EXPECT_EQ(bool(b), c.binds);
    if (!b) {
      EXPECT_EQ(b.error().message(),
                "no registered schema matches FILE_SCHEMA [\"NOPE\"]; register one with SchemaRegistry::register*");
      EXPECT_FALSE(m.bound_name());
    }
  }
}

TEST(SchemaBinding, NoSchemaCases) {
  auto registry = registry_with({access_schema_text});
  // With no instances there is no coverage to judge by, so an unregistered schema name is refused
  // even though the registry holds a schema.
  auto empty = access_parse_ok(file("NOPE", ""));
  auto b = empty.bind(registry);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, orvalinth_step::Error::Kind::no_schema);
  EXPECT_EQ(b.error().names, std::vector<std::string>{"NOPE"});

  SchemaRegistry none;
  auto m = access_parse_ok(file("TEST_SCHEMA", data_text));
  auto c = m.bind(none);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "no registered schema matches FILE_SCHEMA [\"TEST_SCHEMA\"]; register one with SchemaRegistry::register*");
  EXPECT_FALSE(m.entity(1)->attr("name"));  // unchanged by the failure
}

TEST(SchemaBinding, ShortNamesExpandWhenTheFirstInstanceFits) {
  auto registry = registry_with({access_schema_text});
  auto m = bound(file("TEST_SCHEMA", "#1=CRTPNT('a',(1.,2.));#2=CRTPNT('b',(3.,4.));"), registry);
  EXPECT_EQ(m.count_by_type("CARTESIAN_POINT"), 2u);
  // The type itself is renamed, not given an alias, so the short name no longer finds anything.
  EXPECT_EQ(m.count_by_type("CRTPNT"), 0u);
  EXPECT_EQ(m.entity(2)->type_name(), "CARTESIAN_POINT");
  EXPECT_EQ(m.entity(2)->attr_str("name"), "b");

  // The first CRTPNT has three parameters against two attributes, so the name is kept for the
  // whole file, including #2, which would have fitted.
  auto kept = bound(file("TEST_SCHEMA", "#1=CRTPNT('a',(1.,2.),3);#2=CRTPNT('b',(3.,4.));"), registry);
  EXPECT_EQ(kept.count_by_type("CRTPNT"), 2u);
  EXPECT_FALSE(kept.entity(2)->attr("name"));

  // Both names in one file: the full name is already interned, so no rename.
  auto both = bound(file("TEST_SCHEMA", "#1=CRTPNT('a',(1.,2.));#2=CARTESIAN_POINT('b',(3.,4.));"), registry);
  EXPECT_EQ(both.count_by_type("CRTPNT"), 1u);
  EXPECT_EQ(both.count_by_type("CARTESIAN_POINT"), 1u);
}

TEST(SchemaBinding, PartAttributesOfTypesOnlyInComplexInstances) {
  auto registry = registry_with({access_schema_text});
  auto m = bound(file("TEST_SCHEMA", "#2=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));"), registry);
  auto sym = m.type_names().find("SI_UNIT");
  ASSERT_TRUE(sym);
  // part_attr_names lists what the entity itself declares, matching SI_UNIT's two parameters here;
  // attr_names puts the inherited dimensions first, as a simple instance would write it.
  EXPECT_EQ(m.part_attr_names(*sym), (std::vector<std::string>{"prefix", "name"}));
  EXPECT_EQ(m.attr_names(*sym), (std::vector<std::string>{"dimensions", "prefix", "name"}));
  auto len = m.type_names().find("LENGTH_UNIT");
  EXPECT_TRUE(m.part_attr_names(*len).empty());
}

}  // namespace
