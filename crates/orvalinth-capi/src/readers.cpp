// The reader registry of one open: every file reader of the library under its extensions, with
// the caller's EXPRESS schemas added to the built-in ones for the STEP and IFC readers.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "document.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_acis/reader.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_ifc/reader.hpp"
#include "orvalinth_iges/reader.hpp"
#include "orvalinth_openscad/reader.hpp"
#include "orvalinth_rhino3dm/reader.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace orvalinth_capi::document {
namespace {

using orvalinth::CadDocument;
using orvalinth::CadError;
using orvalinth::CadReader;
using orvalinth::Result;
using orvalinth_step::registry::SchemaRegistry;

// The readers in order of registration. The schema registry is this open's own copy.
struct ReaderEntry {
  // Lower case and without a dot, because lookups compare exactly.
  std::vector<std::string> extensions;
  // A plain function pointer, so the table's lambdas cannot capture anything. Entries that need no
  // schemas are called with a null pointer and must not follow it.
  std::unique_ptr<CadReader> (*make)(const std::shared_ptr<const SchemaRegistry>& schemas);
};

// The order carries meaning: `registry` treats the last two entries as the schema readers by
// position alone, so a new reader without schemas belongs before `ifc`. The table is allocated
// once and not freed, which keeps references to it valid even during program exit.
const std::vector<ReaderEntry>& reader_table() {
  static const auto* table = new std::vector<ReaderEntry>{
      {{"3dm"}, [](const auto&) -> std::unique_ptr<CadReader> { return std::make_unique<orvalinth_rhino3dm::Rhino3dmReader>(0.5f); }},
      {{"brep", "brp"}, [](const auto&) -> std::unique_ptr<CadReader> { return std::make_unique<orvalinth_brep_file::BrepReader>(); }},
      {{"sat"}, [](const auto&) -> std::unique_ptr<CadReader> { return std::make_unique<orvalinth_acis::AcisReader>(); }},
      {{"iges", "igs"}, [](const auto&) -> std::unique_ptr<CadReader> { return std::make_unique<orvalinth_iges::IgesReader>(); }},
      {{"scad"}, [](const auto&) -> std::unique_ptr<CadReader> { return std::make_unique<orvalinth_openscad::OpenScadReader>(); }},
      // The last two read through the EXPRESS schemas and are registered once those are loaded.
      {{"ifc"}, [](const auto& schemas) -> std::unique_ptr<CadReader> { return std::make_unique<orvalinth_ifc::IfcReader>(*schemas); }},
      {{"step", "stp"}, [](const auto& schemas) -> std::unique_ptr<CadReader> {
         return std::make_unique<orvalinth_step_ap::StepApReader>(*schemas);
       }},
  };
  return *table;
}

// Guards the map below; whoever calls `test_readers` has to hold it.
std::mutex test_lock;
std::map<std::string, ReaderFactory, std::less<>>& test_readers() {
  static auto* readers = new std::map<std::string, ReaderFactory, std::less<>>();
  return *readers;
}

// Builds the reader for a table entry unless a test has put a replacement under one of its
// extensions. The first match stands in for the whole entry: a replacement for `stp` also serves
// `step`, since the result is registered under both.
std::unique_ptr<CadReader> make_reader(const ReaderEntry& entry, const std::shared_ptr<const SchemaRegistry>& schemas) {
  {
    std::lock_guard lock(test_lock);
    for (const auto& extension : entry.extensions) {
      // The factory runs with the lock held, so it must not call `replace_reader_for_tests`, which
      // takes the same lock.
      auto found = test_readers().find(extension);
      if (found != test_readers().end()) return found->second();
    }
  }
  return entry.make(schemas);
}

// Adds one EXPRESS file to the schema registry under the name it declares.
std::optional<std::string> add_schema_file(SchemaRegistry& schemas, const std::string& path) {
  // The text is read here to find the declared name; the entry made below is given the path, not
  // this text.
  auto text = orvalinth::read_file(path);
  if (!text) return "schema " + path + ": I/O error: " + text.error().display();
  auto name = orvalinth_step::registry::declared_schema_name(*text);
  if (!name) {
    const auto io = orvalinth::IoErrorInfo::custom(orvalinth::IoKind::invalid_data, path + ": no SCHEMA declaration");
    return "schema " + path + ": I/O error: " + io.display();
  }
  // The key is the name declared inside the file, whatever the file itself is called.
  schemas.insert(*name, orvalinth_step::registry::Entry::exp_file(path));
  return std::nullopt;
}

// Every .exp file (any letter case) under a directory, sorted component by component.
std::optional<std::string> add_schema_directory(SchemaRegistry& schemas, const std::string& dir) {
  namespace fs = std::filesystem;
  // Collected before anything is registered, because the directory walk has no specified order and
  // sorting makes the order repeatable.
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return "schema directory " + dir + ": " + orvalinth::IoErrorInfo::from_errno(ec.value()).display();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code, so that an entry whose type cannot be read is passed over without
    // ending the walk.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && orvalinth::eq_ignore_ascii_case(it->path().extension().string(), ".exp")) {
      found.push_back(it->path());
    }
  }
  // A failed step also ends the loop, so the code is looked at again; otherwise a directory read
  // in part would pass as complete.
  if (ec) return "schema directory " + dir + ": " + orvalinth::IoErrorInfo::from_errno(ec.value()).display();
  if (found.empty()) return "schema: no .exp files under " + dir;
  // Paths compare by component, not as plain text: `a/b.exp` comes before `a.exp`, although a
  // string comparison would put them the other way round.
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    // Stops at the first failure. Files added before it stay in `schemas`, but `registry` then
    // returns the error and drops that copy.
    if (auto failed = add_schema_file(schemas, path.string())) return failed;
  }
  return std::nullopt;
}

}  // namespace

