#include "parser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "orvalinth/text.hpp"

namespace orvalinth_step::parser {

using lexer::Tok;
using lexer::TokKind;

namespace {
constexpr std::uint64_t max_positions = std::numeric_limits<std::uint32_t>::max();

bool is_keyword(const Tok& t, std::string_view word) {
  return t.kind == TokKind::ident && orvalinth::eq_ignore_ascii_case(t.text, word);
}
}  // namespace

bool Parser::fail_at(std::string message, std::size_t offset) {
  error_ = Error::syntax(std::move(message), offset);
  return false;
}

bool Parser::fail(std::string message) { return fail_at(std::move(message), last_end_); }

bool Parser::advance(Tok& t) {
  if (!lexer_.scan(t)) return fail_at(lexer_.error_message(), lexer_.error_offset());
  last_end_ = lexer_.position();
  return true;
}

// Every token the parser expects is punctuation, which carries no payload: its kind says it all.
bool Parser::expect(TokKind wanted) {
  Tok t;
  if (!advance(t)) return false;
  if (t.kind == wanted) return true;
  return fail("expected " + Tok::of(wanted).debug() + ", found " + t.debug());
}

std::size_t Parser::cache_slot(std::string_view name) noexcept {
  // Length, first and last eight bytes (overlapping in names shorter than 16), multiplied
  // together: enough to tell apart the names of one file, which mostly differ at one end.
  std::uint64_t head = 0, tail = 0;
  const std::size_t n = name.size();
  if (n >= 8) {
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + n - 8, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) head |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  }
  std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL;
  return static_cast<std::size_t>(h >> 56) & (cache_slots - 1);
}

Sym Parser::intern_type(std::string_view name) {
  Cached& slot = type_cache_[cache_slot(name)];
  if (slot.text.size() == name.size() && slot.text == name && slot.text.data() != nullptr) return slot.sym;
  bool lower = false;
  for (char c : name) lower |= c >= 'a' && c <= 'z';
  Sym sym;
  if (!lower) {
    sym = model_.type_names_.intern(name);
  } else {
    upper_.assign(name);
    for (char& c : upper_)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    sym = model_.type_names_.intern(upper_);
  }
  slot = Cached{name, sym};
  return sym;
}

Sym Parser::intern_enum(std::string_view name) {
  Cached& slot = enum_cache_[cache_slot(name)];
  if (slot.text.size() == name.size() && slot.text == name && slot.text.data() != nullptr) return slot.sym;
  Sym sym = model_.enum_names_.intern(name);
  slot = Cached{name, sym};
  return sym;
}

// Moves the values above `height` from the stack to the end of the value arena.
bool Parser::close_span(std::size_t height, ValueSpan& out) {
  std::size_t count = stack_.size() - height;
  auto& values = model_.values_;
  if (values.size() + count > max_positions)
    return fail("the file holds more values than the store can address (4294967295)");
  out = ValueSpan{static_cast<std::uint32_t>(values.size()), static_cast<std::uint32_t>(count)};
  values.insert(values.end(), stack_.begin() + static_cast<std::ptrdiff_t>(height), stack_.end());
  stack_.resize(height);
  return true;
}

bool Parser::value_list(ValueSpan& out) {
  frames_.clear();
  frames_.push_back(Frame{stack_.size(), false, 0});
  Tok t;
  bool want_value = true;
  for (;;) {
    if (!advance(t)) return false;
    if (want_value) {
      switch (t.kind) {
        case TokKind::r_paren:
          // Only reached right after "(" or ",": an empty list or a trailing comma.
          break;
        case TokKind::hash:
          stack_.push_back(Value::ref(t.number));
          want_value = false;
          continue;
        case TokKind::int_:
          stack_.push_back(Value::integer(t.int_value()));
          want_value = false;
          continue;
        case TokKind::real:
          stack_.push_back(Value::real(t.real));
          want_value = false;
          continue;
        case TokKind::dollar:
          stack_.push_back(Value::null());
          want_value = false;
          continue;
        case TokKind::star:
          stack_.push_back(Value::derived());
          want_value = false;
          continue;
        case TokKind::str: {
          TextSpan span;
          if (!model_.text_.push_literal(t.text, span))
            return fail("the file's string literals exceed what the store can address (4 GiB)");
          stack_.push_back(Value::str(span));
          want_value = false;
          continue;
        }
        case TokKind::binary: {
          TextSpan span;
          if (!model_.text_.push_raw(t.text, span))
            return fail("the file's string literals exceed what the store can address (4 GiB)");
          stack_.push_back(Value::binary(span));
          want_value = false;
          continue;
        }
        case TokKind::dotted:
          if (t.text.size() == 1 && (t.text[0] == 'T' || t.text[0] == 'F' || t.text[0] == 'U')) {
            stack_.push_back(Value::logical(t.text[0] == 'T' ? value::logical_true : t.text[0] == 'F' ? value::logical_false : value::logical_unknown));
          } else {
            if (model_.enum_names_.size() >= max_positions && !model_.enum_names_.find(t.text))
              return fail("the file holds more names than the store can address");
            stack_.push_back(Value::enumeration(intern_enum(t.text)));
          }
          want_value = false;
          continue;
        case TokKind::ident: {
          if (model_.type_names_.size() >= max_positions) return fail("the file holds more names than the store can address");
          Sym sym = intern_type(t.text);
          if (!expect(TokKind::l_paren)) return false;
          frames_.push_back(Frame{stack_.size(), true, sym});
          continue;
        }
        case TokKind::l_paren:
          frames_.push_back(Frame{stack_.size(), false, 0});
          continue;
        default:
          return fail("unexpected token in value: " + t.debug());
      }
    } else if (t.kind == TokKind::comma) {
      want_value = true;
      continue;
    } else if (t.kind != TokKind::r_paren) {
      return fail("expected ',' or ')', found " + t.debug());
    }
    // Close the innermost open list.
    Frame frame = frames_.back();
    frames_.pop_back();
    ValueSpan span;
    if (!close_span(frame.height, span)) return false;
    if (frames_.empty()) {
      out = span;
      return true;
    }
    stack_.push_back(frame.typed ? Value::typed(frame.sym, span) : Value::list(span));
    want_value = false;
  }
}

