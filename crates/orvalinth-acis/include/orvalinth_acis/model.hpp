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

struct Model {
  scan::Header header;
  std::vector<std::optional<entity::Entity>> entities;
  std::vector<std::optional<geometry::Geometry>> geometry;
  std::vector<std::optional<std::uint64_t>> attribute_refs;
  std::vector<std::string> notes;

  // The file's bytes: UTF-8 (a byte-order mark dropped) as it is, anything else decoded byte
  // for byte, its names re-decoded in the encoding they best fit, with a note saying so.
  static scan::Read<Model> from_bytes(std::string_view bytes);
  // `law_budget` bounds the node evaluations of the file's laws and sweeps together.
  static scan::Read<Model> parse_counting(std::string_view text, bool by_characters,
                                          std::uint64_t law_budget = law::file_budget);

  // Record numbers of the bodies, ascending.
  std::vector<std::uint64_t> bodies() const;
  // The body's lumps and wires, and a record's attributes, in chain order; a chain ends at a
  // repeated record, a broken link or a record of another kind.
  std::vector<std::uint64_t> lumps_of(std::uint64_t body) const;
  std::vector<std::uint64_t> wires_of(std::uint64_t body) const;
  std::vector<const entity::AttributeValue*> attributes_of(std::uint64_t record) const;

  template <class T>
  const T* get(std::optional<std::uint64_t> record) const noexcept {
    if (!record || *record >= entities.size() || !entities[*record]) return nullptr;
    return std::get_if<T>(&*entities[*record]);
  }
};

Attributes read_attributes(const Model& model, std::uint64_t record);

}  // namespace orvalinth_acis
