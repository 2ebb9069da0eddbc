// The syntax-tree builder: what the EXPRESS text parser keeps of a schema.

#include <gtest/gtest.h>

#include "orvalinth_express/model.hpp"
#include "orvalinth_express/parser.hpp"

namespace {

using namespace orvalinth_express;
using Kind = ast::DataType::Kind;

// Wraps the body in a schema, parses it and returns the first schema. The source text is a local
// that dies on return, so nothing in the tree may point into it.
ast::Schema one(std::string_view body, std::string_view head = "SCHEMA s;") {
  std::string text = std::string(head) + "\n" + std::string(body) + "\nEND_SCHEMA;\n";
  auto file = parser::parse_str(text);
  EXPECT_TRUE(file) << (file ? "" : file.error().message());
  // The expectation above does not stop the test, so a failed parse yields an empty schema here.
  // Callers therefore assert the sizes before they index.
  if (!file || file->schemas.empty()) return {};
  return file->schemas.front();
}

TEST(ExpressTreeBuilder, SchemaNameAndVersion) {
  ast::Schema s = one("TYPE t = INTEGER; END_TYPE; ENTITY e; END_ENTITY;", "SCHEMA s '1 ''a'' 2';");
  EXPECT_EQ(s.name, "s");
  ASSERT_TRUE(s.version);
  // The outer quotes go and each doubled quote inside becomes one, so '1 ''a'' 2' is stored as 1
  // 'a' 2.
  EXPECT_EQ(*s.version, "1 'a' 2");
  EXPECT_EQ(s.types.size(), 1u);
  EXPECT_EQ(s.entities.size(), 1u);
  EXPECT_FALSE(one("").version);
  // Every quote at either end goes, not only one.
  EXPECT_EQ(*one("", "SCHEMA s '''x''';").version, "x");
}

TEST(ExpressTreeBuilder, TwoSchemasInFileOrder) {
  auto file = parser::parse_str("SCHEMA a; END_SCHEMA; SCHEMA b; ENTITY e; END_ENTITY; END_SCHEMA;");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->schemas.size(), 2u);
  EXPECT_EQ(file->schemas[0].name, "a");
  EXPECT_EQ(file->schemas[1].name, "b");
  // The file is moved into the model, so its schemas have to be checked before this line.
  model::Model m(std::move(*file));
  // Lookups stay within the schema of the given index: e is declared in schema 1 and is not found
  // from schema 0.
  EXPECT_EQ(m.entity(0, "e"), nullptr);
  EXPECT_NE(m.entity(1, "E"), nullptr);
}

TEST(ExpressTreeBuilder, Types) {
  ast::Schema s = one(
      "TYPE t = STRING (80) FIXED; END_TYPE;\n"
      "TYPE c = ENUMERATION OF (red, green); END_TYPE;\n"
      "TYPE x = EXTENSIBLE ENUMERATION BASED_ON c WITH (blue); END_TYPE;\n"
      "TYPE sel = SELECT (a, other.b); END_TYPE;\n"
      "TYPE l = LIST [1:?] OF LIST [2:2] OF REAL; END_TYPE;\n"
      "TYPE n = label; WHERE w: TRUE; END_TYPE;\n");
  ASSERT_EQ(s.types.size(), 6u);
  EXPECT_EQ(s.types[0].name, "t");
  // std::get throws when the type holds another alternative, which fails the test, so the kind of
  // declaration is checked along with its content.
  EXPECT_EQ(std::get<ast::DefinedType>(s.types[0].underlying).type.kind(), Kind::string);
  EXPECT_EQ(std::get<ast::Enumeration>(s.types[1].underlying).items, (std::vector<std::string>{"red", "green"}));
  // The BASED_ON name is stored as the first item, ahead of the WITH items. The base is not
  // expanded, so red and green do not appear.
  EXPECT_EQ(std::get<ast::Enumeration>(s.types[2].underlying).items, (std::vector<std::string>{"c", "blue"}));
  EXPECT_EQ(std::get<ast::Select>(s.types[3].underlying).alternatives, (std::vector<std::string>{"a", "other.b"}));
  const ast::DataType& l = std::get<ast::DefinedType>(s.types[4].underlying).type;
  // Fatal, because aggregate() is dereferenced on the next lines.
  ASSERT_EQ(l.kind(), Kind::aggregate);
  EXPECT_EQ(l.aggregate()->kind, ast::AggregateKind::list);
  ASSERT_EQ(l.aggregate()->element.kind(), Kind::aggregate);
  EXPECT_EQ(l.aggregate()->element.aggregate()->element.kind(), Kind::real);
  const ast::DataType& n = std::get<ast::DefinedType>(s.types[5].underlying).type;
  // No type called label is declared here; the builder keeps the name and does not look it up.
  EXPECT_EQ(n.kind(), Kind::named);
  EXPECT_EQ(n.name(), "label");
}

