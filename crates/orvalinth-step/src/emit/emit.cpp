/*
 * Writes STEP Part 21 text: single values, entity records and finally a whole exchange file. The
 * emitter looks an entity up in the model, lays the given values out in the schema's attribute
 * order, and writes each through write_val, which recurses into lists and typed values. Finished
 * instances gather in data_ and take their numbers from next_; a refused one leaves both as they
 * were. The finish calls put the header in front of data_ and use the emitter up, so they come
 * last.
 */
#include "orvalinth_step/emit.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_step::emit {

namespace {

using orvalinth::unexpected;

// Changes a to z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unaltered.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// For non-finite numbers only: any positive value comes out as "inf" and anything else that is not
// NaN as "-inf".
std::string number_shown(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "inf" : "-inf";
}

// Takes the top four bits first and keeps leading zeros, so 0xE9 gives "00E9". Bits above the low
// 16 are dropped, so larger code points must be split beforehand.
void append_hex4(std::string& out, unsigned unit) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 character at `i`, advancing it; malformed bytes give U+FFFD one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Plain char may be signed; without the cast a byte such as 0xC3 would turn negative and upset
  // the range tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned b0 = byte(i);
  int extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    // A continuation byte with no lead (0x80 to 0xBF) or a byte from 0xF8 up cannot start a
    // character.
    ++i;
    return 0xFFFD;
  }
  // i + extra is the index of the character's last byte. When the text ends before it, only the
  // lead byte is consumed, so the bytes left over are decoded again by themselves.
  if (i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
  // `least` is indexed by the number of continuation bytes. C0 80 decodes to 0, below the two-byte
  // minimum 0x80, so it is rejected, and the 80 then yields a second U+FFFD.
  if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

// Ids 1 and 2 are written as (#1,#2); an empty span becomes an empty list, written (), and not a
// null.
Val Val::refs(std::span<const Id> ids) {
  std::vector<Val> items;
  items.reserve(ids.size());
  for (const Id id : ids) items.push_back(Val::ref(id));
  return Val::list(std::move(items));
}

// NaN and infinities are accepted here; the refusal comes only when write_val reaches the item.
Val Val::reals(std::span<const double> xs) {
  std::vector<Val> items;
  items.reserve(xs.size());
  for (const double x : xs) items.push_back(Val::real(x));
  return Val::list(std::move(items));
}

Val Val::integers(std::span<const std::int64_t> is) {
  std::vector<Val> items;
  items.reserve(is.size());
  for (const std::int64_t i : is) items.push_back(Val::integer(i));
  return Val::list(std::move(items));
}

// There is no catch-all lambda, so a new kind of refusal needs its own one here before the visit
// compiles.
std::string EmitError::message() const {
  return std::visit(
      orvalinth::overloaded{
          [](const refusal::UnknownEntity& e) { return "the schema has no entity " + e.entity; },
          [](const refusal::UnknownAttribute& e) { return e.entity + " has no attribute " + e.attribute; },
          [](const refusal::GivenTwice& e) { return e.entity + "." + e.attribute + " was given twice"; },
          [](const refusal::NotGiven& e) {
            return e.entity + "." + e.attribute + " is not OPTIONAL and was not given";
          },
          [](const refusal::Unexpressible& e) {
            return e.entity + "." + e.attribute + " is " + number_shown(e.value) + ", which Part 21 cannot express";
          },
          [](const refusal::EmptyComplex&) { return std::string("a complex instance must have at least one part"); },
          [](const refusal::RepeatedPart& e) { return e.entity + " appears twice in one complex instance"; }},
      static_cast<const EmitErrorKind&>(*this));
}

void append_real(std::string& out, double x) {
  // The shortest digits that read back as x, laid out as `orvalinth::debug` lays them out, with
  // STEP's changes: no digit after a bare point ("1." for "1.0"), "E" for "e" with a point
  // always in the mantissa ("1.E-5").
  if (!std::isfinite(x)) {
    out += orvalinth::debug(x);  // never written: the emitter refuses such numbers
    out += '.';
    return;
  }
  // Negative zero also equals 0, hence the sign is read with signbit rather than by comparison.
  if (x == 0) {
    out += std::signbit(x) ? "-0." : "0.";
    return;
  }
  const double a = std::fabs(x);
  const orvalinth::Digits d = orvalinth::shortest_digits(a);
  if (std::signbit(x)) out += '-';
  const std::size_t n = d.digits.size();
  // Within this range the number is written without an exponent. The digits stand for d.ddd times
  // ten to d.exponent, so the exponent tells where the point goes.
  if (a >= 1e-4 && a < 1e16) {
    // 0.05 has digits "5" and exponent -2: one zero goes between the point and the digits.
    if (d.exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
      out += d.digits;
      return;
    }
    // Count of digits before the point. 1500 has digits "15" and exponent 3, so whole is 4 and two
    // zeros are added: "1500.". 12.5 has "125" and exponent 1, so the point falls after two
    // digits.
    const auto whole = static_cast<std::size_t>(d.exponent) + 1;
    if (n <= whole) {
      out += d.digits;
      out.append(whole - n, '0');
      out += '.';
      return;
    }
    out.append(d.digits, 0, whole);
    out += '.';
    out.append(d.digits, whole, std::string::npos);
    return;
  }
  // The point is written even when a single digit leaves nothing to follow it: 1e20 becomes
  // "1.E20", 1.5e-7 becomes "1.5E-7".
  out += d.digits[0];
  out += '.';
  out.append(d.digits, 1, std::string::npos);
  out += 'E';
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, d.exponent);
  out.append(buf, end.ptr);
}

