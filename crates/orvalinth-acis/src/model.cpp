/*
 * Turns the text of a SAT file into a table of decoded records and answers questions about the
 * chains that link them. Input that is not UTF-8 is parsed first with one character per byte, and
 * its strings are redecoded once an encoding has been guessed from all of them. The table has two
 * levels: slot_of maps a record number to a position in slots, and slots holds the records in file
 * order. The chain walks stop at a broken or repeated link and return what they have gathered.
 */
#include "orvalinth_acis/model.hpp"

#include <limits>
#include <new>
#include <unordered_set>

#include "orvalinth/hash.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_acis/law.hpp"
#include "orvalinth_encoding/encoding.hpp"

namespace orvalinth_acis {

namespace {

using orvalinth::unexpected;

// Follows a linked list of T records from start. A link to a missing record, to a record of
// another type or to one already listed ends the walk without an error, so links 4 to 7 to 4 give
// {4, 7}.
template <class T>
std::vector<std::uint64_t> chain(const Model& model, std::optional<std::uint64_t> start,
                                 std::optional<std::uint64_t> (*next)(const T&)) {
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t, orvalinth::IdHash> seen;
  // Each step visits a new record, so the walk ends within the table's length.
  while (start) {
    const T* e = model.get<T>(start);
    if (!e || !seen.insert(*start).second) break;
    out.push_back(*start);
    start = next(*e);
  }
  return out;
}

}  // namespace

scan::Read<Model> Model::from_bytes(std::string_view bytes) {
  // The byte order mark is dropped before the scan, so it cannot become part of the first token.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (orvalinth_encoding::is_utf8(bytes)) return parse_counting(bytes, false);
  const std::string text = orvalinth_encoding::byte_for_byte(bytes);
  // One character stands for one source byte here, but a byte of 0x80 or above takes two bytes in
  // this UTF-8 text, so lengths have to be counted in characters.
  auto model = parse_counting(text, true);
  if (!model) return model;
  // These pointers reach into the model itself, so slots must not grow or move until the
  // redecoding below is done.
  std::vector<std::string*> gathered{&model->header.product, &model->header.date};
  for (std::uint32_t index : model->slot_of) {
    if (index == no_slot || !model->slots[index].entity) continue;
    auto* a = std::get_if<entity::Attribute>(&*model->slots[index].entity);
    if (!a) continue;
    std::visit(orvalinth::overloaded{
                   [](entity::Colour&) {},
                   [&](entity::Name& n) { gathered.push_back(&n.text); },
                   [&](entity::Id& n) { gathered.push_back(&n.text); },
                   [&](entity::Named& n) {
                     gathered.push_back(&n.name);
                     if (auto* t = std::get_if<entity::NamedValue::Text>(&n.value.kind)) gathered.push_back(&t->text);
                   },
               },
               a->value);
  }
  orvalinth_encoding::Detector detector;
  // All strings feed one detector before the guess, so a short text is judged with the evidence of
  // the others and the whole file gets a single encoding.
  for (const std::string* text_ptr : gathered) {
    // Each character of a byte-for-byte text stands for one byte.
    std::string raw;
    std::size_t pos = 0;
    while (pos < text_ptr->size()) raw.push_back(static_cast<char>(orvalinth::utf8_next(*text_ptr, pos)));
    detector.feed(raw);
  }
  const orvalinth_encoding::Encoding encoding = std::move(detector).guess();
  for (std::string* text_ptr : gathered) *text_ptr = encoding.redecode(*text_ptr);
  model->notes.push_back(orvalinth_encoding::note(encoding));
  return model;
}

// Scans the text, sizes the table by the largest record number, then decodes the records in file
// order. The first record that fails to decode fails the whole parse.
scan::Read<Model> Model::parse_counting(std::string_view text, bool by_characters, std::uint64_t law_budget) {
  std::uint64_t lexeme_count = 0;
  auto scanned = scan::scan_counting(text, by_characters, &lexeme_count);
  if (!scanned) return unexpected(scanned.error());
  auto& [header, records] = *scanned;
  std::uint64_t largest = 0;
  std::uint64_t line = 0;
  bool any = false;
  for (const scan::Record& r : records) {
    // With >= the line kept is that of the last record carrying the largest number, which the
    // messages below report.
    if (!any || r.number >= largest) {
      largest = r.number;
      line = r.line;
    }
    any = true;
  }
  // A largest number of 12 needs 13 entries, as 0 is an index too. At the 64-bit maximum the
  // addition would wrap to 0 and pass the bound below, so it is left out.
  const std::uint64_t slots =
      any ? (largest == std::numeric_limits<std::uint64_t>::max() ? largest : largest + 1) : 0;
  // A record number may be anything; tables are indexed by it, so it is bounded by the file.
  if (slots > orvalinth::sat_mul<std::uint64_t>(64, lexeme_count))
    return unexpected("line " + std::to_string(line) + ": a record numbered " + std::to_string(slots - 1) +
                      " cannot exist in a file with only " + std::to_string(lexeme_count) + " tokens");
  Model model;
  model.header = header;
  const std::string too_large = "line " + std::to_string(line) + ": a record numbered " + std::to_string(slots - 1) +
                                " would need a table of " + std::to_string(slots) + " entries, too large to allocate";
  // Slots are counted in 32 bits; a file of four billion records is beyond any table anyway.
  if (records.size() >= no_slot) return unexpected(too_large);
  // A count beyond what a vector can hold throws length_error and a lack of memory throws
  // bad_alloc; both become an ordinary parse error.
  try {
    model.slot_of.assign(slots, no_slot);
    model.slots.reserve(records.size());
  } catch (const std::bad_alloc&) {
    return unexpected(too_large);
  } catch (const std::length_error&) {
    return unexpected(too_large);
  }
  // This needs the whole record list and must come before the loop, because geometry::decode draws
  // on its result.
  auto blobs = geometry::blobs(records, law_budget);
  if (!blobs) return unexpected(blobs.error());
  if (auto note = blobs->unsupported_forms()) model.notes.push_back(*note);
  if (blobs->budget_spent)
    model.notes.push_back("the laws of this file need more than " + std::to_string(law_budget) +
                          " evaluations; the spline blobs past that were left unbuilt");
  for (const scan::Record& r : records) {
    const std::uint64_t n = r.number;
    if (model.slot_of[n] != no_slot)
      return unexpected("line " + std::to_string(r.line) + ": record " + std::to_string(n) + " is defined twice");
    // The position is taken before emplace_back, while size() is still the index of the new slot.
    // The cast cannot lose bits, since the record count was checked against no_slot.
    model.slot_of[n] = static_cast<std::uint32_t>(model.slots.size());
    Slot& slot = model.slots.emplace_back();
    if (!r.tokens.empty()) {
      // A leading reference is the head of the record's attribute chain; a negative one leaves the
      // slot without attributes.
      if (const auto* ref = std::get_if<scan::RefToken>(&r.tokens.front()); ref && ref->value >= 0)
        slot.attribute = static_cast<std::uint64_t>(ref->value);
    }
    // The decoders are tried in turn and the first that knows the record wins. A record none of
    // them knows keeps its slot, so its number still counts as defined and its attribute link
    // stays usable.
    auto e = entity::decode(r, header.record_version);
    if (!e) return unexpected(e.error());
    if (*e) {
      slot.entity = std::move(**e);
      continue;
    }
    // The assignment is intended: a link found here is stored and geometry decoding is skipped.
    if ((slot.next_attribute = entity::next_of_unread_attribute(r, header.record_version))) continue;
    auto g = geometry::decode(r, header.record_version, *blobs);
    if (!g) return unexpected(g.error());
    if (*g) slot.geometry = std::move(**g);
  }
  return model;
}

std::vector<std::uint64_t> Model::bodies() const {
  std::vector<std::uint64_t> out;
  // Walking slot_of gives the bodies in ascending record number, whatever their order in the file.
  for (std::uint64_t i = 0; i < slot_of.size(); ++i)
    if (get<entity::Body>(i)) out.push_back(i);
  return out;
}

std::vector<std::uint64_t> Model::lumps_of(std::uint64_t body) const {
  const auto* b = get<entity::Body>(body);
  if (!b) return {};
  return chain<entity::Lump>(*this, b->lump, [](const entity::Lump& l) { return l.next; });
}

std::vector<std::uint64_t> Model::wires_of(std::uint64_t body) const {
  const auto* b = get<entity::Body>(body);
  if (!b) return {};
  return chain<entity::Wire>(*this, b->wire, [](const entity::Wire& w) { return w.next; });
}

// The pointers returned reach into the model's slots and are valid only while the model lives
// unchanged. They come in chain order.
std::vector<const entity::AttributeValue*> Model::attributes_of(std::uint64_t record) const {
  std::vector<const entity::AttributeValue*> out;
  const Slot* s = slot(record);
  if (!s) return out;
  // Attributes of classes not read (an id, a display setting) stand in the chain between those
  // read: the walk passes over them.
  std::unordered_set<std::uint64_t, orvalinth::IdHash> seen;
  std::optional<std::uint64_t> at = s->attribute;
  // Each step visits a new record, so the walk ends within the table's length.
  while (at && seen.insert(*at).second) {
    if (const auto* a = get<entity::Attribute>(at)) {
      out.push_back(&a->value);
      at = a->next;
    } else if (const Slot* unread = slot(*at); unread && unread->next_attribute) {
      at = unread->next_attribute;
    } else {
      break;
    }
  }
  return out;
}

// Folds an attribute chain into one name, one colour and a list of properties. When several
// colours occur, the last in the chain wins.
Attributes read_attributes(const Model& model, std::uint64_t record) {
  Attributes out;
  for (const entity::AttributeValue* value : model.attributes_of(record)) {
    std::visit(orvalinth::overloaded{
                   [&](const entity::Colour& c) { out.colour = orvalinth::Rgba{c.r, c.g, c.b, 1.0f}; },
                   [&](const entity::Name& n) {
                     // A non-empty Name replaces whatever was set before, while ATTRIB_XACIS_NAME
                     // below only fills a gap, so Name wins in either order.
                     if (!n.text.empty()) out.name = n.text;
                   },
                   [&](const entity::Id& id) { out.properties.push_back(orvalinth::Property::text("id", id.text)); },
                   [&](const entity::Named& n) {
                     const auto* text = std::get_if<entity::NamedValue::Text>(&n.value.kind);
                     // Under this name only a text value is taken as a name; a number or logical
                     // falls through and becomes a property.
                     if (n.name == "ATTRIB_XACIS_NAME" && text) {
                       if (!out.name) out.name = text->text;
                       return;
                     }
                     orvalinth::Value v = std::visit(
                         orvalinth::overloaded{
                             [](const entity::NamedValue::Real& r) { return orvalinth::Value::real(r.value); },
                             [](const entity::NamedValue::Integer& i) { return orvalinth::Value::integer(i.value); },
                             [](const entity::NamedValue::Logical& l) { return orvalinth::Value::boolean(l.value); },
                             [](const entity::NamedValue::Text& t) { return orvalinth::Value::text(t.text); },
                         },
                         n.value.kind);
                     out.properties.push_back({n.name, std::move(v)});
                   },
               },
               *value);
  }
  return out;
}

}  // namespace orvalinth_acis
