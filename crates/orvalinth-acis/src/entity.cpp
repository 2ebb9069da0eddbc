/*
 * Turns one scanned SAT record into a typed topology, transform or attribute value. The kind is
 * picked from the record name, then a Fields cursor walks the record in file order; the helpers
 * share that cursor, so an unwanted field must still be skipped before the next is read. The
 * common prefix goes through header, whose length depends on the save version. There are three
 * outcomes: an entity, an error for a handled kind that does not read, and an empty optional for a
 * kind not handled. For unhandled attributes, next_of_unread_attribute still yields the link to
 * the next one.
 */
#include "orvalinth_acis/entity.hpp"

#include <cmath>
#include <limits>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_acis::entity {

namespace {

using orvalinth::unexpected;
using scan::Fields;
using scan::Read;

std::string at(const Fields& f, std::string_view rest) {
  return "line " + std::to_string(f.line) + ": `" + orvalinth::escaped_input(f.name) + "`" + std::string(rest);
}

// Evaluates the expression once and returns its error from the enclosing function or lambda; a
// successful value is dropped, so it suits skips and header, not reads whose result is needed.
#define SAT_TRY(expr)                               \
  do {                                              \
    auto sat_try_ = (expr);                         \
    if (!sat_try_) return unexpected(sat_try_.error()); \
  } while (0)

// Only peeks: the cursor stays put, and the end of the record counts as no number.
bool is_number_word(const Fields& f) {
  const scan::Token* t = f.peek();
  const auto* w = t ? scan::word_of(*t) : nullptr;
  return w && scan::parse_number(*w).has_value();
}

Read<Ref> ref(Fields& f, std::string_view label) { return f.reference(label); }

// Steps over words until the text begins. Below version 700 an unsigned decimal word marks the
// start, and it is left unconsumed because text_field is called with the cursor still on it. From
// 700 on, numbers are passed over like other words and only a text token ends the search.
Read<std::string> skip_to_text(Fields& f, std::uint32_t version) {
  while (!f.done()) {
    const scan::Token& t = f.tokens[f.pos];
    if (const auto* w = scan::word_of(t)) {
      if (version < 700 && scan::unsigned_decimal(*w)) return f.text_field("its text");
      ++f.pos;
      continue;
    }
    if (std::holds_alternative<scan::TextToken>(t)) return f.text_field("its text");
    // A token that is neither word nor text cannot be stepped over, so the search fails here
    // instead of running on into later fields.
    return unexpected(at(f, " has " + scan::debug(t) + " where its text should be"));
  }
  return unexpected(at(f, " ends before its text"));
}

// The eight basic colours of a numbered colour attribute, in the order the numbers run: black,
// red, green, blue, cyan, yellow, magenta, white.
std::optional<Colour> basic_colour(double index) {
  static constexpr Colour table[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                     {0, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}};
  // Written as a negated range test so that NaN is turned away too, before the cast to an index. 5
  // gives {1, 1, 0}; 8 and -1 give nullopt.
  if (!(index >= 0 && index < 8)) return std::nullopt;
  return table[static_cast<std::size_t>(index)];
}

// Reads the links common to attributes, then branches on the class. The class must come from
// attribute_class, since the last numeric branch takes whatever class the earlier tests did not
// claim. Only the next link is kept; the previous link and the owner are consumed to keep the
// cursor in step.
Read<Entity> decode_attribute(Fields& f, std::string_view cls, std::uint32_t version) {
  SAT_TRY(header(f, version, Style::attribute));
  Attribute a;
  auto next = ref(f, "the next attribute");
  if (!next) return unexpected(next.error());
  a.next = *next;
  SAT_TRY(f.skip("the previous attribute"));
  SAT_TRY(f.skip("its owner"));
  if (cls == "rgb_color") {
    if (f.tokens.size() < f.pos + 3) return unexpected(at(f, " ends before its three colour channels"));
    // The channels are the last three tokens of the record, so a copy of the cursor jumps there
    // and anything between the owner and the colour is ignored. With 10 tokens and the cursor at
    // 5, reading starts at token 7; the check above keeps the jump from landing on fields already
    // read.
    Fields c = f;
    c.pos = f.tokens.size() - 3;
    Colour colour;
    auto r = c.number("its red channel");
    if (!r) return unexpected(r.error());
    auto g = c.number("its green channel");
    if (!g) return unexpected(g.error());
    auto b = c.number("its blue channel");
    if (!b) return unexpected(b.error());
    colour.r = static_cast<float>(*r);
    colour.g = static_cast<float>(*g);
    colour.b = static_cast<float>(*b);
    a.value = colour;
    return Entity{std::move(a)};
  }
  if (cls == "colour") {
    // The colour a face or body was given by number ("colour-tsl-attrib"): one whole number,
    // an index into the eight basic colours. Another number is kept as the face's property.
    auto value = f.number("its value");
    if (!value) return unexpected(value.error());
    const double v = *value;
    // The difference is NaN for an infinite or NaN value, so the negated comparison rejects those
    // along with fractions such as 2.5.
    if (!(v - std::trunc(v) == 0.0))
      return unexpected(at(f, "'s value " + orvalinth::plain(v) + " is not a whole number"));
    if (const auto basic = basic_colour(v)) {
      a.value = *basic;
    } else {
      // A whole number outside 0 to 7, such as 12, is not an error: it becomes an integer property
      // named "colour".
      a.value = Named{"colour", NamedValue{NamedValue::Integer{orvalinth::saturating_cast<std::int64_t>(v)}}};
    }
    return Entity{std::move(a)};
  }
  auto text = skip_to_text(f, version);
  if (!text) return unexpected(text.error());
  // For these two classes the text is the whole value, so nothing is read after it. For the
  // classes below, the same text is the property's name and a value must follow.
  if (cls == "id_attrib") {
    a.value = Id{std::move(*text)};
    return Entity{std::move(a)};
  }
  if (cls == "name_attrib") {
    a.value = Name{std::move(*text)};
    return Entity{std::move(a)};
  }
  Named named;
  named.name = std::move(*text);
  if (cls == "string_attrib" || cls == "named_string_attribute") {
    auto value = f.text_field("its value");
    if (!value) return unexpected(value.error());
    named.value.kind = NamedValue::Text{std::move(*value)};
  } else {
    auto value = f.number("its value");
    if (!value) return unexpected(value.error());
    const double v = *value;
    if (cls == "named_real_attribute") {
      named.value.kind = NamedValue::Real{v};
    } else if (cls == "named_logical_attribute") {
      // NaN differs from both 1 and 0, so it is rejected here as well.
      if (v != 1.0 && v != 0.0) return unexpected(at(f, "'s value " + orvalinth::plain(v) + " is not 0 or 1"));
      named.value.kind = NamedValue::Logical{v == 1.0};
    } else {
      // integer_attrib and named_int_attribute end up here. Fractions and non-finite values fail,
      // as they do for a numbered colour.
      if (!(v - std::trunc(v) == 0.0))
        return unexpected(at(f, "'s value " + orvalinth::plain(v) + " is not a whole number"));
      named.value.kind = NamedValue::Integer{orvalinth::saturating_cast<std::int64_t>(v)};
    }
  }
  a.value = std::move(named);
  return Entity{std::move(a)};
}

}  // namespace

