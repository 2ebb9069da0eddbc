// The built-in schemas: each blob holds exactly the published schema's content, and our own
// parser and encoder reproduce it from the schema text.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/model.hpp"
#include "orvalinth_express/parser.hpp"
#include "orvalinth_schemas/schemas.hpp"

namespace {

using namespace orvalinth_express;

// What one blob must decode to. `names` is the count stored in the blob's header, `attributes` is
// summed over the entities, and `types` equals enumerations + selects + defined in every row, as
// in 83 = 10 + 43 + 30.
struct Expected {
  const char* name;
  std::size_t bytes, names, types, enumerations, selects, defined, entities, attributes;
};

// Rows are matched to schemas() by index, so both must keep the same order. A change to a schema
// text or to the encoding needs new numbers here.
constexpr Expected table[] = {
    {"dimensional_inspection_schema", 16566, 731, 83, 10, 43, 30, 352, 340},
    {"lifecycle_integration_schema", 7938, 309, 0, 0, 0, 0, 201, 176},
    {"ap242_managed_model_based_3d_engineering_mim_lf", 97568, 3361, 370, 46, 229, 95, 1726, 2007},
    {"AUTOMOTIVE_DESIGN", 48788, 1828, 192, 26, 116, 50, 915, 1137},
    {"engineering_properties_schema", 34543, 1377, 164, 14, 76, 74, 606, 848},
    {"process_planning_schema", 23424, 972, 98, 11, 58, 29, 494, 525},
    {"IFC2X3", 63259, 2950, 327, 164, 46, 117, 653, 1320},
    {"IFC4X3_ADD2", 81673, 3789, 436, 243, 61, 132, 876, 1644},
    {"IFC4", 70158, 3187, 397, 207, 60, 130, 776, 1491},
    {"IFC4X1", 71862, 3257, 400, 210, 60, 130, 801, 1542},
    {"config_control_design", 14649, 653, 69, 10, 32, 27, 254, 402},
    {"Ap203_configuration_controlled_3d_design_of_mechanical_parts_and_assemblies_mim_lf", 55210, 1969, 240, 23,
     143, 74, 1006, 1151},
    {"ap209_multidisciplinary_analysis_and_design_mim_lf", 139311, 4618, 555, 119, 307, 129, 2225, 3071},
    {"ap210_electronic_assembly_interconnect_and_packaging_design_mim_lf", 115486, 3802, 372, 46, 231, 95, 2165,
     2080},
    {"plant_spatial_configuration", 17662, 746, 78, 12, 37, 29, 333, 424},
    {"integrated_cnc_schema", 23109, 947, 92, 11, 52, 29, 481, 493},
    {"AP239_PRODUCT_LIFE_CYCLE_SUPPORT_ARM_LF", 29669, 948, 102, 2, 85, 15, 459, 996},
    {"pdm_schema", 13421, 535, 76, 4, 41, 31, 210, 381},
};

// The name count: the varint after the magic and the version byte.
std::size_t name_count(std::span<const unsigned char> blob) {
  std::size_t value = 0;
  // Seven bits per byte, lowest group first, with the high bit set while more follow. The bytes 8D
  // 05 give 13 + 5 * 128 = 653, the count in the config_control_design row. A blob with nothing
  // after its first five bytes gives 0.
  for (std::size_t i = 5, shift = 0; i < blob.size(); ++i, shift += 7) {
    value |= std::size_t{blob[i] & 0x7Fu} << shift;
    if ((blob[i] & 0x80u) == 0) break;
  }
  return value;
}

TEST(BuiltinSchemas, BlobsMatchTheirTable) {
  auto schemas = orvalinth_schemas::schemas();
  // Must stop the test on a mismatch, because the loop indexes `table` with the same i.
  ASSERT_EQ(schemas.size(), std::size(table));
  std::size_t total = 0;
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    const Expected& want = table[i];
    const auto& got = schemas[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.blob.size(), want.bytes);
    total += got.blob.size();
    EXPECT_EQ(name_count(got.blob), want.names);
    auto file = codec::decode(got.blob);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_EQ(file->schemas.size(), 1u);
    const ast::Schema& s = file->schemas[0];
    EXPECT_EQ(s.name, want.name);
    EXPECT_FALSE(s.version);
    std::size_t enums = 0, selects = 0, defined = 0, attributes = 0;
    for (const auto& t : s.types) {
      // Counts by position in the variant: 0 is an enumeration, 1 a select, 2 a defined type.
      // Reordering the alternatives would break these counts.
      enums += t.underlying.index() == 0;
      selects += t.underlying.index() == 1;
      defined += t.underlying.index() == 2;
    }
    for (const auto& e : s.entities) attributes += e.attributes.size();
    EXPECT_EQ(s.types.size(), want.types);
    EXPECT_EQ(enums, want.enumerations);
    EXPECT_EQ(selects, want.selects);
    EXPECT_EQ(defined, want.defined);
    EXPECT_EQ(s.entities.size(), want.entities);
    EXPECT_EQ(attributes, want.attributes);
    // Re-encoding the decoded file gives the same bytes back.
    std::string again = codec::encode(*file);
    // With both ends given, std::equal also fails on different lengths. The cast is needed because
    // char may be signed: a byte such as 0x8D would be negative on one side and 141 on the other.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), got.blob.begin(), got.blob.end(),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));
  }
  // The sum of the `bytes` column, so a new size in one row must be carried here too.
  EXPECT_EQ(total, 924296u);
}

