/*
 * Finds the schema model that belongs to a schema name and loads it when first needed. An entry
 * starts from a finished model, a file path or an encoded blob, and its cell holds the model once
 * a query has asked for it. The registry files entries under lower-cased names and keeps the
 * registered spelling beside them. To resolve a file's schema strings, it cleans them, looks for
 * exact matches, then falls back on entries that differ in their revision suffixes.
 */
#include "orvalinth_step/registry.hpp"

#include <algorithm>

#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_schemas/schemas.hpp"

namespace orvalinth_step::registry {

using orvalinth_express::model::Model;

// Fills the cell before the entry is handed out, so model() finds the value there and has no need
// of load().
std::shared_ptr<Entry> Entry::ready(ModelPtr model) {
  auto entry = std::make_shared<Entry>(Source::ready);
  entry->cell_.get_or_init([&] { return std::move(model); });
  return entry;
}

// Stores the path without touching the disk; a missing or malformed file shows up later, as a null
// model.
std::shared_ptr<Entry> Entry::exp_file(std::string path) {
  auto entry = std::make_shared<Entry>(Source::exp_file);
  entry->path_ = std::move(path);
  return entry;
}

// Decodes nothing yet. The name table lets has_entity() and loads() answer without paying for the
// blob.
std::shared_ptr<Entry> Entry::builtin(std::span<const unsigned char> blob, std::string_view entity_names) {
  auto entry = std::make_shared<Entry>(Source::builtin);
  entry->blob_ = blob;
  entry->entity_names_ = entity_names;
  return entry;
}

ModelPtr Entry::model() const {
  return cell_.get_or_init([&] { return load(); });
}

// A built-in entry with a name table is searched by lower-cased name and stays undecoded. Other
// entries load their model here, and one that cannot load holds no entity.
bool Entry::has_entity(std::string_view name) const {
  if (source_ == Source::builtin && !entity_names_.empty())
    return orvalinth_schemas::table_holds(entity_names_, orvalinth::to_lower_ascii(name));
  const ModelPtr m = model();
  return m != nullptr && m->entity(0, name) != nullptr;
}

bool Entry::loads() const {
  // A name table is taken as proof enough, so this true does not mean that the blob has been
  // decoded.
  if (source_ == Source::builtin && !entity_names_.empty()) return true;
  return model() != nullptr;
}

ModelPtr Entry::load() const {
  // Any failure leaves the entry without a model; its text is dropped.
  switch (source_) {
    case Source::ready:
      return nullptr;
    case Source::exp_file: {
      auto text = orvalinth::read_file(path_);
      // A valid prefix shorter than the text means a bad byte somewhere, and the whole file is
      // then refused.
      if (!text || orvalinth::utf8_valid_up_to(*text) != text->size()) return nullptr;
      auto model = Model::parse_str(*text);
      return model ? std::make_shared<const Model>(std::move(*model)) : nullptr;
    }
    case Source::builtin: {
      auto model = Model::decode_static(blob_);
      return model ? std::make_shared<const Model>(std::move(*model)) : nullptr;
    }
  }
  return nullptr;
}

SchemaRegistry SchemaRegistry::builtin() {
  SchemaRegistry registry;
  for (const auto& schema : orvalinth_schemas::schemas()) registry.insert(schema.name, Entry::builtin(schema.blob, schema.entity_names));
  return registry;
}

// Names that differ only in ASCII case share a key: a later insert replaces both the entry and its
// displayed spelling.
void SchemaRegistry::insert(std::string_view name, std::shared_ptr<Entry> entry) {
  entries_[orvalinth::to_lower_ascii(name)] = {std::string(name), std::move(entry)};
}

void SchemaRegistry::register_as(std::string_view name, ModelPtr model) { insert(name, Entry::ready(std::move(model))); }

std::string SchemaRegistry::register_model(Model model) {
  // The name is copied out before the model is moved from. Models without a schema share the name
  // UNNAMED, so a second one replaces the first.
  std::string name = model.schema_count() == 0 ? std::string("UNNAMED") : std::string(model.schema_name(0));
  register_as(name, std::make_shared<const Model>(std::move(model)));
  return name;
}

orvalinth::Result<std::string, Error> SchemaRegistry::register_str(std::string_view text) {
  auto model = Model::parse_str(text);
  if (!model)
    return orvalinth::unexpected(
        Error::io(orvalinth::IoErrorInfo::custom(orvalinth::IoKind::invalid_data, model.error().message())));
  return register_model(std::move(*model));
}

// Null stands both for an unknown name and for an entry whose model does not load.
ModelPtr SchemaRegistry::get(std::string_view name) const {
  auto it = entries_.find(orvalinth::to_lower_ascii(name));
  if (it == entries_.end()) return nullptr;
  return it->second.second->model();
}

namespace {

// "rc", "add" or "tc" (any case) followed by one or more ASCII digits.
bool is_revision_suffix(std::string_view tail) {
  for (std::string_view prefix : {"rc", "add", "tc"}) {
    // The strict size comparison demands a digit: for a bare "rc" the digit test would run over an
    // empty range and pass.
    if (tail.size() > prefix.size() && orvalinth::starts_with_ignore_ascii_case(tail, prefix) &&
        std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(prefix.size()), tail.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

// Looks at the last segment alone: "X_RC2" counts, "X_RC2_TC1" does not. A name without an
// underscore is tested whole.
bool is_release_candidate(std::string_view display) {
  std::size_t underscore = display.rfind('_');
  std::string_view tail = underscore == std::string_view::npos ? display : display.substr(underscore + 1);
  return tail.size() >= 3 && orvalinth::starts_with_ignore_ascii_case(tail, "rc") &&
         std::all_of(tail.begin() + 2, tail.end(), [](char c) { return c >= '0' && c <= '9'; });
}


}  // namespace

std::optional<std::pair<std::string, ModelPtr>> SchemaRegistry::resolve(std::span<const std::string> file_schemas) const {
  // Exact pass over every string first.
  for (const std::string& s : file_schemas) {
    std::string name = schema_name(s);
    auto it = entries_.find(orvalinth::to_lower_ascii(name));
    if (it == entries_.end()) continue;
    ModelPtr model = it->second.second->model();
    // An exact match that fails to load ends the search; no relative is put in its place.
    if (!model) return std::nullopt;
    return std::make_pair(std::move(name), std::move(model));
  }
  // Family pass.
  for (const std::string& s : file_schemas) {
    std::string wanted = family(schema_name(s));
    // A name such as "_rc1" reduces to nothing and would otherwise match every entry whose family
    // is empty too.
    if (wanted.empty()) continue;
    std::vector<const std::pair<std::string, std::shared_ptr<Entry>>*> candidates;
    for (const auto& [key, value] : entries_)
      if (orvalinth::eq_ignore_ascii_case(family(value.first), wanted)) candidates.push_back(&value);
    // Release candidates go last; within both groups, names descend by character, so "X_ADD2"
    // comes before "X_ADD1" and that before "X".
    std::sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
      bool rc_a = is_release_candidate(a->first), rc_b = is_release_candidate(b->first);
      if (rc_a != rc_b) return !rc_a;
      return a->first > b->first;
    });
    // Unlike the exact pass, this one steps over candidates that do not load. It returns the
    // registered spelling, not the file's.
    for (const auto* candidate : candidates)
      if (ModelPtr model = candidate->second->model()) return std::make_pair(candidate->first, std::move(model));
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::shared_ptr<Entry>>> SchemaRegistry::entries() const {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> out;
  out.reserve(entries_.size());
  for (const auto& [key, value] : entries_) out.push_back(value);
  // Orders by displayed spelling with case significant, so upper-case letters sort before
  // lower-case ones.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string schema_name(std::string_view file_schema) {
  // Without a brace, find() yields npos and the whole string is kept.
  std::string_view s = file_schema.substr(0, file_schema.find('{'));
  // Strip white space (Unicode White_Space) and full stops from both ends, in any mix.
  for (;;) {
    std::string_view trimmed = orvalinth::trim(s);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    // Repeats until a pass removes nothing, since taking off a full stop can expose more space: "X
    // . {1 2}" becomes "X . ", then "X ", then "X".
    if (trimmed.size() == s.size()) break;
    s = trimmed;
  }
  return std::string(s);
}

// Peels suffixes from the end one at a time: "X_ADD2_TC1" gives "X_ADD2", then "X". A suffix
// followed by another kind of segment stays, as in "X_TC1_LF".
std::string family(std::string_view name) {
  std::string_view s = orvalinth::trim(name);
  for (;;) {
    std::size_t underscore = s.rfind('_');
    if (underscore == std::string_view::npos || !is_revision_suffix(s.substr(underscore + 1))) break;
    s = s.substr(0, underscore);
  }
  return std::string(s);
}

// Reads just far enough to find the name, so the rest of the text may be malformed. The name comes
// back as spelled in the text.
std::optional<std::string> declared_schema_name(std::string_view text) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size()) {
      std::size_t next = pos;
      char32_t c = orvalinth::utf8_next(text, next);
      if (!orvalinth::is_unicode_white_space(c)) break;
      pos = next;
    }
  };
  skip_space();
  for (;;) {
    std::string_view rest = text.substr(pos);
    if (rest.starts_with("(*")) {
      // Searching from behind the opening pair keeps "(*)" from closing itself with its own star.
      std::size_t close = text.find("*)", pos + 2);
      if (close == std::string_view::npos) return std::nullopt;
      pos = close + 2;
    } else if (rest.starts_with("--")) {
      std::size_t line_end = text.find('\n', pos + 2);
      if (line_end == std::string_view::npos) return std::nullopt;
      pos = line_end + 1;
    } else {
      break;
    }
    skip_space();
  }
  // The first word runs to the next white-space character, which must exist.
  std::size_t word_end = pos;
  bool found_space = false;
  while (word_end < text.size()) {
    std::size_t next = word_end;
    char32_t c = orvalinth::utf8_next(text, next);
    if (orvalinth::is_unicode_white_space(c)) {
      found_space = true;
      break;
    }
    word_end = next;
  }
  if (!found_space) return std::nullopt;
  std::string_view word = text.substr(pos, word_end - pos);
  if (word.size() != 6 || !orvalinth::eq_ignore_ascii_case(word, "schema")) return std::nullopt;
  pos = word_end;
  skip_space();
  std::size_t name_end = pos;
  // Stops at the first character that is not an ASCII letter, digit or underscore, so "SCHEMA
  // abc;" gives "abc"; an empty name counts as no declaration.
  while (name_end < text.size()) {
    char c = text[name_end];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) break;
    ++name_end;
  }
  if (name_end == pos) return std::nullopt;
  return std::string(text.substr(pos, name_end - pos));
}

}  // namespace orvalinth_step::registry