// Consumes the fields that precede a record's own data. Below 700 that is the attribute link
// alone; from 700 an id follows, and in plain style a further pointer. Calling it with the wrong
// style leaves the cursor one field off for the rest of the record.
Read<orvalinth::Unit> header(Fields& f, std::uint32_t version, Style style) {
  SAT_TRY(f.skip("its attribute"));
  if (version >= 700) {
    SAT_TRY(f.skip("its id"));
    if (style == Style::plain) {
      // A number may stand between the id and the pointer; it is taken only if present, so records
      // with and without it both line up.
      if (is_number_word(f)) ++f.pos;
      SAT_TRY(f.skip("the pointer 7.0 writes after the id"));
    }
  }
  return orvalinth::Unit{};
}

// Returns true for reversed and false for forward. The cursor moves only on a match, so an error
// leaves it on the offending token.
Read<bool> sense(Fields& f) {
  const std::string_view label = "its sense";
  if (f.done()) return unexpected(f.ends(label));
  const scan::Token& t = f.tokens[f.pos];
  if (const auto* w = scan::word_of(t)) {
    // Early files (save versions below 200) write the senses as 0 and 1.
    if (*w == "forward" || *w == "0") {
      ++f.pos;
      return false;
    }
    if (*w == "reversed" || *w == "1") {
      ++f.pos;
      return true;
    }
  }
  return unexpected(f.wrong(label, t, "`forward` or `reversed`"));
}

// Steps over an optional number, at most one, and cannot fail. When the next token is a reference
// or the record has ended, nothing moves.
void skip_parameter(Fields& f) {
  if (is_number_word(f)) ++f.pos;
}

