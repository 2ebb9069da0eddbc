#pragma once
// IGES files as 80-column cards: columns 1-72 hold data, column 73 the section letter and the
// rest of the line the sequence number. Columns count characters (Unicode scalar values), so a
// text decoded from a legacy encoding lines up as the file's author saw it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"

namespace orvalinth_iges::card {

enum class Section : std::uint8_t { start, global, directory, parameter, terminate };

struct Card {
  std::string text;            // columns 1-72, exactly 72 characters, trailing blanks kept (UTF-8)
  std::uint64_t sequence = 0;  // the line's sequence number, else the card's 1-based position
  Section section = Section::start;
};

// The cards of a text in file order. Lines of white space are skipped, and so is anything before
// the first card (a banner, a byte-order mark); after it, a line that is not a card is the error
// "line {} is not an IGES card". A text without cards is "no IGES cards in this file".
orvalinth::Result<std::vector<Card>, std::string> read(std::string_view text);

// The first `count` characters of a UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count) noexcept;

// The characters from position `from` (0-based) up to `to` (exclusive) of a UTF-8 text.
std::string_view chars(std::string_view text, std::size_t from, std::size_t to) noexcept;

}  // namespace orvalinth_iges::card
