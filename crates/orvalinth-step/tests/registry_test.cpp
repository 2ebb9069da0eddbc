// The schema registry: built-in entries, lookups by name and by FILE_SCHEMA, shared loading.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace {

using namespace orvalinth_step::registry;
using orvalinth_express::model::Model;

std::string schema_text(std::string_view name) {
  std::string text = "SCHEMA ";
  text += name;
  text += "; ENTITY thing; END_ENTITY; END_SCHEMA;";
  return text;
}

std::optional<std::string> resolved_name(const SchemaRegistry& r, std::vector<std::string> names) {
  auto hit = r.resolve(names);
  if (!hit) return std::nullopt;
  return hit->first;
}

TEST(SchemaRegistry, BuiltinLookupsShareOneModel) {
  SchemaRegistry r = SchemaRegistry::builtin();
  EXPECT_EQ(r.size(), 18u);
  ModelPtr a = r.get("AUTOMOTIVE_DESIGN");
  ASSERT_TRUE(a);
  EXPECT_EQ(r.get("automotive_design"), a);
  EXPECT_EQ(r.get("Automotive_Design"), a);
  EXPECT_EQ(a->express_file().schemas.at(0).entities.size(), 915u);
  EXPECT_EQ(r.get(" AUTOMOTIVE_DESIGN"), nullptr);  // no trimming in get
  EXPECT_EQ(SchemaRegistry().get("IFC4"), nullptr);
  // A copy shares the entries: a model loaded through the original is the copy's too.
  SchemaRegistry copy = r;
  EXPECT_EQ(copy.get("AUTOMOTIVE_DESIGN"), a);
  // Every built-in entry decodes.
  for (const auto& [name, entry] : r.entries()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry->source(), Entry::Source::builtin);
    EXPECT_TRUE(r.get(name));
  }
}

TEST(SchemaRegistry, BindingByCoverageDecodesOnlyTheChosenSchema) {
  // screw.step names AUTOMOTIVE_DESIGN_CC1, which no built-in schema carries: the schema is chosen
  // by how many of its instances each schema's entities cover, read from the built-in name tables.
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/step/screw.step", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = orvalinth_step::StepModel::parse_bytes(text);
  ASSERT_TRUE(model);
  SchemaRegistry r = SchemaRegistry::builtin();
  ASSERT_TRUE(model->bind(r));
  std::size_t loaded = 0;
  for (const auto& [name, entry] : r.entries()) loaded += entry->loaded();
  EXPECT_EQ(loaded, 1u);
}

TEST(SchemaRegistry, ConcurrentFirstUseLoadsOnce) {
  SchemaRegistry r = SchemaRegistry::builtin();
  std::vector<ModelPtr> seen(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = r.get("ifc4"); });
  }
  ASSERT_TRUE(seen[0]);
  for (const auto& m : seen) EXPECT_EQ(m, seen[0]);
}

TEST(SchemaRegistry, ResolveBuiltins) {
  SchemaRegistry r = SchemaRegistry::builtin();
  const struct {
    std::vector<std::string> file_schema;
    std::optional<std::string> name;
  } cases[] = {
      {{"AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }"}, "AUTOMOTIVE_DESIGN"},
      {{" config_control_design. "}, "config_control_design"},
      {{"automotive_design"}, "automotive_design"},  // the name as the file gives it
      {{"IFC4X3_TC1"}, "IFC4X3_ADD2"},
      {{"IFC4_ADD2_TC1"}, "IFC4"},
      {{"IFC4X3_ADD"}, std::nullopt},
      {{"IFC2X3_FINAL"}, std::nullopt},
      {{}, std::nullopt},
      {{"IFC4X3_TC1", "IFC2X3"}, "IFC2X3"},  // the exact pass runs over all strings first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_schema.empty() ? "" : c.file_schema.front());
    EXPECT_EQ(resolved_name(r, c.file_schema), c.name);
  }
}

TEST(SchemaRegistry, FamilyCandidateOrder) {
  SchemaRegistry r;
  // Loading fails for every entry whose file is missing, so the order of tries shows in which
  // one is taken once its predecessors are removed.
  r.register_str(schema_text("FOO_RC2")).value();
  r.register_str(schema_text("FOO")).value();
  r.register_str(schema_text("FOO_ADD1")).value();
  EXPECT_EQ(resolved_name(r, {"FOO_TC1"}), "FOO_ADD1");
  r.insert("FOO_ADD1", Entry::exp_file("/nonexistent/foo.exp"));
  EXPECT_EQ(resolved_name(r, {"FOO_TC1"}), "FOO");
  r.insert("FOO", Entry::exp_file("/nonexistent/foo.exp"));
  EXPECT_EQ(resolved_name(r, {"FOO_TC1"}), "FOO_RC2");
  // An exact match that fails to load ends the search, family candidates notwithstanding.
  EXPECT_EQ(resolved_name(r, {"FOO"}), std::nullopt);
  EXPECT_EQ(r.get("foo"), nullptr);
}