std::string real_text(double x) {
  std::string s;
  append_real(s, x);
  return s;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  std::size_t i = 0;
  bool in_group = false;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c <= 0x7E) {
      // The group must be closed before a plain character, or a reader would take that character
      // for a hex digit.
      if (in_group) {
        out += "\\X0\\";
        in_group = false;
      }
      // An apostrophe would end the string and a backslash would start a control directive, so
      // both are doubled.
      if (c == '\'') out += "''";
      else if (c == '\\') out += "\\\\";
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const char32_t cp = next_code_point(text, i);
    if (!in_group) {
      out += "\\X2\\";
      in_group = true;
    }
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      append_hex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_hex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      append_hex4(out, static_cast<unsigned>(cp));
    }
  }
  // Text that ends in a non-ASCII character still has its group open here.
  if (in_group) out += "\\X0\\";
  out += '\'';
  return out;
}

namespace {

// The largest 64-bit number has 20 digits, so the buffer suffices and the conversion result needs
// no check.
void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Only the part just added is upper-cased; `out` may already hold string literals whose case
// matters.
void append_upper(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out += s;
  for (std::size_t i = at; i < out.size(); ++i) out[i] = ascii_upper(out[i]);
}

}  // namespace

// Fails only for a non-finite real, at any depth, and returns that number as the error. Text
// written before it, such as an opened parenthesis and earlier items, stays in `out`, so the
// caller must discard it.
orvalinth::Result<orvalinth::Unit, double> write_val(std::string& out, const Val& value) {
  using R = orvalinth::Result<orvalinth::Unit, double>;
  return std::visit(
      orvalinth::overloaded{
          [&](const val::Real& r) -> R {
            if (!std::isfinite(r.v)) return unexpected(r.v);
            append_real(out, r.v);
            return orvalinth::Unit{};
          },
          [&](const val::Int& i) -> R {
            char buf[24];
            const auto end = std::to_chars(buf, buf + sizeof buf, i.v);
            out.append(buf, end.ptr);
            return orvalinth::Unit{};
          },
          [&](const val::Str& s) -> R {
            out += quoted(s.v);
            return orvalinth::Unit{};
          },
          [&](const val::Enum& e) -> R {
            out += '.';
            append_upper(out, e.v);
            out += '.';
            return orvalinth::Unit{};
          },
          [&](const val::Ref& r) -> R {
            out += '#';
            append_number(out, r.v.n);
            return orvalinth::Unit{};
          },
          [&](const val::List& l) -> R {
            out += '(';
            for (std::size_t k = 0; k < l.items.size(); ++k) {
              if (k > 0) out += ',';
              if (auto w = write_val(out, l.items[k]); !w) return w;
            }
            out += ')';
            return orvalinth::Unit{};
          },
          [&](const val::Typed& t) -> R {
            append_upper(out, t.type);
            out += '(';
            // A typed value with no inner value is written as NAME($).
            if (t.inner) {
              if (auto w = write_val(out, *t.inner); !w) return w;
            } else {
              out += '$';
            }
            out += ')';
            return orvalinth::Unit{};
          },
          [&](const val::Null&) -> R {
            out += '$';
            return orvalinth::Unit{};
          },
          [&](const val::Derived&) -> R {
            out += '*';
            return orvalinth::Unit{};
          }},
      static_cast<const ValKind&>(value));
}

