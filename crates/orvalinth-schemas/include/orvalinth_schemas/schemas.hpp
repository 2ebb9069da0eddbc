#pragma once
// The 18 built-in EXPRESS schemas in their compact ("XEXP") form, compiled into the library
// at build time from the schema texts.

#include <cstddef>
#include <span>
#include <string_view>

namespace orvalinth_schemas {

struct BuiltinSchema {
  std::string_view name;       // the registration name
  std::string_view file_name;  // the EXPRESS file the blob was made from
  std::span<const unsigned char> blob;
  // The entity names of the schema, lower-cased, sorted, one per line ("\n" after each), made
  // when the blob was: enough to tell which entities it has without decoding it.
  std::string_view entity_names;
};

// Whether `names` (a table as in BuiltinSchema::entity_names) holds `lowered`, already lower-cased.
bool table_holds(std::string_view names, std::string_view lowered) noexcept;

inline constexpr std::size_t builtin_count = 18;

// The built-in schemas in registration order. The blobs are constant data of the library.
std::span<const BuiltinSchema> schemas();

}  // namespace orvalinth_schemas
