#pragma once
// A read SAT file: its header, one slot per record number holding the record's entity or
// geometry, each record's first attribute, and the notes raised while reading. Built once per
// read on the calling thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth_acis/entity.hpp"
#include "orvalinth_acis/geometry.hpp"
#include "orvalinth_acis/law.hpp"
#include "orvalinth_acis/scan.hpp"

namespace orvalinth_acis {

// What a record's attributes say about it.
struct Attributes {
  std::vector<orvalinth::Property> properties;
  std::optional<std::string> name;
  std::optional<orvalinth::Rgba> colour;
};

// What one record decoded into.
struct Slot {
  std::optional<entity::Entity> entity;
  std::optional<geometry::Geometry> geometry;    // a record fills at most one of the two
  std::optional<std::uint64_t> attribute;        // the record's first attribute
  // An attribute record of a class not read: the next attribute of its owner's chain.
  std::optional<std::uint64_t> next_attribute;
};

struct Model {
  // No record has this number.
  static constexpr std::uint32_t no_slot = 0xFFFFFFFF;

  scan::Header header;
  // One entry per record number up to the largest, naming the record's slot in `slots` or
  // no_slot. Record numbers may run up to 64 per lexeme of the file, so this table is the only
  // one indexed by them: four bytes per number instead of a whole slot.
  std::vector<std::uint32_t> slot_of;
  std::vector<Slot> slots;  // the records, in file order
  std::vector<std::string> notes;

  // The file's bytes: UTF-8 (a byte-order mark dropped) as it is, anything else decoded byte
  // for byte, its names re-decoded in the encoding they best fit, with a note saying so.
  static scan::Read<Model> from_bytes(std::string_view bytes);
  // `law_budget` bounds the node evaluations of the file's laws and sweeps together.
  static scan::Read<Model> parse_counting(std::string_view text, bool by_characters,
                                          std::uint64_t law_budget = law::file_budget);

  // One more than the largest record number (0 without records).
  std::uint64_t slot_count() const noexcept { return slot_of.size(); }

  // Record numbers of the bodies, ascending.
  std::vector<std::uint64_t> bodies() const;
  // The body's lumps and wires, and a record's attributes, in chain order; a chain ends at a
  // repeated record, a broken link or a record of another kind.
  std::vector<std::uint64_t> lumps_of(std::uint64_t body) const;
  std::vector<std::uint64_t> wires_of(std::uint64_t body) const;
  std::vector<const entity::AttributeValue*> attributes_of(std::uint64_t record) const;

  // The record's slot; nullptr for none, a number out of range or one no record has.
  const Slot* slot(std::optional<std::uint64_t> record) const noexcept {
    if (!record || *record >= slot_of.size() || slot_of[*record] == no_slot) return nullptr;
    return &slots[slot_of[*record]];
  }
  const geometry::Geometry* geometry_at(std::optional<std::uint64_t> record) const noexcept {
    const Slot* s = slot(record);
    return s && s->geometry ? &*s->geometry : nullptr;
  }
  template <class T>
  const T* get(std::optional<std::uint64_t> record) const noexcept {
    const Slot* s = slot(record);
    return s && s->entity ? std::get_if<T>(&*s->entity) : nullptr;
  }
};

Attributes read_attributes(const Model& model, std::uint64_t record);

}  // namespace orvalinth_acis
