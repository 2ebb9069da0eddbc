#pragma once
// The in-memory store of one ISO 10303-21 file (a STEP physical file): every instance of its DATA
// sections with its parameters, the HEADER section, indexes by instance number and by type, and,
// once bound to an EXPRESS schema, attribute access by the schema's attribute names.
//
// A store is made once by `parse_bytes` (or `parse`), bound once by `bind`, and from then on only
// read; any number of threads may read one store at once. It owns all its texts and values;
// `EntityRef`, `Entities`, value spans and texts handed out borrow from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_step/bulk.hpp"
#include "orvalinth_step/arena.hpp"
#include "orvalinth_step/error.hpp"
#include "orvalinth_step/value.hpp"

namespace orvalinth_express::model {
class Model;
}
namespace orvalinth_step::registry {
class SchemaRegistry;
}
namespace orvalinth_step::parser {
class Parser;
}

namespace orvalinth_step::model {

using Model = orvalinth_express::model::Model;

// One instance, in file order. For a complex instance the parameters are its parts, one Typed
// value per part, and `type_sym` is the type of the first part.
struct EntityRecord {
  EntityId id = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  Sym type_sym = 0;
  bool complex = false;
};

// One HEADER entity, in file order.
struct HeaderEntry {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  Sym name = 0;
};

// Instance number to record position: a table with one slot per number (0xFFFFFFFF for none)
// when numbers are compact, else a hash table. Compact numbers that run first, first + 1, ... in
// file order, as most writers number them, need no table: `slots` stays empty and the position is
// the number less `first`, for the `run` numbers from `first` on.
struct DenseIndex {
  std::vector<std::uint32_t> slots;
  EntityId first = 0;
  std::uint32_t run = 0;
};
// Instance numbers come from the file, so the hashed form mixes them with a random seed:
// numbers chosen to share one slot would otherwise make building and lookup quadratic.
using IdHash = orvalinth::IdHash;
// Open addressing over record positions: a power of two of slots, at least twice the records,
// each a record position (0xFFFFFFFF for none) found from the number's hash by linear probing and
// recognised by its record's number. Four bytes a slot, sized once from the record count.
struct HashedIndex {
  std::vector<std::uint32_t> slots;
  IdHash hash;
  // The slot a number's probe starts at; `slots` must not be empty.
  std::size_t home(EntityId id) const noexcept { return hash(id) & (slots.size() - 1); }
};
using IdIndex = std::variant<DenseIndex, HashedIndex>;
inline constexpr const char* id_index_names[] = {"Dense", "Hashed"};

// The store's memory by structure, in bytes: `used` what the structure holds, `reserved` what it
// has claimed (address space sized from the file; only pages written to take memory).
struct Footprint {
  struct Part {
    std::size_t used = 0;
    std::size_t reserved = 0;
  };
  Part values, records, texts, id_index, type_lists, names, attributes;
  std::size_t value_count = 0;
  std::size_t used() const noexcept {
    return values.used + records.used + texts.used + id_index.used + type_lists.used + names.used + attributes.used;
  }
  std::size_t reserved() const noexcept {
    return values.reserved + records.reserved + texts.reserved + id_index.reserved + type_lists.reserved +
           names.reserved + attributes.reserved;
  }
};

class StepModel;

// A borrowed handle on one instance; valid as long as its store.
class EntityRef {
 public:
  EntityRef(const StepModel& model, std::uint32_t position) noexcept : model_(&model), pos_(position) {}

  const StepModel& model() const noexcept { return *model_; }
  std::uint32_t position() const noexcept { return pos_; }
  const EntityRecord& record() const;
  EntityId id() const { return record().id; }
  bool is_complex() const { return record().complex; }

  // The upper-cased type name (a complex instance's first part).
  std::string_view type_name() const;
  // The parameters in file order (a complex instance's Typed parts).
  std::span<const Value> params() const;
  // (type name, parameters): one entry for a simple instance, one per part for a complex one.
  std::vector<std::pair<std::string_view, std::span<const Value>>> parts() const;

  // The attribute of that name (ASCII case ignored) through the bound schema, as stored;
  // nullopt when no schema is bound, the schema does not know it, or the instance is too short.
  std::optional<Value> attr(std::string_view name) const;
  // The attribute when it is a Ref to an existing instance.
  std::optional<EntityRef> attr_entity(std::string_view name) const;
  // An Int attribute converted, or a Real attribute.
  std::optional<double> attr_f64(std::string_view name) const;
  // The text of a Str or Binary attribute, or the name of an Enum attribute as written.
  std::optional<std::string_view> attr_str(std::string_view name) const;
  // The instance a Ref value names, if it exists.
  std::optional<EntityRef> resolve(const Value& value) const;

