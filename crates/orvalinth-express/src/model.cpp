#include "orvalinth_express/model.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "orvalinth/hash.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/parser.hpp"

namespace orvalinth_express::model {

namespace {

unsigned char lower(char c) noexcept {
  auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// A seeded hash of the text with ASCII case ignored: names come from EXPRESS texts that callers
// supply, so crafted names must not gather in one slot.
std::uint64_t case_free_hash(std::string_view text, std::uint64_t seed) noexcept {
  std::uint64_t h = orvalinth::seeded_mix(text.size(), seed);
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint64_t word = 0;
    for (unsigned k = 0; k < 8 && i < text.size(); ++k, ++i) word |= std::uint64_t{lower(text[i])} << (8 * k);
    h = orvalinth::seeded_mix(h ^ word, seed);
  }
  return h;
}

// Values by name, ASCII case ignored, in one open-addressed array sized once; the names
// themselves stay where they are (`text_of` gives a value's name).
class NameTable {
 public:
  explicit NameTable(std::size_t count = 0) {
    std::size_t capacity = 8;
    while (capacity < 2 * count) capacity *= 2;
    slots_.assign(capacity, 0);
  }

  template <class TextOf>
  std::optional<std::uint32_t> find(std::string_view name, TextOf text_of) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = case_free_hash(name, seed_) & mask;; at = (at + 1) & mask) {
      std::uint32_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      if (orvalinth::eq_ignore_ascii_case(text_of(slot - 1), name)) return slot - 1;
    }
  }

  // Stores `value` under its name, replacing the value of an equal name. At most `count`
  // distinct names fit.
  template <class TextOf>
  void put(std::uint32_t value, TextOf text_of) {
    const std::string_view name = text_of(value);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = case_free_hash(name, seed_) & mask;; at = (at + 1) & mask) {
      std::uint32_t& slot = slots_[at];
      if (slot == 0 || orvalinth::eq_ignore_ascii_case(text_of(slot - 1), name)) {
        slot = value + 1;
        return;
      }
    }
  }

 private:
  std::vector<std::uint32_t> slots_;  // value + 1, 0 for an empty slot
  std::uint64_t seed_ = orvalinth::fresh_hash_seed();
};

}  // namespace

// The state of a model over a constant blob: the blob's index, name tables over it, and the
// types and entities decoded so far (each once, under the mutex; the cells are read without it).
struct Model::Lazy {
  struct Schema {
    NameTable entities, types;
    NameTable supertypes;                      // distinct supertype names, to their key
    std::vector<std::uint32_t> key_name;       // per key: one of its name references
    std::vector<std::uint32_t> subtype_start;  // per key: where its subtypes start in `subtypes`
    std::vector<std::uint32_t> subtypes;       // entities, grouped by key, in declaration order
    std::unique_ptr<std::atomic<const ast::Entity*>[]> entity_cells;
    std::unique_ptr<std::atomic<const ast::TypeDef*>[]> type_cells;
  };

  std::span<const unsigned char> blob;
  codec::BlobIndex index;
  std::vector<Schema> schemas;
  std::mutex mutex;
  std::deque<ast::Entity> entities;
  std::deque<ast::TypeDef> types;
  std::once_flag file_once;
  ast::ExpressFile file;

  std::string_view text(std::uint32_t ref) const noexcept { return index.text(blob, ref); }

  // The item of `cell`, decoded into `store` by `decode` on the first call.
  template <class T, class Decode>
  const T* filled(std::atomic<const T*>& cell, std::deque<T>& store, Decode decode) {
    if (const T* item = cell.load(std::memory_order_acquire)) return item;
    std::lock_guard lock(mutex);
    if (const T* item = cell.load(std::memory_order_relaxed)) return item;
    const T* item = &store.emplace_back(decode());
    cell.store(item, std::memory_order_release);
    return item;
  }

  const ast::Entity* entity(std::size_t s, std::string_view name) {
    const codec::SchemaIndex& si = index.schemas[s];
    auto found = schemas[s].entities.find(name, [&](std::uint32_t e) { return text(si.entity_names[e]); });
    if (!found) return nullptr;
    return filled(schemas[s].entity_cells[*found], entities,
                  [&] { return codec::decode_entity(blob, index, si.entity_offsets[*found]); });
  }

  const ast::TypeDef* type(std::size_t s, std::string_view name) {
    const codec::SchemaIndex& si = index.schemas[s];
    auto found = schemas[s].types.find(name, [&](std::uint32_t t) { return text(si.type_names[t]); });
    if (!found) return nullptr;
    return filled(schemas[s].type_cells[*found], types,
                  [&] { return codec::decode_type(blob, index, si.type_offsets[*found]); });
  }