TEST(SchemaRegistry, ExpFileEntries) {
  std::string path = testing::TempDir() + "registry_test_schema.exp";
  {
    std::ofstream out(path);
    out << "(* header *)\n-- generated\nSCHEMA my_schema;\nENTITY e; x : REAL; END_ENTITY;\nEND_SCHEMA;\n";
  }
  SchemaRegistry r;
  r.insert("my_schema", Entry::exp_file(path));
  ModelPtr m = r.get("MY_SCHEMA");
  ASSERT_TRUE(m);
  EXPECT_NE(m->entity(0, "e"), nullptr);
  std::remove(path.c_str());
  EXPECT_EQ(r.get("my_schema"), m);  // loaded once, kept
  std::string broken = testing::TempDir() + "registry_test_broken.exp";
  {
    std::ofstream out(broken);
    out << "SCHEMA broken; ENTITY e END_SCHEMA;";
  }
  r.insert("broken", Entry::exp_file(broken));
  EXPECT_EQ(r.get("broken"), nullptr);
  EXPECT_EQ(r.get("broken"), nullptr);
  std::remove(broken.c_str());
}

TEST(SchemaRegistry, RegisterOperations) {
  SchemaRegistry r = SchemaRegistry::builtin();
  ModelPtr builtin = r.get("config_control_design");
  SchemaRegistry before = r;
  auto name = r.register_str(schema_text("config_control_design"));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "config_control_design");
  ModelPtr replaced = r.get("CONFIG_CONTROL_DESIGN");
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, builtin);
  EXPECT_EQ(replaced->express_file().schemas[0].entities.size(), 1u);
  EXPECT_EQ(before.get("config_control_design"), builtin);  // the copy keeps the old entry

  auto failed = r.register_str("SCHEMA x; ENTITY END_SCHEMA;");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, orvalinth_step::Error::Kind::io);
  EXPECT_EQ(failed.error().io_error.kind, orvalinth::IoKind::invalid_data);
  // The entity is named END_SCHEMA, so the text ends where the entity's body is expected.
  EXPECT_EQ(failed.error().message(),
            "I/O error: EXPRESS parse error:\n --> 1:29\n  |\n1 | SCHEMA x; ENTITY END_SCHEMA;\n"
            "  |                             ^---\n  |\n"
            "  = expected KW_END_ENTITY, KW_DERIVE, KW_INVERSE, KW_UNIQUE, KW_WHERE, or attr_decl");
  EXPECT_EQ(r.get("x"), nullptr);

  EXPECT_EQ(r.register_model(Model(orvalinth_express::ast::ExpressFile{})), "UNNAMED");
  EXPECT_TRUE(r.get("unnamed"));
}

TEST(SchemaRegistry, NameHelpers) {
  EXPECT_EQ(schema_name("AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }"), "AUTOMOTIVE_DESIGN");
  EXPECT_EQ(schema_name(" config_control_design. "), "config_control_design");
  EXPECT_EQ(schema_name(". x .\xC2\xA0"), "x");
  const struct {
    const char* in;
    const char* out;
  } families[] = {{"IFC4X3_ADD2", "IFC4X3"}, {"IFC4_ADD2_TC1", "IFC4"}, {"IFC4X3_TC1", "IFC4X3"},
                  {"FOO_RC12", "FOO"},       {"IFC4X3_ADD", "IFC4X3_ADD"}, {"IFC2X3_FINAL", "IFC2X3_FINAL"},
                  {"AP_MIM_LF", "AP_MIM_LF"}, {" x_tc1 ", "x"}};
  for (const auto& f : families) EXPECT_EQ(family(f.in), f.out) << f.in;

  const struct {
    const char* text;
    std::optional<std::string> name;
  } declared[] = {
      {"(* header *)\n-- generated\nSCHEMA my_schema;", "my_schema"},
      {"TYPE a = INTEGER;", std::nullopt},
      {"SCHEMA", std::nullopt},
      {"SCHEMA;", std::nullopt},
      {"schema_x foo;", std::nullopt},
      {"schema Foo_1(* c *)", "Foo_1"},
      {"(* open", std::nullopt},
      {"-- no line end", std::nullopt},
      {"SCHEMA ;", std::nullopt},
  };
  for (const auto& d : declared) EXPECT_EQ(declared_schema_name(d.text), d.name) << d.text;
}

}  // namespace
