/*
 * Turns the text of a SAT file into a header and a list of records, whose tokens can then be taken
 * field by field. scan_counting reads the header from the first lines, splits the whole text into
 * lexemes and passes those after the header to token_of. Lexemes and word tokens are views into
 * the caller's text, which must outlive them. The offsets kept in the lexemes let counted strings
 * be cut from the raw text with their inner spaces intact. Fields walks the tokens with pos, which
 * moves past a token once it has the expected form.
 */
#include "orvalinth_acis/scan.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "orvalinth/overloaded.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_acis::scan {

namespace {

using orvalinth::unexpected;

// These five bytes separate lexemes. A vertical tab or a non-ASCII space counts as part of a word,
// and the locale has no say, unlike with std::isspace.
bool ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string line_msg(std::uint64_t line, std::string_view rest) {
  return "line " + std::to_string(line) + ": " + std::string(rest);
}

// The name of a record as messages show it: cut and escaped, since it is outside input.
std::string shown_name(std::string_view name) { return orvalinth::escaped_input(name); }

// The lines of the text, split at line feeds, a carriage return before the feed dropped.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Stopping at `wanted` avoids walking a large file just for its header. An empty text gives an
  // empty list, which scan_counting reports as an empty file.
  while (lines.size() < wanted && start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
    // A text ending in a line feed has no further line.
  }
  return lines;
}

// Gives no line numbers or offsets, which header lines and the word count in text_field don't
// need. Runs of separators produce no empty words.
std::vector<std::string_view> ascii_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && ascii_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !ascii_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Decodes ahead in `next` and commits to pos only when the character is white space, so the first
// other character stays in the result.
std::string_view skip_unicode_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t cp = orvalinth::utf8_next(text, next);
    if (!orvalinth::is_unicode_white_space(cp)) break;
    pos = next;
  }
  return text.substr(pos);
}

// One length-prefixed text of header line 2. The length may carry a leading '@', as the
// counted texts of the data do (writers such as the Open Design Alliance builder put one there).
Read<std::string> counted(std::string_view& cursor, std::string_view label) {
  // From `@4 ACIS 3 7.0` this returns "ACIS" and leaves the cursor at `3 7.0`, ready for the next
  // call. The cursor is assigned only on success.
  const std::size_t space = cursor.find(' ');
  if (space == std::string_view::npos) return unexpected("line 2: no " + std::string(label));
  std::string_view length = cursor.substr(0, space);
  std::string_view digits = length;
  if (!digits.empty() && digits.front() == '@') digits.remove_prefix(1);
  const auto n = unsigned_decimal(digits);
  if (!n)
    return unexpected("line 2: `" + orvalinth::escaped_input(length) + "` is not a length, reading " +
                      std::string(label));
  // One space is dropped after the length, so a text that itself begins with a space keeps it.
  std::string_view rest = cursor.substr(space + 1);
  std::size_t pos = 0;
  // The length counts characters here, not bytes, whatever by_characters says for the records. The
  // test before each step turns an oversized length into an error as soon as the line runs out.
  for (std::uint64_t i = 0; i < *n; ++i) {
    if (pos >= rest.size())
      return unexpected("line 2: " + std::string(label) + " is shorter than the " + std::to_string(*n) +
                        " characters it claims");
    (void)orvalinth::utf8_next(rest, pos);
  }
  std::string out(rest.substr(0, pos));
  cursor = skip_unicode_space(rest.substr(pos));
  return out;
}

// A counted-text lexeme: '@' and an unsigned decimal.
std::optional<std::uint64_t> counted_length(std::string_view lexeme) {
  // A lone `@`, or one not followed by a decimal, is no counted text; token_of then keeps it as an
  // ordinary word.
  if (lexeme.size() < 2 || lexeme.front() != '@') return std::nullopt;
  return unsigned_decimal(lexeme.substr(1));
}