bool Parser::header_section() {
  Tok t;
  for (;;) {
    if (!advance(t)) return false;
    if (is_keyword(t, "ENDSEC")) return expect(TokKind::semi);
    if (t.kind == TokKind::ident) {
      if (model_.type_names_.size() >= max_positions) return fail("the file holds more names than the store can address");
      Sym name = intern_type(t.text);
      if (!expect(TokKind::l_paren)) return false;
      ValueSpan span;
      if (!value_list(span)) return false;
      if (!expect(TokKind::semi)) return false;
      model_.header_.push_back(model::HeaderEntry{span.first, span.count, name});
      continue;
    }
    if (t.kind == TokKind::eof) return fail("unexpected end of file in HEADER");
    return fail("unexpected token in HEADER: " + t.debug());
  }
}

bool Parser::data_section() {
  Tok t;
  if (!advance(t)) return false;
  if (t.kind == TokKind::l_paren) {
    // Parameters of the DATA section (ISO 10303-21 edition 3): skipped.
    std::size_t depth = 1;
    while (depth > 0) {
      if (!advance(t)) return false;
      if (t.kind == TokKind::l_paren) ++depth;
      else if (t.kind == TokKind::r_paren) --depth;
      else if (t.kind == TokKind::eof) return fail("unexpected end of file");
    }
    if (!expect(TokKind::semi)) return false;
  } else if (t.kind != TokKind::semi) {
    return fail("bad DATA header: " + t.debug());
  }

  for (;;) {
    values_mark_ = model_.values_.size();
    text_mark_ = model_.text_.size();
    const bool read = advance(t);
    if (read && t.kind == TokKind::hash) {
      const std::size_t record_start = lexer_.token_start();
      if (instance(t.number)) continue;
      if (!skip_instance(record_start)) return false;
      continue;
    }
    if (read && is_keyword(t, "ENDSEC")) return expect(TokKind::semi);
    if (read && t.kind == TokKind::eof) return fail("unexpected end of file in DATA");
    if (read) fail("unexpected token in DATA: " + t.debug());
    // Stray text between instances (or a byte the lexer refused there) is skipped like a bad
    // instance that began at the offending token.
    if (!skip_instance(read ? lexer_.token_start() : lexer_.error_offset())) return false;
  }
}

// One instance after its "#n": "=", then a simple or a complex instance and ";".
bool Parser::instance(EntityId id) {
  auto& records = model_.records_;
  Tok t;
  if (!expect(TokKind::eq)) return false;
  if (records.size() >= max_positions) return fail("the file holds more instances than the store can address");
  if (!advance(t)) return false;
  if (t.kind == TokKind::ident) {
    if (model_.type_names_.size() >= max_positions) return fail("the file holds more names than the store can address");
    Sym sym = intern_type(t.text);
    if (!expect(TokKind::l_paren)) return false;
    ValueSpan span;
    if (!value_list(span)) return false;
    if (!expect(TokKind::semi)) return false;
    records.push_back(model::EntityRecord{id, span.first, span.count, sym, false});
    return true;
  }
  if (t.kind == TokKind::l_paren) {
    std::size_t height = stack_.size();
    for (;;) {
      if (!advance(t)) return false;
      if (t.kind == TokKind::r_paren) break;
      if (t.kind != TokKind::ident) return fail("unexpected token in complex instance: " + t.debug());
      if (model_.type_names_.size() >= max_positions) return fail("the file holds more names than the store can address");
      Sym sym = intern_type(t.text);
      if (!expect(TokKind::l_paren)) return false;
      ValueSpan span;
      if (!value_list(span)) return false;
      stack_.push_back(Value::typed(sym, span));
    }
    if (!expect(TokKind::semi)) return false;
    if (stack_.size() == height) return fail("complex instance has no parts");
    Sym first_type = *stack_[height].as_sym();
    ValueSpan span;
    if (!close_span(height, span)) return false;
    records.push_back(model::EntityRecord{id, span.first, span.count, first_type, true});
    return true;
  }
  return fail("expected entity type after '=', found " + t.debug());
}