// Goes from the schema text through the parser and encoder and expects the embedded bytes exactly,
// so a blob that no longer fits its text or the encoder shows up here. ORVALINTH_SCHEMA_DIR has to
// come from the build and name the directory of the .exp files.
TEST(BuiltinSchemas, TextsParseToTheEmbeddedBlobs) {
  for (const auto& schema : orvalinth_schemas::schemas()) {
    SCOPED_TRACE(std::string(schema.file_name));
    auto text = orvalinth::read_file(std::string(ORVALINTH_SCHEMA_DIR) + "/" + std::string(schema.file_name));
    ASSERT_TRUE(text) << text.error().display();
    auto file = parser::parse_str(*text);
    ASSERT_TRUE(file) << file.error().message();
    std::string blob = codec::encode(*file);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), schema.blob.begin(), schema.blob.end(),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));
  }
}

TEST(BuiltinSchemas, EntityNameTablesAnswerAsTheDecodedModels) {
  // Each table holds exactly the first schema's entity names: every entity of the decoded model
  // is found under any letter case, and names of other schemas or of no entity are not.
  for (const auto& schema : orvalinth_schemas::schemas()) {
    SCOPED_TRACE(std::string(schema.name));
    auto decoded = model::Model::decode(schema.blob);
    ASSERT_TRUE(decoded);
    std::size_t lines = 0;
    // Each name ends with a newline, so counting newlines counts names. An equal count here, with
    // every entity found below, leaves no room for surplus names.
    for (char c : schema.entity_names) lines += c == '\n';
    const auto& entities = decoded->express_file().schemas.at(0).entities;
    EXPECT_EQ(lines, entities.size());
    for (const auto& e : entities) {
      EXPECT_TRUE(decoded->entity(0, e.name));
      EXPECT_TRUE(orvalinth_schemas::table_holds(schema.entity_names, orvalinth::to_lower_ascii(e.name))) << e.name;
    }
    // Compared with the model's answer instead of plain false, so the check holds even if a schema
    // did define one of these. The empty string, "a" and "zzzz" probe the ends of the search, and
    // "cartesian_point_" catches a match on a mere prefix.
    for (const char* absent : {"", "no_such_entity", "zzzz", "a", "cartesian_point_"}) {
      EXPECT_EQ(orvalinth_schemas::table_holds(schema.entity_names, absent), decoded->entity(0, absent) != nullptr)
          << absent;
    }
  }
}

