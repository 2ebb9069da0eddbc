#pragma once
// The compact ("XEXP") byte form of an EXPRESS file: a name table, then schemas with their
// types, entities and explicit attributes. All counts and indexes are LEB128 varints.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_express/ast.hpp"
#include "orvalinth_express/error.hpp"

namespace orvalinth_express::codec {

// Decodes a whole blob front to back. Every malformed blob is refused with a Decode error;
// nothing partial is returned. Aggregates nest to any depth without recursion. A blob whose
// name references would copy more than 16 times its size in text (plus 64 KiB) is refused with
// "names expand to more than N bytes", so no blob can demand unbounded memory.
orvalinth::Result<ast::ExpressFile, error::Error> decode(std::span<const unsigned char> bytes);

// Where one text of the name table stands in the blob.
struct NameSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Where the pieces of one schema stand in the blob; texts are name-table references.
struct SchemaIndex {
  std::uint32_t name = 0;
  std::optional<std::uint32_t> version;
  std::vector<std::uint32_t> type_offsets;    // declaration order
  std::vector<std::uint32_t> type_names;      // the name of each type
  std::vector<std::uint32_t> entity_offsets;  // declaration order
  std::vector<std::uint32_t> entity_names;    // the name of each entity
  // (supertype name, entity) for every SUBTYPE OF entry, in declaration order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> supertypes;
};

// The result of one checking pass over a blob that copies no text: a blob `index` accepts is
// one `decode` accepts, and the other way round, with the same error for a refused blob.
struct BlobIndex {
  std::vector<NameSpan> names;
  std::vector<SchemaIndex> schemas;

  // The text of a name-table reference (valid as long as the blob).
  std::string_view text(std::span<const unsigned char> bytes, std::uint32_t ref) const noexcept {
    const NameSpan& n = names[ref];
    return {reinterpret_cast<const char*>(bytes.data()) + n.offset, n.length};
  }
};

orvalinth::Result<BlobIndex, error::Error> index(std::span<const unsigned char> bytes);

// One type or entity of an indexed blob, decoded from its offset.
ast::TypeDef decode_type(std::span<const unsigned char> bytes, const BlobIndex& index, std::uint32_t offset);
ast::Entity decode_entity(std::span<const unsigned char> bytes, const BlobIndex& index, std::uint32_t offset);

// Encodes a file. The name table lists each distinct text once, in order of first use: the
// schema name and version, then per type its name and the names in its body, then per entity
// its name, supertypes and, per attribute, its name and the names in its type.
std::string encode(const ast::ExpressFile& file);

}  // namespace orvalinth_express::codec
