/*
 * Splits IGES text into lines and turns each card line into its 72 characters of data, its section
 * and its sequence number. The letter in column 73 decides the section, and columns are counted in
 * characters, so every offset goes through byte_of_char before the text is cut. Lines ahead of the
 * first card are skipped, but once a card has been read, a line that is neither blank nor a card
 * fails the whole read.
 */
#include "orvalinth_iges/card.hpp"

#include <charconv>
#include <optional>

#include "orvalinth/text.hpp"

namespace orvalinth_iges::card {

namespace {

// The byte offset of character `count` of a UTF-8 text, or the text's size when it is shorter.
std::size_t byte_of_char(std::string_view text, std::size_t count) noexcept {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)orvalinth::utf8_next(text, pos);
  return pos;
}

bool blank(std::string_view line) noexcept {
  std::size_t pos = 0;
  while (pos < line.size())
    if (!orvalinth::is_unicode_white_space(orvalinth::utf8_next(line, pos))) return false;
  return true;
}

std::optional<Section> section_of(char32_t letter) noexcept {
  switch (letter) {
    case 'S': case 's': return Section::start;
    case 'G': case 'g': return Section::global;
    case 'D': case 'd': return Section::directory;
    case 'P': case 'p': return Section::parameter;
    case 'T': case 't': return Section::terminate;
    default: return std::nullopt;
  }
}

// The sequence field: digits after an optional "+", fitting in 64 bits.
std::optional<std::uint64_t> sequence_of(std::string_view field) noexcept {
  field = orvalinth::trim(field);
  if (!field.empty() && field[0] == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops at the first non-digit, so "12A" parses as 12 and only the end check refuses
  // it.
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
  return text.substr(0, byte_of_char(text, count));
}

std::string_view chars(std::string_view text, std::size_t from, std::size_t to) noexcept {
  const std::size_t a = byte_of_char(text, from);
  // This must come before the subtraction below, where to - from would wrap around in unsigned
  // arithmetic.
  if (to <= from) return text.substr(a, 0);
  const std::size_t b = a + byte_of_char(text.substr(a), to - from);
  return text.substr(a, b - a);
}

orvalinth::Result<std::vector<Card>, std::string> read(std::string_view text) {
  std::vector<Card> cards;
  std::uint64_t line_number = 0;
  std::size_t start = 0;
  // Every pass takes one line off the text, so the walk ends with it.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this is one past the size, which ends the loop.
    start = end + 1;
    ++line_number;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (blank(line)) continue;
    // Column 73 is character 72 (0-based).
    const std::size_t at73 = byte_of_char(line, 72);
    std::optional<Section> section;
    std::size_t after = at73;
    // A line of 72 characters or fewer has no letter here and is no card. Reading the letter moves
    // `after` to column 74, where the sequence field begins.
    if (at73 < line.size()) section = section_of(orvalinth::utf8_next(line, after));
    if (!section) {
      if (cards.empty()) continue;
      return orvalinth::unexpected("line " + std::to_string(line_number) + " is not an IGES card");
    }
    Card card;
    card.text = std::string(line.substr(0, at73));
    card.section = *section;
    card.sequence = sequence_of(line.substr(after)).value_or(cards.size() + 1);
    cards.push_back(std::move(card));
  }
  if (cards.empty()) return orvalinth::unexpected(std::string("no IGES cards in this file"));
  return cards;
}

}  // namespace orvalinth_iges::card