  friend bool operator==(const EntityRef& a, const EntityRef& b) noexcept {
    return a.model_ == b.model_ && a.pos_ == b.pos_;
  }

 private:
  const StepModel* model_;
  std::uint32_t pos_;
};

// Instances handed out one by one, over a list of record positions borrowed from the store or
// owned. Usable as a range (`for (EntityRef e : model.by_type("X"))`) or through `next()`.
class Entities {
 public:
  Entities(const StepModel& model, std::span<const std::uint32_t> borrowed) noexcept
      : model_(&model), borrowed_(borrowed) {}
  Entities(const StepModel& model, std::vector<std::uint32_t> owned)
      : model_(&model), owned_(std::move(owned)), borrowed_(owned_), owning_(true) {}
  Entities(const Entities& other)
      : model_(other.model_), owned_(other.owned_), borrowed_(other.borrowed_), owning_(other.owning_), next_(other.next_) {
    if (owning_) borrowed_ = owned_;
  }
  Entities(Entities&& other) noexcept
      : model_(other.model_), owned_(std::move(other.owned_)), borrowed_(other.borrowed_), owning_(other.owning_), next_(other.next_) {
    if (owning_) borrowed_ = owned_;
  }
  Entities& operator=(const Entities&) = delete;
  Entities& operator=(Entities&&) = delete;

  // The next instance, or nullopt at the end.
  std::optional<EntityRef> next() {
    if (next_ >= borrowed_.size()) return std::nullopt;
    return EntityRef(*model_, borrowed_[next_++]);
  }
  // Instances not yet handed out.
  std::size_t size() const noexcept { return borrowed_.size() - next_; }
  bool empty() const noexcept { return size() == 0; }
  // The record positions not yet handed out.
  std::span<const std::uint32_t> positions() const noexcept { return borrowed_.subspan(next_); }

  class iterator {
   public:
    using value_type = EntityRef;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const StepModel* m, const std::uint32_t* p) : model_(m), p_(p) {}
    EntityRef operator*() const { return EntityRef(*model_, *p_); }
    iterator& operator++() { ++p_; return *this; }
    iterator operator++(int) { iterator t = *this; ++p_; return t; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.p_ == b.p_; }
   private:
    const StepModel* model_ = nullptr;
    const std::uint32_t* p_ = nullptr;
  };
  iterator begin() const { return iterator(model_, borrowed_.data() + next_); }
  iterator end() const { return iterator(model_, borrowed_.data() + borrowed_.size()); }

 private:
  const StepModel* model_;
  std::vector<std::uint32_t> owned_;
  std::span<const std::uint32_t> borrowed_;
  bool owning_ = false;
  std::size_t next_ = 0;
};

// How a parse treats a malformed instance of a DATA section: as the end of the parse (the first
// error is returned), or by dropping it and reading on at the next instance, as readers of damaged
// files from other systems do (then `syntax_note` says so). Errors outside the DATA sections, and
// a DATA section cut off before its end, end the parse either way.
enum class Instances { strict, skip_malformed };

class StepModel {
 public:
  // The file's bytes to a store: UTF-16 with a byte-order mark, UTF-8 (a byte-order mark is
  // dropped), or a legacy encoding guessed from its letters (then `encoding_note` says which).
  static orvalinth::Result<StepModel, Error> parse_bytes(std::string_view bytes, Instances instances = Instances::strict);
  // UTF-8 text to a store.
  static orvalinth::Result<StepModel, Error> parse(std::string_view text, Instances instances = Instances::strict);

  // Ties the store to one schema of the registry: by the FILE_SCHEMA names, else by the schema
  // whose entities cover the file's instances best. Fills the attribute tables that `attr`
  // reads. On failure (Error::NoSchema with the FILE_SCHEMA texts) the store is unchanged.
  orvalinth::Result<orvalinth::Unit, Error> bind(const registry::SchemaRegistry& registry);

  // The instance numbered `id` (the last one when the number is duplicated).
  std::optional<EntityRef> entity(EntityId id) const;
  // A span of the value arena; an out-of-range span gives an empty one.
  std::span<const Value> values(std::uint32_t first, std::uint32_t count) const noexcept;
  std::span<const Value> values(ValueSpan span) const noexcept { return values(span.first, span.count); }
  // The text of a Str or Binary span.
  std::string_view text(TextSpan span) const noexcept { return text_.get(span); }

