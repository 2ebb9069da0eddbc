#pragma once
// IGES directory entries with the values of their parameter-data records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_iges/card.hpp"
#include "orvalinth_iges/value.hpp"

namespace orvalinth_iges::entity {

// One directory entry (two Directory cards) and its parameters.
struct Entity {
  std::uint32_t kind = 0;      // entity type number
  std::uint32_t form = 0;
  std::uint64_t sequence = 0;  // of the entry's first card: what directory pointers name
  std::vector<value::Value> params;  // the record's values after the repeated type number
  std::optional<std::uint64_t> transform;  // directory pointer of the matrix; absent for none
  std::int64_t level = 0;
  std::int64_t colour = 0;     // negative: a pointer to a colour definition (314)
  std::string label;
  std::int64_t subscript = 0;
  bool blanked = false;
  std::uint8_t subordinate = 0;  // 0 independent, 1 physically, 2 logically dependent, 3 both
  std::uint8_t use_flag = 0;     // 0 geometry
  std::uint8_t hierarchy = 0;
};

// The entities of the cards, read with the global section's delimiters. Errors: an odd number of
// Directory cards, and the value errors of a parameter record.
orvalinth::Result<std::vector<Entity>, std::string> read(std::span<const card::Card> cards,
                                                         char32_t parameter_delimiter, char32_t record_delimiter);

// The name of an entity type ("rational B-spline surface"); "unknown" for types not listed.
std::string_view kind_name(std::uint32_t kind) noexcept;

}  // namespace orvalinth_iges::entity
