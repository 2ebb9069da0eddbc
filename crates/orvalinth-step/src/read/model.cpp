/*
 * Turns text or raw bytes into a StepModel and answers queries on it. Parsing fills flat arrays:
 * records_ point by first and count into values_, and names are symbols in type_names_ and
 * enum_names_. Lookups by id or type yield positions in records_, which EntityRef and Entities
 * wrap together with the model, so the model must outlive them. Attribute lookup by name and the
 * subtype walk depend on bind having run first; without it attributes are not found and a type has
 * no subtypes but itself.
 */
#include "orvalinth_step/model.hpp"

#include <algorithm>

#include "orvalinth/overloaded.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_encoding/encoding.hpp"
#include "orvalinth_express/model.hpp"
#include "parser.hpp"

namespace orvalinth_step::model {

orvalinth::Result<StepModel, Error> StepModel::parse(std::string_view text, Instances instances) {
  parser::Parser parser(text, instances == Instances::skip_malformed);
  return parser.run();
}

// Chooses the decoding: a UTF-16 byte order mark settles it, otherwise the bytes are tried as
// UTF-8 and decoded only if that proves wrong. Decoded text dies when this returns, so the model
// must not keep views into the text it was parsed from.
orvalinth::Result<StepModel, Error> StepModel::parse_bytes(std::string_view bytes, Instances instances) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
    return parse(orvalinth_encoding::decode_utf16(bytes.substr(2), true), instances);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return parse(orvalinth_encoding::decode_utf16(bytes.substr(2), false), instances);
  // Valid UTF-8, the common case, is parsed in place without a copy and without a pass of its
  // own: the lexer checks the texts where bytes above 0x7F may stand, and the parser the part
  // after the end it did not read. Text that turns out otherwise is decoded and parsed again.
  std::string_view body = bytes;
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  {
    parser::Parser parser(body, instances == Instances::skip_malformed);
    auto parsed = parser.run();
    // A successful parse has seen enough for the parser to answer for the encoding. A failed one
    // may have stopped early, so the whole body is checked: if it is valid UTF-8 the error is
    // genuine and is returned, otherwise the text is decoded and parsed again.
    if (parsed ? parser.text_is_utf8() : orvalinth_encoding::is_utf8(body)) return parsed;
  }
  orvalinth_encoding::DecodedText decoded = orvalinth_encoding::decode_text(bytes);
  auto parsed = parse(decoded.text, instances);
  if (parsed) parsed->encoding_note_ = std::move(decoded.note);
  return parsed;
}

// Finds a record by instance id through one of three layouts: a consecutive run, a table indexed
// by id, or a hash table. An unknown id gives nullopt.
std::optional<EntityRef> StepModel::entity(EntityId id) const {
  if (const auto* dense = std::get_if<DenseIndex>(&id_index_)) {
    // Without slots, the ids run consecutively in record order. With first 10 and run 5, id 12 is
    // at position 2, while id 15 gives 5 and is refused.
    if (dense->slots.empty()) {
      if (id < dense->first || id - dense->first >= dense->run) return std::nullopt;
      return EntityRef(*this, static_cast<std::uint32_t>(id - dense->first));
    }
    if (id >= dense->slots.size() || dense->slots[id] == 0xFFFFFFFFu) return std::nullopt;
    return EntityRef(*this, dense->slots[id]);
  }
  const auto& hashed = std::get<HashedIndex>(id_index_);
  if (hashed.slots.empty()) return std::nullopt;
  // The mask replaces a modulo, which needs a slot count that is a power of two.
  const std::size_t mask = hashed.slots.size() - 1;
  // Linear probing from the id's home slot, wrapping at the end. Slots hold only positions, so the
  // id is compared in the record itself. The search for an absent id ends at an empty slot, so the
  // table must never be completely full.
  for (std::size_t i = hashed.home(id);; i = (i + 1) & mask) {
    std::uint32_t position = hashed.slots[i];
    if (position == 0xFFFFFFFFu) return std::nullopt;
    if (records_[position].id == id) return EntityRef(*this, position);
  }
}