// Where instances are read leniently, a malformed one (a damaged type name, a broken list, text
// pasted into the middle of the section) is dropped and reading goes on at the next instance
// that starts a line or follows a ';', as other readers of damaged files do; references to the
// dropped instance then resolve to nothing. What the failed attempt stored is taken back. The
// search starts just after the dropped instance's "#", so an instance swallowed by a damaged
// string is still found, and every skip moves forward; the text that failed attempts read is
// bounded by the size of the file, so hostile text cannot make reading quadratic. False (with the
// first error) when instances are read strictly, when that bound is passed, or when neither an
// instance nor ENDSEC follows: a file cut off inside its DATA section stays refused.
bool Parser::skip_instance(std::size_t record_start) {
  if (!skip_bad_instances_ || !error_) return false;
  const auto give_up = [this] {
    if (first_skip_) error_ = std::move(first_skip_);
    return false;
  };
  failed_reading_ += std::max(lexer_.position(), record_start + 1) - record_start;
  if (failed_reading_ > text_size_) return give_up();
  stack_.clear();
  frames_.clear();
  model_.values_.resize(std::min(model_.values_.size(), values_mark_));
  model_.text_.truncate(text_mark_);

  const std::size_t resume = next_instance_start(record_start + 1);
  if (resume >= text_size_) return give_up();
  const std::string_view skipped = text_.substr(record_start, resume - record_start);
  skipped_is_utf8_ = skipped_is_utf8_ && orvalinth::utf8_valid_up_to(skipped) == skipped.size();
  ++skipped_;
  if (!first_skip_) first_skip_ = std::move(error_);
  error_.reset();
  lexer_.seek(resume);
  return true;
}

// The first "#digits" at or after `from` that starts a line (blanks before it allowed) or follows
// a ';' and is followed by blanks and "=", or the first ENDSEC placed alike: where the next
// instance (or the section's end) probably begins; the text's size when there is none.
std::size_t Parser::next_instance_start(std::size_t from) const {
  const std::string_view s = text_;
  const std::size_t n = s.size();
  const auto starts_statement = [&s](std::size_t p) {
    while (p > 0 && (s[p - 1] == ' ' || s[p - 1] == '\t')) --p;
    return p == 0 || s[p - 1] == '\n' || s[p - 1] == '\r' || s[p - 1] == ';';
  };
  for (std::size_t p = from; p < n; ++p) {
    if ((s[p] == 'E' || s[p] == 'e') && n - p >= 6 && orvalinth::eq_ignore_ascii_case(s.substr(p, 6), "ENDSEC") &&
        starts_statement(p))
      return p;
    if (s[p] != '#' || !starts_statement(p)) continue;
    std::size_t q = p + 1;
    while (q < n && s[q] >= '0' && s[q] <= '9') ++q;
    if (q == p + 1) continue;
    while (q < n && (s[q] == ' ' || s[q] == '\t' || s[q] == '\r' || s[q] == '\n')) ++q;
    if (q < n && s[q] == '=') return p;
  }
  return n;
}