namespace {

// Appends the record to `out`; on a refusal `out` may hold a partial record, which the caller
// drops.
Emitted<orvalinth::Unit> record_into(std::string& out, std::string_view entity,
                                     std::span<const AttributeSlot> attributes, std::span<const Named> values) {
  // Most entities have a handful of attributes: the slots stay on the stack.
  constexpr std::size_t few = 16;
  std::array<const Val*, few> small{};
  std::vector<const Val*> large;
  std::span<const Val*> slots;
  if (attributes.size() <= few) {
    // Both arrays start out as null pointers, and null means "not given". The span points into one
    // of them, so `large` must not be resized after this.
    slots = std::span<const Val*>(small.data(), attributes.size());
  } else {
    large.assign(attributes.size(), nullptr);
    slots = large;
  }
  // Values may come in any order; each is put in the slot of the attribute it names. Unknown and
  // repeated names are therefore found before any text is written.
  for (const Named& named : values) {
    std::size_t k = 0;
    while (k < attributes.size() && !same_ignoring_case(attributes[k].name, named.name)) ++k;
    if (k == attributes.size())
      return unexpected(refusal::UnknownAttribute{std::string(entity), std::string(named.name)});
    // Names match without regard to case, so "Name" and "NAME" in one call are a repeat. A value
    // given as Null fills its slot too, and is written as $ even where the attribute is not
    // OPTIONAL.
    if (slots[k] != nullptr)
      return unexpected(refusal::GivenTwice{std::string(entity), std::string(attributes[k].name)});
    slots[k] = &named.value;
  }
  append_upper(out, entity);
  out += '(';
  for (std::size_t k = 0; k < attributes.size(); ++k) {
    if (k > 0) out += ',';
    if (slots[k] != nullptr) {
      // write_val knows only the bad number; the entity and attribute names are added here.
      if (auto w = write_val(out, *slots[k]); !w)
        return unexpected(refusal::Unexpressible{std::string(entity), std::string(attributes[k].name), w.error()});
    } else if (attributes[k].optional) {
      out += '$';
    } else {
      return unexpected(refusal::NotGiven{std::string(entity), std::string(attributes[k].name)});
    }
  }
  out += ')';
  return orvalinth::Unit{};
}

}  // namespace

Emitted<std::string> record(std::string_view entity, std::span<const AttributeSlot> attributes,
                            std::span<const Named> values) {
  std::string out;
  if (auto r = record_into(out, entity, attributes, values); !r) return unexpected(std::move(r).error());
  return out;
}

// The model is kept by pointer and must outlive the emitter. The schema name is not compared with
// the model; it is used only for FILE_SCHEMA.
Emitter::Emitter(const orvalinth_express::model::Model& model, std::string schema)
    : schema_(std::move(schema)), model_(&model) {}

// Takes the text as it comes, without checking it, and always uses up a number.
Id Emitter::append(std::string_view record_text) {
  const Id id{next_++};
  data_ += '#';
  append_number(data_, id.n);
  data_ += '=';
  data_ += record_text;
  data_ += ";\n";
  return id;
}

// The attribute list of an entity is built once and kept in slots_. An unknown name gives nullptr
// and is not remembered, so it is looked up in the model again each time.
const std::vector<AttributeSlot>* Emitter::slots_of(std::string_view entity) {
  if (auto found = slots_.find(entity); found != slots_.end()) return &found->second;
  if (model_->entity(0, entity) == nullptr) return nullptr;
  const auto resolved = model_->resolved_attributes(0, entity);
  std::vector<AttributeSlot> attributes;
  attributes.reserve(resolved.size());
  for (const auto& r : resolved) attributes.push_back({r.attribute->name, r.attribute->optional});
  return &slots_.emplace(std::string(entity), std::move(attributes)).first->second;
}

Emitted<Id> Emitter::add(std::string_view entity, std::span<const Named> values) {
  const std::vector<AttributeSlot>* attributes = slots_of(entity);
  if (attributes == nullptr) return unexpected(refusal::UnknownEntity{std::string(entity)});
  // The record is written in place; a refusal takes it back out.
  const std::size_t before = data_.size();
  // The number is written from next_ but taken only on success, at the return, so a refused record
  // leaves no gap in the numbering.
  data_ += '#';
  append_number(data_, next_);
  data_ += '=';
  if (auto r = record_into(data_, entity, *attributes, values); !r) {
    data_.resize(before);
    return unexpected(std::move(r).error());
  }
  data_ += ";\n";
  return Id{next_++};
}