// The token of lexeme i - 1; `next` is the index of the lexeme after it and moves past the
// lexemes a counted text covers. Every branch moves `next` forward or leaves it, so the record
// loop ends.
Read<Token> token_of(const std::vector<Lexeme>& lex, std::size_t& next, std::string_view text, bool by_characters) {
  // The caller sets next to one past the lexeme it wants read, so next must be at least 1.
  const Lexeme& l = lex[next - 1];
  const std::string_view w = l.text;
  if (w == "{") return Token{OpenToken{}};
  if (w == "}") return Token{CloseToken{}};
  if (w.front() == '$') {
    std::string_view rest = w.substr(1);
    std::string_view digits = rest;
    // from_chars takes a minus but no plus, so one plus is dropped by hand. `$+7` and `$7` both
    // give 7; `$-1` gives -1, which Fields::reference reads as no record.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    bool ok = !digits.empty() && digits.front() != '+';
    if (ok) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // Requiring the end to be reached rejects words such as `$12a`, and ec rejects values that
      // don't fit 64 signed bits.
      ok = ec == std::errc{} && end == digits.data() + digits.size();
    }
    if (!ok)
      return unexpected(line_msg(l.line, "`$" + orvalinth::escaped_input(rest) + "` is not a record reference"));
    return Token{RefToken{value}};
  }
  if (auto n = counted_length(w)) {
    std::optional<std::string_view> run;
    // The string starts where the next lexeme starts, however many separators follow the length.
    // Cutting it from the raw text keeps spaces and line breaks inside it.
    if (next < lex.size()) run = cut(text, lex[next].offset, *n, by_characters);
    if (!run)
      return unexpected(line_msg(l.line, "the file ends inside a " + std::to_string(*n) + "-character string"));
    // Lexemes that start before this offset belong to the string. For `@11 hello world #` both
    // words are passed over and `#` is left as the next lexeme.
    const std::size_t end = static_cast<std::size_t>(run->data() - text.data()) + run->size();
    // In byte mode cut may take continuation bytes even for a count of zero, so the run is emptied
    // here. The end must be computed before this, because the new view no longer points into the
    // text.
    if (*n == 0) run = std::string_view();
    while (next < lex.size() && lex[next].offset < end) ++next;
    return Token{TextToken{std::string(*run)}};
  }
  // Numbers stay words too; the Fields method that reads the token decides what it must be.
  return Token{WordToken{w}};
}

}  // namespace

std::string debug(const Token& token) {
  return std::visit(orvalinth::overloaded{
                        [](const RefToken& r) { return "Ref(" + std::to_string(r.value) + ")"; },
                        [](const OpenToken&) { return std::string("Open"); },
                        [](const CloseToken&) { return std::string("Close"); },
                        [](const TextToken& t) { return "Text(" + orvalinth::quoted_input(t.text) + ")"; },
                        [](const WordToken& w) { return "Word(" + orvalinth::quoted_input(w.word) + ")"; },
                    },
                    token);
}

// The pointer refers to the view inside the token and lasts no longer than the token. Other kinds
// of token give null.
const std::string_view* word_of(const Token& token) noexcept {
  const auto* w = std::get_if<WordToken>(&token);
  return w ? &w->word : nullptr;
}

std::vector<Lexeme> lexemes(std::string_view text) {
  // Counted first, so the list is made once at its size instead of grown by copies.
  std::size_t count = 0;
  bool in_word = false;
  for (char c : text) {
    const bool word = !ascii_space(c);
    // Adds one where a word begins: "ab  c" counts at `a` and at `c`, giving 2. Both passes must
    // use the same separator test, or the reserved size would not match the list.
    count += word && !in_word;
    in_word = word;
  }
  std::vector<Lexeme> out;
  out.reserve(count);
  std::uint64_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii_space(text[i])) {
      // A line feed is itself a separator, so counting here misses none, and `line` is the line on
      // which the next lexeme starts.
      if (text[i] == '\n') ++line;
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !ascii_space(text[i])) ++i;
    // White space at the end of the text leaves i equal to start. No empty lexeme is stored, which
    // token_of relies on when it looks at the first character.
    if (i > start) out.push_back({text.substr(start, i - start), line, start});
  }
  return out;
}

// Gives nothing rather than a shortened run when the text is too short. The flag sets the unit of
// n: "é" in UTF-8 is one character but two bytes.
std::optional<std::string_view> cut(std::string_view text, std::size_t start, std::uint64_t n, bool by_characters) {
  // substr throws for a start past the end, so that case is answered first. A start equal to the
  // size leaves an empty rest, from which only a count of zero can be cut.
  if (start > text.size()) return std::nullopt;
  std::string_view rest = text.substr(start);
  if (by_characters) {
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (pos >= rest.size()) return std::nullopt;
      (void)orvalinth::utf8_next(rest, pos);
    }
    return rest.substr(0, pos);
  }
  if (n > rest.size()) return std::nullopt;
  // The check above makes this cast lossless. With n = 1 on "é", bytes C3 A9, the loop below moves
  // end from 1 to 2.
  std::size_t end = static_cast<std::size_t>(n);
  // A run that ends inside a multi-byte character takes the rest of that character.
  while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) ++end;
  return rest.substr(0, end);
}