TEST(ExpressTreeBuilder, Entities) {
  ast::Schema s = one(
      "ENTITY e ABSTRACT SUPERTYPE OF (ONEOF (a, b)) SUBTYPE OF (p, q);\n"
      "  a, b : OPTIONAL LIST [1:?] OF UNIQUE point;\n"
      "  SELF\\p.x : REAL;\n"
      "  SELF\\q.z AS y : BINARY;\n"
      "  g : GENERIC;\n"
      "DERIVE d : REAL := 1;\n"
      "INVERSE i : SET OF f FOR g;\n"
      "WHERE w1 : TRUE;\n"
      "END_ENTITY;\n"
      "ENTITY only_super SUPERTYPE OF (x); END_ENTITY;\n"
      "FUNCTION f; END_FUNCTION;\n"
      "CONSTANT k : INTEGER := 1; END_CONSTANT;\n"
      "RULE r FOR (e); END_RULE;\n");
  ASSERT_EQ(s.entities.size(), 2u);
  const ast::Entity& e = s.entities[0];
  EXPECT_EQ(e.name, "e");
  EXPECT_EQ(e.supertypes, (std::vector<std::string>{"p", "q"}));
  // The five are a, b, x, y and g. DERIVE and INVERSE declarations add nothing to this list.
  ASSERT_EQ(e.attributes.size(), 5u);
  // One declaration of two names makes two attributes, each with the full type and the OPTIONAL
  // flag.
  for (int i : {0, 1}) {
    EXPECT_TRUE(e.attributes[i].optional);
    ASSERT_EQ(e.attributes[i].data_type.kind(), Kind::aggregate);
    EXPECT_EQ(e.attributes[i].data_type.aggregate()->element.name(), "point");
  }
  EXPECT_EQ(e.attributes[0].name, "a");
  EXPECT_EQ(e.attributes[1].name, "b");
  // A redeclaration keeps only the part after the dot, so SELF\p.x becomes x; with AS, as for y
  // below, the new name replaces the old one.
  EXPECT_EQ(e.attributes[2].name, "x");
  EXPECT_EQ(e.attributes[2].data_type.kind(), Kind::real);
  EXPECT_FALSE(e.attributes[2].optional);
  EXPECT_EQ(e.attributes[3].name, "y");
  EXPECT_EQ(e.attributes[3].data_type.kind(), Kind::binary);
  EXPECT_EQ(e.attributes[4].data_type.kind(), Kind::generic);
  // SUPERTYPE OF names entities below this one, so it must not fill the supertypes; only SUBTYPE
  // OF does.
  EXPECT_TRUE(s.entities[1].supertypes.empty());
  EXPECT_TRUE(s.types.empty());
}

TEST(ExpressTreeBuilder, SyntaxErrorDisplay) {
  auto file = parser::parse_str("SCHEMA s;\nENTITY e;\n  x REAL;\nEND_ENTITY;\nEND_SCHEMA;");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), error::Error::Kind::parse);
  // The colon is missing after x, yet the report points at x in column 3, where the attribute
  // starts, and lists what else could stand there.
  EXPECT_EQ(file.error().message(),
            "EXPRESS parse error:\n --> 3:3\n  |\n3 |   x REAL;\n  |   ^---\n  |\n"
            "  = expected KW_END_ENTITY, KW_DERIVE, KW_INVERSE, KW_UNIQUE, KW_WHERE, or KW_SELF");
  auto model = model::Model::parse_str("SCHEMA");
  ASSERT_FALSE(model);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the report open.
  EXPECT_EQ(model.error().message().rfind("EXPRESS parse error:\n", 0), 0u);
}

}  // namespace
