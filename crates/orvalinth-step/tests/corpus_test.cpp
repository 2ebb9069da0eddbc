// Every STEP and IFC file of the shared corpus: parsed, counted and bound; the broken ones fail
// with the syntax error at the right place; truncated prefixes never crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_step/lexer.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace {

namespace fs = std::filesystem;
using orvalinth_step::StepModel;
using orvalinth_step::lexer::Lexer;
using orvalinth_step::lexer::Tok;
using orvalinth_step::lexer::TokKind;
using orvalinth_step::registry::SchemaRegistry;

// Files the corpus manifest marks broken, with the error each must give.
const std::map<std::string, std::string> broken_files = {
    {"step/bug32314_corrupted.stp", "STEP syntax error at byte 431: expected LParen, found Ident(\"automotive\")"},
    {"ifc/invalid.ifc", "STEP syntax error at byte 4: expected ISO-10303-21 header, found Ident(\"DATA\")"},
};

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  fs::path root(ORVALINTH_CORPUS_DIR);
  for (const char* dir : {"step", "ifc"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      if (!e.is_regular_file()) continue;
      std::string ext = orvalinth::extension_of(e.path().string());
      if (ext == "stp" || ext == "step" || ext == "ifc") files.push_back(fs::relative(e.path(), root).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

const SchemaRegistry& builtin() {
  static const SchemaRegistry* registry = new SchemaRegistry(SchemaRegistry::builtin());
  return *registry;
}

// Instance definitions counted independently of the parser: a Hash token directly followed by
// '=' only occurs where an instance is defined.
std::size_t count_definitions(std::string_view text) {
  Lexer lexer(text);
  Tok previous, t;
  std::size_t n = 0;
  while (lexer.scan(t) && t.kind != TokKind::eof) {
    if (t.kind == TokKind::eq && previous.kind == TokKind::hash) ++n;
    previous = t;
  }
  return n;
}

TEST(StepCorpus, EveryFileParsesAndBinds) {
  auto files = corpus_files();
  ASSERT_GE(files.size(), 50u) << "corpus missing at " << ORVALINTH_CORPUS_DIR;
  for (const std::string& rel : files) {
    SCOPED_TRACE(rel);
    auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
    ASSERT_TRUE(file);
    auto m = StepModel::parse_bytes(file->text());
    if (auto broken = broken_files.find(rel); broken != broken_files.end()) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), broken->second);
      continue;
    }
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_FALSE(m->encoding_note());

    // Every record is in the store, a complex instance once.
    EXPECT_EQ(m->records().size(), count_definitions(file->text()));

    // count_by_type lists a complex instance under each of its parts.
    std::map<std::string, std::size_t> expected;
    for (const auto& rec : m->records()) {
      orvalinth_step::EntityRef e(*m, static_cast<std::uint32_t>(&rec - m->records().data()));
      for (const auto& part : e.parts()) ++expected[std::string(part.first)];
    }
    for (const auto& [type, n] : expected) EXPECT_EQ(m->count_by_type(type), n) << type;

    auto declared = m->schema_names();
    auto by_name = builtin().resolve(declared);
    auto b = m->bind(builtin());
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_TRUE(m->bound_name());
    if (by_name) {
      EXPECT_EQ(*m->bound_name(), by_name->first);
    } else {
      // Bound by coverage: the note names the schema chosen.
      EXPECT_EQ(m->schema_note(), m->bound_name());
    }
    // Every simple instance type with attributes in the schema had its names resolved.
    for (const auto& rec : m->records()) {
      if (rec.complex || !m->attr_names(rec.type_sym).empty()) continue;
      std::string_view type = m->type_name(rec.type_sym);
      EXPECT_TRUE(m->schema()->resolved_attributes(0, type).empty()) << type;
    }
  }
}

TEST(StepCorpus, BindingChoicesForOldSchemaNames) {
  const struct {
    const char* file;
    const char* bound;
    bool note;
  } cases[] = {
      {"step/pr1sy.stp", "AUTOMOTIVE_DESIGN", true},              // AUTOMOTIVE_DESIGN_CC2
      {"step/trj2_io1-ug-203.stp", "CONFIG_CONTROL_DESIGN", false},
      {"step/bug28414_bug_toroidal_surface.stp", "automotive_design", false},
      {"ifc/WallInstance_IFC4Add2.ifc", "IFC4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/" + c.file);
    ASSERT_TRUE(file);
    auto m = StepModel::parse_bytes(file->text());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->bind(builtin()));
    EXPECT_TRUE(orvalinth::eq_ignore_ascii_case(*m->bound_name(), c.bound)) << *m->bound_name();
    EXPECT_EQ(m->schema_note().has_value(), c.note);
  }
}

TEST(StepCorpus, StructuralAnalysisDesignBindsByCoverage) {
  auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/step/trj10_ap209-td.stp");
  ASSERT_TRUE(file);
  auto m = StepModel::parse_bytes(file->text());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->schema_names(), std::vector<std::string>{"STRUCTURAL_ANALYSIS_DESIGN"});
  ASSERT_TRUE(m->bind(builtin()));
  ASSERT_TRUE(m->schema_note());
  EXPECT_EQ(m->schema_note(), m->bound_name());
  // Attribute access works through the schema chosen.
  auto points = m->by_type("CARTESIAN_POINT");
  ASSERT_FALSE(points.empty());
  auto coords = points.next()->attr("coordinates");
  ASSERT_TRUE(coords);
  EXPECT_EQ(coords->kind(), orvalinth_step::ValueKind::list);
}

TEST(StepCorpus, EscapedStringsDecode) {
  auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/ifc/encoding.ifc");
  ASSERT_TRUE(file);
  auto m = StepModel::parse_bytes(file->text());
  ASSERT_TRUE(m);
  auto person = m->by_type("IFCPERSON");
  ASSERT_EQ(person.size(), 1u);
  bool decoded = false;
  for (const auto& v : person.next()->params())
    if (auto s = m->value_str(v); s && s->find('\\') == std::string_view::npos && s->find('\'') != std::string_view::npos)
      decoded = true;
  EXPECT_TRUE(decoded);
}

// Truncated prefixes of real files: each either parses or fails with a syntax error, and binding
// whatever parsed never crashes. A sample of lengths keeps this fast.
TEST(StepCorpus, TruncatedPrefixesNeverCrash) {
  for (const char* rel : {"step/bug24283_spheres.stp", "step/trj7_c2-ug-214.stp", "ifc/encoding.ifc",
                          "ifc/basic_shape_CSG.ifc", "step/bug32314_corrupted.stp"}) {
    SCOPED_TRACE(rel);
    auto file = orvalinth::MappedFile::open(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
    ASSERT_TRUE(file);
    std::string_view all = file->text();
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < std::min<std::size_t>(all.size(), 400); ++n) lengths.push_back(n);
    for (std::size_t n = 400; n < all.size(); n += 1 + all.size() / 300) lengths.push_back(n);
    for (std::size_t n : lengths) {
      std::string prefix(all.substr(0, n));  // own copy, so reads past the end are caught under ASan
      auto m = StepModel::parse_bytes(prefix);
      if (!m) {
        EXPECT_EQ(m.error().kind, orvalinth_step::Error::Kind::syntax);
        EXPECT_LE(m.error().offset, n);
        continue;
      }
      (void)m->bind(builtin());
    }
  }
}

}  // namespace
