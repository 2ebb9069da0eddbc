#pragma once
// The reader of OpenCASCADE BRep text files: one document node per shape use, stored face
// triangulations as meshes, and the exact body of every shape that can be converted.

#include <memory>
#include <string>

#include "orvalinth/registry.hpp"
#include "orvalinth_brep_file/model.hpp"

namespace orvalinth_brep_file {

// Shape graphs that unfold into more document nodes than this end the read.
inline constexpr std::uint64_t max_nodes = 4'000'000;

class BrepReader final : public orvalinth::CadReader {
 public:
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  std::string label() const override { return "OpenCASCADE BREP"; }
};

// The document of a parsed model; the error text when it has no root or its shapes unfold into
// more than `node_limit` nodes.
orvalinth::Result<orvalinth::CadDocument, std::string> document_of(std::shared_ptr<const Model> model,
                                                                   std::uint64_t node_limit = max_nodes);

}  // namespace orvalinth_brep_file