// Takes the part before the first dash as the class, so a longer name such as "rgb_color-x-attrib"
// still gives "rgb_color". Nullopt means the name is not an attribute or its class is not decoded
// here.
std::optional<std::string_view> attribute_class(std::string_view name) {
  if (name.size() < 7 || !name.ends_with("-attrib")) return std::nullopt;
  const std::string_view cls = name.substr(0, name.find('-'));
  static constexpr std::string_view classes[] = {"rgb_color",           "id_attrib",           "name_attrib",
                                                 "string_attrib",       "integer_attrib",      "named_int_attribute",
                                                 "named_real_attribute", "named_string_attribute",
                                                 "named_logical_attribute", "colour"};
  // The table's own view is returned, not the slice of the name, so the result stays valid after
  // the record is gone.
  for (std::string_view c : classes)
    if (c == cls) return c;
  return std::nullopt;
}

// Reads just far enough into an attribute that decode leaves alone to find its successor, using
// the same prefix as decode_attribute. Nullopt covers several cases alike: a null link, a record
// that is not an attribute, a class that decode handles, and a prefix that does not read.
Ref next_of_unread_attribute(const scan::Record& record, std::uint32_t version) {
  if (record.name.size() < 7 || !record.name.ends_with("-attrib") || attribute_class(record.name)) return std::nullopt;
  Fields f = Fields::of(record);
  if (!header(f, version, Style::attribute)) return std::nullopt;
  auto next = ref(f, "the next attribute");
  return next ? *next : std::nullopt;
}

// Looks at the last token of the whole record, independent of the cursor. A name without the
// prefix, a missing or non-numeric last word, and an infinite, NaN or negative value all give
// nullopt, not an error; signbit makes that include -0.
std::optional<double> tolerant(std::string_view name, std::string_view prefix, std::span<const scan::Token> tokens) {
  if (!name.starts_with(prefix) || tokens.empty()) return std::nullopt;
  const auto* w = scan::word_of(tokens.back());
  if (!w) return std::nullopt;
  auto v = scan::parse_number(*w);
  if (!v || !std::isfinite(*v) || std::signbit(*v)) return std::nullopt;
  return *v;
}

