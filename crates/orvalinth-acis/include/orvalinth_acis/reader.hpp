#pragma once
// The reader of ACIS SAT text files: one document node per body, per wire and per lump; lumps
// carry exact bodies meshed on first request, wires their edges as free curves.

#include <cstdint>
#include <string>

#include "orvalinth/registry.hpp"

namespace orvalinth_acis {

// Documents of more nodes than this end the read: lump chains shared by many bodies can
// otherwise ask for more nodes than the file has bytes by far.
inline constexpr std::uint64_t max_nodes = 4'000'000;

class AcisReader final : public orvalinth::CadReader {
 public:
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_options(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress) const override;
  std::string label() const override { return "ACIS SAT"; }

  // The document of a SAT file; `colours` paints each face's triangles in its colour attribute.
  // A file whose bodies list more than `node_limit` nodes fails.
  static orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(orvalinth::Bytes bytes, bool colours,
                                                                             std::uint64_t node_limit = max_nodes);
};

}  // namespace orvalinth_acis
