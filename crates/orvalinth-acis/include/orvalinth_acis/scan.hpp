#pragma once
// The SAT scanner: the header of a SAT text file and its data cut into numbered records of
// tokens, and the cursor every record decoder reads fields with.
//
// Every failure here spoils the whole file; texts begin with "line N:". Nothing is kept from a
// failed scan. Lexemes and word tokens borrow from the decoded text, which must outlive them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/result.hpp"

namespace orvalinth_acis::scan {

template <class T>
using Read = orvalinth::Result<T, std::string>;

// One run of bytes that are not ASCII white space.
struct Lexeme {
  std::string_view text;
  std::uint64_t line = 1;
  std::size_t offset = 0;  // byte offset in the whole text
};

struct RefToken {
  std::int64_t value = 0;
};
struct OpenToken {};
struct CloseToken {};
struct TextToken {
  std::string text;
};
struct WordToken {
  std::string_view word;
};
// A record's field: a "$n" reference, a lone brace, a counted text ("@n ..."), or any other word.
using Token = std::variant<RefToken, OpenToken, CloseToken, TextToken, WordToken>;

// The debug form shown in messages: Ref(5), Open, Close, Text("..."), Word("...").
std::string debug(const Token& token);
// The word of a Word token, else nothing.
const std::string_view* word_of(const Token& token) noexcept;

struct Header {
  std::string product;
  std::string acis_version;
  std::string date;
  std::optional<std::string> leading_text;
  double unit_scale = 1;  // millimetres per model unit
  double absolute_tolerance = 1e-6;
  double normal_tolerance = 1e-10;
  std::uint32_t record_version = 0;
};

struct Record {
  std::vector<Token> tokens;
  std::string_view name;
  std::string_view text;  // the whole decoded text
  std::uint64_t number = 0;
  std::uint64_t line = 1;
  bool by_characters = false;  // counted texts count characters (the text was decoded byte for byte)
};

// Splits the text into lexemes at ASCII white space (vertical tab is not white space).
std::vector<Lexeme> lexemes(std::string_view text);

// The counted run of n units from byte `start`: n characters with `by_characters`, else n bytes
// extended to the end of a character the n-th byte splits. Nothing when the text ends first.
std::optional<std::string_view> cut(std::string_view text, std::size_t start, std::uint64_t n, bool by_characters);

// Whether the word is an unsigned decimal (optional '+', at least one digit) fitting u64.
std::optional<std::uint64_t> unsigned_decimal(std::string_view word) noexcept;
// The standard decimal literal, with inf, infinity and nan in any case; nothing otherwise.
std::optional<double> parse_number(std::string_view word) noexcept;

// The header and the records of a SAT text; `lexeme_count`, when given, receives the number of
// lexemes of the whole text.
Read<std::pair<Header, std::vector<Record>>> scan_counting(std::string_view text, bool by_characters,
                                                          std::uint64_t* lexeme_count = nullptr);

// A cursor over one record's tokens. Every read takes a label naming the field for messages.
struct Fields {
  std::span<const Token> tokens;
  std::size_t pos = 0;
  std::string_view name;
  std::string_view text;
  std::uint64_t line = 1;
  bool by_characters = false;

  static Fields of(const Record& record, std::size_t pos = 0) {
    return {record.tokens, pos, record.name, record.text, record.line, record.by_characters};
  }

  bool done() const noexcept { return pos >= tokens.size(); }
  const Token* peek() const noexcept { return pos < tokens.size() ? &tokens[pos] : nullptr; }

  // "line N: `name` ends where <label> was expected".
  std::string ends(std::string_view label) const;
  // "line N: `name`'s <label> is <token>, not <what>".
  std::string wrong(std::string_view label, const Token& token, std::string_view what) const;

  Read<orvalinth::Unit> skip(std::string_view label);
  Read<double> number(std::string_view label);
  Read<std::array<double, 3>> point(std::string_view label);
  Read<std::optional<std::uint64_t>> reference(std::string_view label);
  Read<std::string> text_field(std::string_view label);
  Read<std::string_view> word(std::string_view label);
};

}  // namespace orvalinth_acis::scan