Read<std::optional<Entity>> decode(const scan::Record& record, std::uint32_t version) {
  const std::string_view name = record.name;
  const std::size_t dash = name.rfind('-');
  // The kind is what follows the last dash, so "tedge-edge" is read as an edge and
  // "tvertex-vertex" as a vertex. A name without a dash is its own kind.
  const std::string_view base = dash == std::string_view::npos ? name : name.substr(dash + 1);
  Fields f = Fields::of(record);
  // Lifts a required entity into the optional result. The bodies below are lambdas called on the
  // spot, so an early return inside them leaves the lambda and passes through here.
  auto wrap = [](Read<Entity> e) -> Read<std::optional<Entity>> {
    if (!e) return unexpected(e.error());
    return std::optional<Entity>(std::move(*e));
  };
  // Captures the cursor by reference; calling it moves f past the prefix, so it must run once and
  // before the first field.
  auto plain = [&]() { return header(f, version, Style::plain); };
  if (base == "body") {
    return wrap([&]() -> Read<Entity> {
      SAT_TRY(plain());
      skip_parameter(f);
      Body b;
      auto l = ref(f, "its lump");
      if (!l) return unexpected(l.error());
      auto w = ref(f, "its wire");
      if (!w) return unexpected(w.error());
      auto t = ref(f, "its transform");
      if (!t) return unexpected(t.error());
      b = {*l, *w, *t};
      return Entity{b};
    }());
  }
  // Kinds of two references read the same way.
  auto two = [&](const char* l1, const char* l2, auto make) -> Read<std::optional<Entity>> {
    // The labels only name the fields in error messages; the order of the two reads is what
    // decides which reference make receives first.
    SAT_TRY(plain());
    auto a = ref(f, l1);
    if (!a) return unexpected(a.error());
    auto b = ref(f, l2);
    if (!b) return unexpected(b.error());
    return std::optional<Entity>(make(*a, *b));
  };
  auto three = [&](const char* l1, const char* l2, const char* l3, auto make) -> Read<std::optional<Entity>> {
    SAT_TRY(plain());
    auto a = ref(f, l1);
    if (!a) return unexpected(a.error());
    auto b = ref(f, l2);
    if (!b) return unexpected(b.error());
    auto c = ref(f, l3);
    if (!c) return unexpected(c.error());
    return std::optional<Entity>(make(*a, *b, *c));
  };
  if (base == "wire") return two("the next wire", "its first coedge", [](Ref a, Ref b) { return Entity{Wire{a, b}}; });
  if (base == "lump") return two("the next lump", "its shell", [](Ref a, Ref b) { return Entity{Lump{a, b}}; });
  if (base == "loop") return two("the next loop", "its coedge", [](Ref a, Ref b) { return Entity{Loop{a, b}}; });
  if (base == "shell")
    return three("the next shell", "its subshell", "its face",
                 [](Ref a, Ref b, Ref c) { return Entity{Shell{a, b, c}}; });
  if (base == "subshell")
    return three("the next subshell", "its child subshell", "its face",
                 [](Ref a, Ref b, Ref c) { return Entity{Subshell{a, b, c}}; });
  if (base == "face") {
    return wrap([&]() -> Read<Entity> {
      SAT_TRY(plain());
      Face face;
      auto n = ref(f, "the next face");
      if (!n) return unexpected(n.error());
      auto l = ref(f, "its loop");
      if (!l) return unexpected(l.error());
      // These links upward are not kept in Face, but they sit between the loop and the surface and
      // have to be consumed.
      SAT_TRY(f.skip("its shell"));
      SAT_TRY(f.skip("its subshell"));
      auto s = ref(f, "its surface");
      if (!s) return unexpected(s.error());
      auto r = sense(f);
      if (!r) return unexpected(r.error());
      face = {*n, *l, *s, *r};
      return Entity{face};
    }());
  }
  if (base == "coedge") {
    return wrap([&]() -> Read<Entity> {
      SAT_TRY(plain());
      auto n = ref(f, "the next coedge");
      if (!n) return unexpected(n.error());
      SAT_TRY(f.skip("the previous coedge"));
      SAT_TRY(f.skip("its partner"));
      auto e = ref(f, "its edge");
      if (!e) return unexpected(e.error());
      auto r = sense(f);
      if (!r) return unexpected(r.error());
      return Entity{Coedge{*n, *e, *r}};
    }());
  }
  if (base == "edge") {
    return wrap([&]() -> Read<Entity> {
      SAT_TRY(plain());
      auto s = ref(f, "its start vertex");
      if (!s) return unexpected(s.error());
      // Each vertex reference may be followed by a number. It is optional, so the end vertex or
      // the coedge is found either way.
      skip_parameter(f);
      auto e = ref(f, "its end vertex");
      if (!e) return unexpected(e.error());
      skip_parameter(f);
      SAT_TRY(f.skip("its coedge"));
      auto c = ref(f, "its curve");
      if (!c) return unexpected(c.error());
      auto r = sense(f);
      if (!r) return unexpected(r.error());
      // The tolerance is searched for in the full token list, and only a name starting with
      // "tedge-" can have one; a plain edge gets nullopt.
      return Entity{Edge{*s, *e, *c, *r, tolerant(name, "tedge-", record.tokens)}};
    }());
  }
  if (base == "vertex") {
    return wrap([&]() -> Read<Entity> {
      SAT_TRY(plain());
      SAT_TRY(f.skip("its edge"));
      auto p = ref(f, "its point");
      if (!p) return unexpected(p.error());
      return Entity{Vertex{*p, tolerant(name, "tvertex-", record.tokens)}};
    }());
  }
  if (base == "point") {
    return wrap([&]() -> Read<Entity> {
      SAT_TRY(plain());
      auto p = f.point("its position");
      if (!p) return unexpected(p.error());
      return Entity{Point{{(*p)[0], (*p)[1], (*p)[2]}}};
    }());
  }
  if (base == "transform") {
    return wrap([&]() -> Read<Entity> {
      // A transform carries the shorter attribute-style prefix even from 700 on; the plain style
      // would swallow part of the first row.
      SAT_TRY(header(f, version, Style::attribute));
      std::array<std::array<double, 3>, 4> rows{};
      const char* labels[] = {"its first row", "its second row", "its third row", "its translation"};
      for (int k = 0; k < 4; ++k) {
        auto p = f.point(labels[k]);
        if (!p) return unexpected(p.error());
        rows[k] = *p;
      }
      auto scale = f.number("its scale");
      if (!scale) return unexpected(scale.error());
      auto v = [](const std::array<double, 3>& r) { return orvalinth::math::Vec3{r[0], r[1], r[2]}; };
      Transform t;
      // The scale is folded into the three rows but not into the translation. With scale 2, a
      // first row of (1, 0, 0) becomes (2, 0, 0), while a translation of (5, 0, 0) stays as it is.
      t.placement = {v(rows[0]) * *scale, v(rows[1]) * *scale, v(rows[2]) * *scale, v(rows[3])};
      return Entity{t};
    }());
  }
  // Needs the full name, because the class is in front and the last part is just "attrib".
  if (auto cls = attribute_class(name)) return wrap(decode_attribute(f, *cls, version));
  // An empty success tells the caller that the kind is not decoded here, as distinct from a record
  // that failed.
  return std::optional<Entity>();
}

}  // namespace orvalinth_acis::entity