// Sums memory by element counts for used and by capacities for reserved. Names and attribute
// tables are counted just once, by capacity where it is known, so both figures are equal there.
Footprint StepModel::footprint() const {
  Footprint f;
  f.value_count = values_.size();
  f.values = {values_.size() * sizeof(Value), values_.capacity() * sizeof(Value)};
  f.records = {records_.size() * sizeof(EntityRecord), records_.capacity() * sizeof(EntityRecord)};
  f.texts = {text_.size(), text_.capacity()};
  std::visit(orvalinth::overloaded{
                 [&](const DenseIndex& d) {
                   f.id_index = {d.slots.size() * sizeof(std::uint32_t), d.slots.capacity() * sizeof(std::uint32_t)};
                 },
                 [&](const HashedIndex& h) {
                   f.id_index = {h.slots.size() * sizeof(std::uint32_t), h.slots.capacity() * sizeof(std::uint32_t)};
                 }},
             id_index_);
  f.type_lists = {type_starts_.size() * sizeof(std::uint64_t) + type_positions_.size() * sizeof(std::uint32_t),
                  type_starts_.capacity() * sizeof(std::uint64_t) + type_positions_.capacity() * sizeof(std::uint32_t)};
  f.names.used = f.names.reserved = type_names_.bytes() + enum_names_.bytes() + header_.capacity() * sizeof(HeaderEntry);
  for (const auto* table : {&attr_names_, &part_attr_names_}) {
    f.attributes.used += table->capacity() * sizeof((*table)[0]);
    for (const auto& names : *table) {
      f.attributes.used += names.capacity() * sizeof(std::string);
      // Strings with a capacity of up to 15 are taken to live inside the string object, which is
      // already counted; longer ones add their buffer and its terminator.
      for (const std::string& n : names) f.attributes.used += n.capacity() > 15 ? n.capacity() + 1 : 0;
    }
  }
  f.attributes.reserved = f.attributes.used;
  return f;
}

std::span<const Value> StepModel::values(std::uint32_t first, std::uint32_t count) const noexcept {
  // The sum is widened to 64 bits because first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits
  // and pass. A range outside values_ gives an empty span.
  if (static_cast<std::uint64_t>(first) + count > values_.size()) return {};
  return std::span<const Value>(values_).subspan(first, count);
}

std::span<const std::uint32_t> StepModel::type_list(std::string_view type) const {
  // Symbols are matched exactly, so the query is put in upper case first. Once bind has renamed a
  // short name, its instances are found under the full name instead.
  std::string upper = orvalinth::to_upper_ascii(type);
  const Sym* sym = type_names_.find(upper);
  if (!sym) return {};
  return type_list(static_cast<std::size_t>(*sym));
}

Entities StepModel::by_type(std::string_view type) const { return Entities(*this, type_list(type)); }

std::size_t StepModel::count_by_type(std::string_view type) const { return type_list(type).size(); }

// Returns the entity itself followed by its direct and indirect subtypes, each once. Without a
// bound schema the result is the entity alone.
std::vector<std::string> StepModel::subtypes_of(std::string_view entity) const {
  std::vector<std::string> result{std::string(entity)};
  if (!schema_) return result;
  std::vector<std::string> seen{orvalinth::to_lower_ascii(entity)};
  std::vector<std::string> work{std::string(entity)};
  while (!work.empty()) {
    std::string name = std::move(work.back());
    work.pop_back();
    for (std::string& sub : schema_->direct_subtypes(0, name)) {
      std::string lower = orvalinth::to_lower_ascii(sub);
      // An entity reachable through two supertypes is met twice; skipping names already seen lists
      // it once and keeps the walk finite.
      if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
      seen.push_back(std::move(lower));
      // The copy must come before the next line moves sub away.
      result.push_back(sub);
      work.push_back(std::move(sub));
    }
  }
  return result;
}

Entities StepModel::by_supertype(std::string_view entity) const {
  std::vector<std::uint32_t> positions;
  for (const std::string& name : subtypes_of(entity)) {
    auto list = type_list(name);
    positions.insert(positions.end(), list.begin(), list.end());
  }
  // The lists are joined type by type, so sorting restores record order and brings together the
  // repeats of a record listed under several types, which unique then drops.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return Entities(*this, std::move(positions));
}

// Gives nullopt when the header has no such entry, unlike an entry without parameters, which gives
// an empty span. The first entry of that name wins.
std::optional<std::span<const Value>> StepModel::header_values(std::string_view name) const {
  std::string upper = orvalinth::to_upper_ascii(name);
  const Sym* sym = type_names_.find(upper);
  if (!sym) return std::nullopt;
  for (const HeaderEntry& h : header_)
    if (h.name == *sym) return values(h.first, h.count);
  return std::nullopt;
}