void Parser::finish() {
  auto& m = model_;
  const auto& records = m.records_;
  // Id index: dense when numbers run compactly from near 1, hashed otherwise; a dense index of
  // numbers in file order without gaps keeps no table.
  const std::uint64_t r = records.size();
  EntityId largest = 0;
  bool in_order = r > 0 && records[0].id <= std::numeric_limits<EntityId>::max() - r;
  const EntityId first = r > 0 ? records[0].id : 0;
  for (std::uint32_t i = 0; i < r; ++i) {
    largest = std::max(largest, records[i].id);
    in_order &= records[i].id == first + i;
  }
  if (r > 0 && largest < 64'000'000 && largest <= 4 * r) {
    model::DenseIndex dense;
    if (in_order) {
      dense.first = first;
      dense.run = static_cast<std::uint32_t>(r);
    } else {
      dense.slots.assign(largest + 1, 0xFFFFFFFFu);
      for (std::uint32_t i = 0; i < r; ++i) dense.slots[records[i].id] = i;
    }
    m.id_index_ = std::move(dense);
  } else {
    model::HashedIndex hashed;
    std::size_t slots = 8;
    while (slots < 2 * r) slots *= 2;
    hashed.slots.assign(slots, 0xFFFFFFFFu);
    for (std::uint32_t i = 0; i < r; ++i) {
      // A number seen before keeps its slot and takes the later record.
      std::size_t k = hashed.home(records[i].id);
      while (hashed.slots[k] != 0xFFFFFFFFu && records[hashed.slots[k]].id != records[i].id) k = (k + 1) & (slots - 1);
      hashed.slots[k] = i;
    }
    m.id_index_ = std::move(hashed);
  }

  // Type lists, one array in runs by symbol: a complex instance under the type of each part.
  const std::size_t syms = m.type_names_.size();
  auto each_type = [&](auto&& visit) {
    for (std::uint32_t i = 0; i < r; ++i) {
      const auto& rec = records[i];
      if (!rec.complex) {
        visit(rec.type_sym, i);
        continue;
      }
      for (std::uint32_t k = 0; k < rec.count; ++k) visit(*m.values_[rec.first + k].as_sym(), i);
    }
  };
  std::vector<std::uint64_t>& starts = m.type_starts_;
  starts.assign(syms + 1, 0);
  each_type([&](Sym s, std::uint32_t) { ++starts[s + 1]; });
  for (std::size_t s = 0; s < syms; ++s) starts[s + 1] += starts[s];
  m.type_positions_.resize(starts[syms]);
  // Filled through a cursor per symbol, which ends where the next symbol's run starts.
  std::vector<std::uint64_t> cursor(starts.begin(), starts.end() - 1);
  each_type([&](Sym s, std::uint32_t i) { m.type_positions_[cursor[s]++] = i; });

  m.attr_names_.assign(syms, {});
  m.part_attr_names_.assign(syms, {});
  m.bound_name_.reset();
  m.schema_note_.reset();
  m.schema_.reset();
  m.syntax_note_.reset();
  if (skipped_ > 0 && first_skip_) {
    m.syntax_note_ = std::to_string(skipped_) + (skipped_ == 1 ? " malformed instance" : " malformed instances") +
                     " skipped; references to them resolve to nothing (the first: " + first_skip_->message() + ")";
  }
}

// Sizes the store's lists from the text once, so that they never move while they fill. The
// guesses are generous for ordinary files (about one value per 16 bytes, one instance per 80,
// string bodies a few percent of the text), and pages reserved but never written cost no
// memory; a file denser than the guess grows its lists as before.
void Parser::reserve(std::size_t bytes) {
  auto& m = model_;
  m.values_.reserve(std::min<std::size_t>(bytes / 8, max_positions));
  m.records_.reserve(std::min<std::size_t>(bytes / 32, max_positions));
  m.text_.reserve(std::min<std::size_t>(bytes / 4, max_positions));
  stack_.reserve(256);
  frames_.reserve(16);
}

bool Parser::text_is_utf8() const noexcept {
  if (!lexer_.utf8_so_far() || !skipped_is_utf8_) return false;
  std::string_view rest = text_.substr(std::min(read_end_, text_.size()));
  return orvalinth::utf8_valid_up_to(rest) == rest.size();
}

orvalinth::Result<model::StepModel, Error> Parser::run() {
  reserve(text_size_);
  Tok t;
  auto failed = [&]() -> orvalinth::Result<model::StepModel, Error> { return orvalinth::unexpected(std::move(*error_)); };
  if (!advance(t)) return failed();
  if (!is_keyword(t, "ISO-10303-21")) {
    fail("expected ISO-10303-21 header, found " + t.debug());
    return failed();
  }
  if (!expect(TokKind::semi)) return failed();
  for (;;) {
    if (!advance(t)) return failed();
    if (is_keyword(t, "HEADER")) {
      if (!expect(TokKind::semi) || !header_section()) return failed();
    } else if (is_keyword(t, "DATA")) {
      if (!data_section()) return failed();
    } else if (is_keyword(t, "END-ISO-10303-21")) {
      Tok ignored;
      read_end_ = lexer_.position();
      if (lexer_.scan(ignored)) read_end_ = lexer_.position();  // normally the ';'; whatever follows is not read
      break;
    } else if (t.kind == TokKind::eof) {
      read_end_ = text_size_;
      break;
    } else {
      fail("unexpected token at top level: " + t.debug());
      return failed();
    }
  }
  finish();
  return std::move(model_);
}

}  // namespace orvalinth_step::parser
