#pragma once
// The compact ("XEXP") byte form of an EXPRESS file: a name table, then schemas with their
// types, entities and explicit attributes. All counts and indexes are LEB128 varints.

#include <span>
#include <string>

#include "orvalinth/result.hpp"
#include "orvalinth_express/ast.hpp"
#include "orvalinth_express/error.hpp"

namespace orvalinth_express::codec {

// Decodes a whole blob front to back. Every malformed blob is refused with a Decode error;
// nothing partial is returned. Aggregates nest to any depth without recursion. A blob whose
// name references would copy more than 16 times its size in text (plus 64 KiB) is refused with
// "names expand to more than N bytes", so no blob can demand unbounded memory.
orvalinth::Result<ast::ExpressFile, error::Error> decode(std::span<const unsigned char> bytes);

// Encodes a file. The name table lists each distinct text once, in order of first use: the
// schema name and version, then per type its name and the names in its body, then per entity
// its name, supertypes and, per attribute, its name and the names in its type.
std::string encode(const ast::ExpressFile& file);

}  // namespace orvalinth_express::codec