// One leading plus is allowed: `+12` gives 12. `-1`, `1.5`, a lone `+` and values above 2^64 - 1
// give nothing.
std::optional<std::uint64_t> unsigned_decimal(std::string_view word) noexcept {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  for (char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The whole word must be a number, so `1.5x` is refused. from_chars also accepts `inf` and `nan`,
// so a caller that needs a finite value must test for it.
std::optional<double> parse_number(std::string_view word) noexcept {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  // The first sign was taken off by hand. A second one is refused here, since from_chars would
  // accept a minus and `--5` would come out as 5.
  if (word.empty() || word.front() == '+' || word.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (end != word.data() + word.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range: an overflow is an infinity, an underflow zero (by the first digits' size).
    const auto e = word.find_first_of("eE");
    // from_chars leaves value untouched when out of range, so the result is set by hand: `1e999`
    // becomes infinity and `1e-999` zero.
    const bool big = e != std::string_view::npos && word.substr(e + 1).find('-') == std::string_view::npos;
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

Read<std::pair<Header, std::vector<Record>>> scan_counting(std::string_view text, bool by_characters,
                                                          std::uint64_t* lexeme_count) {
  const std::vector<std::string_view> lines = first_lines(text, 3);
  if (lines.empty()) return unexpected(std::string("line 1: the file is empty"));
  Header header;
  std::uint64_t header_lines = 0;
  const std::vector<std::string_view> first = ascii_words(lines[0]);
  std::optional<std::uint32_t> version;
  if (!first.empty()) {
    // A number too large for 32 bits counts as no version at all.
    if (auto v = unsigned_decimal(first[0]); v && *v <= std::numeric_limits<std::uint32_t>::max())
      version = static_cast<std::uint32_t>(*v);
  }
  if (version && *version < 200) {
    // Files of save versions below 200 carry only the version line: no product texts, no units,
    // the default tolerances. Their records begin on line 2.
    header.record_version = *version;
    header_lines = 1;
  } else {
    if (lines.size() < 2) return unexpected(std::string("line 2: the file ends before the product line"));
    if (lines.size() < 3) return unexpected(std::string("line 3: the file ends before the tolerance line"));
    if (!version) return unexpected(std::string("line 1: no record version number, so this is not a SAT file"));
    header.record_version = *version;
    // The three texts must be read in this order, because each call leaves the cursor at the start
    // of the next one.
    std::string_view cursor = skip_unicode_space(lines[1]);
    auto product = counted(cursor, "the product name");
    if (!product) return unexpected(product.error());
    auto acis = counted(cursor, "the ACIS version");
    if (!acis) return unexpected(acis.error());
    auto date = counted(cursor, "the date");
    if (!date) return unexpected(date.error());
    header.product = std::move(*product);
    header.acis_version = std::move(*acis);
    header.date = std::move(*date);
    std::vector<std::string_view> rest = ascii_words(cursor);
    bool two = rest.size() >= 3;
    for (std::size_t i = 0; two && i < 3; ++i) two = parse_number(rest[i]).has_value();
    header_lines = two ? 2 : 3;
    const std::vector<std::string_view> numbers = two ? rest : ascii_words(lines[2]);
    const char* labels[] = {"unit scale", "absolute tolerance", "normal tolerance"};
    double values[3] = {1, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
      std::optional<double> v = i < numbers.size() ? parse_number(numbers[i]) : std::nullopt;
      if (!v) return unexpected(line_msg(header_lines, std::string("no ") + labels[i]));
      values[i] = *v;
    }
    header.unit_scale = values[0];
    header.absolute_tolerance = values[1];
    header.normal_tolerance = values[2];
  }

  // The header is split again along with the rest, so offsets and line numbers refer to the whole
  // text, as cut and the messages need. The loop below then passes over header lexemes by their
  // line.
  const std::vector<Lexeme> lex = lexemes(text);
  // Written once the header has been read, so a header error leaves the caller's value as it was.
  // Header lexemes are included.
  if (lexeme_count) *lexeme_count = lex.size();
  std::size_t i = 0;
  while (i < lex.size() && lex[i].line <= header_lines) ++i;
  // An optional text may stand before the first record: `T @5 hello` stores "hello".
  if (i < lex.size() && lex[i].text == "T" && i + 1 < lex.size() && lex[i + 1].text.front() == '@') {
    if (auto n = counted_length(lex[i + 1].text)) {
      // token_of looks at next - 1, so this hands it the `@` lexeme. That lexeme has just passed
      // counted_length, so a successful result holds a TextToken and std::get cannot throw.
      std::size_t next = i + 2;
      auto token = token_of(lex, next, text, by_characters);
      if (!token) return unexpected(token.error());
      header.leading_text = std::get<TextToken>(*token).text;
      i = next;
    } else {
      i += 2;
    }
  }

  std::vector<Record> records;
  // Each pass takes at least one lexeme (the name) or ends, so the loop ends.
  while (i < lex.size()) {
    const Lexeme& start = lex[i];
    // Tested only where a record would begin, so the same word inside a record is an ordinary
    // token. The marker may be absent, provided the last record is closed.
    if (start.text == "End-of-ACIS-data" || start.text == "End-of-ASCII-data") break;
    Record record;
    record.text = text;
    record.line = start.line;
    record.by_characters = by_characters;
    // Without a number of its own, a record takes its position in the list, counted from 0.
    record.number = records.size();
    if (start.text.size() > 1 && start.text.front() == '-') {
      // `-12 body` gives number 12 and name `body`. unsigned_decimal would accept a plus, so
      // `-+12` is excluded by hand; it becomes the name, as does a word like `-x`.
      if (auto n = unsigned_decimal(start.text.substr(1)); n && start.text[1] != '+') {
        record.number = *n;
        ++i;
      }
    }
    if (i >= lex.size())
      return unexpected(line_msg(record.line, "the file ends where an entity name was expected"));
    record.name = lex[i].text;
    ++i;
    bool closed = false;
    while (i < lex.size()) {
      // A `#` inside a counted text doesn't end the record, because token_of has already moved
      // past it.
      if (lex[i].text == "#") {
        ++i;
        closed = true;
        break;
      }
      std::size_t next = i + 1;
      auto token = token_of(lex, next, text, by_characters);
      if (!token) return unexpected(token.error());
      record.tokens.push_back(std::move(*token));
      i = next;
    }
    if (!closed)
      return unexpected(line_msg(record.line, "the record `" + shown_name(record.name) + "` is not terminated by a `#`"));
    records.push_back(std::move(record));
  }
  return std::pair{std::move(header), std::move(records)};
}

std::string Fields::ends(std::string_view label) const {
  return line_msg(line, "`" + shown_name(name) + "` ends where " + std::string(label) + " was expected");
}

std::string Fields::wrong(std::string_view label, const Token& token, std::string_view what) const {
  return line_msg(line, "`" + shown_name(name) + "`'s " + std::string(label) + " is " + debug(token) + ", not " +
                            std::string(what));
}

Read<orvalinth::Unit> Fields::skip(std::string_view label) {
  if (done()) return unexpected(ends(label));
  ++pos;
  return orvalinth::Unit{};
}

// pos moves only after a successful read, so on failure it still points at the offending token.
Read<double> Fields::number(std::string_view label) {
  if (done()) return unexpected(ends(label));
  const Token& t = tokens[pos];
  const auto* w = word_of(t);
  std::optional<double> v = w ? parse_number(*w) : std::nullopt;
  if (!v) return unexpected(wrong(label, t, "a number"));
  ++pos;
  return *v;
}

Read<std::array<double, 3>> Fields::point(std::string_view label) {
  std::array<double, 3> out{};
  const char* axes[] = {" x", " y", " z"};
  // A failure on y or z leaves pos after the coordinates already read, not back at x.
  for (int k = 0; k < 3; ++k) {
    auto v = number(std::string(label) + axes[k]);
    if (!v) return unexpected(v.error());
    out[k] = *v;
  }
  return out;
}

Read<std::optional<std::uint64_t>> Fields::reference(std::string_view label) {
  if (done()) return unexpected(ends(label));
  const Token& t = tokens[pos];
  const auto* r = std::get_if<RefToken>(&t);
  if (!r) return unexpected(wrong(label, t, "a reference"));
  ++pos;
  // A negative reference such as `$-1` is a valid field that names no record, so it gives an empty
  // optional and not an error.
  if (r->value < 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(r->value));
}

Read<std::string> Fields::text_field(std::string_view label) {
  if (done()) return unexpected(ends(label));
  const Token& t = tokens[pos];
  if (const auto* s = std::get_if<TextToken>(&t)) {
    ++pos;
    return s->text;
  }
  if (const auto* w = word_of(t)) {
    if (auto n = unsigned_decimal(*w)) {
      // The older uncounted form: a length, one separator, then the characters.
      const std::size_t after = static_cast<std::size_t>(w->data() - text.data()) + w->size() + 1;
      auto run = cut(text, after, *n, by_characters);
      if (!run)
        return unexpected(line_msg(line, "`" + shown_name(name) + "`'s " + std::string(label) + " ends before its " +
                                             std::to_string(*n) + " characters"));
      // The scanner has already split these characters into tokens, so their words tell how many
      // to pass over. "hello big world" has 3, and pos moves by 4 with the length.
      const std::size_t words = ascii_words(*run).size();
      // A length that reaches beyond the closing `#` would claim more words than the record has
      // left.
      if (words > tokens.size() - pos - 1)
        return unexpected(line_msg(line, "`" + shown_name(name) + "`'s " + std::string(label) + " of " +
                                             std::to_string(*n) + " runs past the record"));
      pos += 1 + words;
      return std::string(*run);
    }
  }
  return unexpected(wrong(label, t, "a counted string"));
}

Read<std::string_view> Fields::word(std::string_view label) {
  if (done()) return unexpected(ends(label));
  const Token& t = tokens[pos];
  const auto* w = word_of(t);
  if (!w) return unexpected(wrong(label, t, "a word"));
  ++pos;
  return *w;
}

}  // namespace orvalinth_acis::scan