// Parts are rendered into their own strings and data_ is touched only by the final append, so a
// refusal has nothing to undo.
Emitted<Id> Emitter::add_complex(std::span<const Part> parts) {
  if (parts.empty()) return unexpected(refusal::EmptyComplex{});
  std::vector<std::pair<std::string, std::string>> rendered;  // (upper-cased name, record)
  rendered.reserve(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto* declared = model_->entity(0, parts[p].entity);
    if (declared == nullptr) return unexpected(refusal::UnknownEntity{std::string(parts[p].entity)});
    for (std::size_t q = 0; q < p; ++q)
      if (same_ignoring_case(parts[q].entity, parts[p].entity))
        return unexpected(refusal::RepeatedPart{std::string(parts[p].entity)});
    // In a complex instance each part carries just the attributes its own entity declares, so this
    // reads the declaration instead of the resolved list that slots_of keeps.
    std::vector<AttributeSlot> attributes;
    attributes.reserve(declared->attributes.size());
    for (const auto& a : declared->attributes) attributes.push_back({a.name, a.optional});
    auto text = record(parts[p].entity, attributes, parts[p].values);
    if (!text) return unexpected(std::move(text).error());
    rendered.emplace_back(upper(parts[p].entity), std::move(*text));
  }
  // Part 21 wants the parts in alphabetical order of their names. Repeats are already refused, so
  // the caller's order has no effect on the result.
  std::stable_sort(rendered.begin(), rendered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string joined = "(";
  // Parts follow one another without commas: B and A given in that order come out as
  // (A(...)B(...)).
  for (const auto& part : rendered) joined += part.second;
  joined += ')';
  return append(joined);
}

// Gives UTC without a zone mark; times before 1970 are written as 1970-01-01T00:00:00.
std::string time_stamp(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  const std::int64_t days = unix_seconds / 86400;
  const std::int64_t rest = unix_seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian; eras of 400 years).
  const std::int64_t z = days + 719468;
  // An era is 146097 days, and days are counted from 1 March of year 0. With years starting in
  // March, the leap day is the last day of its year.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // The divisions take the leap days out before dividing by 365. For 29 February 2000 (day 11016),
  // era is 4 and doe 146096, which gives yoe 399; without the corrections it would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and 153 is the length of five months in a row from March.
  // Continuing the example, doy 365 gives mp 11 and day 29, thus month 2.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the example's 1999 becomes
  // 2000.
  if (month <= 2) ++year;
  const auto padded = [](std::int64_t v, std::size_t width) {
    std::string s = std::to_string(v);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
  };
  std::string out = padded(year, 4);
  out += '-';
  out += padded(month, 2);
  out += '-';
  out += padded(day, 2);
  out += 'T';
  out += padded(rest / 3600, 2);
  out += ':';
  out += padded(rest / 60 % 60, 2);
  out += ':';
  out += padded(rest % 60, 2);
  return out;
}

// Stamps the current time, so equal input gives different files; pass the seconds to the other
// overload for repeatable output.
std::string Emitter::finish(std::string_view description, std::string_view file_name) && {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return std::move(*this).finish(description, file_name, static_cast<std::int64_t>(seconds));
}

std::string Emitter::finish(std::string_view description, std::string_view file_name, std::int64_t unix_seconds) && {
  std::string head = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((";
  head += quoted(description);
  head += "),'2;1');\nFILE_NAME(";
  // FILE_NAME's fields go by position: name, time stamp, author, organization, preprocessor,
  // originating system, authorization.
  head += quoted(file_name);
  head += ',';
  head += quoted(time_stamp(unix_seconds));
  head += ",(''),(''),";
  head += quoted("orvalinth 0.8.0");
  head += ',';
  head += quoted("orvalinth 0.8.0");
  head += ",'');\nFILE_SCHEMA((";
  head += quoted(schema_);
  head += "));\nENDSEC;\nDATA;\n";
  // The DATA text becomes the file in place (a large one is moved within its own buffer rather
  // than copied into a new one).
  std::string out = std::move(data_);
  // The existing text moves up by the header's length; spare capacity in the buffer lets this
  // happen without a new allocation.
  out.insert(0, head);
  out += "ENDSEC;\nEND-ISO-10303-21;\n";
  return out;
}

// Growing to at least double keeps a run of small requests from reallocating each time: with
// capacity 1000, size 990 and 20 more wanted, it asks for 2000 rather than 1010.
void Emitter::reserve(std::size_t more) {
  const std::size_t wanted = data_.size() + more;
  if (data_.capacity() < wanted) data_.reserve(std::max(wanted, 2 * data_.capacity()));
}

}  // namespace orvalinth_step::emit
