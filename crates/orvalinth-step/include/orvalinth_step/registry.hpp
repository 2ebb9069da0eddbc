#pragma once
// The schema registry: EXPRESS schema models by name, against which STEP and IFC files are read.
//
// A registry maps a registration name (ASCII case ignored) to a shared Entry. A fresh builtin()
// registry holds the 18 built-in schemas, each decoded from its compact form only when first
// asked for. Copying a registry copies its table and shares every entry, so a model loaded
// through one copy is seen by all of them.
//
// Threads: insert and the register_* operations need exclusive access; get, resolve and entries
// may run on several threads at once. Each entry is loaded at most once; concurrent first
// askers wait for that load and share its model.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/once.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_express/model.hpp"
#include "orvalinth_step/error.hpp"

namespace orvalinth_step::registry {

using ModelPtr = std::shared_ptr<const orvalinth_express::model::Model>;

// One registered schema and the cell its model is loaded into (once).
class Entry {
 public:
  enum class Source { ready, exp_file, builtin };

  // A model supplied at registration; the cell is filled at once.
  static std::shared_ptr<Entry> ready(ModelPtr model);
  // An EXPRESS file, read and parsed on first use.
  static std::shared_ptr<Entry> exp_file(std::string path);
  // A compact blob of constant data (it must outlive the entry), decoded on first use, with the
  // table of its entity names (constant data too; see orvalinth_schemas::BuiltinSchema).
  static std::shared_ptr<Entry> builtin(std::span<const unsigned char> blob, std::string_view entity_names = {});

  Source source() const noexcept { return source_; }
  // The file path of an ExpFile entry; empty otherwise.
  const std::string& path() const noexcept { return path_; }

  // The model, loading it on the first call; nullptr when loading failed (never retried).
  ModelPtr model() const;

  // Whether the first schema of the model has an entity of this name (ASCII case ignored, as
  // Model::entity), false when the model cannot be loaded. A built-in schema answers from its
  // name table without being decoded.
  bool has_entity(std::string_view name) const;
  // Whether the entry has a model (a built-in schema always has one; other entries load it).
  bool loads() const;
  // Whether the model has been loaded (or its loading tried) already.
  bool loaded() const noexcept { return cell_.get() != nullptr; }

  explicit Entry(Source source) : source_(source) {}

 private:
  ModelPtr load() const;

  Source source_;
  std::string path_;
  std::span<const unsigned char> blob_;
  std::string_view entity_names_;
  mutable orvalinth::OnceLock<ModelPtr> cell_;
};

class SchemaRegistry {
 public:
  // An empty registry.
  SchemaRegistry() = default;
  // One Builtin entry per built-in schema, under its registration name. Decodes nothing.
  static SchemaRegistry builtin();

  // Stores the entry under `name` (key: the name lowered to ASCII lower case; display name:
  // the name as given), replacing any entry of the same key.
  void insert(std::string_view name, std::shared_ptr<Entry> entry);
  // Registers a ready model under `name`.
  void register_as(std::string_view name, ModelPtr model);
  // Registers a model under the name of its first schema, or "UNNAMED" when it has none;
  // returns that name.
  std::string register_model(orvalinth_express::model::Model model);
  // Parses EXPRESS text at once and registers the model. On a parse failure nothing is
  // registered and the error is Io (invalid data) carrying the EXPRESS error's display text.
  orvalinth::Result<std::string, Error> register_str(std::string_view text);

  // The model registered under `name` (ASCII case ignored), loaded on first use; nullptr when
  // the name is not registered or its entry failed to load.
  ModelPtr get(std::string_view name) const;

  // The schema that a file's FILE_SCHEMA strings (in file order) mean: first an exact pass by
  // schema name over all strings, then a pass by family (revision suffixes _RCn, _ADDn, _TCn
  // dropped), preferring non-release-candidates, then higher display names. Returns the name
  // (as the FILE_SCHEMA string gave it for an exact match, the display name for a family match)
  // and the model. An exact match whose entry fails to load ends the search with nothing.
  std::optional<std::pair<std::string, ModelPtr>> resolve(std::span<const std::string> file_schemas) const;

  // The (display name, entry) pairs, sorted by display name.
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> entries() const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<Entry>>> entries_;
};

// The schema name inside a FILE_SCHEMA string: the text before any "{", without white space
// and full stops at either end.
std::string schema_name(std::string_view file_schema);
// The name without its trailing revision suffixes: "IFC4_ADD2_TC1" -> "IFC4".
std::string family(std::string_view name);
// The schema name an EXPRESS text declares first (after leading white space and comments),
// or nothing when the text does not open with SCHEMA, white space and a name.
std::optional<std::string> declared_schema_name(std::string_view text);

}  // namespace orvalinth_step::registry