// The registry's models decode entities and types on first lookup; they must answer every
// question exactly as the model decoded whole, under any letter case.
TEST(BuiltinSchemas, ModelsDecodedOnLookupAnswerAsWholeModels) {
  for (const auto& schema : orvalinth_schemas::schemas()) {
    SCOPED_TRACE(std::string(schema.name));
    auto whole = model::Model::decode(schema.blob);
    auto lazy = model::Model::decode_static(schema.blob);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(lazy);
    ASSERT_EQ(lazy->schema_count(), whole->schema_count());
    EXPECT_EQ(lazy->schema_name(0), whole->express_file().schemas[0].name);
    // An index past the last schema gives an empty name, not a failure.
    EXPECT_EQ(lazy->schema_name(1), "");
    const auto& s = whole->express_file().schemas[0];
    for (const auto& e : s.entities) {
      const auto upper = orvalinth::to_upper_ascii(e.name);
      // The upper-case name is asked for first, so this lookup does the decoding. The later one
      // under the original spelling must return the same pointer, which shows that the copy is
      // kept regardless of case.
      const auto* got = lazy->entity(0, upper);
      ASSERT_NE(got, nullptr) << e.name;
      EXPECT_EQ(*got, *whole->entity(0, e.name));
      EXPECT_EQ(lazy->entity(0, e.name), got);  // decoded once
      EXPECT_EQ(lazy->direct_subtypes(0, upper), whole->direct_subtypes(0, e.name));
      auto a = lazy->resolved_attributes(0, e.name), b = whole->resolved_attributes(0, e.name);
      // Stops here on different lengths, since the loop indexes both lists by i.
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].entity, b[i].entity);
        // The pointers lead into two separate models, so the attributes themselves are compared.
        EXPECT_EQ(*a[i].attribute, *b[i].attribute);
      }
    }
    for (const auto& t : s.types) {
      const auto* got = lazy->type(0, orvalinth::to_upper_ascii(t.name));
      ASSERT_NE(got, nullptr) << t.name;
      EXPECT_EQ(*got, *whole->type(0, t.name));
    }
    for (const char* absent : {"", "no_such_entity", "cartesian_point_"}) {
      EXPECT_EQ(lazy->entity(0, absent), nullptr);
      EXPECT_EQ(lazy->type(0, absent), nullptr);
      EXPECT_TRUE(lazy->direct_subtypes(0, absent).empty());
    }
    // The name is real but schema 1 doesn't exist, so the index must be checked as well as the
    // name.
    EXPECT_EQ(lazy->entity(1, s.entities.front().name), nullptr);
    // Asked after the single lookups, so the full file must still come out equal when its entities
    // have already been decoded one by one.
    EXPECT_TRUE(lazy->express_file() == whole->express_file());
  }
}

// Threads asking one fresh model for the same entities meet one decoded copy of each.
TEST(BuiltinSchemas, ConcurrentLookupsShareOneDecodedEntity) {
  // Row 3 is AUTOMOTIVE_DESIGN with 915 entities, which gives the threads plenty of first lookups
  // to collide on. Nothing may query `lazy` before they start, or those entities would already be
  // decoded.
  const auto& schema = orvalinth_schemas::schemas()[3];
  auto whole = model::Model::decode(schema.blob);
  auto lazy = model::Model::decode_static(schema.blob);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(lazy);
  const auto& entities = whole->express_file().schemas[0].entities;
  // Sized before any thread starts and not resized afterwards. Each thread appends only to its own
  // inner vector, so no lock is needed here.
  std::vector<std::vector<const ast::Entity*>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      // t is captured by value because the loop goes on changing it while the threads run; the
      // rest is captured by reference and outlives them thanks to the joins.
      for (const auto& e : entities) seen[t].push_back(lazy->entity(0, e.name));
    });
  for (auto& t : threads) t.join();
  // Compares pointers: all eight threads must have received the very same objects. The next loop
  // compares the contents with the model decoded whole.
  for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
  for (std::size_t i = 0; i < entities.size(); ++i) EXPECT_EQ(*seen[0][i], *whole->entity(0, entities[i].name));
}

// Pins the layout by hand: four magic bytes, version 1, the name count in two bytes, then 0x15 =
// 21, the length of the first name. That name is the schema's own and has no terminator, so the
// string is built with an explicit length.
TEST(BuiltinSchemas, WorkedStartOfConfigControlDesign) {
  const auto& blob = orvalinth_schemas::schemas()[10].blob;
  const unsigned char start[] = {'X', 'E', 'X', 'P', 0x01, 0x8D, 0x05, 0x15};
  // Guards the reads below, which reach 8 + 21 = 29 bytes into the blob.
  ASSERT_GE(blob.size(), sizeof start + 21);
  EXPECT_TRUE(std::equal(std::begin(start), std::end(start), blob.begin()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data()) + sizeof start, 21), "config_control_design");
}

}  // namespace