// Accepts strings given directly or one list deep, so FILE_SCHEMA(('A','B')) and
// FILE_SCHEMA('A','B') both give A and B. Other values are passed over.
std::vector<std::string> StepModel::schema_names() const {
  std::vector<std::string> names;
  auto params = header_values("FILE_SCHEMA");
  if (!params) return names;
  for (const Value& v : *params) {
    if (v.kind() == ValueKind::str) {
      names.emplace_back(text(*v.as_text()));
    } else if (v.kind() == ValueKind::list) {
      for (const Value& e : values(*v.as_span()))
        if (e.kind() == ValueKind::str) names.emplace_back(text(*e.as_text()));
    }
  }
  return names;
}

std::optional<std::string_view> StepModel::value_str(const Value& value) const {
  switch (value.kind()) {
    case ValueKind::str:
    case ValueKind::binary:
      return text(*value.as_text());
    case ValueKind::enum_: {
      Sym sym = *value.as_sym();
      if (sym >= enum_names_.size()) return std::nullopt;
      return std::string_view(enum_names_.name(sym));
    }
    default:
      return std::nullopt;
  }
}

// ---- EntityRef ----

const EntityRecord& EntityRef::record() const { return model_->records_.at(pos_); }

std::string_view EntityRef::type_name() const { return model_->type_names_.name(record().type_sym); }

std::span<const Value> EntityRef::params() const {
  const EntityRecord& r = record();
  return model_->values(r.first, r.count);
}

// A simple record yields one pair of its type and parameters. In a complex record each parameter
// is itself a part, carrying a type symbol and a span of values.
std::vector<std::pair<std::string_view, std::span<const Value>>> EntityRef::parts() const {
  std::vector<std::pair<std::string_view, std::span<const Value>>> out;
  const EntityRecord& r = record();
  if (!r.complex) {
    out.emplace_back(type_name(), params());
    return out;
  }
  for (const Value& part : params()) {
    auto sym = part.as_sym();
    auto span = part.as_span();
    if (!sym || !span) continue;
    out.emplace_back(model_->type_names_.name(*sym), model_->values(*span));
  }
  return out;
}

namespace {
std::optional<std::size_t> position_of(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (orvalinth::eq_ignore_ascii_case(names[i], name)) return i;
  return std::nullopt;
}
}  // namespace

// Finds the attribute's position in the tables bind filled and reads the value at that position.
// Gives nullopt when the name is unknown or the record has fewer values than the schema has
// attributes.
std::optional<Value> EntityRef::attr(std::string_view name) const {
  const EntityRecord& r = record();
  const StepModel& m = *model_;
  if (!r.complex) {
    if (r.type_sym >= m.attr_names_.size()) return std::nullopt;
    auto j = position_of(m.attr_names_[r.type_sym], name);
    if (!j || *j >= r.count) return std::nullopt;
    return m.values_[r.first + *j];
  }
  for (const Value& part : params()) {
    auto sym = part.as_sym();
    auto span = part.as_span();
    if (!sym || !span || *sym >= m.part_attr_names_.size()) continue;
    auto i = position_of(m.part_attr_names_[*sym], name);
    if (!i) continue;
    // The first part that declares the name decides; if its value is absent, later parts are not
    // tried.
    if (*i >= span->count) return std::nullopt;
    return m.values_[span->first + *i];
  }
  return std::nullopt;
}

std::optional<EntityRef> EntityRef::attr_entity(std::string_view name) const {
  auto v = attr(name);
  if (!v) return std::nullopt;
  return resolve(*v);
}

std::optional<double> EntityRef::attr_f64(std::string_view name) const {
  auto v = attr(name);
  if (!v) return std::nullopt;
  return v->as_number();
}

std::optional<std::string_view> EntityRef::attr_str(std::string_view name) const {
  auto v = attr(name);
  if (!v) return std::nullopt;
  return model_->value_str(*v);
}

// Follows a reference value to its record; a value that is not a reference, or one to an id the
// model does not hold, gives nullopt.
std::optional<EntityRef> EntityRef::resolve(const Value& value) const {
  auto id = value.as_ref();
  if (!id) return std::nullopt;
  return model_->entity(*id);
}

}  // namespace orvalinth_step::model
