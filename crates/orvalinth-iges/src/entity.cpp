/*
 * Turns the cards of an IGES file into entities, each joining a pair of directory cards with the
 * parameter values they point at. The parameter cards are first gathered into records keyed by the
 * sequence number of their first card; then the directory pairs are walked and each record is
 * looked up by its pointer. Directory fields that cannot be read fall back to a default, while an
 * odd number of directory cards or a record that fails to parse ends the read with an error. Type
 * numbers are turned into words separately, by a plain lookup.
 */
#include "orvalinth_iges/entity.hpp"

#include <array>
#include <charconv>
#include <map>
#include <set>

#include "orvalinth/text.hpp"

namespace orvalinth_iges::entity {

namespace {

// Field k (1-based, 1 to 9) of a directory card: its 8 columns, trimmed.
std::string_view field(const card::Card& c, std::size_t k) noexcept {
  // The range counts from 0 and leaves out its end: k = 2 gives 8 to 16, which is columns 9 to 16.
  return orvalinth::trim(card::chars(c.text, (k - 1) * 8, k * 8));
}

// The whole field must be a number that fits T. Parsing that stops early, as at the point of
// "12.5", gives nothing, and so do a blank field, a minus sign and an overflow. The caller picks
// the default.
template <class T>
std::optional<T> unsigned_field(std::string_view f) noexcept {
  // std::from_chars accepts no leading plus sign, so "+7" has to lose it first.
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  if (f.empty() || f[0] == '-') return std::nullopt;
  T v{};
  auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (error != std::errc{} || end != f.data() + f.size()) return std::nullopt;
  return v;
}

// Keeps a minus sign, which matters for the colour field: a negative colour is a pointer to a
// colour definition.
std::optional<std::int64_t> signed_field(std::string_view f) noexcept {
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  if (f.empty() || f[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (error != std::errc{} || end != f.data() + f.size()) return std::nullopt;
  return v;
}

// The status number's four two-digit parts: blank, subordinate, use, hierarchy.
std::array<std::uint8_t, 4> status_of(std::string_view f) noexcept {
  std::string digits;
  for (char c : f)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() > 8) digits = digits.substr(digits.size() - 8);
  // Missing leading zeros are put back on the left: "10000" becomes "00010000", which splits into
  // 0, 1, 0 and 0. A blank field gives four zeros.
  digits.insert(0, 8 - digits.size(), '0');
  std::array<std::uint8_t, 4> out{};
  for (std::size_t k = 0; k < 4; ++k)
    out[k] = static_cast<std::uint8_t>((digits[2 * k] - '0') * 10 + (digits[2 * k + 1] - '0'));
  return out;
}

}  // namespace

orvalinth::Result<std::vector<Entity>, std::string> read(std::span<const card::Card> cards,
                                                         char32_t parameter_delimiter, char32_t record_delimiter) {
  std::vector<const card::Card*> directory;
  for (const auto& c : cards)
    if (c.section == card::Section::directory) directory.push_back(&c);
  if (directory.size() % 2 != 0)
    return orvalinth::unexpected("the directory has " + std::to_string(directory.size()) +
                                 " cards, which is not a whole number of entries");

  // Parameter records: a record runs from its first card through the card whose columns 1-64
  // hold the record delimiter. After the delimiter, cards whose back pointer (columns 65-72)
  // repeats the closed record's are comment text that some writers continue there.
  // A card that a directory entry points at always starts a record, whatever its back pointer.
  std::set<std::uint64_t> pointed;
  // The pointer stands in field 2 of the first card of each pair. The set has to be complete
  // before the parameter cards are walked, since it decides whether a card after a closed record
  // is comment or data.
  for (std::size_t i = 0; i < directory.size(); i += 2)
    if (auto p = unsigned_field<std::uint64_t>(field(*directory[i], 2))) pointed.insert(*p);
  std::map<std::uint64_t, std::vector<value::Value>> records;
  std::string accumulated;
  std::optional<std::uint64_t> key;
  std::string closed_pointer;
  std::string delimiter;
  orvalinth::utf8_push(delimiter, record_delimiter);
  // Closes the open record: parses its text, files it under its key and clears the state for the
  // next one. The first value, the entity type number in IGES parameter data, is dropped, so
  // params[0] is the value after it. A later record with the same key replaces the earlier one. An
  // empty result means success.
  const auto store = [&]() -> std::optional<std::string> {
    auto values = value::parse(accumulated, parameter_delimiter, record_delimiter);
    if (!values) return values.error();
    if (!values->empty()) values->erase(values->begin());
    records[key.value_or(0)] = std::move(*values);
    accumulated.clear();
    key.reset();
    return std::nullopt;
  };
  for (const auto& c : cards) {
    if (c.section != card::Section::parameter) continue;
    const std::string_view data = card::first_chars(c.text, 64);
    const std::string_view pointer = orvalinth::trim(card::chars(c.text, 64, 72));
    if (!key) {
      // Say a record closes on card 5 with back pointer 3. Card 6 with pointer 3 is skipped unless
      // a directory entry points at 6, while a card with pointer 9 opens a new record. A blank
      // back pointer never causes a skip.
      if (!closed_pointer.empty() && pointer == closed_pointer && !pointed.contains(c.sequence)) continue;
      key = c.sequence;
    }
    closed_pointer.clear();
    // Cards are joined with nothing between them, so a value may run on from one card to the next.
    accumulated.append(data);
    if (data.find(delimiter) != std::string_view::npos) {
      if (auto failed = store()) return orvalinth::unexpected(std::move(*failed));
      closed_pointer = std::string(pointer);
    }
  }
  // A last record without its delimiter is still stored if it holds more than white space. A
  // record that was closed has no key left, so it is not stored twice.
  if (key && !orvalinth::trim(accumulated).empty()) {
    if (auto failed = store()) return orvalinth::unexpected(std::move(*failed));
  }

  std::vector<Entity> entities;
  entities.reserve(directory.size() / 2);
  for (std::size_t i = 0; i + 1 < directory.size(); i += 2) {
    const card::Card& a = *directory[i];
    const card::Card& b = *directory[i + 1];
    Entity e;
    e.kind = unsigned_field<std::uint32_t>(field(a, 1)).value_or(0);
    const std::uint64_t pointer = unsigned_field<std::uint64_t>(field(a, 2)).value_or(0);
    e.level = signed_field(field(a, 5)).value_or(0);
    // Both 0 and an unreadable field mean no transformation, and e.transform keeps its default.
    if (auto t = unsigned_field<std::uint64_t>(field(a, 7)); t && *t != 0) e.transform = *t;
    const auto status = status_of(field(a, 9));
    e.blanked = status[0] == 1;
    e.subordinate = status[1];
    e.use_flag = status[2];
    e.hierarchy = status[3];
    e.colour = signed_field(field(b, 3)).value_or(0);
    e.form = unsigned_field<std::uint32_t>(field(b, 5)).value_or(0);
    e.label = std::string(field(b, 8));
    e.subscript = signed_field(field(b, 9)).value_or(0);
    e.sequence = a.sequence;
    // The values are copied, not moved, because more than one entry may name the same record. A
    // pointer that matches no record is not an error.
    if (auto found = records.find(pointer); found != records.end()) e.params = found->second;
    entities.push_back(std::move(e));
  }
  return entities;
}

// Numbers that are not listed give "unknown". An entry with an unreadable type field was stored as
// 0, so it is called "null" as well. The views refer to string literals and stay valid.
std::string_view kind_name(std::uint32_t kind) noexcept {
  switch (kind) {
    case 0: return "null";
    case 100: return "circular arc";
    case 102: return "composite curve";
    case 104: return "conic arc";
    case 106: return "copious data";
    case 108: return "plane";
    case 110: return "line";
    case 112: return "parametric spline curve";
    case 114: return "parametric spline surface";
    case 116: return "point";
    case 118: return "ruled surface";
    case 120: return "surface of revolution";
    case 122: return "tabulated cylinder";
    case 124: return "transformation matrix";
    case 126: return "rational B-spline curve";
    case 128: return "rational B-spline surface";
    case 130: return "offset curve";
    case 140: return "offset surface";
    case 141: return "boundary";
    case 142: return "curve on a parametric surface";
    case 143: return "bounded surface";
    case 144: return "trimmed parametric surface";
    case 186: return "manifold solid B-rep object";
    case 190: return "plane surface";
    case 192: return "right circular cylindrical surface";
    case 194: return "right circular conical surface";
    case 196: return "spherical surface";
    case 198: return "toroidal surface";
    case 308: return "subfigure definition";
    case 314: return "colour definition";
    case 402: return "associativity instance";
    case 406: return "property";
    case 408: return "singular subfigure instance";
    case 502: return "vertex list";
    case 504: return "edge list";
    case 508: return "loop";
    case 510: return "face";
    case 512: return "shell";
    case 514: return "manifold solid";
    default: return "unknown";
  }
}

}  // namespace orvalinth_iges::entity