  std::vector<std::string> direct_subtypes(std::size_t s, std::string_view name) const {
    const Schema& sc = schemas[s];
    auto key = sc.supertypes.find(name, [&](std::uint32_t k) { return text(sc.key_name[k]); });
    if (!key) return {};
    std::vector<std::string> out;
    const auto& names = index.schemas[s].entity_names;
    for (std::uint32_t i = sc.subtype_start[*key]; i < sc.subtype_start[*key + 1]; ++i)
      out.emplace_back(text(names[sc.subtypes[i]]));
    return out;
  }
};

Model::Model(std::unique_ptr<Lazy> lazy) : lazy_(std::move(lazy)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

orvalinth::Result<Model, error::Error> Model::decode_static(std::span<const unsigned char> bytes) {
  auto index = codec::index(bytes);
  if (!index) return orvalinth::unexpected(std::move(index.error()));
  auto lazy = std::make_unique<Lazy>();
  lazy->blob = bytes;
  lazy->index = std::move(*index);
  const Lazy& l = *lazy;
  for (const codec::SchemaIndex& si : l.index.schemas) {
    Lazy::Schema sc;
    const std::size_t entities = si.entity_offsets.size(), types = si.type_offsets.size();
    sc.entities = NameTable(entities);
    for (std::uint32_t e = 0; e < entities; ++e) sc.entities.put(e, [&](std::uint32_t v) { return l.text(si.entity_names[v]); });
    sc.types = NameTable(types);
    for (std::uint32_t t = 0; t < types; ++t) sc.types.put(t, [&](std::uint32_t v) { return l.text(si.type_names[v]); });
    // Subtypes grouped by supertype name, each group in declaration order.
    sc.supertypes = NameTable(si.supertypes.size());
    auto key_text = [&](std::uint32_t k) { return l.text(sc.key_name[k]); };
    std::vector<std::uint32_t> key_of(si.supertypes.size());
    for (std::size_t i = 0; i < si.supertypes.size(); ++i) {
      const std::string_view super = l.text(si.supertypes[i].first);
      auto key = sc.supertypes.find(super, key_text);
      if (!key) {
        key = static_cast<std::uint32_t>(sc.key_name.size());
        sc.key_name.push_back(si.supertypes[i].first);
        sc.supertypes.put(*key, key_text);
      }
      key_of[i] = *key;
    }
    sc.subtype_start.assign(sc.key_name.size() + 1, 0);
    for (std::uint32_t k : key_of) ++sc.subtype_start[k + 1];
    for (std::size_t k = 0; k < sc.key_name.size(); ++k) sc.subtype_start[k + 1] += sc.subtype_start[k];
    sc.subtypes.resize(si.supertypes.size());
    std::vector<std::uint32_t> fill(sc.subtype_start.begin(), sc.subtype_start.end() - 1);
    for (std::size_t i = 0; i < si.supertypes.size(); ++i) sc.subtypes[fill[key_of[i]]++] = si.supertypes[i].second;
    sc.entity_cells = std::make_unique<std::atomic<const ast::Entity*>[]>(entities);
    sc.type_cells = std::make_unique<std::atomic<const ast::TypeDef*>[]>(types);
    lazy->schemas.push_back(std::move(sc));
  }
  return Model(std::move(lazy));
}

const ast::ExpressFile& Model::express_file() const {
  if (!lazy_) return file_;
  Lazy& l = *lazy_;
  std::call_once(l.file_once, [&] {
    auto file = codec::decode(l.blob);
    if (file) l.file = std::move(*file);
  });
  return l.file;
}

std::size_t Model::schema_count() const noexcept {
  return lazy_ ? lazy_->index.schemas.size() : file_.schemas.size();
}

std::string_view Model::schema_name(std::size_t schema) const noexcept {
  if (schema >= schema_count()) return {};
  if (lazy_) return lazy_->text(lazy_->index.schemas[schema].name);
  return file_.schemas[schema].name;
}

Model::Model(ast::ExpressFile file) : file_(std::move(file)) {
  tables_.resize(file_.schemas.size());
  for (std::size_t s = 0; s < file_.schemas.size(); ++s) {
    const ast::Schema& schema = file_.schemas[s];
    Tables& t = tables_[s];
    for (std::size_t i = 0; i < schema.entities.size(); ++i)
      t.entity_index[orvalinth::to_lower_ascii(schema.entities[i].name)] = i;
    for (std::size_t i = 0; i < schema.types.size(); ++i)
      t.type_index[orvalinth::to_lower_ascii(schema.types[i].name)] = i;
    for (const ast::Entity& entity : schema.entities)
      for (const std::string& super : entity.supertypes)
        t.subtypes[orvalinth::to_lower_ascii(super)].push_back(entity.name);
  }
}

orvalinth::Result<Model, error::Error> Model::decode(std::span<const unsigned char> bytes) {
  auto file = codec::decode(bytes);
  if (!file) return orvalinth::unexpected(std::move(file.error()));
  return Model(std::move(*file));
}

orvalinth::Result<Model, error::Error> Model::parse_str(std::string_view text) {
  auto file = parser::parse_str(text);
  if (!file) return orvalinth::unexpected(std::move(file.error()));
  return Model(std::move(*file));
}

const ast::Entity* Model::entity(std::size_t schema, std::string_view name) const {
  if (lazy_) return schema < lazy_->schemas.size() ? lazy_->entity(schema, name) : nullptr;
  if (schema >= tables_.size()) return nullptr;
  const auto& index = tables_[schema].entity_index;
  auto it = index.find(orvalinth::to_lower_ascii(name));
  return it == index.end() ? nullptr : &file_.schemas[schema].entities[it->second];
}

const ast::TypeDef* Model::type(std::size_t schema, std::string_view name) const {
  if (lazy_) return schema < lazy_->schemas.size() ? lazy_->type(schema, name) : nullptr;
  if (schema >= tables_.size()) return nullptr;
  const auto& index = tables_[schema].type_index;
  auto it = index.find(orvalinth::to_lower_ascii(name));
  return it == index.end() ? nullptr : &file_.schemas[schema].types[it->second];
}

std::vector<std::string> Model::direct_subtypes(std::size_t schema, std::string_view name) const {
  if (lazy_) return schema < lazy_->schemas.size() ? lazy_->direct_subtypes(schema, name) : std::vector<std::string>{};
  if (schema >= tables_.size()) return {};
  const auto& subtypes = tables_[schema].subtypes;
  auto it = subtypes.find(orvalinth::to_lower_ascii(name));
  return it == subtypes.end() ? std::vector<std::string>{} : it->second;
}

std::vector<ResolvedAttribute> Model::resolved_attributes(std::size_t schema, std::string_view name) const {
  std::vector<ResolvedAttribute> list;
  collect_attributes(schema, name, list);
  return list;
}

void Model::collect_attributes(std::size_t schema, std::string_view name,
                               std::vector<ResolvedAttribute>& list) const {
  // Depth first, left to right, over the supertype graph with an explicit stack so that a long
  // chain cannot exhaust the call stack. A supertype cycle is invalid EXPRESS; it is cut at the
  // entity already on the current path.
  struct Frame {
    const ast::Entity* entity;
    std::size_t next_super;
  };
  const ast::Entity* root = entity(schema, name);
  if (!root) return;
  // Where each attribute name (lowered) stands in the list, so that placing an attribute costs
  // the same however many the entity inherits.
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < list.size(); ++i) position.emplace(orvalinth::to_lower_ascii(list[i].attribute->name), i);
  std::vector<Frame> path{{root, 0}};
  std::unordered_set<const ast::Entity*> on_path{root};
  // An ancestor reached along several paths is walked once per path; a hostile lattice of
  // diamonds would make that exponential, so no further supertype is entered once the walk
  // has spent a fixed amount of work (an entity entered and each attribute it places), far
  // beyond what any real schema needs.
  std::size_t work_left = std::size_t{1} << 22;
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next_super < top.entity->supertypes.size()) {
      const ast::Entity* super = entity(schema, top.entity->supertypes[top.next_super++]);
      if (!super || on_path.count(super) != 0) continue;
      std::size_t cost = 1 + super->attributes.size();
      if (cost > work_left) {
        work_left = 0;
        continue;
      }
      work_left -= cost;
      path.push_back({super, 0});
      on_path.insert(super);
      continue;
    }
    const ast::Entity* e = top.entity;
    path.pop_back();
    on_path.erase(e);
    for (const ast::Attribute& a : e->attributes) {
      auto [at, added] = position.try_emplace(orvalinth::to_lower_ascii(a.name), list.size());
      if (added)
        list.push_back(ResolvedAttribute{e->name, &a});
      else
        list[at->second] = ResolvedAttribute{e->name, &a};
    }
  }
}

}  // namespace orvalinth_express::model