// Builds a new registry on each call: first the five readers without schemas, then the caller's
// sources in the given order, and last the two schema readers. A source that fails ends the build
// with its message.
Result<std::unique_ptr<orvalinth::CadRegistry>, std::string> registry(const std::vector<Schema>& sources) {
  auto registry = std::make_unique<orvalinth::CadRegistry>();
  const auto& table = reader_table();
  // Readers that need no schemas first, as the table lists them.
  for (std::size_t i = 0; i + 2 < table.size(); ++i) registry->register_reader(table[i].extensions, make_reader(table[i], nullptr));

  // A copy of the built-in set, so the caller's schemas are added for this open alone.
  auto schemas = std::make_shared<SchemaRegistry>(SchemaRegistry::builtin());
  for (const auto& source : sources) {
    std::optional<std::string> failed;
    if (const auto* text = std::get_if<SchemaText>(&source)) {
      auto registered = schemas->register_str(text->text);
      if (!registered) failed = "schema: " + registered.error().message();
    } else {
      const std::string path(std::get<SchemaPath>(source).path);
      std::error_code ec;
      // The error code is ignored on purpose: a path that does not exist counts as no directory,
      // and `add_schema_file` then reports the read failure.
      failed = std::filesystem::is_directory(path, ec) ? add_schema_directory(*schemas, path)
                                                        : add_schema_file(*schemas, path);
    }
    if (failed) return orvalinth::unexpected(std::move(*failed));
  }
  // Made const once all sources are in, because the schema readers are built from the finished
  // set.
  std::shared_ptr<const SchemaRegistry> shared = std::move(schemas);
  // With seven table entries this covers indices 5 and 6, and the loop above covers 0 to 4.
  for (std::size_t i = table.size() - 2; i < table.size(); ++i) {
    registry->register_reader(table[i].extensions, make_reader(table[i], shared));
  }
  return registry;
}

// Builds a registry once, on the first call, and keeps its format list. Readers replaced after
// that do not change the list. No caller schemas take part, so a failure is treated as a fault and
// not returned.
const std::vector<orvalinth::Format>& all_formats() {
  static const auto* formats = [] {
    auto made = registry({});
    if (!made) orvalinth::fault("the reader registry without caller schemas failed: " + made.error());
    return new std::vector<orvalinth::Format>((*made)->formats());
  }();
  return *formats;
}

const std::vector<std::string>& readable_extensions() {
  static const auto* extensions = [] {
    // The set sorts the extensions and drops duplicates; `is_known_format` needs that order for
    // its binary search.
    std::set<std::string> all;
    for (const auto& entry : reader_table()) all.insert(entry.extensions.begin(), entry.extensions.end());
    return new std::vector<std::string>(all.begin(), all.end());
  }();
  return *extensions;
}

// An exact comparison: `step` is known and `STEP` is not, so callers pass the extension in lower
// case.
bool is_known_format(std::string_view extension) {
  const auto& all = readable_extensions();
  return std::binary_search(all.begin(), all.end(), extension);
}

// A null factory takes the replacement away again. Registries that were already built keep the
// readers they have.
void replace_reader_for_tests(std::string_view extension, ReaderFactory factory) {
  std::lock_guard lock(test_lock);
  if (factory) {
    test_readers()[std::string(extension)] = factory;
  } else {
    test_readers().erase(std::string(extension));
  }
}

}  // namespace orvalinth_capi::document
