/*
 * Builds a model from the bytes of an IGES file and answers questions about its units and
 * entities. Bytes become text first; the text is split into cards, then the global section is
 * read, and the entities come last because the global section sets their delimiters. Input that is
 * not UTF-8 is parsed with one character for each byte, and its strings are decoded afterwards
 * under a single guessed encoding. The unit conversion and the note about it choose the unit
 * separately and must stay in step, or the note would name a unit that was not used.
 */
#include "orvalinth_iges/model.hpp"

#include <cmath>

#include "orvalinth/text.hpp"
#include "orvalinth_encoding/encoding.hpp"
#include "orvalinth_iges/card.hpp"

namespace orvalinth_iges {

namespace {

using value::Value;

// An empty result means that the flag alone gives no unit. Each name returned here must be known
// to metres_of_name, because metres_per_unit dereferences that result without a check; a new unit
// has to be added in both.
std::string_view flag_unit(std::int64_t flag) noexcept {
  switch (flag) {
    case 1: return "INCH";
    case 2: return "MM";
    case 4: return "FT";
    case 5: return "MI";
    case 6: return "M";
    case 7: return "KM";
    case 8: return "MIL";
    case 9: return "UM";
    case 10: return "CM";
    case 11: return "UIN";
    default: return "";
  }
}

// Matches the start of a one-character Hollerith string such as "1H,". The size test guarantees
// that s[2], the character itself, is there for the caller.
bool starts_1h(std::u32string_view s) noexcept { return s.size() > 2 && s[0] == '1' && (s[1] == 'H' || s[1] == 'h'); }

// The two delimiters are needed to split everything else, so they are peeled off by hand. In
// "1H,,1H;,5Hmodel" the first three characters set the comma, the next comma is dropped, "1H;"
// sets the semicolon, another comma is dropped, and value::parse starts at "5Hmodel", which is
// parameter 3. A blank section returns the defaults without an error.
orvalinth::Result<Global, std::string> read_global(std::string_view text) {
  Global g;
  if (orvalinth::trim(text).empty()) return g;
  std::u32string chars;
  // Decoding to whole characters makes a delimiter outside ASCII a single element, so rest[2]
  // takes all of it.
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(orvalinth::utf8_next(text, pos));
  std::u32string_view rest = chars;
  if (starts_1h(rest)) {
    g.parameter_delimiter = rest[2];
    rest.remove_prefix(3);
  }
  // When a delimiter is left out, only its separator stands here; dropping it keeps the default in
  // force and the parameters in their places.
  if (!rest.empty() && rest[0] == g.parameter_delimiter) rest.remove_prefix(1);
  if (starts_1h(rest)) {
    g.record_delimiter = rest[2];
    rest.remove_prefix(3);
  }
  if (!rest.empty() && rest[0] == g.parameter_delimiter) rest.remove_prefix(1);
  std::string tail;
  for (char32_t c : rest) orvalinth::utf8_push(tail, c);
  auto values = value::parse(tail, g.parameter_delimiter, g.record_delimiter);
  if (!values) return orvalinth::unexpected(values.error());
  const std::vector<Value>& v = *values;
  const auto text_of = [&](std::size_t parameter) {
    // The list starts at parameter 3, hence the subtraction. The reads below that do not go
    // through text_of give the index itself: 10 is parameter 13 and 11 is parameter 14.
    const std::string* t = value::text_at(v, parameter - 3);
    return t != nullptr ? *t : std::string();
  };
  g.product_id = text_of(3);
  g.file_name = text_of(4);
  g.native_system_id = text_of(5);
  g.preprocessor_version = text_of(6);
  g.author = text_of(21);
  g.organization = text_of(22);
  g.model_scale = value::number_at(v, 10).value_or(1.0);
  g.resolution = value::number_at(v, 16).value_or(0.0);
  g.max_coordinate = value::number_at(v, 17).value_or(0.0);
  g.version = value::integer_at(v, 20).value_or(0);
  g.units_flag = value::integer_at(v, 11);
  if (const std::string* name = value::text_at(v, 12); name != nullptr && !name->empty()) {
    g.units_name = *name;
  } else if (v.size() >= 12) {
    // Reached when the list extends to the flag at index 11 but gives no name. A blank flag stands
    // for inches, and a flag that names no unit leaves the name empty.
    g.units_name = g.units_flag ? std::string(flag_unit(*g.units_flag)) : std::string("INCH");
  }
  return g;
}

}  // namespace

// Case and outer white space do not matter. A blank name counts as metres here, so the callers
// below test for blank first. MIL is a thousandth of an inch (0.0254 / 1000 = 2.54e-5), while MI
// is the mile.
std::optional<double> metres_of_name(std::string_view name) {
  const std::string n = orvalinth::to_upper_ascii(orvalinth::trim(name));
  if (n.empty() || n == "M") return 1.0;
  if (n == "IN" || n == "INCH" || n == "INCHES") return 0.0254;
  if (n == "MM") return 0.001;
  if (n == "CM") return 0.01;
  if (n == "FT" || n == "FEET") return 0.3048;
  if (n == "MI" || n == "MILES") return 1609.344;
  if (n == "KM") return 1000.0;
  if (n == "UM" || n == "MICRONS") return 1e-6;
  if (n == "MIL" || n == "MILS") return 2.54e-5;
  if (n == "UIN") return 2.54e-8;
  return std::nullopt;
}

// The units a file states: a known name, else the flag's unit. A flag of 0, outside 1 to 11, or
// 3 (which defers to a name) without a usable name would leave the reader guessing; IGES makes
// the inch the default, and OpenCASCADE reads such files in inches too, so this reader does.
double Global::metres_per_unit() const {
  const std::string_view name = orvalinth::trim(units_name);
  if (!name.empty()) {
    // An unknown name falls through to the flag: "FURLONG" with flag 2 gives 0.001, and with flag
    // 3 it gives 0.0254.
    if (auto m = metres_of_name(name)) return *m;
  }
  if (units_flag) {
    const std::string_view flagged = flag_unit(*units_flag);
    if (!flagged.empty()) return *metres_of_name(flagged);
  }
  return 0.0254;
}

// Returns nothing when the name is known, and also when there is neither a name nor a flag,
// although inches are then used. For the name "FURLONG" with flag 2 the note says that the units
// of flag 2 (MM) are assumed.
std::optional<std::string> Global::units_note() const {
  const std::string_view name = orvalinth::trim(units_name);
  if (!name.empty() && metres_of_name(name)) return std::nullopt;
  const std::string_view flagged = units_flag ? flag_unit(*units_flag) : std::string_view();
  const std::string assumed = flagged.empty() ? std::string("inches, the IGES default")
                                              : "the units of flag " + std::to_string(*units_flag) + " (" +
                                                    std::string(flagged) + ")";
  if (!name.empty())
    return "the units name " + orvalinth::quoted(name) + " of the global section is not an IGES unit; lengths are read in " +
           assumed;
  if (units_flag)
    return "the units flag " + std::to_string(*units_flag) +
           " of the global section names no unit; lengths are read in " + assumed;
  return std::nullopt;
}

const entity::Entity* Model::find(std::int64_t pointer) const noexcept {
  if (pointer == 0) return nullptr;
  // The sign is dropped without negating the lowest 64-bit value, which would overflow. For -5
  // this is -(-4) + 1 = 5.
  const std::uint64_t sequence =
      pointer < 0 ? static_cast<std::uint64_t>(-(pointer + 1)) + 1 : static_cast<std::uint64_t>(pointer);
  return find_sequence(sequence);
}

// Null covers both an unknown number and an index entry past the end of entities. The result
// points into the entities vector, so it holds only while that vector is unchanged.
const entity::Entity* Model::find_sequence(std::uint64_t sequence) const noexcept {
  auto found = index.find(sequence);
  if (found == index.end() || found->second >= entities.size()) return nullptr;
  return &entities[found->second];
}

orvalinth::Result<Model, std::string> Model::parse(std::string_view text) {
  auto cards = card::read(text);
  if (!cards) return orvalinth::unexpected(cards.error());
  Model model;
  std::string global_text;
  for (const auto& c : *cards) {
    if (c.section == card::Section::start) model.start += c.text;
    if (c.section == card::Section::global) global_text += c.text;
  }
  // Trims trailing white space one whole character at a time. The inner loop steps back over UTF-8
  // continuation bytes (10xxxxxx) to the lead byte, so a two-byte no-break space is decoded and
  // removed as one.
  while (!model.start.empty()) {
    std::size_t pos = model.start.size() - 1;
    while (pos > 0 && (static_cast<unsigned char>(model.start[pos]) & 0xC0) == 0x80) --pos;
    std::size_t next = pos;
    if (!orvalinth::is_unicode_white_space(orvalinth::utf8_next(model.start, next))) break;
    model.start.resize(pos);
  }
  auto global = read_global(global_text);
  if (!global) return orvalinth::unexpected(global.error());
  model.global = std::move(*global);
  auto entities = entity::read(*cards, model.global.parameter_delimiter, model.global.record_delimiter);
  if (!entities) return orvalinth::unexpected(entities.error());
  model.entities = std::move(*entities);
  // If two entities share a sequence number, the later one is found.
  for (std::size_t i = 0; i < model.entities.size(); ++i) model.index[model.entities[i].sequence] = i;
  return model;
}

orvalinth::Result<Model, std::string> Model::from_bytes(std::string_view bytes) {
  if (orvalinth::utf8_valid_up_to(bytes) == bytes.size()) {
    auto model = parse(bytes);
    if (model)
      if (auto note = model->global.units_note()) model->notes.push_back(std::move(*note));
    return model;
  }
  // One character for each byte keeps the card columns in their places before the encoding is
  // known.
  auto model = parse(orvalinth_encoding::byte_for_byte(bytes));
  if (!model) return model;
  // These pointers lead into model, so its vectors must not grow or move until the last of them
  // has been written through.
  std::vector<std::string*> texts{&model->start,      &model->global.product_id,
                                  &model->global.file_name, &model->global.native_system_id,
                                  &model->global.preprocessor_version, &model->global.units_name,
                                  &model->global.author, &model->global.organization};
  for (auto& e : model->entities) {
    texts.push_back(&e.label);
    for (auto& v : e.params)
      if (auto* t = std::get_if<value::Text>(&v)) texts.push_back(&t->value);
  }
  // The texts go back to their bytes (each character one byte) for the detector.
  const auto bytes_of = [](const std::string& s) {
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) out.push_back(static_cast<char>(orvalinth::utf8_next(s, pos)));
    return out;
  };
  orvalinth_encoding::Detector detector;
  // The detector is fed every listed text before any is changed, and its one guess then applies to
  // all of them.
  for (const std::string* t : texts) detector.feed(bytes_of(*t));
  const orvalinth_encoding::Encoding encoding = std::move(detector).guess();
  for (std::string* t : texts) *t = encoding.redecode(*t);
  model->notes.push_back(orvalinth_encoding::note(encoding));
  // Made after the texts are decoded, because the note quotes the units name.
  if (auto note = model->global.units_note()) model->notes.push_back(std::move(*note));
  return model;
}

}  // namespace orvalinth_iges