  // Instances whose type is that name (ASCII case ignored), in file order; a complex instance is
  // included once per part of that type.
  Entities by_type(std::string_view type) const;
  std::size_t count_by_type(std::string_view type) const;
  // The name itself, then its subtypes at every depth in the bound schema.
  std::vector<std::string> subtypes_of(std::string_view entity) const;
  // Instances of the entity or any of its subtypes, in file order, each once.
  Entities by_supertype(std::string_view entity) const;
  // The parameters of the first HEADER entity of that name (ASCII case ignored).
  std::optional<std::span<const Value>> header_values(std::string_view name) const;
  // The texts declared by FILE_SCHEMA, as written.
  std::vector<std::string> schema_names() const;
  // The text of a Str or Binary value, or the name of an Enum value.
  std::optional<std::string_view> value_str(const Value& value) const;
  // The upper-cased name of a Typed value or a type symbol.
  std::string_view type_name(Sym sym) const { return type_names_.name(sym); }
  // The name of an Enum value's symbol, as written.
  std::string_view enum_name(Sym sym) const { return enum_names_.name(sym); }

  const std::vector<EntityRecord, bulk::BulkAllocator<EntityRecord>>& records() const noexcept { return records_; }
  const std::vector<HeaderEntry>& header() const noexcept { return header_; }
  const Interner& type_names() const noexcept { return type_names_; }
  const Interner& enum_names() const noexcept { return enum_names_; }
  const IdIndex& id_index() const noexcept { return id_index_; }
  // The memory the store holds, by structure.
  Footprint footprint() const;
  // The bound schema's name, when bound.
  const std::optional<std::string>& bound_name() const noexcept { return bound_name_; }
  // The bound schema's name when no FILE_SCHEMA name of the file equals it.
  const std::optional<std::string>& schema_note() const noexcept { return schema_note_; }
  // The text-encoding detector's note when the file was not UTF-8.
  const std::optional<std::string>& encoding_note() const noexcept { return encoding_note_; }
  // How many malformed instances a lenient parse dropped, and the first one's error; absent when
  // none was.
  const std::optional<std::string>& syntax_note() const noexcept { return syntax_note_; }
  // The bound schema model, or nullptr.
  const std::shared_ptr<const Model>& schema() const noexcept { return schema_; }
  // The attribute names of a type (inherited first) and the ones its own entity declares;
  // empty before binding and for types the schema does not know.
  const std::vector<std::string>& attr_names(Sym sym) const { return attr_names_.at(sym); }
  const std::vector<std::string>& part_attr_names(Sym sym) const { return part_attr_names_.at(sym); }

 private:
  friend class EntityRef;
  friend class parser::Parser;
  StepModel() = default;

  std::span<const std::uint32_t> type_list(std::string_view type) const;
  // The positions of one type symbol; empty past the symbols the lists were made for.
  std::span<const std::uint32_t> type_list(std::size_t sym) const noexcept {
    if (sym + 1 >= type_starts_.size()) return {};
    return std::span<const std::uint32_t>(type_positions_)
        .subspan(type_starts_[sym], type_starts_[sym + 1] - type_starts_[sym]);
  }
  std::size_t type_list_count() const noexcept { return type_starts_.empty() ? 0 : type_starts_.size() - 1; }

  Interner type_names_;
  Interner enum_names_;
  StrArena text_;
  std::vector<Value, bulk::BulkAllocator<Value>> values_;
  std::vector<EntityRecord, bulk::BulkAllocator<EntityRecord>> records_;
  std::vector<HeaderEntry> header_;
  // Record positions by type symbol, one array for all types: those of symbol s are
  // type_positions_[type_starts_[s], type_starts_[s + 1]).
  std::vector<std::uint64_t> type_starts_;
  std::vector<std::uint32_t> type_positions_;
  std::vector<std::vector<std::string>> attr_names_;
  std::vector<std::vector<std::string>> part_attr_names_;
  std::optional<std::string> bound_name_;
  std::optional<std::string> schema_note_;
  std::optional<std::string> encoding_note_;
  std::optional<std::string> syntax_note_;
  IdIndex id_index_;
  std::shared_ptr<const Model> schema_;
};

// The short entity names some writers use (CRTPNT for CARTESIAN_POINT) and their full names.
struct ShortName {
  const char* short_name;
  const char* entity;
};
extern const ShortName short_names[56];

}  // namespace orvalinth_step::model

namespace orvalinth_step {
using model::EntityRef;
using model::Entities;
using model::StepModel;
}  // namespace orvalinth_step
